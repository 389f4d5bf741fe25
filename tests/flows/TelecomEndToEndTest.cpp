// Number verification through the facade on a China Telecom phone against the loopback gateway, over
// both routes of the China Telecom client, with the library's own carrier handler.
#include <gtest/gtest.h>

#include <mutex>

#include "FlowSupport.h"
#include "common/GQSecurityUtils.h"
#include "common/NVKConfiguration.h"
#include "common/NVKDiskCache.h"
#include "monitoring/NVKLogger.h"
#include "gateways/TelecomGateway.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/JSON.h"
#include "support/TestSupport.h"

using gateways::HTTPAnswer;
using gateways::TelecomGateway;
using platform::Dictionary;
using platform::Value;

namespace {

// Captured log lines sit at file level because captureLine is a free function. The mutex lets
// whichever thread logs append while the test thread reads.
std::mutex gLinesMutex;
std::vector<std::string> gLines;
void captureLine(const std::string& line) {
    std::lock_guard lk(gLinesMutex);
    gLines.push_back(line);
}
// Answers a copy, so the scan at the end of a run holds no lock while a late line is being
// appended.
std::vector<std::string> capturedLines() {
    std::lock_guard lk(gLinesMutex);
    return gLines;
}

// Results of the facade, and whether each arrived on the main thread.
struct MainResults {
    std::mutex mutex;
    std::vector<Dictionary> list;
    // And-ed with the thread check of each result: one call off the main thread turns it false for
    // the rest of the run.
    bool allOnMain = true;

    // The block keeps a bare pointer to this object, which must therefore outlive the facade calls
    // it is handed to. Blocks from several calls append to the same list in order of arrival.
    GQCommonHandler::ResultBlock block() {
        return [this](const Dictionary& d) {
            std::lock_guard lk(mutex);
            allOnMain = allOnMain && platform::dispatch::MainQueue::isMainThread();
            list.push_back(d);
        };
    }
    // Runs the main queue until the next result arrives; answers it.
    Dictionary next(double seconds = 6.0) {
        // The goal is one more than the list holds on entry: with 2 results it waits for a third
        // and answers list[2]. A result already in the list does not count, so next() has to
        // follow its own facade call directly.
        std::size_t want;
        {
            std::lock_guard lk(mutex);
            want = list.size() + 1;
        }
        testsupport::runMainUntil(
            [&] {
                // Locked per check and not across the wait: the block takes the same mutex when a
                // result arrives, and would hang if the waiter still held it.
                std::lock_guard lk(mutex);
                return list.size() >= want;
            },
            seconds);
        std::lock_guard lk(mutex);
        // After a time-out the answer is an empty dictionary, which fails the caller's result code
        // check instead of reading past the end of the list.
        return list.size() >= want ? list[want - 1] : Dictionary{};
    }
};

class TelecomEndToEndTest : public flows::TelecomGatewayFlowTest {
protected:
    void SetUp() override {
        TelecomGatewayFlowTest::SetUp();
        // Access codes that live an hour, so a pre-fetched one is served from the cache.
        gateway->setPreAuthScript([this](TelecomGateway&, const TelecomGateway::PreAuth& pa) {
            std::string code;
            {
                std::lock_guard lk(codesMutex);
                // Numbered in order of issue, so the first code starts with "CT-E2E-1-". Size and
                // push share one lock, which keeps number and list position in step.
                code = "CT-E2E-" + std::to_string(codes.size() + 1) + "-" + pa.randomKey.substr(0, 6);
                codes.push_back(code);
            }
            // Number, code and lifetime travel sealed under the random key of this very request;
            // result and msg stay outside the seal.
            const Dictionary data{{"number", TelecomGateway::kNumber}, {"accessCode", code}, {"expiredTime", 3600}};
            const Dictionary answer{{"result", 0},
                                    {"msg", "success"},
                                    {"data", TelecomGateway::seal(platform::writeJSON(Value(data)).value_or(""), pa.randomKey).value_or("")}};
            return HTTPAnswer::json(200, platform::writeJSON(Value(answer)).value_or(""));
        });
        // The sink is in place before printing is switched on, so no line printed after that point
        // escapes the capture.
        NVKLogger::setConsoleSink(&captureLine);
        NVKConfiguration::sharedInstance().setPrintLoggerEnable(true);
    }

    std::vector<std::string> issued() {
        std::lock_guard lk(codesMutex);
        return codes;
    }

    // The whole verification on a phone whose internet reachability is `reachability`.
    void verifyEndToEnd(platform::ReachabilityStatus reachability, const char* method) {
        platform::DeviceProfile::update([reachability](platform::DeviceProfile& p) { p.reachability = reachability; });
        const auto profile = platform::DeviceProfile::current();
        ASSERT_TRUE(profile->bundleIdentifier);

        makeFacade();
        MainResults results;
        // The SDK info is encrypted under the profile's bundle identifier, which is why the
        // profile must have one before the facade is set up.
        const auto info = GQSecurityUtils::encrypt3DES(flows::join(flows::telecomInfoFields()), *profile->bundleIdentifier);
        ASSERT_TRUE(info);
        facade->setAuthSDKInfo(*info, results.block());
        ASSERT_EQ(platform::stringValue(results.next(), "resultCode"), "600000");
        // An empty block run synchronously acts as a barrier: the test goes on once the queue has
        // reached it.
        facade->bizThreadService()->nvkBizQueue()->sync([] {});

        facade->checkEnvAvailableWithAuthType(1, results.block());
        ASSERT_EQ(platform::stringValue(results.next(), "resultCode"), "600000");

        // Pre-fetch: one pre-authorisation over the route of the phone's reachability.
        facade->accelerateVerifyWithTimeout(3, results.block());
        auto prefetch = results.next();
        ASSERT_EQ(platform::stringValue(prefetch, "resultCode"), "600000") << Value(prefetch).description();
        ASSERT_EQ(gateway->preAuths().size(), 1u);
        // The HTTP method tells the routes apart: POST for the HTTP load, GET for the socket load.
        EXPECT_EQ(gateway->preAuths().back().http.method, method);
        EXPECT_EQ(gateway->preAuths().back().refusal, "");

        // A second pre-fetch is answered from the cache.
        facade->accelerateVerifyWithTimeout(3, results.block());
        ASSERT_EQ(platform::stringValue(results.next(), "resultCode"), "600000");
        EXPECT_EQ(gateway->preAuths().size(), 1u);
        // Both pre-fetches leave a record of type 13; back() is the later one, the one that must
        // be marked as cached.
        auto prefetches = monitor->ofType(13);
        ASSERT_EQ(prefetches.size(), 2u);
        EXPECT_EQ(prefetches.back().response->isCache, std::optional<bool>(true));

        // The token carries the pre-fetched access code, taken once; the next token asks the gateway.
        for (std::size_t round = 1; round <= 2; ++round) {
            SCOPED_TRACE("token " + std::to_string(round));
            facade->getVerifyTokenWithTimeout(3, results.block());
            auto got = results.next();
            ASSERT_EQ(platform::stringValue(got, "resultCode"), "600000") << Value(got).description();
            // Round 1 uses the cached code, so the count stays at 1 and the token holds
            // issued()[0]. Round 2 finds the cache used up, so the count becomes 2 and the token
            // holds issued()[1].
            EXPECT_EQ(gateway->preAuths().size(), round);
            const std::string token = platform::stringValue(got, "token");
            auto opened = GQSecurityUtils::openToken(token, TelecomGateway::kAppSecret);
            ASSERT_TRUE(opened);
            EXPECT_EQ(opened->accessCode, issued().at(round - 1));
            EXPECT_EQ(opened->accessId, TelecomGateway::kAppKey);
            EXPECT_EQ(opened->vendorKey, "ct_sjl");
            // Shows that opening depends on the secret, so the successful opening above means
            // something.
            EXPECT_FALSE(GQSecurityUtils::openToken(token, "another secret"));
            tokens.push_back(token);
        }
        {
            std::lock_guard lk(results.mutex);
            EXPECT_TRUE(results.allOnMain) << "a result reached the application off the main thread";
        }

        // Nothing secret in the clear in any log or monitor line of the run.
        retireFacade();
        // Guards against an empty pass: with no captured handler line, the searches for secrets
        // below would succeed without having looked at anything relevant.
        bool sawHandler = false;
        for (const auto& line : capturedLines()) {
            sawHandler = sawHandler || line.find("QuillonSDK requestPreAuthCode") != std::string::npos;
            for (const auto& code : issued()) EXPECT_EQ(line.find(code), std::string::npos) << line;
            for (const auto& token : tokens) EXPECT_EQ(line.find(token), std::string::npos) << line;
            EXPECT_EQ(line.find(TelecomGateway::kAppSecret), std::string::npos) << line;
        }
        EXPECT_TRUE(sawHandler);
    }

    std::mutex codesMutex;
    std::vector<std::string> codes;
    // Filled and read on the test thread alone, so unlike codes it needs no lock.
    std::vector<std::string> tokens;
};

}  // namespace

// Fatal assertions inside verifyEndToEnd leave that helper but not the test, so the call stays the
// last statement here.
TEST_F(TelecomEndToEndTest, NumberVerificationOverTheHTTPRouteOnCellular) {
    verifyEndToEnd(platform::ReachabilityStatus::ReachableViaWWAN, "POST");
}

// The same steps and expectations as on cellular, so the cache, the single use of a code and
// delivery on the main thread are held to be independent of the route.
TEST_F(TelecomEndToEndTest, NumberVerificationOverTheSocketRouteOnWiFiWithACellularAddress) {
    verifyEndToEnd(platform::ReachabilityStatus::ReachableViaWiFi, "GET");
}
