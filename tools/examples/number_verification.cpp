// Number verification as an application writes it: no page, a verification token for the
// application's server. Built against the installed package.
#include <cstdio>
#include <string>

#include "core/GQCommonHandler.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Value.h"

// Runs one token request through to an exit status: the info string is set first, a pre-fetch is
// started, the token is requested, and main() runs the main queue until the token callback raises
// a flag.
static void sendToServer(const std::string& token) { std::printf("token of %zu characters\n", token.size()); }

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INFO-STRING\n", argv[0]);
        return 2;
    }
    bool finished = false;
    auto& sdk = GQCommonHandler::sharedInstance();
    sdk.setAuthSDKInfo(std::string(argv[1]), [](const platform::Dictionary&) {});
    sdk.accelerateVerifyWithTimeout(5.0, [](const platform::Dictionary&) {});
    sdk.getVerifyTokenWithTimeout(5.0, [&](const platform::Dictionary& r) {
        if (platform::stringValue(r, "resultCode") == "600000") sendToServer(platform::stringValue(r, "token"));
        else std::printf("not verified: %s\n", platform::stringValue(r, "resultCode").c_str());
        finished = true;
    });
    // The callback sets finished by reference, so main() waits here. Exit status 0 means a result
    // came, with or without a token.
    platform::dispatch::MainQueue::shared().runUntil([&] { return finished; }, 60);
    return finished ? 0 : 1;
}
