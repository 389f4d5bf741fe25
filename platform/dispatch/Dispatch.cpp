#include "platform/dispatch/Dispatch.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Duration.h"

namespace platform::dispatch {

namespace {
// Null on a thread that is running no queue's task.
thread_local Queue* tCurrentQueue = nullptr;
}

// Scopes nest: the destructor puts back the queue that was current before, so an inner task run in
// place does not erase the outer marking.
Queue::CurrentScope::CurrentScope(Queue* q) : previous(tCurrentQueue) { tCurrentQueue = q; }
Queue::CurrentScope::~CurrentScope() { tCurrentQueue = previous; }

Queue* Queue::current() { return tCurrentQueue; }

// Posts the task and blocks until it has run. When this queue is already current the task runs at
// once, because on a serial queue waiting for a later task would never end.
void Queue::sync(Task task) {
    if (current() == this) {
        task();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    async([&] {
        task();
        std::lock_guard lk(m);
        done = true;
        // Notified with the lock held because the mutex and condition live on the waiter's stack;
        // the waiter cannot return and destroy them before this block is done with both.
        cv.notify_all();
    });
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return done; });
}

// A null context removes the key, so null from getSpecific means no entry. The queue stores the
// bare pointer and never frees it.
void Queue::setSpecific(const void* key, void* context) {
    std::lock_guard lk(specificMutex_);
    if (context)
        specific_[key] = context;
    else
        specific_.erase(key);
}

void* Queue::getSpecific(const void* key) const {
    std::lock_guard lk(specificMutex_);
    auto it = specific_.find(key);
    return it == specific_.end() ? nullptr : it->second;
}

void* Queue::getCurrentSpecific(const void* key) {
    Queue* q = current();
    return q ? q->getSpecific(key) : nullptr;
}

// ---- serial queues ----

namespace {

// One worker thread runs the tasks in posting order. It starts with the first task, so an unused
// queue costs no thread.
class SerialQueue final : public Queue {
public:
    explicit SerialQueue(std::string label) : Queue(std::move(label)), state_(std::make_shared<State>()) {}

    // Tasks already queued still run: the worker ends only once closing is set and the list is
    // empty. Outside the worker this destructor therefore blocks until they have finished.
    ~SerialQueue() override {
        std::thread worker;
        {
            std::lock_guard lk(state_->mutex);
            state_->closing = true;
            state_->cv.notify_all();
            // Taken out under the lock but joined after it is released, since the worker needs
            // that mutex to finish.
            worker = std::move(state_->worker);
        }
        if (!worker.joinable()) return;
        // A thread cannot join itself, so here the worker is detached and empties the list on its
        // own.
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();  // the last reference went away inside one of our own tasks
        else
            worker.join();
    }

    void async(Task task) override {
        std::lock_guard lk(state_->mutex);
        state_->tasks.push_back(std::move(task));
        if (!state_->worker.joinable()) {
            // The worker shares ownership of the state, which can thus outlive the queue, but
            // holds the queue by bare pointer so that it does not keep it alive.
            state_->worker = std::thread([s = state_, self = this] { run(s, self); });
        }
        state_->cv.notify_one();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<Task> tasks;
        bool closing = false;
        std::thread worker;
    };

    static void run(const std::shared_ptr<State>& s, SerialQueue* self) {
        std::unique_lock lk(s->mutex);
        for (;;) {
            s->cv.wait(lk, [&] { return !s->tasks.empty() || s->closing; });
            if (s->tasks.empty()) return;
            Task t = std::move(s->tasks.front());
            s->tasks.pop_front();
            // After closing began the queue object may be gone: no current-queue marking then.
            Queue* current = s->closing ? nullptr : self;
            lk.unlock();
            {
                CurrentScope scope(current);
                t();
                // The task's captures are destroyed here, while the queue is still marked current
                // and its lock is free.
                t = nullptr;
            }
            lk.lock();
        }
    }

    std::shared_ptr<State> state_;
};

// ---- the global concurrent queue ----

class GlobalQueue final : public Queue {
public:
    GlobalQueue() : Queue("com.apple.root.default-qos") {}

    void async(Task task) override {
        std::lock_guard lk(mutex_);
        // Serials rise with each post and stay in unfinished_ until the task has run, which lets a
        // waiter tell earlier tasks from later ones.
        const std::uint64_t serial = ++posted_;
        unfinished_.insert(serial);
        tasks_.emplace_back(serial, std::move(task));
        wakeOrGrow();
    }

    std::uint64_t postedCount() {
        std::lock_guard lk(mutex_);
        return posted_;
    }

    bool waitForTasksPostedSoFar(double seconds) {
        std::unique_lock lk(mutex_);
        const std::uint64_t mark = posted_;
        // The set is ordered, so its first serial is the oldest unfinished task. With mark 5, {3,
        // 6} keeps waiting and {6} is enough. A pool task calling this waits on its own serial and
        // can only time out.
        return finishedCv_.wait_for(lk, std::chrono::duration<double>(seconds > 0 ? boundedSeconds(seconds) : 0),
                                    [&] { return unfinished_.empty() || *unfinished_.begin() > mark; });
    }

private:
    // At this limit, with no idle worker, tasks stay queued until a running one comes back for
    // them. Tasks that block on later tasks can use up the pool.
    static constexpr int kMaxThreads = 128;

    // An idle worker waits on its own condition, so the one woken is the one that went idle last:
    // its thread and caches are the warm ones, and the rest of the pool can time out.
    struct Idle {
        std::condition_variable cv;
        bool woken = false;
    };

    // Called with the lock held, after a task was queued or taken: a task that no woken worker is on
    // its way to gets one.
    void wakeOrGrow() {
        // Each waking worker is counted as taking one task. With 2 tasks and 1 waking worker one
        // more is needed; with 2 waking, none.
        if (tasks_.size() <= static_cast<std::size_t>(waking_)) return;
        if (!idle_.empty()) {
            Idle* w = idle_.back();
            idle_.pop_back();
            w->woken = true;
            ++waking_;
            w->cv.notify_one();
        } else if (threads_ < kMaxThreads) {
            ++threads_;
            ++waking_;
            std::thread([this] { work(); }).detach();
        }
    }

    void work() {
        std::unique_lock lk(mutex_);
        // Settles the count that wakeOrGrow raised when it made this thread.
        --waking_;
        Idle self;
        for (;;) {
            if (tasks_.empty()) {
                self.woken = false;
                // The pool holds a pointer to this stack object, so it must leave idle_ before the
                // thread returns: wakeOrGrow removes it when waking, the timeout branch below when
                // not.
                idle_.push_back(&self);
                // An idle worker gives up after ten seconds. The flag is set under the lock
                // together with the removal from idle_, so a false result means the entry is still
                // listed.
                const bool woken = self.cv.wait_for(lk, std::chrono::seconds(10), [&] { return self.woken; });
                if (!woken) {
                    idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
                    --threads_;
                    return;
                }
                --waking_;
                // A running worker may have taken the task meanwhile.
                if (tasks_.empty()) continue;
            }
            auto [serial, t] = std::move(tasks_.front());
            tasks_.pop_front();
            // Leave a worker for whatever is left.
            wakeOrGrow();
            lk.unlock();
            {
                CurrentScope scope(this);
                t();
                t = nullptr;
            }
            lk.lock();
            // Done only after the task has run and its captures are gone, so a waiter sees both as
            // finished.
            unfinished_.erase(serial);
            finishedCv_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable finishedCv_;
    std::deque<std::pair<std::uint64_t, Task>> tasks_;
    std::set<std::uint64_t> unfinished_;
    std::vector<Idle*> idle_;  // most recently idle last
    std::uint64_t posted_ = 0;
    int threads_ = 0;
    int waking_ = 0;  // woken from idle_ or just made, not yet running
};

}  // namespace

QueueRef createSerialQueue(std::string label) { return std::make_shared<SerialQueue>(std::move(label)); }

QueueRef globalQueue() {
    // Never destroyed: detached workers may still be running at exit.
    static auto* q = new QueueRef(std::make_shared<GlobalQueue>());
    return *q;
}

// The cast holds because globalQueue() creates exactly this type. False means the time ran out
// first.
bool waitForGlobalQueue(double seconds) {
    return static_cast<GlobalQueue&>(*globalQueue()).waitForTasksPostedSoFar(seconds);
}

std::uint64_t globalQueuePostedCount() { return static_cast<GlobalQueue&>(*globalQueue()).postedCount(); }

// ---- the main queue ----

namespace {
// Set to the calling thread on first use; the constant below makes that happen during static
// initialisation. setMainThread can replace it later.
std::atomic<std::thread::id>& mainThreadId() {
    static std::atomic<std::thread::id> id{std::this_thread::get_id()};
    return id;
}
// Records the thread that runs static initialisation, the process's main thread.
[[maybe_unused]] const bool kMainThreadRecorded = (mainThreadId(), true);
}  // namespace

MainQueue& MainQueue::shared() { return static_cast<MainQueue&>(*sharedRef()); }

QueueRef MainQueue::sharedRef() {
    static auto* q = new QueueRef(std::shared_ptr<MainQueue>(new MainQueue));
    return *q;
}

bool MainQueue::isMainThread() { return mainThreadId().load() == std::this_thread::get_id(); }
void MainQueue::setMainThread() { mainThreadId() = std::this_thread::get_id(); }

void MainQueue::async(Task task) {
    std::lock_guard lk(mutex_);
    tasks_.push_back(std::move(task));
    cv_.notify_all();
}

// On the main thread the task runs in place, ahead of anything queued, since waiting there would
// block the thread meant to empty the queue.
void MainQueue::sync(Task task) {
    if (isMainThread()) {
        CurrentScope scope(this);
        task();
        return;
    }
    Queue::sync(std::move(task));
}

// Enters and leaves with the lock held but drops it around the task. Callers must treat the list
// as changed on return.
bool MainQueue::runOne(std::unique_lock<std::mutex>& lock) {
    if (tasks_.empty()) return false;
    Task t = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    {
        CurrentScope scope(this);
        t();
        t = nullptr;
    }
    lock.lock();
    return true;
}

// Also runs tasks posted by the tasks it runs, so it ends only when the queue is found empty.
std::size_t MainQueue::drain() {
    std::unique_lock lk(mutex_);
    std::size_t n = 0;
    while (runOne(lk)) ++n;
    return n;
}

// Runs queued tasks and tests pred after each, so tasks behind the one that satisfies it stay
// queued. With seconds at 0 it still empties the queue and tests pred once. The deadline is
// checked only when the queue is empty, so it does not cut a task short.
bool MainQueue::runUntil(const std::function<bool()>& pred, double seconds) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                       std::chrono::duration<double>(seconds > 0 ? boundedSeconds(seconds) : 0));
    std::unique_lock lk(mutex_);
    for (;;) {
        while (runOne(lk)) {
            // pred runs unlocked because it may itself post to this queue.
            lk.unlock();
            bool ok = pred();
            lk.lock();
            if (ok) return true;
        }
        lk.unlock();
        bool ok = pred();
        lk.lock();
        if (ok) return true;
        if (clock::now() >= deadline) return false;
        // Short waits: pred may depend on work done off this queue.
        cv_.wait_until(lk, std::min(deadline, clock::now() + std::chrono::milliseconds(2)),
                       [&] { return !tasks_.empty(); });
    }
}

void MainQueue::run() {
    std::unique_lock lk(mutex_);
    // Clears any earlier request, so a stop() ends only a run() already under way.
    stopRequested_ = false;
    for (;;) {
        cv_.wait(lk, [&] { return !tasks_.empty() || stopRequested_; });
        // Checked before the next task: tasks still queued at a stop are left for a later run or
        // drain.
        if (stopRequested_) {
            stopRequested_ = false;
            return;
        }
        runOne(lk);
    }
}

void MainQueue::stop() {
    std::lock_guard lk(mutex_);
    stopRequested_ = true;
    cv_.notify_all();
}

// ---- timers ----

// Fires due timers on a thread of its own. In manual mode only advance() moves time, and it waits in
// settle() until every timer that fell due has been handed to its queue.
class TimerScheduler {
public:
    static TimerScheduler& shared() {
        static auto* s = new TimerScheduler;  // never destroyed, like the global queue
        return *s;
    }

    void schedule(const std::shared_ptr<TimerSource>& source, std::int64_t deadline, std::uint64_t generation) {
        std::lock_guard lk(mutex_);
        entries_.emplace(deadline, Entry{source, source.get(), generation});
        // The loop only needs waking when it sleeps past the new deadline.
        if (deadline < wakeAt_) cv_.notify_all();
    }

    // Takes out the entry a source scheduled, if the loop has not taken it yet, so that cancelled and
    // re-armed timers do not pile up until their old deadlines.
    void unschedule(const TimerSource* source, std::int64_t deadline, std::uint64_t generation) {
        std::lock_guard lk(mutex_);
        auto [first, last] = entries_.equal_range(deadline);
        for (auto it = first; it != last; ++it) {
            if (it->second.owner == source && it->second.generation == generation) {
                entries_.erase(it);
                // A manual-clock advance may be waiting for this entry to be handed over.
                settledCv_.notify_all();
                return;
            }
        }
    }

    std::size_t countOwnedBy(const TimerSource* source) {
        std::lock_guard lk(mutex_);
        return std::count_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.second.owner == source; });
    }

    std::size_t countOrphaned() {
        std::lock_guard lk(mutex_);
        return std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e.second.source.expired(); });
    }

private:
    struct Entry {
        std::weak_ptr<TimerSource> source;
        const TimerSource* owner;  // identity only; a source takes its entry out before it goes
        std::uint64_t generation;
    };

    TimerScheduler() {
        Clock::addAdvanceListener([this] { settle(); });
        std::thread([this] { loop(); }).detach();
    }

    // Needs the lock. The in-flight count covers a timer already taken from the list but not yet
    // handed to its queue.
    bool settled() const {
        return inFlight_ == 0 && (entries_.empty() || entries_.begin()->first > Clock::timelineNanos());
    }

    // Returns once due timers have been posted, not once their handlers have run.
    void settle() {
        std::unique_lock lk(mutex_);
        cv_.notify_all();
        settledCv_.wait(lk, [&] { return settled(); });
    }

    void loop() {
        std::unique_lock lk(mutex_);
        for (;;) {
            const std::int64_t now = Clock::timelineNanos();
            if (!entries_.empty() && entries_.begin()->first <= now) {
                const std::int64_t deadline = entries_.begin()->first;
                Entry e = entries_.begin()->second;
                entries_.erase(entries_.begin());
                ++inFlight_;
                lk.unlock();
                if (auto s = e.source.lock()) {
                    std::lock_guard slk(s->mutex_);
                    if (!s->cancelled_ && s->generation_ == e.generation) s->fire(deadline, now);
                }
                lk.lock();
                --inFlight_;
                continue;
            }
            settledCv_.notify_all();
            if (entries_.empty() || Clock::isManual()) {
                // schedule(), advance() and a change of mode wake us; in manual mode only a deadline
                // already reached needs the loop before the next advance().
                wakeAt_ = entries_.empty() && !Clock::isManual() ? kNever : now + 1;
                cv_.wait(lk);
            } else {
                wakeAt_ = entries_.begin()->first;
                cv_.wait_for(lk, std::chrono::nanoseconds(entries_.begin()->first - now));
            }
            wakeAt_ = kAwake;
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable settledCv_;
    std::multimap<std::int64_t, Entry> entries_;
    int inFlight_ = 0;
    // Under mutex_: the deadline the loop sleeps until; while it runs it looks at every entry anyway.
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
    static constexpr std::int64_t kAwake = std::numeric_limits<std::int64_t>::min();
    std::int64_t wakeAt_ = kAwake;
};

// A null queue means the global queue.
std::shared_ptr<TimerSource> TimerSource::create(QueueRef queue) {
    return std::shared_ptr<TimerSource>(new TimerSource(queue ? std::move(queue) : globalQueue()));
}

TimerSource::~TimerSource() {
    if (!cancelled_.exchange(true)) unscheduleLocked();
}

// With mutex_ held (or from the destructor): the entry of the current arming, if one was scheduled.
void TimerSource::unscheduleLocked() {
    if (resumed_ && armed_) TimerScheduler::shared().unschedule(this, deadline_, generation_);
}

void TimerSource::setTimer(double startAfter, double interval) {
    std::lock_guard lk(mutex_);
    if (!cancelled_) unscheduleLocked();
    deadline_ = Clock::timelineNanos() + Clock::toNanos(startAfter);
    interval_ = interval > 0 ? std::max<std::int64_t>(1, Clock::toNanos(interval)) : 0;
    armed_ = true;
    ++generation_;
    if (resumed_ && !cancelled_) TimerScheduler::shared().schedule(shared_from_this(), deadline_, generation_);
}

std::size_t TimerSource::scheduledEntriesForTesting() const { return TimerScheduler::shared().countOwnedBy(this); }

std::size_t orphanedTimerEntriesForTesting() { return TimerScheduler::shared().countOrphaned(); }

void TimerSource::setEventHandler(Task handler) {
    std::lock_guard lk(mutex_);
    handler_ = std::move(handler);
}

// Setting the time and resuming may come in either order; the timer is scheduled once both have
// happened. The deadline counts from setTimer, not from here.
void TimerSource::resume() {
    std::lock_guard lk(mutex_);
    if (resumed_ || cancelled_) return;
    resumed_ = true;
    if (armed_) TimerScheduler::shared().schedule(shared_from_this(), deadline_, generation_);
}

void TimerSource::cancel() {
    std::lock_guard lk(mutex_);
    if (!cancelled_.exchange(true)) unscheduleLocked();
    handler_ = nullptr;
}

// Called by the scheduler with mutex_ held. A repeating timer that missed several intervals fires
// once and goes on from the next interval after `now`.
void TimerSource::fire(std::int64_t deadline, std::int64_t now) {
    if (interval_ > 0) {
        // With deadline 100, interval 30 and now 175, missed is 2 and the next deadline is 100 + 3
        // * 30 = 190, which keeps the original rhythm.
        const std::int64_t missed = now > deadline ? (now - deadline) / interval_ : 0;
        deadline_ = deadline + (missed + 1) * interval_;
        TimerScheduler::shared().schedule(shared_from_this(), deadline_, generation_);
    }
    std::weak_ptr<TimerSource> weak = weak_from_this();
    // The posted task holds the source weakly and checks again when it runs, so a timer cancelled
    // or released while queued does nothing.
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        Task handler;
        {
            std::lock_guard lk(self->mutex_);
            if (self->cancelled_) return;
            handler = self->handler_;
        }
        // Called on a copy without the lock, so the handler may cancel or set its own timer.
        if (handler) handler();
    });
}

void after(double seconds, QueueRef queue, Task task) {
    auto source = TimerSource::create(std::move(queue));
    // The handler keeps the source alive until it has fired once.
    auto keep = std::make_shared<std::shared_ptr<TimerSource>>(source);
    source->setEventHandler([keep, task = std::move(task)]() mutable {
        task();
        (*keep)->cancel();
        // Source and handler own each other through keep; emptying it after the one firing breaks
        // that cycle and lets both go.
        keep->reset();
    });
    source->setTimer(seconds);
    source->resume();
}

// ---- semaphores ----

void Semaphore::signal() {
    std::lock_guard lk(mutex_);
    ++value_;
    cv_.notify_one();
}

bool Semaphore::wait(double seconds) {
    std::unique_lock lk(mutex_);
    // On a timeout the count is left as it was.
    if (!Clock::waitFor(cv_, lk, seconds, [&] { return value_ > 0; })) return false;
    --value_;
    return true;
}

void Semaphore::wait() {
    std::unique_lock lk(mutex_);
    // The predicate covers a signal sent before this call as well as spurious wake-ups.
    cv_.wait(lk, [&] { return value_ > 0; });
    --value_;
}

}  // namespace platform::dispatch
