/*
 * Slides a view controller, wrapped in a navigation controller, in from one edge of the container
 * and back out over the same edge. nvkPresentViewController sets up a manager with direction and
 * duration, attaches it to the presenter and makes it the navigation controller's transitioning
 * delegate. The platform then asks that manager for an animator, once to present and again to
 * dismiss, and the animator moves the view between its on-screen and off-screen frames. Rotation
 * questions put to the navigation controller go to the controller on top of its stack.
 */
#include "page/NVKNavigationController.h"
#include "page/NVKPresentationAnimator.h"
#include "page/NVKPresentationManager.h"
#include "page/UIViewController+NVKPresentation.h"

using platform::Rect;
using platform::Size;
using platform::TransitionContext;

namespace {
constexpr const char* kManagerKey = "nvkManager";
constexpr double kMinimumDuration = 0.25;
}  // namespace

// --- Animator ---

std::shared_ptr<NVKPresentationAnimator> NVKPresentationAnimator::animatorWithDirection(unsigned long direction) {
    auto a = std::make_shared<NVKPresentationAnimator>();
    a->setDirection(direction);
    return a;
}

double NVKPresentationAnimator::transitionDuration(const std::shared_ptr<TransitionContext>& context) {
    (void)context;
    return duration_;
}

// Shifts f along one axis by the container size c: 0 is below, 1 right, 2 above, 3 left. For c of
// 390 x 844 and f at (0, 0), direction 0 gives (0, 844) and direction 3 gives (-390, 0). Another
// value returns f itself, so the view appears or leaves without sliding.
Rect NVKPresentationAnimator::offscreenFrame(unsigned long direction, Rect f, Size c) {
    switch (direction) {
        case 0: return Rect(f.x(), c.height, f.width(), f.height());
        case 1: return Rect(c.width, f.y(), f.width(), f.height());
        case 2: return Rect(f.x(), -c.height, f.width(), f.height());
        case 3: return Rect(-c.width, f.y(), f.width(), f.height());
        default: return f;
    }
}

void NVKPresentationAnimator::animateTransition(const std::shared_ptr<TransitionContext>& context) {
    auto to = context->viewControllerForKey(TransitionContext::Key::To);
    auto from = context->viewControllerForKey(TransitionContext::Key::From);
    auto container = context->containerView();
    const Rect final = context->finalFrameForViewController(to);
    const Size size = container->frame().size;
    const Rect off = offscreenFrame(direction_, final, size);
    const double duration = transitionDuration(context);

    // One animator class serves both transitions; these flags tell which one is running.
    if (to && to->isBeingPresented()) {
        auto view = to->view();
        container->addSubview(view);
        // The start frame must be set before the animation block, or there would be no off-screen
        // position to slide from.
        view->setFrame(off);
        platform::View::animateWithDuration(duration, 0, [view, final] { view->setFrame(final); },
                                            [context](bool) { context->completeTransition(true); });
    }
    if (from && from->isBeingDismissed()) {
        if (to) {
            auto back = to->view();
            // After a full-screen presentation the platform may have taken the presenter's view
            // out of the window. It is put back beneath the leaving view so that the slide
            // uncovers it.
            if (!back->isInWindow()) {
                container->addSubview(back);
                container->sendSubviewToBack(back);
            }
        }
        auto view = from->view();
        // Starts from the view's current frame, not the final frame computed above for the other
        // controller.
        const Rect leave = offscreenFrame(direction_, view->frame(), size);
        platform::View::animateWithDuration(duration, 0, [view, leave] { view->setFrame(leave); },
                                            [context](bool) {
                                                if (!context->transitionWasCancelled()) context->completeTransition(true);
                                            });
    }
}

// --- Manager ---

std::shared_ptr<platform::AnimatedTransitioning> NVKPresentationManager::animationControllerForPresentedController(
    const platform::ViewControllerRef&, const platform::ViewControllerRef&, const platform::ViewControllerRef&) {
    // Direction and duration are read when the platform asks, so changing them on the manager
    // while the page is up alters its dismissal.
    auto a = NVKPresentationAnimator::animatorWithDirection(direction_);
    a->setAnimationDuration(duration_);
    return a;
}

std::shared_ptr<platform::AnimatedTransitioning> NVKPresentationManager::animationControllerForDismissedController(
    const platform::ViewControllerRef&) {
    auto a = NVKPresentationAnimator::animatorWithDirection(direction_);
    a->setAnimationDuration(duration_);
    return a;
}

// --- Navigation controller ---

bool NVKNavigationController::shouldAutorotate() const {
    auto top = topViewController();
    // An empty stack has no top controller, so the base class answers.
    return top ? top->shouldAutorotate() : NavigationController::shouldAutorotate();
}

unsigned long NVKNavigationController::supportedInterfaceOrientations() const {
    auto top = topViewController();
    return top ? top->supportedInterfaceOrientations() : NavigationController::supportedInterfaceOrientations();
}

// --- Presenting ---

std::shared_ptr<NVKPresentationManager> nvkManager(const platform::ViewController& presenter) {
    // Gives null when nothing is attached or the attached object is of another type.
    return std::dynamic_pointer_cast<NVKPresentationManager>(presenter.associatedObject(kManagerKey));
}

void setNvkManager(platform::ViewController& presenter, std::shared_ptr<NVKPresentationManager> manager) {
    presenter.setAssociatedObject(kManagerKey, std::move(manager));
}

std::shared_ptr<platform::ViewController> nvkPresentViewController(
    const std::shared_ptr<platform::ViewController>& presenter, const std::shared_ptr<platform::ViewController>& vc,
    unsigned long direction, double duration, bool isFullScreen, std::function<void()> completion) {
    // The completion is not run on this path.
    if (!presenter || !vc) return nullptr;
    auto manager = std::make_shared<NVKPresentationManager>();
    // UIKit holds a transitioning delegate weakly, so the presenter's association has to keep the
    // manager alive until dismissal. Presenting again from the same presenter replaces it.
    setNvkManager(*presenter, manager);
    manager->setDirection(direction);
    // Raises short, zero or negative durations to the minimum: 0.1 becomes 0.25, while 0.4 stays.
    manager->setAnimationDuration(duration <= kMinimumDuration ? kMinimumDuration : duration);

    auto nav = std::make_shared<NVKNavigationController>(vc);
    // The over-full-screen style leaves the presenter's view in place behind the page, which
    // matters when the page does not cover everything.
    nav->setModalPresentationStyle(isFullScreen ? platform::ModalPresentationStyle::FullScreen
                                                : platform::ModalPresentationStyle::OverFullScreen);
    nav->setTransitioningDelegate(manager);
    // Without this, a page that is not full screen would leave the status bar's look to the
    // presenter.
    nav->setModalPresentationCapturesStatusBarAppearance(true);
    if (!presenter->presentViewController(nav, true, std::move(completion))) return nullptr;
    return nav;
}
