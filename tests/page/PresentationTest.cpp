/*
 * Presents a small page over a root controller with nvkPresentViewController and reads back, from
 * the shared animation log, where the navigation controller's view moved and for how long. A
 * transition starts at once but ends on the main queue, so the tests drain that queue before they
 * look at the settled state. The manager kept for the root is the transitioning delegate and hands
 * out the animators for both ways, so a dismissal leaves by the edge its own presentation used.
 */
#include "page/GQSSOLoginViewController.h"
#include "page/NVKNavigationController.h"
#include "page/NVKPresentationAnimator.h"
#include "page/NVKPresentationManager.h"
#include "PageFixture.h"
#include "page/UIViewController+NVKPresentation.h"

using platform::Rect;
using platform::View;

namespace {

class PresentationTest : public pagetest::PageTest {
protected:
    // The frames the view went through in animations, in order.
    static std::vector<View::AnimationRecord> movesOf(const std::shared_ptr<View>& v) {
        // The log is shared by all views and holds them weakly, so entries are matched by
        // identity; one whose view is gone locks to null and cannot match a live view.
        std::vector<View::AnimationRecord> out;
        for (const auto& r : View::animationLog())
            if (r.view.lock() == v) out.push_back(r);
        return out;
    }
};

// Gives the orientation answers that the navigation controller is expected to pass on unchanged.
class Page final : public platform::ViewController {
public:
    std::string className() const override { return "Page"; }
    unsigned long supportedInterfaceOrientations() const override { return platform::InterfaceOrientationMaskLandscape; }
    bool shouldAutorotate() const override { return false; }
};

TEST_F(PresentationTest, PagesSlideInAndOutOnTheirEdge) {
    const Rect screen(0, 0, 375, 667);
    // The offscreen frame is the screen shifted by its whole width or height: 0 is below, 1 right
    // (x = 375), 2 above (y = -667), 3 left. A direction outside these, here 7, shifts nothing,
    // yet a move from screen to screen is still logged.
    struct Case {
        unsigned long direction;
        Rect offscreen;
    } cases[] = {{0, Rect(0, 667, 375, 667)},
                 {1, Rect(375, 0, 375, 667)},
                 {2, Rect(0, -667, 375, 667)},
                 {3, Rect(-375, 0, 375, 667)},
                 {7, screen}};
    for (const auto& c : cases) {
        View::clearAnimationLog();
        auto root = installRoot();
        auto page = std::make_shared<Page>();
        auto nav = nvkPresentViewController(root, page, c.direction, 0.25, true, nullptr);
        ASSERT_TRUE(nav);
        EXPECT_TRUE(nav->isBeingPresented());
        pagetest::drainMain();
        EXPECT_FALSE(nav->isBeingPresented());
        EXPECT_EQ(root->presentedViewController(), nav);
        auto in = movesOf(nav->view());
        ASSERT_EQ(in.size(), 1u) << c.direction;
        EXPECT_EQ(in[0].from, c.offscreen) << c.direction;
        EXPECT_EQ(in[0].to, screen) << c.direction;
        EXPECT_DOUBLE_EQ(in[0].duration, 0.25);

        // The dismissal moves the same view, so without this the slide in would be counted again
        // below.
        View::clearAnimationLog();
        bool dismissed = false;
        root->dismissViewControllerAnimated(true, [&] { dismissed = true; });
        EXPECT_TRUE(nav->isBeingDismissed());
        pagetest::drainMain();
        EXPECT_TRUE(dismissed);
        auto out = movesOf(nav->view());
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].from, screen);
        EXPECT_EQ(out[0].to, c.offscreen);
        EXPECT_FALSE(root->presentedViewController());
        EXPECT_FALSE(nav->view()->superview());
        // A full-screen presentation takes the root's view out of the window; the end of the
        // dismissal has to put it back.
        EXPECT_TRUE(root->view()->isInWindow());
    }
}

// The larger of the given duration and 0.25 is used: 0.1 and 0.0 become 0.25, while 0.4 stays.
TEST_F(PresentationTest, DurationsHaveAFloor) {
    for (auto [given, used] : {std::pair{0.1, 0.25}, {0.25, 0.25}, {0.4, 0.4}, {0.0, 0.25}}) {
        View::clearAnimationLog();
        auto root = installRoot();
        auto nav = nvkPresentViewController(root, std::make_shared<Page>(), 0, given, true, nullptr);
        EXPECT_DOUBLE_EQ(nvkManager(*root)->animationDuration(), used);
        // The move is logged as the presentation starts, so it can be read before the drain.
        auto moves = movesOf(nav->view());
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_DOUBLE_EQ(moves[0].duration, used) << given;
        pagetest::drainMain();
    }
}

TEST_F(PresentationTest, APresentationReplacesTheManagerAndDismissesWithItsOwnDirection) {
    auto root = installRoot();
    nvkPresentViewController(root, std::make_shared<Page>(), 1, 0.25, true, nullptr);
    pagetest::drainMain();
    auto first = nvkManager(*root);
    // Frees the root at once, without a drain; a controller that still presents would refuse the
    // next page.
    root->dismissViewControllerAnimated(false, nullptr);
    auto nav = nvkPresentViewController(root, std::make_shared<Page>(), 3, 0.25, false, nullptr);
    pagetest::drainMain();
    auto second = nvkManager(*root);
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    EXPECT_EQ(second->direction(), 3u);
    View::clearAnimationLog();
    root->dismissViewControllerAnimated(true, nullptr);
    pagetest::drainMain();
    auto moves = movesOf(nav->view());
    ASSERT_EQ(moves.size(), 1u);
    // Direction 3 leaves to the left, x = -375; the first presentation's direction 1 would have
    // given 375.
    EXPECT_EQ(moves[0].to, Rect(-375, 0, 375, 667));
}

TEST_F(PresentationTest, StylesAndWhatStaysBehind) {
    auto root = installRoot();
    auto nav = nvkPresentViewController(root, std::make_shared<Page>(), 0, 0.25, false, nullptr);
    pagetest::drainMain();
    EXPECT_EQ(nav->modalPresentationStyle(), platform::ModalPresentationStyle::OverFullScreen);
    EXPECT_TRUE(nav->modalPresentationCapturesStatusBarAppearance());
    EXPECT_TRUE(root->view()->isInWindow());
    EXPECT_EQ(nav->transitioningDelegate(), nvkManager(*root));
    root->dismissViewControllerAnimated(false, nullptr);

    nav = nvkPresentViewController(root, std::make_shared<Page>(), 0, 0.25, true, nullptr);
    pagetest::drainMain();
    EXPECT_EQ(nav->modalPresentationStyle(), platform::ModalPresentationStyle::FullScreen);
    EXPECT_FALSE(root->view()->isInWindow());
    // A second presentation from a controller that presents already is refused.
    EXPECT_FALSE(nvkPresentViewController(root, std::make_shared<Page>(), 0, 0.25, true, nullptr));
    root->dismissViewControllerAnimated(true, nullptr);
    pagetest::drainMain();
    EXPECT_TRUE(root->view()->isInWindow());
}

TEST_F(PresentationTest, TheNavigationControllerAsksThePageOnTop) {
    auto page = std::make_shared<Page>();
    NVKNavigationController nav(page);
    EXPECT_EQ(nav.supportedInterfaceOrientations(), platform::InterfaceOrientationMaskLandscape);
    EXPECT_FALSE(nav.shouldAutorotate());
}

TEST_F(PresentationTest, AnimatorsCarryTheManagersSettings) {
    NVKPresentationManager manager;
    manager.setDirection(2);
    manager.setAnimationDuration(0.7);
    // With null controllers passed in, the animator can take its values only from the manager.
    auto a = std::dynamic_pointer_cast<NVKPresentationAnimator>(
        manager.animationControllerForPresentedController(nullptr, nullptr, nullptr));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->direction(), 2u);
    EXPECT_DOUBLE_EQ(a->transitionDuration(nullptr), 0.7);
    auto b = std::dynamic_pointer_cast<NVKPresentationAnimator>(manager.animationControllerForDismissedController(nullptr));
    EXPECT_NE(a, b);
    // The factory sets a direction only: the duration stays 0, and the 0.25 floor is not applied
    // here.
    EXPECT_EQ(NVKPresentationAnimator::animatorWithDirection(5)->animationDuration(), 0);
}

}  // namespace
