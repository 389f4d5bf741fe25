// What the facade benches share: an application home of its own, a China Telecom phone on cellular
// (its cellular interface played by "lo"), the maker's and the China Telecom gateways on 127.0.0.1 with
// a test CA trusted only through the settings, the info string for the phone's bundle, and a blocking
// verification through the facade that runs the main queue until its result arrives.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/GQSecurityUtils.h"
#include "core/GQCommonHandler.h"
#include "gateways/MakerGateway.h"
#include "gateways/TelecomGateway.h"
#include "monitoring/ZRMCacheManager.h"
#include "monitoring/ZRMUploadManager.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Value.h"

namespace facaderig {

// A temporary application home, removed by removeHome().
inline std::string makeHome(const char* name) {
    std::string home = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!mkdtemp(home.data())) return {};
    setenv("PIRELOX_APP_HOME", home.c_str(), 1);
    platform::Settings::shared().set("app.home", home);
    return home;
}

inline void removeHome(const std::string& home) {
    ZRMUploadManager::shareInstance().waitUntilAllUploadsAreFinished();
    ZRMCacheManager::flush();
    std::error_code ec;
    if (!home.empty()) std::filesystem::remove_all(home, ec);
}

// The China Telecom phone of the demo's profiles, on cellular, with "lo" as its cellular interface.
inline bool usePhone() {
    std::string error;
    auto profile = platform::DeviceProfile::loadFile(std::string(PIRELOX_SOURCE_DIR) + "/resources/profiles/china-telecom-phone.json",
                                                     &error);
    if (!profile) return false;
    profile->reachability = platform::ReachabilityStatus::ReachableViaWWAN;
    platform::DeviceProfile::setCurrent(*profile);
    platform::Settings::shared().set("net.cellularInterface", "lo");
    platform::Settings::shared().set("bundle.resourcePath", std::string(PIRELOX_SOURCE_DIR) + "/resources");
    return true;
}

// The maker's gateway (vendor list with the China Telecom entry, configuration, uploads) and the China
// Telecom gateway over TLS, sharing one CA; their addresses and the CA go into the settings.
struct Gateways {
    Gateways() {
        auto ca = std::make_shared<gateways::TestCA>();
        gateways::MakerGateway::Options mo;
        mo.ca = ca;
        maker = std::make_unique<gateways::MakerGateway>(mo);
        gateways::TelecomGateway::Options to;
        to.ca = ca;
        telecom = std::make_unique<gateways::TelecomGateway>(to);
        maker->installSettings();
        telecom->installSettings(true);
        maker->setVendors({{"ct_sjl", gateways::TelecomGateway::kAppKey, gateways::TelecomGateway::kAppSecret}});
    }
    std::unique_ptr<gateways::MakerGateway> maker;
    std::unique_ptr<gateways::TelecomGateway> telecom;
};

inline std::string infoString() {
    const auto profile = platform::DeviceProfile::current();
    const std::string fields = std::string("cm-id,cm-secret,cu-id,cu-secret,") + gateways::TelecomGateway::kAppKey + "," +
                               gateways::TelecomGateway::kAppSecret + ",bench-scene,0";
    return GQSecurityUtils::encrypt3DES(fields, profile->bundleIdentifier.value_or("")).value_or("");
}

// Calls `start` with a result block and runs the main queue until the first result arrives.
template <typename Start>
std::optional<platform::Dictionary> awaitResult(Start start, double seconds) {
    auto got = std::make_shared<std::optional<platform::Dictionary>>();
    start([got](const platform::Dictionary& d) {
        if (!*got) *got = d;
    });
    platform::dispatch::MainQueue::shared().runUntil([&] { return got->has_value(); }, seconds);
    return *got;
}

inline std::string resultCode(const std::optional<platform::Dictionary>& d) {
    return d ? platform::stringValue(*d, "resultCode") : std::string("no result");
}

// The facade made and given the info string; "600000" when accepted.
inline std::string startFacade() {
    auto& sdk = GQCommonHandler::sharedInstance();
    const std::string info = infoString();
    return resultCode(awaitResult([&](auto b) { sdk.setAuthSDKInfo(info, b); }, 20));
}

inline std::optional<platform::Dictionary> verifyOnce(double timeout) {
    auto& sdk = GQCommonHandler::sharedInstance();
    return awaitResult([&](auto b) { sdk.getVerifyTokenWithTimeout(timeout, b); }, timeout + 5);
}

}  // namespace facaderig
