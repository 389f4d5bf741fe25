// The China Mobile carrier handler: the client's answers turned into responses by operation and
// interface, the time-out handed to the client in milliseconds, and log lines without the token or
// the scrip.
#include <gtest/gtest.h>

#include <mutex>

#include "FakeNetwork.h"
#include "carriers/china-mobile/ZVBusiness/ZVServiceOperation.h"
#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"
#include "core/NVKCMVendorHandler.h"
#include "common/NVKConfiguration.h"
#include "monitoring/NVKLogger.h"
#include "platform/foundation/Clock.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Guards gLines. The sink appends to it while the log test clears and reads it, and each of those
// accesses takes this lock.
std::mutex gLinesMutex;
std::vector<std::string> gLines;
// Kept a plain function so that its address can be installed as the logger's console sink. It
// takes gLinesMutex itself, so nothing may log through it while that lock is held.
void captureLine(const std::string& line) {
    std::lock_guard lk(gLinesMutex);
    gLines.push_back(line);
}

enum class Op { Verify, Mask, Login };

// Only milestone is set on the state, so the handlers see defaults for the rest. The verify
// handler takes no info, so that argument is dropped for Op::Verify. The null return covers a
// value outside the enum, which the caller's ASSERT_TRUE would catch.
NVKResponseRef convert(Op op, std::int64_t milestone, const Value& result, const Value& info) {
    NVKCMVendorHandler::RequestState state;
    state.milestone = milestone;
    switch (op) {
        case Op::Verify: return NVKCMVendorHandler::cmVerifyTokenResultHandler(state, result);
        case Op::Mask: return NVKCMVendorHandler::cmMaskNumberResultHandler(state, result, info);
        case Op::Login: return NVKCMVendorHandler::cmLoginTokenResultHandler(state, result, info);
    }
    return nullptr;
}

// The same client answer maps to different codes by operation and milestone: a time-out on verify
// is 600015 with milestone 1 and 5555 with 0. Messages join code and text, with an ASCII comma for
// verify and mask but a full-width one for login, so the expected strings differ on purpose.
TEST(MobileHandlerAnswerTest, CodesByOperationAndInterface) {
    const Dictionary info{{"securityPhone", "138****0001"}};
    const Dictionary ok{{"resultCode", "103000"}, {"desc", "成功"}, {"traceId", "tr"}, {"token", "tk"}};
    // The success code without a token. It is enough for the mask operation, which needs only the
    // number, while verify and login turn it into failure 600011.
    const Dictionary noToken{{"resultCode", "103000"}, {"desc", "成功"}};
    const Dictionary timeout{{"resultCode", "200023"}, {"desc", "请求超时"}};
    const Dictionary refused{{"resultCode", "103101"}, {"desc", "签名错误"}};
    struct Case {
        const char* name;
        Op op;
        std::int64_t milestone;
        Value result;
        Value info;
        bool success;
        std::string code;
        std::string msg;
        std::string number;
        std::string accessCode;
    } cases[] = {
        {"verify ok", Op::Verify, 1, Value(ok), Value(info), true, "600000", "", "", "tk"},
        {"verify ok legacy", Op::Verify, 0, Value(ok), Value(info), true, "6666", "", "", "tk"},
        {"verify without token", Op::Verify, 1, Value(noToken), Value(info), false, "600011", "103000,成功", "", ""},
        {"verify time-out", Op::Verify, 1, Value(timeout), Value(info), false, "600015", "200023,请求超时", "", ""},
        {"verify time-out legacy", Op::Verify, 0, Value(timeout), Value(info), false, "5555", "200023,请求超时", "", ""},
        {"verify not a dictionary", Op::Verify, 1, Value("x"), Value(info), false, "600011", "移动返回数据结构不正确", "", ""},
        {"mask ok", Op::Mask, 1, Value(noToken), Value(info), true, "600000", "", "138****0001", ""},
        {"mask ok without number", Op::Mask, 1, Value(noToken), Value(Dictionary{}), true, "600000", "", "", ""},
        {"mask refused", Op::Mask, 1, Value(refused), Value(info), false, "600012", "103101,签名错误", "", ""},
        {"mask refused legacy", Op::Mask, 0, Value(refused), Value(info), false, "4444", "103101,签名错误", "", ""},
        {"login ok", Op::Login, 1, Value(ok), Value(info), true, "600000", "一键登录", "138****0001", "tk"},
        {"login ok legacy", Op::Login, 0, Value(ok), Value(info), true, "6668", "一键登录", "138****0001", "tk"},
        {"login without token", Op::Login, 1, Value(noToken), Value(info), false, "600011", "103000，成功", "", ""},
        {"login time-out", Op::Login, 1, Value(timeout), Value(info), false, "600015", "200023，请求超时", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the conversion, so the expiry computed inside can only be at or after
        // before + 120. The tolerance of 5 absorbs the time in between.
        const double before = platform::Clock::now().timeIntervalSince1970;
        auto r = convert(c.op, c.milestone, c.result, c.info);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->isSuccess, c.success);
        EXPECT_EQ(r->resultCode, c.code);
        EXPECT_EQ(r->msg, c.msg);
        EXPECT_EQ(r->number, c.number);
        EXPECT_EQ(r->accessCode, c.accessCode);
        // The raw answer must come back unchanged in every row, even the one that is the text "x"
        // and not a dictionary.
        EXPECT_EQ(r->carrierResultData, c.result);
        // Only a dictionary has a code and a text to copy. The row with plain text has neither, so
        // it is skipped here.
        if (c.result.isDictionary()) {
            EXPECT_EQ(r->carrierSdkCode, c.result["resultCode"].asString());
            EXPECT_EQ(r->carrierSdkMsg, c.result["desc"].asString());
        }
        // The lifetime of 120 seconds is checked for a successful verification only. The table
        // makes no claim about expiredTime for the other operations.
        if (c.op == Op::Verify && c.success) {
            EXPECT_NEAR(r->expiredTime, before + 120, 5);
        }
    }
}

TEST(MobileHandlerAnswerTest, LogLinesMaskTheTokenAndTheScrip) {
    {
        std::lock_guard lk(gLinesMutex);
        gLines.clear();
    }
    NVKLogger::setConsoleSink(&captureLine);
    NVKConfiguration::sharedInstance().setPrintLoggerEnable(true);
    // The token also sits inside the unrelated "echo" text, so hiding the value of the "token" key
    // alone would not pass. The masking has to find the token's text wherever it appears in the
    // line.
    const Dictionary result{{"resultCode", "103000"}, {"desc", "成功"}, {"token", "TOKEN-SECRET-1"},
                            {"echo", "TOKEN-SECRET-1 again"}};
    const Dictionary info{{"securityPhone", "138****0001"}, {"phonescrip", "SCRIP-SECRET-1"}};
    convert(Op::Login, 1, Value(result), Value(info));
    convert(Op::Verify, 1, Value(result), Value(info));
    // Printing goes off and the sink comes out before the lock below is taken. The mutex is not
    // recursive, so a line logged from this thread with the sink still in place would deadlock.
    NVKConfiguration::sharedInstance().setPrintLoggerEnable(false);
    NVKLogger::setConsoleSink(nullptr);
    std::lock_guard lk(gLinesMutex);
    // Keeps the test from passing on nothing: with no captured lines the loop would check no line
    // at all, so at least the login line must have been seen.
    bool sawLogin = false;
    for (const auto& line : gLines) {
        sawLogin = sawLogin || line.find("ZVSDKLogin getAuthorizationWithModel") != std::string::npos;
        EXPECT_EQ(line.find("TOKEN-SECRET-1"), std::string::npos) << line;
        EXPECT_EQ(line.find("SCRIP-SECRET-1"), std::string::npos) << line;
    }
    EXPECT_TRUE(sawLogin);
}

// The time-out reaches the client in milliseconds, with the request type and capability of the call.
TEST(MobileHandlerRequestTest, TimeOutTypeAndCapabilityGoToTheClient) {
    testsupport::TempHome home;
    auto network = std::make_shared<mobiletest::FakeNetwork>();
    // Installed before the handler starts any run. This fake has no script, so it records requests
    // and drops their completions.
    ZVServiceOperation::setNetworkClass(mobiletest::networkClassOf(network));
    auto config = std::make_shared<NVKVendorConfig>();
    config->vendorKey = "cm_zyhl";
    config->vendorAccessId = "app-1";
    config->vendorAccessSecret = "key-1";
    auto handler = NVKCMVendorHandler::initWithVendorConfig(config);
    // Creating the handler already publishes the access id to the memory store, before any request
    // is made.
    EXPECT_EQ(ZVSDKStorage::memoryObjectWithKey("appid").asString(), "app-1");
    EXPECT_FALSE(ZVSDKStorage::memoryObjectWithKey("SDK-Debug-Control").asBool());
    // Time-outs come in as seconds and are stored as milliseconds: the text "2.5" gives 2500.
    // Zero, a negative value and a missing parameter all give 3000.
    struct Case {
        Value timeout;
        double ms;
    } cases[] = {{Value("2.5"), 2500}, {Value(0), 3000}, {Value(-1), 3000}, {Value(), 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout.description());
        auto request = NVKRequest::requestWithServiceType(8);
        request->milestone = 1;
        // The null row leaves the parameter out altogether, so it covers a request that never set
        // a time-out.
        if (!c.timeout.isNull()) request->setParam("timeout", c.timeout);
        handler->getLoginTokenWithRequest(request, nullptr);
        // Read straight after the call with no wait, so the handler must store these values before
        // it returns.
        EXPECT_DOUBLE_EQ(ZVSDKStorage::memoryObjectWithKey("timeOut").asDouble(), c.ms);
        EXPECT_EQ(ZVSDKStorage::memoryObjectWithKey("userCapaid").asString(), "200");
        EXPECT_EQ(ZVSDKStorage::memoryObjectWithKey("requestType").asString(), "loginAuth_ios");
    }
    // Overwrites the request type left by the login calls above, which shows that each operation
    // stores its own.
    handler->getMaskNumberWithRequest(NVKRequest::requestWithServiceType(7), nullptr);
    EXPECT_EQ(ZVSDKStorage::memoryObjectWithKey("requestType").asString(), "preGetMobile_ios");
    // The runs end (no network answers them) and leave nothing running.
    EXPECT_TRUE(testsupport::runMainUntil([] { return ZVServiceOperation::activeRuns() == 0; }, 10));
    // Comes after the wait for active runs, so that no run of this test sees the network class or
    // the memory store change under it.
    ZVServiceOperation::setNetworkClass(nullptr);
    ZVSDKStorage::resetMemory();
}

}  // namespace
