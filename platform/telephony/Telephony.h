// Telephony and reachability facts, read from the current device profile. A TelephonyNetworkInfo is a
// snapshot taken when it is made, as a new telephony-information object would be.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/device/DeviceProfile.h"

namespace platform {

class TelephonyNetworkInfo {
public:
    TelephonyNetworkInfo() : profile_(DeviceProfile::current()) {}
    explicit TelephonyNetworkInfo(std::shared_ptr<const DeviceProfile> profile) : profile_(std::move(profile)) {}

    // The single subscriber provider; none when the device reports none.
    std::optional<CarrierInfo> subscriberCellularProvider() const { return profile_->effectiveDefaultCarrier(); }

    // Per-slot providers, offered from system version 12.0; none when the system gives no dictionary
    // (or does not offer it).
    bool offersServiceSubscriberCellularProviders() const { return profile_->offersServiceProviders(); }
    std::optional<std::map<std::string, CarrierInfo>> serviceSubscriberCellularProviders() const {
        if (!offersServiceSubscriberCellularProviders()) return std::nullopt;
        return profile_->serviceProviders;
    }

    // Identifier of the slot that carries data, offered from system version 13.0.
    bool offersDataServiceIdentifier() const { return profile_->offersDataServiceIdentifier(); }
    std::optional<std::string> dataServiceIdentifier() const {
        if (!offersDataServiceIdentifier()) return std::nullopt;
        return profile_->dataServiceIdentifier;
    }

    // Radio access technology names such as "CTRadioAccessTechnologyLTE".
    std::optional<std::string> currentRadioAccessTechnology() const { return profile_->currentRadioAccessTechnology(); }
    std::map<std::string, std::string> serviceCurrentRadioAccessTechnology() const {
        return profile_->radioAccessTechnology;
    }

private:
    std::shared_ptr<const DeviceProfile> profile_;
};

// The carrier name the status bar shows, or none.
inline std::optional<std::string> statusBarCarrierName() { return DeviceProfile::current()->statusBarCarrierName; }

// Internet reachability as the system's reachability reports it for a host (the device profile decides;
// the host name only labels the probe).
class NetworkReachability {
public:
    static NetworkReachability reachabilityWithHostName(std::string host) { return NetworkReachability(std::move(host)); }
    static NetworkReachability reachabilityForInternetConnection() { return NetworkReachability("0.0.0.0"); }

    ReachabilityStatus currentReachabilityStatus() const { return DeviceProfile::current()->reachability; }
    const std::string& hostName() const { return host_; }

private:
    explicit NetworkReachability(std::string host) : host_(std::move(host)) {}
    std::string host_;
};

}  // namespace platform
