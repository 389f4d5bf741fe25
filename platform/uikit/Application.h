// The application's screen, windows and scenes, headless: the main screen and the status bar follow
// the device profile; the key window and the connected scenes are what the host (or the page) has set.
// Safe to call from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/DeviceProfile.h"
#include "platform/uikit/Geometry.h"

namespace platform {

class View;
class ViewController;

struct Screen {
    static Screen mainScreen();
    double scale = 2;
    Rect bounds;
};

class Window {
public:
    Window() = default;
    // Lets go of whatever is presented over the root view controller (see
    // ViewController::abandonPresentedControllers).
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Insets of the profile's screen unless set here.
    EdgeInsets safeAreaInsets() const;
    void setSafeAreaInsets(std::optional<EdgeInsets> insets);

    // The window's own view (screen bounds, made on first use) and its root view controller, whose
    // view fills it. Main thread.
    std::shared_ptr<View> rootView();
    std::shared_ptr<ViewController> rootViewController() const;
    void setRootViewController(std::shared_ptr<ViewController> vc);
    // Runs a layout pass over the window's views.
    void layoutIfNeeded();

private:
    mutable std::mutex mutex_;
    std::optional<EdgeInsets> insets_;
    std::shared_ptr<View> rootView_;
    std::shared_ptr<ViewController> rootViewController_;
};

struct Scene {
    enum ActivationState { ForegroundActive = 0, ForegroundInactive = 1, Background = 2, Unattached = -1 };
    ActivationState activationState = ForegroundActive;
    std::vector<std::shared_ptr<Window>> windows;
};

class Application {
public:
    static Application& sharedApplication();

    // The status bar's frame height (the profile's screen, 0 when the bar is hidden).
    double statusBarFrameHeight() const;

    // A key window exists from the start, as on a launched application; none after setKeyWindow(nullptr).
    std::shared_ptr<Window> keyWindow() const;
    void setKeyWindow(std::shared_ptr<Window> window);

    // Connected scenes, offered from system version 13.0; empty until set.
    bool offersConnectedScenes() const;
    std::vector<Scene> connectedScenes() const;
    void setConnectedScenes(std::vector<Scene> scenes);

    // Links handed to the platform to open (a text view's link the application did not take).
    void openURL(const std::string& url);
    std::vector<std::string> openedURLs() const;

    // Back to a new application's state (tests).
    void reset();

private:
    Application();
    mutable std::mutex mutex_;
    std::shared_ptr<Window> keyWindow_;
    std::vector<Scene> scenes_;
    std::vector<std::string> openedURLs_;
};

}  // namespace platform
