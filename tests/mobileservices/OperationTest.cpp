// The orchestrator over a scripted network object: one completion per run on the main thread, the
// number fetch, the token chain, the scrip cache, the run's own time-out, a closed gateway, and two
// runs started together keeping their own capability code and request type.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "FakeNetwork.h"
#include "gateways/MobileServiceGateway.h"
#include "carriers/china-mobile/ZVBusiness/ZVSDKLogin.h"
#include "carriers/china-mobile/ZVBusiness/ZVServiceOperation.h"
#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

using mobiletest::FakeNetwork;
using mobiletest::Sent;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Replaces the process-wide device profile with a phone that has one SIM. Only the carrier name
// and the reachability vary; TearDown puts the default profile back.
void usePhone(const std::string& carrierName, platform::ReachabilityStatus reachability) {
    platform::DeviceProfile p;
    p.systemVersion = "14.4";
    p.modelIdentifier = "iPhone12,1";
    p.deviceKind = "iPhone";
    p.bundleIdentifier = "com.example.mobile";
    platform::CarrierInfo carrier{carrierName, "460", "00", "cn"};
    // The default carrier, the slot 1 provider and the data service all lead to the same carrier,
    // so the operator comes out the same whichever of them is consulted.
    p.defaultCarrier = carrier;
    p.serviceProviders = std::map<std::string, platform::CarrierInfo>{{platform::kSlot1ServiceIdentifier, carrier}};
    p.dataServiceIdentifier = platform::kSlot1ServiceIdentifier;
    p.radioAccessTechnology = {{platform::kSlot1ServiceIdentifier, "CTRadioAccessTechnologyLTE"}};
    p.reachability = reachability;
    p.interfaceAddresses = std::vector<platform::InterfaceAddress>{{"pdp_ip0", false, "10.1.2.3", true}};
    platform::DeviceProfile::setCurrent(std::move(p));
}

// What a run reported. onMain starts true and is only ever and-ed, so a single call off the main
// thread leaves it false; it means nothing while calls is 0.
struct Outcome {
    int calls = 0;
    bool onMain = true;
    Value result;
    bool success = false;
    Value info;
};

// The completion holds a reference, so the Outcome must outlive every call made to it. There is no
// lock either: the tests wait on the main thread, where the completion is expected to arrive.
ZVServiceOperation::Completion into(Outcome& o) {
    return [&o](const Value& result, bool success, const Value& info) {
        ++o.calls;
        o.onMain = o.onMain && platform::dispatch::MainQueue::isMainThread();
        o.result = result;
        o.success = success;
        o.info = info;
    };
}

// Compares names exactly, including case, and gives the first match. A missing header reads as
// empty text.
std::string header(const platform::URLRequest& r, const std::string& name) {
    for (const auto& [n, v] : r.headers)
        if (n == name) return v;
    return "";
}

// A body that is not JSON becomes a null value, so the test fails at the field it compares and not
// in the parser.
Value bodyOf(const Sent& s) { return platform::parseJSON(s.request.body).value_or(Value()); }
// The address tells the two kinds of request apart. The tests and the script here treat whatever
// is not a number fetch as a token request.
bool isGetPhone(const Sent& s) { return s.request.url.find("getPrePhonescrip") != std::string::npos; }

// The runs read process-wide state: storage, settings, the device profile and the network class.
// SetUp fills all of it and TearDown undoes it, so a test that changes more of it has to restore
// that itself.
class OperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZVSDKStorage::resetMemory();
        usePhone("中国移动", platform::ReachabilityStatus::ReachableViaWWAN);
        // Turns certificate pinning off. With pinning on and no certificate at hand, the token
        // service would send nothing.
        platform::Settings::shared().set("hollin.closeCertVerify", "1");
        platform::Settings::shared().set("hollin.gatewayHost", "127.0.0.1:9");
        ZVSDKLogin::shareLogin().registerAppId("app-1", "key-1");
        ZVServiceOperation::setNetworkClass(mobiletest::networkClassOf(network));
        // A gateway that answers at once: a number with a scrip, and a token for it.
        network->script = [this](const std::shared_ptr<ZVService>&, const Sent& s, ZVServiceNetwork::Completion c) {
            // In hold mode the completion is parked and not called, which plays a gateway that
            // stays silent. A test can take it from held later and answer late.
            if (hold) {
                std::lock_guard lk(heldMutex);
                held.push_back(std::move(c));
                return;
            }
            // Scrip and token are built from the request's trace id, so a value can be followed
            // back to the run that fetched it. The token answer returns the scrip it was sent,
            // with a new expiry, which keeps the cached record usable.
            if (isGetPhone(s))
                c(Value(Dictionary{{"resultCode", "103000"},
                                   {"securityPhone", "138****0001"},
                                   {"phonescrip", "scrip-" + header(s.request, "traceId")},
                                   {"phonescripED", farFuture()}}));
            else
                c(Value(Dictionary{{"resultCode", "103000"},
                                   {"token", "tk-" + header(s.request, "traceId")},
                                   {"phonescrip", bodyOf(s)["scrip"]},
                                   {"phonescripED", farFuture()}}));
        };
    }
    // The order matters: the runs must have ended before their settings, cache and device profile
    // are taken away. The wait is an expectation, not an assertion, so the clean-up below goes on
    // even when it fails.
    void TearDown() override {
        ZVServiceOperation::setNetworkClass(nullptr);
        EXPECT_TRUE(testsupport::runMainUntil([] { return ZVServiceOperation::activeRuns() == 0; }, 10));
        // Includes the switch that only the closed-gateway test sets. A failed assertion there
        // leaves the test body early, and TearDown still runs and removes it.
        for (const char* k : {"hollin.closeCertVerify", "hollin.gatewayHost", "hollin.closeSDK"})
            platform::Settings::shared().remove(k);
        // Storing a null value deletes the persistent scrip record; the copy in memory goes with
        // the reset that follows.
        ZVSDKStorage::setPersistentObject(Value(), ZVServiceOperation::scripCacheKey());
        ZVSDKStorage::resetMemory();
        platform::DeviceProfile::resetCurrent();
    }

    // An expiry one hour ahead, as decimal text in milliseconds since 1970. A clock at 1700000000
    // seconds gives "1700003600000".
    static std::string farFuture() {
        return std::to_string(static_cast<long long>((platform::Clock::now().timeIntervalSince1970 + 3600) * 1000));
    }
    // Values handed straight to one run, so the test need not store them in shared memory first.
    // The number fetches pass a null capability.
    static ZVOperationSettings settings(const char* type, Value capability, double ms = 4000) {
        ZVOperationSettings s;
        s.requestType = type;
        s.userCapaid = std::move(capability);
        s.timeOutMs = ms;
        return s;
    }
    // Returns at the first completion and says nothing about a second. Tests that need exactly one
    // call let things settle and then compare the count.
    static bool waitFor(const Outcome& o) {
        return testsupport::runMainUntil([&o] { return o.calls > 0; }, 10);
    }

    testsupport::TempHome home;
    std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
    // Atomic because the script reads it on whatever thread the run sends its request from, while
    // the test sets it on its own.
    std::atomic<bool> hold{false};
    std::mutex heldMutex;
    std::vector<ZVServiceNetwork::Completion> held;
};

// Three runs in a row with a running request count: the fetch makes 1, the token from the cached
// scrip makes 2, and after the cache is deleted a fetch and a token make 4.
TEST_F(OperationTest, NumberFetchAnswersOnceOnTheMainThreadAndCachesTheScrip) {
    Outcome o;
    ZVServiceOperation::performGetPhoneServiceCompletion(into(o), settings("preGetMobile_ios", Value()));
    ASSERT_TRUE(waitFor(o));
    // Gives a stray second completion time to arrive before the count is compared.
    testsupport::settle();
    EXPECT_EQ(o.calls, 1);
    EXPECT_TRUE(o.onMain);
    EXPECT_TRUE(o.success);
    EXPECT_EQ(o.result["resultCode"].asString(), "103000");
    EXPECT_EQ(o.result["securityPhone"].asString(), "138****0001");
    EXPECT_EQ(o.result["operatortype"].asString(), "1");
    EXPECT_FALSE(o.result["desc"].asString().empty());
    EXPECT_EQ(o.result["traceId"], o.info["traceId"]);
    // The caller's result leaves the scrip out, while info still carries it. The app key is in
    // neither the info checked here nor the request body checked below.
    EXPECT_FALSE(o.result.contains("phonescrip"));
    EXPECT_EQ(o.info["securityPhone"].asString(), "138****0001");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(o.info["phonescrip"].asString().rfind("scrip-", 0), 0u);
    EXPECT_FALSE(o.info.contains("appkey"));
    EXPECT_EQ(o.info["interfaceLogs"].asArray().size(), 1u);

    // The get-phone request goes from the cellular interface and is signed without the app key.
    auto sent = network->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].configuration.at(kZVNetworkConfigUseCellular).asBool());
    EXPECT_EQ(bodyOf(sent[0])["requestType"].asString(), "preGetMobile_ios");
    EXPECT_EQ(sent[0].request.body.find("key-1"), std::string::npos);

    // Within its expiry the cached scrip answers the next fetch and feeds the token.
    Outcome again;
    // The first argument asks for a number fetch before the token. A valid cached scrip stands in
    // for that fetch, so only one request is added.
    ZVServiceOperation::performLoginServiceUseGetPhone(true, into(again), settings("loginAuth_ios", Value("200")));
    ASSERT_TRUE(waitFor(again));
    EXPECT_TRUE(again.success);
    sent = network->requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(isGetPhone(sent[1]));
    EXPECT_EQ(bodyOf(sent[1])["scrip"], o.info["phonescrip"]);
    EXPECT_EQ(bodyOf(sent[1])["userCapaid"].asString(), "200");

    // Gone after delectScrip: the next token fetches the number again.
    EXPECT_TRUE(ZVSDKLogin::shareLogin().delectScrip());
    // The second call has nothing left to delete and says so by returning false.
    EXPECT_FALSE(ZVSDKLogin::shareLogin().delectScrip());
    Outcome third;
    ZVServiceOperation::performLoginServiceUseGetPhone(true, into(third), settings("loginAuth_ios", Value("200")));
    ASSERT_TRUE(waitFor(third));
    sent = network->requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_TRUE(isGetPhone(sent[2]));
}

TEST_F(OperationTest, AnExpiredScripIsNotReused) {
    // One second before now, in milliseconds, so the record has already expired when the run looks
    // at it.
    const std::string past =
        std::to_string(static_cast<long long>((platform::Clock::now().timeIntervalSince1970 - 1) * 1000));
    const Dictionary record{{"phonescrip", "old"}, {"phonescripED", past}, {"securityPhone", "138****0001"}};
    // The record goes into both the persistent and the memory store. With only one of them filled,
    // a run that forgot to check the expiry of the other copy would go unnoticed.
    ZVSDKStorage::setPersistentObject(Value(record), ZVServiceOperation::scripCacheKey());
    ZVSDKStorage::setMemoryObject(Value(record), ZVServiceOperation::scripCacheKey());
    Outcome o;
    ZVServiceOperation::performLoginServiceUseGetPhone(true, into(o), settings("loginAuth_ios", Value("200")));
    ASSERT_TRUE(waitFor(o));
    EXPECT_TRUE(o.success);
    const auto sent = network->requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(isGetPhone(sent[0]));
    // The fresh scrip is built from a trace id, so anything equal to "old" could only have come
    // from the expired record.
    EXPECT_NE(bodyOf(sent[1])["scrip"].asString(), "old");
}

// Both runs find their type and capability under the same two memory keys, and the login
// overwrites them after the verification has started. The test holds only if each run takes its
// values when it starts, not when its request is built.
TEST_F(OperationTest, TwoRunsStartedTogetherKeepTheirOwnCapabilityAndType) {
    Outcome verify, login;
    // As the two vendor queues do: the verification stores its values and starts, then the login
    // stores its own, both before the main thread has built either run's request data.
    auto current = platform::dispatch::createSerialQueue("vendor.current");
    auto legacy = platform::dispatch::createSerialQueue("vendor.legacy");
    // sync returns only after its block has finished, so the verification has started before the
    // login stores anything. The waiting begins after both blocks.
    current->sync([&verify] {
        ZVSDKLogin::shareLogin().mobileAuthCompletion([&verify](const Value& r) {
            ++verify.calls;
            verify.result = r;
        }, 4000);
    });
    legacy->sync([&login] {
        ZVSDKStorage::setMemoryObject(Value("200"), "userCapaid");
        ZVSDKStorage::setMemoryObject(Value("loginAuth_ios"), "requestType");
        // Started without explicit settings, so this run takes its type and capability from the
        // memory keys written just above.
        ZVServiceOperation::performLoginServiceUseGetPhone(true, into(login));
    });
    ASSERT_TRUE(waitFor(verify));
    ASSERT_TRUE(waitFor(login));
    EXPECT_EQ(verify.result["resultCode"].asString(), "103000");
    EXPECT_EQ(login.result["resultCode"].asString(), "103000");

    // The requests of both runs land in one list in no fixed order. The trace id header sorts
    // them, and each result names the trace id of its own run.
    std::map<std::string, std::string> typeByTrace, capabilityByTrace;
    for (const auto& s : network->requests()) {
        const std::string trace = header(s.request, "traceId");
        if (isGetPhone(s))
            typeByTrace[trace] = bodyOf(s)["requestType"].asString();
        else
            capabilityByTrace[trace] = bodyOf(s)["userCapaid"].asString();
    }
    // One of them took the other's cached scrip, so there may be one get-phone request only.
    ASSERT_EQ(capabilityByTrace.size(), 2u);
    const std::string verifyTrace = verify.result["traceId"].asString();
    const std::string loginTrace = login.result["traceId"].asString();
    EXPECT_EQ(capabilityByTrace[verifyTrace], "50");
    EXPECT_EQ(capabilityByTrace[loginTrace], "200");
    // Asked with count, because indexing the map would insert an empty entry for a run that made
    // no fetch, and the last check of the test would then pass without any fetch.
    if (typeByTrace.count(verifyTrace)) {
        EXPECT_EQ(typeByTrace[verifyTrace], "mobileAuth_ios");
    }
    if (typeByTrace.count(loginTrace)) {
        EXPECT_EQ(typeByTrace[loginTrace], "loginAuth_ios");
    }
    // The cache starts empty, so at least one of the two runs must have fetched the number.
    EXPECT_FALSE(typeByTrace.empty());
}

TEST_F(OperationTest, ASilentGatewayEndsTheRunAtItsTimeOutOnce) {
    // Created before the run starts, so the run's 300 ms pass only when the test advances this
    // clock.
    testsupport::ManualClock clock;
    hold = true;
    Outcome o;
    ZVServiceOperation::performGetPhoneServiceCompletion(into(o), settings("preGetMobile_ios", Value(), 300));
    // Waits until the request is with the network object, so that the time-out strikes a run with
    // an exchange in flight and not one still being prepared.
    ASSERT_TRUE(testsupport::waitUntil([this] {
        std::lock_guard lk(heldMutex);
        return !held.empty();
    }));
    testsupport::settle();
    EXPECT_EQ(o.calls, 0);
    // The clock counts in seconds: 0.3 is exactly the 300 ms given to the run.
    clock.advance(0.3);
    ASSERT_TRUE(waitFor(o));
    EXPECT_EQ(o.result["resultCode"].asString(), kZVTimeoutCode);
    EXPECT_FALSE(o.success);
    // The gateway's late answer changes nothing.
    std::vector<ZVServiceNetwork::Completion> late;
    {
        // The completions are moved out under the lock and called after it is released. One that
        // led to a new request would enter the script, which takes the same non-recursive mutex.
        std::lock_guard lk(heldMutex);
        late.swap(held);
    }
    for (auto& c : late) c(Value(Dictionary{{"resultCode", "103000"}, {"securityPhone", "138****0001"}}));
    testsupport::settle();
    EXPECT_EQ(o.calls, 1);
}

// Over the package's own network object and a real gateway that never answers: the run's time-out
// (moved by the manual clock) stops the request, whose own time-out is a minute of real time, and the
// gateway sees its connection end.
TEST_F(OperationTest, ATimedOutRunLetsGoOfItsRequestsConnection) {
    // Takes the fixture's fake out, so the run uses the package's own network object and a real
    // connection.
    ZVServiceOperation::setNetworkClass(nullptr);
    gateways::MobileServiceGateway gateway;
    gateway.installSettings();
    // The number fetch goes out over the cellular interface. The local gateway is reached over the
    // loopback, so that interface is named in its place.
    platform::Settings::shared().set("net.cellularInterface", "lo");
    platform::DeviceProfile::update([](platform::DeviceProfile& p) { p.interfaceAddresses.reset(); });
    auto& server = gateway.gatewayServer();
    // An hour is far longer than the waits in this test, so the exchange cannot end by an answer;
    // the gateway must see the client close it.
    server.setDelaySeconds(3600);
    server.setFault(gateways::Fault::Delay);
    testsupport::ManualClock clock;
    Outcome o;
    ZVServiceOperation::performGetPhoneServiceCompletion(into(o), settings("preGetMobile_ios", Value(), 30000));
    // The clock may move only once the request has reached the gateway. Otherwise the run could
    // time out with no connection to let go of.
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.requestCount() > 0; }, 20));
    EXPECT_EQ(server.abandonedCount(), 0u);
    // Just past the run's 30000 ms.
    clock.advance(30.1);
    ASSERT_TRUE(waitFor(o));
    EXPECT_EQ(o.result["resultCode"].asString(), kZVTimeoutCode);
    EXPECT_TRUE(server.waitForAbandoned(1, 10)) << "the request outlived its run";
    // Still one request, so the time-out did not lead to a second attempt.
    EXPECT_EQ(server.requestCount(), 1u);
    // TearDown removes only the settings that the fixture knows, so the ones added for this
    // gateway come off here.
    gateways::MobileServiceGateway::removeSettings();
    platform::Settings::shared().remove("net.cellularInterface");
    platform::Settings::shared().remove("tls.caFile");
}

// Gateways that answer with a redirect, which is not followed, over the package's own network object:
// a log record's run ends at once, and a token run ends at its time-out with "200023". Neither stays
// counted.
TEST_F(OperationTest, RedirectedGatewayAnswersEndTheirRuns) {
    ZVServiceOperation::setNetworkClass(nullptr);
    gateways::MobileServiceGateway gateway;
    gateway.installSettings();
    ZVSDKLogin::shareLogin().registerAppId(gateways::MobileServiceGateway::kAppId, gateways::MobileServiceGateway::kAppKey);
    platform::Settings::shared().set("net.cellularInterface", "lo");
    platform::DeviceProfile::update([](platform::DeviceProfile& p) { p.interfaceAddresses.reset(); });
    const auto redirect = [](const gateways::MobileServiceGateway::Received&) -> std::optional<gateways::HTTPAnswer> {
        return gateways::HTTPAnswer{302, {{"Location", "https://127.0.0.1:9/elsewhere"}}, ""};
    };
    gateway.setScript("/log/logReport", redirect);
    gateway.setScript("/unisdk/api/getAuthToken", redirect);

    bool logged = false;
    ZVServiceOperation::performLogServiceWithData(
        Value(Dictionary{{"appid", "app-1"}, {"msgid", "m-1"}, {"traceId", "t-1"}, {"timeOut", "600000"}}),
        [&logged] { logged = true; });
    EXPECT_TRUE(testsupport::runMainUntil([&] { return logged && ZVServiceOperation::activeRuns() == 0; }, 20));
    EXPECT_EQ(gateway.received("/log/logReport").size(), 1u);

    testsupport::ManualClock clock;
    Outcome o;
    ZVServiceOperation::performLoginServiceUseGetPhone(true, into(o), settings("loginAuth_ios", Value("50"), 5000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !gateway.received("/unisdk/api/getAuthToken").empty(); }, 20));
    testsupport::settle();
    EXPECT_EQ(o.calls, 0);
    clock.advance(5.1);
    ASSERT_TRUE(waitFor(o));
    EXPECT_EQ(o.result["resultCode"].asString(), kZVTimeoutCode);
    EXPECT_TRUE(testsupport::runMainUntil([] { return ZVServiceOperation::activeRuns() == 0; }, 10));
    gateways::MobileServiceGateway::removeSettings();
    platform::Settings::shared().remove("net.cellularInterface");
    platform::Settings::shared().remove("tls.caFile");
}

// Both entry points, the number fetch and the token chain, must give the closed code for each
// cause, with the request list still empty.
TEST_F(OperationTest, AClosedGatewayEndsAtOnceWithoutARequest) {
    struct Case {
        const char* name;
        std::function<void()> close;
    } cases[] = {
        {"client switched off", [] { platform::Settings::shared().set("hollin.closeSDK", "1"); }},
        {"no network", [] { usePhone("中国移动", platform::ReachabilityStatus::NotReachable); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.close();
        Outcome number, token;
        ZVServiceOperation::performGetPhoneServiceCompletion(into(number), settings("preGetMobile_ios", Value()));
        ZVServiceOperation::performLoginServiceUseGetPhone(true, into(token), settings("loginAuth_ios", Value("200")));
        ASSERT_TRUE(waitFor(number));
        ASSERT_TRUE(waitFor(token));
        EXPECT_EQ(number.result["resultCode"].asString(), kZVGatewayClosedCode);
        EXPECT_EQ(token.result["resultCode"].asString(), kZVGatewayClosedCode);
        EXPECT_TRUE(network->requests().empty());
        // Both causes are undone after each turn, so the next case is closed by its own cause
        // alone.
        platform::Settings::shared().remove("hollin.closeSDK");
        usePhone("中国移动", platform::ReachabilityStatus::ReachableViaWWAN);
    }
}

}  // namespace
