// The package's own page flow on a China Mobile phone against the loopback China Mobile gateway: the
// number fetched and the page presented, terms link, unchecked and checked login taps, dismissal and
// the page's summary log; the tap limit, the one automatic retry, a tap on a page whose view is not
// loaded, a failed number fetch and a page that cannot be presented.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "carriers/china-mobile/ZVBusiness/ZVSDKLogin.h"
#include "carriers/china-mobile/ZVBusiness/ZVServiceOperation.h"
#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalAlertView.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalLoadingView.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVWebViewController.h"
#include "gateways/MobileServiceGateway.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Settings.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Font.h"
#include "support/TestSupport.h"

using gateways::HTTPAnswer;
using gateways::MobileServiceGateway;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kGetPhonePath = "/unisdk/rs/getPrePhonescrip";
constexpr const char* kTokenPath = "/unisdk/api/getAuthToken";
constexpr const char* kLogPath = "/log/logReport";

// Reads the code through textOrNumber so that it can be compared with the text literals used in
// these tests.
std::string code(const Value& v) { return platform::textOrNumber(v["resultCode"]); }

// Answers one request of a path with a refusal, then lets the built-in answers through.
MobileServiceGateway::Script refuseTimes(int times, const char* resultCode) {
    // Copies of the script share this counter, so the limit holds for the script as a whole. With
    // times at 2, fetch_sub returns 2 and then 1, and both requests are refused; the third gets 0
    // and passes through, as do later ones on negative values. The result code is kept as a bare
    // pointer, so pass a literal or text that outlives the script.
    auto left = std::make_shared<std::atomic<int>>(times);
    return [left, resultCode](const MobileServiceGateway::Received&) -> std::optional<HTTPAnswer> {
        if (left->fetch_sub(1) <= 0) return std::nullopt;
        return HTTPAnswer::json(200, std::string("{\"resultCode\":\"") + resultCode + "\",\"desc\":\"refused\"}");
    };
}

// Gives each test a phone profile, a gateway, a registered app and a root controller to present
// from. The login object, settings, storage and application are shared by the process, so TearDown
// has to undo what a test leaves in them.
class AuthFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Three steps up from this source file lead from tests/mobilepage through tests to the
        // project root, so the profile is found without depending on the working directory when
        // the compiled path is absolute.
        const auto profile = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "resources" /
                             "profiles" / "china-mobile-phone.json";
        std::string error;
        auto phone = platform::DeviceProfile::loadFile(profile.string(), &error);
        ASSERT_TRUE(phone) << error;
        platform::DeviceProfile::setCurrent(*phone);
        platform::TextMeasurer::setCurrent(nullptr);
        // The phone's cellular interface is the loopback interface, with its real address.
        platform::Settings::shared().set("net.cellularInterface", "lo");
        // A number fetched by an earlier test could otherwise still be in memory and spare this
        // test the fetch it counts.
        ZVSDKStorage::resetMemory();
        gateway = std::make_unique<MobileServiceGateway>();
        gateway->installSettings();
        // The app id and key are the gateway's own, so that its checks accept the requests signed
        // for this app.
        ZVSDKLogin::shareLogin().registerAppId(MobileServiceGateway::kAppId, MobileServiceGateway::kAppKey);

        auto window = std::make_shared<platform::Window>();
        platform::Application::sharedApplication().setKeyWindow(window);
        root = std::make_shared<platform::ViewController>();
        window->setRootViewController(root);
        // The page is presented from this controller, which is why the tests look at root to see
        // whether a page is up.
        model->currentVC = root;
        model->checkTipText = "请先勾选协议";
    }

    void TearDown() override {
        // The order matters. The page is dismissed first, then the running operations are waited
        // for while the gateway can still answer them, and only then are the gateway and its
        // settings removed. The dismissal's completion is expected even in tests that never showed
        // a page.
        bool dismissed = false;
        login().zv_dismissViewControllerAnimated(false, [&] { dismissed = true; });
        EXPECT_TRUE(testsupport::runMainUntil([&] { return dismissed; }, 5));
        // Dismissal can itself start work, such as sending the summary log, so the wait for
        // running operations has to come after it.
        EXPECT_TRUE(testsupport::runMainUntil([] { return ZVServiceOperation::activeRuns() == 0; }, 15));
        login().statistics()->removeAllStatistics();
        root->abandonPresentedControllers();
        platform::Application::sharedApplication().reset();
        platform::Device::currentDevice().reset();
        gateway.reset();
        MobileServiceGateway::removeSettings();
        platform::Settings::shared().remove("net.cellularInterface");
        // Clearing memory alone is not enough: the value stored under the scrip cache key would
        // survive into the next test, so it is overwritten with null as well.
        ZVSDKStorage::setPersistentObject(Value(), ZVServiceOperation::scripCacheKey());
        ZVSDKStorage::resetMemory();
        platform::DeviceProfile::resetCurrent();
    }

    static ZVSDKLogin& login() { return ZVSDKLogin::shareLogin(); }

    ZVSDKLogin::Completion collect() {
        // Results are appended in order of arrival, and the tests rely on the index: for a display
        // that opens, its first entry is the \"200087\" and the login outcomes follow.
        return [this](const Value& r) { results.push_back(r); };
    }

    bool waitForResults(std::size_t n, double seconds = 10) {
        // Runs the main queue while waiting instead of blocking the thread, so work delivered
        // there can go on. It is met by n or more results; tests that need an exact number check
        // the size afterwards.
        return testsupport::runMainUntil([&] { return results.size() >= n; }, seconds);
    }

    // Starts the flow and waits for the page: "200087" and the presented page.
    std::shared_ptr<ZVAuthViewController> showPage() {
        // Remembers the current count so that the helper also works when earlier displays have
        // already left results in the list.
        const std::size_t before = results.size();
        login().getAuthorizationWithModel(model, collect());
        EXPECT_TRUE(waitForResults(before + 1));
        // An ASSERT cannot be used in a function that returns a value, so the helper records the
        // failure, returns null and leaves it to the caller to stop. It also keeps the reads below
        // inside the list.
        if (results.size() <= before) return nullptr;
        EXPECT_EQ(code(results[before]), "200087") << results[before].description();
        EXPECT_EQ(results[before]["desc"].asString(), "授权页已成功拉起");
        EXPECT_FALSE(platform::textOrNumber(results[before]["traceId"]).empty());
        auto page = login().authVC();
        EXPECT_TRUE(page);
        return page;
    }

    static void tick(const std::shared_ptr<ZVAuthViewController>& page) {
        auto box = page->authView()->privacyView()->privacyCheckbox();
        // Acts only on an unticked box, so calling it again leaves the box ticked.
        if (!box->isSelected()) page->authView()->privacyView()->checkboxAction();
    }

    // The log records that reached the log service, of one request type.
    std::vector<Value> logs(const std::string& requestType) const {
        std::vector<Value> out;
        for (const auto& r : gateway->received(kLogPath)) {
            // Each call also checks that the gateway accepted all the log requests so far,
            // including those of other types that the filter then leaves out.
            EXPECT_TRUE(r.refusal.empty()) << r.refusal;
            const Value& log = r.body["body"]["log"];
            if (platform::textOrNumber(log["requestType"]) == requestType) out.push_back(log);
        }
        return out;
    }

    bool waitForLogs(const std::string& requestType, std::size_t n) {
        // Met by n or more records. To show that there are no others, a test must also wait for
        // the running operations to end and then check the exact count.
        return testsupport::runMainUntil([&] { return logs(requestType).size() >= n; }, 10);
    }

    static std::string alertText(const std::shared_ptr<ZVAuthViewController>& page) {
        for (const auto& v : page->view()->subviews())
            if (auto alert = std::dynamic_pointer_cast<ZVInternalAlertView>(v)) return alert->titleLabel()->text();
        // An empty text means that no alert is among the page's direct subviews.
        return "";
    }

    // Held by pointer so that it can be created after the phone is set up and destroyed at a
    // chosen point in TearDown, before its settings are removed.
    std::unique_ptr<MobileServiceGateway> gateway;
    std::shared_ptr<platform::ViewController> root;
    std::shared_ptr<ZVCustomModel> model = ZVCustomModel::make();
    std::vector<Value> results;
};

TEST_F(AuthFlowTest, PageShownThenTermsUncheckedTapLoginTokenDismissalAndTheSummaryLog) {
    // Time moves only when the test advances it, which makes the durations in the logs exact
    // numbers.
    testsupport::ManualClock clock;
    auto page = showPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(root->presentedViewController(), page->navigationController());
    EXPECT_EQ(page->authView()->phoneNumberLabel()->text(), MobileServiceGateway::kMobileNumber);
    // The single fetch is the baseline for the login below, which must reuse its scrip and leave
    // the count at one.
    EXPECT_EQ(gateway->received(kGetPhonePath).size(), 1u);
    EXPECT_TRUE(gateway->received(kLogPath).empty());  // nothing logged for the page itself

    // The carrier's terms link opens the terms page over the page; closing it keeps the display.
    ASSERT_TRUE(page->authView()->privacyView()->privacyTextView()->tapText("中国移动认证服务条款"));
    auto termsNav =
        std::dynamic_pointer_cast<ZVNavigationController>(page->navigationController()->presentedViewController());
    ASSERT_TRUE(termsNav);
    auto terms = std::dynamic_pointer_cast<ZVWebViewController>(termsNav->topViewController());
    ASSERT_TRUE(terms);
    EXPECT_EQ(terms->webContentView()->webView()->loadedRequests(),
              std::vector<std::string>{"https://terms.cm.example/resources/html/contract.html"});
    terms->closePageAction();
    ASSERT_TRUE(testsupport::runMainUntil([&] { return !page->navigationController()->presentedViewController(); }));
    // Closing the terms page must not count as closing the login page: the login object still
    // holds the same controller.
    EXPECT_EQ(login().authVC(), page);

    // A tap with the box unchecked: the tip, no request.
    page->authView()->loginButton()->sendTouchUpInside();
    EXPECT_EQ(alertText(page), "请先勾选协议");

    // The login tap: the token, from the number fetch's scrip (no second number fetch).
    tick(page);
    page->authView()->loginButton()->sendTouchUpInside();
    // The loading view is expected as soon as the tap returns, before the main queue has run any
    // further.
    EXPECT_TRUE(ZVInternalLoadingView::loadingViewForView(page->view()));
    // Advances the clock while the login is still in flight, so this quarter of a second belongs
    // to the login's execution time.
    clock.advance(0.25);
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(code(results[1]), "103000") << results[1].description();
    const auto tokens = gateway->issuedTokens();
    ASSERT_EQ(tokens.size(), 1u);
    // The caller must receive the very token the gateway issued, and the size check above shows
    // that one tap led to one token.
    EXPECT_EQ(results[1]["token"].asString(), tokens[0]);
    EXPECT_EQ(gateway->received(kGetPhonePath).size(), 1u);
    EXPECT_TRUE(testsupport::runMainUntil([&] { return !ZVInternalLoadingView::loadingViewForView(page->view()); }));

    // The tap's execution time counts from the tap; the token event carries none.
    ASSERT_TRUE(waitForLogs("logintime", 1));
    // The logged value is the elapsed milliseconds plus one: 250 + 1 = 251. A login with no time
    // passing logs \"1\", as the unloaded-page test shows.
    EXPECT_EQ(logs("logintime")[0]["loginTime"].asString(), "251");
    ASSERT_TRUE(waitForLogs("loginAuth_ios", 1));
    EXPECT_FALSE(logs("loginAuth_ios")[0].contains("loginTime"));

    clock.advance(1.0);
    bool dismissed = false;
    login().zv_dismissViewControllerAnimated(true, [&] { dismissed = true; });
    ASSERT_TRUE(testsupport::runMainUntil([&] { return dismissed; }));
    EXPECT_FALSE(root->presentedViewController());

    ASSERT_TRUE(waitForLogs("eventTracking5", 1));
    // Once no operation is running, no further summary can follow, so the exact count below is
    // final.
    EXPECT_TRUE(testsupport::runMainUntil([] { return ZVServiceOperation::activeRuns() == 0; }, 15));
    EXPECT_EQ(logs("eventTracking5").size(), 1u);
    const Value event = logs("eventTracking5")[0]["event"];
    // Comparing the whole dictionary also rules out extra keys, such as one for failed clicks. The
    // unchecked tap is not counted, so authBtnClick is \"1\" after two taps. The time on the page
    // is 250 ms for the login plus 1000 ms afterwards, plus one: 1251.
    EXPECT_EQ(event, Value(Dictionary{{"authPageIn", "1"},
                                      {"authPageOut", "1"},
                                      {"timeOnAuthPage", "1251"},
                                      {"authPrivacyState", "1"},
                                      {"authBtnClick", "1"},
                                      {"authClickSuccess", "1"}}))
        << event.description();
    // The display's state is gone with it.
    EXPECT_EQ(login().statistics()->statisticsForKey(Value("authBtnClick")), 0u);
}

TEST_F(AuthFlowTest, DismissalTakesATermsPageShownOverThePageWithIt) {
    auto page = showPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->authView()->privacyView()->privacyTextView()->tapText("中国移动认证服务条款"));
    // Two levels are now presented: the page's navigation controller over root, and the terms page
    // over that. One dismissal has to take both down and still send a single summary.
    ASSERT_TRUE(page->navigationController()->presentedViewController());
    bool dismissed = false;
    login().zv_dismissViewControllerAnimated(false, [&] { dismissed = true; });
    ASSERT_TRUE(testsupport::runMainUntil([&] { return dismissed; }));
    EXPECT_FALSE(root->presentedViewController());
    ASSERT_TRUE(waitForLogs("eventTracking5", 1));
    EXPECT_TRUE(testsupport::runMainUntil([] { return ZVServiceOperation::activeRuns() == 0; }, 15));
    EXPECT_EQ(logs("eventTracking5").size(), 1u);
}

TEST_F(AuthFlowTest, TheSixthTapOfADisplayIsRefusedAndTheNextDisplayStartsAgain) {
    auto page = showPage();
    ASSERT_TRUE(page);
    tick(page);
    // Index 0 holds the \"200087\", so tap n produces results[n]. Waiting for each result before
    // the next tap keeps the logins from overlapping.
    for (std::size_t tap = 1; tap <= 5; ++tap) {
        page->authView()->loginButton()->sendTouchUpInside();
        ASSERT_TRUE(waitForResults(1 + tap)) << "tap " << tap;
        EXPECT_EQ(code(results[tap]), "103000") << "tap " << tap << ": " << results[tap].description();
    }
    page->authView()->loginButton()->sendTouchUpInside();
    // The refused tap is answered only on the page: it shows the tip, starts no loading view and
    // sends the caller nothing.
    EXPECT_EQ(alertText(page), "请返回后重试");
    EXPECT_FALSE(ZVInternalLoadingView::loadingViewForView(page->view()));
    EXPECT_TRUE(testsupport::settle());
    // One result for the page and five for the logins; a result for the sixth tap would make
    // seven.
    EXPECT_EQ(results.size(), 6u);
    EXPECT_EQ(gateway->issuedTokens().size(), 5u);
    // The refused tap is not counted either, so the counter stays at five and the summary log
    // reports the same number.
    EXPECT_EQ(login().statistics()->statisticsForKey(Value("authBtnClick")), 5u);

    bool dismissed = false;
    login().zv_dismissViewControllerAnimated(false, [&] { dismissed = true; });
    ASSERT_TRUE(testsupport::runMainUntil([&] { return dismissed; }));
    ASSERT_TRUE(waitForLogs("eventTracking5", 1));
    EXPECT_EQ(logs("eventTracking5")[0]["event"]["authBtnClick"].asString(), "5");

    // The new display adds its \"200087\" at index 6, and the tap that works again adds its token
    // result at index 7, hence the wait for eight.
    page = showPage();
    ASSERT_TRUE(page);
    tick(page);
    page->authView()->loginButton()->sendTouchUpInside();
    ASSERT_TRUE(waitForResults(8));
    EXPECT_EQ(code(results[7]), "103000") << results[7].description();
}

// A failed token request is retried once with a new number fetch: the page hears NO at once and then
// the retry's outcome; only the retry's result reaches the caller.
TEST_F(AuthFlowTest, AFailedLoginIsRetriedOnceWithANewNumberFetch) {
    // refusedTokens says how many token requests the gateway turns down. With one, the first
    // attempt fails and the retry succeeds; with two, the retry fails as well and its code is the
    // one the caller gets.
    struct Case {
        const char* name;
        int refusedTokens;
        std::vector<bool> pageHears;
        const char* resultCode;
    } cases[] = {
        {"retry succeeds", 1, {false, true}, "103000"},
        {"retry fails too: final", 2, {false, false}, "103102"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Indices into results start again in each case, so entry 0 is this case's \"200087\" and
        // entry 1 the login's outcome.
        results.clear();
        gateway->setScript(kTokenPath, refuseTimes(c.refusedTokens, "103102"));
        auto page = showPage();
        ASSERT_TRUE(page);
        // The gateway keeps its records across the cases, so the checks below compare with these
        // starting counts instead of with absolute numbers.
        const std::size_t fetches = gateway->received(kGetPhonePath).size();
        const std::size_t tokenRequests = gateway->received(kTokenPath).size();
        std::vector<bool> heard;
        // Calls the login object directly instead of tapping the button, so the test can supply
        // its own callback and see every answer the page would hear.
        login().authViewControllerDidLoginAuthCompletion(*page, [&](bool ok) { heard.push_back(ok); });
        ASSERT_TRUE(waitForResults(2));
        // Lets leftover work run before the sizes are checked, so that a third attempt or an extra
        // result would show up.
        EXPECT_TRUE(testsupport::settle());
        EXPECT_EQ(heard, c.pageHears);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(code(results[1]), c.resultCode) << results[1].description();
        // Two requests, the first one and its retry. In the failing case, a further attempt would
        // raise this number.
        EXPECT_EQ(gateway->received(kTokenPath).size(), tokenRequests + 2);
        // The scrip was deleted: the retry fetched a new number.
        EXPECT_EQ(gateway->received(kGetPhonePath).size(), fetches + 1);
        const Value kept = ZVSDKStorage::memoryObjectWithKey("Scrip-ScripEd-Info");
        // Building a std::string makes this a comparison of the text; two character pointers would
        // be compared by address.
        if (c.resultCode == std::string("103000")) {
            // The scrip in memory must be the last one issued, from the retry's fetch, and not the
            // one that was thrown away after the refusal.
            EXPECT_EQ(kept["phonescrip"], Value(gateway->issuedScrips().back()));
            EXPECT_TRUE(kept["phonescripED"].isString());
            // A later tap while that scrip lasts: one token request on it, no number fetch.
            login().authViewControllerDidLoginAuthCompletion(*page, [&](bool ok) { heard.push_back(ok); });
            ASSERT_TRUE(waitForResults(3));
            EXPECT_EQ(code(results[2]), "103000") << results[2].description();
            EXPECT_EQ(heard.back(), true);
            EXPECT_EQ(gateway->received(kTokenPath).size(), tokenRequests + 3);
            EXPECT_EQ(gateway->received(kGetPhonePath).size(), fetches + 1);
        } else {
            // After the final failure no scrip is left, so a later login cannot reuse the one that
            // was refused.
            EXPECT_TRUE(kept.isNull());
        }
        // Each refused attempt counts as a failed click, including the first one that the retry
        // made good: one in the first case, two in the second.
        EXPECT_EQ(login().statistics()->statisticsForKey(Value("authClickFailed")), c.refusedTokens == 1 ? 1u : 2u);

        bool dismissed = false;
        login().zv_dismissViewControllerAnimated(false, [&] { dismissed = true; });
        ASSERT_TRUE(testsupport::runMainUntil([&] { return dismissed; }));
        // Removes the script and the kept scrip so that the next case begins with the built-in
        // answers and no number in memory.
        gateway->setScript(kTokenPath, nullptr);
        ZVSDKStorage::deleteMemoryObjectWithKey("Scrip-ScripEd-Info");
        ASSERT_TRUE(testsupport::runMainUntil([] { return ZVServiceOperation::activeRuns() == 0; }, 15));
    }
}

TEST_F(AuthFlowTest, ATapOnAPageWhoseViewIsNotLoadedAnswers200061) {
    testsupport::ManualClock clock;
    auto page = showPage();
    ASSERT_TRUE(page);
    // A second controller made from the shown page's configuration. Nothing has asked for its
    // view, so it stands for a page whose view is not loaded while a real display is open.
    auto unloaded = std::make_shared<ZVAuthViewController>(page->loginConfiguration());
    std::vector<bool> heard;
    login().authViewControllerDidLoginAuthCompletion(*unloaded, [&](bool ok) { heard.push_back(ok); });
    // The answer is expected on return from the call, without running the main queue, and it is a
    // single NO with no retry after it.
    EXPECT_EQ(heard, std::vector<bool>{false});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(code(results[1]), "200061");
    EXPECT_EQ(results[1]["desc"].asString(), "授权页面异常");
    EXPECT_EQ(login().statistics()->statisticsForKey(Value("authClickFailed")), 1u);
    ASSERT_TRUE(waitForLogs("logintime", 2));
    // The clock has not moved, so the elapsed time is 0 ms and the logged value is 0 + 1.
    for (const auto& log : logs("logintime")) EXPECT_EQ(log["loginTime"].asString(), "1");
    EXPECT_TRUE(gateway->received(kTokenPath).empty());
}

TEST_F(AuthFlowTest, AFailedNumberFetchAnswersItsResultAndShowsNoPage) {
    // Only the first fetch is refused. If the flow tried again by itself, the second fetch would
    // get the built-in answer and show up as a page or a further result.
    gateway->setScript(kGetPhonePath, refuseTimes(1, "103101"));
    login().getAuthorizationWithModel(model, collect());
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(code(results[0]), "103101") << results[0].description();
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_FALSE(login().authVC());
    ASSERT_TRUE(waitForLogs("loginAuth_ios", 1));
    EXPECT_EQ(logs("loginAuth_ios")[0]["resultCode"].asString(), "103101");
    // Gives a late page or second result time to appear before the count is checked.
    EXPECT_TRUE(testsupport::settle());
    EXPECT_EQ(results.size(), 1u);
}

// With no controller to present from, the caller hears a failure, never "200087"; a display already
// open keeps its caller.
TEST_F(AuthFlowTest, APageThatCannotBePresentedAnswersAFailure) {
    // The cases differ only in what arrange does: the first takes away the controller to present
    // from, the second opens a page so that root is already presenting one.
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"currentVC gone", [&] { model->currentVC.reset(); }},
        {"currentVC presents already", [&] { ASSERT_TRUE(showPage()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case clears the controller in the shared model, so it is set again before each
        // case.
        model->currentVC = root;
        results.clear();
        c.arrange();
        // Null in the first case and the open page in the second. The failed attempt must leave it
        // as it was, and it decides which of the checks at the end apply.
        const auto shown = login().authVC();
        const std::size_t before = results.size();
        // The second call collects into a list of its own, so an answer that reaches the wrong
        // caller is noticed.
        std::vector<Value> second;
        login().getAuthorizationWithModel(model, [&](const Value& r) { second.push_back(r); });
        ASSERT_TRUE(testsupport::runMainUntil([&] { return !second.empty(); }, 10));
        EXPECT_EQ(code(second[0]), "200088");
        EXPECT_EQ(second[0]["desc"].asString(), "授权页拉起失败");
        EXPECT_EQ(login().authVC(), shown);
        // The caller of the open display must not hear about the other call's failure.
        EXPECT_EQ(results.size(), before);
        if (shown) {
            // The open display still answers its own caller.
            tick(shown);
            shown->authView()->loginButton()->sendTouchUpInside();
            // A tap on the open page still goes to the caller that opened it, so the token lands
            // in results while the second caller's list keeps its single failure.
            ASSERT_TRUE(waitForResults(before + 1));
            EXPECT_EQ(code(results[before]), "103000");
            EXPECT_EQ(second.size(), 1u);
        } else {
            EXPECT_FALSE(root->presentedViewController());
        }
    }
}

}  // namespace
