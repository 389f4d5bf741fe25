/*
 * Keeps one process-wide orientation state behind a mutex; the object is created on first use and
 * not deleted, so references to it stay valid.
 */
#include "platform/uikit/Device.h"

namespace platform {

Device& Device::currentDevice() {
    static Device* device = new Device();
    return *device;
}

long Device::orientation() const {
    std::lock_guard lock(mutex_);
    return orientation_;
}

void Device::setOrientation(long orientation) {
    std::lock_guard lock(mutex_);
    orientation_ = orientation;
    // Other values, such as 5 (face up), leave the status bar as it was but still count as a
    // change.
    if (orientation >= 1 && orientation <= 4) statusBarOrientation_ = orientation;
    ++changes_;
}

long Device::statusBarOrientation() const {
    std::lock_guard lock(mutex_);
    return statusBarOrientation_;
}

int Device::orientationChanges() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

void Device::reset() {
    std::lock_guard lock(mutex_);
    orientation_ = 1;
    statusBarOrientation_ = 1;
    changes_ = 0;
}

}  // namespace platform
