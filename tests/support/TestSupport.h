// Helpers shared by the suites.
#pragma once

#include <functional>

namespace testsupport {

// Puts platform::Clock into manual mode for the scope and back to real time after.
class ManualClock {
public:
    ManualClock();
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;
    // Moves time forward and gives the timer thread and the global queue a moment to act on it.
    void advance(double seconds);
};

// Runs the main queue until pred holds or `seconds` of real time pass.
bool runMainUntil(const std::function<bool()>& pred, double seconds = 5.0);

// Waits (without running the main queue) until pred holds or `seconds` of real time pass.
bool waitUntil(const std::function<bool()>& pred, double seconds = 5.0);

}  // namespace testsupport
