// Clock: every "now" of the system, wall time and the monotonic time that timers and waits use.
// Tests switch it to manual mode and move time forward themselves; timers and waits follow.
//
// Time is kept in whole nanoseconds, so a deadline of start + 3.2 s is reached by advancing 3.1 s and
// then 0.1 s whatever the start value. Timers and waits keep their deadlines on a timeline that never
// jumps: real time continues from the last manual value, and moving the monotonic reading to a chosen
// start shifts the reading only, so pending timers and waits keep what they had left.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/foundation/Date.h"

namespace platform {

class Clock {
public:
    static Date now();
    // Seconds on a clock that never jumps; only differences mean something.
    static double monotonic();
    static std::int64_t monotonicNanos();
    // The timeline of timers and waits: monotonicNanos() less the shifts made by useManual(start).
    static std::int64_t timelineNanos();
    // Seconds as whole nanoseconds, rounded to the nearest; negative and NaN give 0, +infinity and
    // huge values the far-future bound (kFarFutureSeconds).
    static std::int64_t toNanos(double seconds);

    // Manual mode: time stands still until advance() moves it. The monotonic time starts from the
    // real one, or reads `monotonicStart` seconds from now on.
    static void useManual();
    static void useManual(double monotonicStart);
    // Back to real time, continuing from the manual monotonic value. Waits still pending on the
    // manual time go on in real time for what they had left.
    static void useReal();
    static bool isManual();
    // Manual mode: moves wall and monotonic time forward. Returns only after every advance listener
    // has returned (the timer scheduler hands each due timer to its queue there) and every wait that
    // fell due has woken and left waitFor().
    static void advance(double seconds);
    static void advanceNanos(std::int64_t nanos);
    // Manual mode: set the wall time without moving the monotonic time.
    static void setWallTime(double secondsSince1970);

    // Called on the advancing thread after every advance(), and after a switch of mode. A listener
    // must not call advance() or switch the mode.
    static void addAdvanceListener(std::function<void()> listener);

    // Waits in progress on the manual time (lets a test see that a wait has begun).
    static std::size_t manualWaitCount();

    // Waits on cv until pred holds or `seconds` of this clock's monotonic time have passed; answers
    // pred(). cv must be notified under the lock's mutex whenever pred may have changed, and the
    // caller must not hold that mutex when it calls advance().
    template <class Pred>
    static bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double seconds, Pred pred) {
        return waitForNanos(cv, lock, toNanos(seconds), std::function<bool()>(std::ref(pred)));
    }
    static bool waitForNanos(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t nanos,
                             const std::function<bool()>& pred);
};

}  // namespace platform
