// KivAccOpen: one pre-check run, made per entry call and never reused. It picks the session key,
// builds the signed query and the headers, sends the request over the route of the net type, reads
// the gateway's enciphered answer, sends the log codes and the redirect-cost report, and hands its
// one result to its KivResultUtils.
#pragma once

#include <memory>
#include <string>

#include "carriers/china-unicom/KivNetHelper.h"
#include "carriers/china-unicom/KivResultUtils.h"
#include "platform/foundation/Value.h"

class KivAccOpen : public std::enable_shared_from_this<KivAccOpen> {
public:
    enum RequestType { Verification = 0, AccessCode = 1, Login = 3 };

    // `timeout` is this run's own (seconds; <= 0: 5 s).
    static std::shared_ptr<KivAccOpen> initWithListener(std::shared_ptr<KivResultUtils> resultUtils, double timeout);

    // Performs the run; the socket route runs synchronously on the calling thread.
    void getAccessCode(int netType, int type);

    platform::Dictionary getPrecheckParam(const std::string& wrappedKey, int type) const;
    platform::Dictionary buildPreHeader() const;
    void preCheckResult(const platform::Dictionary& answer, int type);
    void errorResult(const std::shared_ptr<platform::Error>& error);

    const std::string& kivAESKey() const { return kivAESKey_; }
    const std::shared_ptr<KivResultUtils>& kivResultUtils() const { return kivResultUtils_; }
    const std::shared_ptr<KivNetHelper>& kivNetHelper() const { return kivNetHelper_; }

private:
    KivAccOpen() = default;
    void sendCostReport(const std::string& code);

    std::string kivAESKey_;
    std::shared_ptr<KivResultUtils> kivResultUtils_;
    std::shared_ptr<KivNetHelper> kivNetHelper_;
};
