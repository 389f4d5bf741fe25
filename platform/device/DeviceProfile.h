// DeviceProfile: the facts an iOS device would report (system, model, bundle, SIM providers, radio,
// reachability, screen). The host program loads one from JSON; tests build one and set it directly.
// The current profile is process-wide; reads take a snapshot, so a profile never changes under a reader.
//
// JSON form (the // notes are annotations, not part of the file; every member is optional, unknown
// members are ignored, a member of the wrong type is an error; resources/profiles/ holds an example):
//
// {
//   "systemVersion": "13.5",                 // text; "" when absent
//   "modelIdentifier": "iPhone12,1",         // text; when absent: uname's machine field
//                                            //   (on a simulator profile: $SIMULATOR_MODEL_IDENTIFIER)
//   "simulator": false,                      // boolean: the library runs on a simulator
//   "deviceKind": "iPhone",                  // text ("model" of the device); "" when absent
//   "bundle": {
//     "identifier": "com.example.app",       // text; absent means the bundle has none
//     "info": { "CFBundleShortVersionString": "1.0.0", "CFBundleName": "Demo" }   // any JSON values
//   },
//   "telephony": {
//     "defaultCarrier": Carrier or null,     // the single subscriber provider; when absent, the provider
//                                            //   of slot "0000000100000001", else the first provider
//     "serviceProviders": {                  // per-slot providers; absent means the system gives none
//       "0000000100000001": Carrier, "0000000100000002": Carrier },
//     "dataServiceIdentifier": "0000000100000002",           // text; absent means none
//     "radioAccessTechnology": {                             // per slot
//       "0000000100000001": "CTRadioAccessTechnologyLTE" }
//   },
//   "statusBarCarrierName": "中国电信",       // text; absent means the status bar shows none
//   "reachability": "cellular",              // "none" (default), "wifi" or "cellular"
//   "screen": { "width": 375, "height": 812, "scale": 3,
//               "safeAreaInsets": { "top": 44, "left": 0, "bottom": 34, "right": 0 },
//               "statusBarHeight": 44 },
//   "interfaceAddresses": [                  // replaces the real interface list when present
//     { "interface": "pdp_ip0", "family": "ipv4", "address": "10.1.2.3", "up": true } ]
// }
//
// Carrier: { "carrierName": text, "mobileCountryCode": text, "mobileNetworkCode": text,
//            "isoCountryCode": text }, each member optional (absent = the system reports none).
//
// The system offers the per-slot providers from version 12.0 and the data-service identifier from 13.0,
// as the real system does; below those versions the members above are not consulted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform {

// Slot keys of the per-service providers.
inline constexpr const char* kSlot1ServiceIdentifier = "0000000100000001";
inline constexpr const char* kSlot2ServiceIdentifier = "0000000100000002";

struct CarrierInfo {
    std::optional<std::string> carrierName;
    std::optional<std::string> mobileCountryCode;
    std::optional<std::string> mobileNetworkCode;
    std::optional<std::string> isoCountryCode;
    bool operator==(const CarrierInfo&) const = default;
};

// Internet reachability, numbered as the reachability helper reports it.
enum class ReachabilityStatus : int { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

struct ScreenInfo {
    double width = 375;
    double height = 812;
    double scale = 2;
    EdgeInsets safeAreaInsets;
    double statusBarHeight = 20;
    bool operator==(const ScreenInfo&) const = default;
};

// One entry of the interface list as getifaddrs gives it (IPv4 and IPv6 only).
struct InterfaceAddress {
    std::string interface;
    bool ipv6 = false;
    std::string address;
    bool up = true;
    bool operator==(const InterfaceAddress&) const = default;
};

struct DeviceProfile {
    std::string systemVersion;
    std::optional<std::string> modelIdentifier;
    bool simulator = false;
    std::string deviceKind;

    std::optional<std::string> bundleIdentifier;
    Dictionary bundleInfo;

    std::optional<CarrierInfo> defaultCarrier;
    std::optional<std::map<std::string, CarrierInfo>> serviceProviders;
    std::optional<std::string> dataServiceIdentifier;
    std::map<std::string, std::string> radioAccessTechnology;

    std::optional<std::string> statusBarCarrierName;
    ReachabilityStatus reachability = ReachabilityStatus::NotReachable;
    ScreenInfo screen;

    // When set, stands in for the real interface list.
    std::optional<std::vector<InterfaceAddress>> interfaceAddresses;

    // The system version read as a number the way Foundation's doubleValue reads text: the leading
    // decimal number ("12.4.1" gives 12.4), 0 when there is none.
    double systemVersionNumber() const;
    // The model identifier in force: the profile's, else the simulator's variable on a simulator
    // profile, else uname's machine field; none when none of them gives text.
    std::optional<std::string> resolvedModelIdentifier() const;
    // The single subscriber provider (see defaultCarrier above).
    std::optional<CarrierInfo> effectiveDefaultCarrier() const;
    // Whether the system offers the per-slot providers (12.0) and the data-service identifier (13.0).
    bool offersServiceProviders() const { return systemVersionNumber() >= 12.0; }
    bool offersDataServiceIdentifier() const { return systemVersionNumber() >= 13.0; }
    // The radio technology of the data slot, else slot 1, else any slot; none without a radio.
    std::optional<std::string> currentRadioAccessTechnology() const;

    // Parses the JSON form above; none with a message in *error for text that is not JSON, a root that
    // is not an object, or a member of the wrong type.
    static std::optional<DeviceProfile> fromJSON(std::string_view text, std::string* error = nullptr);
    static std::optional<DeviceProfile> loadFile(const std::string& path, std::string* error = nullptr);

    // The process-wide profile. Until one is set, a default profile (no SIM, not reachable, model
    // from uname).
    static std::shared_ptr<const DeviceProfile> current();
    static void setCurrent(DeviceProfile profile);
    // Changes a copy of the current profile and installs it (tests).
    template <class F>
    static void update(F&& change) {
        DeviceProfile p = *current();
        change(p);
        setCurrent(std::move(p));
    }
    // Back to the default profile.
    static void resetCurrent();
    // Counts setCurrent calls; lets readers cache facts worked out from a profile.
    static std::uint64_t generation();
};

// uname's machine field, or none.
std::optional<std::string> unameMachine();

}  // namespace platform
