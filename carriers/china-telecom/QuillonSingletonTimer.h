// Stands in for the carrier client's shared timer: runs the latest block handed to it once, a short
// while later, so that bursts of log records end in one report.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/Dispatch.h"

class QuillonSingletonTimer {
public:
    static QuillonSingletonTimer& sharedInstance();

    // Runs `block` on the global queue after delay(); a block handed in while one waits replaces it.
    void startTimerTickWithBlock(std::function<void()> block);

    double delay() const;
    void setDelay(double seconds);

private:
    QuillonSingletonTimer() = default;
    void tick();

    mutable std::mutex mutex_;
    std::function<void()> block_;
    std::shared_ptr<platform::dispatch::TimerSource> timer_;
    double delay_ = 5.0;
};
