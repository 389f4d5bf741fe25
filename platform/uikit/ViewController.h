// View controllers, headless: the view loaded on first use, the life-cycle calls, modal presentation
// (styles 0 full screen, 4 custom, 5 over full screen) with custom transitions and, for the custom
// style, a presentation controller; the navigation controller with its bar, rotation and status-bar
// answers. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/uikit/Geometry.h"
#include "platform/uikit/NavigationBar.h"
#include "platform/uikit/View.h"

namespace platform {

enum class ModalPresentationStyle : long {
    FullScreen = 0,
    PageSheet = 1,
    FormSheet = 2,
    CurrentContext = 3,
    Custom = 4,
    OverFullScreen = 5,
    OverCurrentContext = 6,
};

enum InterfaceOrientationMask : unsigned long {
    InterfaceOrientationMaskPortrait = 2,
    InterfaceOrientationMaskPortraitUpsideDown = 4,
    InterfaceOrientationMaskLandscapeRight = 8,
    InterfaceOrientationMaskLandscapeLeft = 16,
    InterfaceOrientationMaskLandscape = 24,
    InterfaceOrientationMaskAll = 30,
    InterfaceOrientationMaskAllButUpsideDown = 26,
};

class ViewController;
class NavigationController;
using ViewControllerRef = std::shared_ptr<ViewController>;

// What a custom transition's animator is handed (UIViewControllerContextTransitioning).
class TransitionContext {
public:
    enum class Key { From, To };
    TransitionContext(std::shared_ptr<View> container, ViewControllerRef from, ViewControllerRef to,
                      Rect toFinalFrame, Rect fromInitialFrame, bool animated, std::function<void(bool)> onComplete);
    std::shared_ptr<View> containerView() const { return container_; }
    ViewControllerRef viewControllerForKey(Key key) const { return key == Key::From ? from_ : to_; }
    // The frame the presented controller's view ends at (the container's bounds here); for the
    // controller that leaves, its frame before the transition.
    Rect finalFrameForViewController(const ViewControllerRef& vc) const;
    Rect initialFrameForViewController(const ViewControllerRef& vc) const;
    bool isAnimated() const { return animated_; }
    bool transitionWasCancelled() const { return cancelled_; }
    void cancelInteractiveTransition() { cancelled_ = true; }
    // Ends the transition; only the first call counts.
    void completeTransition(bool didComplete);
    bool isCompleted() const { return completed_; }

private:
    std::shared_ptr<View> container_;
    ViewControllerRef from_, to_;
    Rect toFinal_, fromInitial_;
    bool animated_;
    bool cancelled_ = false;
    bool completed_ = false;
    std::function<void(bool)> onComplete_;
};

class AnimatedTransitioning {
public:
    virtual ~AnimatedTransitioning() = default;
    virtual double transitionDuration(const std::shared_ptr<TransitionContext>& context) = 0;
    virtual void animateTransition(const std::shared_ptr<TransitionContext>& context) = 0;
};

// What sizes and decorates a custom presentation (style 4) while the presented controller is shown
// (UIPresentationController). The platform calls, in order: frameOfPresentedViewInContainerView for
// the transition's final frame, presentationTransitionWillBegin before the animator runs,
// presentationTransitionDidEnd when it completes; dismissalTransitionWillBegin and
// dismissalTransitionDidEnd likewise. containerViewWillLayoutSubviews runs on every layout pass of
// the container. The presented controller keeps it from the start of its presentation until its
// dismissal ends (or the presentation ends incomplete).
class PresentationController : public Object {
public:
    PresentationController(const ViewControllerRef& presented, const ViewControllerRef& presenting)
        : presented_(presented), presenting_(presenting) {}
    std::string className() const override { return "UIPresentationController"; }

    ViewControllerRef presentedViewController() const { return presented_.lock(); }
    ViewControllerRef presentingViewController() const { return presenting_.lock(); }
    // The transition's container while the presentation lasts; none before or after.
    std::shared_ptr<View> containerView() const { return container_.lock(); }

    // The container's bounds unless overridden.
    virtual Rect frameOfPresentedViewInContainerView();
    virtual void presentationTransitionWillBegin() {}
    virtual void presentationTransitionDidEnd(bool completed) { (void)completed; }
    virtual void dismissalTransitionWillBegin() {}
    virtual void dismissalTransitionDidEnd(bool completed) { (void)completed; }
    virtual void containerViewWillLayoutSubviews() {}
    virtual Size sizeForChildContentContainer(const ViewControllerRef& child, Size parentSize) {
        (void)child;
        return parentSize;
    }
    // The presented controller's preferred content size changed.
    virtual void preferredContentSizeDidChangeForChildContentContainer(const ViewControllerRef& child) { (void)child; }

private:
    friend class ViewController;
    std::weak_ptr<ViewController> presented_, presenting_;
    std::weak_ptr<View> container_;
};

class TransitioningDelegate {
public:
    virtual ~TransitioningDelegate() = default;
    // Asked for presentations of style 4 (custom); none: the container's bounds, nothing more.
    virtual std::shared_ptr<PresentationController> presentationControllerForPresentedViewController(
        const ViewControllerRef& presented, const ViewControllerRef& presenting, const ViewControllerRef& source) {
        (void)presented;
        (void)presenting;
        (void)source;
        return nullptr;
    }
    virtual std::shared_ptr<AnimatedTransitioning> animationControllerForPresentedController(
        const ViewControllerRef& presented, const ViewControllerRef& presenting, const ViewControllerRef& source) = 0;
    virtual std::shared_ptr<AnimatedTransitioning> animationControllerForDismissedController(
        const ViewControllerRef& dismissed) = 0;
};

class ViewController : public Object, public std::enable_shared_from_this<ViewController> {
public:
    ViewController() = default;
    ~ViewController() override = default;
    std::string className() const override { return "UIViewController"; }

    // Loads the view on first use (loadView, then viewDidLoad).
    std::shared_ptr<View> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void loadViewIfNeeded() { (void)view(); }

    // Life cycle.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated);
    virtual void viewDidAppear(bool animated);
    virtual void viewWillDisappear(bool animated);
    virtual void viewDidDisappear(bool animated);
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}

    // Rotation and status bar.
    virtual bool shouldAutorotate() const { return true; }
    virtual unsigned long supportedInterfaceOrientations() const { return InterfaceOrientationMaskAllButUpsideDown; }
    virtual bool prefersStatusBarHidden() const { return false; }
    virtual long preferredStatusBarStyle() const { return 0; }
    // The controller whose status bar answers count (itself unless a container says otherwise).
    virtual ViewControllerRef childViewControllerForStatusBar() const { return nullptr; }

    // Modal presentation.
    ModalPresentationStyle modalPresentationStyle() const { return style_; }
    void setModalPresentationStyle(ModalPresentationStyle style) { style_ = style; }
    // 0 cover vertical, 1 flip horizontal, 2 cross dissolve, 3 partial curl: recorded for the
    // platform's own (non-custom) transitions.
    long modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(long style) { transitionStyle_ = style; }
    // Held weakly, as the platform does.
    std::shared_ptr<TransitioningDelegate> transitioningDelegate() const { return transitioningDelegate_.lock(); }
    void setTransitioningDelegate(const std::shared_ptr<TransitioningDelegate>& d) { transitioningDelegate_ = d; }
    bool modalPresentationCapturesStatusBarAppearance() const { return capturesStatusBar_; }
    void setModalPresentationCapturesStatusBarAppearance(bool v) { capturesStatusBar_ = v; }

    // Presents over this controller (a child presents through its container). Refused, with nothing
    // called, when the presenter already presents a controller, its view is in no window (never
    // loaded, never added, or its window gone), or the controller is already presented.
    bool presentViewController(const ViewControllerRef& vc, bool animated, std::function<void()> completion);
    // Dismisses the controller this one presents together with any it presents in turn; when it
    // presents none, asks the controller that presented it (or its container) to do so.
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion);
    ViewControllerRef presentedViewController() const { return presented_; }
    ViewControllerRef presentingViewController() const;
    // The custom presentation's controller while one is in use (see PresentationController).
    std::shared_ptr<PresentationController> presentationController() const;
    // Tells the presentation controller when it changes.
    Size preferredContentSize() const { return preferredContentSize_; }
    void setPreferredContentSize(Size size);
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }

    // Containment.
    ViewControllerRef parentViewController() const { return parent_.lock(); }
    // What a navigation controller's bar shows while this controller is on top; made on first use.
    const std::shared_ptr<NavigationItem>& navigationItem();
    std::shared_ptr<NavigationController> navigationController() const;

    // Strong references kept by the controller under a key (associated objects).
    void setAssociatedObject(const std::string& key, std::shared_ptr<Object> object);
    std::shared_ptr<Object> associatedObject(const std::string& key) const;

    // The topmost controller presented above this one (itself when it presents none).
    ViewControllerRef topmostPresented();

    // Lets go of the controllers presented over this one, without dismissing them (no transition, no
    // life-cycle calls): for a window that has gone, taking its screen with it. A presented page often
    // holds, through its callbacks, the very controller that presents it; this ends such a cycle.
    void abandonPresentedControllers();

protected:
    friend class NavigationController;
    void setParent(const ViewControllerRef& parent) { parent_ = parent; }
    // For loadView overrides.
    void setView(std::shared_ptr<View> view);

private:
    ViewControllerRef presentationOwner();
    void finishDismissal(const ViewControllerRef& dismissed, bool animated, std::function<void()> completion);

    std::shared_ptr<View> view_;
    bool loadingView_ = false;
    ModalPresentationStyle style_ = ModalPresentationStyle::FullScreen;
    long transitionStyle_ = 0;
    std::weak_ptr<TransitioningDelegate> transitioningDelegate_;
    bool capturesStatusBar_ = false;
    ViewControllerRef presented_;
    std::weak_ptr<ViewController> presenting_;
    std::weak_ptr<ViewController> parent_;
    bool beingPresented_ = false, beingDismissed_ = false;
    std::shared_ptr<View> container_;  // the transition container while presented
    std::shared_ptr<PresentationController> presentationController_;
    Size preferredContentSize_;
    std::shared_ptr<View> removedPresenterView_;
    std::weak_ptr<View> removedPresenterSuperview_;
    std::map<std::string, std::shared_ptr<Object>> associated_;
    std::shared_ptr<NavigationItem> navigationItem_;
};

class NavigationController : public ViewController {
public:
    explicit NavigationController(ViewControllerRef root = nullptr);
    std::string className() const override { return "UINavigationController"; }

    const std::vector<ViewControllerRef>& viewControllers() const { return stack_; }
    ViewControllerRef topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
    void pushViewController(const ViewControllerRef& vc, bool animated);

    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated);
    // The bar (44 points under the status bar), shown while it is not hidden, with the top
    // controller's navigation item.
    std::shared_ptr<NavigationBar> navigationBar();

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    ViewControllerRef childViewControllerForStatusBar() const override { return topViewController(); }

private:
    void installTop();
    std::vector<ViewControllerRef> stack_;
    bool barHidden_ = false;
    std::shared_ptr<NavigationBar> bar_;
};

// The status bar as the presented controllers ask for it: the topmost presented controller above the
// key window's root that captures the status bar appearance (or the root), through its status-bar child.
struct StatusBarAppearance {
    bool hidden = false;
    long style = 0;
};
StatusBarAppearance currentStatusBarAppearance();

}  // namespace platform
