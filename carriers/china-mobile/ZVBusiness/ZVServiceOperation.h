// ZVServiceOperation: runs the China Mobile client's service chains. Stands in for the carrier's own
// orchestrator, written from what its callers rely on.
//
// One run: the request data (ZVSDKDataSource) with the run's settings and "SDK_CONFIG"; the number
// fetch (the cached scrip while it lasts, otherwise the get-phone chain, which for a China Unicom or
// China Telecom SIM follows the gateway's redirect and notifies the China Mobile gateway); then, for
// a token, the token chain with the scrip. Contract:
//   - the completion runs exactly once per run, on the main thread, within the run's time-out
//     ("timeOut", milliseconds) plus the time to reach the main queue; a run that has not ended by
//     then answers "200023";
//   - a chain whose gateway is closed (no network, client or wap switched off) ends at once with
//     kZVGatewayClosedCode, never silently;
//   - result: "resultCode" ("103000" success), "desc", "traceId", and from the services "operatortype",
//     "securityPhone" and, for a token, "token" (and "openId" for capability "200"); absent values are
//     left out;
//   - info: the request data of the run (without the app key, the data's private key or the
//     certificate), the number fetch's "securityPhone", "operatortype", "operatorName", "phonescrip",
//     "phonescripED", and the interface logs;
//   - success is YES only when a masked number (number fetch) or a token (token chain) was obtained.
//
// The run's settings ("requestType", "userCapaid", "timeOut") are taken when the operation is called
// and travel with the run: a caller that stores them in memory storage and then calls an operation
// without explicit settings gets the values stored at that moment; callers that may race with another
// caller pass them explicitly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "carriers/china-mobile/ZVBusiness/ZVService.h"
#include "platform/foundation/Value.h"

// Ends a chain whose gateway cannot be reached (see above).
inline constexpr const char* kZVGatewayClosedCode = "200022";
// The run's own time-out.
inline constexpr const char* kZVTimeoutCode = "200023";
inline constexpr const char* kZVSuccessCode = "103000";

// The settings a run works under.
struct ZVOperationSettings {
    std::string requestType;
    platform::Value userCapaid;  // as stored; null when none
    double timeOutMs = 8000;

    // What memory storage holds now ("timeOut" missing or not above 0: 8000 ms).
    static ZVOperationSettings fromMemory();
};

class ZVServiceOperation {
public:
    ZVServiceOperation() = delete;

    using Completion = std::function<void(const platform::Value& result, bool success, const platform::Value& info)>;

    // The number fetch.
    static void performGetPhoneServiceCompletion(Completion completion);
    static void performGetPhoneServiceCompletion(Completion completion, const ZVOperationSettings& settings);

    // The token chain; with useGetPhone YES the number is fetched first (or taken from the cached
    // scrip); with NO the given data (the info of an earlier number fetch) stands in for it, or, when
    // it holds no scrip, the cached scrip record while it lasts.
    static void performLoginServiceUseGetPhone(bool useGetPhone, Completion completion);
    static void performLoginServiceUseGetPhone(bool useGetPhone, Completion completion, const ZVOperationSettings& settings);
    static void performLoginServiceUseGetPhone(bool useGetPhone, const platform::Value& data, Completion completion);
    static void performLoginServiceUseGetPhone(bool useGetPhone, const platform::Value& data, Completion completion,
                                               const ZVOperationSettings& settings);
    // The token chain for a request type (the verification token passes "mobileAuth_ios" and YES).
    static void performLoginServiceForType(const std::string& requestType, bool useGetPhone, Completion completion);
    static void performLoginServiceForType(const std::string& requestType, bool useGetPhone, Completion completion,
                                           ZVOperationSettings settings);

    // One log record through the log-report service; never waits. The completion (callers pass
    // none) runs on the main thread once the record was handed to the network.
    static void performLogServiceWithData(const platform::Value& data, std::function<void()> completion);

    // The key of the scrip cache in memory and persistent storage.
    static const char* scripCacheKey();

    // Runs that have not ended yet, log records included (tests: nothing is left running).
    static std::int64_t activeRuns();
    // The network class of the chains started from now on; empty: the package's ZVNetworkManager.
    static void setNetworkClass(ZVServiceNetworkClass networkClass);
};
