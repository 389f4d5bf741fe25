// The page presented through the platform: the presentation controller's frame and dimming take
// effect, the slide runs over a snapshot of the page below, and dismissal takes it all away.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVCanvasViewController.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVPresentation.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/uikit/Application.h"

#include "mobilepage/MobilePageFixture.h"

namespace {

using platform::Rect;
using platform::dispatch::MainQueue;

class PresentedPageTest : public mobilepagetest::MobilePageTest {
protected:
    void SetUp() override {
        MobilePageTest::SetUp();
        root = std::make_shared<platform::ViewController>();
        platform::Application::sharedApplication().keyWindow()->setRootViewController(root);
        root->view();
    }
    void TearDown() override {
        // Queued work, such as the end of a slide, is finished before the animation log is emptied
        // and the fixture goes away.
        MainQueue::shared().drain();
        platform::View::clearAnimationLog();
        MobilePageTest::TearDown();
    }
    // The configuration is converted from the model on each call, so a test sets the model first.
    // Draining afterwards lets the slide end, so callers see the final frames and not those of a
    // transition under way.
    std::shared_ptr<ZVNavigationController> present(bool animated) {
        config->setSecurityPhone("138****0000");
        config->setConvertedModel(model);
        auto nav = ZVAuthViewController::navigationWithCarrierConfiguration(config);
        EXPECT_TRUE(root->presentViewController(nav, animated, nullptr));
        MainQueue::shared().drain();
        return nav;
    }
    std::shared_ptr<ZVLoginCarrierConfiguration> config = std::make_shared<ZVLoginCarrierConfiguration>(1, 0);
    ZVCustomModel model;
    std::shared_ptr<platform::ViewController> root;
};

TEST_F(PresentedPageTest, SizedPageSitsAtItsEdgeOverTheDimmingAndASnapshot) {
    // The directions are 0 from the bottom, 1 from the right, 2 from the top and 3 from the left,
    // and the page rests against that edge. For 0 the top is 667 - 300 = 367, and for 1 the left
    // is 375 - 300 = 75. Each dimmed point lies outside its frame.
    struct Case {
        std::uint32_t direction;
        Rect frame;
        platform::Point dimmed;
    } cases[] = {{0, {0, 367, 375, 300}, {10, 10}},
                 {1, {75, 0, 300, 667}, {10, 300}},
                 {2, {0, 0, 375, 300}, {10, 600}},
                 {3, {0, 0, 300, 667}, {350, 300}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction);
        model.presentType = c.direction;
        // Odd directions are the side ones. They ask for a height of 900, more than the screen
        // has, so the expected 667 shows that the size is cut to the container.
        model.controllerSize = (c.direction % 2) ? platform::Size{300, 900} : platform::Size{375, 300};
        auto nav = present(true);
        auto pc = std::dynamic_pointer_cast<ZVPresentationController>(nav->presentationController());
        // A fatal check, since the lines below use the controller. This reference also keeps it at
        // hand after dismissal, when the navigation controller no longer returns it.
        ASSERT_TRUE(pc);
        EXPECT_EQ(nav->view()->frame(), c.frame);
        EXPECT_EQ(pc->presentedFrame(), c.frame);
        // The page view was built at the page's size, not the screen's.
        auto vc = std::dynamic_pointer_cast<ZVAuthViewController>(nav->topViewController());
        EXPECT_EQ(vc->authView()->frame(), (Rect{{0, 0}, c.frame.size}));

        const auto container = pc->containerView();
        ASSERT_TRUE(container);
        const auto& subs = container->subviews();
        // The count is checked fatally before the list is indexed, and it also shows that nothing
        // was left in the container besides these three views.
        ASSERT_EQ(subs.size(), 3u);
        // Bottom to top: the picture of the page below, the dimming, the page.
        auto snapshot = std::dynamic_pointer_cast<platform::SnapshotView>(subs[0]);
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->tag(), ZVPresentationAnimator::kSnapshotTag);
        EXPECT_EQ(snapshot->source(), root->view());
        EXPECT_FALSE(snapshot->afterScreenUpdates());
        EXPECT_EQ(subs[1], pc->dimmingView());
        EXPECT_EQ(pc->dimmingView()->frame(), container->bounds());
        // The fade has already ended because present() drained the queue.
        EXPECT_EQ(pc->dimmingView()->alpha(), 1);
        EXPECT_EQ(subs[2], nav->view());

        // A tap on the dimmed area is taken there and changes nothing.
        EXPECT_EQ(container->hitTest(c.dimmed), pc->dimmingView());
        ASSERT_EQ(pc->dimmingView()->gestureRecognizers().size(), 1u);
        pc->dimmingView()->gestureRecognizers().front()->recognize();
        EXPECT_EQ(root->presentedViewController(), nav);

        // A new layout pass keeps the frame, whatever moved the view.
        nav->view()->setFrame(container->bounds());
        nav->setPreferredContentSize({10, 10});
        container->layoutIfNeeded();
        EXPECT_EQ(nav->view()->frame(), c.frame);

        // The dimming view is held here so that its removal and its final alpha can be checked
        // once the presentation is gone.
        auto dim = pc->dimmingView();
        nav->dismissViewControllerAnimated(true, nullptr);
        MainQueue::shared().drain();
        EXPECT_EQ(root->presentedViewController(), nullptr);
        // Dismissal must release the presentation fully, because the next case in the loop
        // presents from the same root.
        EXPECT_EQ(nav->presentationController(), nullptr);
        EXPECT_FALSE(container->superview());
        EXPECT_FALSE(dim->superview());
        EXPECT_EQ(dim->alpha(), 0);
        EXPECT_TRUE(root->view()->isInWindow());
    }
}

TEST_F(PresentedPageTest, WithoutASizeThePageFillsTheScreenAlsoUnanimated) {
    auto nav = present(false);
    // Even without animation the page gets its presentation controller, so its frame comes from
    // the same place as in the animated case.
    ASSERT_TRUE(nav->presentationController());
    EXPECT_EQ(nav->view()->frame(), (Rect{0, 0, 375, 667}));
    // With no configured size, the size offered by the parent comes back unchanged.
    EXPECT_EQ(nav->presentationController()->sizeForChildContentContainer(nav, {375, 667}), (platform::Size{375, 667}));
}

TEST_F(PresentedPageTest, WindowModeHasNoSlideAndNoDimming) {
    model.authWindow = true;
    model.scaleW = 0.8;
    model.scaleH = 0.5;
    auto nav = present(true);
    EXPECT_EQ(nav->presentationController(), nullptr);
    // In window mode the navigation view covers the whole screen, and only the page view inside it
    // is made smaller.
    EXPECT_EQ(nav->view()->frame(), (Rect{0, 0, 375, 667}));
    auto vc = std::dynamic_pointer_cast<ZVAuthViewController>(nav->topViewController());
    // The size is 375 * 0.8 = 300 by 667 * 0.5 = 333.5. Centring leaves (375 - 300) / 2 = 37.5 at
    // the sides and (667 - 333.5) / 2 = 166.75 above and below.
    EXPECT_EQ(vc->authView()->frame(), (Rect{37.5, 166.75, 300, 333.5}));
}

}  // namespace
