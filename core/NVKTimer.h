// NVKTimer: a one-shot timer on the global queue; NVKFuture: a one-shot flag to wait on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/Dispatch.h"

class NVKTimer : public std::enable_shared_from_this<NVKTimer> {
public:
    // Timers are shared: the firing handler holds its timer weakly.
    static std::shared_ptr<NVKTimer> create() { return std::shared_ptr<NVKTimer>(new NVKTimer); }
    ~NVKTimer();

    // Values of 0 or less become 3.0 s.
    void setDuration(double seconds);
    double duration() const;
    void setBlock(std::function<void()> block);

    // NO when the timer already runs.
    bool startTimer();
    void stopTimer();
    bool isTimeout() const { return isTimeout_; }
    bool isRunning() const;

private:
    NVKTimer() = default;

    mutable std::mutex mutex_;
    std::shared_ptr<platform::dispatch::TimerSource> timerSource_;
    std::atomic<bool> isTimeout_{false};
    std::function<void()> block_;
    double duration_ = 3.0;
};

class NVKFuture {
public:
    void done();
    // Returns at once when fulfilled; otherwise waits once, until fulfilled or `seconds` have passed.
    void waitIfNotDoneWithTimeout(double seconds);
    bool isDone() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    bool isDone_ = false;
};
