// One-click login through the facade on a China Telecom phone, end to end: the library's own China
// Telecom handler against the loopback carrier gateway, the real authorization page tapped through
// its view tree, and the attempt's monitor records stored and uploaded to the loopback maker's
// gateway by the reporter's own uploader.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "FlowSupport.h"
#include "page/GQSSOLoginViewController.h"
#include "common/GQSecurityUtils.h"
#include "common/NVKConfiguration.h"
#include "page/NVKLoginView.h"
#include "page/NVKNavigationController.h"
#include "monitoring/ZRMCacheManager.h"
#include "monitoring/ZRMUploadManager.h"
#include "gateways/MakerGateway.h"
#include "gateways/TelecomGateway.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "support/TestSupport.h"

using gateways::MakerGateway;
using gateways::TelecomGateway;
using platform::Dictionary;
using platform::Value;

namespace {

class OneClickLoginTest : public flows::FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        // The library's own carrier handlers, not the scripted ones of the flow suites.
        NVKVendorHandlerRegistry::shared().resetToDefaults();
        auto ca = std::make_shared<gateways::TestCA>();
        MakerGateway::Options mo;
        mo.ca = ca;
        maker = std::make_unique<MakerGateway>(mo);
        TelecomGateway::Options to;
        to.ca = ca;
        telecom = std::make_unique<TelecomGateway>(to);
        maker->installSettings();
        telecom->installSettings(true);
        maker->setVendors({{"cm_zyhl", "cm-id", "cm-secret"},
                           {"cu_xw", "cu-id", "cu-secret"},
                           {"ct_sjl", TelecomGateway::kAppKey, TelecomGateway::kAppSecret}});
        // The phone's cellular interface is the loopback interface, with its real address.
        platform::Settings::shared().set("net.cellularInterface", "lo");
        platform::DeviceProfile::update([](platform::DeviceProfile& p) { p.interfaceAddresses.reset(); });
        // Access codes that live an hour, so the pre-fetched one serves the login tap.
        telecom->setPreAuthScript([this](TelecomGateway&, const TelecomGateway::PreAuth& pa) {
            const std::string code = "CT-LOGIN-" + pa.randomKey.substr(0, 6);
            {
                std::lock_guard lk(codesMutex);
                codes.push_back(code);
            }
            const Dictionary data{{"number", TelecomGateway::kNumber}, {"accessCode", code}, {"expiredTime", 3600}};
            const Dictionary answer{
                {"result", 0},
                {"msg", "success"},
                {"data", TelecomGateway::seal(platform::writeJSON(Value(data)).value_or(""), pa.randomKey).value_or("")}};
            return gateways::HTTPAnswer::json(200, platform::writeJSON(Value(answer)).value_or(""));
        });
        gatewayConfig = true;
        root = installRoot();
    }

    void TearDown() override {
        FlowTest::TearDown();
        ZRMUploadManager::shareInstance().waitUntilAllUploadsAreFinished();
        maker.reset();
        telecom.reset();
        for (const char* key : {"quillon.preauthBaseURL", "vorp.publicKey", "tls.caFile", "net.cellularInterface"})
            platform::Settings::shared().remove(key);
    }

    // The actions of every monitor record the maker's gateway received.
    std::multiset<std::string> uploadedActions() const {
        std::multiset<std::string> out;
        for (const auto& body : maker->uploads()) {
            if (!body.contains("uploadMonitorDTOList")) continue;
            for (const auto& record : body["uploadMonitorDTOList"].asArray()) out.insert(record["action"].asString());
        }
        return out;
    }

    std::vector<std::string> issued() {
        std::lock_guard lk(codesMutex);
        return codes;
    }

    std::unique_ptr<MakerGateway> maker;
    std::unique_ptr<TelecomGateway> telecom;
    std::shared_ptr<platform::ViewController> root;
    std::mutex codesMutex;
    std::vector<std::string> codes;
};

}  // namespace

TEST_F(OneClickLoginTest, PrefetchPageTapsTokenDismissalAndTheUploadOfTheAttempt) {
    makeFacade();
    ASSERT_EQ(platform::stringValue(setInfo(flows::encryptInfo(flows::join(flows::telecomInfoFields()))), "resultCode"),
              "600000");

    // Every result reaches the application on the main thread.
    auto offMain = std::make_shared<std::atomic<int>>(0);
    auto onMain = [offMain](GQCommonHandler::ResultBlock inner) {
        return [offMain, inner](const Dictionary& d) {
            if (!platform::dispatch::MainQueue::isMainThread()) ++*offMain;
            inner(d);
        };
    };

    // Pre-fetch: one pre-authorisation at the carrier's gateway gives the number and an access code.
    flows::Results prefetch;
    facade->accelerateLoginPageWithTimeout(5, onMain(prefetch.block()));
    ASSERT_TRUE(prefetch.waitFor(1, 8));
    ASSERT_EQ(prefetch.codes()[0], "600000") << Value(prefetch.at(0)).description();
    ASSERT_EQ(telecom->preAuths().size(), 1u);
    EXPECT_EQ(telecom->preAuths()[0].refusal, "");

    // The login call shows the page with the pre-fetched number; its number step stays inside.
    flows::Results login;
    facade->getLoginTokenWithTimeout(5, root, nullptr, onMain(login.block()));
    ASSERT_TRUE(login.waitFor(1));
    EXPECT_EQ(login.codes(), std::vector<std::string>{"600001"});
    EXPECT_EQ(platform::stringValue(login.at(0), "msg"), "授权页成功唤起");
    auto page = shownPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(std::dynamic_pointer_cast<NVKNavigationController>(root->presentedViewController()));
    EXPECT_EQ(page->loginView()->label_number()->text(), TelecomGateway::kNumber);
    EXPECT_EQ(page->carrierType(), "ct_sjl");

    // The user agrees and logs in.
    ASSERT_TRUE(page->loginView()->btn_check()->tap());
    ASSERT_TRUE(page->loginView()->btn_login()->tap());
    ASSERT_TRUE(login.waitFor(4, 8));
    EXPECT_EQ(login.codes(), (std::vector<std::string>{"600001", "700003", "700002", "600000"}));
    EXPECT_EQ(login.at(1).at("isChecked"), Value(true));
    EXPECT_EQ(login.at(2).at("isChecked"), Value(true));
    const std::string token = platform::stringValue(login.at(3), "token");
    auto opened = GQSecurityUtils::openToken(token, TelecomGateway::kAppSecret);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->vendorKey, "ct_sjl");
    EXPECT_EQ(opened->accessId, TelecomGateway::kAppKey);
    EXPECT_TRUE(opened->csrf && !opened->csrf->empty());
    // The pre-fetched access code served the tap: no second pre-authorisation.
    EXPECT_EQ(telecom->preAuths().size(), 1u);
    EXPECT_EQ(issued(), std::vector<std::string>{opened->accessCode});
    testsupport::runMainUntil([&] { return page->loginView()->loadingIndicatorCount() == 0; }, 1);
    EXPECT_EQ(page->loginView()->loadingIndicatorCount(), 0u);

    // The application dismisses the page; its block runs and the page goes.
    bool dismissed = false;
    facade->cancelLoginVCAnimated(true, [&] { dismissed = true; });
    ASSERT_TRUE(testsupport::runMainUntil([&] { return dismissed; }));
    EXPECT_FALSE(root->presentedViewController());
    std::weak_ptr<GQSSOLoginViewController> weakPage = page;
    page.reset();
    ASSERT_TRUE(testsupport::runMainUntil([&] { return weakPage.expired(); }, 2));
    EXPECT_EQ(login.size(), 4u);
    EXPECT_EQ(*offMain, 0);

    // The attempt's records went through the store to the maker's gateway: the final result and the
    // page's release each start an upload.
    const std::multiset<std::string> wanted{"sdk.ctcc.get.prelogincode", "ctcc.get.logincode", "ctcc.authpage.start",
                                            "ctcc.authpage.login", "sdk.ctcc.get.logintoken", "sdk.quit.auth"};
    auto allUploaded = [&] {
        const auto got = uploadedActions();
        for (const auto& a : wanted)
            if (!got.count(a)) return false;
        return true;
    };
    ASSERT_TRUE(testsupport::runMainUntil(
        [&] {
            ZRMUploadManager::shareInstance().waitUntilAllUploadsAreFinished();
            return allUploaded();
        },
        8));
    const auto actions = uploadedActions();
    EXPECT_EQ(actions.count("ctcc.authpage.start"), 1u);
    EXPECT_EQ(actions.count("ctcc.authpage.login"), 1u);
    EXPECT_EQ(actions.count("sdk.ctcc.get.logintoken"), 1u);
    // Delivered records leave the store.
    auto left = ZRMCacheManager::getMonitorRecordsWithStartId(0, -1);
    ASSERT_TRUE(left);
    for (const auto& r : *left) {
        const std::string content = r->content.value_or("");
        for (const auto& a : wanted) EXPECT_EQ(content.find("\"" + a + "\""), std::string::npos) << content;
    }

    // Neither the token nor the access code went out in a record.
    const std::string accessCode = opened->accessCode;
    ASSERT_FALSE(accessCode.empty());
    for (const auto& rq : maker->requests()) {
        EXPECT_EQ(rq.body.find(accessCode), std::string::npos);
        EXPECT_EQ(rq.body.find(token), std::string::npos);
    }
}
