/*
 * Drives the login page from outside, presented over a root controller, by tapping its controls
 * and checking what reaches the completion callback, the presentation stack and the screen. Most
 * tests go through present(), which installs a root, configures the page before presenting it and
 * records each event it reports. Presentation, the web page and the loading calls finish on the
 * main queue, so the tests drain or run that queue before they look at the outcome. A few tests
 * call the page from a second thread, where the order of joining that thread and running the main
 * queue matters.
 */
#include <atomic>
#include <thread>

#include "page/GQSSOLoginViewController.h"
#include "page/GQWebViewController.h"
#include "page/NVKLoginView.h"
#include "PageFixture.h"
#include "support/TestSupport.h"
#include "page/UIViewController+NVKPresentation.h"

using platform::Dictionary;
using platform::Rect;

namespace {

// The completion set in present() captures this fixture, so the page may report only while the
// fixture lives. The two vectors are filled together, and index i in both belongs to the same
// report.
class LoginControllerTest : public pagetest::PageTest {
protected:
    // A configured page presented from the root, as the vendor layer does it.
    std::shared_ptr<GQSSOLoginViewController> present(std::int64_t milestone,
                                                      std::shared_ptr<GQCustomModel> model = GQCustomModel::make(),
                                                      bool fullScreen = true) {
        // The root is kept in a member because tests check after a dismissal that it presents
        // nothing any more.
        root = installRoot();
        auto page = GQSSOLoginViewController::make();
        page->setPhoneNumber("138****0000");
        page->setCarrierType("ct_sjl");
        page->setMilestone(milestone);
        page->setModel(std::move(model));
        // The page stores this callback, so holding the page strongly in it would form a cycle and
        // keep the page alive. If the page is already gone when an event arrives, the event is
        // still recorded and the dismissal flag is false.
        page->setCompletion([this, weak = std::weak_ptr<GQSSOLoginViewController>(page)](const Dictionary& e) {
            events.push_back(e);
            auto p = weak.lock();
            auto nav = p ? p->navigationController() : nullptr;
            // Sampled inside the callback, since the order of dismissal and report cannot be seen
            // afterwards.
            dismissingAtReport.push_back(nav && nav->isBeingDismissed());
        });
        EXPECT_TRUE(nvkPresentViewController(root, page, 0, 0.25, fullScreen, nullptr));
        pagetest::drainMain();
        return page;
    }
    std::shared_ptr<platform::ViewController> root;
    std::vector<Dictionary> events;
    std::vector<bool> dismissingAtReport;
};

TEST_F(LoginControllerTest, AnUnconfiguredControllerShowsItsDefaults) {
    auto page = GQSSOLoginViewController::make();
    EXPECT_EQ(page->phoneNumber(), "000****0000");
    EXPECT_EQ(page->carrierType(), "ct_sjl");
    EXPECT_EQ(page->milestone(), 0);
    // Nothing presents this page, so its view has to be loaded by hand before loginView() and the
    // background are checked.
    page->loadViewIfNeeded();
    EXPECT_EQ(page->loginView()->label_number()->text(), "000****0000");
    EXPECT_EQ(page->view()->backgroundColor(), platform::Color::whiteColor());
}

TEST_F(LoginControllerTest, EventCodesOfBothMilestones) {
    // One row per milestone, with the code expected for each control. Milestone 0 uses four-digit
    // codes and milestone 1 six-digit ones; the messages are the same for both.
    struct Case {
        std::int64_t milestone;
        const char *back, *change, *login, *check, *link;
    } cases[] = {{0, "6667", "6669", "6672", "6670", "6671"}, {1, "700000", "700001", "700002", "700003", "700004"}};
    for (const auto& c : cases) {
        // Both rows share the fixture's vectors. Without clearing, the second pass would count
        // twelve events instead of six.
        events.clear();
        dismissingAtReport.clear();
        auto page = present(c.milestone);
        auto view = page->loginView();
        ASSERT_TRUE(view->btn_change()->tap());
        // Login is tapped once before and once after the check box, so the same code must arrive
        // first with isChecked false and then with true.
        ASSERT_TRUE(view->btn_login()->tap());
        ASSERT_TRUE(view->btn_check()->tap());
        ASSERT_TRUE(view->btn_login()->tap());
        ASSERT_TRUE(view->tv_privacy()->tapText("天翼账号认证服务条款"));
        // The link's event is recorded during the tap, but the web page appears only once the main
        // queue has run.
        pagetest::drainMain();
        // The web page went on top; close it with its own back button.
        auto web = std::dynamic_pointer_cast<GQWebViewController>(page->navigationController()->presentedViewController());
        ASSERT_TRUE(web);
        EXPECT_EQ(web->modalPresentationStyle(), platform::ModalPresentationStyle::OverFullScreen);
        ASSERT_TRUE(web->navBackButton()->tap());
        pagetest::drainMain();
        EXPECT_FALSE(page->navigationController()->presentedViewController());
        ASSERT_TRUE(view->btn_leftBar()->tap());
        // Six taps on the login page give six events. The web page's own back button adds none.
        ASSERT_EQ(events.size(), 6u);
        EXPECT_EQ(events[0], (Dictionary{{"resultCode", c.change}, {"msg", "切换到其他方式"}}));
        EXPECT_EQ(events[1], (Dictionary{{"resultCode", c.login}, {"msg", "点击了登录按钮"}, {"isChecked", false}}));
        EXPECT_EQ(events[2],
                  (Dictionary{{"resultCode", c.check}, {"msg", "点击了协议CheckBox按钮"}, {"isChecked", true}}));
        EXPECT_EQ(events[3], (Dictionary{{"resultCode", c.login}, {"msg", "点击了登录按钮"}, {"isChecked", true}}));
        EXPECT_EQ(events[4], (Dictionary{{"resultCode", c.link}, {"url", NVKLoginView::carrierTerms("ct_sjl").url}}));
        EXPECT_EQ(events[5], (Dictionary{{"resultCode", c.back}, {"msg", "关闭授权页"}}));
        // Checks the kind of the stored value as well as its truth, because receivers of the event
        // may tell a boolean from a number.
        EXPECT_TRUE(events[1]["isChecked"].isBool());
        // The back button asked for the dismissal before it reported.
        EXPECT_TRUE(dismissingAtReport[5]);
        EXPECT_FALSE(dismissingAtReport[1]);
        pagetest::drainMain();
        // The root must be free again at the end of the pass.
        EXPECT_FALSE(root->presentedViewController());
    }
}

TEST_F(LoginControllerTest, TheCloseButtonOfTheAlertCardActsAsTheBackButton) {
    auto m = GQCustomModel::make();
    // A 300 by 400 card centred on the 375 by 667 screen: (375 - 300) / 2 = 37.5 and (667 - 400) /
    // 2 = 133.5. Being smaller than the screen makes it an alert.
    m->setContentViewFrameBlock(pagetest::fixedFrame(Rect(37.5, 133.5, 300, 400)));
    auto page = present(1, m, false);
    ASSERT_TRUE(page->loginView()->isAlert());
    // The back button has an empty frame on a card, so the tap finds nothing to hit and no event
    // is added.
    EXPECT_FALSE(page->loginView()->btn_leftBar()->tap());
    ASSERT_TRUE(page->loginView()->btn_close()->tap());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (Dictionary{{"resultCode", "700000"}, {"msg", "关闭授权页"}}));
    EXPECT_TRUE(dismissingAtReport[0]);
    pagetest::drainMain();
    EXPECT_FALSE(root->presentedViewController());
}

TEST_F(LoginControllerTest, WithoutACompletionTheTapsStillAct) {
    auto page = present(1);
    // Cleared after present() has installed its recorder, so events staying empty shows that no
    // report went through the old callback.
    page->setCompletion(nullptr);
    ASSERT_TRUE(page->loginView()->tv_privacy()->tapText("天翼账号认证服务条款"));
    pagetest::drainMain();
    auto nav = page->navigationController();
    ASSERT_TRUE(std::dynamic_pointer_cast<GQWebViewController>(nav->presentedViewController()));
    // Removed through the controller, not its back button, so that the login page is on top for
    // the next tap.
    nav->presentedViewController()->dismissViewControllerAnimated(false, nullptr);
    ASSERT_TRUE(page->loginView()->btn_leftBar()->tap());
    pagetest::drainMain();
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_TRUE(events.empty());
}

TEST_F(LoginControllerTest, ALinkThatCannotBeDecodedReportsAnEmptyUrl) {
    auto m = GQCustomModel::make();
    // The byte 0xFF cannot occur in UTF-8, so this address does not survive decoding. The tap is
    // still reported, with an empty url.
    m->setPrivacyOne(std::vector<std::string>{"用户协议", "https://app.example/\xff"});
    auto page = present(1, m);
    ASSERT_TRUE(page->loginView()->tv_privacy()->tapText("用户协议"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (Dictionary{{"resultCode", "700004"}, {"url", ""}}));
    // An empty link does nothing at all.
    page->clickProtocolAttributedStringWithTargetView(*page->loginView(), "");
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(LoginControllerTest, DismissalByTheCoreTakesTheWebPageAlong) {
    auto page = present(1);
    ASSERT_TRUE(page->loginView()->tv_privacy()->tapText("天翼账号认证服务条款"));
    pagetest::drainMain();
    EXPECT_FALSE(root->view()->isInWindow());  // a full-screen page takes the presenter's place
    bool done = false;
    // The thread is joined before the main queue runs. That works because the call returns without
    // waiting for the main thread; a blocking call would hang here.
    std::thread core([&] { page->dismissLoginControllerAnimated(true, [&] { done = true; }); });
    core.join();
    EXPECT_TRUE(testsupport::runMainUntil([&] { return done; }));
    EXPECT_FALSE(root->presentedViewController());
    // The presenter's view, taken away for the full-screen page, is back in the window.
    EXPECT_TRUE(root->view()->isInWindow());
}

TEST_F(LoginControllerTest, ViewLoadedQueryFromAnotherThread) {
    auto page = GQSSOLoginViewController::make();
    // Here the main queue runs before the join, so a query that waits for the main thread can be
    // answered; joining first could deadlock. The value -1 means no answer yet, and the atomic
    // lets this thread poll while the other writes.
    auto ask = [&] {
        std::atomic<int> answer{-1};
        std::thread t([&] { answer = page->loginControllerIsViewLoaded() ? 1 : 0; });
        EXPECT_TRUE(testsupport::runMainUntil([&] { return answer != -1; }));
        t.join();
        return answer == 1;
    };
    EXPECT_FALSE(ask());
    root = installRoot();
    nvkPresentViewController(root, page, 0, 0.25, true, nullptr);
    EXPECT_TRUE(ask());
    // Asked on the main thread itself, the query must answer directly and not wait for a queue
    // that this very call is holding up.
    EXPECT_TRUE(page->loginControllerIsViewLoaded());
}

TEST_F(LoginControllerTest, LoadingRequestsRunOnTheMainQueueInOrder) {
    auto page = present(1);
    auto view = page->loginView();
    page->showLoading();
    page->hideLoading();
    EXPECT_EQ(view->loadingIndicatorCount(), 0u);  // nothing yet: posted
    pagetest::drainMain();
    // Show then hide leaves zero. Run in the opposite order, the hide would find nothing and one
    // indicator would remain.
    EXPECT_EQ(view->loadingIndicatorCount(), 0u);
    EXPECT_TRUE(view->isUserInteractionEnabled());

    std::thread core([&] {
        page->showLoading();
        page->showLoading();
        page->hideLoading();
    });
    core.join();
    pagetest::drainMain();
    // Two shows and one hide leave one indicator, yet that single hide has already made the page
    // respond to taps again.
    EXPECT_EQ(view->loadingIndicatorCount(), 1u);
    EXPECT_TRUE(view->isUserInteractionEnabled());
    EXPECT_TRUE(view->btn_login()->tap());
}

TEST_F(LoginControllerTest, AlertBackgroundFollowsTheModel) {
    auto m = GQCustomModel::make();
    m->setContentViewFrameBlock(pagetest::fixedFrame(Rect(20, 100, 300, 400)));
    m->setAlertBlurViewColor(platform::Color{0, 0, 1, 1});
    m->setAlertBlurViewAlpha(0.5);
    auto page = present(1, m, false);
    // The colour came in with alpha 1 and is shown with the model's 0.5.
    EXPECT_EQ(page->view()->backgroundColor(), (platform::Color{0, 0, 1, 0.5}));

    // The colour is shown at the model's opacity, whatever its own alpha.
    m = GQCustomModel::make();
    m->setContentViewFrameBlock(pagetest::fixedFrame(Rect(20, 100, 300, 400)));
    m->setAlertBlurViewColor(platform::Color{1, 0, 0, 0.4});
    m->setAlertBlurViewAlpha(0.8);
    page = GQSSOLoginViewController::make();
    page->setModel(m);
    page->loadViewIfNeeded();
    EXPECT_EQ(page->view()->backgroundColor(), (platform::Color{1, 0, 0, 0.8}));
    // The presenter stays visible behind a page shown over full screen.
    EXPECT_TRUE(root->view()->isInWindow());

    m = GQCustomModel::make();
    m->setContentViewFrameBlock(pagetest::fixedFrame(Rect(20, 100, 300, 400)));
    // With no colour in the model the view keeps no background at all, instead of falling back to
    // a default one.
    m->setAlertBlurViewColor(std::nullopt);
    page = GQSSOLoginViewController::make();
    page->setModel(m);
    page->loadViewIfNeeded();
    EXPECT_FALSE(page->view()->backgroundColor());
}

TEST_F(LoginControllerTest, ControllerAnswersFromTheModel) {
    auto m = GQCustomModel::make();
    m->setSupportedInterfaceOrientations(platform::InterfaceOrientationMaskAll);
    m->setPrefersStatusBarHidden(true);
    m->setPreferredStatusBarStyle(1);
    auto page = present(1, m);
    EXPECT_EQ(page->supportedInterfaceOrientations(), platform::InterfaceOrientationMaskAll);
    // The navigation controller around the page has to give the same answers, as it is the one
    // actually presented.
    EXPECT_EQ(page->navigationController()->supportedInterfaceOrientations(), platform::InterfaceOrientationMaskAll);
    EXPECT_TRUE(page->navigationController()->shouldAutorotate());
    EXPECT_TRUE(page->navigationController()->isNavigationBarHidden());
    const auto bar = platform::currentStatusBarAppearance();
    EXPECT_TRUE(bar.hidden);
    EXPECT_EQ(bar.style, 1);
    // Layout passes follow the main screen.
    EXPECT_EQ(page->loginView()->frame(), Rect(0, 0, 375, 667));
    EXPECT_EQ(page->loginView()->label_number()->text(), "138****0000");
}

// A shown page holds, through its callback, the controller that presents it (a login call's request
// does). Pages still shown when their window goes must go with it, controller and all.
TEST_F(LoginControllerTest, PagesStillShownGoWithTheirWindow) {
    // Weak references let the test watch the controllers without keeping them alive.
    std::vector<std::weak_ptr<platform::ViewController>> left;
    for (bool fullScreen : {true, false, true}) {
        auto presenter = installRoot();
        auto page = GQSSOLoginViewController::make();
        page->setModel(GQCustomModel::make());
        // Closes a loop on purpose: presenter, navigation controller, page, callback and back to
        // the presenter. Reference counts alone cannot free it, so tearing down the window has to
        // break it.
        page->setCompletion([presenter](const Dictionary&) { (void)presenter; });
        auto nav = nvkPresentViewController(presenter, page, 0, 0.25, fullScreen, nullptr);
        ASSERT_TRUE(nav);
        pagetest::drainMain();
        ASSERT_EQ(presenter->presentedViewController(), nav);
        left.insert(left.end(), {presenter, nav, page});
    }
    platform::Application::sharedApplication().reset();  // the last window; the others went before
    pagetest::drainMain();
    // Three entries per pass, so the printed index names the culprit: 4 is the navigation
    // controller of the second pass, the one not shown full screen.
    for (std::size_t i = 0; i < left.size(); ++i) EXPECT_TRUE(left[i].expired()) << i;
}

}  // namespace
