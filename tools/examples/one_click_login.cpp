// One-click login as an application writes it: the settings and the device facts the host gives the
// library, the info string, the pre-fetch of the masked number, the login page on the application's
// own controller, and the token for the application's server. `pirelox-demo --serve DIR` writes the
// three inputs for loopback gateways.
#include <cstdio>
#include <memory>
#include <string>

#include "core/GQCommonHandler.h"
#include "page/GQSSOLoginViewController.h"
#include "page/NVKLoginView.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/ViewController.h"

static void sendToServer(const std::string& token) { std::printf("logged in: token of %zu characters\n", token.size()); }

// On a phone the user ticks the terms and taps login; this headless host does it for them, through
// the page's view tree.
static void tapThroughPage(const platform::ViewControllerRef& presenter) {
    auto shown = presenter->presentedViewController();
    auto nav = std::dynamic_pointer_cast<platform::NavigationController>(shown);
    auto page = std::dynamic_pointer_cast<GQSSOLoginViewController>(nav ? nav->topViewController() : shown);
    if (!page || !page->loginView()) return;
    page->loginView()->btn_check()->tap();
    page->loginView()->btn_login()->tap();
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SETTINGS.json DEVICE-PROFILE.json INFO-STRING\n", argv[0]);
        return 2;
    }
    // The host's part: where the gateways are, and the facts of the phone.
    std::string error;
    if (!platform::Settings::shared().loadFile(argv[1], &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    auto device = platform::DeviceProfile::loadFile(argv[2], &error);
    if (!device) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    platform::DeviceProfile::setCurrent(*device);
    const std::string infoString = argv[3];

    auto myViewController = std::make_shared<platform::ViewController>();
    platform::Application::sharedApplication().keyWindow()->setRootViewController(myViewController);
    bool finished = false, pageShown = false, loggedIn = false;

    auto& sdk = GQCommonHandler::sharedInstance();
    sdk.setAuthSDKInfo(infoString, [](const platform::Dictionary&) { /* "600000" when accepted */ });
    sdk.accelerateLoginPageWithTimeout(5.0, [](const platform::Dictionary&) { /* masked number fetched */ });
    sdk.getLoginTokenWithTimeout(5.0, myViewController, /*model*/ nullptr, [&](const platform::Dictionary& r) {
        const std::string code = platform::stringValue(r, "resultCode");
        if (code == "600001") {  // the page is shown
            pageShown = true;
            platform::dispatch::MainQueue::shared().async([&] { tapThroughPage(myViewController); });
            return;
        }
        if (code == "700000") {  // the user closed the page, which dismissed itself
            std::printf("no login: the page was closed\n");
            finished = true;
            return;
        }
        if (code.rfind("7000", 0) == 0) return;  // other taps on the page: 700001 … 700004
        loggedIn = code == "600000";
        if (loggedIn) sendToServer(platform::stringValue(r, "token"));
        else std::printf("no login: %s %s\n", code.c_str(), platform::stringValue(r, "msg").c_str());
        // The application dismisses the page it was shown; the block runs once the page is gone. With
        // no page there is nothing to dismiss, and the block would never run.
        if (pageShown) sdk.cancelLoginVCAnimated(true, [&] { finished = true; });
        else finished = true;
    });

    // Results arrive on the main queue, which the host program runs.
    platform::dispatch::MainQueue::shared().runUntil([&] { return finished; }, 60);
    // A host program that ends lets the library's work (log reports, uploads) end first.
    sdk.waitUntilAllWorkIsFinished(10);
    return finished && loggedIn ? 0 : 1;
}
