// The slide-in presentation of the authorization page, as an operation on any view controller:
// the presenter keeps the transition manager (the platform holds the transitioning delegate weakly).
#pragma once

#include <functional>
#include <memory>

#include "platform/uikit/ViewController.h"

class NVKPresentationManager;

// Wraps `vc` in an NVKNavigationController and presents it from `presenter`, animated, sliding from
// `direction` (0 bottom, 1 right, 2 top, 3 left, other: in place) over `duration` seconds (0.25 at
// least), full screen (style 0) or over full screen (style 5). `completion` runs when the
// presentation has ended. Main thread. Answers the navigation controller (none when refused).
std::shared_ptr<platform::ViewController> nvkPresentViewController(
    const std::shared_ptr<platform::ViewController>& presenter, const std::shared_ptr<platform::ViewController>& vc,
    unsigned long direction, double duration, bool isFullScreen, std::function<void()> completion);

std::shared_ptr<NVKPresentationManager> nvkManager(const platform::ViewController& presenter);
void setNvkManager(platform::ViewController& presenter, std::shared_ptr<NVKPresentationManager> manager);
