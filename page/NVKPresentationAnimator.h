// NVKPresentationAnimator: slides the page in from one screen edge and back out towards it.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/uikit/ViewController.h"

class NVKPresentationAnimator final : public platform::Object, public platform::AnimatedTransitioning {
public:
    // 0 from the bottom, 1 from the right, 2 from the top, 3 from the left; any other value: in place.
    static std::shared_ptr<NVKPresentationAnimator> animatorWithDirection(unsigned long direction);
    std::string className() const override { return "NVKPresentationAnimator"; }

    unsigned long direction() const { return direction_; }
    void setDirection(unsigned long d) { direction_ = d; }
    double animationDuration() const { return duration_; }
    void setAnimationDuration(double d) { duration_ = d; }

    double transitionDuration(const std::shared_ptr<platform::TransitionContext>& context) override;
    void animateTransition(const std::shared_ptr<platform::TransitionContext>& context) override;

    // The frame off screen that a view of final frame F starts from (and leaves to) in a container of
    // that size.
    static platform::Rect offscreenFrame(unsigned long direction, platform::Rect finalFrame, platform::Size container);

private:
    unsigned long direction_ = 0;
    double duration_ = 0;
};
