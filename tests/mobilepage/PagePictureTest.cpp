// Draws the package's page, full screen and as a window, into PNG files for a person to look at:
// $PIRELOX_PAGE_PICTURES, else "page-pictures" beside the test program.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVCanvasViewController.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVWebViewController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Settings.h"
#include "platform/uikit/Renderer.h"
#include "support/TestSupport.h"

#include "mobilepage/MobilePageFixture.h"

namespace {

// The inherited fixture sets up the page environment, and this class adds the two steps that the
// pictures share: presenting a page until it has settled, and writing a view tree to disk. The
// checks cover only that a file came out and isn't tiny, so how the page looks is judged by eye.
class MobilePagePictureTest : public mobilepagetest::MobilePageTest {
protected:
    // Each call makes its own key window and root controller, so one picture can't show a page
    // left over from the previous one. The tinted root background makes the page below visible in
    // the window and sheet pictures.
    std::filesystem::path draw(const ZVCustomModel& model, const std::string& name) {
        auto window = std::make_shared<platform::Window>();
        platform::Application::sharedApplication().setKeyWindow(window);
        auto root = std::make_shared<platform::ViewController>();
        window->setRootViewController(root);
        root->view()->setBackgroundColor(platform::Color{0.93, 0.95, 0.98, 1});

        auto config = std::make_shared<ZVLoginCarrierConfiguration>(1, 0);
        config->setSecurityPhone("138****8000");
        config->setConvertedModel(model);
        auto nav = ZVAuthViewController::navigationWithCarrierConfiguration(config);
        EXPECT_TRUE(root->presentViewController(nav, true, nullptr));
        // Running one batch of main queue work may queue more, so this drains again until a pass
        // runs nothing. The cap of ten passes keeps work that requeues itself from hanging the
        // test.
        for (int i = 0; i < 10 && platform::dispatch::MainQueue::shared().drain() > 0;) ++i;

        // The window's root view is drawn, not the page's own view, so that whatever lies behind
        // and around the page is in the picture too.
        const auto path = write(*window->rootView(), name);
        // The animation log is static and outlives this window, so it is emptied before the next
        // draw.
        platform::View::clearAnimationLog();
        return path;
    }
    static std::filesystem::path write(const platform::View& view, const std::string& name) {
        const auto folder = testsupport::pagePictureFolder();
        std::filesystem::create_directories(folder);
        const auto path = folder / name;
        // Write beside, then rename, so a reader never sees half a file.
        const auto temp = folder / (name + "." + std::to_string(::getpid()) + ".tmp");
        EXPECT_TRUE(platform::drawViewTreeToPNG(view, temp.string(), 2));
        // The temporary file is in the same folder, so the rename stays within one file system and
        // replaces an older picture of that name. The process id in its name keeps two runs at
        // once from writing to the same temporary file.
        std::filesystem::rename(temp, path);
        return path;
    }
};

TEST_F(MobilePagePictureTest, PageFullScreenAndWindow) {
    ZVCustomModel model;
    model.checkTipText = "请先阅读并同意服务条款";
    EXPECT_GT(std::filesystem::file_size(draw(model, "mobile-page-fullscreen.png")), 1000u);

    // The model is reused, so the tip text set above also applies to the window picture.
    model.authWindow = true;
    model.scaleW = 0.8;
    model.scaleH = 0.5;
    model.cornerRadius = 8;
    EXPECT_GT(std::filesystem::file_size(draw(model, "mobile-page-window.png")), 1000u);

    // A page of its own size slides up from the bottom over the dimmed page below.
    ZVCustomModel sheet;
    // This starts from a fresh model, since window mode left on from above would give a different
    // kind of page.
    sheet.controllerSize = {375, 420};
    sheet.presentType = 0;
    EXPECT_GT(std::filesystem::file_size(draw(sheet, "mobile-page-sheet.png")), 1000u);
}

TEST_F(MobilePagePictureTest, TermsPage) {
    auto window = std::make_shared<platform::Window>();
    platform::Application::sharedApplication().setKeyWindow(window);
    auto root = std::make_shared<platform::ViewController>();
    window->setRootViewController(root);
    auto config = std::make_shared<ZVLoginCarrierConfiguration>(1, 0);
    config->setConvertedModel(ZVCustomModel{});
    auto nav = ZVWebViewController::navigationWithCarrierConfiguration(config);
    // The address has to be set before the page is presented, because presenting is what starts
    // the load.
    std::dynamic_pointer_cast<ZVWebViewController>(nav->topViewController())->setPrivacyURL("https://terms.example/t");
    EXPECT_TRUE(root->presentViewController(nav, true, nullptr));
    for (int i = 0; i < 10 && platform::dispatch::MainQueue::shared().drain() > 0;) ++i;
    EXPECT_GT(std::filesystem::file_size(write(*window->rootView(), "mobile-terms-page.png")), 1000u);
}

}  // namespace
