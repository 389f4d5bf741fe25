/*
 * Exercises CallOnceBeforeDeadline, which holds one callback that answers and a deadline compete
 * for. Scripted steps on one thread check the two policies, eight threads compete for a single
 * take, and a ManualClock moves armed deadlines forward without real waiting. A deadline's block
 * runs on the global queue, so a test that expects it must wait for it after advancing the clock.
 * The last test follows the block's captures through a weak pointer to see when they are released.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/CallOnceBeforeDeadline.h"
#include "platform/dispatch/Dispatch.h"
#include "support/TestSupport.h"

using platform::dispatch::CallOnceBeforeDeadline;
using platform::dispatch::globalQueue;
using testsupport::ManualClock;
using testsupport::waitUntil;

namespace {

using Delivery = std::function<void(const std::string&)>;
using Race = CallOnceBeforeDeadline<Delivery>;

// Plays a sequence of answers ('a') and deadlines ('d') and returns what reached the caller.
std::vector<std::string> play(Race::Policy policy, const std::string& steps) {
    std::vector<std::string> got;
    Race race([&got](const std::string& s) { got.push_back(s); }, policy);
    int n = 0;
    for (char step : steps) {
        // The label is the step's letter and its position, so "ada" yields a0, d1 and a2, and the
        // result shows exactly which step was dropped.
        const std::string label = std::string(1, step) + std::to_string(n++);
        if (step == 'a')
            race.answer([&](const Delivery& d) { d(label); });
        else
            race.expire([&](const Delivery& d) { d(label); });
    }
    return got;
}

}  // namespace

TEST(CallOnceBeforeDeadline, FirstOfAnswersAndDeadlineWinsByPolicy) {
    using P = Race::Policy;
    // Once lets a single step through, whichever comes first. UntilDeadline lets every answer
    // through until a deadline has answered, and a deadline can answer only if no result came
    // before it.
    struct Case {
        P policy;
        std::string steps;
        std::vector<std::string> expected;
    } cases[] = {
        {P::Once, "aa", {"a0"}},
        {P::Once, "ad", {"a0"}},
        {P::Once, "da", {"d0"}},
        {P::Once, "dd", {"d0"}},
        {P::UntilDeadline, "aaa", {"a0", "a1", "a2"}},
        {P::UntilDeadline, "ada", {"a0", "a2"}},  // a result came: the deadline never answers
        {P::UntilDeadline, "daa", {"d0"}},        // the deadline answered: every result is dropped
    };
    for (const auto& c : cases) EXPECT_EQ(play(c.policy, c.steps), c.expected) << c.steps;
}

TEST(CallOnceBeforeDeadline, TakeHandsTheCallbackToOneOfManyThreads) {
    std::atomic<int> calls{0};
    auto race = std::make_shared<Race>([&](const std::string&) { ++calls; });
    std::vector<std::thread> threads;
    std::atomic<int> taken{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // The threads that lose get an empty function, which tests false, so only the winner
            // enters the branch.
            if (Delivery d = race->take()) {
                ++taken;
                d("x");
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(taken.load(), 1);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(race->isSettled());
    EXPECT_FALSE(race->take());
}

TEST(CallOnceBeforeDeadline, ExpireIfLeavesTheCallOpenWhenOtherStateAnswered) {
    std::vector<std::string> got;
    Race race([&](const std::string& s) { got.push_back(s); }, Race::Policy::UntilDeadline);
    // A false condition means the deadline neither calls back nor counts as expired. Had it
    // counted, this policy would drop the result that follows, as in "daa" above.
    EXPECT_FALSE(race.expireIf([] { return false; }, [](const Delivery& d) { d("deadline"); }));
    EXPECT_FALSE(race.hasExpired());
    EXPECT_TRUE(race.answer([](const Delivery& d) { d("result"); }));
    EXPECT_EQ(got, std::vector<std::string>{"result"});
}

TEST(CallOnceBeforeDeadline, ArmedDeadlineAnswersOnTimeUnlessAnAnswerCameFirst) {
    ManualClock clock;
    struct Case {
        bool answerFirst;
        const char* expected;
    } cases[] = {{false, "deadline"}, {true, "answer"}};
    for (const auto& c : cases) {
        auto got = std::make_shared<std::string>();
        auto race = std::make_shared<Race>([got](const std::string& s) { *got += s; });
        std::atomic<int> onTime{0};
        race->armDeadline(2.0, globalQueue(), [race, &onTime] {
            race->expire([](const Delivery& d) { d("deadline"); });
            // Raised after the callback has run, so a reader that sees 1 can also read the
            // finished string.
            ++onTime;
        });
        // Taking the callback settles the race and cancels the deadline, which is why onTime stays
        // 0 in this round.
        if (c.answerFirst) race->take()("answer");
        clock.advance(1.9);
        EXPECT_EQ(*got, c.answerFirst ? "answer" : "");
        // 1.9 + 0.2 = 2.1 passes the 2.0 deadline, while the check before it shows that nothing
        // came early.
        clock.advance(0.2);
        if (!c.answerFirst) {
            // The block holds this round's onTime by reference, so the round must not end before
            // it has run.
            EXPECT_TRUE(waitUntil([&] { return onTime.load() == 1; }));
        }
        // The callback appends to the string, so a second firing in this time would show as a
        // doubled word.
        clock.advance(10);
        EXPECT_EQ(*got, c.expected);
        EXPECT_EQ(onTime.load(), c.answerFirst ? 0 : 1);
    }
}

TEST(CallOnceBeforeDeadline, TheDeadlineAndWhatItHoldsGoWithTheAnswerOrTheObject) {
    ManualClock clock;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    std::atomic<int> onTime{0};
    {
        Race race([](const std::string&) {});
        race.armDeadline(1.0, globalQueue(), [held, &onTime] { ++onTime; });
        // Leaves the block's copy as the only owner, so watch tells whether the block still
        // exists.
        held.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());  // the object's end released the deadline's captures

    held = std::make_shared<int>(0);
    watch = held;
    // Still in scope at the check below, so the release there comes from take and not from the
    // destructor.
    Race answered([](const std::string&) {});
    answered.armDeadline(1.0, globalQueue(), [held, &onTime] { ++onTime; });
    held.reset();
    (void)answered.take();
    EXPECT_TRUE(watch.expired());  // so did the first answer
    // Both deadlines were set for 1.0, and neither block may run once this has passed.
    clock.advance(5);
    EXPECT_EQ(onTime.load(), 0);
}
