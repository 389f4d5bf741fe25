// The legacy interface through the facade: the gateway checks and the vendor list kept in memory,
// the verification token and number pre-fetch, the login page, and the gates with their messages.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FlowSupport.h"
#include "common/GQCommonUtils.h"
#include "page/GQCustomModel.h"
#include "core/GQProtectHandler.h"
#include "page/GQSSOLoginViewController.h"
#include "common/GQSecurityUtils.h"
#include "common/NVKConfiguration.h"
#include "common/NVKDiskCache.h"
#include "page/NVKLoginView.h"
#include "gateways/MakerGateway.h"
#include "platform/foundation/Clock.h"
#include "support/TestSupport.h"

using flows::TestHandler;
using gateways::MakerGateway;
using platform::Dictionary;
using platform::Value;
using testsupport::ManualClock;

namespace {

// The message that goes with 3344 when no vendor list is in memory. The same code also stands for
// a list without the current carrier, so tests compare the text as well.
constexpr const char* kVendorArrayEmpty = "VendorArray为空，请先保证调用check接口成功";

// Runs the facade with scripted carrier handlers and the maker's gateway, which supplies the
// vendor list that this interface works from. A test either calls makeFacade itself, to start
// without a list, or ready(), to start with one.
class LegacyInterfaceTest : public flows::FlowTest {
protected:
    void SetUp() override {
        flows::FlowTest::SetUp();
        gateway = std::make_unique<MakerGateway>();
        gateway->installSettings();
        // The gw- ids and secrets let a test tell that the credentials in use came from this list:
        // a token that opens with gw-ct-secret was sealed for the ct_sjl entry.
        gateway->setVendors({{"cm_zyhl", "gw-cm", "gw-cm-secret"},
                             {"cu_xw", "gw-cu", "gw-cu-secret"},
                             {"ct_sjl", "gw-ct", "gw-ct-secret"}});
    }
    // The base goes first while the gateway is still up, so work that ends during its teardown
    // still has a server to talk to.
    void TearDown() override {
        flows::FlowTest::TearDown();
        gateway.reset();
    }

    // Runs the main queue until the check calls back. The answer starts at -1 so that "not yet"
    // differs from "no", and a check that gives no answer within 10 seconds fails the test and
    // returns false.
    bool asyncCheck() {
        std::atomic<int> answer{-1};
        facade->checkAsyncGatewayVerifyEnable(std::string("13800000000"), [&](bool ok) { answer = ok ? 1 : 0; });
        EXPECT_TRUE(testsupport::runMainUntil([&] { return answer.load() >= 0; }, 10));
        return answer.load() == 1;
    }
    // A facade whose environment check has fetched the gateway's set.
    void ready(const char* carrier = GQCommonUtils::kChinaTelecomName) {
        flows::usePhone(carrier);
        makeFacade();
        ASSERT_TRUE(asyncCheck());
    }
    std::size_t vendorCalls() const { return gateway->callCount(MakerGateway::Call::VendorList); }
    // Asks the protection handler for the same dictionary that the facade's refusal is compared
    // with, so no message text is repeated here. It reflects the state at the time of the call, so
    // call it while the demotion or limit is set. The callback fills a local variable and
    // therefore has to run before the check returns.
    static Dictionary protectInfo(bool demotion, GQProtectType type) {
        Dictionary info;
        auto take = [&](bool, const Dictionary& i) { info = i; };
        if (demotion)
            GQProtectHandler::shareInstance().checkRequestDemotionWithType(type, take);
        else
            GQProtectHandler::shareInstance().checkRequestLimitWithType(type, take);
        return info;
    }
    // A count of 0 within 24 hours refuses the very first request, so a test need not use up an
    // allowance first.
    static void limitToNothing(const std::shared_ptr<GQLimitModel>& limit) {
        limit->setIsLimited(true);
        limit->setLimitTimeHour(24);
        limit->setLimitCount(0);
    }
    static NVKConfiguration& config() { return NVKConfiguration::sharedInstance(); }

    std::unique_ptr<MakerGateway> gateway;
};

}  // namespace

TEST_F(LegacyInterfaceTest, OperationsBeforeAnyConfigurationAskTheApplicationToCheckFirst) {
    makeFacade();
    // The carriers would answer success if asked, so the zero calls checked below show that the
    // request stopped before reaching them.
    carriers->answerSuccess();
    flows::Results verify, number;
    facade->getAuthTokenWithTimeout(5, verify.block());
    facade->getLoginNumberWithTimeout(5, number.block());
    ASSERT_TRUE(verify.waitFor(1) && number.waitFor(1));
    // Gives a second, unwanted result time to arrive before the size is checked.
    testsupport::settle();
    for (auto* got : {&verify, &number}) {
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ(got->codes()[0], "3344");
        EXPECT_EQ(platform::stringValue(got->at(0), "msg"), kVendorArrayEmpty);
    }
    EXPECT_EQ(carriers->calls(TestHandler::Verify) + carriers->calls(TestHandler::Mask), 0);
    // An operation does not fetch the list on its own; only the gateway checks in this suite do.
    EXPECT_EQ(vendorCalls(), 0u);
}

TEST_F(LegacyInterfaceTest, GatewayCheckFetchesTheVendorListOnceAndKeepsItInMemory) {
    makeFacade();
    EXPECT_TRUE(asyncCheck());
    // The number passed to the check is kept in the shared configuration.
    EXPECT_EQ(config().nvkPhoneNumber().value_or(""), "13800000000");
    auto set = config().nvkVendorConfigs();
    ASSERT_TRUE(set && set->isValid());
    // A list from this interface belongs to no scene, which is why the disk lookup below is made
    // without one too.
    EXPECT_FALSE(set->sceneCode());
    EXPECT_EQ(*set->objectForKey("ct_sjl")->vendorAccessId, "gw-ct");
    EXPECT_FALSE(NVKVendorConfigs::getFromLocalCacheWithSceneCode(std::nullopt));  // nothing stored
    // Type 11 records a fetch of the vendor list, and type 18, read further down, records a
    // gateway check. The second check adds only the latter.
    ASSERT_EQ(monitor->ofType(11).size(), 1u);
    EXPECT_EQ(monitor->ofType(11)[0].response->resultCode, "6666");

    // The second check answers from memory: no gateway request, no vendor-list record.
    EXPECT_TRUE(facade->checkSyncGatewayVerifyEnable(std::nullopt));
    EXPECT_EQ(vendorCalls(), 1u);
    EXPECT_EQ(monitor->ofType(11).size(), 1u);
    auto checks = monitor->ofType(18);
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[1].response->resultCode, "6666");
}

TEST_F(LegacyInterfaceTest, GatewayCheckAnswersNoWhenTheVendorListFails) {
    makeFacade();
    // Any refusal by the gateway turns into 3333 in the record, while the gateway's own message is
    // passed on.
    gateway->setCode(MakerGateway::Call::VendorList, "9", "refused here");
    EXPECT_FALSE(asyncCheck());
    EXPECT_FALSE(facade->checkSyncGatewayVerifyEnable(std::nullopt));  // asks again: nothing was kept
    EXPECT_EQ(vendorCalls(), 2u);
    EXPECT_FALSE(config().nvkVendorConfigs());
    auto lists = monitor->ofType(11);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].response->resultCode, "3333");
    EXPECT_EQ(lists[0].response->msg, "refused here");

    // A set without all three carriers is no set.
    gateway->setCode(MakerGateway::Call::VendorList, "0", "success");
    // The gateway reports success here, but the list has two entries, without cu_xw. The check
    // still answers no and the record says 3333, as for a refusal.
    gateway->setVendors({{"cm_zyhl", "gw-cm", "gw-cm-secret"}, {"ct_sjl", "gw-ct", "gw-ct-secret"}});
    EXPECT_FALSE(asyncCheck());
    EXPECT_EQ(monitor->ofType(11).back().response->resultCode, "3333");
}

// The check blocks its caller, so it runs on a thread of its own while the test moves a manual
// clock. At 3.1 seconds it must still be waiting, and the last 0.1 brings it to 3.2, where it
// answers no.
TEST_F(LegacyInterfaceTest, SyncGatewayCheckGivesUpAfterThreeSecondsTwoTenthsOfASlowGateway) {
    makeFacade();
    gateway->server().setFault(gateways::Fault::Delay);
    gateway->server().setDelaySeconds(30);
    ManualClock clock;
    std::atomic<int> answer{-1};
    std::thread caller([&] { answer = facade->checkSyncGatewayVerifyEnable(std::nullopt) ? 1 : 0; });
    // The clock may move only once the caller is waiting on it; moved earlier, the 3.1 seconds
    // could pass before the deadline was set.
    EXPECT_TRUE(clock.waitForWaiters(1));
    clock.advance(3.1);
    EXPECT_EQ(platform::Clock::manualWaitCount(), 1u);  // a wait that fell due would have left by now
    EXPECT_EQ(answer.load(), -1);
    clock.advance(0.1);
    caller.join();
    EXPECT_EQ(answer.load(), 0);
    // The business queue was never held by the slow gateway.
    flows::Results verify;
    // A prompt 3344 shows two things: the queue is free, and the check that gave up left no list
    // behind.
    facade->getAuthTokenWithTimeout(5, verify.block());
    ASSERT_TRUE(verify.waitFor(1));
    EXPECT_EQ(verify.codes()[0], "3344");
    gateway->server().stop();
}

TEST_F(LegacyInterfaceTest, VendorListRefusedByItsLimitIsRecordedAsTypeTen) {
    // Set before the check, because the limit is consulted when the list is about to be requested.
    limitToNothing(GQProtectHandler::shareInstance().limitVendor());
    makeFacade();
    EXPECT_FALSE(asyncCheck());
    EXPECT_EQ(vendorCalls(), 0u);
    auto refused = monitor->ofType(10);
    // A refusal by the limit leaves type 10 in place of type 11, since no request went out, and
    // the type 18 record of the check carries the same 4446.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].response->resultCode, "4446");
    const std::string msg = platform::stringValue(protectInfo(false, GQProtectTypeVendor), "nvk_message");
    EXPECT_FALSE(msg.empty());
    EXPECT_EQ(refused[0].response->msg, msg);
    EXPECT_TRUE(monitor->ofType(11).empty());
    auto checks = monitor->ofType(18);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].response->resultCode, "4446");
}

TEST_F(LegacyInterfaceTest, VerificationTokenAlwaysGoesToTheCarrier) {
    ready();
    carriers->answerSuccess("FRESH-V");
    // The count of carrier calls has to follow i: if the second round were served from a stored
    // token it would stay at 1.
    for (int i = 1; i <= 2; ++i) {
        flows::Results got;
        facade->getAuthTokenWithTimeout(5, got.block());
        ASSERT_TRUE(got.waitFor(1));
        EXPECT_EQ(got.codes()[0], "6666");
        EXPECT_EQ(carriers->calls(TestHandler::Verify), i);
        // Opening the token with the gateway's secret proves which credentials were used. It has
        // no csrf value, unlike the token from the login page.
        auto opened = GQSecurityUtils::openToken(platform::stringValue(got.at(0), "token"), "gw-ct-secret");
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->accessCode, "FRESH-V");
        EXPECT_FALSE(opened->csrf);
    }
    auto tokens = monitor->ofType(14);
    ASSERT_EQ(tokens.size(), 2u);
    // The second record is the one to look at, as only there could an earlier token have been
    // reused.
    EXPECT_EQ(tokens[1].response->isCache, std::optional<bool>(false));
    // A verification also notes the cellular address and the vendor entry it ran with.
    EXPECT_EQ(config().nvkCellularIp().value_or(""), flows::kIpA);
    EXPECT_EQ(*config().nvkVendorConfig()->vendorAccessId, "gw-ct");

    // A carrier failure passes through unchanged.
    carriers->script(TestHandler::Verify, [](const NVKRequestRef&) { return flows::response("5001", false); });
    flows::Results failed;
    facade->getAuthTokenWithTimeout(5, failed.block());
    ASSERT_TRUE(failed.waitFor(1));
    EXPECT_EQ(failed.codes()[0], "5001");
    EXPECT_EQ(platform::stringValue(failed.at(0), "token"), "");
}

TEST_F(LegacyInterfaceTest, NumberPrefetchAlwaysAsksAndKeepsTheRecordInMemoryOnly) {
    ready();
    carriers->answerSuccess("AC-1", "133****4444");
    // The second pre-fetch goes to the carrier although the first one has just left a record with
    // a lifetime of 3600.
    for (int i = 1; i <= 2; ++i) {
        flows::Results got;
        facade->getLoginNumberWithTimeout(5, got.block());
        ASSERT_TRUE(got.waitFor(1));
        EXPECT_EQ(got.codes()[0], "6666");
        EXPECT_EQ(carriers->calls(TestHandler::Mask), i);
    }
    auto record = config().nvkPreLoginCache();
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->sceneCode());
    EXPECT_EQ(record->maskNumber().value_or(""), "133****4444");
    EXPECT_EQ(record->accessCode().value_or(""), "AC-1");
    EXPECT_EQ(record->cellularIp().value_or(""), flows::kIpA);
    EXPECT_EQ(record->operatorId(), 3);
    // The record exists in memory only; the lookup on disk finds nothing.
    EXPECT_FALSE(NVKPreLoginCache::getFromLocalCacheWithSceneCode(std::nullopt));
    EXPECT_EQ(carriers->params(TestHandler::Mask)[0].at("isPrefetch"), Value(true));
}

TEST_F(LegacyInterfaceTest, LoginPageTakesTheNumberFromMemoryAndLogsInWith6668) {
    // Made before the facade, so that the lifetime of the pre-fetched record and the jump of 120
    // seconds are measured on the same clock.
    ManualClock clock;
    ready(GQCommonUtils::kChinaMobileName);
    auto root = installRoot();
    carriers->answerSuccess("AC-1", "139****2222", 60);
    flows::Results prefetch;
    facade->getLoginNumberWithTimeout(5, prefetch.block());
    ASSERT_TRUE(prefetch.waitFor(1));
    ASSERT_EQ(carriers->calls(TestHandler::Mask), 1);
    clock.advance(120);  // the access code has expired; the number still serves the page

    // Scripted anew after the pre-fetch, so FRESH-L in the token can only come from the login
    // call, not from the stored AC-1.
    carriers->answerSuccess("FRESH-L");
    auto model = GQCustomModel::make();
    // Ticks the agreement box beforehand, so that the tap goes on to the login.
    model->setCheckBoxIsChecked(true);
    flows::Results got;
    facade->getLoginTokenWithController(root, model, 5, got.block());
    auto page = shownPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->phoneNumber(), "139****2222");
    EXPECT_EQ(page->milestone(), 0);
    // Still the one call of the pre-fetch: the page took its number from memory even though the 60
    // second lifetime is over.
    EXPECT_EQ(carriers->calls(TestHandler::Mask), 1);
    ASSERT_TRUE(page->loginView()->btn_login()->tap());
    // Two results are due on the same block: 6665 once the page is up and 6668 with the token.
    // Settling afterwards would bring out a third.
    ASSERT_TRUE(got.waitFor(2));
    testsupport::settle();
    // The tap itself stays with the library on this interface.
    EXPECT_EQ(got.codes(), (std::vector<std::string>{"6665", "6668"}));
    EXPECT_EQ(carriers->calls(TestHandler::Login), 1);
    auto opened = GQSecurityUtils::openToken(platform::stringValue(got.at(1), "token"), "gw-cm-secret");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->accessCode, "FRESH-L");
    EXPECT_TRUE(opened->csrf && !opened->csrf->empty());
}

TEST_F(LegacyInterfaceTest, ChangedCellularIpDropsNothingButFetchesTheNumberAgain) {
    ready(GQCommonUtils::kChinaMobileName);
    auto root = installRoot();
    carriers->answerSuccess("AC-1", "139****2222");
    flows::Results prefetch;
    facade->getLoginNumberWithTimeout(5, prefetch.block());
    ASSERT_TRUE(prefetch.waitFor(1));

    // From here the phone's address ends in .41 while the pre-fetched record still carries .40.
    flows::setCellularIp(std::string(flows::kIpB));
    flows::Results verify;
    // The verification takes note of the new address but leaves the old record alone, so the two
    // addresses differ when the page is opened.
    facade->getAuthTokenWithTimeout(5, verify.block());
    ASSERT_TRUE(verify.waitFor(1));
    ASSERT_TRUE(config().nvkPreLoginCache());  // kept
    EXPECT_EQ(config().nvkPreLoginCache()->cellularIp().value_or(""), flows::kIpA);
    EXPECT_EQ(config().nvkCellularIp().value_or(""), flows::kIpB);

    // A different number from the carrier shows which source the page used.
    carriers->answerSuccess("AC-2", "139****5555");
    flows::Results got;
    facade->getLoginTokenWithController(root, nullptr, 5, got.block());
    auto page = shownPage();
    ASSERT_TRUE(page);
    // One call was the pre-fetch and the second is for the page, because the record's address no
    // longer matches. The new record then replaces the old one and carries .41.
    EXPECT_EQ(carriers->calls(TestHandler::Mask), 2);
    EXPECT_EQ(page->phoneNumber(), "139****5555");
    EXPECT_EQ(config().nvkPreLoginCache()->cellularIp().value_or(""), flows::kIpB);
    EXPECT_TRUE(monitor->ofType(12).empty());  // no change-of-carrier record on this interface
}

TEST_F(LegacyInterfaceTest, GatesAnswerOnceWithTheProtectionMessages) {
    ready();
    carriers->answerSuccess();
    auto& protect = GQProtectHandler::shareInstance();
    struct Case {
        const char* name;
        std::function<void()> setup;
        bool verification;  // else the number pre-fetch
        const char* code;
        // A function rather than a string, because the text has to be read after setup has put the
        // state in place.
        std::function<std::string()> msg;
    };
    const std::vector<Case> cases{
        {"verification demoted", [&] { protect.setIsAuthDemoted(true); }, true, "4445",
         [] { return platform::stringValue(protectInfo(true, GQProtectTypeAuthToken), "nvk_message"); }},
        {"verification limited", [&] { limitToNothing(protect.limitAuthToken()); }, true, "4446",
         [] { return platform::stringValue(protectInfo(false, GQProtectTypeAuthToken), "nvk_message"); }},
        {"pre-fetch demoted", [&] { protect.setIsLoginDemoted(true); }, false, "4445",
         [] { return platform::stringValue(protectInfo(true, GQProtectTypeLoginPhone), "nvk_message"); }},
        {"pre-fetch limited", [&] { limitToNothing(protect.limitLoginPhone()); }, false, "4446",
         [] { return platform::stringValue(protectInfo(false, GQProtectTypeLoginPhone), "nvk_message"); }},
    };
    for (const auto& c : cases) {
        // All four switches are cleared before each case, so a refusal can only come from the one
        // that setup turns on.
        protect.setIsAuthDemoted(false);
        protect.setIsLoginDemoted(false);
        protect.limitAuthToken()->setIsLimited(false);
        protect.limitLoginPhone()->setIsLimited(false);
        c.setup();
        flows::Results got;
        if (c.verification)
            facade->getAuthTokenWithTimeout(5, got.block());
        else
            facade->getLoginNumberWithTimeout(5, got.block());
        ASSERT_TRUE(got.waitFor(1)) << c.name;
        testsupport::settle();
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got.codes()[0], c.code) << c.name;
        const std::string msg = c.msg();
        EXPECT_FALSE(msg.empty()) << c.name;
        EXPECT_EQ(platform::stringValue(got.at(0), "msg"), msg) << c.name;
    }
    // Covers all four cases together: a demoted or limited request is answered without going to
    // the carrier, which would have answered success.
    EXPECT_EQ(carriers->calls(TestHandler::Verify) + carriers->calls(TestHandler::Mask), 0);

    // The login page's number has a limit of its own.
    protect.setIsLoginDemoted(false);
    protect.limitLoginPhone()->setIsLimited(false);
    // The pre-fetch limit is off at this point, so the 4446 below can only come from the login
    // page's own limit.
    limitToNothing(protect.limitLoginPage());
    auto root = installRoot();
    flows::Results page;
    facade->getLoginTokenWithController(root, nullptr, 5, page.block());
    ASSERT_TRUE(page.waitFor(1));
    testsupport::settle();
    EXPECT_EQ(page.codes(), std::vector<std::string>{"4446"});
    EXPECT_EQ(platform::stringValue(page.at(0), "msg"),
              platform::stringValue(protectInfo(false, GQProtectTypeLoginPage), "nvk_message"));
    EXPECT_EQ(carriers->calls(TestHandler::Mask), 0);
    // A refused number request also means that no page is put on screen.
    EXPECT_FALSE(root->presentedViewController());
}

TEST_F(LegacyInterfaceTest, SlowCarrierDoesNotHoldTheBusinessQueue) {
    ready();
    // Made after ready(), so only the time-out of the verification below depends on the manual
    // clock.
    ManualClock clock;
    flows::Results slow;
    facade->getAuthTokenWithTimeout(2, slow.block());  // the carrier never answers
    // Makes sure the request is waiting at the carrier before the check is tried; otherwise the
    // check could simply have run first.
    ASSERT_TRUE(testsupport::waitUntil([&] { return carriers->calls(TestHandler::Verify) == 1; }));
    // This check needs the business queue and answers while the verification is still outstanding.
    // The list is already in memory, so the gateway is not asked.
    EXPECT_TRUE(asyncCheck());
    // 2.1 seconds is just past the time-out of 2, which ends the request with 5555.
    clock.advance(2.1);
    ASSERT_TRUE(slow.waitFor(1));
    testsupport::settle();
    EXPECT_EQ(slow.codes(), std::vector<std::string>{"5555"});
}

TEST_F(LegacyInterfaceTest, WorkingSetWithoutTheCurrentCarrierNamesIt) {
    // Three entries are enough for the check to answer yes, but none is under ct_sjl. The gap
    // comes to light only when an operation looks up the entry for the phone's carrier.
    gateway->setVendors({{"cm_zyhl", "gw-cm", "gw-cm-secret"}, {"cu_xw", "gw-cu", "gw-cu-secret"}, {"xx_other", "gw-x", "gw-x-secret"}});
    ready(GQCommonUtils::kChinaTelecomName);
    carriers->answerSuccess();
    flows::Results got;
    facade->getAuthTokenWithTimeout(5, got.block());
    ASSERT_TRUE(got.waitFor(1));
    // The same code as with no list at all; the message tells the two apart by naming the carrier.
    // The carrier itself is not called, as there are no credentials to call it with.
    EXPECT_EQ(got.codes()[0], "3344");
    EXPECT_EQ(platform::stringValue(got.at(0), "msg"),
              std::string("当前网络构建配置信息失败 carrier name = ") + GQCommonUtils::kChinaTelecomName);
    EXPECT_EQ(carriers->calls(TestHandler::Verify), 0);
}
