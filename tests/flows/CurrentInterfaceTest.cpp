// The current interface through the facade: the info string, the working set, the environment and
// authentication-type checks, the verification pre-fetch and token, and the change of carrier.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <fstream>
#include <mutex>
#include <thread>

#include "FlowSupport.h"
#include "common/GQCommonUtils.h"
#include "core/GQProtectHandler.h"
#include "common/GQSecurityUtils.h"
#include "common/NVKConfiguration.h"
#include "common/NVKDiskCache.h"
#include "monitoring/NVKLogger.h"
#include "monitoring/NVKMonitor.h"
#include "monitoring/ZRMConfig.h"
#include "gateways/MakerGateway.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Settings.h"
#include "support/TestSupport.h"

using flows::TestHandler;
using platform::Dictionary;
using platform::Value;
using testsupport::ManualClock;

namespace {

// The sink may be called on whichever thread writes a log line while the test reads the list, so
// both sides take this lock.
std::mutex gLogMutex;
std::vector<std::string> gLogLines;
void captureLine(const std::string& line) {
    std::lock_guard lk(gLogMutex);
    gLogLines.push_back(line);
}
// Hands out a copy, so the caller can walk the lines without holding the lock that captureLine
// needs.
std::vector<std::string> logLines() {
    std::lock_guard lk(gLogMutex);
    return gLogLines;
}

// Read from platform::Clock, the clock the scripted carrier answers also use for expiredTime, so
// that record lifetimes and a ManualClock agree.
double now() { return platform::Clock::now().timeIntervalSince1970; }

class CurrentInterfaceTest : public flows::FlowTest {
protected:
    // A facade with an accepted info string of the scene.
    void ready(const std::string& scene = "scene-a") {
        makeFacade();
        auto d = setInfo(flows::encryptInfo(flows::join(flows::infoFields(scene))));
        // A failed ASSERT here leaves only ready(), not the test that called it; the test goes on
        // with a facade whose info string was refused.
        ASSERT_EQ(platform::stringValue(d, "resultCode"), "600000");
    }
    // Writes a verification record straight to the cache, as an earlier pre-fetch would have left
    // it. expiresIn counts seconds from now. The code "CACHED-V" differs from the "FRESH-V" the
    // tests script for the carrier, so a result shows where its code came from. Passing another ip
    // makes the record look as if it was fetched on another network.
    void storeVerifyRecord(double expiresIn, const std::string& ip = flows::kIpA, const std::string& scene = "scene-a") {
        NVKPreVerityTokenCache rec;
        rec.setSceneCode(scene);
        rec.setCellularIp(ip);
        rec.setAccessCode(std::string("CACHED-V"));
        rec.setExpiredTime(now() + expiresIn);
        rec.setOperatorId(3);
        rec.saveToLocalCache();
    }
    static NVKConfiguration& config() { return NVKConfiguration::sharedInstance(); }
};

}  // namespace

TEST_F(CurrentInterfaceTest, InfoStringFieldsAndCustomisedTokenSwitch) {
    makeFacade();
    struct Case {
        std::vector<std::string> extra;
        bool customized;
    };
    // infoFields already gives eight fields, so the first extra one is the ninth, which carries
    // the switch. Without it the switch is off. " +01" counts as on despite the space, sign and
    // leading zero, and the tenth field "ignored" changes nothing.
    const std::vector<Case> cases{
        {{}, false}, {{"1"}, true}, {{"0"}, false}, {{"false"}, false}, {{" +01", "ignored"}, true}, {{"yes"}, true},
    };
    for (const auto& c : cases) {
        auto fields = flows::infoFields();
        fields.insert(fields.end(), c.extra.begin(), c.extra.end());
        // The cases share one facade, so each string must overwrite what the one before it set:
        // "0" after "1" has to turn the switch off again.
        auto d = setInfo(flows::encryptInfo(flows::join(fields)));
        EXPECT_EQ(platform::stringValue(d, "resultCode"), "600000");
        EXPECT_EQ(platform::stringValue(d, "msg"), "AppID、Appkey解析成功");
        EXPECT_EQ(config().nvkIsCustomizedToken(), c.customized) << flows::join(fields);
    }
    EXPECT_EQ(config().nvkSceneCode().value_or(""), "scene-a");
    // The local set is built from the decrypted fields alone: "cu-secret" is field 3 and "ct-id"
    // field 4, counted from 0.
    auto local = config().nvkLocalVendorConfigs();
    ASSERT_TRUE(local && local->isValid());
    EXPECT_EQ(*local->objectForKey("cu_xw")->vendorAccessSecret, "cu-secret");
    EXPECT_EQ(*local->objectForKey("ct_sjl")->vendorAccessId, "ct-id");
}

TEST_F(CurrentInterfaceTest, RefusedInfoStringsAnswerOnceAndLeaveTheEarlierOneInForce) {
    makeFacade();
    // This accepted string supplies the values that must still be in force after all the refusals
    // below.
    ASSERT_EQ(platform::stringValue(setInfo(flows::encryptInfo(flows::join(flows::infoFields("first")))), "resultCode"),
              "600000");
    // Logging is switched on and sent to captureLine so that the search for secrets at the end has
    // lines to look through. TearDown undoes both settings.
    config().setPrintLoggerEnable(true);
    NVKLogger::setConsoleSink(&captureLine);

    auto noCuSecret = flows::infoFields("second");
    // Field 3 is the secret that belongs to cu_xw. The string still has all eight fields, so it
    // passes the count and is refused for its content.
    noCuSecret[3] = "";
    const std::string badKeys = flows::encryptInfo(flows::join(noCuSecret));
    auto noScene = flows::infoFields("");
    // Seven fields, one fewer than infoFields gives: refused for the count before the keys are
    // judged.
    const std::string fewFields = flows::encryptInfo("a,b,c,d,e,f,g");
    struct Case {
        std::optional<std::string> info;
        std::string msg;
    };
    const std::vector<Case> cases{
        {std::nullopt, "AppID、Appkey解析失败，参数info为空"},
        {std::string("not an encrypted text"), "AppID、Appkey解析失败"},
        {flows::encryptInfo("a,b"), "AppID、Appkey解析失败，参数info异常"},
        {fewFields, "AppID、Appkey解析失败，参数info异常"},
        {badKeys, "秘钥信息有误 info = " + badKeys},
        {flows::encryptInfo(flows::join(noScene)), "秘钥信息有误 info = " + flows::encryptInfo(flows::join(noScene))},
    };
    for (const auto& c : cases) {
        flows::Results got;
        // Called on the facade rather than through setInfo, because the Results object is needed
        // afterwards to count the answers.
        facade->setAuthSDKInfo(c.info, got.block());
        ASSERT_TRUE(got.waitFor(1));
        // waitFor returns at the first answer. Settling gives a wrong second one time to arrive
        // before the size is checked.
        testsupport::settle();
        EXPECT_EQ(got.size(), 1u);
        EXPECT_EQ(got.codes()[0], "600017");
        // rfind with position 0 is a test for a prefix. Messages that begin this way embed the
        // encrypted string, and the last case encrypts its fields twice, so the two texts would
        // differ; only the code is checked for them here.
        if (c.msg.rfind("秘钥信息有误", 0) != 0) {
            EXPECT_EQ(platform::stringValue(got.at(0), "msg"), c.msg);
        }
    }
    // The message of the bad keys holds the info string as passed (two infos never encrypt alike,
    // so it is compared with the one passed), and no decrypted field.
    flows::Results got;
    facade->setAuthSDKInfo(badKeys, got.block());
    ASSERT_TRUE(got.waitFor(1));
    const std::string msg = platform::stringValue(got.at(0), "msg");
    EXPECT_EQ(msg, "秘钥信息有误 info = " + badKeys);
    // "cm-secret" was a valid field of the refused string, so it would show up here if the message
    // quoted the decrypted text.
    EXPECT_EQ(msg.find("cm-secret"), std::string::npos);

    // Both the scene code and the parsed set must still be those of "first"; a refusal that had
    // stored half of "second" would show in one of them.
    EXPECT_EQ(config().nvkSceneCode().value_or(""), "first");
    EXPECT_EQ(*config().nvkLocalVendorConfigs()->sceneCode(), "first");
    // Neither the info string nor a decrypted secret reached a log line.
    for (const auto& line : logLines()) {
        EXPECT_EQ(line.find(badKeys), std::string::npos) << line;
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
    // With no captured line at all the loop above would pass without having checked anything.
    EXPECT_FALSE(logLines().empty());
}

TEST_F(CurrentInterfaceTest, ScenesOfOneLaunchKeepTheirOwnWorkingSets) {
    gateways::MakerGateway gateway;
    gateway.installSettings();
    // The gateway's ids differ from those in the info string ("gw-ct" against "ct-id"), so an id
    // tells which of the two sets is in use.
    gateway.setVendors({{"cm_zyhl", "gw-cm", "gw-cm-secret"}, {"cu_xw", "gw-cu", "gw-cu-secret"}, {"ct_sjl", "gw-ct", "gw-ct-secret"}});
    makeFacade();
    // Scene A: the gateway's set becomes the working set and is stored.
    setInfo(flows::encryptInfo(flows::join(flows::infoFields("scene-a"))));
    // setInfo returns once the string is answered, while the gateway's list arrives later, so the
    // change of the working set is polled for.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        auto s = config().nvkVendorConfigs();
        return s && *s->objectForKey("ct_sjl")->vendorAccessId == "gw-ct";
    }));
    // Waited for separately: the set can be in use before it can be read back from the cache, and
    // the return to scene A below depends on the stored copy.
    EXPECT_TRUE(testsupport::waitUntil(
        [] { return NVKVendorConfigs::getFromLocalCacheWithSceneCode(std::string("scene-a")) != nullptr; }));

    // Scene B while the gateway refuses: its own parsed set, not scene A's.
    gateway.setCode(gateways::MakerGateway::Call::VendorList, "9", "refused");
    setInfo(flows::encryptInfo(flows::join(flows::infoFields("scene-b"))));
    auto b = config().nvkVendorConfigs();
    ASSERT_TRUE(b);
    EXPECT_EQ(*b->sceneCode(), "scene-b");
    EXPECT_EQ(*b->objectForKey("ct_sjl")->vendorAccessId, "ct-id");
    // Lets the refused request for scene B reach the gateway before scene A is set again, so that
    // the count of 3 below belongs to the last info string.
    ASSERT_TRUE(testsupport::waitUntil([&] { return gateway.callCount(gateways::MakerGateway::Call::VendorList) == 2; }));

    // Back to scene A: the stored set of scene A.
    setInfo(flows::encryptInfo(flows::join(flows::infoFields("scene-a"))));
    // The gateway still refuses at this point, so "gw-ct" can only come from the set stored during
    // the first visit to scene A.
    auto a = config().nvkVendorConfigs();
    EXPECT_EQ(*a->sceneCode(), "scene-a");
    EXPECT_EQ(*a->objectForKey("ct_sjl")->vendorAccessId, "gw-ct");
    ASSERT_TRUE(testsupport::waitUntil([&] { return gateway.callCount(gateways::MakerGateway::Call::VendorList) == 3; }));
    // Three info strings give three events of type 11, although the gateway refused two of the
    // three list requests.
    EXPECT_TRUE(testsupport::waitUntil([&] { return monitor->ofType(11).size() == 3u; }));
}

TEST_F(CurrentInterfaceTest, EnvironmentReviewNeedsSimNetworkCarrierAndInfoString) {
    makeFacade();
    struct Case {
        std::function<void()> setup;
        bool withInfo;
        const char* code;
    };
    // The order matters: the first case needs a facade that has not yet been given an info string,
    // and a string set by a later case stays in force. The country code is emptied in both the
    // default carrier and the slot's entry, since usePhone fills in both.
    const std::vector<Case> cases{
        {[] {}, false, "600017"},
        {[] {}, true, "600000"},
        {[] { platform::DeviceProfile::update([](auto& p) { p.defaultCarrier->isoCountryCode = ""; p.serviceProviders->begin()->second.isoCountryCode = ""; }); },
         true, "600007"},
        {[] { platform::DeviceProfile::update([](auto& p) { p.reachability = platform::ReachabilityStatus::NotReachable; }); flows::setCellularIp(std::nullopt); },
         true, "600008"},
        {[] { flows::usePhone("Other Carrier"); }, true, "600009"},
    };
    for (const auto& c : cases) {
        // Replaces the whole device profile, so a missing country code or network from the
        // previous case does not leak into this one.
        flows::usePhone(GQCommonUtils::kChinaTelecomName);
        c.setup();
        if (c.withInfo) setInfo(flows::encryptInfo(flows::join(flows::infoFields())));
        flows::Results got;
        facade->checkEnvAvailableWithComplete(got.block());
        ASSERT_TRUE(got.waitFor(1));
        EXPECT_EQ(got.codes()[0], c.code);
    }
}

TEST_F(CurrentInterfaceTest, AuthTypeIsReadFromTextOrNumber) {
    ready();
    struct Case {
        Value authType;
        const char* code;
    };
    // The text "2" and the number 1 are both accepted. "3" is outside the known types, and a null
    // Value stands for a request without the parameter; both give 600025.
    for (const auto& c : std::vector<Case>{{"2", "600000"}, {1, "600000"}, {"3", "600025"}, {Value(), "600025"}}) {
        // The request is built by hand and given to the pipeline directly, so that authType can be
        // text, a number or absent.
        auto r = NVKRequest::requestWithRequestId("rid", "");
        r->serviceType = 4;
        r->milestone = 1;
        if (!c.authType.isNull()) r->setParam("authType", c.authType);
        auto resp = perform(r);
        ASSERT_TRUE(resp);
        EXPECT_EQ(resp->resultCode, c.code) << c.authType.description();
    }
    // With log-in demoted, the same "2" that gave 600000 above is now refused.
    GQProtectHandler::shareInstance().setIsLoginDemoted(true);
    auto r = NVKRequest::requestWithRequestId("rid", "");
    r->serviceType = 4;
    r->milestone = 1;
    r->setParam("authType", "2");
    auto resp = perform(r);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->resultCode, "600013");
    EXPECT_EQ(resp->msg, "运营商维护升级，该功能不可用");
}

TEST_F(CurrentInterfaceTest, AuthTypeCheckWaitsThreeSecondsTwoTenthsForAConfigurationThatNeverComes) {
    GQProtectHandler::shareInstance().setIsAuthDemoted(true);  // stored by an earlier launch
    // Must be set before ready(), because makeFacade copies the flag when it builds the
    // configuration request.
    holdConfigAnswer = true;
    ManualClock clock;
    ready();
    flows::Results verify, login;
    facade->checkEnvAvailableWithAuthType(1, verify.block());
    facade->checkEnvAvailableWithAuthType(2, login.block());
    // The business queue stays free while both wait.
    flows::Results env;
    facade->checkEnvAvailableWithComplete(env.block());
    ASSERT_TRUE(env.waitFor(1));
    // Both calls must already be waiting before time moves. One that began its wait after the
    // advance would fall due 3.1 s later than the test assumes.
    ASSERT_TRUE(clock.waitForWaiters(2));
    // 3.1 s is just short of the limit; the further 0.1 s brings the total to 3.2 s and releases
    // both waits.
    clock.advance(3.1);
    EXPECT_EQ(platform::Clock::manualWaitCount(), 2u);  // a wait that fell due would have left by now
    EXPECT_EQ(verify.size() + login.size(), 0u);
    clock.advance(0.1);
    ASSERT_TRUE(verify.waitFor(1) && login.waitFor(1));
    // Only authentication is demoted in the stored switches, so type 1 is refused while type 2,
    // log-in, passes.
    EXPECT_EQ(verify.codes()[0], "600013");  // judged on the stored switches
    EXPECT_EQ(login.codes()[0], "600000");
}

TEST_F(CurrentInterfaceTest, StartupSwitchesMonitoringFromTheStoredUploadDemotion) {
    // Set before the facade exists, since the start-up reads the switch once to decide on logging
    // and monitoring.
    GQProtectHandler::shareInstance().setIsQlxDemoted(true);
    holdConfigAnswer = true;  // so the answer does not switch them back on
    makeFacade();
    // A reference to the shared object, so the checks after the second start below see the new
    // values.
    auto& z = ZRMConfig::sharedInstance();
    EXPECT_FALSE(z.loggerIsSaveInDB());
    EXPECT_FALSE(z.loggerIsUpload());
    EXPECT_FALSE(z.monitorIsSaveInDB());
    EXPECT_FALSE(z.monitorIsUpload());
    EXPECT_EQ(z.uploadType(), ZRMConfig::kUploadTypeManual);
    EXPECT_EQ(config().nvkSDKVersion().value_or(""), "2.10.1");
    EXPECT_EQ(config().nvkCMSDKVersion().value_or(""), "vantor_iOS_5.8.2");
    EXPECT_EQ(config().nvkCTSDKVersion().value_or(""), "3.6.4");
    EXPECT_FALSE(config().nvkTraceId().value_or("").empty());
    EXPECT_TRUE(config().nvkUploadEnable());
    auto startup = monitor->ofType(22);
    ASSERT_EQ(startup.size(), 1u);
    EXPECT_EQ(startup[0].params.at("isCrashDependencied"), Value(false));
    // The value belongs to the event's own parameters and must not have been written into the
    // request.
    EXPECT_FALSE(startup[0].request->hasParam("isCrashDependencied"));
    // The gateway holds its answer, so the future exists but stays open. After the second start,
    // with an immediate answer, it is done.
    auto future = serviceV2().requestConfigInfoFuture();
    ASSERT_TRUE(future);
    EXPECT_FALSE(future->isDone());

    GQProtectHandler::shareInstance().setIsQlxDemoted(false);
    // The first facade has to be retired before makeFacade assigns a new one over it.
    retireFacade();
    holdConfigAnswer = false;
    makeFacade();
    EXPECT_TRUE(z.monitorIsUpload());
    EXPECT_TRUE(serviceV2().requestConfigInfoFuture()->isDone());
}

TEST_F(CurrentInterfaceTest, VerificationPrefetchMarginsByCarrier) {
    struct Case {
        const char* carrier;
        double left;
        bool fetched;
    };
    // The pairs enclose the margin under which a record is renewed: between 19 and 25 s for China
    // Mobile, and between 500 and 700 s for China Telecom. A record with 500 s left is therefore
    // fetched again on one carrier, while 25 s is enough on the other.
    const std::vector<Case> cases{
        {GQCommonUtils::kChinaMobileName, 25, false},
        {GQCommonUtils::kChinaMobileName, 19, true},
        {GQCommonUtils::kChinaTelecomName, 500, true},
        {GQCommonUtils::kChinaTelecomName, 700, false},
    };
    // Time stands still unless the test advances it, so the seconds left in a record do not shrink
    // while a case runs.
    ManualClock clock;
    ready();
    carriers->answerSuccess("FRESH-V");
    for (const auto& c : cases) {
        flows::usePhone(c.carrier);
        // Overwrites the record of the same scene, including a "FRESH-V" that the previous case
        // may have left.
        storeVerifyRecord(c.left);
        // The call count runs on over all cases, so each one compares against its own starting
        // value.
        const int before = carriers->calls(TestHandler::Verify);
        flows::Results got;
        facade->accelerateVerifyWithTimeout(5, got.block());
        ASSERT_TRUE(got.waitFor(1));
        EXPECT_EQ(got.codes()[0], "600000");
        EXPECT_EQ(carriers->calls(TestHandler::Verify) - before, c.fetched ? 1 : 0) << c.carrier << " " << c.left;
        auto rec = NVKPreVerityTokenCache::getFromLocalCacheWithSceneCode(std::string("scene-a"));
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->accessCode().value_or(""), c.fetched ? "FRESH-V" : "CACHED-V");
        auto prefetch = monitor->ofType(13);
        ASSERT_FALSE(prefetch.empty());
        // The monitoring event has to agree with the carrier count: isCache is true just when
        // nothing was fetched.
        EXPECT_EQ(prefetch.back().response->isCache, std::optional<bool>(!c.fetched));
    }
}

TEST_F(CurrentInterfaceTest, VerificationTokenUsesACachedCodeOnce) {
    ManualClock clock;
    ready();
    carriers->answerSuccess("FRESH-V");
    // 12 s would be far too little for the pre-fetch on this China Telecom phone, which renews a
    // record at 500 s, but it is enough to hand the code out at once.
    storeVerifyRecord(12);
    flows::Results first, second;
    facade->getVerifyTokenWithTimeout(5, first.block());
    ASSERT_TRUE(first.waitFor(1));
    EXPECT_EQ(first.codes()[0], "600000");
    EXPECT_EQ(carriers->calls(TestHandler::Verify), 0);
    // The token is opened with the secret from the info string that belongs to the phone's
    // carrier, which is China Telecom by default.
    auto opened = GQSecurityUtils::openToken(platform::stringValue(first.at(0), "token"), "ct-secret");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->accessCode, "CACHED-V");
    EXPECT_FALSE(opened->csrf);
    // Handing out the code removes the record, so the second call has nothing cached and must ask
    // the carrier.
    EXPECT_FALSE(NVKPreVerityTokenCache::getFromLocalCacheWithSceneCode(std::string("scene-a")));

    facade->getVerifyTokenWithTimeout(5, second.block());
    ASSERT_TRUE(second.waitFor(1));
    EXPECT_EQ(carriers->calls(TestHandler::Verify), 1);
    opened = GQSecurityUtils::openToken(platform::stringValue(second.at(0), "token"), "ct-secret");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->accessCode, "FRESH-V");

    // 9 s left is under the margin: the carrier is asked, and the record is gone at once.
    storeVerifyRecord(9);
    flows::Results third;
    facade->getVerifyTokenWithTimeout(5, third.block());
    ASSERT_TRUE(third.waitFor(1));
    EXPECT_EQ(carriers->calls(TestHandler::Verify), 2);
    // Neither the 9 s record nor the newly fetched code is left in the cache.
    EXPECT_FALSE(NVKPreVerityTokenCache::getFromLocalCacheWithSceneCode(std::string("scene-a")));
}

// A carrier answer that arrives on a global-queue worker is turned into the token on that worker,
// not posted to a second one: the worker that answers (and stays busy until the result is
// recorded) is the one that records the application's result.
TEST_F(CurrentInterfaceTest, VerificationTokenIsBuiltOnTheThreadOfTheCarrierAnswer) {
    ready();
    flows::Results results;
    facade->getVerifyTokenWithTimeout(5, results.block());
    ASSERT_TRUE(testsupport::waitUntil([&] { return carriers->held().size() == 1; }));
    auto answer = flows::response("600000", true);
    answer->accessCode = "HELD-V";
    answer->expiredTime = platform::Clock::now().timeIntervalSince1970 + 3600;
    auto carrierThread = std::make_shared<std::thread::id>();
    flows::MonitorLog* events = monitor.get();
    platform::dispatch::globalQueue()->async([events, carrierThread, answer, complete = carriers->held()[0]] {
        *carrierThread = std::this_thread::get_id();
        complete(answer);
        testsupport::waitUntil([&] { return !events->ofType(NVKMonitorTypeVerifyToken).empty(); });
    });
    const bool answered = results.waitFor(1);
    // The task above uses the fixture's log: it has ended before the test does.
    ASSERT_TRUE(platform::dispatch::waitForGlobalQueue(10));
    ASSERT_TRUE(answered);
    EXPECT_EQ(results.codes()[0], "600000");
    const auto recorded = monitor->ofType(NVKMonitorTypeVerifyToken);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].thread, *carrierThread);
}

TEST_F(CurrentInterfaceTest, ChangeOfCellularIpDropsTheRecords) {
    ready();
    carriers->answerSuccess("FRESH-V");
    flows::Results prefetch;
    // Both pre-fetches report into one Results, hence the wait for two answers. They leave one
    // record of each kind for the change of address to drop.
    facade->accelerateVerifyWithTimeout(5, prefetch.block());
    facade->accelerateLoginPageWithTimeout(5, prefetch.block());
    ASSERT_TRUE(prefetch.waitFor(2));
    ASSERT_TRUE(NVKPreVerityTokenCache::getFromLocalCacheWithSceneCode(std::string("scene-a")));
    ASSERT_TRUE(NVKPreLoginCache::getFromLocalCacheWithSceneCode(std::string("scene-a")));
    auto prepared = monitor->ofType(12);
    ASSERT_EQ(prepared.size(), 2u);
    // The first preparation had neither an earlier address nor a stored record to compare with, so
    // it does not count as a change.
    EXPECT_EQ(prepared[0].params.at("isCarrierChanged"), Value(false));

    flows::setCellularIp(std::string(flows::kIpB));
    // Replaces the successful script: from here a success could only come from the old record.
    carriers->script(TestHandler::Verify, [](const NVKRequestRef&) { return flows::response("600011", false); });
    flows::Results got;
    facade->getVerifyTokenWithTimeout(5, got.block());
    ASSERT_TRUE(got.waitFor(1));
    EXPECT_EQ(got.codes()[0], "600011");  // the dropped record could not serve
    prepared = monitor->ofType(12);
    ASSERT_EQ(prepared.size(), 3u);
    EXPECT_EQ(prepared[2].params.at("isCarrierChanged"), Value(true));
    EXPECT_FALSE(prepared[2].request->hasParam("isCarrierChanged"));
    // The call was for a verification token, yet the log-in record is dropped too, both from the
    // cache and from the copy held by the configuration.
    EXPECT_FALSE(NVKPreLoginCache::getFromLocalCacheWithSceneCode(std::string("scene-a")));
    EXPECT_FALSE(config().nvkPreLoginCache());
    EXPECT_EQ(config().nvkCellularIp().value_or(""), flows::kIpB);
    // The deletion reaches the handlers some time after the answer, so it is polled for; one
    // handler that received it is enough.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (auto& h : carriers->handlers())
            if (h->deletes.load() > 0) return true;
        return false;
    }));
}

TEST_F(CurrentInterfaceTest, FirstPreparationOfALaunchComparesWithTheStoredRecords) {
    // With 3600 s left the record is well over the China Telecom margin, so only the differing
    // address can explain the carrier request at the end.
    storeVerifyRecord(3600, flows::kIpB);  // from an earlier launch on another network
    ready();
    carriers->answerSuccess();
    flows::Results got;
    facade->accelerateVerifyWithTimeout(5, got.block());
    ASSERT_TRUE(got.waitFor(1));
    auto prepared = monitor->ofType(12);
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0].params.at("isCarrierChanged"), Value(true));
    EXPECT_EQ(carriers->calls(TestHandler::Verify), 1);
}

TEST_F(CurrentInterfaceTest, RefusalsAnswerOnceAndSlowCarriersDoNotHoldTheBusinessQueue) {
    ready();
    // The carrier never answers a verification; the pipeline's time-out ends the call.
    ManualClock clock;
    flows::Results slow;
    facade->getVerifyTokenWithTimeout(2, slow.block());
    // Time may only move once the carrier has been asked; otherwise the call could end before the
    // request that this test counts.
    ASSERT_TRUE(testsupport::waitUntil([&] { return carriers->calls(TestHandler::Verify) == 1; }));
    flows::Results env;
    facade->checkEnvAvailableWithComplete(env.block());
    ASSERT_TRUE(env.waitFor(1));
    EXPECT_EQ(env.codes()[0], "600000");
    // Just past the 2 s the caller allowed.
    clock.advance(2.1);
    ASSERT_TRUE(slow.waitFor(1));
    EXPECT_EQ(slow.codes()[0], "600015");

    // Demoted verification: one refusal, no carrier request.
    GQProtectHandler::shareInstance().setIsAuthDemoted(true);
    flows::Results demoted;
    facade->accelerateVerifyWithTimeout(2, demoted.block());
    ASSERT_TRUE(demoted.waitFor(1));
    testsupport::settle();
    EXPECT_EQ(demoted.codes(), std::vector<std::string>{"600013"});
    // Still the one request from the slow call above: the demoted call was refused before it
    // reached a handler.
    EXPECT_EQ(carriers->calls(TestHandler::Verify), 1);
}

TEST_F(CurrentInterfaceTest, MaskedNumberLimitAfterACachedAnswerDoesNotAnswerAgain) {
    flows::usePhone(GQCommonUtils::kChinaUnicomName);
    ready();
    NVKPreLoginCache rec;
    rec.setSceneCode(std::string("scene-a"));
    rec.setCellularIp(std::string(flows::kIpA));
    rec.setMaskNumber(std::string("186****1111"));
    rec.setAccessCode(std::string("OLD"));
    rec.setExpiredTime(now() + 300);  // inside the 600 s margin
    rec.saveToLocalCache();
    // The limits live in a shared object and outlast this test unless TearDown clears them.
    auto limit = GQProtectHandler::shareInstance().limitLoginPhone();
    limit->setIsLimited(true);
    limit->setLimitTimeHour(24);
    // A count of 0 means that the very first request is already over the limit.
    limit->setLimitCount(0);
    flows::Results got;
    // The 300 s record is good enough to answer with but due for renewal. The limit then refuses
    // the renewal, and that refusal must not reach the caller as a second answer.
    facade->accelerateLoginPageWithTimeout(2, got.block());
    ASSERT_TRUE(got.waitFor(1));
    testsupport::settle();
    EXPECT_EQ(got.codes(), std::vector<std::string>{"600000"});
    EXPECT_EQ(carriers->calls(TestHandler::Mask), 0);

    // Without a usable record the refusal is the answer.
    NVKDiskCache::removeObjectForKey(NVKPreLoginCache::cacheKey(std::string("scene-a")));
    config().setNvkPreLoginCache(nullptr);
    flows::Results refused;
    facade->accelerateLoginPageWithTimeout(2, refused.block());
    ASSERT_TRUE(refused.waitFor(1));
    EXPECT_EQ(refused.codes()[0], "600014");
}

TEST_F(CurrentInterfaceTest, ApplicationKeyResourceIsReadWhenPresent) {
    makeFacade();
    config().setNvkCustomizedRsaPubKey(std::string("earlier"));
    setInfo(flows::encryptInfo(flows::join(flows::infoFields())));
    EXPECT_EQ(config().nvkCustomizedRsaPubKey().value_or(""), "earlier");  // no resource: kept

    const std::string folder = home.path() + "/bundle";
    std::filesystem::create_directories(folder);
    {
        // The inner block closes the stream, so the text is on disk before setInfo reads the file.
        std::ofstream out(folder + "/rpk", std::ios::binary);
        out << "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
    }
    // Replaces the resource folder chosen in SetUp with one that holds the key file.
    platform::Settings::shared().set("bundle.resourcePath", folder);
    setInfo(flows::encryptInfo(flows::join(flows::infoFields())));
    EXPECT_EQ(config().nvkCustomizedRsaPubKey().value_or(""), "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    {
        // Opening without append truncates the file, so only these two bytes remain, and neither
        // can occur in UTF-8 text. Unlike a missing file, which keeps the earlier key, an
        // unreadable one clears it.
        std::ofstream out(folder + "/rpk", std::ios::binary);
        out << std::string("\xff\xfe", 2);
    }
    setInfo(flows::encryptInfo(flows::join(flows::infoFields())));
    EXPECT_FALSE(config().nvkCustomizedRsaPubKey());  // not UTF-8 text
    platform::Settings::shared().remove("bundle.resourcePath");
}
