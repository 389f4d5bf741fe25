// One unit of work of the core, and the outcome of each of its steps.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/net/InterfaceAddresses.h"

class NVKRequest;
class NVKResponse;
using NVKRequestRef = std::shared_ptr<NVKRequest>;
using NVKResponseRef = std::shared_ptr<NVKResponse>;
// A completion takes one response, or none.
using NVKCompletion = std::function<void(const NVKResponseRef&)>;

// What a request asks for: the operation the pipeline runs for it, on the service of its interface.
// A request's serviceType may hold any number; one outside this list runs nothing.
enum NVKServiceType : std::int64_t {
    NVKServiceTypeInitialize = 1,
    NVKServiceTypeParseSDKInfo = 2,
    NVKServiceTypeCheckEnv = 3,
    NVKServiceTypeCheckEnvAuthType = 4,
    NVKServiceTypeAccelerateVerify = 5,
    NVKServiceTypeVerifyToken = 6,
    NVKServiceTypeMaskNumber = 7,
    NVKServiceTypeLoginToken = 8,
    // Label the records of the switches; never run.
    NVKServiceTypeLoggerSwitch = 9,
    NVKServiceTypeUploadSwitch = 10,
    NVKServiceTypeDeleteCache = 11,
    NVKServiceTypeDebugLoginUI = 13,
    NVKServiceTypeHideLoading = 14,
    NVKServiceTypeDismissLoginViewController = 15,
};

class NVKRequest {
public:
    NVKRequest();

    static NVKRequestRef requestWithServiceType(std::int64_t serviceType);
    static NVKRequestRef requestWithRequestId(std::string requestId, std::string sessionId);

    // Set while the request is being built, read-only once it has been handed to the pipeline.
    std::int64_t serviceType = 0;
    std::int64_t milestone = 0;
    bool isNeedThread = true;
    bool isNeedTimer = true;

    // Written and read only under the guard lock once the pipeline runs the request.
    std::atomic<bool> isTimout{false};
    std::atomic<bool> isCalled{false};

    // "" means none.
    std::string requestId() const;
    void setRequestId(std::string v);
    std::string sessionId() const;
    void setSessionId(std::string v);

    // The call's arguments and the flags later steps add. Steps on different threads touch them, so
    // every access takes the request's field lock.
    platform::Dictionary params() const;
    platform::Value param(const std::string& key) const;
    bool hasParam(const std::string& key) const;
    void setParam(const std::string& key, platform::Value value);
    void removeParam(const std::string& key);

    // Parameters whose values are secret (the application's authentication info with its carrier
    // credentials, the number a check verifies): descriptions and monitor records show
    // kNVKMaskedValue in their place.
    static bool isSecretParam(const std::string& key);

    // Never shows the value of a secret parameter.
    std::string description() const;

    // The lock of the time-out guard, made by the time service when it takes the request.
    std::shared_ptr<std::mutex> guardLock() const;
    void setGuardLock(std::shared_ptr<std::mutex> lock);
    // Marks the request as answered unless the time-out has answered it already, in one step under
    // the guard lock. Answers NO when the time-out came first.
    bool markCalledUnlessTimedOut();

    // The request's reads of the interface list share one reading while it lives (set by the facade
    // when it makes the request; see platform/net/InterfaceAddresses.h).
    std::shared_ptr<platform::InterfaceReadingScope> interfaceReading;

private:
    mutable std::mutex fieldsMutex_;
    std::string requestId_;
    std::string sessionId_;
    platform::Dictionary params_;
    std::shared_ptr<std::mutex> guardLock_;
};

class NVKResponse {
public:
    bool isSuccess = false;
    std::string resultCode;  // "" means none
    std::string msg;
    std::string carrierTraceId;
    std::string carrierSdkCode;
    std::string carrierSdkMsg;
    std::optional<bool> isCache;
    std::string vorpTraceId;
    std::string number;
    std::string accessCode;
    double expiredTime = 0;
    platform::Value carrierResultData;
    std::string token;
    bool isGetLoginCodeResult = false;
    std::optional<bool> isChecked;
    std::string url;
    std::string privacyName;
    std::string privacyUrl;
    std::int64_t operatorId = 0;
    bool isNeedUpdateMaskPhone = false;

    // Never shows the access code, the token or the number.
    std::string description() const;
    // carrierResultData with every text that holds the access code or the token masked (the carrier's
    // raw result may repeat them).
    platform::Value maskedCarrierResultData() const;
};

// What the description prints in place of a secret that is present.
inline constexpr const char* kNVKMaskedValue = "<masked>";
