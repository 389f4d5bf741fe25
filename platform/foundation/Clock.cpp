#include "platform/foundation/Clock.h"

#include <atomic>
#include <vector>

namespace platform {

namespace {

struct ClockState {
    std::mutex mutex;
    std::atomic<bool> manual{false};
    double manualWall = 0;
    double manualMonotonic = 0;
    std::vector<std::function<void()>> listeners;
};

ClockState& state() {
    static auto* s = new ClockState;  // never destroyed: timers may read it during exit
    return *s;
}

double realWall() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double realMonotonic() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Date Date::now() { return Clock::now(); }
double Date::timeIntervalSinceNow() const { return timeIntervalSince1970 - Clock::now().timeIntervalSince1970; }

Date Clock::now() {
    auto& s = state();
    if (!s.manual) return Date{realWall()};
    std::lock_guard lk(s.mutex);
    return Date{s.manualWall};
}

double Clock::monotonic() {
    auto& s = state();
    if (!s.manual) return realMonotonic();
    std::lock_guard lk(s.mutex);
    return s.manualMonotonic;
}

void Clock::useManual() {
    auto& s = state();
    {
        std::lock_guard lk(s.mutex);
        if (s.manual) return;
        s.manualWall = realWall();
        s.manualMonotonic = realMonotonic();
        s.manual = true;
    }
}

void Clock::useReal() {
    auto& s = state();
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lk(s.mutex);
        s.manual = false;
        listeners = s.listeners;
    }
    for (auto& l : listeners) l();
}

bool Clock::isManual() { return state().manual; }

void Clock::advance(double seconds) {
    auto& s = state();
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lk(s.mutex);
        if (!s.manual) return;
        s.manualWall += seconds;
        s.manualMonotonic += seconds;
        listeners = s.listeners;
    }
    for (auto& l : listeners) l();
}

void Clock::setWallTime(double secondsSince1970) {
    auto& s = state();
    std::lock_guard lk(s.mutex);
    if (s.manual) s.manualWall = secondsSince1970;
}

void Clock::addAdvanceListener(std::function<void()> listener) {
    auto& s = state();
    std::lock_guard lk(s.mutex);
    s.listeners.push_back(std::move(listener));
}

}  // namespace platform
