// Long agreement texts on both authorization pages: building, laying out and drawing a page whose
// application terms have a name and an address of the given size. One page per iteration, on this
// thread, which runs the main queue. Run one row per process under `time -v` for its peak memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVCanvasViewController.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVCustomModel.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVLoginCarrierConfiguration.h"
#include "page/GQSSOLoginViewController.h"
#include "page/UIViewController+NVKPresentation.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Settings.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Font.h"
#include "platform/uikit/Renderer.h"

namespace {

// Sets process-wide state, so each benchmark calls it before building a page; a row then gives the
// same setup whether it runs alone or after another.
void setUpPhone() {
    platform::DeviceProfile p;
    p.systemVersion = "13.5";
    p.bundleIdentifier = "com.example.bench";
    p.screen.width = 375;
    p.screen.height = 667;
    p.screen.scale = 2;
    p.screen.statusBarHeight = 20;
    platform::DeviceProfile::setCurrent(p);
    platform::Settings::shared().set("bundle.resourcePath", std::string(PIRELOX_SOURCE_DIR) + "/resources");
    platform::TextMeasurer::setCurrent(nullptr);
}

// About `bytes` of UTF-8 text: a name or an address repeated.
std::string textOf(std::size_t bytes, const std::string& unit) {
    // Only whole units are appended, so a UTF-8 character is never cut and the result can run past
    // `bytes` by less than one unit; the reserve covers that overshoot. With the 18-byte name and
    // 65536 bytes asked for, 3641 units give 65538 bytes. `unit` must not be empty, since only its
    // length ends the loop.
    std::string s;
    s.reserve(bytes + unit.size());
    while (s.size() < bytes) s += unit;
    return s;
}

// The window goes out through the reference because the caller lays it out and draws it after
// presenting on the returned root.
std::shared_ptr<platform::ViewController> rootInNewWindow(std::shared_ptr<platform::Window>& window) {
    window = std::make_shared<platform::Window>();
    platform::Application::sharedApplication().setKeyWindow(window);
    auto root = std::make_shared<platform::ViewController>();
    window->setRootViewController(root);
    return root;
}

void drainMain() {
    // Work run by one pass may post more, so passes repeat until one finds nothing; the limit of
    // 10 ends the loop even if tasks keep posting new ones.
    for (int i = 0; i < 10 && platform::dispatch::MainQueue::shared().drain() > 0;) ++i;
}

// The process id keeps rows run in separate processes at the same time from writing over each
// other's picture.
std::string picturePath() {
    return (std::filesystem::temp_directory_path() / ("pirelox-bench-page-" + std::to_string(::getpid()) + ".png"))
        .string();
}

void BM_CorePageLongTerms(benchmark::State& state) {
    setUpPhone();
    const auto bytes = static_cast<std::size_t>(state.range(0));
    // The long strings are built before the loop, so their cost stays out of the measured time.
    const std::string name = textOf(bytes, "用户服务协议");
    const std::string url = "https://terms.example/" + textOf(bytes, "agreement/");
    const std::string picture = picturePath();
    for (auto _ : state) {
        std::shared_ptr<platform::Window> window;
        auto root = rootInNewWindow(window);
        auto model = GQCustomModel::make();
        model->setPrivacyOne(std::vector<std::string>{name, url});
        auto page = GQSSOLoginViewController::make();
        page->setCarrierType("cm_zyhl");
        page->setModel(model);
        nvkPresentViewController(root, page, 0, 0.25, true, nullptr);
        // Nothing else runs the main queue here, so work posted by the presentation has to be run
        // before layout and drawing.
        drainMain();
        window->layoutIfNeeded();
        benchmark::DoNotOptimize(platform::drawViewTreeToPNG(*window->rootView(), picture, 1));
        root->dismissViewControllerAnimated(false, nullptr);
        // Runs what the dismissal posted while the window and root still exist; both are locals
        // that end with this iteration. This teardown is part of the measured time.
        drainMain();
    }
    std::filesystem::remove(picture);
    platform::Application::sharedApplication().reset();
}
// The sizes are 65536 and 1048576 bytes for the name and again for the address. With a single
// iteration the time is that of one page, not an average.
BENCHMARK(BM_CorePageLongTerms)->Arg(64 << 10)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MobilePageLongTerms(benchmark::State& state) {
    setUpPhone();
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const std::string name = textOf(bytes, "用户服务协议");
    const std::string url = "https://terms.example/" + textOf(bytes, "agreement/");
    const std::string picture = picturePath();
    for (auto _ : state) {
        std::shared_ptr<platform::Window> window;
        auto root = rootInNewWindow(window);
        ZVCustomModel model;
        platform::TextAttributes link;
        link.link = url;
        model.appPrivacy = std::vector<ZVCustomModel::TextRef>{platform::AttributedString::make(name, link)};
        // The name enters the model twice, here inside the sentence and above as linked text, so
        // this page is given about two times the argument in name text, plus the address.
        model.appPrivacyDemo = platform::AttributedString::make("登录即同意&&默认&&和" + name + "并授权获取本机号码");
        auto config = std::make_shared<ZVLoginCarrierConfiguration>(1, 0);
        config->setSecurityPhone("138****8000");
        config->setConvertedModel(model);
        auto nav = ZVAuthViewController::navigationWithCarrierConfiguration(config);
        root->presentViewController(nav, false, nullptr);
        drainMain();
        window->layoutIfNeeded();
        benchmark::DoNotOptimize(platform::drawViewTreeToPNG(*window->rootView(), picture, 1));
        root->dismissViewControllerAnimated(false, nullptr);
        drainMain();
    }
    std::filesystem::remove(picture);
    platform::Application::sharedApplication().reset();
}
BENCHMARK(BM_MobilePageLongTerms)->Arg(64 << 10)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
// Peak memory is a high-water mark of the whole process, so a 1 MiB row would hide the 64 KiB one;
// `--benchmark_filter` picks a single row.
BENCHMARK_MAIN();
