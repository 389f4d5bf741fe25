// Stand-in for Grand Central Dispatch: serial queues with labels and queue-specific data, the global
// concurrent queue, the main queue (run by the host program), one-shot and repeating timer sources,
// semaphores and once-only blocks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace platform::dispatch {

using Task = std::function<void()>;

class Queue {
public:
    virtual ~Queue() = default;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    virtual void async(Task task) = 0;
    // Runs the task and returns when it has run. Called from the queue itself, it runs inline.
    virtual void sync(Task task);

    const std::string& label() const { return label_; }

    // dispatch_queue_set_specific / dispatch_queue_get_specific.
    void setSpecific(const void* key, void* context);
    void* getSpecific(const void* key) const;
    // dispatch_get_specific: the value on the queue that runs the calling code, or null.
    static void* getCurrentSpecific(const void* key);
    // The queue whose task the calling thread runs now, or null.
    static Queue* current();

protected:
    explicit Queue(std::string label) : label_(std::move(label)) {}
    // Marks the calling thread as running this queue's task for the guard's life.
    struct CurrentScope {
        explicit CurrentScope(Queue* q);
        ~CurrentScope();
        Queue* previous;
    };

private:
    std::string label_;
    mutable std::mutex specificMutex_;
    std::unordered_map<const void*, void*> specific_;
};

using QueueRef = std::shared_ptr<Queue>;

// A queue that runs one task at a time, in the order posted, on a thread of its own. Tasks posted
// before the last reference goes away still run.
QueueRef createSerialQueue(std::string label);

// The process-wide concurrent queue. Its pool grows when every worker is busy, so tasks that block
// (waits on futures and semaphores) do not starve the others.
QueueRef globalQueue();
// Waits until every task posted to the global queue before the call has finished (tasks they post
// later do not count), or `seconds` of real time have passed; answers whether they all finished.
bool waitForGlobalQueue(double seconds);
// How many tasks have been posted to the global queue so far.
std::uint64_t globalQueuePostedCount();

// The main queue: tasks run on the main thread when the host program (or a test) runs the queue.
class MainQueue final : public Queue {
public:
    static MainQueue& shared();
    static QueueRef sharedRef();

    void async(Task task) override;
    void sync(Task task) override;

    // Runs every pending task, including those posted while draining; answers how many ran.
    std::size_t drain();
    // Runs tasks until pred holds or `seconds` of real time have passed; answers pred().
    bool runUntil(const std::function<bool()>& pred, double seconds);
    // Runs tasks until stop() is called.
    void run();
    void stop();

    // The main thread: the one that started the process, unless setMainThread() named another.
    static bool isMainThread();
    static void setMainThread();

private:
    MainQueue() : Queue("com.apple.main-thread") {}
    bool runOne(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    bool stopRequested_ = false;
};

// A timer source (dispatch_source_t of type timer). Its handler runs on the target queue. Deadlines
// follow platform::Clock in whole nanoseconds; in manual mode Clock::advance() returns only after
// every timer that fell due has been handed to its queue (the handler may not have run yet).
class TimerSource : public std::enable_shared_from_this<TimerSource> {
public:
    static std::shared_ptr<TimerSource> create(QueueRef queue);
    ~TimerSource();

    // First firing `startAfter` seconds after the call; `interval` <= 0 fires once.
    void setTimer(double startAfter, double interval = 0);
    void setEventHandler(Task handler);
    void resume();
    // No handler runs after cancel() returns, except one already running.
    void cancel();
    bool isCancelled() const { return cancelled_; }
    // How many deadlines of this source the scheduler holds (tests).
    std::size_t scheduledEntriesForTesting() const;

private:
    explicit TimerSource(QueueRef queue) : queue_(std::move(queue)) {}
    void fire(std::int64_t deadline, std::int64_t now);
    void unscheduleLocked();
    friend class TimerScheduler;

    QueueRef queue_;
    std::mutex mutex_;
    Task handler_;
    std::int64_t deadline_ = 0;  // Clock::timelineNanos()
    std::int64_t interval_ = 0;
    bool armed_ = false;
    bool resumed_ = false;
    std::uint64_t generation_ = 0;
    std::atomic<bool> cancelled_{false};
};

// dispatch_after.
void after(double seconds, QueueRef queue, Task task);

// Deadlines the scheduler holds for timer sources that are gone (tests).
std::size_t orphanedTimerEntriesForTesting();

class Semaphore {
public:
    explicit Semaphore(long value = 0) : value_(value) {}
    void signal();
    // Answers YES when the semaphore was taken, NO when `seconds` (platform::Clock) passed first.
    bool wait(double seconds);
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long value_;
};

// dispatch_once.
using OnceFlag = std::once_flag;
template <class Fn>
void once(OnceFlag& flag, Fn&& fn) {
    std::call_once(flag, std::forward<Fn>(fn));
}

}  // namespace platform::dispatch
