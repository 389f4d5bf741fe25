#include "platform/uikit/Application.h"

namespace platform {

Screen Screen::mainScreen() {
    const auto profile = DeviceProfile::current();
    Screen s;
    s.scale = profile->screen.scale;
    s.bounds = Rect{{0, 0}, {profile->screen.width, profile->screen.height}};
    return s;
}

EdgeInsets Window::safeAreaInsets() const {
    {
        std::lock_guard lk(mutex_);
        if (insets_) return *insets_;
    }
    return DeviceProfile::current()->screen.safeAreaInsets;
}

void Window::setSafeAreaInsets(std::optional<EdgeInsets> insets) {
    std::lock_guard lk(mutex_);
    insets_ = insets;
}

Application& Application::sharedApplication() {
    static auto* app = new Application;
    return *app;
}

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
}

}  // namespace platform
