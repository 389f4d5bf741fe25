// The China Unicom carrier handler: listener answers turned into responses by operation and
// interface, the net type, faults of the gateway over both routes, and log lines without credentials.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "FlowSupport.h"
#include "core/NVKCUVendorHandler.h"
#include "common/NVKConfiguration.h"
#include "monitoring/NVKLogger.h"
#include "gateways/UnicomGateway.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Settings.h"
#include "support/TestSupport.h"

using gateways::Fault;
using gateways::HTTPAnswer;
using gateways::UnicomGateway;
using platform::Dictionary;
using platform::Value;

namespace {

// Checks the carrier handler at two levels. Hand-made answers go straight into its static
// listeners, and whole operations run against a loopback gateway. For the latter, a helper starts
// the chosen operation, pumps the main queue until an answer arrives and keeps a little longer to
// catch a second one. The fixture installs the gateway's settings before it builds the handler,
// and waits for running helpers to end before it takes either away. Captured log lines sit in a
// list shared by the file and guarded by the mutex here.
std::mutex gLinesMutex;
std::vector<std::string> gLines;
void captureLine(const std::string& line) {
    std::lock_guard lk(gLinesMutex);
    gLines.push_back(line);
}
// Returns a copy, so callers can loop over it without the lock while new lines are still being
// added.
std::vector<std::string> capturedLines() {
    std::lock_guard lk(gLinesMutex);
    return gLines;
}
void clearLines() {
    std::lock_guard lk(gLinesMutex);
    gLines.clear();
}

// Verify expects an empty number and no business_type, while Mask and Login expect the number and
// send that field. The numeric values 0 to 2 appear in failure traces.
enum class Op { Verify, Mask, Login };

void setReachability(platform::ReachabilityStatus status) {
    platform::DeviceProfile::update([status](platform::DeviceProfile& p) { p.reachability = status; });
}

// Keeps every answer, not just the first, so that a completion called twice shows up in count().
// The completion shares ownership of this object, so an answer that comes after run() has returned
// still writes to live memory.
struct Outcome {
    std::mutex mutex;
    std::vector<NVKResponseRef> responses;
    double seconds = -1;
    bool onMain = false;
    std::size_t count() {
        std::lock_guard lk(mutex);
        return responses.size();
    }
    // Null when nothing was answered, so tests assert on the count before they use the result.
    NVKResponseRef first() {
        std::lock_guard lk(mutex);
        return responses.empty() ? nullptr : responses.front();
    }
};

class UnicomHandlerTest : public flows::FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        gateway = std::make_unique<UnicomGateway>();
        gateway->installSettings();
        // Names the loopback interface as the cellular one, so that a socket bound to it can reach
        // the gateway on this machine.
        platform::Settings::shared().set("net.cellularInterface", "lo");
        platform::DeviceProfile::update([](platform::DeviceProfile& p) { p.interfaceAddresses.reset(); });
        // Built after the gateway's settings are in place.
        handler = NVKCUVendorHandler::initWithVendorConfig(config());
        clearLines();
        NVKLogger::setConsoleSink(&captureLine);
        NVKConfiguration::sharedInstance().setPrintLoggerEnable(true);
    }
    void TearDown() override {
        // A run still in flight would go on against a destroyed gateway or into the next test's
        // settings. It is an EXPECT rather than an ASSERT, so the rest of the tear-down happens
        // even when the wait fails.
        EXPECT_TRUE(testsupport::runMainUntil([] { return KivAuthHelper::runsInFlight() == 0; }, 10));
        handler.reset();
        testsupport::settle();
        gateway.reset();
        UnicomGateway::removeSettings();
        platform::Settings::shared().remove("net.cellularInterface");
        FlowTest::TearDown();
    }

    // The default secret matches the gateway's. Passing another one makes the gateway refuse the
    // request signature.
    static NVKVendorConfigRef config(const std::string& secret = UnicomGateway::kAppSecret) {
        auto c = std::make_shared<NVKVendorConfig>();
        c->sceneCode = std::string("scene-a");
        c->vendorKey = std::string("cu_xw");
        c->vendorAccessId = std::string(UnicomGateway::kAppId);
        c->vendorAccessSecret = secret;
        return c;
    }
    // The time-out is a generic value so that tests can send it as a number or as text such as
    // "2.5"; none leaves the parameter unset. Milestone 1 stands for the current interface.
    static NVKRequestRef request(const std::optional<Value>& timeout, std::int64_t milestone = 1) {
        auto r = NVKRequest::requestWithServiceType(6);
        r->milestone = milestone;
        if (timeout) r->setParam("timeout", *timeout);
        return r;
    }
    // The third argument bounds how long the test waits, not the operation itself, whose time-out
    // travels in the request.
    std::shared_ptr<Outcome> run(Op op, const NVKRequestRef& rq, double wait = 4.0) {
        auto out = std::make_shared<Outcome>();
        const auto start = std::chrono::steady_clock::now();
        NVKCompletion complete = [out, start](const NVKResponseRef& r) {
            std::lock_guard lk(out->mutex);
            // Time and thread are taken from the first answer only; a repeated one is added to the
            // list without changing them.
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
        // The result of the wait is not used: without an answer the list stays empty and the
        // caller's check of the count fails.
        testsupport::runMainUntil([&] { return out->count() > 0; }, wait);
        // Leaves time for a second answer, without which a count of exactly one would prove
        // little.
        testsupport::settle();
        return out;
    }

    std::unique_ptr<UnicomGateway> gateway;
    std::shared_ptr<NVKCUVendorHandler> handler;
};

// Calls a listener with no handler or network involved. The completion writes to a local by
// reference, so it must be called before the listener returns; if it is not, the result is null
// and the caller's assertion stops the test.
NVKResponseRef listen(bool accessCode, bool isGetMaskNumber, std::int64_t milestone, const Value& data) {
    NVKCUVendorHandler::RequestState s;
    s.milestone = milestone;
    s.isGetMaskNumber = isGetMaskNumber;
    NVKResponseRef out;
    NVKCompletion complete = [&out](const NVKResponseRef& r) { out = r; };
    if (accessCode) NVKCUVendorHandler::cuAccessCodeListener(s, data, complete);
    else NVKCUVendorHandler::cuMobileAuthListener(s, data, complete);
    return out;
}

}  // namespace

TEST(UnicomListenerTest, AnswersBecomeResponsesByOperationAndInterface) {
    // The other successful answers are copies of this one with a single entry changed, so each
    // case isolates one deviation.
    const Dictionary ok{{"resultCode", "0"},
                        {"resultMsg", "获取accessCode成功"},
                        {"resultData", Dictionary{{"accessCode", "AC-9"}, {"mobile", "186****0001"}, {"expires", "600"}}},
                        {"traceId", ""}};
    Dictionary numericZero = ok;
    numericZero["resultCode"] = 0;
    const Dictionary timeOut{{"resultCode", "2"}, {"resultMsg", "请求超时"}, {"resultData", Dictionary{}}, {"traceId", ""}};
    // Has the same result code as the plain failure below. Only the text "time out" sets it apart,
    // giving 600015 instead of 600011.
    const Dictionary socketTimeOut{{"resultCode", "1"}, {"resultMsg", "time out"}, {"resultData", Dictionary{}}, {"traceId", ""}};
    const Dictionary failed{{"resultCode", "1"}, {"resultMsg", "rate limited"}, {"resultData", Dictionary{}}, {"traceId", "t-1"}};
    // Claims success with code "0" but carries no access code, which has to count as a failure.
    Dictionary noCode = ok;
    noCode["resultData"] = Dictionary{{"mobile", "1"}};
    Dictionary badData = ok;
    badData["resultData"] = "x";
    Dictionary oddCode = failed;
    // A code that is neither text nor a number is reported as -99999, and that value also opens
    // the message: "-99999,rate limited".
    oddCode["resultCode"] = Value(platform::Array{});

    // The milestone picks the family of codes: the same failure gives 4444 for 0, and for 1 either
    // 600012 for a masked number or 600011 otherwise. The accessCode flag chooses the listener.
    struct Case {
        const char* name;
        Value data;
        bool accessCode, mask;
        std::int64_t milestone;
        std::string code, msg, sdkCode;
    } cases[] = {
        {"verification", Value(ok), false, false, 1, "600000", "", "0"},
        {"verification, legacy", Value(ok), false, false, 0, "6666", "", "0"},
        {"masked number", Value(ok), true, true, 1, "600000", "", "0"},
        {"login token, legacy", Value(ok), true, false, 0, "6666", "", "0"},
        {"result code as the number 0", Value(numericZero), true, false, 1, "600000", "", "0"},
        {"time-out", Value(timeOut), true, true, 1, "600015", "2,请求超时", "2"},
        {"time-out, legacy", Value(timeOut), false, false, 0, "5555", "2,请求超时", "2"},
        {"socket time out text", Value(socketTimeOut), true, false, 1, "600015", "1,time out", "1"},
        {"failure of a masked number", Value(failed), true, true, 1, "600012", "1,rate limited", "1"},
        {"failure of a login token", Value(failed), true, false, 1, "600011", "1,rate limited", "1"},
        {"failure, legacy", Value(failed), true, true, 0, "4444", "1,rate limited", "1"},
        {"success without an access code", Value(noCode), false, false, 1, "600011", "0,获取accessCode成功", "0"},
        {"result code of another kind", Value(oddCode), false, false, 1, "600011", "-99999,rate limited", "-99999"},
        {"resultData not a dictionary", Value(badData), true, true, 1, "600012", "联通返回数据结构不正确", ""},
        {"not a dictionary", Value("x"), false, false, 1, "600011", "联通返回数据结构不正确", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = listen(c.accessCode, c.mask, c.milestone, c.data);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->resultCode, c.code);
        EXPECT_EQ(r->msg, c.msg);
        EXPECT_EQ(r->carrierSdkCode, c.sdkCode);
        // The carrier's raw answer is passed on unchanged, even when its shape was rejected.
        EXPECT_EQ(r->carrierResultData, c.data);
        const bool success = c.code == "600000" || c.code == "6666";
        EXPECT_EQ(r->isSuccess, success);
        if (success) {
            EXPECT_EQ(r->accessCode, "AC-9");
            // Only the access code listener hands on the mobile number. The verification listener
            // leaves it empty although the same data contains one.
            EXPECT_EQ(r->number, c.accessCode ? "186****0001" : "");
            // "600" is a lifetime in seconds sent as text, and the response holds a moment in
            // time: now plus 600. The tolerance of 5 covers the time between the two clock
            // readings.
            EXPECT_NEAR(r->expiredTime, NVKVendorHandlerSupport::now() + 600, 5);
        }
    }
    // Uses the failure sample, since the successful one has an empty trace id.
    EXPECT_EQ(listen(true, true, 1, Value(failed))->carrierTraceId, "t-1");
}

TEST_F(UnicomHandlerTest, NetTypeFollowsReachabilityAndTheCellularAddress) {
    setReachability(platform::ReachabilityStatus::ReachableViaWWAN);
    EXPECT_EQ(NVKCUVendorHandler::netType(), 0);
    setReachability(platform::ReachabilityStatus::ReachableViaWiFi);
    EXPECT_EQ(NVKCUVendorHandler::netType(), 1);
    // Wi-Fi is still set from the step above, so the change from 1 to -1 comes from the missing
    // cellular address alone.
    flows::setCellularIp(std::nullopt);
    EXPECT_EQ(NVKCUVendorHandler::netType(), -1);
}

TEST_F(UnicomHandlerTest, OperationsOverTheGatewayOnBothRoutes) {
    for (auto reachability : {platform::ReachabilityStatus::ReachableViaWWAN, platform::ReachabilityStatus::ReachableViaWiFi}) {
        setReachability(reachability);
        for (Op op : {Op::Verify, Op::Mask, Op::Login}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(op)) +
                         (reachability == platform::ReachabilityStatus::ReachableViaWWAN ? " https" : " socket"));
            // The time-out is given as text here, to show that this form is accepted as well.
            auto out = run(op, request(Value("2.5")));
            ASSERT_EQ(out->count(), 1u);
            const auto r = out->first();
            EXPECT_EQ(r->resultCode, "600000") << r->msg;
            EXPECT_TRUE(out->onMain);
            // Runs follow one another, so the last code issued belongs to this one. An answer
            // reused from an earlier run would not match.
            EXPECT_EQ(r->accessCode, gateway->issuedAccessCodes().back());
            EXPECT_EQ(r->number, op == Op::Verify ? "" : UnicomGateway::kMobile);
            EXPECT_EQ(gateway->prechecks().back().params.count("business_type"), op == Op::Verify ? 0u : 1u);
        }
    }
}

// Each case combines a server fault or a scripted answer with an expected code. A null script
// keeps the gateway's normal answer, and the two flags spoil the client's side instead: its
// trusted certificate or its secret.
TEST_F(UnicomHandlerTest, GatewayFaultsAnswerOnceWithTheDocumentedCodeWithinTheTimeOut) {
    struct Case {
        const char* name;
        Fault fault;
        UnicomGateway::Script script;
        const char* code;
        bool untrusted = false;
        bool wrongSecret = false;
    } cases[] = {
        {"silent gateway", Fault::Delay, nullptr, "600015"},
        {"closed early", Fault::CloseWithoutAnswer, nullptr, "600011"},
        {"reset", Fault::Reset, nullptr, "600011"},
        {"untrusted certificate", Fault::None, nullptr, "600011", true},
        {"signature refused", Fault::None, nullptr, "600011", false, true},
        {"undecipherable data", Fault::None,
         [](UnicomGateway&, const UnicomGateway::Precheck&) { return UnicomGateway::sealedAnswer("%7B%7D", "FFFFFFFFFFFFFFFF"); },
         "600011"},
        {"answer split across records", Fault::None,
         [](UnicomGateway& g, const UnicomGateway::Precheck& pc) { return UnicomGateway::rawAnswer(g.successAnswer(pc.sessionKey), false, 3); },
         "600000"},
        {"redirect loop", Fault::None, [](UnicomGateway& g, const UnicomGateway::Precheck&) { return g.loopAnswer(); }, "600011"},
    };
    for (auto reachability : {platform::ReachabilityStatus::ReachableViaWWAN, platform::ReachabilityStatus::ReachableViaWiFi}) {
        setReachability(reachability);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(reachability == platform::ReachabilityStatus::ReachableViaWWAN ? "https: " : "socket: ") + c.name);
            // Only the silent case ends on the time-out; the others end on their own.
            const double timeout = c.fault == Fault::Delay ? 0.8 : 5.0;
            std::unique_ptr<gateways::TestCA> stranger;
            if (c.untrusted) {
                stranger = std::make_unique<gateways::TestCA>("Stranger CA");
                // The gateway keeps its own certificate while the client now trusts only an
                // unrelated authority, so the handshake must fail.
                platform::Settings::shared().set("tls.caFile", stranger->certificateFile());
            }
            if (c.wrongSecret) handler = NVKCUVendorHandler::initWithVendorConfig(config("another secret"));
            gateway->server().setFault(c.fault);
            // Far longer than the 0.8 seconds allowed in the silent case, so the answer there can
            // come only from the time-out.
            gateway->server().setDelaySeconds(30);
            gateway->setScript(c.script);
            const std::size_t requestsBefore = gateway->server().requestCount();
            // Waits longer than the limit checked below, so a late answer is still recorded with
            // its time. With 0.8 the wait lasts up to 2.8 seconds, but anything after 1.3 fails.
            auto out = run(Op::Verify, request(Value(timeout)), timeout + 2.0);
            ASSERT_EQ(out->count(), 1u);
            const auto r = out->first();
            EXPECT_EQ(r->resultCode, c.code) << r->msg;
            {
                std::lock_guard lk(out->mutex);
                EXPECT_LE(out->seconds, timeout + 0.5);
            }
            if (c.untrusted) {
                // An unchanged count shows that the connection was given up before any request was
                // sent over it.
                EXPECT_EQ(gateway->server().requestCount(), requestsBefore) << "a request reached an untrusted server";
            }
            gateway->server().setFault(Fault::None);
            gateway->setScript(nullptr);
            // Puts the gateway's own certificate authority back after the untrusted case. Together
            // with the new handler below, this starts every case from the same state.
            gateway->installSettings();
            handler = NVKCUVendorHandler::initWithVendorConfig(config());
        }
    }
}

TEST_F(UnicomHandlerTest, LogLinesNeverCarryTheAccessCodeOrTheSecret) {
    for (auto reachability : {platform::ReachabilityStatus::ReachableViaWWAN, platform::ReachabilityStatus::ReachableViaWiFi}) {
        setReachability(reachability);
        for (Op op : {Op::Verify, Op::Mask}) ASSERT_EQ(run(op, request(Value(2)))->first()->resultCode, "600000");
    }
    const auto codes = gateway->issuedAccessCodes();
    // Two routes times two operations make four runs, each with a code of its own.
    ASSERT_EQ(codes.size(), 4u);
    int handlerLines = 0;
    for (const auto& line : capturedLines()) {
        // Counting one such line for each run shows that capture was working, so the searches
        // below cannot pass merely because nothing was logged.
        if (line.find("KivAuthHelper ") != std::string::npos) ++handlerLines;
        for (const auto& code : codes) EXPECT_EQ(line.find(code), std::string::npos) << line;
        EXPECT_EQ(line.find(UnicomGateway::kAppSecret), std::string::npos) << line;
    }
    EXPECT_EQ(handlerLines, 4);
    // The handler's own description is checked too, since it could end up in a log line.
    EXPECT_EQ(handler->description().find(UnicomGateway::kAppSecret), std::string::npos);
}
