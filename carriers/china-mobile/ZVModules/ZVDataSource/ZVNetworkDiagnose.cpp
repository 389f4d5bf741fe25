/*
 * Works out which network the device is on by asking the reachability and telephony objects and
 * reducing their replies to short codes. The instance methods build on each other: reachableType
 * needs isReachable, which needs reachabilityFlags, and networkCarrierName chooses among the
 * entries of carrierInfo. Nothing is cached but the system version and the host name, so two calls
 * can differ if the network changes. The static converters hold no state and translate between
 * codes and names.
 */
#include "carriers/china-mobile/ZVModules/ZVDataSource/ZVNetworkDiagnose.h"

#include "carriers/china-mobile/ZVModules/ZVLogger/ZVConsoleLogger.h"
#include "platform/foundation/Settings.h"

using namespace platform;

namespace {

constexpr const char* kUnknown = "未知";

// Decides which entries count as a carrier. networkCarrierName goes by the size of the filtered
// map, so letting other entries in would change its choice.
bool hasCountryCode(const CarrierInfo& c) { return c.mobileCountryCode.has_value(); }

}  // namespace

ZVNetworkDiagnose::ZVNetworkDiagnose()
    : osVersion_(static_cast<float>(DeviceProfile::current()->systemVersionNumber())),
      reachabilityHost_(Settings::shared().value("hollin.reachabilityHost", "www.example.com")) {}

// Translates the three-way status into flag bits, so that isReachable and reachableType can test
// bits: Wi-Fi gives 2, cellular gives 2 + 262144 = 262146, and no connection gives 0.
std::uint32_t ZVNetworkDiagnose::reachabilityFlags() const {
    switch (NetworkReachability::reachabilityWithHostName(reachabilityHost_).currentReachabilityStatus()) {
        case ReachabilityStatus::ReachableViaWiFi: return kZVReachabilityFlagReachable;
        case ReachabilityStatus::ReachableViaWWAN: return kZVReachabilityFlagReachable | kZVReachabilityFlagIsWWAN;
        case ReachabilityStatus::NotReachable: break;
    }
    return 0;
}

bool ZVNetworkDiagnose::isReachable() const {
    const std::uint32_t f = reachabilityFlags();
    if (!(f & kZVReachabilityFlagReachable)) return false;
    // A link that must first be brought up counts only when that can happen without the user.
    // Flags 2 + 4 + 8 = 14 (on traffic) give true; adding 16 (intervention required) gives false.
    if (!(f & kZVReachabilityFlagConnectionRequired)) return true;
    const bool automatic = (f & (kZVReachabilityFlagConnectionOnDemand | kZVReachabilityFlagConnectionOnTraffic)) != 0;
    return automatic && !(f & kZVReachabilityFlagInterventionRequired);
}

std::string ZVNetworkDiagnose::reachableType() const {
    const std::uint32_t f = reachabilityFlags();
    // isReachable takes a reading of its own, so both readings must say reachable. The cellular
    // bit below comes from the first one.
    if (f == 0 || !isReachable()) return "0";
    return (f & kZVReachabilityFlagIsWWAN) ? "1" : "2";
}

std::map<std::string, CarrierInfo> ZVNetworkDiagnose::carrierInfo() const {
    std::map<std::string, CarrierInfo> out;
    if (auto single = telephonyNetworkInfo_.subscriberCellularProvider(); single && hasCountryCode(*single)) {
        // Stored under the fixed service key. If the per-service list below has the same key, its
        // entry replaces this one, so one SIM is not counted twice.
        out[kZVSingleSIMKey] = *single;
    }
    // Below 12.0 the per-service list is not asked, so the map holds at most one entry there.
    if (osVersion_ >= 12.0f) {
        if (auto perService = telephonyNetworkInfo_.serviceSubscriberCellularProviders()) {
            for (const auto& [key, carrier] : *perService) {
                if (hasCountryCode(carrier)) out[key] = carrier;
            }
        }
    }
    return out;
}

std::map<std::string, std::string> ZVNetworkDiagnose::generationInfo() const {
    std::map<std::string, std::string> out;
    // Uses the same keys as carrierInfo, which lets a caller find a carrier's radio technology by
    // its service key.
    if (auto current = telephonyNetworkInfo_.currentRadioAccessTechnology()) out[kZVSingleSIMKey] = *current;
    if (osVersion_ >= 12.0f) {
        for (const auto& [key, tech] : telephonyNetworkInfo_.serviceCurrentRadioAccessTechnology()) out[key] = tech;
    }
    return out;
}

std::string ZVNetworkDiagnose::networkCarrierName() const {
    const auto carriers = carrierInfo();
    // A lone carrier is the answer without asking which service carries data. With none, or more
    // than two, no choice is made.
    if (carriers.size() == 1) return carriers.begin()->second.carrierName.value_or(kUnknown);
    if (carriers.size() != 2) return kUnknown;
    // Two carriers can only come from the per-service list, so this point is reached from 12.0 up.
    // From 13.0 the data service is asked for by identifier, and 12.x falls through to the status
    // bar.
    if (osVersion_ >= 13.0f) {
        auto id = telephonyNetworkInfo_.dataServiceIdentifier();
        if (!id) return kUnknown;
        auto it = carriers.find(*id);
        // The data service may have been filtered out by carrierInfo for lack of a country code;
        // the name is then unknown.
        if (it == carriers.end()) return kUnknown;
        return it->second.carrierName.value_or(kUnknown);
    }
    // Earlier systems only show the data carrier in the status bar.
    return statusBarCarrierName().value_or(kUnknown);
}

std::string ZVNetworkDiagnose::carrierConvertWithString(const std::optional<std::string>& text, int option) {
    if (!text) return {};
    const std::string& t = *text;
    // Matches part of the name, so "移动" and "中国移动" both give "1". The other direction compares the
    // whole code: "2" gives "中国联通", and "0" gives "未知".
    if (option == 0) {
        if (t.find("移动") != std::string::npos) return "1";
        if (t.find("联通") != std::string::npos) return "2";
        if (t.find("电信") != std::string::npos) return "3";
        return "0";
    }
    if (option == 1) {
        if (t == "1") return "中国移动";
        if (t == "2") return "中国联通";
        if (t == "3") return "中国电信";
        return kUnknown;
    }
    return {};
}

std::string ZVNetworkDiagnose::generationConvertWithString(const std::optional<std::string>& text, int option) {
    if (!text) return {};
    const std::string& t = *text;
    if (option == 0) {
        static const char* k2G[] = {"CTRadioAccessTechnologyEdge", "CTRadioAccessTechnologyGPRS",
                                    "CTRadioAccessTechnologyCDMA1x"};
        static const char* k3G[] = {"CTRadioAccessTechnologyHSDPA",        "CTRadioAccessTechnologyWCDMA",
                                    "CTRadioAccessTechnologyHSUPA",        "CTRadioAccessTechnologyCDMAEVDORev0",
                                    "CTRadioAccessTechnologyCDMAEVDORevA", "CTRadioAccessTechnologyCDMAEVDORevB",
                                    "CTRadioAccessTechnologyeHRPD"};
        for (const char* n : k2G) {
            if (t == n) return "1";
        }
        for (const char* n : k3G) {
            if (t == n) return "2";
        }
        if (t == "CTRadioAccessTechnologyLTE") return "3";
        // A name outside the tables ends here, as does the empty text that networkDiagnoseInfo
        // passes when a carrier has no known technology.
        return "0";
    }
    if (option == 1) {
        if (t == "1") return "2G";
        if (t == "2") return "3G";
        if (t == "3") return "4G";
        return kUnknown;
    }
    return {};
}

std::string ZVNetworkDiagnose::reachabilityConvertWithString(const std::optional<std::string>& text, int option) {
    if (!text) return {};
    // One table serves both directions. Option 0 goes from code to label here, the reverse of the
    // two converters above: "3" gives "WiFi+数据", and option 1 turns that back into "3".
    static const std::pair<const char*, const char*> kLabels[] = {{"1", "数据"}, {"2", "WiFi"}, {"3", "WiFi+数据"}};
    if (option == 0) {
        for (const auto& [code, label] : kLabels) {
            if (*text == code) return label;
        }
        return "0";
    }
    if (option == 1) {
        for (const auto& [code, label] : kLabels) {
            if (*text == label) return code;
        }
        return "无网络";
    }
    return {};
}

Value ZVNetworkDiagnose::telephonyNetworkInfoPerformGetterWithName(const std::string& name) const {
    if (name == "serviceSubscriberCellularProviders") {
        auto providers = telephonyNetworkInfo_.serviceSubscriberCellularProviders();
        if (!providers) return {};
        Dictionary out;
        // A carrier without a name keeps its key with an empty text. Carriers without a country
        // code are listed too, unlike in carrierInfo.
        for (const auto& [key, c] : *providers) out[key] = c.carrierName ? Value(*c.carrierName) : Value("");
        return out;
    }
    if (name == "serviceCurrentRadioAccessTechnology") {
        // The technologies come as a plain map, which cannot say "not offered". Asking first keeps
        // null apart from an empty dictionary.
        if (!telephonyNetworkInfo_.offersServiceSubscriberCellularProviders()) return {};
        Dictionary out;
        for (const auto& [key, tech] : telephonyNetworkInfo_.serviceCurrentRadioAccessTechnology()) out[key] = tech;
        return out;
    }
    if (name == "dataServiceIdentifier") {
        auto id = telephonyNetworkInfo_.dataServiceIdentifier();
        return id ? Value(*id) : Value();
    }
    if (name == "currentRadioAccessTechnology") {
        auto tech = telephonyNetworkInfo_.currentRadioAccessTechnology();
        return tech ? Value(*tech) : Value();
    }
    return {};
}
