// KivUpload: the China Unicom client's reports to the carrier's log service (the setting
// "unicom.logServiceBaseURL", HTTPS on port 18080 by default): a log code at each milestone of a
// pre-check, and the redirect-cost report of a run that recorded hops. Fire and forget: a report
// that cannot be sent is lost and never affects the run. Reports go over verified TLS only, and each
// is given up at the client's time-out (KivMultConfig::getTimeout()) when the service keeps silent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "carriers/china-unicom/KivStatistics.h"
#include "platform/foundation/Value.h"

class KivUpload {
public:
    static constexpr const char* kLogPath = "/logserver/account/sdknopasswd";
    static constexpr const char* kCostPath = "/logserver/account/sdknopasswdcost";
    static constexpr const char* kServiceSetting = "unicom.logServiceBaseURL";
    static constexpr const char* kDefaultServiceBaseURL = "https://log.kiv-unicom.example:18080";

    static KivUpload& getInstance();

    // Built and sent on the report queue.
    void uploadLog(const std::string& code, const std::string& codeOrToken);
    // Built at once on the calling thread (the hops as they are now), sent on the report queue; an
    // empty list sends nothing.
    void send302Report(const std::vector<KivStatistics>& statistics, const std::optional<std::string>& msgId,
                       const std::optional<std::string>& accessCode, const std::optional<std::string>& error);

    platform::Dictionary buildParam(const std::string& code, const std::string& codeOrToken) const;
    platform::Dictionary build302Param(const std::vector<KivStatistics>& statistics,
                                       const std::optional<std::string>& msgId,
                                       const std::optional<std::string>& accessCode,
                                       const std::optional<std::string>& error) const;

    static std::string serviceURL(const char* path);

private:
    KivUpload() = default;
};
