// Number verification as an application writes it: the settings and the device facts the host gives
// the library, the info string, no page, and a verification token for the application's server.
// `pirelox-demo --serve DIR` writes the three inputs for loopback gateways.
#include <cstdio>
#include <string>

#include "core/GQCommonHandler.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Value.h"

static void sendToServer(const std::string& token) { std::printf("verified: token of %zu characters\n", token.size()); }

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SETTINGS.json DEVICE-PROFILE.json INFO-STRING\n", argv[0]);
        return 2;
    }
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

    bool finished = false, verified = false;
    auto& sdk = GQCommonHandler::sharedInstance();
    sdk.setAuthSDKInfo(std::string(argv[3]), [](const platform::Dictionary&) {});
    sdk.accelerateVerifyWithTimeout(5.0, [](const platform::Dictionary&) {});
    sdk.getVerifyTokenWithTimeout(5.0, [&](const platform::Dictionary& r) {
        const std::string code = platform::stringValue(r, "resultCode");
        verified = code == "600000";
        if (verified) sendToServer(platform::stringValue(r, "token"));
        else std::printf("not verified: %s %s\n", code.c_str(), platform::stringValue(r, "msg").c_str());
        finished = true;
    });
    platform::dispatch::MainQueue::shared().runUntil([&] { return finished; }, 60);
    // A host program that ends lets the library's work (log reports, uploads) end first.
    sdk.waitUntilAllWorkIsFinished(10);
    return verified ? 0 : 1;
}
