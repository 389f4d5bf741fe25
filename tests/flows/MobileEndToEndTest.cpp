// Login and verification through the facade on a China Mobile phone against the loopback China
// Mobile gateway, with the library's own carrier handler: both interfaces, on cellular and on Wi-Fi
// (where the number request leaves through the cellular-bound socket), a China Unicom and a China
// Telecom SIM through the gateway's redirect and notify, and every fault answering once in time.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "FlowSupport.h"
#include "common/GQCommonUtils.h"
#include "page/GQCustomModel.h"
#include "page/GQSSOLoginViewController.h"
#include "common/GQSecurityUtils.h"
#include "common/NVKConfiguration.h"
#include "page/NVKLoginView.h"
#include "monitoring/NVKLogger.h"
#include "carriers/china-mobile/ZVBusiness/ZVServiceOperation.h"
#include "carriers/china-mobile/ZVModules/ZVLogger/ZVConsoleLogger.h"
#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"
#include "gateways/MakerGateway.h"
#include "gateways/MobileServiceGateway.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Settings.h"
#include "support/TestSupport.h"

using gateways::Fault;
using gateways::MakerGateway;
using gateways::MobileServiceGateway;
using platform::Dictionary;
using platform::Value;

namespace {

// Runs the facade and the library's own carrier handlers against two local gateways, and checks
// both what the caller receives and what the gateways saw. SetUp starts the gateways, points the
// settings at them and captures the console; ready() then makes the facade with the credentials
// the mobile gateway knows. Stored scrips, memory objects, settings and the device profile are
// shared by the whole process, so they are cleared between tests and, where it matters, between
// passes. Log lines can come from more than one thread, so the captured list is reached only under
// this mutex.
std::mutex gLinesMutex;
std::vector<std::string> gLines;
// The sink of both loggers, so that lines of the facade and of the carrier handler land in one
// list, in order of arrival.
void captureLine(const std::string& line) {
    std::lock_guard lk(gLinesMutex);
    gLines.push_back(line);
}
// Returns a copy made under the lock, so the caller can walk through it while further lines are
// added.
std::vector<std::string> capturedLines() {
    std::lock_guard lk(gLinesMutex);
    return gLines;
}

std::string code(const Dictionary& d) { return platform::stringValue(d, "resultCode"); }

class MobileEndToEndTest : public flows::FlowTest {
protected:
    // The base class goes first, and the registry is reset after it, so that the default carrier
    // handlers are the ones in force. The memory store is emptied before any credentials are set.
    void SetUp() override {
        FlowTest::SetUp();
        NVKVendorHandlerRegistry::shared().resetToDefaults();
        ZVSDKStorage::resetMemory();
        auto ca = std::make_shared<gateways::TestCA>();
        MakerGateway::Options mo;
        mo.ca = ca;
        maker = std::make_unique<MakerGateway>(mo);
        MobileServiceGateway::Options go;
        go.ca = ca;
        gateway = std::make_unique<MobileServiceGateway>(go);
        maker->installSettings();
        gateway->installSettings();
        // The China Mobile entry must carry the ID and key that the mobile gateway knows. They
        // also seal the token, so expectIssuedToken() opens it with the same key.
        maker->setVendors({{"cm_zyhl", MobileServiceGateway::kAppId, MobileServiceGateway::kAppKey},
                           {"cu_xw", "cu-id", "cu-secret"},
                           {"ct_sjl", "ct-id", "ct-secret"}});
        flows::usePhone(GQCommonUtils::kChinaMobileName);
        // The phone's cellular interface is the loopback interface, with its real address.
        platform::Settings::shared().set("net.cellularInterface", "lo");
        platform::DeviceProfile::update([](platform::DeviceProfile& p) { p.interfaceAddresses.reset(); });
        {
            // The inner block frees the lock before the sinks are set. captureLine() takes the
            // same mutex, which is not recursive, so a line logged on this thread while it was
            // held would hang.
            std::lock_guard lk(gLinesMutex);
            gLines.clear();
        }
        NVKLogger::setConsoleSink(&captureLine);
        ZVConsoleLogger::setSink(&captureLine);
        NVKConfiguration::sharedInstance().setPrintLoggerEnable(true);
    }

    // Waits for running operations before anything is taken down, since they still use the
    // gateways, the settings and the log sinks. The gateways go only after the facade side has
    // been torn down.
    void TearDown() override {
        EXPECT_TRUE(testsupport::runMainUntil([] { return ZVServiceOperation::activeRuns() == 0; }, 15));
        FlowTest::TearDown();
        NVKLogger::setConsoleSink(nullptr);
        ZVConsoleLogger::setSink(nullptr);
        gateway.reset();
        maker.reset();
        MobileServiceGateway::removeSettings();
        platform::Settings::shared().remove("net.cellularInterface");
        // An empty value overwrites the scrip kept in persistent storage; resetting memory alone
        // would leave it for the next test to find.
        ZVSDKStorage::setPersistentObject(Value(), ZVServiceOperation::scripCacheKey());
        ZVSDKStorage::resetMemory();
    }

    // Changes this one field and leaves the rest of the profile as usePhone() set it.
    void setReachability(platform::ReachabilityStatus status) {
        platform::DeviceProfile::update([status](platform::DeviceProfile& p) { p.reachability = status; });
    }
    // Writes the carrier both as the default and as the only SIM, in slot 1, so both places name
    // the same one. The numeric codes stay the same for each name, so the name alone tells the
    // carriers apart.
    void setCarrier(const char* name) {
        platform::DeviceProfile::update([name](platform::DeviceProfile& p) {
            platform::CarrierInfo carrier{std::string(name), "460", "01", "cn"};
            p.defaultCarrier = carrier;
            p.serviceProviders = std::map<std::string, platform::CarrierInfo>{{platform::kSlot1ServiceIdentifier, carrier}};
        });
    }

    // The first two info fields are the ID and the key. They are replaced before the fields are
    // joined and encrypted, because the gateway knows only its own pair.
    void ready() {
        makeFacade();
        auto fields = flows::infoFields();
        fields[0] = MobileServiceGateway::kAppId;
        fields[1] = MobileServiceGateway::kAppKey;
        ASSERT_EQ(code(setInfo(flows::encryptInfo(flows::join(fields)))), "600000");
    }

    // One call through the facade; its first result.
    Dictionary call(const std::function<void(GQCommonHandler::ResultBlock)>& start, double seconds = 8) {
        flows::Results got;
        start(got.block());
        // EXPECT is used because a fatal assertion cannot stand in a function that returns a
        // value. If no answer comes, the caller gets an empty dictionary and fails on its own
        // check of the code.
        EXPECT_TRUE(got.waitFor(1, seconds));
        return got.size() ? got.at(0) : Dictionary{};
    }

    // The token's China Mobile token, which the gateway issued.
    void expectIssuedToken(const Dictionary& result) {
        // Opens the outer token with the app key and looks for the access code inside it among the
        // tokens the gateway handed out. A token that merely has the right form would not pass.
        auto opened = GQSecurityUtils::openToken(platform::stringValue(result, "token"), MobileServiceGateway::kAppKey);
        ASSERT_TRUE(opened) << Value(result).description();
        EXPECT_EQ(opened->vendorKey, "cm_zyhl");
        // Kept in a local variable, so that begin and end belong to the same list.
        const auto tokens = gateway->issuedTokens();
        EXPECT_NE(std::find(tokens.begin(), tokens.end(), opened->accessCode), tokens.end());
        issued.push_back(platform::stringValue(result, "token"));
    }

    // The page: shown, box ticked, login tapped; answers the results of the call.
    std::vector<Dictionary> loginThroughPage(const std::function<void(GQCommonHandler::ResultBlock)>& start,
                                             std::size_t results) {
        flows::Results got;
        start(got.block());
        auto page = shownPage(8);
        EXPECT_TRUE(page);
        // Without a page there is nothing to tap. The empty list makes the callers stop at their
        // own assertion before they ask for front() or back().
        if (!page) return {};
        EXPECT_EQ(page->loginView()->label_number()->text(), MobileServiceGateway::kMobileNumber);
        EXPECT_EQ(page->carrierType(), "cm_zyhl");
        // The box is tapped only when it is not yet ticked, as a further tap would change the
        // state that the login needs.
        if (!page->loginView()->btn_check()->isSelected()) {
            EXPECT_TRUE(page->loginView()->btn_check()->tap());
        }
        EXPECT_TRUE(page->loginView()->btn_login()->tap());
        // The count differs by interface: three on the current one (page, tap, outcome) and two on
        // the legacy one (page, outcome).
        EXPECT_TRUE(got.waitFor(results, 8));
        std::vector<Dictionary> out;
        // The results are copied before the page is dismissed, so the last entry is the login's
        // outcome and not something the dismissal may add.
        for (std::size_t i = 0; i < got.size(); ++i) out.push_back(got.at(i));
        bool dismissed = false;
        facade->cancelLoginVCAnimated(false, [&] { dismissed = true; });
        EXPECT_TRUE(testsupport::runMainUntil([&] { return dismissed; }, 5));
        return out;
    }

    // Searches the captured lines for the gateway's tokens and scrips, the sealed tokens given to
    // the caller, the app key and the log secret. With no lines at all these checks would pass
    // without proving anything, so at least one line must come from the carrier handler.
    void expectNoSecretsInTheLines() {
        bool sawHandler = false;
        for (const auto& line : capturedLines()) {
            sawHandler = sawHandler || line.find("ZVSDKLogin") != std::string::npos;
            for (const auto& t : gateway->issuedTokens()) EXPECT_EQ(line.find(t), std::string::npos) << line;
            for (const auto& s : gateway->issuedScrips()) EXPECT_EQ(line.find(s), std::string::npos) << line;
            for (const auto& t : issued) EXPECT_EQ(line.find(t), std::string::npos) << line;
            EXPECT_EQ(line.find(MobileServiceGateway::kAppKey), std::string::npos) << line;
            EXPECT_EQ(line.find(MobileServiceGateway::kLogSecret), std::string::npos) << line;
        }
        EXPECT_TRUE(sawHandler);
    }

    // Goes through both interfaces on one facade and one root controller. On the current one, each
    // use follows its environment check and pre-fetch; the legacy calls then run with whatever the
    // earlier ones left stored.
    void everythingOnce(platform::ReachabilityStatus reachability) {
        setReachability(reachability);
        ready();
        auto root = installRoot();

        // Current interface: verification pre-fetch and token.
        EXPECT_EQ(code(call([&](auto b) { facade->checkEnvAvailableWithAuthType(1, b); })), "600000");
        auto prefetch = call([&](auto b) { facade->accelerateVerifyWithTimeout(4, b); });
        EXPECT_EQ(code(prefetch), "600000") << Value(prefetch).description();
        auto token = call([&](auto b) { facade->getVerifyTokenWithTimeout(4, b); });
        ASSERT_EQ(code(token), "600000") << Value(token).description();
        expectIssuedToken(token);

        // Current interface: login pre-fetch and one-click login on the page.
        EXPECT_EQ(code(call([&](auto b) { facade->checkEnvAvailableWithAuthType(2, b); })), "600000");
        auto number = call([&](auto b) { facade->accelerateLoginPageWithTimeout(4, b); });
        ASSERT_EQ(code(number), "600000") << Value(number).description();
        auto model = GQCustomModel::make();
        model->setCheckBoxIsChecked(true);
        // The first result must be the page event and the last the token; the tap event between
        // them is counted but not compared.
        auto login = loginThroughPage([&](auto b) { facade->getLoginTokenWithTimeout(4, root, model, b); }, 3);
        ASSERT_FALSE(login.empty());
        EXPECT_EQ(code(login.front()), "600001");
        ASSERT_EQ(code(login.back()), "600000") << Value(login.back()).description();
        expectIssuedToken(login.back());

        // Legacy interface.
        std::atomic<int> enabled{-1};
        facade->checkAsyncGatewayVerifyEnable(std::string("13800000000"), [&](bool ok) { enabled = ok ? 1 : 0; });
        ASSERT_TRUE(testsupport::runMainUntil([&] { return enabled.load() >= 0; }, 10));
        EXPECT_EQ(enabled.load(), 1);
        auto legacyToken = call([&](auto b) { facade->getAuthTokenWithTimeout(4, b); });
        // The legacy interface reports the same successes under codes of its own: 6666 for a token
        // or a number, 6665 for the page and 6668 for the login.
        ASSERT_EQ(code(legacyToken), "6666") << Value(legacyToken).description();
        expectIssuedToken(legacyToken);
        EXPECT_EQ(code(call([&](auto b) { facade->getLoginNumberWithTimeout(4, b); })), "6666");
        auto legacyLogin = loginThroughPage([&](auto b) { facade->getLoginTokenWithController(root, model, 4, b); }, 2);
        ASSERT_FALSE(legacyLogin.empty());
        EXPECT_EQ(code(legacyLogin.front()), "6665");
        ASSERT_EQ(code(legacyLogin.back()), "6668") << Value(legacyLogin.back()).description();
        expectIssuedToken(legacyLogin.back());

        // Every request the gateway saw was sound: signed, with a live scrip.
        for (const char* path : {"/unisdk/rs/getPrePhonescrip", "/unisdk/api/getAuthToken", "/log/logReport"}) {
            SCOPED_TRACE(path);
            const auto seen = gateway->received(path);
            // The check for an empty list matters: the loop after it would pass without a single
            // request.
            EXPECT_FALSE(seen.empty());
            for (const auto& r : seen) EXPECT_EQ(r.refusal, "");
        }
        // The facade is retired before the lines are read, so that what is logged on its way out
        // is searched as well.
        retireFacade();
        expectNoSecretsInTheLines();
    }

    std::unique_ptr<MakerGateway> maker;
    std::unique_ptr<MobileServiceGateway> gateway;
    // The sealed tokens as the caller received them, kept for the log search. They differ from the
    // gateway's own list, which holds the access codes inside them.
    std::vector<std::string> issued;
};

TEST_F(MobileEndToEndTest, LoginAndVerificationOnCellular) {
    everythingOnce(platform::ReachabilityStatus::ReachableViaWWAN);
}

TEST_F(MobileEndToEndTest, LoginAndVerificationOnWiFiThroughTheCellularBoundSocket) {
    everythingOnce(platform::ReachabilityStatus::ReachableViaWiFi);
    // On Wi-Fi the number request still left from the cellular interface.
    EXPECT_FALSE(gateway->received("/unisdk/rs/getPrePhonescrip").empty());
}

// Calls the number operation directly and not through the facade, so each pass has to supply the
// credentials, the gateway host and the time-out itself.
TEST_F(MobileEndToEndTest, OtherCarriersSimNumbersThroughTheRedirectAndNotify) {
    struct Case {
        const char* carrier;
        const char* path;
        const char* number;
    } cases[] = {
        {GQCommonUtils::kChinaUnicomName, "/unisdk/notify/cu", MobileServiceGateway::kUnicomNumber},
        {GQCommonUtils::kChinaTelecomName, "/unisdk/notify/ct", MobileServiceGateway::kTelecomNumber},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.carrier);
        // A scrip left by the first SIM could answer for the second without a request. Resetting
        // the memory also drops the credentials, which is why they are set again further down in
        // each pass.
        ZVSDKStorage::setPersistentObject(Value(), ZVServiceOperation::scripCacheKey());
        ZVSDKStorage::resetMemory();
        setCarrier(c.carrier);
        setReachability(platform::ReachabilityStatus::ReachableViaWiFi);
        // An optional, so that an answer with an empty dictionary still ends the wait.
        std::optional<Dictionary> got;
        Value info;
        ZVOperationSettings settings;
        settings.requestType = "preGetMobile_ios";
        settings.timeOutMs = 4000;
        platform::Settings::shared().set("hollin.gatewayHost", gateway->gatewayServer().baseURL().substr(8));
        ZVSDKStorage::setMemoryObject(Value(MobileServiceGateway::kAppId), "appid");
        ZVSDKStorage::setMemoryObject(Value(MobileServiceGateway::kAppKey), "appkey");
        ZVServiceOperation::performGetPhoneServiceCompletion(
            [&](const Value& result, bool success, const Value& i) {
                got = result.asDictionary();
                info = i;
                EXPECT_TRUE(success);
            },
            settings);
        ASSERT_TRUE(testsupport::runMainUntil([&] { return got.has_value(); }, 8));
        EXPECT_EQ(code(*got), "103000") << Value(*got).description();
        EXPECT_EQ(platform::stringValue(*got, "securityPhone"), c.number);
        const auto notifies = gateway->received(c.path);
        ASSERT_EQ(notifies.size(), 1u);
        EXPECT_EQ(notifies[0].refusal, "");
        // Both carriers pass through this one path and the gateway keeps its record across passes,
        // so the total is 1 after the first and 2 after the second. The notify paths differ, so
        // each of those counts 1.
        ASSERT_EQ(gateway->received("/wap/getnumber").size(), &c == &cases[0] ? 1u : 2u);
        // One interface log: the number request, the redirect and the notify.
        const auto logs = info["interfaceLogs"].asArray();
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0]["interfaceType"].asArray().size(), 3u);
    }
}

TEST_F(MobileEndToEndTest, FaultsAnswerOnceWithinTheTimeOutAndHalfASecond) {
    struct Case {
        const char* name;
        std::function<void(MobileServiceGateway&)> fault;
        std::vector<std::string> codes;
    } cases[] = {
        {"silent gateway",
         [](MobileServiceGateway& g) {
             // The delay of 30 seconds lies far beyond the two-second time-out of this case, so
             // only the time-out can end it.
             g.gatewayServer().setDelaySeconds(30);
             g.gatewayServer().setFault(Fault::Delay);
         },
         {"600015"}},
        {"reset", [](MobileServiceGateway& g) { g.gatewayServer().setFault(Fault::Reset); }, {"600011"}},
        {"closed without answer", [](MobileServiceGateway& g) { g.gatewayServer().setFault(Fault::CloseWithoutAnswer); }, {"600011"}},
        {"not JSON", [](MobileServiceGateway& g) { g.gatewayServer().setFault(Fault::NotJSON); }, {"600011"}},
        {"not HTTP",
         [](MobileServiceGateway& g) {
             g.gatewayServer().setRawAnswer("\x16\x03garbage\r\n\r\n" + std::string(2048, '\xfe'));
             g.gatewayServer().setFault(Fault::RawAnswer);
         },
         {"600011"}},
        {"JSON nested 100,000 levels deep",
         [](MobileServiceGateway& g) {
             // The body is 200,000 bytes of balanced brackets and the length header matches it, so
             // the depth of nesting is the only thing wrong with the answer.
             const std::string body = std::string(100000, '[') + std::string(100000, ']');
             g.gatewayServer().setRawAnswer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body);
             g.gatewayServer().setFault(Fault::RawAnswer);
         },
         {"600011"}},
        {"truncated answer",
         [](MobileServiceGateway& g) {
             // The header promises 100 bytes but only 18 follow, and they stop in the middle of a
             // string.
             g.gatewayServer().setRawAnswer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"resultCode\":\"103");
             g.gatewayServer().setFault(Fault::RawAnswer);
         },
         {"600011"}},
        {"oversized answer",
         [](MobileServiceGateway& g) {
             // The header announces 40,000,000 bytes while 1,048,576 are sent. The call has to
             // fail with 600011 and not wait for the rest.
             g.gatewayServer().setRawAnswer("HTTP/1.1 200 OK\r\nContent-Length: 40000000\r\n\r\n" + std::string(1 << 20, ' '));
             g.gatewayServer().setFault(Fault::RawAnswer);
         },
         {"600011"}},
        {"bad signature",
         [](MobileServiceGateway&) {
             // The client signs with a key the gateway does not know.
             ZVSDKStorage::setMemoryObject(Value("not-the-key"), "appkey");
         },
         {"600011"}},
        {"wrong pin",
         [](MobileServiceGateway& g) { platform::Settings::shared().set("hollin.pinnedCertificate", g.otherCertificateFile()); },
         {"600011"}},
        {"closed gateway", [](MobileServiceGateway&) { platform::Settings::shared().set("hollin.closeSDK", "1"); }, {"600011"}},
    };
    // One facade serves all cases, so each pass has to undo its own fault before the next begins.
    ready();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings are installed anew in each pass because the end of a pass removes them.
        // This must come before the fault, since some cases overwrite one of these settings.
        gateway->installSettings();
        ZVSDKStorage::setPersistentObject(Value(), ZVServiceOperation::scripCacheKey());
        // Removes only the scrip from memory. A full reset would also drop the credentials, which
        // are set once before the loop.
        ZVSDKStorage::deleteMemoryObjectWithKey(ZVServiceOperation::scripCacheKey());
        gateway->gatewayServer().setFault(Fault::None);
        c.fault(*gateway);
        flows::Results got;
        // Only the silent case ends on the time-out; the others end on their own, so theirs is long
        // enough for a loaded machine.
        const double timeout = c.codes[0] == "600015" ? 2 : 5;
        const auto start = std::chrono::steady_clock::now();
        facade->getVerifyTokenWithTimeout(timeout, got.block());
        // Waits four seconds past the time-out, so an answer that comes too late is still measured
        // and fails the limit below with its real duration. The silent case may take 2.5 seconds,
        // the others 5.5.
        ASSERT_TRUE(got.waitFor(1, timeout + 4));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LE(seconds, timeout + 0.5);
        // Gives a second answer the chance to arrive before the count is checked.
        testsupport::settle();
        EXPECT_EQ(got.size(), 1u);
        EXPECT_EQ(got.codes()[0], c.codes[0]) << Value(got.at(0)).description();
        // Puts the key back for the cases that follow, since one of them replaces it in memory.
        ZVSDKStorage::setMemoryObject(Value(MobileServiceGateway::kAppKey), "appkey");
        MobileServiceGateway::removeSettings();
        gateway->gatewayServer().setFault(Fault::None);
        gateway->gatewayServer().setDelaySeconds(0);
        // An operation can outlive the answer given to the caller. Waiting for it here keeps it
        // from running into the settings and the fault of the next case.
        ASSERT_TRUE(testsupport::runMainUntil([] { return ZVServiceOperation::activeRuns() == 0; }, 10));
    }
}

}  // namespace
