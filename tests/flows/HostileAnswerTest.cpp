// The facade against China Telecom and China Unicom gateways that answer hostile bytes, and with time-outs too large
// for any clock: one answer each time, never a crash, never an early time-out.
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <limits>
#include <mutex>

#include "FlowSupport.h"
#include "common/GQSecurityUtils.h"
#include "gateways/TelecomGateway.h"
#include "gateways/UnicomGateway.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/JSON.h"
#include "support/TestSupport.h"

using gateways::HTTPAnswer;
using gateways::TelecomGateway;
using platform::Dictionary;
using platform::Value;

namespace {

// Collects what the facade answers, in order of arrival. The mutex lets a block run on another
// thread while the test reads. The block holds a bare pointer to this object, so it is kept as a
// fixture member that lives longer than a single request.
struct Results {
    std::mutex mutex;
    std::vector<Dictionary> list;

    GQCommonHandler::ResultBlock block() {
        return [this](const Dictionary& d) {
            std::lock_guard lk(mutex);
            list.push_back(d);
        };
    }
    std::size_t count() {
        std::lock_guard lk(mutex);
        return list.size();
    }
    // Waits for one result more than the list holds on entry: with two already there it runs the
    // main queue until a third comes and returns list[2]. Call it straight after the request,
    // since a result that came before the call is not the one returned. An empty dictionary means
    // the time ran out.
    Dictionary next(double seconds) {
        const std::size_t want = count() + 1;
        testsupport::runMainUntil([&] { return count() >= want; }, seconds);
        std::lock_guard lk(mutex);
        return list.size() >= want ? list[want - 1] : Dictionary{};
    }
};

// Brackets are balanced, so the text is valid JSON and only its depth is unusual: a depth of 2
// gives data the value [[]].
std::string deepJSON(std::size_t depth) {
    return "{\"result\":0,\"msg\":\"success\",\"data\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// The parameter is the reachability the phone reports, which selects the route the carrier handler
// takes; the suite's names below call them HTTP and Socket.
class HostileTelecomTest : public flows::TelecomGatewayFlowTest,
                           public ::testing::WithParamInterface<platform::ReachabilityStatus> {
protected:
    // The order matters: the base installs the phone, the reachability is set before the facade
    // exists, and both set-up calls must answer 600000 before a verification means anything. A
    // failed ASSERT here makes gtest skip the test body.
    void SetUp() override {
        TelecomGatewayFlowTest::SetUp();
        const auto reachability = GetParam();
        platform::DeviceProfile::update([reachability](platform::DeviceProfile& p) { p.reachability = reachability; });
        makeFacade();
        // The key is the bundle identifier of the current profile, so this needs the phone to be
        // installed already.
        const auto info = GQSecurityUtils::encrypt3DES(flows::join(flows::telecomInfoFields()),
                                                       *platform::DeviceProfile::current()->bundleIdentifier);
        ASSERT_TRUE(info);
        facade->setAuthSDKInfo(*info, results.block());
        ASSERT_EQ(platform::stringValue(results.next(6), "resultCode"), "600000");
        facade->checkEnvAvailableWithAuthType(1, results.block());
        ASSERT_EQ(platform::stringValue(results.next(6), "resultCode"), "600000");
    }
    // One verification; answers its result and how long it took.
    std::pair<Dictionary, double> verify(double timeout, double wait) {
        // The steady clock is not moved by changes to the system time, and it starts before the
        // call so that time spent inside the facade counts too.
        const auto start = std::chrono::steady_clock::now();
        facade->getVerifyTokenWithTimeout(timeout, results.block());
        Dictionary got = results.next(wait);
        return {got, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
    }

    Results results;
};

}  // namespace

TEST_P(HostileTelecomTest, HostileAnswersGiveOneCarrierErrorWithinTheTimeout) {
    struct Case {
        const char* name;
        std::function<HTTPAnswer()> answer;
    } cases[] = {
        {"100,000 levels of arrays", [] { return HTTPAnswer::json(200, deepJSON(100000)); }},
        {"100,000 levels of objects",
         [] {
             // Builds {"a":{"a":...1...}} with as many closing braces as opening ones, so this is
             // valid JSON as well.
             std::string s;
             for (int i = 0; i < 100000; ++i) s += "{\"a\":";
             return HTTPAnswer::json(200, s + "1" + std::string(100000, '}'));
         }},
        {"deep but unclosed", [] { return HTTPAnswer::json(200, std::string(100000, '[')); }},
        {"not JSON", [] { return HTTPAnswer::text(200, std::string(60000, '\xff')); }},
    };
    // The wait is 8 seconds against a time-out of 3, so a late answer is still caught and fails
    // the 3.5 second check instead of looking like no answer.
    const double timeout = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gateway->setPreAuthScript([&](TelecomGateway&, const TelecomGateway::PreAuth&) { return c.answer(); });
        const std::size_t before = results.count();
        auto [got, seconds] = verify(timeout, timeout + 5);
        const std::string code = platform::stringValue(got, "resultCode");
        // An empty code would mean that no result came, and 600000 that the malformed answer
        // passed for a token.
        EXPECT_NE(code, "");
        EXPECT_NE(code, "600000");
        EXPECT_NE(code, "600015") << "the carrier's error, not the time-out";
        EXPECT_LT(seconds, timeout + 0.5);
        EXPECT_EQ(results.count(), before + 1);
    }
}

// A 64-bit count of nanoseconds ends near 9.2e9 seconds, so even 1e10 does not fit, and infinity
// fits no integer. A conversion that wrapped into the past would end the request at once; the
// gateway answers normally here, so 600000 shows the deadline did not cut it short.
TEST_P(HostileTelecomTest, TimeoutsTooLargeForTheClockMeanFarInTheFuture) {
    for (double timeout : {std::numeric_limits<double>::infinity(), 1e300, DBL_MAX, 1e10}) {
        SCOPED_TRACE(timeout);
        auto [got, seconds] = verify(timeout, 10);
        EXPECT_EQ(platform::stringValue(got, "resultCode"), "600000") << Value(got).description();
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, HostileTelecomTest,
                         ::testing::Values(platform::ReachabilityStatus::ReachableViaWWAN,
                                           platform::ReachabilityStatus::ReachableViaWiFi),
                         [](const auto& p) {
                             return p.param == platform::ReachabilityStatus::ReachableViaWWAN ? std::string("HTTP")
                                                                                                 : std::string("Socket");
                         });

namespace {

// The parameter is true for the socket route, reached by reporting WiFi, and false for the HTTPS
// route on cellular.
class HostileUnicomTest : public flows::UnicomGatewayFlowTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        UnicomGatewayFlowTest::SetUp();
        const bool socket = GetParam();
        platform::DeviceProfile::update([socket](platform::DeviceProfile& p) {
            p.reachability = socket ? platform::ReachabilityStatus::ReachableViaWiFi : platform::ReachabilityStatus::ReachableViaWWAN;
        });
        // The facade is made after the reachability is set, and the two calls that follow have to
        // succeed in this order before any verification.
        makeFacade();
        ASSERT_EQ(platform::stringValue(setInfo(flows::encryptInfo(flows::join(flows::unicomInfoFields()))), "resultCode"),
                  "600000");
        facade->checkEnvAvailableWithAuthType(1, results.block());
        ASSERT_EQ(platform::stringValue(results.next(6), "resultCode"), "600000");
    }

    std::pair<Dictionary, double> verify(double timeout, double wait) {
        const auto start = std::chrono::steady_clock::now();
        facade->getVerifyTokenWithTimeout(timeout, results.block());
        Dictionary got = results.next(wait);
        return {got, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
    }

    Results results;
};

}  // namespace

TEST_P(HostileUnicomTest, HostileAnswersGiveOneCarrierErrorWithinTheTimeout) {
    const double timeout = 3;
    // The three bodies are deep but balanced arrays, braces that are opened 100,000 times and
    // closed once, and bytes that are not valid UTF-8.
    for (const std::string& body : {std::string(100000, '[') + std::string(100000, ']'),
                                    "{\"code\":\"0\",\"data\":" + std::string(100000, '{') + "}", std::string(60000, '\xff')}) {
        // Twelve bytes are enough to tell the bodies apart without printing 100,000 characters on
        // a failure.
        SCOPED_TRACE(body.substr(0, 12));
        // The body is captured by value, so the script does not depend on the loop's variable.
        unicom->setScript([body](gateways::UnicomGateway&, const gateways::UnicomGateway::Precheck&) {
            return HTTPAnswer::json(200, body);
        });
        const std::size_t before = results.count();
        auto [got, seconds] = verify(timeout, timeout + 5);
        const std::string code = platform::stringValue(got, "resultCode");
        EXPECT_NE(code, "");
        EXPECT_NE(code, "600000");
        EXPECT_NE(code, "600015") << Value(got).description();
        EXPECT_LT(seconds, timeout + 0.5);
        // Exactly one more than before: a second result for the same request, such as a time-out
        // after the error, would show here.
        EXPECT_EQ(results.count(), before + 1);
        // Shows that the request reached the gateway, so the error comes from its answer, and
        // guards the call to back() below.
        ASSERT_FALSE(unicom->prechecks().empty());
        EXPECT_EQ(unicom->prechecks().back().refusal, "") << "the request itself was sound";
    }
}

TEST_P(HostileUnicomTest, TimeoutsTooLargeForTheClockMeanFarInTheFuture) {
    for (double timeout : {std::numeric_limits<double>::infinity(), 1e300, DBL_MAX}) {
        SCOPED_TRACE(timeout);
        auto [got, seconds] = verify(timeout, 10);
        EXPECT_EQ(platform::stringValue(got, "resultCode"), "600000") << Value(got).description();
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, HostileUnicomTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? std::string("Socket") : std::string("HTTPS"); });
