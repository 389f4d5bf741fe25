/*
 * Keeps wall time and a timeline that either follow the system clocks or stand still until
 * advanced by hand. Moving or leaving manual time works in three steps: the state changes and
 * waits are claimed under the clock's mutex, the listeners run without it, and then the claimed
 * waits are woken. A waiter registers a record on its own stack, so the busy count and
 * waitsChanged make waker and waiter leave in a fixed order. A waiter's mutex may be held while
 * taking the clock's mutex, but the reverse order would deadlock.
 */
#include "platform/foundation/Clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "platform/foundation/Duration.h"

namespace platform {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kMaxNanos = static_cast<std::int64_t>(kFarFutureSeconds) * kNanosPerSecond;

// One waitFor() in progress on the manual time. It lives on the waiter's stack; the waiter does not
// leave while an advancer holds it (busy > 0).
struct ManualWait {
    // Stays 0 for a wait that was not registered; registered ones count from 1.
    std::uint64_t id = 0;
    std::condition_variable* cv = nullptr;
    std::mutex* mutex = nullptr;
    std::int64_t deadline = 0;
    // Under the clock's mutex:
    int busy = 0;
    // Set once, so that two overlapping advances do not both wake the same wait.
    bool claimed = false;
    // Under the waiter's own mutex:
    bool woken = false;
    std::int64_t realRemaining = -1;  // set when the clock went back to real time
};

struct ClockState {
    std::mutex mutex;
    std::condition_variable waitsChanged;
    // Atomic so that readers can skip the mutex in real time; it changes only with the mutex held.
    std::atomic<bool> manual{false};
    std::int64_t manualWall = 0;
    std::int64_t manualTimeline = 0;
    // The real timeline is the steady clock plus this, so that leaving manual mode does not jump.
    std::atomic<std::int64_t> realOffset{0};
    // monotonicNanos() is the timeline plus this (moved by useManual(start)).
    std::atomic<std::int64_t> readingShift{0};
    std::vector<std::function<void()>> listeners;
    std::vector<ManualWait*> waits;
    std::uint64_t nextWaitId = 1;
};

ClockState& state() {
    static auto* s = new ClockState;  // never destroyed: timers may read it during exit
    return *s;
}

std::int64_t realWallNanos() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t steadyNanos() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t realTimelineNanos() { return steadyNanos() + state().realOffset.load(); }

// Whole seconds and the fraction apart, so that 1700000000.25 stays exact.
std::int64_t secondsSince1970ToNanos(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    // Floor keeps the fraction non-negative for times before 1970 too: -0.25 splits into -1 and
    // 0.75, giving -1000000000 + 750000000 = -250000000.
    const double whole = std::floor(seconds);
    return static_cast<std::int64_t>(whole) * kNanosPerSecond +
           static_cast<std::int64_t>(std::llround((seconds - whole) * 1e9));
}

double nanosToSeconds(std::int64_t nanos) {
    const std::int64_t whole = nanos / kNanosPerSecond;
    const std::int64_t rest = nanos % kNanosPerSecond;
    return static_cast<double>(whole) + static_cast<double>(rest) / 1e9;
}

// Claims the waits that `pred` selects, with the clock's mutex held.
template <class Pred>
std::vector<ManualWait*> claimWaits(ClockState& s, Pred pred) {
    std::vector<ManualWait*> claimed;
    for (ManualWait* w : s.waits) {
        if (w->claimed || !pred(*w)) continue;
        w->claimed = true;
        // Keeps the waiter's stack record alive after the clock's mutex is released, until
        // wakeClaimed() lowers the count.
        ++w->busy;
        claimed.push_back(w);
    }
    return claimed;
}

// Wakes the claimed waits and returns once each has left waitFor().
void wakeClaimed(ClockState& s, const std::vector<ManualWait*>& claimed, std::int64_t manualNow, bool toReal) {
    // Ids, not pointers, are compared at the end: once a waiter has left, a new wait may occupy
    // the same stack address.
    std::vector<std::uint64_t> ids;
    for (ManualWait* w : claimed) {
        ids.push_back(w->id);
        // Setting woken under the waiter's mutex closes the gap between its check and its sleep,
        // where the notification would be lost. The caller must therefore not hold that mutex.
        std::lock_guard lk(*w->mutex);
        w->woken = true;
        if (toReal) w->realRemaining = std::max<std::int64_t>(0, w->deadline - manualNow);
        w->cv->notify_all();
    }
    std::unique_lock lk(s.mutex);
    for (ManualWait* w : claimed) --w->busy;
    s.waitsChanged.notify_all();
    s.waitsChanged.wait(lk, [&] {
        return std::none_of(s.waits.begin(), s.waits.end(), [&](const ManualWait* w) {
            return std::find(ids.begin(), ids.end(), w->id) != ids.end();
        });
    });
}

void callListeners(const std::vector<std::function<void()>>& listeners) {
    for (auto& l : listeners) l();
}

}  // namespace

Date Date::now() { return Clock::now(); }
double Date::timeIntervalSinceNow() const { return timeIntervalSince1970 - Clock::now().timeIntervalSince1970; }

std::int64_t Clock::toNanos(double seconds) {
    // Written as a negation so that NaN also gives 0, along with zero and negative values. Large
    // values stop at kMaxNanos, before the conversion could overflow.
    if (!(seconds > 0)) return 0;
    if (seconds >= static_cast<double>(kMaxNanos) / 1e9) return kMaxNanos;
    return static_cast<std::int64_t>(std::llround(seconds * 1e9));
}

Date Clock::now() {
    auto& s = state();
    if (!s.manual) return Date{nanosToSeconds(realWallNanos())};
    std::lock_guard lk(s.mutex);
    return Date{nanosToSeconds(s.manualWall)};
}

std::int64_t Clock::timelineNanos() {
    auto& s = state();
    if (!s.manual) return realTimelineNanos();
    std::lock_guard lk(s.mutex);
    // The mode is tested again under the mutex, because useReal() may have run since the first
    // test.
    return s.manual ? s.manualTimeline : realTimelineNanos();
}

std::int64_t Clock::monotonicNanos() {
    auto& s = state();
    if (!s.manual) return realTimelineNanos() + s.readingShift.load();
    std::lock_guard lk(s.mutex);
    return (s.manual ? s.manualTimeline : realTimelineNanos()) + s.readingShift.load();
}

double Clock::monotonic() { return nanosToSeconds(monotonicNanos()); }

void Clock::useManual() {
    auto& s = state();
    std::lock_guard lk(s.mutex);
    if (s.manual) return;
    // Both manual times start from the current real readings, so the switch itself causes no jump.
    s.manualWall = realWallNanos();
    s.manualTimeline = realTimelineNanos();
    s.manual = true;
}

void Clock::useManual(double monotonicStart) {
    auto& s = state();
    std::lock_guard lk(s.mutex);
    if (!s.manual) {
        s.manualWall = realWallNanos();
        s.manualTimeline = realTimelineNanos();
        s.manual = true;
    }
    // Only the reading moves, not the timeline that deadlines are measured on. With the timeline
    // at 5000 s and a start of 100, the shift is -4900 s; after advancing 2 s the reading is 102.
    s.readingShift = toNanos(monotonicStart) - s.manualTimeline;
}

void Clock::useReal() {
    auto& s = state();
    std::vector<std::function<void()>> listeners;
    std::vector<ManualWait*> claimed;
    std::int64_t manualNow = 0;
    {
        std::lock_guard lk(s.mutex);
        if (!s.manual) return;
        manualNow = s.manualTimeline;
        // Makes the real timeline go on from the manual one: at manual 50 s and steady 30 s the
        // offset is 20 s. It is stored before manual is cleared, so a reader without the lock that
        // sees real mode also sees the new offset.
        s.realOffset = manualNow - steadyNanos();
        s.manual = false;
        claimed = claimWaits(s, [](const ManualWait&) { return true; });
        listeners = s.listeners;
    }
    // Called on a copy and without the mutex, so a listener can read the clock or add another
    // listener.
    callListeners(listeners);
    wakeClaimed(s, claimed, manualNow, true);
}

bool Clock::isManual() { return state().manual; }

void Clock::advance(double seconds) { advanceNanos(toNanos(seconds)); }

void Clock::advanceNanos(std::int64_t nanos) {
    auto& s = state();
    std::vector<std::function<void()>> listeners;
    std::vector<ManualWait*> due;
    std::int64_t manualNow = 0;
    {
        std::lock_guard lk(s.mutex);
        if (!s.manual) return;
        if (nanos < 0) nanos = 0;
        s.manualWall += nanos;
        s.manualTimeline += nanos;
        manualNow = s.manualTimeline;
        // A deadline equal to the new time is due: a 2 s wait ends on an advance of exactly 2 s.
        due = claimWaits(s, [&](const ManualWait& w) { return w.deadline <= manualNow; });
        listeners = s.listeners;
    }
    callListeners(listeners);
    wakeClaimed(s, due, manualNow, false);
}

void Clock::setWallTime(double secondsSince1970) {
    auto& s = state();
    std::lock_guard lk(s.mutex);
    // Moves only the manual wall time; the timeline stays, so no wait or timer falls due. In real
    // mode the call does nothing.
    if (s.manual) s.manualWall = secondsSince1970ToNanos(secondsSince1970);
}

void Clock::addAdvanceListener(std::function<void()> listener) {
    auto& s = state();
    std::lock_guard lk(s.mutex);
    s.listeners.push_back(std::move(listener));
}

std::size_t Clock::manualWaitCount() {
    auto& s = state();
    std::lock_guard lk(s.mutex);
    return s.waits.size();
}

bool Clock::waitForNanos(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t nanos,
                         const std::function<bool()>& pred) {
    // The caller holds the lock here, as with a condition variable, and holds it again on return.
    if (pred()) return true;
    nanos = std::clamp<std::int64_t>(nanos, 0, kMaxNanos);
    auto& s = state();
    ManualWait w;
    w.cv = &cv;
    w.mutex = lock.mutex();
    {
        std::lock_guard ck(s.mutex);
        if (s.manual) {
            // The deadline is computed and the wait registered under one lock, so an advance
            // cannot slip in between and be missed.
            w.deadline = s.manualTimeline + nanos;
            if (nanos == 0) return false;
            w.id = s.nextWaitId++;
            s.waits.push_back(&w);
        }
    }
    if (w.id == 0) return cv.wait_for(lock, std::chrono::nanoseconds(nanos), pred);

    while (!w.woken && !pred()) cv.wait(lock);
    {
        std::unique_lock ck(s.mutex);
        // Leaves the list before waiting for busy to drop, so later advances cannot claim this
        // record.
        s.waits.erase(std::find(s.waits.begin(), s.waits.end(), &w));
        s.waitsChanged.notify_all();
        if (w.busy > 0) {
            // An advancer is about to take our mutex to wake us: let it, and wait until it is done.
            lock.unlock();
            s.waitsChanged.wait(ck, [&] { return w.busy == 0; });
            // The clock's mutex is released before the waiter's is taken again, which keeps the
            // lock order.
            ck.unlock();
            lock.lock();
        }
    }
    // Positive only when useReal() ended the wait early: a 10 s wait with 4 s of manual time
    // passed goes on for 6 real seconds.
    if (w.realRemaining > 0) return cv.wait_for(lock, std::chrono::nanoseconds(w.realRemaining), pred);
    return pred();
}

}  // namespace platform
