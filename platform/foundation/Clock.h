// Clock: every "now" of the system, wall time and the monotonic time that timers and waits use.
// Tests switch it to manual mode and move time forward themselves; timers and waits follow.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/foundation/Date.h"
#include "platform/foundation/Duration.h"

namespace platform {

class Clock {
public:
    static Date now();
    // Seconds on a clock that never jumps; only differences mean something.
    static double monotonic();

    // Manual mode: time stands still until advance() moves it.
    static void useManual();
    static void useReal();
    static bool isManual();
    static void advance(double seconds);
    // Manual mode: set the wall time without moving the monotonic time.
    static void setWallTime(double secondsSince1970);

    // Called after every advance() (the timer scheduler listens here).
    static void addAdvanceListener(std::function<void()> listener);

    // Waits on cv until pred holds or `seconds` of this clock's monotonic time have passed; answers
    // pred(). In manual mode the wait checks the manual time in short real slices.
    template <class Pred>
    static bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double seconds, Pred pred) {
        if (!isManual()) {
            auto d = std::chrono::duration<double>(seconds > 0 ? boundedSeconds(seconds) : 0);
            return cv.wait_for(lock, std::chrono::duration_cast<std::chrono::nanoseconds>(d), pred);
        }
        const double deadline = monotonic() + (seconds > 0 ? boundedSeconds(seconds) : 0);
        while (!pred()) {
            if (monotonic() >= deadline) return pred();
            cv.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }
};

}  // namespace platform
