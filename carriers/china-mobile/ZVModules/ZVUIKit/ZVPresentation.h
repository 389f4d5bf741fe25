// The page's custom presentation: the manager is the navigation controller's transitioning delegate;
// its animator slides the page in from an edge (0 bottom, 1 right, 2 top, 3 left) over a snapshot of
// the presenting view; the presentation controller sizes the page and dims what lies behind it.
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/uikit/ViewController.h"

class ZVPresentationAnimator final : public platform::AnimatedTransitioning {
public:
    static constexpr long kSnapshotTag = 10000;
    static std::shared_ptr<ZVPresentationAnimator> animatorWithDirection(unsigned direction, bool present);

    bool present = true;
    unsigned direction = 0;
    double animationDuration = 0.25;

    double transitionDuration(const std::shared_ptr<platform::TransitionContext>& context) override;
    void animateTransition(const std::shared_ptr<platform::TransitionContext>& context) override;
};

// Sizes the page by controllerSize (the whole container when that is zero), places it at the edge of
// its direction and dims what lies behind it; the platform calls it when a controller is presented
// with the manager as transitioning delegate in the custom style.
class ZVPresentationController final : public platform::PresentationController {
public:
    ZVPresentationController(const platform::ViewControllerRef& presented, const platform::ViewControllerRef& presenting)
        : PresentationController(presented, presenting) {}
    std::string className() const override { return "ZVPresentationController"; }

    unsigned direction = 0;
    platform::Size controllerSize() const { return controllerSize_; }
    // Limited to the main screen's width and height.
    void setControllerSize(platform::Size size);
    platform::Size preferredContentSize() const { return controllerSize_; }
    platform::Rect presentedFrame() const { return presentedFrame_; }
    // The page's frame in a container of this size (kept as presentedFrame).
    platform::Rect frameOfPresentedViewInContainerView(platform::Size container);
    // In the current container (the main screen without one).
    platform::Rect frameOfPresentedViewInContainerView() override;
    // Black at half opacity; its taps are taken and do nothing.
    const std::shared_ptr<platform::View>& dimmingView();

    void presentationTransitionWillBegin() override;
    void presentationTransitionDidEnd(bool completed) override;
    void dismissalTransitionWillBegin() override;
    void dismissalTransitionDidEnd(bool completed) override;
    void containerViewWillLayoutSubviews() override;
    platform::Size sizeForChildContentContainer(const platform::ViewControllerRef& child, platform::Size parentSize) override;
    void preferredContentSizeDidChangeForChildContentContainer(const platform::ViewControllerRef& child) override;

private:
    platform::Size controllerSize_;
    platform::Rect presentedFrame_;
    std::shared_ptr<platform::View> dimmingView_;
};

class ZVPresentationManager final : public platform::TransitioningDelegate {
public:
    unsigned direction = 0;
    platform::Size controllerSize;
    double animationDuration = 0.25;

    std::shared_ptr<platform::PresentationController> presentationControllerForPresentedViewController(
        const platform::ViewControllerRef& presented, const platform::ViewControllerRef& presenting,
        const platform::ViewControllerRef& source) override;
    std::shared_ptr<platform::AnimatedTransitioning> animationControllerForPresentedController(
        const platform::ViewControllerRef& presented, const platform::ViewControllerRef& presenting,
        const platform::ViewControllerRef& source) override;
    std::shared_ptr<platform::AnimatedTransitioning> animationControllerForDismissedController(
        const platform::ViewControllerRef& dismissed) override;
    double transitionDuration() const { return animationDuration; }
};
