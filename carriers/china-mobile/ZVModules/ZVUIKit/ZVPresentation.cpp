/*
 * Slides a page in and out of a container and dims the area behind it. The manager copies its
 * direction, size and duration into a new presentation controller or animator at each request, so
 * later changes to the manager do not reach objects already handed out. The animator moves the
 * page between a frame outside the container and its resting frame, while the presentation
 * controller computes a resting frame and fades a black view. A presenting animator leaves a
 * tagged snapshot in the container, and a separate dismissing animator finds it by that tag.
 */
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVPresentation.h"

#include <algorithm>

#include "platform/uikit/Application.h"

std::shared_ptr<ZVPresentationAnimator> ZVPresentationAnimator::animatorWithDirection(unsigned direction, bool present) {
    auto a = std::make_shared<ZVPresentationAnimator>();
    a->direction = direction;
    a->present = present;
    return a;
}

double ZVPresentationAnimator::transitionDuration(const std::shared_ptr<platform::TransitionContext>&) {
    return animationDuration;
}

void ZVPresentationAnimator::animateTransition(const std::shared_ptr<platform::TransitionContext>& context) {
    using Key = platform::TransitionContext::Key;
    const auto container = context ? context->containerView() : nullptr;
    // The page that moves is the arriving controller on presentation and the leaving one on
    // dismissal, so one routine serves both ways.
    const auto target = context ? context->viewControllerForKey(present ? Key::To : Key::From) : nullptr;
    const auto presenting = context ? context->viewControllerForKey(present ? Key::From : Key::To) : nullptr;
    if (!container || !target) {
        // Reports failure so that the context is not left waiting for an end.
        if (context) context->completeTransition(false);
        return;
    }
    const platform::Rect final = present ? context->finalFrameForViewController(target)
                                         : context->initialFrameForViewController(target);
    const double W = container->frame().width(), H = container->frame().height();
    if (present) {
        // A still picture of the page below, so it stays in place behind the dimming.
        if (presenting) {
            auto snapshot = presenting->view()->snapshotViewAfterScreenUpdates(false);
            snapshot->setTag(kSnapshotTag);
            // Index 0 puts the snapshot beneath a dimming view inserted earlier, so the dimming
            // covers it.
            container->insertSubviewAtIndex(snapshot, 0);
        }
        container->addSubview(target->view());
    }
    // Only the origin changes. In a 390 by 844 container a page resting at y 444 starts at y 844
    // for direction 0 and at y -844 for direction 2. An unknown direction leaves both frames
    // equal, so the page does not move.
    platform::Rect off = final;
    switch (direction) {
    case 0: off.origin = {final.x(), H}; break;
    case 1: off.origin = {W, final.y()}; break;
    case 2: off.origin = {final.x(), -H}; break;
    case 3: off.origin = {-W, final.y()}; break;
    default: break;
    }
    const auto view = target->view();
    view->setFrame(present ? off : final);
    const bool presenting_ = present;
    std::weak_ptr<platform::ViewController> weakPresenting = presenting;
    platform::View::animateWithDuration(
        animationDuration, 0, [view, presenting_, final, off] { view->setFrame(presenting_ ? final : off); },
        [context, container, view, presenting_, weakPresenting](bool finished) {
            if (!presenting_) {
                if (auto p = weakPresenting.lock()) p->view()->setHidden(false);
                // The comparison keeps the container from being removed if the search by tag
                // returns the container itself.
                if (auto snapshot = container->viewWithTag(kSnapshotTag); snapshot && snapshot != container)
                    snapshot->removeFromSuperview();
                view->removeFromSuperview();
            }
            context->completeTransition(finished);
        });
}

// Each side is limited on its own: 500 by 300 on a 390 by 844 screen becomes 390 by 300. A zero
// size stays zero and so keeps its meaning of filling the container.
void ZVPresentationController::setControllerSize(platform::Size size) {
    const platform::Size screen = platform::Screen::mainScreen().bounds.size;
    controllerSize_ = {std::min(size.width, screen.width), std::min(size.height, screen.height)};
}

platform::Rect ZVPresentationController::frameOfPresentedViewInContainerView(platform::Size container) {
    // A page without a size of its own fills the container.
    const platform::Size size = controllerSize_ == platform::Size{} ? container : controllerSize_;
    platform::Point origin;
    // A 390 by 400 page in a 390 by 844 container gets y 844 - 400 = 444 for direction 0.
    // Directions 2 and 3 keep the origin 0, 0, which already touches the top and left edges.
    if (direction == 1) origin = {container.width - size.width, 0};
    else if (direction == 0) origin = {0, container.height - size.height};
    presentedFrame_ = {origin, size};
    return presentedFrame_;
}

platform::Rect ZVPresentationController::frameOfPresentedViewInContainerView() {
    const auto container = containerView();
    return frameOfPresentedViewInContainerView(container ? container->frame().size
                                                         : platform::Screen::mainScreen().bounds.size);
}

const std::shared_ptr<platform::View>& ZVPresentationController::dimmingView() {
    // Made on first use, and again after the end of a transition has dropped it.
    if (!dimmingView_) {
        dimmingView_ = std::make_shared<platform::View>();
        dimmingView_->setBackgroundColor(platform::Color::colorWithRed(0, 0, 0, 0.5));
        dimmingView_->setAlpha(0);
        // Takes the taps on the dimmed area, which do nothing.
        auto tap = std::make_shared<platform::GestureRecognizer>(platform::GestureRecognizer::Kind::Tap);
        tap->addAction([](platform::GestureRecognizer&) {});
        dimmingView_->addGestureRecognizer(tap);
    }
    return dimmingView_;
}

void ZVPresentationController::presentationTransitionWillBegin() {
    const auto container = containerView();
    if (!container) return;
    const auto& dim = dimmingView();
    dim->setFrame(container->bounds());
    container->insertSubviewAtIndex(dim, 0);
    // The capture copies the shared_ptr behind the reference, so the block keeps its view even if
    // dimmingView_ is reset meanwhile.
    platform::View::animateWithDuration(0.25, 0, [dim] { dim->setAlpha(1); }, [](bool) {});
}

void ZVPresentationController::presentationTransitionDidEnd(bool completed) {
    // After a completed presentation the view stays, because the dismissal fades the same one out.
    if (!completed && dimmingView_) {
        dimmingView_->removeFromSuperview();
        dimmingView_.reset();
    }
}

void ZVPresentationController::dismissalTransitionWillBegin() {
    // Reads the field, since dimmingView() would create a view just to fade it.
    if (!dimmingView_) return;
    auto dim = dimmingView_;
    platform::View::animateWithDuration(0.25, 0, [dim] { dim->setAlpha(0); }, [](bool) {});
}

void ZVPresentationController::dismissalTransitionDidEnd(bool completed) {
    if (completed && dimmingView_) {
        dimmingView_->removeFromSuperview();
        dimmingView_.reset();
    }
}

void ZVPresentationController::containerViewWillLayoutSubviews() {
    const auto container = containerView();
    if (!container) return;
    if (dimmingView_ && dimmingView_->superview() == container) dimmingView_->setFrame(container->bounds());
    // The loaded check avoids creating the page's view merely to give it a frame.
    if (auto presented = presentedViewController(); presented && presented->isViewLoaded())
        presented->view()->setFrame(frameOfPresentedViewInContainerView());
}

platform::Size ZVPresentationController::sizeForChildContentContainer(const platform::ViewControllerRef&,
                                                                      platform::Size parentSize) {
    return controllerSize_ == platform::Size{} ? parentSize : controllerSize_;
}

void ZVPresentationController::preferredContentSizeDidChangeForChildContentContainer(const platform::ViewControllerRef&) {
    // The stored size is not changed here; the layout pass applies the frame again through
    // containerViewWillLayoutSubviews.
    if (auto container = containerView()) container->setNeedsLayout();
}

std::shared_ptr<platform::PresentationController> ZVPresentationManager::presentationControllerForPresentedViewController(
    const platform::ViewControllerRef& presented, const platform::ViewControllerRef& presenting,
    const platform::ViewControllerRef&) {
    auto pc = std::make_shared<ZVPresentationController>(presented, presenting);
    pc->direction = direction;
    pc->setControllerSize(controllerSize);
    return pc;
}

std::shared_ptr<platform::AnimatedTransitioning> ZVPresentationManager::animationControllerForPresentedController(
    const platform::ViewControllerRef&, const platform::ViewControllerRef&, const platform::ViewControllerRef&) {
    auto a = ZVPresentationAnimator::animatorWithDirection(direction, true);
    a->animationDuration = animationDuration;
    return a;
}

std::shared_ptr<platform::AnimatedTransitioning> ZVPresentationManager::animationControllerForDismissedController(
    const platform::ViewControllerRef&) {
    // Uses the manager's direction at the time of dismissal, so a change made while the page is
    // shown sends it out by another edge.
    auto a = ZVPresentationAnimator::animatorWithDirection(direction, false);
    a->animationDuration = animationDuration;
    return a;
}
