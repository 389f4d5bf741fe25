#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/GQCommonHandler.h"
#include "common/NVKConfiguration.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Clock.h"
#include "support/TestSupport.h"

using platform::Dictionary;
using platform::Value;
using testsupport::ManualClock;
using testsupport::runMainUntil;

namespace {

using Handler = std::function<void(const NVKRequestRef&, NVKCompletion)>;

// Every operation goes to one handler the test sets; it sees the request and its guarded completion.
class ScriptedService : public NVKBizService {
public:
    void asynInitializeWithRequest(const NVKRequestRef& r, NVKCompletion c) override { call(r, std::move(c)); }
    void parseSDKInfoWithRequest(const NVKRequestRef& r, NVKCompletion c) override { call(r, std::move(c)); }
    void checkEnvAvailableWithRequest(const NVKRequestRef& r, NVKCompletion c) override { call(r, std::move(c)); }
    void checkEnvAvailableBaseOnAuthTypeWithRequest(const NVKRequestRef& r, NVKCompletion c) override { call(r, std::move(c)); }
    void accelerateVerifyWithRequest(const NVKRequestRef& r, NVKCompletion c) override { call(r, std::move(c)); }
    void getVerifyTokenWithRequest(const NVKRequestRef& r, NVKCompletion c) override { call(r, std::move(c)); }
    void getMaskNumberWithRequest(const NVKRequestRef& r, NVKCompletion c) override { call(r, std::move(c)); }
    void getLoginTokenWithRequest(const NVKRequestRef& r, NVKCompletion c) override { call(r, std::move(c)); }
    bool offersDebugLoginUI() const override { return true; }
    void debugLoginUIWithRequest(const NVKRequestRef& r, NVKCompletion c) override { call(r, std::move(c)); }

    void setHandler(Handler h) {
        std::lock_guard lk(mutex_);
        handler_ = std::move(h);
    }
    std::vector<NVKRequestRef> requests() {
        std::lock_guard lk(mutex_);
        return requests_;
    }

private:
    // Records the request before the handler runs, so a test that has seen a handler's effect can
    // rely on finding its request in requests(). The handler is copied and called outside the
    // lock, which lets it answer at once, block or call back into this service without a deadlock.
    void call(const NVKRequestRef& r, NVKCompletion c) {
        Handler h;
        {
            std::unique_lock lk(mutex_);
            requests_.push_back(r);
            h = handler_;
            if (!h) {
                held_.push_back(std::move(c));  // unanswered: keeps the request's timer alive
                return;
            }
        }
        h(r, std::move(c));
    }
    std::mutex mutex_;
    Handler handler_;
    std::vector<NVKRequestRef> requests_;
    std::vector<NVKCompletion> held_;
};

NVKResponseRef response(const std::string& code, bool success = false) {
    auto r = std::make_shared<NVKResponse>();
    r->resultCode = code;
    r->isSuccess = success;
    return r;
}

// What reached the application, with the thread it arrived on.
struct Received {
    std::vector<Dictionary> results;
    std::vector<bool> onMain;
    GQCommonHandler::ResultBlock block() {
        return [this](const Dictionary& d) {
            results.push_back(d);
            onMain.push_back(platform::dispatch::MainQueue::isMainThread());
        };
    }
    std::vector<std::string> codes() const {
        std::vector<std::string> out;
        for (const auto& d : results) out.push_back(platform::stringValue(d, "resultCode"));
        return out;
    }
};

class FacadeTest : public ::testing::Test {
protected:
    // Building the facade already sends the startup request to v2. No handler is set at that
    // point, so the request is recorded and its completion held; handlers set later in a test do
    // not see it.
    void SetUp() override {
        facade = std::make_unique<GQCommonHandler>(
            NVKBizThreadService::create(std::make_shared<NVKTimeService>(v1, v2)));
    }
    // The facade goes first, then the main queue is emptied, so work posted by one test does not
    // carry over into the next.
    void TearDown() override {
        facade.reset();
        platform::dispatch::MainQueue::shared().drain();
    }
    std::shared_ptr<ScriptedService> v1 = std::make_shared<ScriptedService>();
    std::shared_ptr<ScriptedService> v2 = std::make_shared<ScriptedService>();
    std::unique_ptr<GQCommonHandler> facade;
};

}  // namespace

TEST_F(FacadeTest, StartupRunsInlineWithoutIdentifiers) {
    // Read with no wait after SetUp: the request must have been made inside the constructor. Were
    // it queued to another thread, the count of 1 would depend on timing.
    auto reqs = v2->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]->serviceType, 1);
    EXPECT_EQ(reqs[0]->milestone, 1);
    EXPECT_EQ(reqs[0]->requestId(), "");
    EXPECT_FALSE(reqs[0]->isNeedThread);
    EXPECT_EQ(platform::stringValue(GQCommonHandler::baseResult(reqs[0], response("600000")), "requestId"), "");
}

TEST_F(FacadeTest, ResultsCarryCarrierKeysAndArriveOnTheMainThread) {
    v2->setHandler([](const NVKRequestRef& r, NVKCompletion c) {
        // Type 5 is what accelerateVerifyWithTimeout sends, so that call gets the carrier failure
        // and the token call the plain success.
        if (r->serviceType == 5) {
            auto fail = response("600011");
            fail->carrierSdkCode = "80001";
            fail->carrierResultData = Dictionary{{"result", 80001}};
            c(fail);
        } else {
            c(response("600000", true));
        }
    });
    Received ok, failed;
    facade->getVerifyTokenWithTimeout(2, ok.block());
    facade->accelerateVerifyWithTimeout(2, failed.block());
    ASSERT_TRUE(runMainUntil([&] { return ok.results.size() == 1 && failed.results.size() == 1; }));
    // The service set neither field on the success, yet both keys must be there, holding an empty
    // dictionary and an empty string, so the application can read them without checking first.
    EXPECT_EQ(ok.results[0].at("carrierFailedResultData"), Value(Dictionary{}));
    EXPECT_EQ(ok.results[0].at("token"), Value(""));
    EXPECT_EQ(failed.results[0].at("carrierFailedResultData")["result"].asInteger(), 80001);
    // The carrier's own code comes out under a different key, innerCode, while its raw data keeps
    // its number.
    EXPECT_EQ(failed.results[0].at("innerCode"), Value("80001"));
    EXPECT_FALSE(platform::stringValue(ok.results[0], "requestId").empty());
    EXPECT_TRUE(ok.onMain[0] && failed.onMain[0]);
}

TEST_F(FacadeTest, ResultProducedOnTheMainThreadIsStillPosted) {
    v2->setHandler([](const NVKRequestRef&, NVKCompletion c) {
        // Answers from the main queue, so the facade takes this result while already on the main
        // thread and must still deliver it there.
        platform::dispatch::MainQueue::shared().async([c] { c(response("600000", true)); });
    });
    Received got;
    bool postedLater = false;
    facade->checkEnvAvailableWithComplete([&](const Dictionary& d) {
        got.block()(d);
        postedLater = true;
    });
    ASSERT_TRUE(runMainUntil([&] { return postedLater; }));
    EXPECT_TRUE(got.onMain[0]);
}

TEST_F(FacadeTest, OperationWithoutCompletionStillRuns) {
    std::atomic<int> ran{0};
    v2->setHandler([&](const NVKRequestRef&, NVKCompletion c) {
        ++ran;
        c(response("600000", true));
    });
    facade->checkEnvAvailableWithComplete(nullptr);
    // Queued second, so its request is the last one v2 has recorded once both have run; the check
    // on back() below relies on that.
    facade->setAuthSDKInfo(std::nullopt, nullptr);
    // With no completion there is no result to pump the main queue for, so the handler's own count
    // shows that both operations ran.
    EXPECT_TRUE(testsupport::waitUntil([&] { return ran.load() == 2; }));
    EXPECT_FALSE(v2->requests().back()->hasParam("info"));  // an absent info string adds no entry
}

TEST_F(FacadeTest, QueuedOperationsStartInCallOrder) {
    std::vector<std::int64_t> order;  // appended on the business queue only
    v2->setHandler([&](const NVKRequestRef& r, NVKCompletion) { order.push_back(r->serviceType); });
    facade->setAuthSDKInfo("x", nullptr);
    facade->checkEnvAvailableWithAuthType(1, nullptr);
    facade->checkEnvAvailableWithComplete(nullptr);
    facade->accelerateLoginPageWithTimeout(1, nullptr);
    // An empty block run synchronously on the same queue returns only after the four operations
    // queued before it, which makes order complete and readable from this thread.
    facade->bizThreadService()->nvkBizQueue()->sync([] {});
    // The types follow the calls: 2 for the info, 4 for the check by auth type, 3 for the plain
    // check, 7 for the login page. They are not ascending, so sorting by type would not pass.
    EXPECT_EQ(order, (std::vector<std::int64_t>{2, 4, 3, 7}));
}

TEST_F(FacadeTest, LegacyAuthTokenWithoutTimeoutUsesThreeSeconds) {
    // Made before the call so that the request's timer runs on manual time from its start.
    ManualClock clock;
    Received got;
    facade->getAuthTokenWithComplete(got.block());  // the service never answers
    facade->bizThreadService()->nvkBizQueue()->sync([] {});
    auto r = v1->requests().back();
    // The request itself carries 0, not the default. The three seconds show only in the timer:
    // nothing at 2.95, then code 5555 once the clock stands at 3.05.
    EXPECT_EQ(r->param("timeout").asDouble(), 0.0);
    EXPECT_FALSE(r->sessionId().empty());
    clock.advance(2.95);
    // Lets work already under way finish first, so an empty result list means the timer has not
    // fired rather than that its result is still on the way.
    EXPECT_TRUE(testsupport::settle());
    EXPECT_TRUE(got.results.empty());
    clock.advance(0.1);
    ASSERT_TRUE(runMainUntil([&] { return !got.results.empty(); }));
    EXPECT_EQ(got.codes(), std::vector<std::string>{"5555"});
}

// Results that come after the facade is gone still reach the application, and touch nothing of
// the facade (its sessions included).
TEST_F(FacadeTest, ResultsAfterTheFacadeIsGoneStillArrive) {
    std::mutex m;
    std::vector<std::pair<NVKRequestRef, NVKCompletion>> held;
    auto hold = [&](const NVKRequestRef& r, NVKCompletion c) {
        std::lock_guard lk(m);
        held.emplace_back(r, std::move(c));
    };
    // Both services share one handler, so the five calls are caught whichever service each goes
    // to.
    v1->setHandler(hold);
    v2->setHandler(hold);
    Received got;
    facade->accelerateVerifyWithTimeout(5, got.block());
    facade->getVerifyTokenWithTimeout(5, got.block());
    facade->accelerateLoginPageWithTimeout(5, got.block());
    facade->getLoginTokenWithTimeout(5, nullptr, nullptr, got.block());
    facade->getAuthTokenWithTimeout(5, got.block());
    ASSERT_TRUE(runMainUntil([&] {
        std::lock_guard lk(m);
        return held.size() == 5;
    }, 10));
    // All five requests are waiting in the services by now, so their completions are called with
    // no facade behind them.
    facade.reset();

    for (auto& [r, c] : held) c(response("600011"));
    ASSERT_TRUE(runMainUntil([&] { return got.results.size() == 5; }, 10));
    // The code also tells these answers from timeouts, since the legacy timeout, for one, reports
    // 5555.
    for (const auto& code : got.codes()) EXPECT_EQ(code, "600011");
}

TEST_F(FacadeTest, SyncGatewayCheckAnswersWithinThreeSecondsTwoTenths) {
    v1->setHandler([](const NVKRequestRef&, NVKCompletion c) { c(response("6666", true)); });
    // Blocks the test's thread, so the answer has to come from the business queue without help
    // from the main queue. The number passed in must afterwards be found in the shared
    // configuration.
    EXPECT_TRUE(facade->checkSyncGatewayVerifyEnable(std::string("13800000000")));
    EXPECT_EQ(NVKConfiguration::sharedInstance().nvkPhoneNumber().value_or(""), "13800000000");

    NVKCompletion late;
    std::mutex m;
    v1->setHandler([&](const NVKRequestRef&, NVKCompletion c) {
        std::lock_guard lk(m);
        late = std::move(c);
    });
    ManualClock clock;
    // -1 means the call has not returned, 0 that it answered false, 1 that it answered true.
    std::atomic<int> answer{-1};
    // The call needs a thread of its own because this one must move the clock while it blocks.
    std::thread caller([&] { answer = facade->checkSyncGatewayVerifyEnable(std::nullopt) ? 1 : 0; });
    // The wait must have begun before the clock moves; a wait that began later would count its
    // time from the advanced clock. From there 3.1 seconds leave it waiting, and 3.2 end it with
    // false.
    EXPECT_TRUE(clock.waitForWaiters(1));
    clock.advance(3.1);
    EXPECT_EQ(platform::Clock::manualWaitCount(), 1u);  // a wait that fell due would have left by now
    EXPECT_EQ(answer.load(), -1);
    clock.advance(0.1);
    caller.join();
    EXPECT_EQ(answer.load(), 0);
    // The request reaches the service on the business queue, maybe only after the caller gave up.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard lk(m);
        return static_cast<bool>(late);
    }));
    std::lock_guard lk(m);
    late(response("6666", true));  // too late: changes nothing, and touches nothing of the finished call
}

TEST_F(FacadeTest, LoginCallShowsPageEventsAndFinalResultButNotTheNumberStep) {
    v2->setHandler([](const NVKRequestRef&, NVKCompletion c) {
        // This step has the same code and success flag as the final result, so only
        // isGetLoginCodeResult tells them apart. Of the five answers it is the one kept back,
        // which leaves four.
        auto number = response("600000", true);
        number->isGetLoginCodeResult = true;
        c(number);
        c(response("600001"));
        auto tap = response("700002");
        tap->isChecked = true;
        c(tap);
        auto link = response("700004");
        link->url = "https://terms.example";
        c(link);
        auto done = response("600000", true);
        done->token = "T";
        c(done);
    });
    Received got;
    // The same handler answers this call too, but it has no completion, so got holds only what the
    // login call delivers.
    facade->accelerateLoginPageWithTimeout(1, nullptr);
    facade->getLoginTokenWithTimeout(5, nullptr, nullptr, got.block());
    ASSERT_TRUE(runMainUntil([&] { return got.results.size() == 4; }));
    EXPECT_EQ(got.codes(), (std::vector<std::string>{"600001", "700002", "700004", "600000"}));
    EXPECT_EQ(got.results[1].at("isChecked"), Value(true));
    EXPECT_EQ(got.results[2].at("url"), Value("https://terms.example"));
    EXPECT_EQ(got.results[3].at("token"), Value("T"));
    // The final result has ended the login session as well; the page events before it did not end
    // the call.
    EXPECT_EQ(facade->nvkLoginSessionId(), "");
}

TEST_F(FacadeTest, LegacyLoginKeepsTapEventsFromTheApplication) {
    v1->setHandler([](const NVKRequestRef&, NVKCompletion c) {
        // Of these six events, 6670, 6671 and 6672 are kept back. The other three arrive in the
        // order sent, followed by the successful 6668, which makes four.
        for (const char* code : {"6665", "6670", "6671", "6672", "6667", "6669"}) c(response(code));
        c(response("6668", true));
    });
    Received got;
    facade->getLoginTokenWithController(nullptr, nullptr, 5, got.block());
    ASSERT_TRUE(runMainUntil([&] { return got.results.size() == 4; }));
    EXPECT_EQ(got.codes(), (std::vector<std::string>{"6665", "6667", "6669", "6668"}));
}

TEST_F(FacadeTest, VerificationSessionsFollowTheirCalls) {
    std::vector<std::string> sessions;  // business queue only
    v2->setHandler([&](const NVKRequestRef& r, NVKCompletion c) {
        sessions.push_back(r->sessionId());
        // The pre-fetch succeeds and the token requests fail, so the sessions are seen to be
        // cleared after a failed token call too.
        c(response(r->serviceType == 5 ? "600000" : "600011", r->serviceType == 5));
    });
    Received a, b, c;
    facade->getVerifyTokenWithTimeout(1, a.block());  // no pre-fetch: a session for this call
    ASSERT_TRUE(runMainUntil([&] { return a.results.size() == 1; }));
    // The session is cleared on the business queue after the result is posted.
    EXPECT_TRUE(testsupport::waitUntil([&] { return facade->nvkVerfiySessionId().empty(); }));
    facade->accelerateVerifyWithTimeout(1, b.block());
    // Queued straight after the pre-fetch without waiting for its result; the business queue keeps
    // the two in order.
    facade->getVerifyTokenWithTimeout(1, c.block());
    ASSERT_TRUE(runMainUntil([&] { return c.results.size() == 1; }));
    // One request per call: index 0 is the lone token call, 1 the pre-fetch, 2 the token call
    // after it. Reading here is in order because c's result was posted after the handler's last
    // append.
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_FALSE(sessions[0].empty());
    EXPECT_NE(sessions[1], sessions[0]);
    EXPECT_EQ(sessions[2], sessions[1]);  // the token uses the pre-fetch's session
    // The session is cleared on the business queue after the result is posted.
    EXPECT_TRUE(testsupport::waitUntil([&] { return facade->nvkVerfiySessionId().empty(); }));
}

// A host about to end waits for the work in flight, and for what that work posts to the main queue.
TEST_F(FacadeTest, WaitingForAllWorkCoversTheCallsInFlightAndWhatTheyPost) {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    v2->setHandler([&](const NVKRequestRef&, NVKCompletion c) {
        platform::dispatch::globalQueue()->async([&, c] {
            std::unique_lock lk(m);
            cv.wait(lk, [&] { return released; });
            lk.unlock();
            c(response("600000", true));
        });
    });
    Received got;
    facade->getVerifyTokenWithTimeout(30, got.block());
    EXPECT_FALSE(facade->waitUntilAllWorkIsFinished(0.05));  // the answer is held back
    {
        std::lock_guard lk(m);
        released = true;
    }
    cv.notify_all();
    EXPECT_TRUE(facade->waitUntilAllWorkIsFinished(30));
    EXPECT_EQ(got.codes(), std::vector<std::string>{"600000"});  // delivered without running the main queue again
}
