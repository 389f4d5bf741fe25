// NVKMonitor: the single entry point for recording monitor events (types 1 to 22), and
// NVKMonitorUploadInfo, the fields of one event.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/NVKRequest.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

// The events counted; each has one action name. The recording calls take any number: one outside
// 1 to 22 has no action name and records nothing.
enum NVKMonitorType : std::int64_t {
    NVKMonitorTypeAuthPageStart = 1,
    NVKMonitorTypeAuthPageReturn = 2,
    NVKMonitorTypeAuthPageSwitch = 3,
    NVKMonitorTypeAuthPageProtocol = 4,
    NVKMonitorTypeAuthPageLogin = 5,
    // The carriers' answers.
    NVKMonitorTypeCarrierVerifyToken = 6,
    NVKMonitorTypeCarrierPrefetchNumber = 7,
    NVKMonitorTypeCarrierPageNumber = 8,
    NVKMonitorTypeCarrierLoginToken = 9,
    // The maker's gateway and the environment.
    NVKMonitorTypeVendorListRefused = 10,
    NVKMonitorTypeVendorList = 11,
    NVKMonitorTypeCarrierChange = 12,
    // The application's results.
    NVKMonitorTypeAccelerateVerify = 13,
    NVKMonitorTypeVerifyToken = 14,
    NVKMonitorTypePrefetchNumber = 15,
    NVKMonitorTypeLoginCode = 16,
    NVKMonitorTypeLoginToken = 17,
    NVKMonitorTypeCheck = 18,
    NVKMonitorTypeQuitAuth = 19,
    NVKMonitorTypeUploadEnable = 20,
    NVKMonitorTypeLoggerEnable = 21,
    NVKMonitorTypeCrash = 22,
};

class NVKMonitorUploadInfo {
public:
    // Takes the vendor key of the current vendor configuration.
    NVKMonitorUploadInfo();

    bool isSuccess = false;
    std::optional<platform::Date> startDate;
    std::optional<platform::Date> endDate;
    std::optional<std::string> vendorKey;
    std::optional<std::string> failRet;
    std::optional<std::string> requestId;
    std::optional<std::string> sessionId;
    std::optional<std::string> carrierTraceId;
    std::optional<std::string> carrierSdkCode;
    std::optional<std::string> carrierSdkMsg;
    std::optional<std::string> authSdkCode;
    std::optional<std::string> isCache;
    std::optional<std::string> vorpTraceId;
    std::optional<std::string> carrierUrl;
    std::optional<std::string> isFullScreen, isVertical, isChecked, isCheckboxHidden, isCarrierChanged, isCrashDependencied;
    std::optional<platform::Dictionary> apiParams;
    std::optional<platform::Value> carrierFailedResultData;

    // The "u" object of a monitor record, with the configuration's extension data as "et".
    platform::Dictionary toDictionary() const;
    // The same with the extension data read earlier.
    platform::Dictionary toDictionary(const std::optional<std::string>& extensionData) const;
};

class NVKMonitor {
public:
    // Records one event; YES when the record was handed to the store.
    static bool monitorWithType(std::int64_t type, std::optional<platform::Date> startDate, const NVKRequestRef& request,
                                const NVKResponseRef& response, std::optional<std::int64_t> apiLevel);
    // The action name, or none for a type outside 1 to 22.
    static std::optional<std::string> getActionWithMonitorType(std::int64_t type);
    static bool isRealtimeWithMonitorType(std::int64_t type);
    // The carrier prefix of an action name: "cmcc", "ctcc", "cucc" or "unknown".
    static std::string buildActionPrefix(const std::optional<std::string>& vendorKey);

    // Sees every event as it is recorded, with a copy of the request's parameters at that moment, on
    // the recording thread (tests observe the flags that live in the parameters only while recorded).
    using Observer = std::function<void(std::int64_t type, const NVKRequestRef& request, const NVKResponseRef& response,
                                        const platform::Dictionary& params)>;
    static void setObserver(Observer observer);
};
