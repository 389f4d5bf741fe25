// One-click login as an application writes it: the info string, the pre-fetch of the masked number,
// the login page on the application's own controller, and the token for the application's server.
// Built against the installed package; run it where the device profile and the settings name real
// gateways (the demo shows the same against loopback ones).
#include <cstdio>
#include <memory>
#include <string>

#include "core/GQCommonHandler.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/ViewController.h"

static void sendToServer(const std::string& token) { std::printf("token of %zu characters\n", token.size()); }

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INFO-STRING\n", argv[0]);
        return 2;
    }
    const std::string infoString = argv[1];
    // The page is presented from a controller on screen: here the key window's root.
    auto myViewController = std::make_shared<platform::ViewController>();
    platform::Application::sharedApplication().keyWindow()->setRootViewController(myViewController);
    bool finished = false;

    auto& sdk = GQCommonHandler::sharedInstance();
    sdk.setAuthSDKInfo(infoString, [](const platform::Dictionary&) { /* "600000" when accepted */ });
    sdk.accelerateLoginPageWithTimeout(5.0, [](const platform::Dictionary&) { /* masked number fetched */ });
    sdk.getLoginTokenWithTimeout(5.0, myViewController, /*model*/ nullptr, [&](const platform::Dictionary& r) {
        const std::string code = platform::stringValue(r, "resultCode");
        if (code == "600001") return;            // the page is shown
        if (code.rfind("7000", 0) == 0) return;  // taps on the page: 700000 … 700004
        if (code == "600000") sendToServer(platform::stringValue(r, "token"));
        else std::printf("no login: %s %s\n", code.c_str(), platform::stringValue(r, "msg").c_str());
        sdk.cancelLoginVCAnimated(true, [&] { finished = true; });
    });

    // Results arrive on the main queue, which the host program runs.
    platform::dispatch::MainQueue::shared().runUntil([&] { return finished; }, 60);
    return finished ? 0 : 1;
}
