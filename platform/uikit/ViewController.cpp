#include "platform/uikit/ViewController.h"

#include <algorithm>

#include "platform/dispatch/Dispatch.h"
#include "platform/uikit/Application.h"

namespace platform {

// --- TransitionContext ---

TransitionContext::TransitionContext(std::shared_ptr<View> container, ViewControllerRef from, ViewControllerRef to,
                                     Rect toFinalFrame, Rect fromInitialFrame, bool animated,
                                     std::function<void(bool)> onComplete)
    : container_(std::move(container)),
      from_(std::move(from)),
      to_(std::move(to)),
      toFinal_(toFinalFrame),
      fromInitial_(fromInitialFrame),
      animated_(animated),
      onComplete_(std::move(onComplete)) {}

// Only the controller being moved to has a final frame here; asking about the other one, or about
// an unrelated controller, gives the zero rectangle. When presenting, the presenter is "from" and
// the presented controller is "to"; a dismissal swaps the roles.
Rect TransitionContext::finalFrameForViewController(const ViewControllerRef& vc) const {
    if (vc == to_) return toFinal_;
    return Rect::zero();
}

Rect TransitionContext::initialFrameForViewController(const ViewControllerRef& vc) const {
    if (vc == from_) return fromInitial_;
    return Rect::zero();
}

// Takes effect once, so an animator that reports completion twice cannot run the teardown twice.
// The callback is moved out before it is called, which means the context no longer holds the
// controllers and views the closure captured, even if the context itself lives on.
void TransitionContext::completeTransition(bool didComplete) {
    if (completed_) return;
    completed_ = true;
    auto done = std::move(onComplete_);
    onComplete_ = nullptr;
    if (done) done(didComplete);
}

// --- PresentationController ---

Rect PresentationController::frameOfPresentedViewInContainerView() {
    // Without a container the full screen stands in, so callers still get a usable frame.
    auto c = containerView();
    return c ? c->bounds() : Screen::mainScreen().bounds;
}

namespace {

// The container of a presentation: its layout passes go to the presentation controller.
class TransitionContainerView final : public View {
public:
    explicit TransitionContainerView(Rect frame) : View(frame) {}
    std::weak_ptr<PresentationController> controller;
    // A layout pass reaches a container before its subviews, so the presentation controller can
    // set frames here and the presented view is then laid out with them. The weak link turns this
    // into a no-op once the controller is gone or was unlinked at the end of a transition.
    void layoutSubviews() override {
        if (auto pc = controller.lock()) pc->containerViewWillLayoutSubviews();
    }
};

}  // namespace

// --- ViewController ---

std::shared_ptr<View> ViewController::view() {
    // The flag stops recursion: a loadView that itself asks for view() gets whatever has been set
    // so far instead of starting another load. If loadView leaves the view unset, a screen-sized
    // one is supplied, so viewDidLoad finds a view in place. The flag is cleared before
    // viewDidLoad.
    if (!view_ && !loadingView_) {
        loadingView_ = true;
        loadView();
        if (!view_) setView(std::make_shared<View>(Screen::mainScreen().bounds));
        loadingView_ = false;
        viewDidLoad();
    }
    return view_;
}

// Links the view back to its controller through shared_from_this, so it must not be called from a
// constructor, where no shared_ptr owns the object yet.
void ViewController::setView(std::shared_ptr<View> view) {
    view_ = std::move(view);
    if (view_) view_->setOwningViewController(shared_from_this());
}

void ViewController::loadView() { setView(std::make_shared<View>(Screen::mainScreen().bounds)); }

void ViewController::viewWillAppear(bool animated) { (void)animated; }
void ViewController::viewDidAppear(bool animated) { (void)animated; }
void ViewController::viewWillDisappear(bool animated) { (void)animated; }
void ViewController::viewDidDisappear(bool animated) { (void)animated; }

// The search begins at the parent, so a navigation controller does not answer itself; when several
// are nested, the nearest one wins.
std::shared_ptr<NavigationController> ViewController::navigationController() const {
    for (auto p = parent_.lock(); p; p = p->parent_.lock())
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(p)) return nav;
    return nullptr;
}

// Climbs to the topmost parent, which holds the presentation links for its whole family. If a page
// inside a navigation controller presents something, presented_ is therefore set on the navigation
// controller, and any sibling page sees the same presentation.
ViewControllerRef ViewController::presentationOwner() {
    ViewControllerRef vc = shared_from_this();
    while (auto p = vc->parent_.lock()) vc = p;
    return vc;
}

ViewControllerRef ViewController::presentingViewController() const {
    auto self = std::const_pointer_cast<ViewController>(shared_from_this());
    return self->presentationOwner()->presenting_.lock();
}

// Follows the chain of presentations to its end; with nothing presented, the answer is the
// presentation owner, not necessarily this controller.
ViewControllerRef ViewController::topmostPresented() {
    ViewControllerRef vc = presentationOwner();
    while (vc->presented_) vc = vc->presented_;
    return vc;
}

// Cuts the links of the whole chain above this controller, recursing from each presented
// controller to the next. It sends no appearance callbacks, runs no animation and takes no views
// out of the window. The local strong reference keeps the presented controller alive while its
// fields are cleared, since the owner's link may have been the last one.
void ViewController::abandonPresentedControllers() {
    auto owner = presentationOwner();
    ViewControllerRef presented = std::move(owner->presented_);
    owner->presented_.reset();
    if (!presented) return;
    presented->presenting_.reset();
    presented->beingPresented_ = presented->beingDismissed_ = false;
    presented->container_.reset();
    presented->presentationController_.reset();
    presented->removedPresenterView_.reset();
    presented->removedPresenterSuperview_.reset();
    presented->abandonPresentedControllers();
}

// Setting null removes the key, so the map holds no null entries.
void ViewController::setAssociatedObject(const std::string& key, std::shared_ptr<Object> object) {
    if (object) associated_[key] = std::move(object);
    else associated_.erase(key);
}

std::shared_ptr<PresentationController> ViewController::presentationController() const {
    auto self = std::const_pointer_cast<ViewController>(shared_from_this());
    return self->presentationOwner()->presentationController_;
}

// An unchanged size returns early, which also ends the loop if the presentation controller's
// reaction sets the same size again. A child's change reaches the presentation controller of its
// topmost parent.
void ViewController::setPreferredContentSize(Size size) {
    if (preferredContentSize_ == size) return;
    preferredContentSize_ = size;
    if (auto pc = presentationController()) pc->preferredContentSizeDidChangeForChildContentContainer(shared_from_this());
}

const std::shared_ptr<NavigationItem>& ViewController::navigationItem() {
    if (!navigationItem_) navigationItem_ = std::make_shared<NavigationItem>();
    return navigationItem_;
}

std::shared_ptr<Object> ViewController::associatedObject(const std::string& key) const {
    auto it = associated_.find(key);
    return it == associated_.end() ? nullptr : it->second;
}

bool ViewController::presentViewController(const ViewControllerRef& vc, bool animated, std::function<void()> completion) {
    auto owner = presentationOwner();
    if (!vc || vc == owner || owner->presented_ || owner->beingDismissed_ || !vc->presenting_.expired() ||
        !vc->parent_.expired())
        return false;
    // As the platform does: nothing is presented from a controller whose view is in no window.
    if (!owner->isViewLoaded() || !owner->view()->isInWindow()) return false;
    owner->presented_ = vc;
    vc->presenting_ = owner;

    auto window = Application::sharedApplication().keyWindow();
    const Rect screen = Screen::mainScreen().bounds;
    auto container = std::make_shared<TransitionContainerView>(screen);
    if (window) window->rootView()->addSubview(container);
    vc->container_ = container;
    const bool removesPresenter = vc->style_ == ModalPresentationStyle::FullScreen;
    auto delegate = vc->transitioningDelegate();
    std::shared_ptr<PresentationController> pc;
    if (vc->style_ == ModalPresentationStyle::Custom && delegate)
        pc = delegate->presentationControllerForPresentedViewController(vc, owner, shared_from_this());
    if (pc) {
        pc->container_ = container;
        container->controller = pc;
        vc->presentationController_ = pc;
    }
    const Rect finalFrame = pc ? pc->frameOfPresentedViewInContainerView() : container->bounds();

    vc->loadViewIfNeeded();
    if (pc) {
        // The view has its presented size before it appears, so what it builds then fits.
        vc->view()->setFrame(finalFrame);
        vc->view()->layoutIfNeeded();
    }
    vc->viewWillAppear(animated);
    if (removesPresenter && owner->isViewLoaded()) owner->viewWillDisappear(animated);
    vc->beingPresented_ = true;

    std::weak_ptr<ViewController> weakOwner = owner;
    auto finish = [vc, weakOwner, container, removesPresenter, animated, completion, pc](bool done) {
        vc->beingPresented_ = false;
        auto presenter = weakOwner.lock();
        if (!done) {
            if (pc) pc->presentationTransitionDidEnd(false);
            vc->view()->removeFromSuperview();
            container->removeFromSuperview();
            container->controller.reset();
            if (pc) pc->container_.reset();
            vc->container_.reset();
            vc->presentationController_.reset();
            vc->presenting_.reset();
            if (presenter && presenter->presented_ == vc) presenter->presented_.reset();
            return;
        }
        if (vc->view()->superview() != container) container->addSubview(vc->view());
        container->layoutIfNeeded();
        if (pc) pc->presentationTransitionDidEnd(true);
        if (removesPresenter && presenter && presenter->isViewLoaded()) {
            auto pv = presenter->view();
            if (auto sup = pv->superview()) {
                vc->removedPresenterSuperview_ = sup;
                vc->removedPresenterView_ = pv;
                pv->removeFromSuperview();
            }
        }
        vc->viewDidAppear(animated);
        if (removesPresenter && presenter && presenter->isViewLoaded()) presenter->viewDidDisappear(animated);
        if (completion) completion();
    };

    auto animator = animated && delegate ? delegate->animationControllerForPresentedController(vc, owner, shared_from_this())
                                         : nullptr;
    if (pc) pc->presentationTransitionWillBegin();
    if (animator) {
        const Rect fromFrame = owner->isViewLoaded() ? owner->view()->frame() : Rect::zero();
        auto ctx = std::make_shared<TransitionContext>(container, owner, vc, finalFrame, fromFrame, true, finish);
        animator->animateTransition(ctx);
        container->layoutIfNeeded();
    } else {
        container->addSubview(vc->view());
        vc->view()->setFrame(finalFrame);
        container->layoutIfNeeded();
        if (animated) dispatch::MainQueue::shared().async([finish] { finish(true); });
        else finish(true);
    }
    return true;
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    auto owner = presentationOwner();
    // Works from either side: an owner that presents something dismisses that, and otherwise it is
    // itself dismissed by its presenter. With A presenting B presenting C, a call on B removes C,
    // while a call on C also removes C.
    ViewControllerRef target = owner->presented_ ? owner : owner->presenting_.lock();
    if (!target || !target->presented_) return;
    auto d = target->presented_;
    if (d->beingDismissed_) return;
    if (d->beingPresented_) {
        // Let the presentation end first, then dismiss.
        std::weak_ptr<ViewController> weak = target;
        // The request posts itself again until the presentation has ended, holding the target
        // weakly so that it lapses if the target goes away meanwhile.
        dispatch::MainQueue::shared().async([weak, animated, completion] {
            if (auto t = weak.lock()) t->dismissViewControllerAnimated(animated, completion);
        });
        return;
    }
    // Whatever the dismissed controller presents goes first, without animation.
    if (d->presented_) d->dismissViewControllerAnimated(false, nullptr);
    finishDismissal(d, animated, std::move(completion));
}

void ViewController::finishDismissal(const ViewControllerRef& d, bool animated, std::function<void()> completion) {
    auto target = shared_from_this();
    // The call may arrive on the presented controller itself or on a child of the presenter, so
    // the presenter is taken from d's own link.
    if (d->presenting_.lock() != target) target = d->presenting_.lock();
    if (!target) return;
    d->beingDismissed_ = true;
    // Read now and kept by the closure, because the field it comes from is reset before the last
    // appearance callback needs the answer.
    const bool presenterRemoved = d->removedPresenterView_ != nullptr;
    d->viewWillDisappear(animated);
    if (presenterRemoved) target->viewWillAppear(animated);
    auto container = d->container_ ? d->container_ : std::make_shared<View>(Screen::mainScreen().bounds);
    auto pc = d->presentationController_;

    std::weak_ptr<ViewController> weakTarget = target;
    auto finish = [d, weakTarget, container, presenterRemoved, animated, completion, pc](bool done) {
        d->beingDismissed_ = false;
        if (pc) pc->dismissalTransitionDidEnd(done);
        // A cancelled dismissal stops here with the links, container and presentation controller
        // intact, so d remains presented and can be dismissed again.
        if (!done) return;
        auto presenter = weakTarget.lock();
        d->view()->removeFromSuperview();
        // The presenter's view goes back where it was (the animator may have put it in the container).
        std::shared_ptr<View> pv = d->removedPresenterView_;
        if (!pv && presenter && presenter->isViewLoaded() && presenter->view()->superview() == container) pv = presenter->view();
        if (pv) {
            auto home = d->removedPresenterSuperview_.lock();
            if (home && home != container) {
                auto& subs = home->subviews();
                // The container's own position is used so the presenter's view takes its place in
                // the stacking order. With subviews {A, container, B} the index is 1, giving {A,
                // view, container, B}, and {A, view, B} once the container is removed. If the
                // container is not among them, the index is the end of the list.
                auto at = std::find(subs.begin(), subs.end(), container);
                home->insertSubviewAtIndex(pv, static_cast<std::size_t>(at - subs.begin()));
            } else if (pv->superview() == container) {
                pv->removeFromSuperview();
            }
        }
        container->removeFromSuperview();
        d->removedPresenterView_.reset();
        d->removedPresenterSuperview_.reset();
        d->container_.reset();
        if (auto c = std::dynamic_pointer_cast<TransitionContainerView>(container)) c->controller.reset();
        if (pc) pc->container_.reset();
        d->presentationController_.reset();
        d->presenting_.reset();
        // The presenter's link is cleared before the callbacks and completion run, so a completion
        // can present something new from the same presenter. The closure's own reference keeps d
        // alive through its last callback.
        if (presenter && presenter->presented_ == d) presenter->presented_.reset();
        d->viewDidDisappear(animated);
        if (presenterRemoved && presenter) presenter->viewDidAppear(animated);
        if (completion) completion();
    };

    auto delegate = d->transitioningDelegate();
    auto animator = animated && delegate ? delegate->animationControllerForDismissedController(d) : nullptr;
    if (pc) pc->dismissalTransitionWillBegin();
    if (animator) {
        // Here d is the "from" side, starting at its present frame, and the presenter is the "to"
        // side, ending at the container's bounds.
        auto ctx = std::make_shared<TransitionContext>(container, d, target, container->bounds(), d->view()->frame(),
                                                       true, finish);
        animator->animateTransition(ctx);
    } else if (animated) {
        dispatch::MainQueue::shared().async([finish] { finish(true); });
    } else {
        finish(true);
    }
}

// --- NavigationController ---

NavigationController::NavigationController(ViewControllerRef root) {
    // The root's parent is not set here, as shared_from_this cannot be used during construction;
    // installTop links it when the view loads.
    if (root) stack_.push_back(std::move(root));
}

void NavigationController::pushViewController(const ViewControllerRef& vc, bool animated) {
    (void)animated;
    if (!vc) return;
    stack_.push_back(vc);
    // Before the view is loaded only the stack changes; loadView installs whichever controller is
    // on top by then.
    if (isViewLoaded()) installTop();
}

std::shared_ptr<NavigationBar> NavigationController::navigationBar() {
    if (!bar_) bar_ = NavigationBar::make();
    return bar_;
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    (void)animated;
    barHidden_ = hidden;
    navigationBar()->setHidden(hidden);
    if (isViewLoaded()) view()->setNeedsLayout();
}

void NavigationController::loadView() {
    // The view must be set before installTop, which calls view(): during loading that returns the
    // stored view without starting another load.
    setView(std::make_shared<View>(Screen::mainScreen().bounds));
    installTop();
}

void NavigationController::installTop() {
    auto self = shared_from_this();
    for (const auto& vc : stack_) vc->setParent(self);
    auto v = view();
    // Writing i + 1 < size rather than i < size - 1 keeps an empty stack from wrapping the
    // unsigned count. With three controllers, indexes 0 and 1 lose their views and 2 stays. Views
    // not yet loaded are left unloaded.
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i)
        if (stack_[i]->isViewLoaded()) stack_[i]->view()->removeFromSuperview();
    if (auto top = topViewController()) {
        auto tv = top->view();
        tv->setFrame(v->bounds());
        v->addSubview(tv);
    }
    // Added after the top controller's view so the bar lies above it; adding it again on a later
    // push moves it back to the front.
    v->addSubview(navigationBar());
    navigationBar()->setHidden(barHidden_);
    navigationBar()->setTopItem(topViewController() ? topViewController()->navigationItem() : nullptr);
    v->setNeedsLayout();
}

// The four appearance callbacks go on to the top controller alone; those below it in the stack
// hear nothing.
void NavigationController::viewWillAppear(bool animated) {
    if (auto top = topViewController()) top->viewWillAppear(animated);
}
void NavigationController::viewDidAppear(bool animated) {
    if (auto top = topViewController()) top->viewDidAppear(animated);
}
void NavigationController::viewWillDisappear(bool animated) {
    if (auto top = topViewController()) top->viewWillDisappear(animated);
}
void NavigationController::viewDidDisappear(bool animated) {
    if (auto top = topViewController()) top->viewDidDisappear(animated);
}

void NavigationController::viewDidLayoutSubviews() {
    auto v = view();
    if (auto top = topViewController()) {
        if (!(top->view()->frame() == v->bounds())) top->view()->setFrame(v->bounds());
        // Marked even when the frame did not change, so the page lays itself out again after each
        // layout of this controller.
        top->view()->setNeedsLayout();
    }
    // The bar sits directly under the status bar: with a width of 375 and a status bar height of
    // 20 its frame is (0, 20, 375, 44).
    navigationBar()->setFrame(Rect(0, Application::sharedApplication().statusBarFrameHeight(), v->frame().width(), 44));
}

// Starts at the window's root and walks the whole chain of presentations; the last one that is
// FullScreen or asks to capture the appearance wins. If the root presents a non-capturing A that
// presents a FullScreen B, A is passed over and B decides. The winner may then hand the choice to
// a child, repeatedly. Without a window or root the default appearance is returned.
StatusBarAppearance currentStatusBarAppearance() {
    StatusBarAppearance out;
    auto window = Application::sharedApplication().keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    if (!root) return out;
    ViewControllerRef chosen = root;
    for (auto vc = root->presentedViewController(); vc; vc = vc->presentedViewController())
        if (vc->modalPresentationCapturesStatusBarAppearance() ||
            vc->modalPresentationStyle() == ModalPresentationStyle::FullScreen)
            chosen = vc;
    while (auto child = chosen->childViewControllerForStatusBar()) chosen = child;
    out.hidden = chosen->prefersStatusBarHidden();
    out.style = chosen->preferredStatusBarStyle();
    return out;
}

}  // namespace platform
