// The page side of the vendor service: page parameters, presenting the real authorization page on
// the application's controller, and the page events turned into responses and monitor events.
#include <gtest/gtest.h>

#include "FlowSupport.h"
#include "page/GQCustomModel.h"
#include "page/GQSSOLoginViewController.h"
#include "page/GQWebViewController.h"
#include "common/NVKConfiguration.h"
#include "common/NVKDiskCache.h"
#include "page/NVKLoginView.h"
#include "page/NVKNavigationController.h"
#include "page/NVKPresentationManager.h"
#include "page/UIViewController+NVKPresentation.h"
#include "platform/device/DeviceProfile.h"
#include "platform/uikit/ViewController.h"
#include "support/TestSupport.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Opens the steps that the service runs for itself.
class OpenVendorService : public NVKVendorService {
public:
    using NVKVendorService::loginPageEventWithRequest;
    using NVKVendorService::perfectPresentPageParamsWithRequest;
};

// The vendorKey "ct_sjl" ties this configuration to the assertions: it must match the carrierType
// read from the page and the key given to NVKLoginView::carrierTerms, or the expected link address
// would belong to another carrier.
NVKVendorConfigRef telecomConfig() {
    auto c = std::make_shared<NVKVendorConfig>();
    c->sceneCode = std::string("scene-a");
    c->vendorKey = std::string("ct_sjl");
    c->vendorAccessId = std::string("ct-id");
    c->vendorAccessSecret = std::string("ct-secret");
    return c;
}

// Collects the page completion's responses (main thread).
struct PageAnswers {
    // Kept in order of arrival, because the tests compare entries by index. There is no lock, so
    // the block must run only on the thread that reads the list.
    std::vector<NVKResponseRef> list;
    // The block captures this object by address. A PageAnswers therefore has to outlive every call
    // of its block, and must not be copied or moved once the block is handed out.
    NVKCompletion block() {
        return [this](const NVKResponseRef& r) { list.push_back(r); };
    }
    // Runs the main loop, since the answers arrive there and a plain blocking wait would hold them
    // up. It accepts n or more answers, so a test that needs an exact count has to compare the
    // list as well.
    bool waitFor(std::size_t n) {
        return testsupport::runMainUntil([&] { return list.size() >= n; });
    }
};

// Holds the root controller that requests point to and the service under test. Both are made anew
// for each test, while tests that loop over cases replace the root and the monitor log themselves.
class VendorServicePageTest : public flows::FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        root = installRoot();
    }

    // The controller is read from root at the time of the call, so installRoot() has to run first
    // when a case wants a new one. With a null model the "model" parameter is left out rather than
    // set to null. The milestone decides which family of codes the answers use: a shown page gives
    // "600001" for 1 and "6665" for 0.
    NVKRequestRef loginRequest(std::int64_t milestone, const std::shared_ptr<GQCustomModel>& model) {
        auto r = NVKRequest::requestWithServiceType(8);
        r->milestone = milestone;
        r->setParam("controller", root);
        if (model) r->setParam("model", model);
        return r;
    }

    // Stands in for an earlier pre-login result. Its mask number is what the presented page must
    // report as phoneNumber().
    static std::shared_ptr<NVKPreLoginCache> record(const std::string& number) {
        auto rec = std::make_shared<NVKPreLoginCache>();
        rec->setMaskNumber(number);
        return rec;
    }

    // Forgets the events so far (the old log lets go of the monitor before the new one takes it).
    void freshMonitor() {
        monitor.reset();
        monitor = std::make_unique<flows::MonitorLog>();
    }

    // The monitor types recorded, in order.
    std::vector<std::int64_t> monitorTypes() const {
        std::vector<std::int64_t> out;
        for (const auto& e : monitor->events()) out.push_back(e.type);
        return out;
    }

    // Tests that present more than once assign a new root per case, because a controller that
    // still presents something is refused.
    std::shared_ptr<platform::ViewController> root;
    std::shared_ptr<OpenVendorService> service = std::make_shared<OpenVendorService>();
};

}  // namespace

// Full screen depends on whether the content frame covers the whole screen, and vertical on the
// allowed orientations. On 375 by 667, a frame of 375 by 666 leaves one row free and is not full
// screen, while one starting at -10 and 20 larger each way still covers everything. No frame block
// at all counts as full screen.
TEST_F(VendorServicePageTest, PageParametersFollowTheModelAndTheScreen) {
    using Frame = std::function<platform::Rect(double w, double h)>;
    struct Case {
        const char* name;
        double w, h;
        Frame frame;  // none: no content frame block
        // Orientation bits: 2 is portrait, 4 upside down, 24 both landscapes, and 30 is 2 + 4 +
        // 24. Masks 2 and 4 give vertical and 24 gives not vertical whatever the screen; with 30
        // the 667 by 375 screen gives not vertical.
        unsigned long mask;
        bool checked, hidden;
        // Expected results. The two inputs above must come back unchanged as isChecked and
        // isCheckboxHidden.
        bool fullScreen, vertical;
    };
    const std::vector<Case> cases{
        {"no block", 375, 667, nullptr, 2, false, false, true, true},
        {"one point short", 375, 667, [](double w, double h) { return platform::Rect{{0, 0}, {w, h - 1}}; }, 2, false,
         false, false, true},
        {"larger than the screen", 375, 667,
         [](double w, double h) { return platform::Rect{{-10, -10}, {w + 20, h + 20}}; }, 2, false, false, true, true},
        {"moved right", 375, 667, [](double w, double h) { return platform::Rect{{1, 0}, {w, h}}; }, 2, false, false,
         false, true},
        {"landscape only, portrait screen", 375, 667, nullptr, 24, true, false, true, false},
        {"upside down only, portrait screen", 375, 667, nullptr, 4, false, true, true, true},
        {"landscape only, landscape screen", 667, 375, nullptr, 24, false, false, true, false},
        {"portrait only, landscape screen", 667, 375, nullptr, 2, false, false, true, true},
        {"all, landscape screen", 667, 375, nullptr, 30, true, true, true, false},
        {"square screen counts as landscape", 500, 500, nullptr, 2, false, false, true, true},
    };
    for (const auto& c : cases) {
        // The screen size has to be in place before the service works out the parameters, because
        // both the frame comparison and the orientation start from it.
        platform::DeviceProfile::update([&](platform::DeviceProfile& p) {
            p.screen.width = c.w;
            p.screen.height = c.h;
        });
        auto model = GQCustomModel::make();
        if (c.frame) {
            Frame f = c.frame;
            // The function is copied into the block, so the block does not depend on the loop
            // variable. The checks inside run when the service asks for the frame: screen and
            // superview are equally wide, and the proposed frame starts out as tall as the screen.
            model->setContentViewFrameBlock([f](platform::Size screen, platform::Size super, platform::Rect frame) {
                EXPECT_EQ(screen.width, super.width);
                EXPECT_EQ(frame.size.height, screen.height);
                return f(screen.width, screen.height);
            });
        }
        model->setSupportedInterfaceOrientations(c.mask);
        model->setCheckBoxIsChecked(c.checked);
        model->setCheckBoxIsHidden(c.hidden);
        auto r = loginRequest(1, model);
        // The results are written into the request itself, which is why the same request is read
        // back below.
        service->perfectPresentPageParamsWithRequest(r);
        EXPECT_EQ(r->param("isFullScreen"), Value(c.fullScreen)) << c.name;
        EXPECT_EQ(r->param("isVertical"), Value(c.vertical)) << c.name;
        EXPECT_EQ(r->param("isChecked"), Value(c.checked)) << c.name;
        EXPECT_EQ(r->param("isCheckboxHidden"), Value(c.hidden)) << c.name;
    }
}

// One case per milestone, each with its own page form: a full-screen page for 1 and an alert panel
// for 0. The test follows the page from the completion through the controllers to the monitor,
// then checks that dismissal lets go of it.
TEST_F(VendorServicePageTest, ThePageIsPresentedConfiguredAndHeldByTheConfiguration) {
    struct Case {
        std::int64_t milestone;
        bool fullScreen;
        unsigned long direction;
        const char* shownCode;
    } cases[] = {{1, true, 1, "600001"}, {0, false, 3, "6665"}};
    for (const auto& c : cases) {
        // The root of the previous case is not reused, so nothing left on it can turn this
        // presentation into a refusal.
        root = installRoot();
        freshMonitor();
        auto model = GQCustomModel::make();
        model->setPresentDirection(c.direction);
        if (!c.fullScreen)
            model->setContentViewFrameBlock([](platform::Size, platform::Size, platform::Rect) {
                // A 300 by 400 panel centred on a 375 by 667 screen: (375 - 300) / 2 = 37.5 and
                // (667 - 400) / 2 = 133.5. It does not cover the screen, so the page must become
                // an alert.
                return platform::Rect{{37.5, 133.5}, {300, 400}};
            });
        PageAnswers got;
        service->presentLoginPageWithRequest(loginRequest(c.milestone, model), telecomConfig(), record("133****0001"),
                                             false, got.block());
        ASSERT_TRUE(got.waitFor(1));
        EXPECT_EQ(got.list[0]->resultCode, c.shownCode);
        EXPECT_EQ(got.list[0]->msg, "授权页成功唤起");
        EXPECT_TRUE(got.list[0]->isSuccess);

        // The completion hands over only a response, so the page has to be fetched from the shared
        // configuration.
        auto page = std::dynamic_pointer_cast<GQSSOLoginViewController>(NVKConfiguration::sharedInstance().loginController());
        ASSERT_TRUE(page);
        // The root does not present the page directly. It presents a navigation controller with
        // the page on top, and the presentation style is set on that controller.
        auto nav = std::dynamic_pointer_cast<NVKNavigationController>(root->presentedViewController());
        ASSERT_TRUE(nav);
        EXPECT_EQ(nav->topViewController(), page);
        // OverFullScreen leaves the presenting view in place underneath, which an alert that
        // covers only part of the screen needs.
        EXPECT_EQ(nav->modalPresentationStyle(), c.fullScreen ? platform::ModalPresentationStyle::FullScreen
                                                               : platform::ModalPresentationStyle::OverFullScreen);
        // The presentation manager is attached to the presenting controller, not to the page, and
        // carries the direction taken from the model.
        ASSERT_TRUE(nvkManager(*root));
        EXPECT_EQ(nvkManager(*root)->direction(), c.direction);
        EXPECT_DOUBLE_EQ(nvkManager(*root)->animationDuration(), 0.25);
        EXPECT_EQ(page->phoneNumber(), "133****0001");
        EXPECT_EQ(page->carrierType(), "ct_sjl");
        EXPECT_EQ(page->milestone(), c.milestone);
        // Compares pointers: the page must hold the very model object of the request, not a copy
        // with equal values.
        EXPECT_EQ(page->model(), model);
        EXPECT_EQ(page->loginView()->isAlert(), !c.fullScreen);

        auto shown = monitor->ofType(1);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].params.at("isFullScreen"), Value(c.fullScreen));
        EXPECT_EQ(shown[0].params.at("isVertical"), Value(true));

        // Dismissed, the page is gone and the configuration no longer reaches it.
        page->dismissLoginControllerAnimated(false, nullptr);
        // The dismissal finishes on the main loop, so the loop has to run until the root no longer
        // presents anything.
        testsupport::runMainUntil([&] { return !root->presentedViewController(); }, 2);
        // These locals are strong references and would keep the page alive by themselves. Both
        // must be released before asking whether the configuration still returns it.
        page.reset();
        nav.reset();
        EXPECT_FALSE(NVKConfiguration::sharedInstance().loginController());
    }
}

// A refusal is answered through the completion with a code per milestone, "600002" for 1 and
// "3344" for 0. It must leave the existing presentation and the configuration untouched, yet it
// still produces a monitor event of the same type as a successful presentation.
TEST_F(VendorServicePageTest, AControllerThatAlreadyPresentsIsRefusedAndKeepsWhatItShows) {
    auto other = std::make_shared<platform::ViewController>();
    ASSERT_TRUE(root->presentViewController(other, false, nullptr));
    // Lets the first presentation finish, so that the root already presents when the service looks
    // at it.
    testsupport::settle();
    for (auto [milestone, code] : {std::pair<std::int64_t, const char*>{1, "600002"}, {0, "3344"}}) {
        PageAnswers got;
        service->presentLoginPageWithRequest(loginRequest(milestone, GQCustomModel::make()), telecomConfig(), nullptr,
                                             false, got.block());
        ASSERT_TRUE(got.waitFor(1));
        EXPECT_EQ(got.list[0]->resultCode, code);
        EXPECT_EQ(got.list[0]->msg, "vc已有present界面，无法再弹起授权页");
        EXPECT_FALSE(got.list[0]->isSuccess);
    }
    EXPECT_EQ(root->presentedViewController(), other);
    EXPECT_FALSE(NVKConfiguration::sharedInstance().loginController());
    // The log is not renewed inside the loop, so it holds one type 1 event for each of the two
    // refusals.
    EXPECT_EQ(monitorTypes(), (std::vector<std::int64_t>{1, 1}));
}

// Drives the real page by taps and compares the whole sequence. Showing the page gives one answer
// and the six taps give one each, seven in all. Only five become monitor events: the change button
// and the application's own link have no monitor type.
TEST_F(VendorServicePageTest, PageEventsOfBothMilestonesBecomeResponsesAndMonitorEvents) {
    struct Case {
        std::int64_t milestone;
        bool isDebug;
        // In the order of the taps: shown, change, check box, login, carrier terms, application
        // terms, close. Both links share one code and differ only in their url.
        std::vector<std::string> codes;
        // For the same sequence: 1 shown, 3 check box, 5 login, 4 carrier terms, 2 close.
        std::vector<std::int64_t> monitorTypes;
    };
    const std::vector<Case> cases{
        {1, false, {"600001", "700001", "700003", "700002", "700004", "700004", "700000"}, {1, 3, 5, 4, 2}},
        {0, false, {"6665", "6669", "6670", "6672", "6671", "6671", "6667"}, {1, 3, 5, 4, 2}},
        // A debug page tells the application everything and records nothing.
        {1, true, {"600001", "700001", "700003", "700002", "700004", "700004", "700000"}, {}},
    };
    const std::string carrierTerms = NVKLoginView::carrierTerms("ct_sjl").url;
    for (const auto& c : cases) {
        root = installRoot();
        freshMonitor();
        auto model = GQCustomModel::make();
        // The first string is the title shown in the privacy text and the second is the address it
        // opens. The title must match the text tapped below.
        model->setPrivacyOne(std::optional<std::vector<std::string>>({"应用服务协议", "https://app.example/terms"}));
        PageAnswers got;
        service->presentLoginPageWithRequest(loginRequest(c.milestone, model), telecomConfig(), nullptr, c.isDebug,
                                             got.block());
        ASSERT_TRUE(got.waitFor(1));
        auto page = std::dynamic_pointer_cast<GQSSOLoginViewController>(NVKConfiguration::sharedInstance().loginController());
        ASSERT_TRUE(page);
        auto view = page->loginView();
        // A tapped link opens a web page on the navigation controller. It has to be presented
        // before its back button can be tapped, and gone again before the next link or the close
        // button is used, hence the settling first and the waiting at the end.
        auto closeWebPage = [&] {
            testsupport::settle();
            auto web = std::dynamic_pointer_cast<GQWebViewController>(page->navigationController()->presentedViewController());
            ASSERT_TRUE(web);
            ASSERT_TRUE(web->navBackButton()->tap());
            testsupport::runMainUntil([&] { return !page->navigationController()->presentedViewController(); }, 2);
        };
        ASSERT_TRUE(view->btn_change()->tap());
        // Tapped before the login button on purpose: the login answer reports the state of the
        // check box, and entry 3 is expected to say checked.
        ASSERT_TRUE(view->btn_check()->tap());
        ASSERT_TRUE(view->btn_login()->tap());
        ASSERT_TRUE(view->tv_privacy()->tapText("天翼账号认证服务条款"));
        closeWebPage();
        ASSERT_TRUE(view->tv_privacy()->tapText("应用服务协议"));
        closeWebPage();
        ASSERT_TRUE(view->btn_leftBar()->tap());
        // One answer for the presentation plus six for the taps. The comparison of codes below
        // also catches an extra one.
        ASSERT_TRUE(got.waitFor(7));

        std::vector<std::string> codes;
        for (const auto& r : got.list) codes.push_back(r->resultCode);
        EXPECT_EQ(codes, c.codes);
        for (const auto& r : got.list) EXPECT_TRUE(r->isSuccess) << r->resultCode;
        EXPECT_EQ(got.list[2]->isChecked, std::optional<bool>(true));   // the check box, now checked
        EXPECT_EQ(got.list[3]->isChecked, std::optional<bool>(true));   // the login button
        // The change button says nothing about the check box, so the field stays unset rather than
        // false.
        EXPECT_EQ(got.list[1]->isChecked, std::nullopt);
        EXPECT_EQ(got.list[3]->msg, "点击了登录按钮");
        EXPECT_EQ(got.list[4]->url, carrierTerms);
        EXPECT_EQ(got.list[4]->msg, "");  // a link event carries no message
        EXPECT_EQ(got.list[5]->url, "https://app.example/terms");
        EXPECT_EQ(got.list[6]->msg, "关闭授权页");
        EXPECT_EQ(monitorTypes(), c.monitorTypes);
        // The debug case records nothing, and indexing the empty list would be undefined
        // behaviour.
        if (!c.monitorTypes.empty()) {
            EXPECT_EQ(monitor->ofType(4)[0].response->url, carrierTerms);
        }
        // The close button answers before the page is necessarily gone, so the dismissal is given
        // time on the main loop before it is checked.
        testsupport::runMainUntil([&] { return !root->presentedViewController(); }, 2);
        EXPECT_FALSE(root->presentedViewController());
    }
}

// Feeds event dictionaries straight to the service without a page. A value that is not of the
// expected type is treated as missing: a numeric resultCode becomes an empty string, which matches
// no monitor type.
TEST_F(VendorServicePageTest, EventValuesOfTheWrongKindCountAsEmpty) {
    struct Case {
        Dictionary event;
        std::string code, msg;
        // In this table only "600002" and "3344" count as failures. Any other code, even the empty
        // or the unknown one, is reported as success.
        bool success;
        std::optional<bool> checked;
        std::string url;
        // Link events are recorded only if the url equals a carrier's terms address exactly; one
        // extra character or a non-string url gives no event.
        std::vector<std::int64_t> monitorTypes;
    };
    const std::string ctTerms = NVKLoginView::carrierTerms("ct_sjl").url;
    const std::vector<Case> cases{
        {{{"resultCode", 600002}, {"msg", 7}}, "", "", true, std::nullopt, "", {}},
        {{{"resultCode", "600002"}}, "600002", "", false, std::nullopt, "", {1}},
        {{{"resultCode", "3344"}, {"msg", "m"}}, "3344", "m", false, std::nullopt, "", {1}},
        {{{"resultCode", "700002"}, {"isChecked", false}}, "700002", "", true, false, "", {5}},
        {{{"resultCode", "6671"}, {"url", ctTerms}}, "6671", "", true, std::nullopt, ctTerms, {4}},
        // Close to a carrier's terms is not a carrier's terms.
        {{{"resultCode", "700004"}, {"url", ctTerms + "x"}}, "700004", "", true, std::nullopt, ctTerms + "x", {}},
        {{{"resultCode", "700004"}, {"url", 5}}, "700004", "", true, std::nullopt, "", {}},
        {{{"resultCode", "123456"}}, "123456", "", true, std::nullopt, "", {}},
    };
    for (const auto& c : cases) {
        freshMonitor();
        NVKResponseRef got;
        // No model is needed here, as nothing is presented. The completion has to run before the
        // call returns, because the result is read right after it.
        service->loginPageEventWithRequest(loginRequest(1, nullptr), c.event, platform::Date::now(), false,
                                           [&](const NVKResponseRef& r) { got = r; });
        ASSERT_TRUE(got);
        EXPECT_EQ(got->resultCode, c.code);
        EXPECT_EQ(got->msg, c.msg);
        EXPECT_EQ(got->isSuccess, c.success) << c.code;
        EXPECT_EQ(got->isChecked, c.checked);
        EXPECT_EQ(got->url, c.url);
        EXPECT_EQ(monitorTypes(), c.monitorTypes) << c.code;
    }
}

// The request names no carrier, so an address must be matched against those of all three.
TEST_F(VendorServicePageTest, TheTermsAddressesOfAllThreeCarriersCount) {
    const auto addresses = NVKLoginView::carrierTermsAddresses();
    ASSERT_EQ(addresses.size(), 3u);
    for (const auto& url : addresses) {
        freshMonitor();
        // The completion is null on purpose: the monitor event has to be recorded even when nobody
        // waits for the response.
        service->loginPageEventWithRequest(loginRequest(1, nullptr), {{"resultCode", "700004"}, {"url", url}},
                                           platform::Date::now(), false, nullptr);
        EXPECT_EQ(monitorTypes(), std::vector<std::int64_t>{4}) << url;
    }
}
