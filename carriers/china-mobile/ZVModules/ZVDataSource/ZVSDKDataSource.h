// ZVSDKDataSource: the request data of every China Mobile request (device, application, identity and
// network facts, fresh random identifiers) and the per-install identifier.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// Request data key of the carrier's public-key certificate (word hexadecimal text, see
// ZVSDKSecure::certificateDataFromHexString); its value is the setting "hollin.publicKeyCertificate".
inline constexpr const char* kZVPublicKeyCertificateKey = "com.hollinuisdk.publickey.certificate";
inline constexpr const char* kZVPublicKeyCertificateSetting = "hollin.publicKeyCertificate";

class ZVSDKDataSource {
public:
    // Builds requestData on the calling thread, then on the main thread (at once when already on
    // it, else queued on the main queue) adds networkDiagnoseInfo and calls the completion.
    static void generateDataCompletion(std::function<void(platform::Dictionary data)> completion);
    static platform::Dictionary requestData();
    // "mobilesystem", "mobilebrand", "mobilemodel", "idfv", "imei", "imsi".
    static platform::Dictionary deviceInfo();
    // The per-install identifier (32 lowercase hexadecimal digits), made and stored on first use.
    static std::string uniqueId();
    static platform::Dictionary networkDiagnoseInfo();
    // The cellular interface has an IPv4 or IPv6 address.
    static bool isCellOpened();
    // "<interface>/ipv4" or "/ipv6" to the address (the last listed wins), over the interfaces that are
    // up; none when the list cannot be read.
    static std::optional<platform::Dictionary> ipInfo();
    // {"ipv4": [...], "ipv6": [...]}: of the named interface, or of every interface for anything but
    // text; none when ipInfo is empty or absent.
    static std::optional<platform::Dictionary> ipListInfoWithInterfaceName(const platform::Value& interfaceName);
};
