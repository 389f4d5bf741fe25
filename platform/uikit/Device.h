// The current device's orientation, headless: a page may ask the device to turn, and the status bar
// (the interface) follows the last portrait or landscape orientation asked for. Orientation values:
// 0 unknown, 1 portrait, 2 portrait upside down, 3 landscape left, 4 landscape right, 5 face up,
// 6 face down.
#pragma once

#include <mutex>

namespace platform {

class Device {
public:
    static Device& currentDevice();

    long orientation() const;
    void setOrientation(long orientation);
    // 1 to 4; portrait (1) until the device turns to one of those.
    long statusBarOrientation() const;
    // How many times the orientation was set (tests).
    int orientationChanges() const;

    // Back to a portrait device (tests).
    void reset();

private:
    Device() = default;
    mutable std::mutex mutex_;
    long orientation_ = 1;
    long statusBarOrientation_ = 1;
    int changes_ = 0;
};

}  // namespace platform
