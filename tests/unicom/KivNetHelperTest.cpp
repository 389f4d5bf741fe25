// Pieces of the China Unicom transport and result delivery that the gateway runs do not reach:
// the hop records and message id, the request text of a hop, the watchdog's single report, and the
// one-shot listener.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "carriers/china-unicom/KivNetHelper.h"
#include "carriers/china-unicom/KivResultUtils.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Settings.h"
#include "support/TestSupport.h"

using platform::Dictionary;

TEST(KivNetHelperTest, MessageIdComesFromTheFirstRedirectThatNamesOne) {
    struct Case {
        std::vector<std::string> redirects;
        std::optional<std::string> msgId;
    } cases[] = {
        {{"https://h/p?a=1&msgId=77"}, "77"},
        {{"https://h/p?messageid=ab=cd&x=1"}, "ab"},
        {{"https://h/p?a=1", "https://h/q?msgId=5", "https://h/r?msgId=6"}, "5"},
        {{"https://h/p?msgId&msgId=9"}, std::nullopt},
        {{"https://h/p"}, std::nullopt},
    };
    // A closed loopback port: the run fails at once, its statistics stay readable.
    platform::Settings::shared().set("unicom.gatewayBaseURL", "https://127.0.0.1:9");
    for (const auto& c : cases) {
        auto helper = KivNetHelper::create();
        helper->setTimeout(5);
        std::atomic<int> failures{0};
        std::string text;
        helper->startTimer([](const std::shared_ptr<platform::Error>&) {});
        helper->doSocket(KivNetHelper::precheckURL() + "?q=1", "q=1", {}, nullptr,
                         [&](const std::shared_ptr<platform::Error>& e) {
                             ++failures;
                             text = e ? e->localizedDescription() : "";
                         });
        EXPECT_EQ(failures.load(), 1);
        EXPECT_FALSE(text.empty());
        EXPECT_FALSE(helper->isTimerRunning());
        for (const auto& r : c.redirects) helper->record302(r, std::nullopt);
        EXPECT_EQ(helper->accessCodeMsgId(), c.msgId);
        // The failed connect recorded no hop of its own; each redirect records the hop before it (the
        // first the pre-check address), each without its query.
        EXPECT_FALSE(helper->errorDescription());
        const auto hops = helper->statistics302Array();
        ASSERT_EQ(hops.size(), c.redirects.size());
        EXPECT_EQ(hops[0].url, "https://127.0.0.1:9/openapi/netauth/precheck/wp");
        if (c.redirects.size() > 1) {
            EXPECT_EQ(hops[1].url, c.redirects[0].substr(0, c.redirects[0].find('?')));
        }
    }
    platform::Settings::shared().remove("unicom.gatewayBaseURL");
}

// A hop to port 0 goes to 443: it gets as far as connecting there (nothing of the test listens on
// 443), where a refused port would fail as "host/port error" before any network activity.
TEST(KivNetHelperTest, PortZeroIsTheTLSPort) {
    auto helper = KivNetHelper::create();
    helper->setTimeout(5);
    helper->startTimer([](const std::shared_ptr<platform::Error>&) {});
    std::string text;
    helper->doSocket("https://127.0.0.1:0/openapi/netauth/precheck/wp?a=1", "a=1", {}, nullptr,
                     [&](const std::shared_ptr<platform::Error>& e) { text = e ? e->localizedDescription() : "none"; });
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "host/port error");
    helper->stopTimer();
}

TEST(KivNetHelperTest, RequestTextOfAHop) {
    auto helper = KivNetHelper::create();
    // The second value contains a line break. Written out, it would end its own line and start
    // another header, so the whole entry has to be missing from the request.
    const Dictionary header{{"model", "iPhone12,1"}, {"evil", "x\r\nX-Injected: 1"}};
    // The given headers come first, then Host and Connection, then the blank line that ends the
    // head. With an empty first argument the request is a GET without a body.
    EXPECT_EQ(helper->sendData("", header, "gw.test", "/p?a=1"),
              "GET /p?a=1 HTTP/1.1\r\nmodel: iPhone12,1\r\nHost: gw.test\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(helper->sendData("", {}, "h", "/r?x"), "GET /r?x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
}

TEST(KivNetHelperTest, WatchdogReportsOnceAtTheRunsOwnTimeOutAndOnlyWhileRunning) {
    // Time moves when the test says so, which lets it stop just short of the limit and then reach
    // it exactly.
    testsupport::ManualClock clock;
    auto helper = KivNetHelper::create();
    helper->setTimeout(2.5);
    // Atomic because the report may arrive on another thread while the test polls.
    std::atomic<int> reports{0};
    std::atomic<long long> code{0};
    helper->startTimer([&](const std::shared_ptr<platform::Error>& e) {
        ++reports;
        code = e ? e->code() : 0;
    });
    EXPECT_TRUE(helper->isTimerRunning());
    clock.advance(2.4);
    // The condition is never true, so this is a plain pause of 0.05 real seconds that gives a
    // premature report time to arrive.
    testsupport::waitUntil([] { return false; }, 0.05);
    EXPECT_EQ(reports.load(), 0);
    // 2.4 + 0.1 reaches the limit of 2.5 set on this helper.
    clock.advance(0.1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports.load() == 1; }, 5));
    EXPECT_EQ(code.load(), KivNetHelper::kTimeoutCode);
    EXPECT_FALSE(helper->isTimerRunning());
    EXPECT_FALSE(helper->stopTimer());  // the one who stopped it already reported

    // Stopped before it fires: no report ever.
    auto other = KivNetHelper::create();
    other->setTimeout(1);
    std::atomic<int> late{0};
    other->startTimer([&](const std::shared_ptr<platform::Error>&) { ++late; });
    // True means that this call did the stopping, so the caller now owns the duty to report.
    EXPECT_TRUE(other->stopTimer());
    // Goes well past the limit of 1 second, so a watchdog still armed would fire.
    clock.advance(5);
    testsupport::waitUntil([] { return false; }, 0.1);
    EXPECT_EQ(late.load(), 0);
}

TEST(KivResultUtilsTest, DeliversTheFirstResultOnceOnTheMainQueueAndSwallowsTheListenersException) {
    // No lock is needed, since the listener runs inside drain on the test's own thread.
    std::vector<Dictionary> got;
    bool onMain = true;
    auto utils = std::make_shared<KivResultUtils>([&](const Dictionary& d) {
        onMain = onMain && platform::dispatch::MainQueue::isMainThread();
        got.push_back(d);
        // Thrown after the result is stored, so the test can tell a delivered result from one lost
        // to the exception.
        throw std::runtime_error("listener fails");
    });
    // Three results compete and the first wins: the time-out with code "2" arrives, the success
    // and the failure are dropped.
    utils->sendTimeOut();
    utils->sendSuccess("late", {});
    utils->sendFail("", "t");
    // The listener counts as spent as soon as a result is accepted, before the queue has been
    // drained.
    EXPECT_TRUE(utils->isSpent());
    EXPECT_NO_THROW(platform::dispatch::MainQueue::shared().drain());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(platform::stringValue(got[0], "resultCode"), "2");
    EXPECT_EQ(platform::stringValue(got[0], "resultMsg"), "请求超时");
    // A time-out has no data, yet the field is still a dictionary, so a reader need not test for
    // its absence.
    EXPECT_TRUE(platform::Value(got[0])["resultData"].isDictionary());

    // An empty message reads "未知错误".
    std::vector<Dictionary> failed;
    KivResultUtils other([&](const Dictionary& d) { failed.push_back(d); });
    other.sendFail("", "trace-1");
    platform::dispatch::MainQueue::shared().drain();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(platform::stringValue(failed[0], "resultMsg"), "未知错误");
    // The trace id passes through unchanged even when the message is replaced.
    EXPECT_EQ(platform::stringValue(failed[0], "traceId"), "trace-1");
}
