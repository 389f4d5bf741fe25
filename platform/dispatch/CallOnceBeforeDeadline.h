// CallOnceBeforeDeadline: the callback of one piece of work, raced for by the paths that may answer
// it (a result, a failure, a late answer) and by its deadline, and settled under one lock: the caller
// is answered before the deadline or by it, never both.
//
// - answer(use): a result. Unless the call is settled, runs `use(callback)` under the lock and
//   answers YES. With Policy::Once the first answer settles the call, so every later one is dropped;
//   with Policy::UntilDeadline every result passes until the deadline has answered (for work that
//   reports several steps). The first answer disarms the deadline either way.
// - take(): answer() for a caller that runs the callback outside the lock: the callback for the
//   first taker, an empty one for every later one.
// - expire(use): the deadline. Only when nothing has answered, runs `use(callback)` under the lock
//   and settles the call; expireIf() also asks a condition of its own under the lock.
// - armDeadline(seconds, queue, onTime): a one-shot timer (platform::Clock) that runs `onTime` on
//   `queue`, which should call expire(). The first answer or the end of this object cancels it, and
//   `onTime` with what it captures is released then.
//
// `use` runs under the lock: it must not call back into the same object. The lock may be shared with
// other state that must change in the same step (pass it to the constructor).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/dispatch/Dispatch.h"

namespace platform::dispatch {

template <class Callback>
class CallOnceBeforeDeadline {
public:
    enum class Policy { Once, UntilDeadline };

    explicit CallOnceBeforeDeadline(Callback callback, Policy policy = Policy::Once,
                                    std::shared_ptr<std::mutex> lock = nullptr)
        : callback_(std::move(callback)), policy_(policy), lock_(lock ? std::move(lock) : std::make_shared<std::mutex>()) {}
    ~CallOnceBeforeDeadline() {
        if (timer_) timer_->cancel();
    }
    CallOnceBeforeDeadline(const CallOnceBeforeDeadline&) = delete;
    CallOnceBeforeDeadline& operator=(const CallOnceBeforeDeadline&) = delete;

    template <class Use>
    bool answer(Use&& use) {
        Disarmed timer;  // cancelled after the lock is released
        std::lock_guard lk(*lock_);
        if (expired_ || (policy_ == Policy::Once && answered_)) return false;
        answered_ = true;
        timer.source = std::move(timer_);
        std::forward<Use>(use)(callback_);
        return true;
    }

    Callback take() {
        Callback out{};
        answer([&out](Callback& callback) {
            out = std::move(callback);
            callback = Callback{};
        });
        return out;
    }

    template <class Use>
    bool expire(Use&& use) {
        return expireIf([] { return true; }, std::forward<Use>(use));
    }
    // The deadline, when `stillOpen()` (read under the lock) also finds that nothing else has
    // answered the caller (state that other code settles under the shared lock).
    template <class Open, class Use>
    bool expireIf(Open&& stillOpen, Use&& use) {
        Disarmed timer;
        std::lock_guard lk(*lock_);
        if (expired_ || answered_ || !stillOpen()) return false;
        expired_ = true;
        timer.source = std::move(timer_);
        std::forward<Use>(use)(callback_);
        return true;
    }

    // Whether no further answer can reach the caller.
    bool isSettled() const {
        std::lock_guard lk(*lock_);
        return expired_ || (policy_ == Policy::Once && answered_);
    }
    bool hasExpired() const {
        std::lock_guard lk(*lock_);
        return expired_;
    }

    void armDeadline(double seconds, QueueRef queue, Task onTime) {
        auto timer = TimerSource::create(std::move(queue));
        timer->setEventHandler(std::move(onTime));
        timer->setTimer(seconds);
        Disarmed unused;
        std::lock_guard lk(*lock_);
        if (expired_ || answered_) {
            unused.source = std::move(timer);
            return;
        }
        unused.source = std::move(timer_);
        timer_ = timer;
        timer->resume();
    }

private:
    // A timer taken out under the lock and cancelled once the lock is released, so that its handler
    // and what it holds are let go outside the lock.
    struct Disarmed {
        std::shared_ptr<TimerSource> source;
        ~Disarmed() {
            if (source) source->cancel();
        }
    };

    Callback callback_;
    const Policy policy_;
    const std::shared_ptr<std::mutex> lock_;
    bool answered_ = false;
    bool expired_ = false;
    std::shared_ptr<TimerSource> timer_;
};

}  // namespace platform::dispatch
