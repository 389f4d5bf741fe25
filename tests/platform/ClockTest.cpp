#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Clock.h"
#include "support/TestSupport.h"

using platform::Clock;
using namespace platform::dispatch;
using testsupport::ManualClock;

namespace {

// One wait of `seconds` on the manual clock in a thread of its own; `result` is -1 while it waits.
struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool flag = false;
    std::atomic<int> result{-1};
    std::thread thread;

    explicit Waiter(double seconds) {
        thread = std::thread([this, seconds] {
            std::unique_lock lk(mutex);
            result = Clock::waitFor(cv, lk, seconds, [&] { return flag; }) ? 1 : 0;
        });
    }
    void set() {
        std::lock_guard lk(mutex);
        flag = true;
        cv.notify_all();
    }
    // Joins the thread and answers the wait's result.
    int join() {
        if (thread.joinable()) thread.join();
        return result;
    }
    ~Waiter() {
        set();
        join();
    }
};

}  // namespace

// Starts where a time kept in floating-point seconds used to lose the last tenth: 3.1 s and then 0.1 s
// did not reach start + 3.2 s.
class ClockStartTest : public ::testing::TestWithParam<double> {};

TEST_P(ClockStartTest, StepsReachTheDeadlineExactlyWhateverTheStart) {
    ManualClock clock(GetParam());
    const std::int64_t start = Clock::monotonicNanos();
    EXPECT_EQ(start, Clock::toNanos(GetParam()));

    int fired = 0;
    auto timer = TimerSource::create(MainQueue::sharedRef());
    timer->setEventHandler([&] { ++fired; });
    timer->setTimer(3.2);
    timer->resume();
    Waiter waiter(3.2);
    ASSERT_TRUE(clock.waitForWaiters(1));

    clock.advance(3.1);
    MainQueue::shared().drain();
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(waiter.result.load(), -1);

    // advance() returns once the timer is on the main queue and the wait has left waitFor().
    clock.advance(0.1);
    EXPECT_EQ(Clock::monotonicNanos(), start + 3'200'000'000);
    MainQueue::shared().drain();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(waiter.join(), 0);
}

INSTANTIATE_TEST_SUITE_P(AwkwardStarts, ClockStartTest,
                         ::testing::Values(0.0, 1024.0, 1500.0, 2047.9, 16384.0, 20000.0, 16560.0, 32767.5, 1.0e6));

TEST(Clock, WallTimeKeepsSetFractionsAndSumsExactly) {
    ManualClock clock;
    Clock::setWallTime(1700000000.25);
    EXPECT_EQ(Clock::now().timeIntervalSince1970, 1700000000.25);
    for (int i = 0; i < 10; ++i) clock.advance(0.1);
    EXPECT_EQ(Clock::now().timeIntervalSince1970, 1700000001.25);
}

TEST(Clock, ConvertsSecondsToWholeNanoseconds) {
    EXPECT_EQ(Clock::toNanos(3.1), 3'100'000'000);
    EXPECT_EQ(Clock::toNanos(0.1), 100'000'000);
    EXPECT_EQ(Clock::toNanos(-1), 0);
    EXPECT_EQ(Clock::toNanos(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_GT(Clock::toNanos(1e300), 0);  // bounded, not overflowed
}

TEST(Clock, ARepeatingTimerThatMissedIntervalsFiresOnce) {
    ManualClock clock;
    int fired = 0;
    auto timer = TimerSource::create(MainQueue::sharedRef());
    timer->setEventHandler([&] { ++fired; });
    timer->setTimer(1.0, 1.0);
    timer->resume();
    clock.advance(10.5);
    MainQueue::shared().drain();
    EXPECT_EQ(fired, 1);
    clock.advance(0.5);  // the next interval after the missed ones
    MainQueue::shared().drain();
    EXPECT_EQ(fired, 2);
    timer->cancel();
}

TEST(Clock, PendingWorkKeepsItsRemainingTimeAcrossModeChanges) {
    int fired = 0;
    auto timer = TimerSource::create(MainQueue::sharedRef());
    timer->setEventHandler([&] { ++fired; });
    {
        ManualClock clock(1500);
        timer->setTimer(2.0);
        timer->resume();
        // A new reading moves neither the timer's deadline nor what it has left.
        Clock::useManual(50000);
        EXPECT_EQ(Clock::monotonicNanos(), Clock::toNanos(50000));
        clock.advance(1.9);
        MainQueue::shared().drain();
        EXPECT_EQ(fired, 0);
        clock.advance(0.1);
        MainQueue::shared().drain();
        EXPECT_EQ(fired, 1);
    }

    // A wait begun on manual time goes on in real time when the clock goes back: it does not time
    // out at the switch.
    std::unique_ptr<Waiter> pending;
    {
        ManualClock clock;
        pending = std::make_unique<Waiter>(600);
        ASSERT_TRUE(clock.waitForWaiters(1));
    }
    EXPECT_EQ(pending->result.load(), -1);
    pending->set();
    EXPECT_EQ(pending->join(), 1);
}
