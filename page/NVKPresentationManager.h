// NVKPresentationManager: the page's transitioning delegate; a new animator for each transition,
// with the manager's direction and duration.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/uikit/ViewController.h"

// Holds one direction and one duration, kept as given by plain setters, behind two overrides
// through which the platform asks for an animator, one for presenting and one for dismissing.
class NVKPresentationManager final : public platform::Object, public platform::TransitioningDelegate {
public:
    std::string className() const override { return "NVKPresentationManager"; }
    unsigned long direction() const { return direction_; }
    void setDirection(unsigned long d) { direction_ = d; }
    double animationDuration() const { return duration_; }
    void setAnimationDuration(double d) { duration_ = d; }

    std::shared_ptr<platform::AnimatedTransitioning> animationControllerForPresentedController(
        const platform::ViewControllerRef& presented, const platform::ViewControllerRef& presenting,
        const platform::ViewControllerRef& source) override;
    std::shared_ptr<platform::AnimatedTransitioning> animationControllerForDismissedController(
        const platform::ViewControllerRef& dismissed) override;

private:
    // Edge code as the animator reads it: 0 bottom, 1 right, 2 top, 3 left.
    unsigned long direction_ = 0;
    // In seconds; it stays 0 until set, with no lower bound applied here.
    double duration_ = 0;
};
