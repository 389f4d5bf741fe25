// The China Telecom carrier handler: time-out reading, the codes of each outcome by operation and
// interface, the route, the call-once slot, faults of the gateway, and log lines without credentials.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "FlowSupport.h"
#include "core/NVKCTVendorHandler.h"
#include "common/NVKConfiguration.h"
#include "monitoring/NVKLogger.h"
#include "core/NVKVendorHandlerSupport.h"
#include "gateways/TelecomGateway.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "support/TestSupport.h"

using gateways::Fault;
using gateways::HTTPAnswer;
using gateways::TelecomGateway;
using platform::Dictionary;
using platform::Value;
using Support = NVKVendorHandlerSupport;

namespace {

// Lines are logged from whichever thread the handler runs on, while the test reads them from its
// own, so gLines is touched only under this mutex.
std::mutex gLinesMutex;
std::vector<std::string> gLines;
void captureLine(const std::string& line) {
    std::lock_guard lk(gLinesMutex);
    gLines.push_back(line);
}
// Hands out a copy, so a test can walk the lines without holding the lock while further lines
// still arrive.
std::vector<std::string> capturedLines() {
    std::lock_guard lk(gLinesMutex);
    return gLines;
}
// Run in SetUp and again before cases that search the log, so that a line left by an earlier
// request cannot satisfy the search.
void clearLines() {
    std::lock_guard lk(gLinesMutex);
    gLines.clear();
}

enum class Op { Verify, Mask, Login };

// Changes one field of the shared device profile. The handler picks its route from it: cellular
// gives the HTTP load, Wi-Fi the socket load.
void setReachability(platform::ReachabilityStatus status) {
    platform::DeviceProfile::update([status](platform::DeviceProfile& p) { p.reachability = status; });
}

// Every response a request produced, when the first came and on which thread.
struct Outcome {
    // The completion may run on another thread than the one polling count(), so the fields below
    // are read and written under this mutex.
    std::mutex mutex;
    std::vector<NVKResponseRef> responses;
    // Stays at -1 until the first response. Like onMain, it is set by that response alone, so a
    // late second answer cannot change the measured time.
    double seconds = -1;
    bool onMain = false;

    std::size_t count() {
        std::lock_guard lk(mutex);
        return responses.size();
    }
    // Null when nothing has come yet, so tests assert a count of one before they use the result.
    NVKResponseRef first() {
        std::lock_guard lk(mutex);
        return responses.empty() ? nullptr : responses.front();
    }
};

// A success answer of the gateway with the given data entries (sealed under the request's key).
HTTPAnswer answerWithData(const TelecomGateway::PreAuth& pa, const Dictionary& data, int result = 0) {
    // The result and the message stay readable outside the sealed data. That lets a test combine a
    // refusal such as 103 with data that still holds an access code.
    Dictionary answer{{"result", result},
                      {"msg", "success"},
                      {"data", TelecomGateway::seal(platform::writeJSON(Value(data)).value_or(""), pa.randomKey).value_or("")}};
    return HTTPAnswer::json(200, platform::writeJSON(Value(answer)).value_or(""));
}

// Gives each test a fresh loopback gateway, a handler configured for it and a captured log. Tests
// steer the gateway by script or fault, send requests through run(), and check the responses and
// the log lines.
class TelecomHandlerTest : public flows::FlowTest {
protected:
    // One certificate authority serves the whole suite. Each test builds its own gateway from it,
    // and the wrong-host case reuses it so that only the host name is at fault.
    static void SetUpTestSuite() { ca_ = std::make_shared<gateways::TestCA>(); }
    static void TearDownTestSuite() { ca_.reset(); }

    void SetUp() override {
        FlowTest::SetUp();
        // The listed host is the one the certificate is issued for. It has to match the address
        // the client connects to, or the request ends with 80003 as in the wrong-host case.
        gateway = std::make_unique<TelecomGateway>(TelecomGateway::Options{ca_, {"127.0.0.1"}});
        gateway->installSettings(true);
        handler = NVKCTVendorHandler::initWithVendorConfig(config());
        clearLines();
        NVKLogger::setConsoleSink(&captureLine);
        NVKConfiguration::sharedInstance().setPrintLoggerEnable(true);
    }

    void TearDown() override {
        // The handler goes first and the queued work is run off while the gateway still exists.
        // Only then is the gateway destroyed, so nothing left over from the test runs against a
        // dead server.
        handler.reset();
        testsupport::settle();
        gateway.reset();
        // These settings are process-wide. Left in place, they would point later tests at the
        // address and the CA file of a gateway that is gone.
        for (const char* key : {"quillon.preauthBaseURL", "tls.caFile"}) platform::Settings::shared().remove(key);
        FlowTest::TearDown();
    }

    static NVKVendorConfigRef config(const std::string& secret = TelecomGateway::kAppSecret) {
        auto c = std::make_shared<NVKVendorConfig>();
        c->sceneCode = std::string("scene-a");
        c->vendorKey = std::string("ct_sjl");
        c->vendorAccessId = std::string(TelecomGateway::kAppKey);
        c->vendorAccessSecret = secret;
        return c;
    }

    // The milestone chooses the family of result codes: 1 gives the six-digit ones and 0 the
    // legacy four-digit ones, so a failed verification reads 600011 or 4444. Without a time-out
    // the parameter is not set at all, which is how the absent case is made.
    static NVKRequestRef request(const std::optional<Value>& timeout, std::int64_t milestone = 1) {
        auto r = NVKRequest::requestWithServiceType(6);
        r->milestone = milestone;
        if (timeout) r->setParam("timeout", *timeout);
        return r;
    }

    // Sends one request and runs the main queue until it answers, then whatever is still queued, so
    // that a wrong second answer would be seen; `linger` seconds more for a peer that answers late.
    std::shared_ptr<Outcome> run(Op op, const NVKRequestRef& rq, double wait = 3.0, double linger = 0) {
        // Shared with the completion, because an answer may still arrive after run() has given up
        // and returned. A local object would be gone by then.
        auto out = std::make_shared<Outcome>();
        // Taken before the request is sent, so the measured time covers everything the handler
        // does, including choosing the route.
        const auto start = std::chrono::steady_clock::now();
        NVKCompletion complete = [out, start](const NVKResponseRef& r) {
            std::lock_guard lk(out->mutex);
            // Only the first answer fixes the time and the thread. Later ones are still added to
            // the list, which is how a count other than one reveals a double answer.
            if (out->responses.empty()) {
                out->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                out->onMain = platform::dispatch::MainQueue::isMainThread();
            }
            out->responses.push_back(r);
        };
        switch (op) {
            case Op::Verify: handler->getVerifyTokenWithRequest(rq, complete); break;
            case Op::Mask: handler->getMaskNumberWithRequest(rq, complete); break;
            case Op::Login: handler->getLoginTokenWithRequest(rq, complete); break;
        }
        // Ends at the first answer or after `wait` seconds. Running out of time is not reported
        // here; the caller notices it because the count is still 0.
        testsupport::runMainUntil([&] { return out->count() > 0; }, wait);
        // The condition never holds, so this keeps the main queue running for the full `linger`
        // time.
        if (linger > 0) testsupport::runMainUntil([] { return false; }, linger);
        testsupport::settle();
        return out;
    }

    static std::shared_ptr<gateways::TestCA> ca_;
    std::unique_ptr<TelecomGateway> gateway;
    std::shared_ptr<NVKCTVendorHandler> handler;
};

// The static member declared in the fixture needs this one definition outside the class. It stays
// empty until SetUpTestSuite fills it.
std::shared_ptr<gateways::TestCA> TelecomHandlerTest::ca_;

}  // namespace

TEST(VendorHandlerSupportTest, TimeOutIsTextOrNumberAndOtherwiseThreeSeconds) {
    struct Case {
        const char* name;
        Value value;
        double seconds;
    } cases[] = {
        {"text 2.5", Value("2.5"), 2.5},
        {"number 4", Value(4), 4.0},
        {"number 0.25", Value(0.25), 0.25},
        {"zero", Value(0), 3.0},
        {"minus one", Value(-1), 3.0},
        {"absent", Value(), 3.0},
        {"text with a tail", Value(" 1.5s"), 1.5},
        {"text without a number", Value("soon"), 3.0},
        {"negative text", Value("-2"), 3.0},
        {"not finite", Value("inf"), 3.0},
        {"a dictionary", Value(Dictionary{{"timeout", 5}}), 3.0},
    };
    // Text is read up to the end of its leading number, so " 1.5s" gives 1.5. Whatever yields no
    // positive finite number falls back to 3: zero, -1, "-2", "soon", "inf", a missing value or a
    // dictionary.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Support::timeoutSeconds(c.value), c.seconds) << c.name;
}

TEST(VendorHandlerSupportTest, CodesByInterfaceAndTypeCheckedReading) {
    using O = Support::Operation;
    // Interface 0 has its own four-digit codes, while the other values tried here (1, 2 and 7)
    // share the six-digit ones. China Mobile's login differs on interface 0 only, with 6668 in
    // place of 6666.
    EXPECT_EQ(Support::successCode(1), "600000");
    EXPECT_EQ(Support::successCode(0), "6666");
    EXPECT_EQ(Support::chinaMobileLoginSuccessCode(0), "6668");
    EXPECT_EQ(Support::chinaMobileLoginSuccessCode(2), "600000");
    EXPECT_EQ(Support::timeoutCode(0), "5555");
    EXPECT_EQ(Support::timeoutCode(7), "600015");
    EXPECT_EQ(Support::failureCode(O::VerifyToken, 1), "600011");
    EXPECT_EQ(Support::failureCode(O::LoginToken, 1), "600011");
    // On the newer interface a failed masked number has its own code, 600012, while verification
    // and login share 600011. On interface 0 the three operations fall together on 4444.
    EXPECT_EQ(Support::failureCode(O::MaskNumber, 1), "600012");
    for (O op : {O::VerifyToken, O::MaskNumber, O::LoginToken}) EXPECT_EQ(Support::failureCode(op, 0), "4444");

    // Reading text never converts: the number 5 under "n" gives an empty text, not "5", just as
    // null, a missing key and a value that is no dictionary do.
    const Value answer(Dictionary{{"s", "x"}, {"n", 5}, {"null", Value()}});
    EXPECT_EQ(Support::text(answer, "s"), "x");
    EXPECT_EQ(Support::text(answer, "n"), "");
    EXPECT_EQ(Support::text(answer, "missing"), "");
    EXPECT_EQ(Support::text(Value("not a dictionary"), "s"), "");

    EXPECT_EQ(Support::resultCode(Value(0)), "0");
    EXPECT_EQ(Support::resultCode(Value("0")), "0");
    // A whole number held as floating point must come out without decimals, since the codes are
    // compared as text: 80001.0 becomes "80001".
    EXPECT_EQ(Support::resultCode(Value(80001.0)), "80001");
    // A missing result or one of an unreadable type gets the marker -99999, which keeps it apart
    // from the success value 0.
    EXPECT_EQ(Support::resultCode(Value()), "-99999");
    EXPECT_EQ(Support::resultCode(Value(platform::Array{})), "-99999");

    EXPECT_DOUBLE_EQ(Support::seconds(Value("120")), 120);
    EXPECT_DOUBLE_EQ(Support::seconds(Value(600)), 600);
    // Reading is lenient here: true counts as 1, and a value that cannot be a number gives 0
    // instead of an error.
    EXPECT_DOUBLE_EQ(Support::seconds(Value(true)), 1);
    EXPECT_DOUBLE_EQ(Support::seconds(Value(Dictionary{})), 0);
}

TEST(VendorHandlerSupportTest, MaskedDescriptionHidesCredentialsWhereverTheyAre) {
    const Value answer(Dictionary{{"accessCode", "AC-SECRET-1"},
                                  {"result", 0},
                                  {"msg", "echo AC-SECRET-1 back"},
                                  {"token", "TOKEN-XYZ"},
                                  {"access_code", Dictionary{{"v", "nested"}}},
                                  {"appSecret", "S-1"},
                                  {"empty_token", ""},
                                  {"list", platform::Array{Value("AC-SECRET-1"), Value("fine")}},
                                  {"number", "189****0001"}});
    // Two ways of hiding are at work. Entries under credential-like keys are masked whole, even a
    // nested dictionary. The values passed as the second argument are also masked wherever they
    // turn up, so the access code vanishes from "msg" and from the list, whose keys look harmless.
    const std::string text = Support::maskedDescription(answer, {"AC-SECRET-1"});
    for (const char* secret : {"AC-SECRET-1", "TOKEN-XYZ", "nested", "S-1"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    // The masking must not swallow everything: the already shortened number and the harmless list
    // entry stay readable for whoever studies the log.
    EXPECT_NE(text.find("189****0001"), std::string::npos);
    EXPECT_NE(text.find("fine"), std::string::npos);
    EXPECT_NE(text.find(Support::kLogMask), std::string::npos);

    auto error = std::make_shared<platform::Error>("QuillonNetworkErrorDomain", 103,
                                                   Dictionary{{"accessCode", "AC-2"}, {"msg", "refused"}});
    // No secret values are passed for the error, so AC-2 can be hidden only because of the key it
    // stands under. The error code and the message have to survive.
    const std::string e = Support::maskedDescription(error);
    EXPECT_EQ(e.find("AC-2"), std::string::npos);
    EXPECT_NE(e.find("Code=103"), std::string::npos);
    EXPECT_NE(e.find("refused"), std::string::npos);
}

TEST(VendorHandlerSupportTest, CallOnceSlotHandsTheCompletionToOneTakerOnly) {
    // Atomic because a second taker would call the completion from another thread at the same
    // time, and both calls must be counted.
    std::atomic<int> calls{0};
    auto slot = std::make_shared<NVKCallOnceSlot>([&](const NVKResponseRef&) { ++calls; });
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i)
        racers.emplace_back([slot] {
            // take() removes the completion as it hands it over, so one of the eight threads gets
            // it and the others get an empty one. Checking isEmpty() first and taking afterwards
            // would leave a gap between the two steps.
            if (auto c = slot->take()) c(nullptr);
        });
    // The threads are joined before the count is read; otherwise a late second call could be
    // missed.
    for (auto& t : racers) t.join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(slot->isEmpty());
    EXPECT_FALSE(slot->take());
}

TEST_F(TelecomHandlerTest, TimeOutReachesTheClientAsReadFromTheRequest) {
    struct Case {
        const char* name;
        std::optional<Value> timeout;
        const char* logged;
    } cases[] = {
        {"text 2.5", Value("2.5"), "timeout = 2.500000 s"},
        {"zero", Value(0), "timeout = 3.000000 s"},
        {"minus one", Value(-1), "timeout = 3.000000 s"},
        {"absent", std::nullopt, "timeout = 3.000000 s"},
    };
    // The request succeeds in each case, so the answer alone cannot show which time-out was used.
    // The handler's log line does: "2.5" has to appear there as 2.500000 s.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearLines();
        auto out = run(Op::Verify, request(c.timeout));
        ASSERT_EQ(out->count(), 1u);
        EXPECT_EQ(out->first()->resultCode, "600000");
        bool seen = false;
        for (const auto& line : capturedLines())
            if (line.find("QuillonSDK requestPreAuthCode:isReachableViaWWAN:completion:") != std::string::npos)
                seen = seen || line.find(c.logged) != std::string::npos;
        EXPECT_TRUE(seen) << "no log line with " << c.logged;
    }
    // The text time-out bounds the request: a silent gateway is given up after 0.3 s.
    gateway->server(true).setFault(Fault::Delay);
    // The gateway would answer after 1.0 s, but the request allows 0.3 s. An end within 0.8 s with
    // code 600015 can therefore come only from the time-out, not from the late answer.
    gateway->server(true).setDelaySeconds(1.0);
    auto out = run(Op::Verify, request(Value("0.3")));
    ASSERT_EQ(out->count(), 1u);
    EXPECT_EQ(out->first()->resultCode, "600015");
    EXPECT_LE(out->seconds, 0.8);
}

TEST_F(TelecomHandlerTest, CompletionAnswersBecomeResponsesByOperationAndInterface) {
    using O = NVKCTVendorHandler::RequestState;
    // Each row gives an answer as the carrier's client would deliver it and the response it must
    // become. The handler functions are called directly, so no request goes to the gateway. A
    // failure's message joins the carrier's result and text, as in "103,号码不支持", while a success
    // leaves it empty.
    struct Case {
        const char* name;
        bool mask;
        std::int64_t milestone;
        Value answer;
        bool success;
        const char* code;
        const char* msg;
        const char* number;
        const char* sdkCode;
        // Seconds the access code lives, counted from the moment of the answer. It may come as a
        // number or as text, so "120" means 120; without an entry it is 0.
        double lifetime;
    } cases[] = {
        {"verification with number and code", false, 1,
         Value(Dictionary{{"result", 0}, {"msg", "success"}, {"number", "189****0001"}, {"accessCode", "AC"}, {"reqId", "R1"},
                          {"expiredTime", 600}}),
         true, "600000", "", "", "0", 600},
        {"masked number keeps the number", true, 1,
         Value(Dictionary{{"result", 0}, {"msg", "success"}, {"number", "189****0001"}, {"accessCode", "AC"}, {"reqId", "R1"},
                          {"expiredTime", "120"}}),
         true, "600000", "", "189****0001", "0", 120},
        {"legacy success, result as text", false, 0,
         Value(Dictionary{{"result", "0"}, {"number", "1"}, {"accessCode", "AC"}}), true, "6666", "", "", "0", 0},
        {"login token without number", false, 1,
         Value(Dictionary{{"result", 0}, {"msg", "success"}, {"accessCode", "AC"}}), false, "600011", "0,success", "", "0", 0},
        {"masked number without access code", true, 1,
         Value(Dictionary{{"result", 0}, {"msg", "success"}, {"number", "1"}}), false, "600012", "0,success", "", "0", 0},
        {"legacy refusal", false, 0, Value(Dictionary{{"result", 103}, {"msg", "号码不支持"}}), false, "4444", "103,号码不支持",
         "", "103", 0},
        {"result of no readable type, message not text", true, 1, Value(Dictionary{{"result", platform::Array{}}, {"msg", 5}}),
         false, "600012", "-99999,", "", "-99999", 0},
        {"answer that is no dictionary", false, 1, Value("jsonp"), false, "600011", "电信返回数据结构不正确", "", "", 0},
        {"masked number, no dictionary, legacy", true, 0, Value(platform::Array{}), false, "4444", "电信返回数据结构不正确", "", "",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        O state;
        state.milestone = c.milestone;
        state.isGetMaskNumber = c.mask;
        NVKResponseRef got;
        int calls = 0;
        // A new slot for each row, as a slot serves a single answer. Both handlers below get the
        // same one.
        auto slot = std::make_shared<NVKCallOnceSlot>([&](const NVKResponseRef& r) {
            ++calls;
            got = r;
        });
        // Read before the handler runs, because the expiry is an absolute time: a lifetime of 600
        // has to land within two seconds of this moment plus 600.
        const double before = Support::now();
        NVKCTVendorHandler::ctPreAuthCompletionHandler(state, c.answer, slot);
        // A second answer for the same request (here the failure) is dropped.
        NVKCTVendorHandler::ctPreAuthFailureHandler(state, std::make_shared<platform::Error>("d", 80000), slot);
        ASSERT_EQ(calls, 1);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->isSuccess, c.success);
        EXPECT_EQ(got->resultCode, c.code);
        EXPECT_EQ(got->msg, c.msg);
        EXPECT_EQ(got->number, c.number);
        EXPECT_EQ(got->carrierSdkCode, c.sdkCode);
        // The raw answer is kept as it came, even when it is not a dictionary, so the caller can
        // still see what the carrier sent.
        EXPECT_EQ(got->carrierResultData, c.answer);
        if (c.success) {
            EXPECT_EQ(got->accessCode, "AC");
            EXPECT_NEAR(got->expiredTime, before + c.lifetime, 2.0);
        } else {
            // A failed response carries no expiry at all, even if the answer named a lifetime.
            EXPECT_EQ(got->expiredTime, 0);
        }
        if (c.answer.isDictionary()) {
            EXPECT_EQ(got->carrierTraceId, Support::text(c.answer, "reqId"));
        }
    }
}

TEST_F(TelecomHandlerTest, FailureAnswersKeepTheErrorAndMapTheTimeOut) {
    struct Case {
        const char* name;
        bool mask;
        std::int64_t milestone;
        std::int64_t error;
        const char* code;
    } cases[] = {
        {"network error for a masked number", true, 1, 80001, "600012"},
        {"time-out", false, 1, 80000, "600015"},
        {"legacy time-out of a masked number", true, 0, 80000, "5555"},
        {"certificate", false, 1, 80003, "600011"},
        {"legacy refusal", false, 0, 103, "4444"},
        {"no result", false, 1, -98760, "600011"},
    };
    // The error 80000 alone becomes the time-out code, 600015 or the legacy 5555, whichever
    // operation was asked. The other errors take the failure code of the operation, so 80001 gives
    // 600012 for a masked number.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NVKCTVendorHandler::RequestState state;
        state.milestone = c.milestone;
        state.isGetMaskNumber = c.mask;
        // The message and the request id that end up in the response are carried in the error's
        // own dictionary.
        const Dictionary info{{"msg", "网络错误"}, {"resultCode", std::to_string(c.error)}, {"reqId", "REQ-9"}};
        NVKResponseRef got;
        int calls = 0;
        auto slot = std::make_shared<NVKCallOnceSlot>([&](const NVKResponseRef& r) {
            ++calls;
            got = r;
        });
        NVKCTVendorHandler::ctPreAuthFailureHandler(state, std::make_shared<platform::Error>("QuillonNetworkErrorDomain", c.error, info),
                                                    slot);
        // The reverse of the previous test: the failure has already emptied the slot, so this
        // later answer must not reach the caller.
        NVKCTVendorHandler::ctPreAuthCompletionHandler(state, Value(Dictionary{{"result", 0}}), slot);
        ASSERT_EQ(calls, 1);
        EXPECT_FALSE(got->isSuccess);
        EXPECT_EQ(got->resultCode, c.code);
        EXPECT_EQ(got->msg, std::to_string(c.error) + ",网络错误");
        EXPECT_EQ(got->carrierSdkCode, std::to_string(c.error));
        EXPECT_EQ(got->carrierSdkMsg, "网络错误");
        EXPECT_EQ(got->carrierTraceId, "REQ-9");
        EXPECT_EQ(got->carrierResultData, Value(info));
    }
}

TEST_F(TelecomHandlerTest, OperationsOverTheGateway) {
    // Verification and masked number succeed; the number goes to the masked-number answer only.
    for (Op op : {Op::Verify, Op::Mask}) {
        auto out = run(op, request(Value(2)));
        ASSERT_EQ(out->count(), 1u);
        auto r = out->first();
        EXPECT_TRUE(r->isSuccess);
        EXPECT_EQ(r->resultCode, "600000");
        EXPECT_EQ(r->accessCode, gateway->issuedAccessCodes().back());
        // The gateway sends the number in both cases. Verification needs it in order to succeed
        // but does not pass it on.
        EXPECT_EQ(r->number, op == Op::Mask ? TelecomGateway::kNumber : "");
        // The trace id is the id the client sent in its request header, so a response can be
        // matched to the exchange at the gateway.
        EXPECT_EQ(r->carrierTraceId, gateway->preAuths().back().http.header("reqId"));
        EXPECT_NEAR(r->expiredTime, Support::now() + 600, 5);
    }
    // A login token without the number fails.
    gateway->setPreAuthScript([](TelecomGateway&, const TelecomGateway::PreAuth& pa) {
        // The answer says result 0 but has no "number" entry. That is enough to fail the request,
        // and the message still reads "0,success" because it repeats what the carrier said.
        return answerWithData(pa, Dictionary{{"accessCode", "AC-NO-NUMBER"}, {"expiredTime", 600}});
    });
    auto login = run(Op::Login, request(Value(2)));
    ASSERT_EQ(login->count(), 1u);
    EXPECT_FALSE(login->first()->isSuccess);
    EXPECT_EQ(login->first()->resultCode, "600011");
    EXPECT_EQ(login->first()->msg, "0,success");
    // An answer that is not JSON: a network error for a masked number.
    gateway->setPreAuthScript(nullptr);
    // With the script removed the gateway is back to its usual answer, so the failure below comes
    // from the fault alone.
    gateway->server(true).setFault(Fault::NotJSON);
    auto mask = run(Op::Mask, request(Value(2)));
    ASSERT_EQ(mask->count(), 1u);
    EXPECT_EQ(mask->first()->resultCode, "600012");
    EXPECT_EQ(mask->first()->carrierSdkCode, "80001");
    // The expected text is built from the response's own carrier message, which leaves the wording
    // open. The next check makes sure that this message is not empty.
    EXPECT_EQ(mask->first()->msg, "80001," + mask->first()->carrierSdkMsg);
    EXPECT_FALSE(mask->first()->carrierSdkMsg.empty());
}

TEST_F(TelecomHandlerTest, RouteIsChosenOncePerRequestFromCellularReachability) {
    struct Case {
        const char* name;
        platform::ReachabilityStatus reachability;
        const char* method;
        const char* logged;
    } cases[] = {
        {"cellular reachability: HTTP load", platform::ReachabilityStatus::ReachableViaWWAN, "POST", "isReachableViaWWAN = 1"},
        {"Wi-Fi with cellular data on: socket load", platform::ReachabilityStatus::ReachableViaWiFi, "GET",
         "isReachableViaWWAN = 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, because the script below leaves the reachability flipped.
        setReachability(c.reachability);
        // The network changes while the request is on its way: the request keeps its route.
        gateway->setPreAuthScript([](TelecomGateway& g, const TelecomGateway::PreAuth& pa) {
            // Runs while the gateway is handling the request, after the route was chosen. A
            // handler that read the reachability again later would log the other value or send a
            // second request.
            const bool wasCellular = platform::DeviceProfile::current()->reachability == platform::ReachabilityStatus::ReachableViaWWAN;
            setReachability(wasCellular ? platform::ReachabilityStatus::ReachableViaWiFi : platform::ReachabilityStatus::ReachableViaWWAN);
            return g.successAnswer(pa.randomKey);
        });
        clearLines();
        const std::size_t before = gateway->preAuths().size();
        auto out = run(Op::Verify, request(Value(2)));
        ASSERT_EQ(out->count(), 1u);
        EXPECT_EQ(out->first()->resultCode, "600000");
        // Exactly one new request: the change of network must not make the handler try again over
        // the other route.
        ASSERT_EQ(gateway->preAuths().size(), before + 1);
        EXPECT_EQ(gateway->preAuths().back().http.method, c.method);
        {
            std::lock_guard lk(out->mutex);
            // Checks both directions: the GET of the socket route answers on the main thread, and
            // the POST of the HTTP route answers off it.
            EXPECT_EQ(out->onMain, std::string(c.method) == "GET") << "socket route answers on the main queue";
        }
        int lines = 0;
        for (const auto& line : capturedLines())
            if (line.find("QuillonSDK requestPreAuthCode") != std::string::npos) {
                ++lines;
                EXPECT_NE(line.find(c.logged), std::string::npos) << line;
            }
        EXPECT_EQ(lines, 1);
    }
}

TEST_F(TelecomHandlerTest, GatewayFaultsAnswerOnceWithTheDocumentedCodeWithinTheTimeOut) {
    enum class Cert { Trusted, Untrusted, WrongHost };
    struct Case {
        const char* name;
        // The fault acts in the server below the carrier's protocol (silence, a reset, raw bytes),
        // while the script decides the content of a well-formed HTTP answer. A null script leaves
        // the gateway's usual answer.
        Fault fault;
        TelecomGateway::PreAuthScript script;
        const char* code;
        const char* sdkCode;
        Cert cert = Cert::Trusted;
        std::string raw = {};
    } cases[] = {
        {"silent gateway", Fault::Delay, nullptr, "600015", "80000"},
        {"closed early", Fault::CloseWithoutAnswer, nullptr, "600011", "80002"},
        {"reset", Fault::Reset, nullptr, "600011", "80002"},
        {"untrusted certificate", Fault::None, nullptr, "600011", "80003", Cert::Untrusted},
        {"certificate for another host", Fault::None, nullptr, "600011", "80003", Cert::WrongHost},
        {"malformed HTTP", Fault::RawAnswer, nullptr, "600011", "80001", Cert::Trusted, "not HTTP at all\r\n\r\n"},
        {"malformed JSON", Fault::None,
         [](TelecomGateway&, const TelecomGateway::PreAuth&) { return HTTPAnswer::json(200, R"({"result":0,"msg":"cut)"); }, "600011",
         "80001"},
        {"30002 without usable addresses", Fault::None,
         [](TelecomGateway&, const TelecomGateway::PreAuth& pa) { return TelecomGateway::answer30002(pa.randomKey, R"({"urls":[]})"); },
         "600011", "30002"},
        {"redirect loop", Fault::None,
         [](TelecomGateway& g, const TelecomGateway::PreAuth& pa) { return TelecomGateway::loopAnswer(g.baseURL(pa.tls)); }, "600011",
         "80001"},
    };
    for (auto reachability : {platform::ReachabilityStatus::ReachableViaWWAN, platform::ReachabilityStatus::ReachableViaWiFi}) {
        setReachability(reachability);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(reachability == platform::ReachabilityStatus::ReachableViaWWAN ? "HTTP: " : "socket: ") + c.name);
            // Only the silent case ends on the time-out; the others end on their own, so theirs is
            // long enough for a loaded machine to finish a redirect loop of TLS hops.
            const double timeout = c.fault == Fault::Delay ? 0.4 : 5.0;
            std::unique_ptr<TelecomGateway> other;
            std::shared_ptr<gateways::TestCA> stranger;
            // Points at the gateway this case talks to: the fixture's own, or the one built below
            // with a bad certificate.
            TelecomGateway* g = gateway.get();
            if (c.cert != Cert::Trusted) {
                // Each bad certificate is wrong in one way only. The untrusted one names the right
                // host but comes from an unknown authority; the other comes from the suite's
                // authority but names another host.
                if (c.cert == Cert::Untrusted) stranger = std::make_shared<gateways::TestCA>("Stranger CA");
                other = std::make_unique<TelecomGateway>(
                    TelecomGateway::Options{c.cert == Cert::Untrusted ? stranger : ca_,
                                            {c.cert == Cert::Untrusted ? "127.0.0.1" : gateways::TestCA::kOtherHost}});
                g = other.get();
                // Only the address is changed. The CA setting still belongs to the fixture's
                // gateway, which is why the stranger's certificate is not accepted.
                platform::Settings::shared().set("quillon.preauthBaseURL", g->baseURL(true));
            } else {
                // Puts the address back, as a certificate case before this one may have left it
                // pointing at a gateway that no longer exists.
                gateway->installSettings(true);
            }
            // The fault, delay, raw bytes and script are all set for every case, so nothing
            // carries over from the one before.
            g->server(true).setFault(c.fault);
            g->server(true).setDelaySeconds(0.7);
            g->server(true).setRawAnswer(c.raw);
            g->setPreAuthScript(c.script);
            // The silent gateway answers at 0.7 s, after the time-out: wait past it for a second answer.
            const bool silent = c.fault == Fault::Delay;
            // For the silent gateway the time-out ends the request at 0.4 s. The extra 0.6 s reach
            // to about 1.0 s, past the late answer at 0.7 s, so a second response would be
            // counted.
            auto out = run(Op::Verify, request(Value(timeout)), timeout + 2.0, silent ? 0.6 : 0);
            ASSERT_EQ(out->count(), 1u);
            auto r = out->first();
            EXPECT_FALSE(r->isSuccess);
            EXPECT_EQ(r->resultCode, c.code);
            EXPECT_EQ(r->carrierSdkCode, c.sdkCode);
            EXPECT_EQ(r->msg, std::string(c.sdkCode) + "," + r->carrierSdkMsg);
            {
                std::lock_guard lk(out->mutex);
                // For the silent case the limit is 0.9 s, which the late answer at 0.7 s would
                // also meet. It is the code 600015 that shows the time-out ended the request.
                EXPECT_LE(out->seconds, timeout + 0.5);
            }
            if (c.cert != Cert::Trusted) {
                // The connection has to be refused before any HTTP is sent, so the server must not
                // have counted a request.
                EXPECT_EQ(g->server(true).requestCount(), 0u) << "a request reached an untrusted server";
            }
            g->server(true).setFault(Fault::None);
            g->setPreAuthScript(nullptr);
        }
    }
}

TEST_F(TelecomHandlerTest, LogLinesNeverCarryTheAccessCodeOrTheSecret) {
    for (auto reachability : {platform::ReachabilityStatus::ReachableViaWWAN, platform::ReachabilityStatus::ReachableViaWiFi}) {
        setReachability(reachability);
        // Two routes with two operations each make four requests, so both the HTTP and the socket
        // path write their log lines.
        for (Op op : {Op::Verify, Op::Mask}) ASSERT_EQ(run(op, request(Value(2)))->count(), 1u);
    }
    // A refusal whose answer still carries an access code.
    gateway->setPreAuthScript([](TelecomGateway&, const TelecomGateway::PreAuth& pa) {
        // The result 103 makes this a refusal, yet the sealed data still opens to an access code
        // that the handler could log.
        return answerWithData(pa, Dictionary{{"accessCode", "AC-IN-A-REFUSAL"}, {"number", "1"}}, 103);
    });
    auto refused = run(Op::Verify, request(Value(2)));
    ASSERT_EQ(refused->count(), 1u);
    EXPECT_EQ(refused->first()->resultCode, "600011");

    auto codes = gateway->issuedAccessCodes();
    // This code comes from the script and not from the gateway's own issue list, so it is added by
    // hand: four issued codes and this one make five.
    codes.push_back("AC-IN-A-REFUSAL");
    ASSERT_EQ(codes.size(), 5u);
    int handlerLines = 0;
    for (const auto& line : capturedLines()) {
        if (line.find("QuillonSDK requestPreAuthCode") != std::string::npos) ++handlerLines;
        for (const auto& code : codes) EXPECT_EQ(line.find(code), std::string::npos) << line;
        EXPECT_EQ(line.find(TelecomGateway::kAppSecret), std::string::npos) << line;
    }
    // Guards against an empty pass: without any log lines the searches above would find nothing
    // and succeed. Five requests must have left one handler line each.
    EXPECT_EQ(handlerLines, 5);
    // The handler's own description could end up in a log as well, so it must not show the secret
    // either.
    EXPECT_EQ(handler->description().find(TelecomGateway::kAppSecret), std::string::npos);
}
