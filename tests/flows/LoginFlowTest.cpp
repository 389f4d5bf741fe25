// The login-page flow through the facade, with a page of the test's own standing in for the
// authorization page: masked number, page, taps, cached and fetched login access codes.
#include <gtest/gtest.h>

#include "FlowSupport.h"
#include "GQCommonUtils.h"
#include "GQCustomModel.h"
#include "GQSecurityUtils.h"
#include "NVKConfiguration.h"
#include "NVKDiskCache.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Clock.h"
#include "platform/uikit/ViewController.h"
#include "support/TestSupport.h"

using flows::TestHandler;
using platform::Dictionary;
using platform::Value;
using testsupport::ManualClock;

namespace {

// Records each presentation; the test sends page results through the page's completion.
class TestPage : public NVKVendorService {
public:
    struct Shown {
        NVKRequestRef request;
        NVKVendorConfigRef vendorConfig;
        std::shared_ptr<NVKPreLoginCache> preLoginCache;
        bool isDebug = false;
        NVKCompletion complete;
    };
    std::vector<Shown> shown() {
        std::lock_guard lk(mutex_);
        return shown_;
    }
    // Sends one page result from the main thread, as the page does.
    void send(std::size_t page, NVKResponseRef result) {
        auto complete = shown().at(page).complete;
        platform::dispatch::MainQueue::shared().async([complete, result] { complete(result); });
    }

protected:
    void privatePresentLoginPageWithRequest(const NVKRequestRef& request, const NVKVendorConfigRef& vendorConfig,
                                            const std::shared_ptr<NVKPreLoginCache>& preLoginCache, bool isDebug,
                                            NVKCompletion complete) override {
        std::lock_guard lk(mutex_);
        shown_.push_back(Shown{request, vendorConfig, preLoginCache, isDebug, std::move(complete)});
    }

private:
    std::mutex mutex_;
    std::vector<Shown> shown_;
};

NVKResponseRef tap(bool checked, const char* code = "700002") {
    auto r = flows::response(code, true);
    r->isChecked = checked;
    return r;
}

double now() { return platform::Clock::now().timeIntervalSince1970; }

class LoginFlowTest : public flows::FlowTest {
protected:
    void ready(const char* carrier = GQCommonUtils::kChinaMobileName) {
        flows::usePhone(carrier);
        makeFacade(nullptr, std::make_shared<NVKBizServiceV2>(page));
        auto d = setInfo(flows::encryptInfo(flows::join(flows::infoFields())));
        ASSERT_EQ(platform::stringValue(d, "resultCode"), "600000");
    }
    void storeLoginRecord(double expiresIn, const std::string& accessCode = "CACHED-L") {
        NVKPreLoginCache rec;
        rec.setSceneCode(std::string("scene-a"));
        rec.setCellularIp(std::string(flows::kIpA));
        rec.setMaskNumber(std::string("139****2222"));
        rec.setAccessCode(accessCode);
        rec.setExpiredTime(now() + expiresIn);
        rec.saveToLocalCache();
        NVKConfiguration::sharedInstance().setNvkPreLoginCache(nullptr);
    }
    void login(flows::Results& got, double timeout = 5) {
        facade->getLoginTokenWithTimeout(timeout, controller, nullptr, got.block());
    }
    bool pageShown(std::size_t n = 1) {
        return testsupport::waitUntil([&] { return page->shown().size() >= n; });
    }
    static std::shared_ptr<NVKPreLoginCache> storedRecord() {
        return NVKPreLoginCache::getFromLocalCacheWithSceneCode(std::string("scene-a"));
    }

    std::shared_ptr<TestPage> page = std::make_shared<TestPage>();
    std::shared_ptr<platform::ViewController> controller = std::make_shared<platform::ViewController>();
};

}  // namespace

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
    EXPECT_EQ(carriers->calls(TestHandler::Mask), 0);
    EXPECT_TRUE(page->shown().empty());
}

TEST_F(LoginFlowTest, ChinaMobileRecordServesThePageWithoutACarrierRequest) {
    ready(GQCommonUtils::kChinaMobileName);
    storeLoginRecord(300);
    flows::Results got;
    login(got);
    ASSERT_TRUE(pageShown());
    auto shown = page->shown()[0];
    ASSERT_TRUE(shown.preLoginCache);
    EXPECT_EQ(shown.preLoginCache->maskNumber().value_or(""), "139****2222");
    EXPECT_EQ(*shown.vendorConfig->vendorKey, "cm_zyhl");
    EXPECT_FALSE(shown.isDebug);
    EXPECT_TRUE(shown.request->param("model").asObjectOf<GQCustomModel>());  // the default model
    EXPECT_EQ(carriers->calls(TestHandler::Mask), 0);
    // The number step is not the application's: it sees the page events only.
    page->send(0, flows::response("600001", true));
    ASSERT_TRUE(got.waitFor(1));
    EXPECT_EQ(got.codes(), std::vector<std::string>{"600001"});
}

TEST_F(LoginFlowTest, ChinaUnicomRecordAnswersAtOnceAndRefreshesInTheBackground) {
    ready(GQCommonUtils::kChinaUnicomName);
    storeLoginRecord(300);
    carriers->answerSuccess("FRESH-L", "186****3333");
    flows::Results got;
    login(got);
    ASSERT_TRUE(pageShown());
    EXPECT_EQ(page->shown()[0].preLoginCache->maskNumber().value_or(""), "139****2222");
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
    login(got);
    ASSERT_TRUE(pageShown());
    page->send(0, tap(false));
    ASSERT_TRUE(got.waitFor(1));
    testsupport::runMainUntil([] { return false; }, 0.05);
    EXPECT_EQ(got.codes(), std::vector<std::string>{"700002"});
    EXPECT_EQ(carriers->calls(TestHandler::Login), 0);
}

TEST_F(LoginFlowTest, CachedAccessCodeWithTenSecondsToSpareIsUsedOnce) {
    ManualClock clock;
    ready();
    carriers->answerSuccess("FRESH-L");
    storeLoginRecord(10);
    flows::Results got;
    login(got);
    ASSERT_TRUE(pageShown());
    page->send(0, tap(true));
    ASSERT_TRUE(got.waitFor(2));
    EXPECT_EQ(got.codes(), (std::vector<std::string>{"700002", "600000"}));
    EXPECT_EQ(carriers->calls(TestHandler::Login), 0);
    auto opened = GQSecurityUtils::openToken(platform::stringValue(got.at(1), "token"), "cm-secret");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->accessCode, "CACHED-L");
    EXPECT_TRUE(opened->csrf && !opened->csrf->empty());
    EXPECT_EQ(storedRecord()->accessCode().value_or(""), "");  // used once

    // The next tap of the same page goes to the carrier.
    page->send(0, tap(true));
    ASSERT_TRUE(got.waitFor(4));
    EXPECT_EQ(carriers->calls(TestHandler::Login), 1);
    opened = GQSecurityUtils::openToken(platform::stringValue(got.at(3), "token"), "cm-secret");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->accessCode, "FRESH-L");
}

TEST_F(LoginFlowTest, CachedAccessCodeWithNineSecondsToSpareAsksTheCarrier) {
    ManualClock clock;
    ready();
    carriers->answerSuccess("FRESH-L");
    storeLoginRecord(9);
    flows::Results got;
    login(got);
    ASSERT_TRUE(pageShown());
    page->send(0, tap(true));
    ASSERT_TRUE(got.waitFor(2));
    EXPECT_EQ(carriers->calls(TestHandler::Login), 1);
    EXPECT_EQ(got.codes()[1], "600000");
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
    ASSERT_TRUE(pageShown());
    flows::setCellularIp(std::string(flows::kIpB));
    page->send(0, tap(true));
    ASSERT_TRUE(got.waitFor(2));
    EXPECT_EQ(got.codes()[1], "600021");
    EXPECT_EQ(platform::stringValue(got.at(1), "msg"), "网络环境状况波动");
    EXPECT_EQ(carriers->calls(TestHandler::Login), 0);

    flows::setCellularIp(std::string(flows::kIpA));
    page->send(0, tap(true));
    ASSERT_TRUE(got.waitFor(4));
    EXPECT_EQ(got.codes()[3], "600000");
}

TEST_F(LoginFlowTest, TimeOutBeforeTheNumberShowsNoPage) {
    ManualClock clock;
    ready(GQCommonUtils::kChinaTelecomName);  // no record: the carrier is asked and never answers
    flows::Results got;
    login(got, 2);
    ASSERT_TRUE(testsupport::waitUntil([&] { return carriers->calls(TestHandler::Mask) == 1; }));
    clock.advance(2.1);
    ASSERT_TRUE(got.waitFor(1));
    EXPECT_EQ(got.codes()[0], "600015");
    auto late = carriers->held().at(0);
    auto number = flows::response("600000", true);
    number->number = "133****4444";
    late(number);
    testsupport::runMainUntil([] { return false; }, 0.05);
    EXPECT_TRUE(page->shown().empty());
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(LoginFlowTest, HiddenCheckBoxIsShownChecked) {
    ready();
    storeLoginRecord(300);
    auto model = GQCustomModel::make();
    model->setCheckBoxIsHidden(true);
    flows::Results got;
    facade->getLoginTokenWithTimeout(5, controller, model, got.block());
    ASSERT_TRUE(pageShown());
    auto used = page->shown()[0].request->param("model").asObjectOf<GQCustomModel>();
    EXPECT_EQ(used, model);
    EXPECT_TRUE(model->checkBoxIsChecked());
}

TEST_F(LoginFlowTest, DebugPageNeedsAViewControllerAndTellsFullScreenFromTheContentFrame) {
    ready();
    flows::Results refused;
    facade->debugLoginUIWithController(nullptr, nullptr, refused.block());
    ASSERT_TRUE(refused.waitFor(1));
    EXPECT_EQ(refused.codes()[0], "600002");

    platform::DeviceProfile::update([](platform::DeviceProfile& p) { p.screen.width = 375; p.screen.height = 812; });
    auto narrow = GQCustomModel::make();
    narrow->setContentViewFrameBlock([](platform::Size screen, platform::Size, platform::Rect) {
        return platform::Rect{{0, 0}, {300, screen.height}};
    });
    for (const auto& model : {narrow, GQCustomModel::make()}) {
        flows::Results got;
        facade->debugLoginUIWithController(controller, model, got.block());
    }
    ASSERT_TRUE(pageShown(2));
    auto shown = page->shown();
    EXPECT_EQ(shown[0].request->param("isFullScreen"), Value(false));
    EXPECT_EQ(shown[1].request->param("isFullScreen"), Value(true));
    EXPECT_TRUE(shown[0].isDebug);
    EXPECT_FALSE(shown[0].preLoginCache);
    EXPECT_EQ(carriers->calls(TestHandler::Mask), 0);  // no gate, no number
}
