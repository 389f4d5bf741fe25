// The headless toolkit's pieces that pages build on: custom presentations with a presentation
// controller, the navigation bar and its items, tap recognisers, snapshots and line spacing as drawn.
#include <cairo.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Font.h"
#include "platform/uikit/Renderer.h"
#include "platform/uikit/TextLayout.h"
#include "platform/uikit/ViewController.h"

#include "platform/PlatformTestDir.h"

namespace {

using platform::Color;
using platform::Rect;
using platform::Size;
using platform::ViewControllerRef;
using platform::dispatch::MainQueue;

// Every test starts with a fresh root controller in the key window of a 375 by 667 point screen at
// scale 2. The profile, the text measurer and the application are global to the process, so SetUp
// sets them again and TearDown resets the application.
class UIKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DeviceProfile p;
        p.screen.width = 375;
        p.screen.height = 667;
        p.screen.scale = 2;
        p.screen.statusBarHeight = 20;
        platform::DeviceProfile::setCurrent(p);
        // The measurer is process-wide too; setting null here keeps one test from running with a
        // measurer chosen by another.
        platform::TextMeasurer::setCurrent(nullptr);
        root = std::make_shared<platform::ViewController>();
        platform::Application::sharedApplication().keyWindow()->setRootViewController(root);
        // Loads the root's view now, since the tests add subviews to it and present from it, and a
        // controller whose view is in no window may not present.
        root->view();
    }
    void TearDown() override {
        // Blocks still queued must run while this test's root and window are in place; after the
        // reset they would run against the next test's state.
        MainQueue::shared().drain();
        platform::Application::sharedApplication().reset();
    }
    std::shared_ptr<platform::ViewController> root;
};

// --- Presentation controllers ---

struct Log {
    // Shared by the delegate and the presentation controllers it makes, so the record can still be
    // read after a controller has been dropped.
    std::vector<std::string> calls;
};

// Appends one string for each callback, so a test can compare the whole sequence, and not just
// whether a call came.
class RecordingPresentation final : public platform::PresentationController {
public:
    RecordingPresentation(const ViewControllerRef& presented, const ViewControllerRef& presenting, std::shared_ptr<Log> log)
        : PresentationController(presented, presenting), log_(std::move(log)) {}
    Rect frameOfPresentedViewInContainerView() override {
        log_->calls.push_back("frame");
        // Off the origin and smaller than the screen, so a view with this frame can only have got
        // it from here and not from a full-screen default.
        return {10, 20, 100, 200};
    }
    void presentationTransitionWillBegin() override {
        // The suffix notes whether the container view already existed when the transition was
        // about to begin; a presentation controller normally adds its own views to it at this
        // point.
        log_->calls.push_back(std::string("willPresent:") + (containerView() ? "container" : "none"));
    }
    void presentationTransitionDidEnd(bool completed) override { log_->calls.push_back(completed ? "didPresent:1" : "didPresent:0"); }
    void dismissalTransitionWillBegin() override { log_->calls.push_back("willDismiss"); }
    void dismissalTransitionDidEnd(bool completed) override { log_->calls.push_back(completed ? "didDismiss:1" : "didDismiss:0"); }
    void containerViewWillLayoutSubviews() override { log_->calls.push_back("layout"); }
    void preferredContentSizeDidChangeForChildContentContainer(const ViewControllerRef&) override {
        log_->calls.push_back("preferredSize");
    }

private:
    std::shared_ptr<Log> log_;
};

// Completes each transition with a given result, after putting the view at the final frame.
class Animator final : public platform::AnimatedTransitioning {
public:
    explicit Animator(bool completes) : completes_(completes) {}
    double transitionDuration(const std::shared_ptr<platform::TransitionContext>&) override { return 0.25; }
    // Finishes within the call and doesn't wait for transitionDuration, so a test can look at the
    // result as soon as the present call returns. Dismissals come through here as well. There the
    // To controller is not being presented, so no view is added or moved and the transition is
    // just completed.
    void animateTransition(const std::shared_ptr<platform::TransitionContext>& ctx) override {
        auto to = ctx->viewControllerForKey(platform::TransitionContext::Key::To);
        if (to && to->isBeingPresented()) {
            ctx->containerView()->addSubview(to->view());
            to->view()->setFrame(ctx->finalFrameForViewController(to));
        }
        ctx->completeTransition(completes_);
    }

private:
    bool completes_;
};

// Makes a new presentation controller and animator for each request, all writing to the one log.
// The completes flag is read when the animator is made and affects presentations only; a dismissal
// from here always completes. The log goes on growing until a test clears it.
class Delegate final : public platform::TransitioningDelegate {
public:
    std::shared_ptr<Log> log = std::make_shared<Log>();
    bool completes = true;
    std::shared_ptr<platform::PresentationController> presentationControllerForPresentedViewController(
        const ViewControllerRef& presented, const ViewControllerRef& presenting, const ViewControllerRef&) override {
        return std::make_shared<RecordingPresentation>(presented, presenting, log);
    }
    std::shared_ptr<platform::AnimatedTransitioning> animationControllerForPresentedController(
        const ViewControllerRef&, const ViewControllerRef&, const ViewControllerRef&) override {
        return std::make_shared<Animator>(completes);
    }
    std::shared_ptr<platform::AnimatedTransitioning> animationControllerForDismissedController(const ViewControllerRef&) override {
        return std::make_shared<Animator>(true);
    }
};

// Records the life-cycle calls it gets.
class LifeCycle final : public platform::ViewController {
public:
    void viewWillAppear(bool) override { calls.push_back("willAppear"); }
    void viewDidAppear(bool) override { calls.push_back("didAppear"); }
    std::vector<std::string> calls;
};

// Goes through four ways of being outside the window: view never loaded, view loaded but never
// added, view added and taken out again, and a child of a navigation controller that is itself in
// no window. Each refusal must return false and leave no trace on either controller.
TEST_F(UIKitTest, NothingIsPresentedFromAControllerInNoWindow) {
    auto detached = std::make_shared<platform::ViewController>();  // view never loaded
    auto loaded = std::make_shared<platform::ViewController>();
    loaded->view();  // loaded, never added
    auto removed = std::make_shared<platform::ViewController>();
    root->view()->addSubview(removed->view());
    removed->view()->removeFromSuperview();
    auto nested = std::make_shared<platform::ViewController>();
    auto nav = std::make_shared<platform::NavigationController>(nested);  // a child presents through it
    for (const auto& presenter : {detached, loaded, removed, ViewControllerRef(nested)}) {
        auto shown = std::make_shared<LifeCycle>();
        bool completed = false;
        EXPECT_FALSE(presenter->presentViewController(shown, false, [&] { completed = true; }));
        // Runs whatever the refused call might have queued, so that the checks below would also
        // catch a completion or a life-cycle call arriving late.
        MainQueue::shared().drain();
        EXPECT_FALSE(presenter->presentedViewController());
        EXPECT_FALSE(shown->presentingViewController());
        EXPECT_TRUE(shown->calls.empty());
        EXPECT_FALSE(completed);
    }

    // In the window, the root and then what it presents may present; once the window has let its
    // root go, the root may not.
    auto first = std::make_shared<LifeCycle>();
    // An assertion and not an expectation, since presenting the second controller from the first
    // means nothing unless the first is up.
    ASSERT_TRUE(root->presentViewController(first, false, nullptr));
    auto second = std::make_shared<LifeCycle>();
    EXPECT_TRUE(first->presentViewController(second, false, nullptr));
    EXPECT_EQ(second->calls, (std::vector<std::string>{"willAppear", "didAppear"}));
    // Dismissed from the top down, so that the root presents nothing when it is tried again and
    // the refusal below can only come from the missing window.
    second->dismissViewControllerAnimated(false, nullptr);
    first->dismissViewControllerAnimated(false, nullptr);
    platform::Application::sharedApplication().keyWindow()->setRootViewController(nullptr);
    EXPECT_FALSE(root->presentViewController(std::make_shared<LifeCycle>(), false, nullptr));
}

// The calls and their order must be the same with and without animation, so one body runs for
// both. The second pass also shows that the root can present again after the first dismissal.
TEST_F(UIKitTest, CustomPresentationRunsItsControllerInOrderAndDropsItAfterDismissal) {
    for (bool animated : {true, false}) {
        SCOPED_TRACE(animated);
        auto delegate = std::make_shared<Delegate>();
        auto vc = std::make_shared<platform::ViewController>();
        vc->setModalPresentationStyle(platform::ModalPresentationStyle::Custom);
        vc->setTransitioningDelegate(delegate);
        ASSERT_TRUE(root->presentViewController(vc, animated, nullptr));
        MainQueue::shared().drain();
        // Holding the controller here keeps it alive past the dismissal, so its containerView can
        // still be checked once vc has let it go.
        auto pc = vc->presentationController();
        ASSERT_TRUE(pc);
        EXPECT_EQ(pc->presentedViewController(), vc);
        EXPECT_EQ(pc->presentingViewController(), root);
        EXPECT_EQ(vc->view()->frame(), (Rect{10, 20, 100, 200}));
        EXPECT_TRUE(root->view()->isInWindow());  // the page below stays
        // The frame is asked for once, before the transition begins; the container is laid out
        // before the end is reported. An extra or a repeated call fails the comparison as surely
        // as a missing one.
        EXPECT_EQ(delegate->log->calls,
                  (std::vector<std::string>{"frame", "willPresent:container", "layout", "didPresent:1"}));

        // Cleared before each phase so that the next comparison covers that phase's calls alone.
        delegate->log->calls.clear();
        vc->setPreferredContentSize({50, 50});
        vc->setPreferredContentSize({50, 50});  // no change, no call
        EXPECT_EQ(delegate->log->calls, std::vector<std::string>{"preferredSize"});

        delegate->log->calls.clear();
        // Kept because the presentation controller gives up its container on dismissal; without
        // this reference there would be no view left to ask for its superview.
        auto container = pc->containerView();
        vc->dismissViewControllerAnimated(animated, nullptr);
        MainQueue::shared().drain();
        EXPECT_EQ(delegate->log->calls, (std::vector<std::string>{"willDismiss", "didDismiss:1"}));
        EXPECT_EQ(vc->presentationController(), nullptr);
        EXPECT_FALSE(container->superview());
        EXPECT_FALSE(pc->containerView());
    }
}

// A presentation that its animator reports as not completed must be undone on both sides: vc loses
// its presentation controller and root no longer presents anything, so it can present again
// further down.
TEST_F(UIKitTest, IncompletePresentationDropsItsControllerAndOtherStylesGetNone) {
    auto delegate = std::make_shared<Delegate>();
    delegate->completes = false;
    auto vc = std::make_shared<platform::ViewController>();
    vc->setModalPresentationStyle(platform::ModalPresentationStyle::Custom);
    vc->setTransitioningDelegate(delegate);
    // True although the transition is then cancelled: the result says that the presentation was
    // started, not that it was completed.
    ASSERT_TRUE(root->presentViewController(vc, true, nullptr));
    EXPECT_EQ(delegate->log->calls.back(), "didPresent:0");
    EXPECT_EQ(vc->presentationController(), nullptr);
    EXPECT_EQ(root->presentedViewController(), nullptr);

    auto over = std::make_shared<platform::ViewController>();
    over->setModalPresentationStyle(platform::ModalPresentationStyle::OverFullScreen);
    over->setTransitioningDelegate(delegate);
    // Transitions complete again from here on, so the missing presentation controller below comes
    // from the style and not from another cancelled transition.
    delegate->completes = true;
    ASSERT_TRUE(root->presentViewController(over, true, nullptr));
    EXPECT_EQ(over->presentationController(), nullptr);
    // The whole screen and not {10, 20, 100, 200}: the delegate's presentation controller has no
    // say in the frame for this style.
    EXPECT_EQ(over->view()->frame(), (Rect{0, 0, 375, 667}));
}

// --- Navigation bar ---

TEST_F(UIKitTest, NavigationBarShowsTheTopItemAndReachesUnderTheStatusBar) {
    // The item gets its button and title view before the navigation controller exists, so the bar
    // has to pick up what is already there. Both views come with a size only; the bar has to work
    // out their positions.
    auto top = std::make_shared<platform::ViewController>();
    auto back = std::make_shared<platform::ImageView>();
    back->setFrame({0, 0, 12, 20});
    auto title = std::make_shared<platform::Label>();
    title->setFrame({0, 0, 80, 20});
    top->navigationItem()->setLeftBarButtonItem(std::make_shared<platform::BarButtonItem>(back));
    top->navigationItem()->setTitleView(title);
    auto nav = std::make_shared<platform::NavigationController>(top);
    ASSERT_TRUE(root->presentViewController(nav, false, nullptr));
    const auto bar = nav->navigationBar();
    // The bar starts below the 20 point status bar and is 44 points high.
    EXPECT_EQ(bar->frame(), (Rect{0, 20, 375, 44}));
    EXPECT_EQ(bar->topItem(), top->navigationItem());
    EXPECT_EQ(back->superview(), bar);
    // 16 points in from the left edge and centred in height: (44 - 20) / 2 = 12.
    EXPECT_EQ(back->frame(), (Rect{16, 12, 12, 20}));
    // Centred in the whole bar and not in the room left beside the button: (375 - 80) / 2 = 147.5,
    // a whole pixel at scale 2.
    EXPECT_EQ(title->frame(), (Rect{147.5, 12, 80, 20}));
    // The background covers the status bar too, in the bar tint colour.
    const auto& background = bar->subviews().front();
    // In the bar's own coordinates, so -20 is the top of the screen and the height is 20 + 44 =
    // 64.
    EXPECT_EQ(background->frame(), (Rect{0, -20, 375, 64}));
    bar->setBarTintColor(Color{1, 0, 0, 1});
    EXPECT_EQ(background->backgroundColor(), (Color{1, 0, 0, 1}));

    // A new title view replaces the old one in the bar.
    auto other = std::make_shared<platform::Label>();
    other->setFrame({0, 0, 40, 10});
    top->navigationItem()->setTitleView(other);
    // Lays out the new title view before its place is checked.
    nav->view()->layoutIfNeeded();
    EXPECT_FALSE(title->superview());
    EXPECT_EQ(other->superview(), bar);
    // Centred again from its own size: (375 - 40) / 2 = 167.5 and (44 - 10) / 2 = 17.
    EXPECT_EQ(other->frame(), (Rect{167.5, 17, 40, 10}));
}

TEST_F(UIKitTest, NavigationBarBackgroundAndShadowImages) {
    // The navigation controller is a temporary that ends with this statement, so all that follows
    // relies on the bar working without it.
    auto bar = std::make_shared<platform::NavigationController>(std::make_shared<platform::ViewController>())->navigationBar();
    EXPECT_EQ(bar->backgroundImageForBarMetrics(platform::BarMetrics::Default), nullptr);
    auto image = platform::Image::filled({4, 4}, 1, Color{0, 1, 0, 1});
    bar->setBackgroundImage(image, platform::BarMetrics::Default);
    EXPECT_EQ(bar->backgroundImageForBarMetrics(platform::BarMetrics::Default), image);
    // The image is kept for the metrics it was set for; asking for other metrics doesn't fall back
    // to the default one.
    EXPECT_EQ(bar->backgroundImageForBarMetrics(platform::BarMetrics::Compact), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<platform::ImageView>(bar->subviews().front())->image(), image);

    // The hairline draws the shadow image: the platform's line until one is set.
    const auto hairline = std::dynamic_pointer_cast<platform::ImageView>(bar->subviews().front()->subviews().front());
    ASSERT_TRUE(hairline && hairline->image());
    EXPECT_GT(hairline->image()->size().width, 0);
    // An empty image and null mean different things: the empty one leaves nothing to draw, while
    // null brings the platform's own line back.
    bar->setShadowImage(platform::Image::emptyImage());
    EXPECT_EQ(hairline->image()->size(), (Size{0, 0}));
    bar->setShadowImage(nullptr);
    EXPECT_GT(hairline->image()->size().width, 0);
}

// --- Tap recognisers ---

TEST_F(UIKitTest, TapRecognisersTakeOnlyReachableTapsWhenEnabled) {
    auto box = std::make_shared<platform::ImageView>();
    box->setFrame({10, 10, 40, 40});
    root->view()->addSubview(box);
    int taps = 0;
    auto tap = std::make_shared<platform::GestureRecognizer>(platform::GestureRecognizer::Kind::Tap);
    tap->addAction([&](platform::GestureRecognizer&) { ++taps; });
    box->addGestureRecognizer(tap);
    // A recogniser of another kind on the same view must not keep the tap from getting through.
    box->addGestureRecognizer(std::make_shared<platform::GestureRecognizer>(platform::GestureRecognizer::Kind::LongPress));
    EXPECT_TRUE(box->tapGesture());
    EXPECT_EQ(taps, 1);

    tap->setEnabled(false);
    EXPECT_FALSE(box->tapGesture());
    tap->setEnabled(true);
    // Lies over the whole of the box, which spans 10 to 50 both ways, and was added later, so it
    // is in front and takes the touch.
    auto cover = std::make_shared<platform::View>(Rect{0, 0, 100, 100});
    root->view()->addSubview(cover);
    EXPECT_FALSE(box->tapGesture());
    cover->removeFromSuperview();
    box->setUserInteractionEnabled(false);
    EXPECT_FALSE(box->tapGesture());
    // Still the one tap from the start: the refused ones returned false and ran no action either.
    EXPECT_EQ(taps, 1);
}

// --- Drawing ---

struct Picture {
    // Owns the surface, which is why copying is ruled out: two owners would destroy it twice.
    // Cairo hands back a surface in an error state, not null, when a file can't be read, so ok()
    // has to be checked before any pixel is asked for.
    explicit Picture(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Picture() { cairo_surface_destroy(surface); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    // The pixel's red, green and blue, 0 to 255.
    std::vector<int> rgb(int x, int y) const {
        // The stride is in bytes and may be more than four times the width, so the row is found on
        // the byte pointer before the cast to whole pixels.
        const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        const auto px = reinterpret_cast<const std::uint32_t*>(row)[x];
        return {static_cast<int>((px >> 16) & 0xFF), static_cast<int>((px >> 8) & 0xFF), static_cast<int>(px & 0xFF)};
    }
    // The lowest row, in pixels, holding a pixel that is not white; -1 for none.
    int lowestInk() const {
        // Searches from the bottom row up, so the first pixel found that isn't white settles the
        // answer.
        const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
        for (int y = h - 1; y >= 0; --y)
            for (int x = 0; x < w; ++x)
                if (rgb(x, y) != std::vector<int>{255, 255, 255}) return y;
        return -1;
    }
    cairo_surface_t* surface;
};

// At scale 1 a point is a pixel. The source covers x 0 to 9 and its snapshot is moved to x 20 to
// 29, so the two can be told apart in the finished picture.
TEST_F(UIKitTest, SnapshotDrawsItsSourceEvenHiddenAndNeverItself) {
    platformtest::TempDir dir;
    auto canvas = std::make_shared<platform::View>(Rect{0, 0, 40, 20});
    auto source = std::make_shared<platform::View>(Rect{0, 0, 10, 10});
    source->setBackgroundColor(Color{1, 0, 0, 1});
    canvas->addSubview(source);
    auto snapshot = source->snapshotViewAfterScreenUpdates(false);
    EXPECT_EQ(snapshot->frame(), (Rect{0, 0, 10, 10}));
    snapshot->setFrame({20, 0, 10, 10});
    canvas->addSubview(snapshot);
    // Hidden only after the snapshot was made but before anything is drawn, so the red below must
    // come from a snapshot that draws its source regardless of the flag.
    source->setHidden(true);
    // A picture of the canvas inside the canvas must not draw itself without end.
    auto self = canvas->snapshotViewAfterScreenUpdates(true);
    canvas->addSubview(self);
    ASSERT_TRUE(platform::drawViewTreeToPNG(*canvas, dir.file("snap.png"), 1));
    Picture pic(dir.file("snap.png"));
    ASSERT_TRUE(pic.ok());
    // Inside the moved snapshot. The next two points lie below the source and between source and
    // snapshot, where nothing but the white ground may show.
    EXPECT_EQ(pic.rgb(25, 5), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(pic.rgb(5, 15), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(pic.rgb(15, 5), (std::vector<int>{255, 255, 255}));

    // Held weakly: a picture of a view that is gone draws nothing and keeps nothing alive.
    std::weak_ptr<platform::View> gone;
    std::shared_ptr<platform::View> orphan;
    {
        auto temporary = std::make_shared<platform::View>(Rect{0, 0, 10, 10});
        gone = temporary;
        orphan = temporary->snapshotViewAfterScreenUpdates(false);
    }
    EXPECT_TRUE(gone.expired());
    // The cast is unchecked, so it counts on snapshotViewAfterScreenUpdates returning a
    // SnapshotView.
    EXPECT_EQ(std::static_pointer_cast<platform::SnapshotView>(orphan)->source(), nullptr);
    EXPECT_TRUE(platform::drawViewTreeToPNG(*orphan, dir.file("orphan.png"), 1));
}

// Draws the same two lines with a spacing of 0 and then 20 in equal frames, so any difference
// between the runs comes from the spacing alone.
TEST_F(UIKitTest, LineSpacingIsDrawnAndMeasured) {
    platformtest::TempDir dir;
    int lowest[2] = {0, 0};
    double heights[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        platform::ParagraphStyle style;
        style.lineSpacing = i * 20;
        platform::TextAttributes a;
        a.font = platform::Font::systemFontOfSize(10);
        a.paragraphStyle = style;
        auto label = std::make_shared<platform::Label>();
        // Zero lifts the limit on lines; with a limit of one the second line, and the gap with it,
        // would be missing.
        label->setNumberOfLines(0);
        label->setAttributedText(platform::AttributedString::make("一\n一", a));
        heights[i] = label->sizeThatFits({100, 1000}).height;
        label->setFrame({0, 0, 100, 100});
        const std::string path = dir.file("lines" + std::to_string(i) + ".png");
        ASSERT_TRUE(platform::drawViewTreeToPNG(*label, path, 1));
        Picture pic(path);
        ASSERT_TRUE(pic.ok());
        lowest[i] = pic.lowestInk();
    }
    // Two lines have one gap between them, so the measured height grows by exactly one spacing.
    EXPECT_DOUBLE_EQ(heights[1] - heights[0], 20);
    // lowestInk gives -1 for a blank picture, so this makes sure that text was drawn before the
    // two positions are compared.
    ASSERT_GT(lowest[0], 0);
    // Centred vertically: the block grows by 20, so its last line moves down by half of that more.
    EXPECT_NEAR(lowest[1] - lowest[0], 10, 1);
}

}  // namespace
