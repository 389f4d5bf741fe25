/*
 * Keeps the headless state of screen, windows and application, and reads screen facts from the
 * current device profile on demand. Window and Application each guard their fields with their own
 * mutex. A window builds its root view on first use, and setting a root view controller places
 * that controller's view inside it.
 */
#include "platform/uikit/Application.h"

#include "platform/uikit/View.h"
#include "platform/uikit/ViewController.h"

namespace platform {

Screen Screen::mainScreen() {
    const auto profile = DeviceProfile::current();
    Screen s;
    s.scale = profile->screen.scale;
    s.bounds = Rect{{0, 0}, {profile->screen.width, profile->screen.height}};
    return s;
}

Window::~Window() {
    if (rootViewController_) rootViewController_->abandonPresentedControllers();
}

EdgeInsets Window::safeAreaInsets() const {
    {
        // The lock covers only the override and is released before the profile is read. Insets set
        // to zero still count as an override; only nullopt brings back the profile's.
        std::lock_guard lk(mutex_);
        if (insets_) return *insets_;
    }
    return DeviceProfile::current()->screen.safeAreaInsets;
}

void Window::setSafeAreaInsets(std::optional<EdgeInsets> insets) {
    std::lock_guard lk(mutex_);
    insets_ = insets;
}

std::shared_ptr<View> Window::rootView() {
    std::lock_guard lk(mutex_);
    if (!rootView_) {
        // The size is taken once, at creation; a later profile change does not resize an existing
        // root view.
        rootView_ = std::make_shared<View>(Screen::mainScreen().bounds);
        rootView_->markAsWindowRoot();
    }
    return rootView_;
}

std::shared_ptr<ViewController> Window::rootViewController() const {
    std::lock_guard lk(mutex_);
    return rootViewController_;
}

void Window::setRootViewController(std::shared_ptr<ViewController> vc) {
    // Fetched before locking because rootView() takes the same non-recursive mutex. The view work
    // below also runs unlocked, with old keeping the previous controller alive.
    auto root = rootView();
    std::shared_ptr<ViewController> old;
    {
        std::lock_guard lk(mutex_);
        old = rootViewController_;
        rootViewController_ = vc;
    }
    // Runs before the insertion, so setting the same controller again takes its view out and puts
    // it back.
    if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
    if (vc) {
        auto v = vc->view();
        v->setFrame(root->bounds());
        // Index 0 puts the controller's view behind any other subviews of the root view.
        root->insertSubviewAtIndex(v, 0);
    }
}

void Window::layoutIfNeeded() { rootView()->layoutIfNeeded(); }

void Application::openURL(const std::string& url) {
    std::lock_guard lk(mutex_);
    openedURLs_.push_back(url);
}

std::vector<std::string> Application::openedURLs() const {
    std::lock_guard lk(mutex_);
    return openedURLs_;
}

Application& Application::sharedApplication() {
    // Never deleted, so the returned reference stays valid until the process ends.
    static auto* app = new Application;
    return *app;
}

// The window starts bare: no root view exists and no profile is read until rootView() is called.
Application::Application() : keyWindow_(std::make_shared<Window>()) {}

double Application::statusBarFrameHeight() const { return DeviceProfile::current()->screen.statusBarHeight; }

std::shared_ptr<Window> Application::keyWindow() const {
    std::lock_guard lk(mutex_);
    return keyWindow_;
}

void Application::setKeyWindow(std::shared_ptr<Window> window) {
    std::lock_guard lk(mutex_);
    keyWindow_ = std::move(window);
}

// Compares numerically: 12.4 gives false, 13.0 gives true.
bool Application::offersConnectedScenes() const { return DeviceProfile::current()->systemVersionNumber() >= 13.0; }

std::vector<Scene> Application::connectedScenes() const {
    std::lock_guard lk(mutex_);
    return scenes_;
}

void Application::setConnectedScenes(std::vector<Scene> scenes) {
    std::lock_guard lk(mutex_);
    scenes_ = std::move(scenes);
}

void Application::reset() {
    std::lock_guard lk(mutex_);
    keyWindow_ = std::make_shared<Window>();
    scenes_.clear();
    openedURLs_.clear();
}

}  // namespace platform
