/*
 * Runs a block once after a set time, and offers a flag that a thread can wait on for a limited
 * time. startTimer reads the duration and arms a source; when it fires, the handler marks the
 * time-out, stops the timer and runs the block that is set at that moment. A new duration
 * therefore counts from the next start, a new block at once.
 */
#include "core/NVKTimer.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Duration.h"

NVKTimer::~NVKTimer() { stopTimer(); }

void NVKTimer::setDuration(double seconds) {
    std::lock_guard lk(mutex_);
    // NaN fails the comparison too and becomes 3.0.
    duration_ = seconds > 0 ? platform::boundedSeconds(seconds) : 3.0;
}

double NVKTimer::duration() const {
    std::lock_guard lk(mutex_);
    return duration_;
}

void NVKTimer::setBlock(std::function<void()> block) {
    std::lock_guard lk(mutex_);
    block_ = std::move(block);
}

bool NVKTimer::startTimer() {
    std::lock_guard lk(mutex_);
    if (timerSource_) return false;
    auto source = platform::dispatch::TimerSource::create(platform::dispatch::globalQueue());
    // The timer owns the source and the source owns this handler; a strong reference would close a
    // cycle and keep the timer alive.
    std::weak_ptr<NVKTimer> weak = weak_from_this();
    source->setEventHandler([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->isTimeout_ = true;
        self->stopTimer();
        std::function<void()> block;
        {
            std::lock_guard lk2(self->mutex_);
            block = self->block_;
        }
        // Called after the lock is released, because the block may call startTimer or setBlock,
        // which take the same non-recursive mutex.
        if (block) block();
    });
    // Whole nanoseconds, as the dispatch time is.
    source->setTimer(static_cast<double>(static_cast<long long>(duration_ * 1e9)) / 1e9);
    timerSource_ = source;
    source->resume();
    isTimeout_ = false;
    return true;
}

void NVKTimer::stopTimer() {
    std::lock_guard lk(mutex_);
    if (!timerSource_) return;
    timerSource_->cancel();
    timerSource_.reset();
}

bool NVKTimer::isRunning() const {
    std::lock_guard lk(mutex_);
    return timerSource_ != nullptr;
}

void NVKFuture::done() {
    std::lock_guard lk(mutex_);
    isDone_ = true;
    condition_.notify_all();
}

void NVKFuture::waitIfNotDoneWithTimeout(double seconds) {
    std::unique_lock lk(mutex_);
    if (isDone_) return;
    platform::Clock::waitFor(condition_, lk, seconds, [&] { return isDone_; });
}

bool NVKFuture::isDone() const {
    std::lock_guard lk(mutex_);
    return isDone_;
}
