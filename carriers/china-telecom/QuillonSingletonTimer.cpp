/*
 * Keeps one waiting block and one timer under a mutex: the first block of a burst starts the
 * timer, and tick() clears both before running the block.
 */
#include "carriers/china-telecom/QuillonSingletonTimer.h"

QuillonSingletonTimer& QuillonSingletonTimer::sharedInstance() {
    static auto* s = new QuillonSingletonTimer;
    return *s;
}

void QuillonSingletonTimer::startTimerTickWithBlock(std::function<void()> block) {
    std::lock_guard lk(mutex_);
    block_ = std::move(block);
    // A running timer is not restarted: with a 5-second delay, blocks at 0 s and 3 s give one run,
    // of the second, at 5 s.
    if (timer_) return;
    timer_ = platform::dispatch::TimerSource::create(platform::dispatch::globalQueue());
    timer_->setEventHandler([this] { tick(); });
    timer_->setTimer(delay_);
    timer_->resume();
}

void QuillonSingletonTimer::tick() {
    std::function<void()> block;
    {
        std::lock_guard lk(mutex_);
        // Moved out under the lock but run after it, so the block may itself call
        // startTimerTickWithBlock().
        block = std::move(block_);
        block_ = nullptr;
        if (timer_) timer_->cancel();
        timer_.reset();
    }
    if (block) block();
}

double QuillonSingletonTimer::delay() const {
    std::lock_guard lk(mutex_);
    return delay_;
}

void QuillonSingletonTimer::setDelay(double seconds) {
    std::lock_guard lk(mutex_);
    delay_ = seconds > 0 ? seconds : 0;
}
