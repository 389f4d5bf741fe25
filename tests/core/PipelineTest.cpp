#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/NVKBizThreadService.h"
#include "core/NVKResultCode.h"
#include "core/NVKTimer.h"
#include "core/NVKVendorHandlerSupport.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Clock.h"
#include "support/TestSupport.h"

using platform::Value;
using testsupport::ManualClock;
using testsupport::waitUntil;

namespace {

// A business service that keeps every completion it is given, so the test decides when results come.
class HoldingService : public NVKBizService {
public:
    // Both token calls append to one list, so a completion's index is the number of completions
    // held before its request was made.
    void getVerifyTokenWithRequest(const NVKRequestRef&, NVKCompletion complete) override { hold(std::move(complete)); }
    void getLoginTokenWithRequest(const NVKRequestRef&, NVKCompletion complete) override { hold(std::move(complete)); }
    void getMaskNumberWithRequest(const NVKRequestRef&, NVKCompletion) override {}  // drops the completion
    // Answers before it returns and echoes the request id as the result code, so a test can match
    // each answer to its request and read off the order.
    void checkEnvAvailableWithRequest(const NVKRequestRef& request, NVKCompletion complete) override {
        // The queue-specific value is non-null only while running on the queue that carries this
        // key, which tells queued calls from inline ones.
        onBizQueue = platform::dispatch::Queue::getCurrentSpecific(NVKBizThreadService::queueSpecificKey()) != nullptr;
        order.push_back(request->requestId());
        auto r = std::make_shared<NVKResponse>();
        r->isSuccess = true;
        r->resultCode = request->requestId();
        complete(r);
    }
    void deleteCache() override { ++deleted; }
    void debugLoginUIWithRequest(const NVKRequestRef&, NVKCompletion) override { ++debugCalls; }
    bool offersDebugLoginUI() const override { return offersDebug; }
    void hideLoading() override { ++hidden; }

    // The completion is copied under the lock but called after the lock is released, so a slow or
    // re-entrant callback cannot block hold() or other deliveries. It also stays in the list, so
    // the same index can be delivered again to imitate a service that answers several times.
    void deliver(size_t index, const std::string& code) {
        NVKCompletion c;
        {
            std::lock_guard lk(mutex);
            c = completions.at(index);
        }
        auto r = std::make_shared<NVKResponse>();
        r->resultCode = code;
        c(r);
    }
    size_t held() {
        std::lock_guard lk(mutex);
        return completions.size();
    }

    // Decides whether a request of type 13 is passed on to debugLoginUIWithRequest at all.
    bool offersDebug = false;
    std::atomic<int> deleted{0}, debugCalls{0}, hidden{0};
    std::atomic<bool> onBizQueue{false};
    std::vector<std::string> order;  // touched only on the business queue

private:
    void hold(NVKCompletion c) {
        std::lock_guard lk(mutex);
        completions.push_back(std::move(c));
    }
    std::mutex mutex;
    std::vector<NVKCompletion> completions;
};

// What reached the caller.
struct Results {
    std::mutex mutex;
    std::vector<std::string> codes;
    std::vector<std::string> messages;
    NVKCompletion completion() {
        return [this](const NVKResponseRef& r) {
            std::lock_guard lk(mutex);
            codes.push_back(r ? r->resultCode : "<none>");
            messages.push_back(r ? r->msg : "");
        };
    }
    // Returns a copy made under the lock, because a time-out may append from another thread while
    // the test is reading.
    std::vector<std::string> snapshot() {
        std::lock_guard lk(mutex);
        return codes;
    }
};

class PipelineTest : public ::testing::Test {
protected:
    std::shared_ptr<HoldingService> v1 = std::make_shared<HoldingService>();
    std::shared_ptr<HoldingService> v2 = std::make_shared<HoldingService>();
    // Declared after v1 and v2 because members are initialised in declaration order and the
    // constructor needs both.
    NVKTimeService time{v1, v2};

    // A null timeout leaves the parameter out altogether. That differs from passing 0, which still
    // gets a timer with the default duration.
    NVKRequestRef request(std::int64_t type, std::int64_t milestone, Value timeout = Value()) {
        auto r = NVKRequest::requestWithServiceType(type);
        r->milestone = milestone;
        if (!timeout.isNull()) r->setParam("timeout", timeout);
        return r;
    }
};

}  // namespace

TEST_F(PipelineTest, TimeoutParameterSetsTheTimerDuration) {
    struct Case {
        Value timeout;
        double seconds;
    } cases[] = {{0, 3.0},     {-4, 3.0},      {"2.5", 2.5},   {1.25, 1.25}, {"0", 3.0},
                 {"0x1", 3.0}, {"inf", 3.0},   {"nan", 3.0},   {" 1.5s", 1.5}, {"2e0", 2.0}};
    ManualClock clock;
    for (const auto& c : cases) {
        // Text is read as decimal, the same way the carrier handlers read it.
        EXPECT_DOUBLE_EQ(NVKVendorHandlerSupport::timeoutSeconds(c.timeout), c.seconds) << c.timeout.description();
        Results results;
        time.performServiceWithRequest(request(6, 1, c.timeout), results.completion());
        clock.advance(c.seconds - 0.05);
        EXPECT_TRUE(results.snapshot().empty()) << c.timeout.description();
        clock.advance(0.1);
        EXPECT_TRUE(waitUntil([&] { return results.snapshot().size() == 1; })) << c.timeout.description();
    }
}

TEST_F(PipelineTest, TimeoutAnswersOncePerInterfaceAndDropsLaterResults) {
    ManualClock clock;
    for (std::int64_t milestone : {0, 1}) {
        Results results;
        auto& service = milestone == 0 ? *v1 : *v2;
        // Taken before the request is made, so it is the index its completion is about to get.
        size_t index = service.held();
        auto r = request(6, milestone, 1.0);
        time.performServiceWithRequest(r, results.completion());
        clock.advance(1.01);
        ASSERT_TRUE(waitUntil([&] { return results.snapshot().size() == 1; }));
        // The service answers after the time-out has. This result must be swallowed, and the
        // further five seconds must not bring a second time-out.
        service.deliver(index, "600000");
        clock.advance(5);
        EXPECT_EQ(results.snapshot(), std::vector<std::string>{milestone == 0 ? "5555" : "600015"});
        EXPECT_EQ(results.messages[0], "请求超时");
        // A time-out sets both flags: the request has timed out, and its caller has been answered.
        EXPECT_TRUE(r->isTimout);
        EXPECT_TRUE(r->isCalled);
    }
}

// Only a time-out silences what follows. The result at time 0 cancels the one-second timer, so
// nothing is added when the clock passes it, and the two later results still reach the caller.
TEST_F(PipelineTest, FirstResultStopsTheTimerAndLaterResultsStillPass) {
    ManualClock clock;
    Results results;
    time.performServiceWithRequest(request(8, 1, 1.0), results.completion());
    v2->deliver(0, "600001");
    clock.advance(2);
    v2->deliver(0, "700002");
    v2->deliver(0, "600000");
    clock.advance(5);
    EXPECT_EQ(results.snapshot(), (std::vector<std::string>{"600001", "700002", "600000"}));
}

// Three ways to end up without a timer: no timeout parameter, isNeedTimer switched off, and a
// timeout that is not a number, here an array.
TEST_F(PipelineTest, WithoutTimerEveryResultPassesInOrder) {
    ManualClock clock;
    Results noTimeout, timerOff, notANumber;
    time.performServiceWithRequest(request(6, 1), noTimeout.completion());
    auto off = request(6, 1, 0.5);
    off->isNeedTimer = false;
    time.performServiceWithRequest(off, timerOff.completion());
    auto odd = request(6, 1, Value(platform::Array{}));
    time.performServiceWithRequest(odd, notANumber.completion());
    // Ten seconds is well past the 3-second default, so a timer started by mistake would have put
    // a time-out ahead of "a".
    clock.advance(10);
    for (size_t i = 0; i < 3; ++i) {
        v2->deliver(i, "a");
        v2->deliver(i, "b");
    }
    for (auto* r : {&noTimeout, &timerOff, &notANumber}) EXPECT_EQ(r->snapshot(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(PipelineTest, DroppedCompletionTakesItsTimerWithIt) {
    ManualClock clock;
    Results results;
    // Type 7 leads to getMaskNumberWithRequest, which lets go of the completion as it returns. The
    // timer must end with it, so the caller hears nothing at all.
    time.performServiceWithRequest(request(7, 1, 1.0), results.completion());  // the service drops it
    clock.advance(5);
    // An empty result means something only after this queue has drained; checked earlier, a
    // time-out could still be under way.
    ASSERT_TRUE(platform::dispatch::waitForGlobalQueue(5));  // where a time-out would have answered
    EXPECT_TRUE(results.snapshot().empty());
}

// Types 11, 13 and 14 map to deleteCache, the debug page and hideLoading on the service chosen by
// milestone. The stubs for these never call the completion, so the final check shows that the time
// service adds no answer of its own, not even for the unknown type 42.
TEST_F(PipelineTest, DispatchTableByTypeAndInterface) {
    Results results;
    time.performServiceWithRequest(request(11, 1), results.completion());
    EXPECT_EQ(v2->deleted.load(), 1);
    time.performServiceWithRequest(request(13, 0), results.completion());
    EXPECT_EQ(v1->debugCalls.load(), 0);  // the legacy service does not offer it
    v2->offersDebug = true;
    time.performServiceWithRequest(request(13, 1), results.completion());
    EXPECT_EQ(v2->debugCalls.load(), 1);
    time.performServiceWithRequest(request(14, 0), results.completion());
    EXPECT_EQ(v1->hidden.load(), 1);
    time.performServiceWithRequest(request(42, 1), results.completion());
    EXPECT_TRUE(results.snapshot().empty());
}

TEST_F(PipelineTest, LoginFlowMarkingLosesToAnEarlierTimeout) {
    ManualClock clock;
    Results results;
    auto marked = request(8, 1, 1.0);
    time.performServiceWithRequest(marked, results.completion());
    // Claims the answer before the deadline. True means the claim won, and the timer must then
    // find the request already answered.
    EXPECT_TRUE(marked->markCalledUnlessTimedOut());
    clock.advance(2);
    ASSERT_TRUE(platform::dispatch::waitForGlobalQueue(5));
    EXPECT_TRUE(results.snapshot().empty());  // marked as answered: the time-out stays silent

    auto late = request(8, 1, 1.0);
    time.performServiceWithRequest(late, results.completion());
    clock.advance(2);
    ASSERT_TRUE(waitUntil([&] { return results.snapshot().size() == 1; }));
    // Here the time-out came first, so the claim is refused. The return value is how a login flow
    // learns that its caller has already been told of a time-out.
    EXPECT_FALSE(late->markCalledUnlessTimedOut());
}

TEST(NVKTimerTest, StartTwiceAnswersNoAndKeepsRunning) {
    ManualClock clock;
    std::atomic<int> fired{0};
    auto t = NVKTimer::create();
    // A negative duration is replaced by the default of 3 seconds instead of firing at once.
    t->setDuration(-1);
    EXPECT_DOUBLE_EQ(t->duration(), 3.0);
    t->setBlock([&] { ++fired; });
    EXPECT_TRUE(t->startTimer());
    EXPECT_FALSE(t->startTimer());
    EXPECT_TRUE(t->isRunning());
    // Reaching the deadline exactly is enough to fire, and the refused second start must not have
    // cancelled the first.
    clock.advance(3.0);
    EXPECT_TRUE(waitUntil([&] { return fired.load() == 1; }));
    // Read without further waiting, so the timer has to update its state before it runs the block.
    EXPECT_TRUE(t->isTimeout());
    EXPECT_FALSE(t->isRunning());
}

TEST(NVKFutureTest, WaitReturnsAtOnceWhenDoneAndAfterTheTimeOtherwise) {
    ManualClock clock;
    NVKFuture done;
    done.done();
    // The manual clock stands still, so a wait that ignored the earlier done() would never return.
    done.waitIfNotDoneWithTimeout(100);  // must not block

    NVKFuture pending;
    std::atomic<bool> returned{false};
    std::thread t([&] {
        pending.waitIfNotDoneWithTimeout(3.2);
        returned = true;
    });
    // The wait must be registered before the clock moves, or its 3.2 seconds would be counted from
    // a later moment. If it never starts, the thread is released and joined before FAIL returns,
    // since destroying a joinable std::thread terminates the program.
    if (!clock.waitForWaiters(1)) {
        pending.done();
        t.join();
        FAIL() << "the wait never began";
    }
    clock.advance(3.1);
    EXPECT_EQ(platform::Clock::manualWaitCount(), 1u);  // a wait that fell due would have left by now
    EXPECT_FALSE(returned);
    // Brings the total to 3.2 seconds, the exact deadline, so the waiter has to leave.
    clock.advance(0.1);
    EXPECT_EQ(platform::Clock::manualWaitCount(), 0u);
    t.join();
    EXPECT_TRUE(returned);

    NVKFuture woken;
    // done() may run before or after the wait begins, and both orders must release the thread.
    // Time never advances here, so nothing else could end the wait.
    std::thread w([&] { woken.waitIfNotDoneWithTimeout(1000); });
    woken.done();
    w.join();
}

// Type 3 is answered inside the service call, so the order of results is the order in which the
// queue ran the requests. One HoldingService stands in for both interfaces.
TEST(NVKBizThreadServiceTest, QueuedRequestsRunInCallOrderOnTheBusinessQueue) {
    auto service = std::make_shared<HoldingService>();
    auto threads = NVKBizThreadService::create(std::make_shared<NVKTimeService>(service, service));
    EXPECT_EQ(threads->nvkBizQueue()->label().rfind("nvk.biz.", 0), 0u);
    Results results;
    for (int i = 0; i < 20; ++i) {
        auto r = NVKRequest::requestWithRequestId(std::to_string(i), "");
        r->serviceType = 3;
        r->milestone = 1;
        threads->performServiceWithRequest(r, results.completion());
    }
    ASSERT_TRUE(waitUntil([&] { return results.snapshot().size() == 20; }));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(results.snapshot()[static_cast<size_t>(i)], std::to_string(i));
    EXPECT_TRUE(service->onBizQueue);

    auto inlineRequest = NVKRequest::requestWithRequestId("inline", "");
    inlineRequest->serviceType = 3;
    inlineRequest->milestone = 1;
    // Without a thread the request runs on the caller's own, which is why the count can be checked
    // straight after the call with no waiting.
    inlineRequest->isNeedThread = false;
    threads->performServiceWithRequest(inlineRequest, results.completion());
    EXPECT_EQ(results.snapshot().size(), 21u);  // ran before the call returned
    EXPECT_FALSE(service->onBizQueue);
}

// Results race their time-outs from many threads: each request's caller sees exactly one answer for
// its first result, or the time-out alone, and never anything after a time-out.
TEST(PipelineLoad, ResultsRacingTimeoutsAreDeliveredExactlyOnce) {
    // 8 threads with 150 requests each make 1200 requests and as many timers.
    constexpr int kThreads = 8, kPerThread = 150;
    auto service = std::make_shared<HoldingService>();
    NVKTimeService time(service, service);
    struct Outcome {
        std::atomic<int> delivered{0}, timeouts{0}, afterTimeout{0};
    };
    // Sized once and never grown: the callbacks keep references to its elements, and atomics could
    // not be moved to new storage.
    std::vector<Outcome> outcomes(kThreads * kPerThread);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
        ts.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Gives every request a slot of its own: thread 2 with i = 5 uses 2 * 150 + 5 =
                // 305.
                auto& o = outcomes[static_cast<size_t>(t * kPerThread + i)];
                auto r = NVKRequest::requestWithServiceType(6);
                r->milestone = 1;
                // Spreads the deadlines over 1 to 4 milliseconds, so some timers fire before
                // delivery reaches them and others can be overtaken by it.
                r->setParam("timeout", 0.001 * (i % 4 + 1));
                time.performServiceWithRequest(r, [&o](const NVKResponseRef& resp) {
                    // Tested before the current answer is counted, so a time-out does not count
                    // itself as something that came after a time-out.
                    if (o.timeouts.load()) ++o.afterTimeout;
                    if (resp->resultCode == "600015") ++o.timeouts;
                    ++o.delivered;
                });
            }
        });
    }
    for (auto& t : ts) t.join();
    // Deliver two results per request from several threads while the timers fire.
    size_t n = service->held();
    std::vector<std::thread> deliverers;
    for (int t = 0; t < kThreads; ++t) {
        deliverers.emplace_back([&, t] {
            // Strides of 8 split the indexes without overlap: thread 0 takes 0, 8, 16 and thread 1
            // takes 1, 9, 17. Both results of a request thus come from one thread, and the race is
            // between that thread and the timer.
            for (size_t i = static_cast<size_t>(t); i < n; i += kThreads) {
                service->deliver(i, "600000");
                service->deliver(i, "600000");
            }
        });
    }
    for (auto& t : deliverers) t.join();
    // Every request has its answer now; time-outs that won may still be on their way to the caller.
    ASSERT_TRUE(platform::dispatch::waitForGlobalQueue(10));
    for (const auto& o : outcomes) {
        EXPECT_EQ(o.afterTimeout.load(), 0);
        // Either the time-out won and both results were dropped, leaving one answer, or the first
        // result stopped the timer and both passed, leaving two. Any other count means that the
        // two sides both won or both lost.
        if (o.timeouts.load())
            EXPECT_EQ(o.delivered.load(), 1);
        else
            EXPECT_EQ(o.delivered.load(), 2);
    }
}
