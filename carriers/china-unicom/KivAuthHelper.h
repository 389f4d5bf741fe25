// KivAuthHelper: the China Unicom client's facade. Each entry operation returns at once and runs one
// pre-check (KivAccOpen) on the client's work queue; its listener is called exactly once, on the
// main queue, with {"resultCode" "0"/"1"/"2", "resultMsg", "resultData", "traceId"}.
//
// Net type 0: cellular is the route (system HTTPS); anything else: the TLS socket bound to the
// cellular address. Each run keeps its own time-out (seconds; <= 0: 5 s).
#pragma once

#include <functional>
#include <string>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Value.h"

class KivAuthHelper {
public:
    using Listener = std::function<void(const platform::Dictionary&)>;

    static KivAuthHelper& getInstance();
    static std::string sdkVersion();

    void initWithAppId(const std::string& appId, const std::string& appSecret);
    void getAccessCode(double timeout, int netType, Listener listener);
    void mobileAuth(double timeout, int netType, Listener listener);
    void login(double timeout, int netType, Listener listener);

    // Entry calls whose listener has not been called yet.
    static int runsInFlight();

private:
    KivAuthHelper();
    void start(double timeout, int netType, int type, Listener listener);

    platform::dispatch::QueueRef workQueue_;
};
