// The page controllers and the slide-in presentation: window-mode frame, login tap, loading, events
// to the delegates, content entry and exit, presentation frames and the four slide directions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVCanvasViewController.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalAlertView.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVInternalLoadingView.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVPresentation.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Clock.h"

#include "mobilepage/MobilePageFixture.h"

namespace {

// A block may queue further blocks while it runs, so the queue is drained repeatedly until a pass
// has nothing to do. The limit of ten passes keeps blocks that queue themselves again from hanging
// the test.
void drainMain() {
    for (int i = 0; i < 10 && platform::dispatch::MainQueue::shared().drain() > 0;) ++i;
}

// One object serves as both delegates and writes their calls into a single list, so a test can
// check the order across the two. Flags are appended as 1 or 0, for example "state:1".
struct Recorder final : ZVAuthViewControllerLoginDelegate, ZVAuthViewControllerEventDelegate {
    void authViewControllerDidLoginAuthCompletion(ZVAuthViewController&, std::function<void(bool)> done) override {
        calls.push_back("login");
        // The completion is stored and not called, which leaves the login pending. The test can
        // look at the loading view in the meantime and decide when the login ends.
        completion = std::move(done);
    }
    void authViewControllerDidSwitchAccount(ZVAuthViewController&, bool sms) override {
        calls.push_back(std::string("switch:") + (sms ? "1" : "0"));
    }
    void authViewControllerDidTouchPrivacyURL(ZVAuthViewController&, const std::string& url) override {
        calls.push_back("url:" + url);
    }
    void authViewControllerDidTouchPrivacyForState(ZVAuthViewController&, bool state) override {
        calls.push_back(std::string("state:") + (state ? "1" : "0"));
    }
    void canvasViewControllerDidEnter(ZVCanvasViewController&) override { calls.push_back("enter"); }
    void canvasViewControllerDidExitWithResidencetime(ZVCanvasViewController&, double seconds) override {
        calls.push_back("exit");
        residence = seconds;
    }
    std::vector<std::string> calls;
    std::function<void(bool)> completion;
    // The value -1 cannot be mistaken for a measured time, so it shows that no exit has been
    // reported yet.
    double residence = -1;
};

class PageControllersTest : public mobilepagetest::MobilePageTest {
protected:
    // Leftover blocks run before the base class resets the application and the device, and the
    // shared animation log is emptied, so that neither spills over into the next test.
    void TearDown() override {
        drainMain();
        platform::View::clearAnimationLog();
        MobilePageTest::TearDown();
    }
    // The delegates must be attached before the view loads and appears, because the enter event is
    // reported during those steps and would be missed. A second call in the same test replaces nav
    // but keeps the configuration and recorder, so the recorded calls continue from the first
    // page.
    std::shared_ptr<ZVAuthViewController> page() {
        config->setSecurityPhone("138****0000");
        config->setConvertedModel(model);
        nav = ZVAuthViewController::navigationWithCarrierConfiguration(config);
        auto vc = std::dynamic_pointer_cast<ZVAuthViewController>(nav->topViewController());
        vc->setAuthDelegate(recorder);
        vc->setAuthEventDelegate(recorder);
        vc->loadViewIfNeeded();
        vc->viewWillAppear(false);
        return vc;
    }
    std::shared_ptr<ZVLoginCarrierConfiguration> config = std::make_shared<ZVLoginCarrierConfiguration>(1, 0);
    ZVCustomModel model;
    std::shared_ptr<ZVNavigationController> nav;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(PageControllersTest, NavigationNeedsAConfigurationAndUsesTheCustomStyle) {
    EXPECT_FALSE(ZVAuthViewController::navigationWithCarrierConfiguration(nullptr));
    model.presentType = 1;
    auto vc = page();
    EXPECT_EQ(nav->modalPresentationStyle(), platform::ModalPresentationStyle::Custom);
    // Outside window mode the page slides in through its own presentation manager, which takes its
    // direction from presentType.
    EXPECT_EQ(nav->transitioningDelegate(), vc->presentationManager());
    EXPECT_EQ(vc->presentationManager()->direction, 1u);
    EXPECT_TRUE(nav->modalPresentationCapturesStatusBarAppearance());

    model.authWindow = true;
    model.modalTransitionStyle = 2;
    // The returned controller is not needed, since the call is made to replace nav. In window mode
    // the slide-in manager is left out and the model's transition style applies instead.
    page();
    EXPECT_FALSE(nav->transitioningDelegate());
    EXPECT_EQ(nav->modalTransitionStyle(), 2);
}

TEST_F(PageControllersTest, PageViewFillsTheControllerOrTheScaledWindow) {
    auto full = page();
    EXPECT_EQ(full->authView()->frame(), (platform::Rect{0, 0, 375, 667}));
    EXPECT_EQ(full->authView()->securityPhone(), "138****0000");
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"enter"}));

    model.authWindow = true;
    model.scaleW = 0.8;
    model.scaleH = 0.5;
    model.cornerRadius = 10;
    auto window = page();
    // The scaled page is centred in the screen. The width is 375 * 0.8 = 300, leaving 37.5 on
    // either side, and the height is 667 * 0.5 = 333.5, leaving 166.75 above and below.
    EXPECT_EQ(window->authView()->frame(), (platform::Rect{37.5, 166.75, 300, 333.5}));
    EXPECT_EQ(window->authView()->cornerRadius(), 10);
    EXPECT_TRUE(window->authView()->clipsToBounds());
}

TEST_F(PageControllersTest, LoginTapReportsTheStateFirstAndStopsLoadingOnCompletion) {
    model.checkTipText = "请先勾选同意";
    auto vc = page();
    auto view = vc->authView();
    view->loginButton()->sendTouchUpInside();  // terms not accepted: the tip, no login
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"enter", "state:0"}));
    // The list must not be empty before back() is called on it. The tip is expected to be the last
    // subview, which places it on top of the page.
    ASSERT_FALSE(vc->view()->subviews().empty());
    EXPECT_TRUE(std::dynamic_pointer_cast<ZVInternalAlertView>(vc->view()->subviews().back()));

    // Ticking the box lets the next tap through. The earlier calls are cleared afterwards, so the
    // list below holds nothing but the events of that tap.
    view->privacyView()->checkboxAction();
    recorder->calls.clear();
    view->loginButton()->sendTouchUpInside();
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"state:1", "login"}));
    EXPECT_TRUE(ZVInternalLoadingView::loadingViewForView(vc->view()));
    // Even a result of false has to take the loading view away, or the page would stay covered
    // after an unsuccessful login.
    recorder->completion(false);
    EXPECT_FALSE(ZVInternalLoadingView::loadingViewForView(vc->view()));
}

TEST_F(PageControllersTest, ApplicationLoadingViewReplacesTheBuiltInOne) {
    std::shared_ptr<platform::View> given;
    // The block receives the view that the controller created for it and keeps it in a local, so
    // its tag, frame and later removal can be checked from outside.
    model.authLoadingViewBlock = [&](const std::shared_ptr<platform::View>& v) { given = v; };
    auto vc = page();
    vc->startLoading();
    ASSERT_TRUE(given);
    EXPECT_EQ(given->tag(), ZVAuthViewController::kCustomLoadingTag);
    EXPECT_EQ(given->frame(), vc->view()->bounds());
    EXPECT_FALSE(ZVInternalLoadingView::loadingViewForView(vc->view()));
    vc->stopLoading();
    EXPECT_FALSE(given->superview());
}

TEST_F(PageControllersTest, PageEventsReachTheDelegatesAndExitReportsTheResidence) {
    // The manual clock is switched on before the page appears, so that entry and exit are measured
    // on the same clock and the three seconds come out exactly.
    platform::Clock::useManual();
    auto vc = page();
    auto view = vc->authView();
    view->switchAccountButton()->sendTouchUpInside();
    view->privacyViewDidTouchPrivacyURL(*view->privacyView(), "https://terms.example/a");
    // An event name the controller does not know is ignored, which is why the list below has no
    // entry for it.
    vc->cmcc_respondEvent("unknown", platform::Value());
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"enter", "switch:0", "url:https://terms.example/a"}));
    platform::Clock::advance(3);
    vc->viewDidDisappear(false);
    platform::Clock::useReal();
    EXPECT_EQ(recorder->calls.back(), "exit");
    EXPECT_DOUBLE_EQ(recorder->residence, 3);
    // Leaving the page also detaches the page view from its parent, in addition to reporting the
    // exit.
    EXPECT_FALSE(view->superview());
}

TEST_F(PageControllersTest, PresentationFrameBySizeAndDirection) {
    ZVPresentationController pc(nullptr, nullptr);
    // Each dimension is limited separately: the width of 500 is cut to the screen's 375, while the
    // height of 300 fits and stays.
    pc.setControllerSize({500, 300});  // wider than the screen: limited to it
    EXPECT_EQ(pc.controllerSize(), (platform::Size{375, 300}));
    pc.setControllerSize({300, 200});
    // The direction picks the edge the page rests on. For a 300 x 200 page, 0 puts it at the
    // bottom with y = 667 - 200 = 467, and 1 at the right with x = 375 - 300 = 75. Top and left
    // both come out at the origin, and so does 7, which is not a known direction.
    struct Case {
        unsigned direction;
        platform::Point origin;
    } cases[] = {{0, {0, 467}}, {1, {75, 0}}, {2, {0, 0}}, {3, {0, 0}}, {7, {0, 0}}};
    for (const auto& c : cases) {
        pc.direction = c.direction;
        EXPECT_EQ(pc.frameOfPresentedViewInContainerView({375, 667}), (platform::Rect{c.origin, {300, 200}}))
            << c.direction;
        EXPECT_EQ(pc.presentedFrame().origin, c.origin);
    }
    // No size of its own: the page fills the container, never a page of zero size.
    pc.setControllerSize({});
    EXPECT_EQ(pc.frameOfPresentedViewInContainerView({375, 667}), (platform::Rect{0, 0, 375, 667}));
}

TEST_F(PageControllersTest, SlideStartsOffTheChosenEdgeAndDismissalCleansUp) {
    // The page starts one full container length outside its edge: 0 below at y = 667, 1 to the
    // right at x = 375, 2 above at y = -667 and 3 to the left at x = -375.
    struct Case {
        unsigned direction;
        platform::Point start;
    } cases[] = {{0, {0, 667}}, {1, {375, 0}}, {2, {0, -667}}, {3, {-375, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction);
        // The log is shared by the rows and the dismissal may add to it, so it is emptied to make
        // back() refer to this row's slide.
        platform::View::clearAnimationLog();
        auto container = std::make_shared<platform::View>(platform::Rect(0, 0, 375, 667));
        auto presenting = std::make_shared<platform::ViewController>();
        auto presented = std::make_shared<platform::ViewController>();
        bool done = false;
        auto ctx = std::make_shared<platform::TransitionContext>(container, presenting, presented, container->bounds(),
                                                                 presenting->view()->frame(), true,
                                                                 [&](bool finished) { done = finished; });
        ZVPresentationAnimator::animatorWithDirection(c.direction, true)->animateTransition(ctx);
        const auto log = platform::View::animationLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().from.origin, c.start);
        EXPECT_EQ(log.back().to, container->bounds());
        EXPECT_EQ(log.back().duration, 0.25);
        ASSERT_TRUE(container->viewWithTag(ZVPresentationAnimator::kSnapshotTag));
        drainMain();
        EXPECT_TRUE(done);

        // The flag is still true from the presentation and would make the check after the
        // dismissal pass by itself.
        done = false;
        // For the way back the two controllers change places, since the presented one is now the
        // one that leaves.
        auto back = std::make_shared<platform::TransitionContext>(container, presented, presenting, container->bounds(),
                                                                  container->bounds(), true,
                                                                  [&](bool finished) { done = finished; });
        ZVPresentationAnimator::animatorWithDirection(c.direction, false)->animateTransition(back);
        drainMain();
        EXPECT_TRUE(done);
        EXPECT_FALSE(presented->view()->superview());
        // An empty container means that the snapshot placed during the presentation has gone as
        // well, not just the page.
        EXPECT_TRUE(container->subviews().empty());
    }
}

}  // namespace
