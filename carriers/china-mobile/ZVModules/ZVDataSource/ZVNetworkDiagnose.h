// ZVNetworkDiagnose: the network facts of one diagnosis (reachability, the SIM carriers, the carrier
// that carries data, the radio generation) and the code tables of carrier names, radio technologies
// and network types. Made for one diagnosis and dropped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/DeviceProfile.h"
#include "platform/telephony/Telephony.h"

// Reachability flags, numbered as the system's.
inline constexpr std::uint32_t kZVReachabilityFlagReachable = 1u << 1;
inline constexpr std::uint32_t kZVReachabilityFlagConnectionRequired = 1u << 2;
inline constexpr std::uint32_t kZVReachabilityFlagConnectionOnTraffic = 1u << 3;
inline constexpr std::uint32_t kZVReachabilityFlagInterventionRequired = 1u << 4;
inline constexpr std::uint32_t kZVReachabilityFlagConnectionOnDemand = 1u << 5;
inline constexpr std::uint32_t kZVReachabilityFlagIsWWAN = 1u << 18;

// The single-SIM service key.
inline constexpr const char* kZVSingleSIMKey = "0000000100000001";

class ZVNetworkDiagnose {
public:
    ZVNetworkDiagnose();

    float osVersion() const { return osVersion_; }
    std::uint32_t reachabilityFlags() const;
    bool isReachable() const;
    // "0" not reachable, "1" cellular, "2" otherwise.
    std::string reachableType() const;
    // Service key to carrier, only carriers that report a country code.
    std::map<std::string, platform::CarrierInfo> carrierInfo() const;
    // Service key to radio access technology name.
    std::map<std::string, std::string> generationInfo() const;
    // The name of the carrier that carries data; "未知" when it cannot be told.
    std::string networkCarrierName() const;

    // Option 0: name to "1", "2", "3" or "0"; option 1: code to "中国移动" ... or "未知"; "" otherwise.
    static std::string carrierConvertWithString(const std::optional<std::string>& text, int option);
    // Option 0: radio technology to "1", "2", "3" or "0"; option 1: code to "2G", "3G", "4G" or "未知".
    static std::string generationConvertWithString(const std::optional<std::string>& text, int option);
    // Option 0: code to label ("数据", "WiFi", "WiFi+数据"; "0" otherwise); option 1: label to code
    // ("无网络" otherwise).
    static std::string reachabilityConvertWithString(const std::optional<std::string>& text, int option);

    // The telephony object's getter of that name (the per-service providers and radio technologies,
    // the data-service identifier), as a value; null when it has none or gives nothing.
    platform::Value telephonyNetworkInfoPerformGetterWithName(const std::string& name) const;

private:
    float osVersion_;
    std::string reachabilityHost_;
    platform::TelephonyNetworkInfo telephonyNetworkInfo_;
};
