// Number verification and one-click login through the facade on a China Unicom phone, end to end:
// the library's own China Unicom handler and client against the loopback gateway and log service,
// over the system's HTTPS and over the bound socket through a redirect, on both interfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "FlowSupport.h"
#include "common/GQSecurityUtils.h"
#include "common/NVKConfiguration.h"
#include "monitoring/NVKLogger.h"
#include "page/GQCustomModel.h"
#include "page/GQSSOLoginViewController.h"
#include "page/NVKLoginView.h"
#include "gateways/UnicomGateway.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "support/TestSupport.h"

using gateways::UnicomGateway;
using platform::Dictionary;
using platform::Value;

namespace {

// Runs number verification and then a page login through the facade, once with each route for the
// current and the legacy interface. A scenario first picks the route and builds the facade, then
// collects the answers of each call, opens the returned tokens and dismisses the page. Log lines
// gather in the list guarded here and accepted tokens in the fixture. The search for secrets reads
// both, so it has to come last, when everything that could leak has been produced.
std::mutex gLinesMutex;
std::vector<std::string> gLines;
// Appends under the mutex, so a line logged on another thread cannot race with the clearing in
// SetUp or the copy taken by expectNoSecrets.
void captureLine(const std::string& line) {
    std::lock_guard lk(gLinesMutex);
    gLines.push_back(line);
}

constexpr const char* kCostPath = "/logserver/account/sdknopasswdcost";

class UnicomEndToEndTest : public flows::UnicomGatewayFlowTest {
protected:
    void SetUp() override {
        UnicomGatewayFlowTest::SetUp();
        {
            std::lock_guard lk(gLinesMutex);
            // Emptied before the sink is set, so lines left by an earlier test in the same process
            // are not searched for this test's tokens.
            gLines.clear();
        }
        NVKLogger::setConsoleSink(&captureLine);
        NVKConfiguration::sharedInstance().setPrintLoggerEnable(true);
        root = installRoot();
    }
    // Routes: the system's HTTPS on cellular, or the bound socket through one redirect on Wi-Fi.
    void useRoute(bool socket) {
        platform::DeviceProfile::update([socket](platform::DeviceProfile& p) {
            // Reachability alone selects the route: WWAN leads to HTTPS, Wi-Fi to the bound
            // socket. The hop count at the end of currentInterface confirms which one was taken.
            p.reachability = socket ? platform::ReachabilityStatus::ReachableViaWiFi : platform::ReachabilityStatus::ReachableViaWWAN;
        });
        if (socket) {
            // The redirect is built from the session key of the precheck being answered. The id
            // "m-42" must come back as msgid in the cost report. Without a script the gateway
            // gives its default answer.
            unicom->setScript([](UnicomGateway& g, const UnicomGateway::Precheck& pc) { return g.redirectAnswer(pc.sessionKey, "m-42"); });
        }
    }

    // A token that carries `accessCode`, or (none) one of the access codes the gateway issued.
    void expectToken(const Dictionary& result, const std::optional<std::string>& accessCode = std::nullopt) {
        // Opening the token with the app secret shows what was sealed inside. A failed ASSERT
        // leaves only this helper, so the calling scenario goes on, and the unopened token is not
        // added to the list.
        const std::string token = platform::stringValue(result, "token");
        auto opened = GQSecurityUtils::openToken(token, UnicomGateway::kAppSecret);
        ASSERT_TRUE(opened) << Value(result).description();
        const auto issued = unicom->issuedAccessCodes();
        // Verification knows exactly which precheck must have fed the token. Login passes no code,
        // because both the pre-fetch and the tap may have asked the gateway, so membership in the
        // issued list is enough.
        if (accessCode) EXPECT_EQ(opened->accessCode, *accessCode);
        else EXPECT_NE(std::find(issued.begin(), issued.end(), opened->accessCode), issued.end()) << opened->accessCode << " of " << issued.size() << " " << unicom->prechecks().size();
        EXPECT_EQ(opened->accessId, UnicomGateway::kAppId);
        EXPECT_EQ(opened->vendorKey, "cu_xw");
        tokens.push_back(token);
    }

    // The page's check box and login button, then the answers of the tap.
    void tapLogin(flows::Results& login, std::size_t answers) {
        auto page = shownPage();
        ASSERT_TRUE(page);
        EXPECT_EQ(page->loginView()->label_number()->text(), UnicomGateway::kMobile);
        EXPECT_EQ(page->carrierType(), "cu_xw");
        // Tapped only when clear, since a tap on a box the model has already ticked would untick
        // it.
        if (!page->loginView()->btn_check()->isSelected()) {
            ASSERT_TRUE(page->loginView()->btn_check()->tap());
        }
        ASSERT_TRUE(page->loginView()->btn_login()->tap());
        ASSERT_TRUE(login.waitFor(answers, 8));
    }

    // The application dismisses the page; the page goes.
    void dismissPage() {
        // Held weakly, because a shared pointer kept here would itself keep the page alive and the
        // second wait below could not succeed.
        std::weak_ptr<GQSSOLoginViewController> page = shownPage(1);
        bool dismissed = false;
        facade->cancelLoginVCAnimated(true, [&] { dismissed = true; });
        // The callback may come before the last owner lets go of the page, so its release is
        // awaited separately.
        ASSERT_TRUE(testsupport::runMainUntil([&] { return dismissed; }));
        ASSERT_TRUE(testsupport::runMainUntil([&] { return page.expired(); }, 5));
    }

    // What must never leave in the clear: checked on every log line and every report received.
    void expectNoSecrets() {
        std::vector<std::string> lines;
        {
            std::lock_guard lk(gLinesMutex);
            // Copied under the lock so that the searches below run without holding up a thread
            // that is still logging.
            lines = gLines;
        }
        const auto codes = unicom->issuedAccessCodes();
        for (const auto& line : lines) {
            for (const auto& code : codes) EXPECT_EQ(line.find(code), std::string::npos) << line;
            for (const auto& token : tokens) EXPECT_EQ(line.find(token), std::string::npos) << line;
            EXPECT_EQ(line.find(UnicomGateway::kAppSecret), std::string::npos) << line;
        }
        for (const auto& rq : unicom->reports()) {
            for (const auto& token : tokens) EXPECT_EQ(rq.body.find(token), std::string::npos);
            EXPECT_EQ(rq.body.find(UnicomGateway::kAppSecret), std::string::npos);
            // A session key belongs to one precheck, so the keys of all prechecks so far are
            // looked for in each report.
            for (const auto& pc : unicom->prechecks()) EXPECT_EQ(rq.body.find(pc.sessionKey), std::string::npos);
        }
    }

    void currentInterface(bool socket) {
        useRoute(socket);
        makeFacade();
        ASSERT_EQ(platform::stringValue(setInfo(flows::encryptInfo(flows::join(flows::unicomInfoFields()))), "resultCode"),
                  "600000");
        // The empty synchronous block waits behind work already queued there, so the settings are
        // processed before the environment check.
        facade->bizThreadService()->nvkBizQueue()->sync([] {});

        flows::Results env;
        facade->checkEnvAvailableWithAuthType(1, env.block());
        ASSERT_TRUE(env.waitFor(1));
        ASSERT_EQ(env.codes()[0], "600000") << Value(env.at(0)).description();

        // Verification: the pre-fetch asks the gateway, the token takes its access code.
        flows::Results verify;
        facade->accelerateVerifyWithTimeout(4, verify.block());
        ASSERT_TRUE(verify.waitFor(1, 8));
        ASSERT_EQ(verify.codes()[0], "600000") << Value(verify.at(0)).description();
        // Exactly one precheck after the pre-fetch. The token must then carry that first access
        // code, which shows that the pre-fetched result was used.
        ASSERT_EQ(unicom->prechecks().size(), 1u);
        EXPECT_EQ(unicom->prechecks()[0].refusal, "");
        EXPECT_EQ(unicom->prechecks()[0].params.count("business_type"), 0u);
        // The same collector takes both calls, so this answer is the second one, at index 1.
        facade->getVerifyTokenWithTimeout(4, verify.block());
        ASSERT_TRUE(verify.waitFor(2, 8));
        ASSERT_EQ(verify.codes()[1], "600000") << Value(verify.at(1)).description();
        expectToken(verify.at(1), unicom->issuedAccessCodes().front());

        // Login: the pre-fetch brings the masked number, the page's tap the token.
        flows::Results prefetch;
        facade->accelerateLoginPageWithTimeout(4, prefetch.block());
        ASSERT_TRUE(prefetch.waitFor(1, 8));
        ASSERT_EQ(prefetch.codes()[0], "600000") << Value(prefetch.at(0)).description();
        // The list still holds the verification precheck, which lacks business_type, so one login
        // entry with the value "1" is looked for instead of checking them all.
        const auto all = unicom->prechecks();
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& pc) {
            return pc.params.count("business_type") && pc.params.at("business_type") == "1";
        }));
        flows::Results login;
        facade->getLoginTokenWithTimeout(4, root, nullptr, login.block());
        ASSERT_TRUE(login.waitFor(1));
        EXPECT_EQ(login.codes()[0], "600001");
        tapLogin(login, 4);
        EXPECT_EQ(login.codes(), (std::vector<std::string>{"600001", "700003", "700002", "600000"}));
        expectToken(login.at(3));
        dismissPage();

        // Each run that recorded hops sent its cost report; through a redirect it names both hops.
        testsupport::waitUntil([&] { return unicom->reportsTo(kCostPath).size() >= unicom->prechecks().size(); }, 5);
        const auto cost = unicom->reportsTo(kCostPath);
        // The wait stops at "at least as many"; this equality also catches a surplus report.
        ASSERT_EQ(cost.size(), unicom->prechecks().size());
        for (const auto& r : cost) {
            // A missing field reads "<absent>", which keeps it apart from an empty one: over HTTPS
            // msgid must be present and empty.
            auto field = [&r](const char* k) { return r.count(k) ? r.at(k) : std::string("<absent>"); };
            std::string seen;
            for (const auto& [k, v] : r) seen += k + "=" + v + " ";
            EXPECT_EQ(field("url1"), unicom->baseURL() + UnicomGateway::kPrecheckPath) << seen;
            EXPECT_EQ(r.count("url2"), socket ? 1u : 0u) << seen;
            EXPECT_EQ(field("msgid"), socket ? "m-42" : "") << seen;
        }
        // One redirect hop for each precheck on the socket route and none over HTTPS.
        EXPECT_EQ(unicom->hopCount(), socket ? unicom->prechecks().size() : 0u);
        expectNoSecrets();
    }

    void legacyInterface(bool socket) {
        useRoute(socket);
        makeFacade();
        // Starts at -1 so that "no answer yet" differs from a refusal, which stores 0.
        std::atomic<int> check{-1};
        facade->checkAsyncGatewayVerifyEnable(std::string("18600000001"), [&](bool ok) { check = ok ? 1 : 0; });
        ASSERT_TRUE(testsupport::runMainUntil([&] { return check.load() >= 0; }, 10));
        ASSERT_EQ(check.load(), 1);

        // The check above may already have used up access codes. If it took one, `before` is 1 and
        // at(1) is the first code issued for the token call.
        const std::size_t before = unicom->issuedAccessCodes().size();
        flows::Results verify;
        facade->getAuthTokenWithTimeout(4, verify.block());
        ASSERT_TRUE(verify.waitFor(1, 8));
        ASSERT_EQ(verify.codes()[0], "6666") << Value(verify.at(0)).description();
        expectToken(verify.at(0), unicom->issuedAccessCodes().at(before));

        flows::Results number;
        facade->getLoginNumberWithTimeout(4, number.block());
        ASSERT_TRUE(number.waitFor(1, 8));
        ASSERT_EQ(number.codes()[0], "6666") << Value(number.at(0)).description();

        auto model = GQCustomModel::make();
        // Ticks the box in advance, so tapLogin goes straight to the login button and two answers
        // are expected in total.
        model->setCheckBoxIsChecked(true);
        flows::Results login;
        facade->getLoginTokenWithController(root, model, 4, login.block());
        tapLogin(login, 2);
        // Gives a surplus callback time to arrive before the exact count is checked.
        testsupport::settle();
        ASSERT_EQ(login.size(), 2u);
        EXPECT_EQ(login.codes()[0], "6665");
        EXPECT_EQ(login.codes()[1], "6668") << Value(login.at(1)).description();
        expectToken(login.at(1));
        dismissPage();
        expectNoSecrets();
    }

    std::shared_ptr<platform::ViewController> root;
    // Googletest builds a new fixture object for each test, so this list starts empty.
    std::vector<std::string> tokens;
};

}  // namespace

TEST_F(UnicomEndToEndTest, CurrentInterfaceOverTheSystemHTTPS) { currentInterface(false); }

TEST_F(UnicomEndToEndTest, CurrentInterfaceOverTheBoundSocketThroughARedirect) { currentInterface(true); }

TEST_F(UnicomEndToEndTest, LegacyInterfaceOverTheSystemHTTPS) { legacyInterface(false); }

TEST_F(UnicomEndToEndTest, LegacyInterfaceOverTheBoundSocketThroughARedirect) { legacyInterface(true); }
