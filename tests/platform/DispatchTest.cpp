/*
 * Exercises the dispatch layer: serial, global and main queues, timers, semaphores and run-once
 * flags. Work sent to other threads reports back through atomics, which the tests poll with
 * waitUntil(), while main-queue work waits until the test's own thread drains it. Tests that need
 * exact deadlines put a ManualClock in place first, so time moves only through advance(). Tasks
 * capture the test's locals by reference, so work that touches them has to end before they go out
 * of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Clock.h"
#include "support/TestSupport.h"

using namespace platform::dispatch;
using testsupport::ManualClock;
using testsupport::waitUntil;

TEST(SerialQueue, RunsTasksOneAtATimeInOrder) {
    auto q = createSerialQueue("test.serial");
    std::vector<int> order;
    std::atomic<int> running{0}, maxRunning{0};
    for (int i = 0; i < 200; ++i) {
        q->async([&, i] {
            int r = ++running;
            // A second task inside at the same moment would read 2 from ++running. The plain
            // vector below also relies on tasks not overlapping.
            maxRunning = std::max(maxRunning.load(), r);
            order.push_back(i);
            --running;
        });
    }
    // Queued behind the 200 tasks, this empty one returns only after they have run, so order can
    // be read here without a lock.
    q->sync([] {});
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_EQ(maxRunning.load(), 1);
}

TEST(SerialQueue, CarriesLabelAndQueueSpecificData) {
    static const char key = 0;
    int context = 42;
    auto q = createSerialQueue("test.label");
    // The key is told apart by its address, not by its value.
    q->setSpecific(&key, &context);
    void* seen = nullptr;
    q->sync([&] { seen = Queue::getCurrentSpecific(&key); });
    EXPECT_EQ(seen, &context);
    // The data belongs to the queue whose task is running, so this thread, outside of it, sees
    // none.
    EXPECT_EQ(Queue::getCurrentSpecific(&key), nullptr);
    EXPECT_EQ(q->label(), "test.label");
}

TEST(SerialQueue, PendingTasksRunWhenTheLastReferenceGoes) {
    std::atomic<int> ran{0};
    {
        auto q = createSerialQueue("test.drop");
        for (int i = 0; i < 50; ++i) q->async([&] { ++ran; });
    }
    // There is no sync() before this read: giving up the last reference must itself wait until the
    // pending tasks have run.
    EXPECT_EQ(ran.load(), 50);
}

TEST(GlobalQueue, BlockedWorkersDoNotStarveOthers) {
    Semaphore gate;
    std::atomic<int> released{0};
    // Twenty tasks hold their workers until the gate opens; the one queued after them must still
    // get a thread.
    for (int i = 0; i < 20; ++i)
        globalQueue()->async([&] {
            gate.wait();
            ++released;  // the last touch of this test's locals
        });
    std::atomic<bool> ran{false};
    globalQueue()->async([&] { ran = true; });
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
    for (int i = 0; i < 20; ++i) gate.signal();
    // Waiting for all twenty keeps gate and released alive until the last task is done with them.
    EXPECT_TRUE(waitUntil([&] { return released.load() == 20; }));
}

TEST(MainQueue, RunsOnlyWhenDrainedOnTheMainThread) {
    std::atomic<bool> onMain{false};
    std::thread t([&] { MainQueue::shared().async([&] { onMain = MainQueue::isMainThread(); }); });
    t.join();
    EXPECT_FALSE(onMain);
    EXPECT_TRUE(MainQueue::isMainThread());
    // At least one, since the shared main queue may hold other work as well.
    EXPECT_GE(MainQueue::shared().drain(), 1u);
    EXPECT_TRUE(onMain);
}

TEST(MainQueue, SyncFromAnotherThreadWaitsForTheMainThread) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        MainQueue::shared().sync([] {});
        done = true;
    });
    // The main thread has to keep draining here; joining first would deadlock, as sync() waits for
    // this very thread.
    EXPECT_TRUE(testsupport::runMainUntil([&] { return done.load(); }));
    t.join();
}

TEST(TimerSource, FiresOnceAfterManualTimeAndNotAfterCancel) {
    ManualClock clock;
    std::atomic<int> fired{0}, cancelledFired{0};
    auto t = TimerSource::create(globalQueue());
    t->setEventHandler([&] { ++fired; });
    t->setTimer(2.0);
    t->resume();
    auto c = TimerSource::create(globalQueue());
    c->setEventHandler([&] { ++cancelledFired; });
    c->setTimer(1.0);
    c->resume();
    c->cancel();

    // At 1.9 s the cancelled timer's deadline of 1.0 s has passed, but the other's 2.0 s has not;
    // the next step reaches 2.1 s.
    clock.advance(1.9);
    EXPECT_EQ(fired.load(), 0);
    clock.advance(0.2);
    EXPECT_TRUE(waitUntil([&] { return fired.load() == 1; }));
    clock.advance(10);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(cancelledFired.load(), 0);
}

// Guards are armed and dropped on every request: what the scheduler keeps for them must go with them,
// not wait for deadlines that may be minutes away.
TEST(TimerSource, SchedulerForgetsCancelledReArmedAndDroppedTimers) {
    ManualClock clock;
    std::atomic<int> fired{0};
    auto t = TimerSource::create(globalQueue());
    t->setEventHandler([&] { ++fired; });
    t->setTimer(60.0);
    t->resume();
    // Each call replaces the deadline before it. The last, with i = 99, leaves 159 s.
    for (int i = 0; i < 100; ++i) t->setTimer(60.0 + i);
    EXPECT_EQ(t->scheduledEntriesForTesting(), 1u);

    auto repeating = TimerSource::create(globalQueue());
    repeating->setEventHandler([&] { ++fired; });
    repeating->setTimer(1.0, 1.0);
    repeating->resume();
    clock.advance(1.5);
    EXPECT_TRUE(waitUntil([&] { return fired.load() == 1; }));
    // The entry for 1.0 s has given way to the one for the next interval.
    EXPECT_EQ(repeating->scheduledEntriesForTesting(), 1u);
    repeating->cancel();
    EXPECT_EQ(repeating->scheduledEntriesForTesting(), 0u);

    // The count is not this test's alone, so it is compared with its earlier value, not with zero.
    const std::size_t orphanedBefore = orphanedTimerEntriesForTesting();
    for (int i = 0; i < 1000; ++i) {
        auto dropped = TimerSource::create(globalQueue());
        dropped->setEventHandler([&] { ++fired; });
        dropped->setTimer(30.0);
        dropped->resume();
    }
    EXPECT_EQ(orphanedTimerEntriesForTesting(), orphanedBefore);

    // The one left armed still fires at its last deadline, and only then.
    clock.advance(60.0 + 98 - 1.5);
    // The clock stands at 1.5 + 156.5 = 158 s, one second short of the last deadline. The 1 is the
    // repeating timer's firing; a dropped timer still armed for 30 s would have added to it.
    EXPECT_EQ(fired.load(), 1);
    clock.advance(1.0);
    EXPECT_TRUE(waitUntil([&] { return fired.load() == 2; }));
    EXPECT_EQ(t->scheduledEntriesForTesting(), 0u);
}

TEST(TimerSource, FiresInRealTime) {
    std::atomic<bool> fired{false};
    after(0.02, globalQueue(), [&] { fired = true; });
    EXPECT_TRUE(waitUntil([&] { return fired.load(); }, 2.0));
}

TEST(Semaphore, WaitTimesOutOnTheManualClockAndTakesSignals) {
    Semaphore s;
    {
        ManualClock clock;
        std::atomic<int> result{-1};
        std::thread t([&] { result = s.wait(3.0) ? 1 : 0; });
        // Time may move only once the wait has begun, or its three seconds would count from a
        // later reading. On failure the thread is released and joined first, because destroying a
        // joinable std::thread ends the program.
        if (!clock.waitForWaiters(1)) {
            s.signal();
            t.join();
            FAIL() << "the wait never began";
        }
        clock.advance(2.9);
        EXPECT_EQ(result.load(), -1);
        clock.advance(0.1);
        t.join();
        EXPECT_EQ(result.load(), 0);
    }
    s.signal();
    // The wait that timed out used up no signal, so this single one is there to take even with no
    // time to wait.
    EXPECT_TRUE(s.wait(0.0));
}

TEST(Once, RunsTheBlockOnceAcrossThreads) {
    OnceFlag flag;
    std::atomic<int> n{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i) ts.emplace_back([&] { once(flag, [&] { ++n; }); });
    for (auto& t : ts) t.join();
    EXPECT_EQ(n.load(), 1);
}
