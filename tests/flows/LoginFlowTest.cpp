// The login-page flow through the facade with the real authorization page, presented on the
// application's root controller and tapped through its view tree: masked number, page, taps, cached
// and fetched login access codes, and the gates of a login tap.
#include <gtest/gtest.h>

#include "FlowSupport.h"
#include "common/GQCommonUtils.h"
#include "page/GQCustomModel.h"
#include "core/GQProtectHandler.h"
#include "page/GQSSOLoginViewController.h"
#include "common/GQSecurityUtils.h"
#include "common/NVKConfiguration.h"
#include "common/NVKDiskCache.h"
#include "page/NVKLoginView.h"
#include "page/NVKNavigationController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Clock.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/AttributedString.h"
#include "platform/uikit/View.h"
#include "platform/uikit/ViewController.h"
#include "support/TestSupport.h"

using flows::TestHandler;
using platform::Dictionary;
using platform::Value;
using testsupport::ManualClock;

namespace {

// Drives the facade's login call against a scripted carrier handler and checks what comes out on
// three sides: the results handed to the caller's block, the calls the handler counted, and the
// monitor's records. A test starts with ready(), usually saves a pre-login record to the local
// cache, starts a login, waits for the page and then taps it. The saved record and the
// configuration singleton outlive single calls, so the record must be in place before the login
// starts. Results are read by index: showing the page adds one, and a tap with the box checked
// adds two, the tap event and then the outcome.
double now() { return platform::Clock::now().timeIntervalSince1970; }

class LoginFlowTest : public flows::FlowTest {
protected:
    // The phone is set first, so its carrier is known by the time the facade is made and the info
    // is set. The result must be 600000 before a login is tried.
    void ready(const char* carrier = GQCommonUtils::kChinaMobileName) {
        flows::usePhone(carrier);
        root = installRoot();
        makeFacade();
        auto d = setInfo(flows::encryptInfo(flows::join(flows::infoFields())));
        ASSERT_EQ(platform::stringValue(d, "resultCode"), "600000");
    }
    // Saves a record that ends expiresIn seconds from the current clock. Its scene code must match
    // the one storedRecord() reads, and its address must match the phone's cellular address at the
    // time of the tap, or the tap is refused with 600021. An empty accessCode gives a record that
    // can show a number but cannot answer a tap.
    void storeLoginRecord(double expiresIn, const std::string& accessCode = "CACHED-L") {
        NVKPreLoginCache rec;
        rec.setSceneCode(std::string("scene-a"));
        rec.setCellularIp(std::string(flows::kIpA));
        rec.setMaskNumber(std::string("139****2222"));
        rec.setAccessCode(accessCode);
        rec.setExpiredTime(now() + expiresIn);
        rec.saveToLocalCache();
        // Drops the record held in memory, so that a later lookup finds the one just saved and not
        // an older one.
        NVKConfiguration::sharedInstance().setNvkPreLoginCache(nullptr);
    }
    // A login call whose page shows its check box checked, so that one tap of the login button counts.
    void login(flows::Results& got, double timeout = 5) {
        auto model = GQCustomModel::make();
        model->setCheckBoxIsChecked(true);
        facade->getLoginTokenWithTimeout(timeout, root, model, got.block());
    }
    // Taps the page's login button through the view tree.
    static void tapLogin(const std::shared_ptr<GQSSOLoginViewController>& page) {
        // A true result from tap() says only that the button took the tap, not that a login began:
        // the unchecked page passes here too, although no login request follows.
        ASSERT_TRUE(page->loginView()->btn_login()->tap());
    }
    // Reads the local cache anew on each call, so a test sees what the flow has written since. The
    // result can be null, which is why the polling condition below tests the pointer before it
    // reads the code.
    static std::shared_ptr<NVKPreLoginCache> storedRecord() {
        return NVKPreLoginCache::getFromLocalCacheWithSceneCode(std::string("scene-a"));
    }

    // Set by ready(). It is the controller passed to the login calls, and its
    // presentedViewController() tells whether a page came up.
    std::shared_ptr<platform::ViewController> root;
};

}  // namespace

// Passes a null reference and then an object of another type, a model, to both interfaces. They
// refuse alike but with different codes: 600002 with a message on the current one, 3344 on the
// legacy one.
TEST_F(LoginFlowTest, LoginWithoutAViewControllerIsRefused) {
    ready();
    for (const platform::ObjectRef& notController : {platform::ObjectRef(), platform::ObjectRef(GQCustomModel::make())}) {
        flows::Results current, legacy;
        facade->getLoginTokenWithTimeout(5, notController, nullptr, current.block());
        facade->getLoginTokenWithController(notController, nullptr, 5, legacy.block());
        ASSERT_TRUE(current.waitFor(1) && legacy.waitFor(1));
        EXPECT_EQ(current.codes()[0], "600002");
        EXPECT_EQ(platform::stringValue(current.at(0), "msg"), "vc类型不支持");
        EXPECT_EQ(legacy.codes()[0], "3344");
    }
    // The refusal comes before the flow has any effect: no number was requested, no login
    // controller was stored and nothing was presented.
    EXPECT_EQ(carriers->calls(TestHandler::Mask), 0);
    EXPECT_FALSE(NVKConfiguration::sharedInstance().loginController());
    EXPECT_FALSE(root->presentedViewController());
}

// A record with 300 seconds left supplies the number by itself on this carrier. The China Unicom
// test below starts from the same record, yet sends one request as well.
TEST_F(LoginFlowTest, ChinaMobileRecordServesThePageWithoutACarrierRequest) {
    ready(GQCommonUtils::kChinaMobileName);
    storeLoginRecord(300);
    flows::Results got;
    facade->getLoginTokenWithTimeout(5, root, nullptr, got.block());
    auto page = shownPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(got.waitFor(1));
    // The number step is not the application's: it sees the page events only.
    EXPECT_EQ(got.codes(), std::vector<std::string>{"600001"});
    EXPECT_EQ(carriers->calls(TestHandler::Mask), 0);

    // The root presents a navigation controller that holds the page, not the page itself. The cast
    // gives null for another type, so the assertion has to come before nav is used.
    auto nav = std::dynamic_pointer_cast<NVKNavigationController>(root->presentedViewController());
    ASSERT_TRUE(nav);
    EXPECT_EQ(nav->topViewController(), page);
    EXPECT_EQ(nav->modalPresentationStyle(), platform::ModalPresentationStyle::FullScreen);
    EXPECT_EQ(page->phoneNumber(), "139****2222");
    EXPECT_EQ(page->loginView()->label_number()->text(), "139****2222");
    EXPECT_EQ(page->carrierType(), "cm_zyhl");
    EXPECT_EQ(page->milestone(), 1);
    // The default model.
    ASSERT_TRUE(page->model() && page->model()->navTitle());
    EXPECT_EQ(page->model()->navTitle()->string(), "免密登录");
    EXPECT_FALSE(page->model()->logoIsHidden());
    EXPECT_TRUE(page->loginControllerIsViewLoaded());
    // Showing the page leaves exactly one monitor record of type 1. The full-screen flag there is
    // a boolean Value, so it is compared with Value(true) and not with text.
    auto shown = monitor->ofType(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].response->resultCode, "600001");
    EXPECT_EQ(shown[0].params.at("isFullScreen"), Value(true));
}

// The page appears with the number of the saved record, 139****2222, while one number request
// replaces that record with 186****3333 and a new access code. The page does not wait for the new
// number.
TEST_F(LoginFlowTest, ChinaUnicomRecordAnswersAtOnceAndRefreshesInTheBackground) {
    ready(GQCommonUtils::kChinaUnicomName);
    storeLoginRecord(300);
    // The answer must be scripted before the login starts, because the background request can
    // leave as soon as the call is made.
    carriers->answerSuccess("FRESH-L", "186****3333");
    flows::Results got;
    login(got);
    auto page = shownPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->phoneNumber(), "139****2222");
    EXPECT_EQ(page->carrierType(), "cu_xw");
    // Waits for the saved record and not for the request, since saving is the last step. Once it
    // holds FRESH-L, the request and its parameters can be read.
    ASSERT_TRUE(testsupport::waitUntil([&] { return storedRecord() && storedRecord()->accessCode() == "FRESH-L"; }));
    ASSERT_EQ(carriers->calls(TestHandler::Mask), 1);
    EXPECT_EQ(carriers->params(TestHandler::Mask)[0].at("isGetToken"), Value(true));
    auto refresh = monitor->ofType(9);
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(storedRecord()->maskNumber().value_or(""), "186****3333");
}

TEST_F(LoginFlowTest, UncheckedTapDoesNothing) {
    ready();
    storeLoginRecord(300);
    flows::Results got;
    facade->getLoginTokenWithTimeout(5, root, nullptr, got.block());  // the default model: unchecked
    auto page = shownPage();
    ASSERT_TRUE(page);
    tapLogin(page);
    ASSERT_TRUE(got.waitFor(2));
    // waitFor(2) returns at the second result, so a wrong third one could still be on its way.
    // Settling first lets the exact comparison of codes prove that the tap brought no login
    // outcome.
    testsupport::settle();
    EXPECT_EQ(got.codes(), (std::vector<std::string>{"600001", "700002"}));
    EXPECT_EQ(got.at(1).at("isChecked"), Value(false));
    EXPECT_EQ(carriers->calls(TestHandler::Login), 0);
    EXPECT_EQ(page->loginView()->loadingIndicatorCount(), 0u);
}

// Ten seconds of remaining life are enough to use the saved code; the next test shows that nine
// are not.
TEST_F(LoginFlowTest, CachedAccessCodeWithTenSecondsToSpareIsUsedOnce) {
    // The clock is taken over before the record is saved. With running time the ten seconds would
    // have shrunk below ten by the moment of the tap, and the test would land on the wrong side of
    // the limit.
    ManualClock clock;
    ready();
    // The carrier would answer with a different code, so the access code inside the token shows
    // where it came from: CACHED-L from the record, FRESH-L from a request.
    carriers->answerSuccess("FRESH-L");
    storeLoginRecord(10);
    flows::Results got;
    login(got);
    auto page = shownPage();
    ASSERT_TRUE(page);
    tapLogin(page);
    ASSERT_TRUE(got.waitFor(3));
    EXPECT_EQ(got.codes(), (std::vector<std::string>{"600001", "700002", "600000"}));
    EXPECT_EQ(carriers->calls(TestHandler::Login), 0);
    auto opened = GQSecurityUtils::openToken(platform::stringValue(got.at(2), "token"), "cm-secret");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->accessCode, "CACHED-L");
    EXPECT_TRUE(opened->csrf && !opened->csrf->empty());
    // A missing code and an empty one both count as used up here, because value_or turns the first
    // into the second.
    EXPECT_EQ(storedRecord()->accessCode().value_or(""), "");  // used once
    // The result can arrive before the spinner is gone, so the main loop runs for up to one second
    // until the count reaches zero.
    testsupport::runMainUntil([&] { return page->loginView()->loadingIndicatorCount() == 0; }, 1);
    EXPECT_EQ(page->loginView()->loadingIndicatorCount(), 0u);

    // The next tap of the same page goes to the carrier.
    tapLogin(page);
    // The first three results are still in the list. This tap adds its event at index 3 and its
    // outcome at index 4.
    ASSERT_TRUE(got.waitFor(5));
    EXPECT_EQ(carriers->calls(TestHandler::Login), 1);
    opened = GQSecurityUtils::openToken(platform::stringValue(got.at(4), "token"), "cm-secret");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->accessCode, "FRESH-L");
}

// One second less than in the test before, and the saved code is passed over: the tap still
// succeeds, but through one login request.
TEST_F(LoginFlowTest, CachedAccessCodeWithNineSecondsToSpareAsksTheCarrier) {
    ManualClock clock;
    ready();
    carriers->answerSuccess("FRESH-L");
    storeLoginRecord(9);
    flows::Results got;
    login(got);
    auto page = shownPage();
    ASSERT_TRUE(page);
    tapLogin(page);
    ASSERT_TRUE(got.waitFor(3));
    EXPECT_EQ(carriers->calls(TestHandler::Login), 1);
    EXPECT_EQ(got.codes()[2], "600000");
    // isCache is an optional, and comparing it with a filled optional makes an unset value fail as
    // well as a true one.
    auto logins = monitor->ofType(9);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].response->isCache, std::optional<bool>(false));
}

TEST_F(LoginFlowTest, TapAfterTheNetworkChangedIsRefusedAndALaterTapMaySucceed) {
    ready();
    carriers->answerSuccess("FRESH-L");
    storeLoginRecord(300);
    flows::Results got;
    login(got);
    auto page = shownPage();
    ASSERT_TRUE(page);
    // The record was saved under kIpA. Changing the address after the page is up makes the tap,
    // and not the opening of the page, meet the mismatch.
    flows::setCellularIp(std::string(flows::kIpB));
    tapLogin(page);
    ASSERT_TRUE(got.waitFor(3));
    EXPECT_EQ(got.codes()[2], "600021");
    EXPECT_EQ(platform::stringValue(got.at(2), "msg"), "网络环境状况波动");
    EXPECT_EQ(carriers->calls(TestHandler::Login), 0);
    testsupport::settle();
    EXPECT_EQ(page->loginView()->loadingIndicatorCount(), 0u);

    // With the old address back, the same page accepts a tap, so the refusal did not end the flow.
    // Only the code is checked, which leaves open whether the saved code or the carrier supplied
    // the token.
    flows::setCellularIp(std::string(flows::kIpA));
    tapLogin(page);
    ASSERT_TRUE(got.waitFor(5));
    EXPECT_EQ(got.codes()[4], "600000");
}

TEST_F(LoginFlowTest, RefusedLoginTokenLimitLeavesThePageUsable) {
    ready();
    carriers->answerSuccess("FRESH-L");
    storeLoginRecord(300, "");  // a number without an access code: the tap must ask the carrier
    // The limit model belongs to a shared handler, so the changes below apply to the coming tap. A
    // count of 0 within one hour refuses even the first token request, while the page can still
    // open because only the login token type is limited.
    auto limit = GQProtectHandler::shareInstance().getLimitModelWithType(GQProtectTypeLoginToken);
    limit->setIsLimited(true);
    limit->setLimitTimeHour(1);
    limit->setLimitCount(0);
    flows::Results got;
    login(got);
    auto page = shownPage();
    ASSERT_TRUE(page);
    tapLogin(page);
    ASSERT_TRUE(got.waitFor(3));
    EXPECT_EQ(got.codes()[2], "600014");
    EXPECT_EQ(carriers->calls(TestHandler::Login), 0);
    testsupport::settle();
    // No spinner stands between the user and the page.
    EXPECT_EQ(page->loginView()->loadingIndicatorCount(), 0u);

    // Once the limit is lifted the same page logs in.
    limit->setIsLimited(false);
    tapLogin(page);
    ASSERT_TRUE(got.waitFor(5));
    EXPECT_EQ(got.codes()[4], "600000");
    EXPECT_EQ(carriers->calls(TestHandler::Login), 1);
    testsupport::runMainUntil([&] { return page->loginView()->loadingIndicatorCount() == 0; }, 1);
    EXPECT_EQ(page->loginView()->loadingIndicatorCount(), 0u);
}

TEST_F(LoginFlowTest, WithoutAutomaticHidingTheSpinnerStaysUntilTheApplicationHidesIt) {
    ready();
    carriers->answerSuccess("FRESH-L");
    storeLoginRecord(300);
    auto model = GQCustomModel::make();
    model->setCheckBoxIsChecked(true);
    model->setAutoHideLoginLoading(false);
    flows::Results got;
    facade->getLoginTokenWithTimeout(5, root, model, got.block());
    auto page = shownPage();
    ASSERT_TRUE(page);
    tapLogin(page);
    ASSERT_TRUE(got.waitFor(3));
    EXPECT_EQ(got.codes()[2], "600000");
    // Settling gives automatic hiding the time to happen, so the one spinner found next was really
    // left in place and not just read too early.
    testsupport::settle();
    EXPECT_EQ(page->loginView()->loadingIndicatorCount(), 1u);
    facade->hideLoginLoading();
    testsupport::runMainUntil([&] { return page->loginView()->loadingIndicatorCount() == 0; }, 1);
    EXPECT_EQ(page->loginView()->loadingIndicatorCount(), 0u);
}

TEST_F(LoginFlowTest, TimeOutBeforeTheNumberShowsNoPage) {
    ManualClock clock;
    ready(GQCommonUtils::kChinaTelecomName);  // no record: the carrier is asked and never answers
    flows::Results got;
    login(got, 2);
    // The clock may move only after the request has gone out. Otherwise the time-out could strike
    // before the carrier was asked, and there would be no held answer to deliver late.
    ASSERT_TRUE(testsupport::waitUntil([&] { return carriers->calls(TestHandler::Mask) == 1; }));
    clock.advance(2.1);
    ASSERT_TRUE(got.waitFor(1));
    EXPECT_EQ(got.codes()[0], "600015");
    // Delivers a good number after the caller already got 600015. It must neither open a page nor
    // add a second result.
    auto late = carriers->held().at(0);
    auto number = flows::response("600000", true);
    number->number = "133****4444";
    late(number);
    testsupport::settle();
    EXPECT_FALSE(NVKConfiguration::sharedInstance().loginController());
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_EQ(got.size(), 1u);
}

// The caller only hides the box; the flow checks it. The page holds the caller's own model object,
// so the change shows there too.
TEST_F(LoginFlowTest, HiddenCheckBoxIsShownChecked) {
    ready();
    storeLoginRecord(300);
    auto model = GQCustomModel::make();
    model->setCheckBoxIsHidden(true);
    flows::Results got;
    facade->getLoginTokenWithTimeout(5, root, model, got.block());
    auto page = shownPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->model(), model);
    EXPECT_TRUE(model->checkBoxIsChecked());
    EXPECT_TRUE(page->loginView()->checkBoxIsChecked());
    ASSERT_TRUE(got.waitFor(1));
    auto shown = monitor->ofType(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].params.at("isChecked"), Value(true));
    EXPECT_EQ(shown[0].params.at("isCheckboxHidden"), Value(true));
}

TEST_F(LoginFlowTest, DebugPageNeedsAViewControllerAndTellsFullScreenFromTheContentFrame) {
    ready();
    flows::Results refused;
    facade->debugLoginUIWithController(nullptr, nullptr, refused.block());
    ASSERT_TRUE(refused.waitFor(1));
    EXPECT_EQ(refused.codes()[0], "600002");

    auto narrow = GQCustomModel::make();
    // Centres a box 300 wide: on a screen 390 wide, x is (390 - 300) / 2 = 45. Such a frame leaves
    // part of the screen uncovered, which goes with the OverFullScreen style expected below.
    narrow->setContentViewFrameBlock([](platform::Size screen, platform::Size, platform::Rect) {
        return platform::Rect{{(screen.width - 300) / 2, 100}, {300, 400}};
    });
    struct Case {
        std::shared_ptr<GQCustomModel> model;
        platform::ModalPresentationStyle style;
    } cases[] = {{narrow, platform::ModalPresentationStyle::OverFullScreen},
                 {GQCustomModel::make(), platform::ModalPresentationStyle::FullScreen}};
    for (const auto& c : cases) {
        // Each pass starts without the login controller of the pass before.
        NVKConfiguration::sharedInstance().setLoginController(nullptr);
        flows::Results got;
        facade->debugLoginUIWithController(root, c.model, got.block());
        auto page = shownPage();
        ASSERT_TRUE(page);
        ASSERT_TRUE(got.waitFor(1));
        EXPECT_EQ(got.codes()[0], "600001");
        EXPECT_EQ(page->navigationController()->modalPresentationStyle(), c.style);
        EXPECT_EQ(page->phoneNumber(), "000****0000");  // no number: the page's own placeholder
        // Events reach the application; the debug page records none of them.
        ASSERT_TRUE(page->loginView()->btn_check()->tap());
        ASSERT_TRUE(got.waitFor(2));
        EXPECT_EQ(got.codes()[1], "700003");
        EXPECT_EQ(got.at(1).at("isChecked"), Value(true));
        // The next pass presents on the same root, so this one waits until the dismissal has
        // reported back.
        bool dismissed = false;
        facade->cancelLoginVCAnimated(false, [&] { dismissed = true; });
        ASSERT_TRUE(testsupport::runMainUntil([&] { return dismissed; }));
    }
    EXPECT_TRUE(monitor->ofType(1).empty());
    EXPECT_EQ(carriers->calls(TestHandler::Mask), 0);  // no gate, no number
}

// --- Where a page may be shown, and how long the core keeps track of it ---

TEST_F(LoginFlowTest, AControllerInNoWindowGetsNoPage) {
    ready(GQCommonUtils::kChinaTelecomName);
    carriers->answerSuccess();
    // Never put in a window; let go right after the call (the request keeps it to the main-queue step);
    // taken out of its window before the page comes.
    struct Case {
        const char* what;
        std::function<std::shared_ptr<platform::ViewController>()> controller;
        bool letGo;
    } cases[] = {
        {"never in a window", [] { return std::make_shared<platform::ViewController>(); }, false},
        {"let go after the call", [] { return std::make_shared<platform::ViewController>(); }, true},
        {"window gone", [this] {
             auto vc = installRoot();
             platform::Application::sharedApplication().keyWindow()->setRootViewController(nullptr);
             return vc;
         }, false},
    };
    for (auto& c : cases) {
        for (const bool legacy : {false, true}) {
            auto vc = c.controller();
            flows::Results got;
            if (legacy) facade->getLoginTokenWithController(vc, nullptr, 5, got.block());
            else facade->getLoginTokenWithTimeout(5, vc, nullptr, got.block());
            if (c.letGo) vc.reset();
            ASSERT_TRUE(got.waitFor(1)) << c.what;
            EXPECT_EQ(got.codes()[0], legacy ? "3344" : "600002") << c.what;
            EXPECT_EQ(platform::stringValue(got.at(0), "msg"), "vc已有present界面，无法再弹起授权页") << c.what;
            testsupport::settle();
            EXPECT_FALSE(NVKConfiguration::sharedInstance().loginController()) << c.what;
            if (vc) {
                EXPECT_FALSE(vc->presentedViewController()) << c.what;
            }
        }
    }
}

TEST_F(LoginFlowTest, ASecondPageIsRefusedWhileTheFirstIsUp) {
    ready(GQCommonUtils::kChinaTelecomName);
    carriers->answerSuccess();
    flows::Results first;
    login(first);
    auto page = shownPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(first.waitFor(1));

    // Asked for on the shown page itself, and on the page's navigation controller: refused, and the
    // core keeps the first page.
    for (const auto& on : {std::static_pointer_cast<platform::ViewController>(page),
                           std::static_pointer_cast<platform::ViewController>(page->navigationController())}) {
        flows::Results second;
        facade->getLoginTokenWithTimeout(5, on, nullptr, second.block());
        ASSERT_TRUE(second.waitFor(1));
        EXPECT_EQ(second.codes()[0], "600002");
        EXPECT_EQ(platform::stringValue(second.at(0), "msg"), "vc已有present界面，无法再弹起授权页");
        testsupport::settle();
        EXPECT_EQ(NVKConfiguration::sharedInstance().loginController(), page);
        EXPECT_FALSE(page->navigationController()->presentedViewController());
    }

    // One dismissal takes the first page away; then a new page may come.
    bool dismissed = false;
    facade->cancelLoginVCAnimated(false, [&] { dismissed = true; });
    ASSERT_TRUE(testsupport::runMainUntil([&] { return dismissed; }));
    EXPECT_FALSE(root->presentedViewController());
    flows::Results third;
    login(third);
    ASSERT_TRUE(third.waitFor(1));
    EXPECT_EQ(third.codes()[0], "600001");
}

TEST_F(LoginFlowTest, ACancelWhileThePageIsOnItsWayDismissesItOnceUp) {
    ready(GQCommonUtils::kChinaTelecomName);  // no record: the carrier is asked and answers when told

    // No page and none coming: the dismissal does nothing and its block is not called.
    int idleBlock = 0;
    facade->cancelLoginVCAnimated(false, [&] { ++idleBlock; });
    testsupport::settle();
    EXPECT_EQ(idleBlock, 0);

    // The number comes from the carrier each time, not from the record the last one left.
    auto forgetRecord = [] {
        if (auto rec = storedRecord()) rec->clearLocalCache();
        NVKConfiguration::sharedInstance().setNvkPreLoginCache(nullptr);
    };
    for (const bool animated : {false, true}) {
        forgetRecord();
        const std::size_t before = carriers->held().size();
        flows::Results got;
        login(got);
        ASSERT_TRUE(testsupport::waitUntil([&] { return carriers->held().size() == before + 1; }));
        int blocks = 0;
        facade->cancelLoginVCAnimated(animated, [&] { ++blocks; });
        testsupport::settle();
        EXPECT_EQ(blocks, 0);  // nothing to dismiss yet
        EXPECT_FALSE(root->presentedViewController());

        auto number = flows::response("600000", true);
        number->number = "133****4444";
        carriers->held().back()(number);
        ASSERT_TRUE(testsupport::runMainUntil([&] { return blocks > 0; })) << animated;
        ASSERT_TRUE(got.waitFor(1));
        EXPECT_EQ(got.codes()[0], "600001");
        EXPECT_FALSE(root->presentedViewController());
        testsupport::settle();
        EXPECT_EQ(blocks, 1);
        EXPECT_FALSE(NVKConfiguration::sharedInstance().loginController());
    }

    // The number fails: no page comes, the waiting dismissal is dropped without its block.
    forgetRecord();
    const std::size_t before = carriers->held().size();
    flows::Results got;
    login(got);
    ASSERT_TRUE(testsupport::waitUntil([&] { return carriers->held().size() == before + 1; }));
    int blocks = 0;
    facade->cancelLoginVCAnimated(false, [&] { ++blocks; });
    carriers->held().back()(flows::response("600011", false));
    ASSERT_TRUE(got.waitFor(1));
    testsupport::settle();
    EXPECT_EQ(blocks, 0);
    // A later page is not dismissed by that old request.
    carriers->answerSuccess();
    flows::Results later;
    login(later);
    ASSERT_TRUE(later.waitFor(1));
    EXPECT_EQ(later.codes()[0], "600001");
    testsupport::settle();
    EXPECT_TRUE(root->presentedViewController());
    EXPECT_EQ(blocks, 0);
}
