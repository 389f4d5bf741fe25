// The page suites' common ground: a 375 x 667 phone with a 20-point status bar on system 13.5, the
// project's own image bundle, the deterministic text measurer, a root view controller in the key
// window, and helpers that run the main queue until the page's work has been done.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Settings.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Font.h"
#include "platform/uikit/View.h"
#include "platform/uikit/ViewController.h"
#include "platform/webkit/WebView.h"

#include "page/GQCustomModel.h"

namespace platform {
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}
inline void PrintTo(const Size& s, std::ostream* os) { *os << "(" << s.width << " x " << s.height << ")"; }
}  // namespace platform

namespace pagetest {

inline std::string resourcesFolder() {
    return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "resources").string();
}

// Lets pending main-queue work (posted loading requests, animation ends) run.
inline void drainMain() {
    for (int i = 0; i < 10 && platform::dispatch::MainQueue::shared().drain() > 0;) ++i;
}

class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The page's release logs and uploads records: keep them in a home of the test's own.
        std::string tmpl = (std::filesystem::temp_directory_path() / "pirelox-page-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) home_ = tmpl;
        platform::Settings::shared().set("app.home", home_);
        setScreen(375, 667);
    }

    static void setScreen(double width, double height, double bottomInset = 0) {
        platform::DeviceProfile p;
        p.systemVersion = "13.5";
        p.bundleIdentifier = "com.example.pagetest";
        p.screen.width = width;
        p.screen.height = height;
        p.screen.scale = 2;
        p.screen.statusBarHeight = 20;
        p.screen.safeAreaInsets = {0, 0, bottomInset, 0};
        platform::DeviceProfile::setCurrent(p);
        platform::Settings::shared().set("bundle.resourcePath", resourcesFolder());
        platform::TextMeasurer::setCurrent(nullptr);
    }

    void TearDown() override {
        drainMain();
        platform::WebView::setContentProvider(nullptr);
        platform::Application::sharedApplication().reset();
        platform::View::clearAnimationLog();
        drainMain();
        platform::Settings::shared().remove("bundle.resourcePath");
        platform::Settings::shared().remove("app.home");
        std::error_code ec;
        if (!home_.empty()) std::filesystem::remove_all(home_, ec);
    }

    std::string home_;

    // A root controller in a fresh key window.
    std::shared_ptr<platform::ViewController> installRoot() {
        auto window = std::make_shared<platform::Window>();
        platform::Application::sharedApplication().setKeyWindow(window);
        auto root = std::make_shared<platform::ViewController>();
        window->setRootViewController(root);
        return root;
    }
};

inline GQCustomModel::FrameBlock fixedFrame(platform::Rect r) {
    return [r](platform::Size, platform::Size, platform::Rect) { return r; };
}

}  // namespace pagetest
