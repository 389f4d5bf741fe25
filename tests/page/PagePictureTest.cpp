// Draws the default page, full screen and as an alert card, into PNG files for a person to look at:
// $PIRELOX_PAGE_PICTURES, else "page-pictures" beside the test program.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "page/GQSSOLoginViewController.h"
#include "page/NVKLoginView.h"
#include "PageFixture.h"
#include "page/UIViewController+NVKPresentation.h"
#include "platform/uikit/Renderer.h"
#include "support/TestSupport.h"

namespace {

class PagePictureTest : public pagetest::PageTest {
protected:
    std::filesystem::path draw(const std::shared_ptr<GQCustomModel>& model, bool fullScreen, const std::string& name) {
        auto root = installRoot();
        root->view()->setBackgroundColor(platform::Color{0.93, 0.95, 0.98, 1});
        auto page = GQSSOLoginViewController::make();
        page->setPhoneNumber("138****8000");
        page->setCarrierType("ct_sjl");
        page->setMilestone(1);
        page->setModel(model);
        EXPECT_TRUE(nvkPresentViewController(root, page, 0, 0.25, fullScreen, nullptr));
        pagetest::drainMain();
        const auto folder = testsupport::pagePictureFolder();
        std::filesystem::create_directories(folder);
        const auto path = folder / name;
        // Write beside, then rename, so a reader never sees half a file.
        const auto temp = folder / (name + "." + std::to_string(::getpid()) + ".tmp");
        auto windowRoot = platform::Application::sharedApplication().keyWindow()->rootView();
        EXPECT_TRUE(platform::drawViewTreeToPNG(*windowRoot, temp.string(), 2));
        std::filesystem::rename(temp, path);
        return path;
    }
};

TEST_F(PagePictureTest, DefaultPageFullScreenAndAlert) {
    auto full = draw(GQCustomModel::make(), true, "login-page-fullscreen.png");
    EXPECT_GT(std::filesystem::file_size(full), 1000u);

    // A card tall enough for the default offsets, and the 300 x 400 card of the layout tests, whose
    // change button the default offsets put below the agreement text.
    for (auto [frame, name] : {std::pair{platform::Rect(37.5, 73.5, 300, 520), "login-page-alert.png"},
                               std::pair{platform::Rect(37.5, 133.5, 300, 400), "login-page-alert-300x400.png"}}) {
        auto m = GQCustomModel::make();
        m->setContentViewFrameBlock(pagetest::fixedFrame(frame));
        m->setAlertCornerRadiusArray(std::vector<double>{8, 8, 8, 8});
        auto alert = draw(m, false, name);
        EXPECT_GT(std::filesystem::file_size(alert), 1000u);
    }
    std::printf("page pictures: %s\n", testsupport::pagePictureFolder().string().c_str());
}

}  // namespace
