// ZVServiceLogReport: sends one log record of the client to the log service ("/log/logReport", port
// 9443 by default), its header signed with the uppercase hexadecimal MD5 of "2.0", appid, systemtime,
// msgid, "@" and the signing secret. The secret is a setting ("hollin.logSignSecret") with no
// built-in value; without one nothing is sent. The record never carries the scrip, the token or the
// app key. The service neither passes on nor finishes its chain; `setSentHandler` learns when the
// record's request has ended, also when the log service answered with a redirect (not followed).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "carriers/china-mobile/ZVBusiness/ZVService.h"

class ZVServiceLogReport : public ZVService {
public:
    static constexpr const char* kPath = "/log/logReport";
    static constexpr const char* kDomainKey = "M007";

    explicit ZVServiceLogReport(const ZVServiceNetworkClass& networkClass) : ZVService(networkClass) {}

    std::string className() const override { return "ZVServiceLogReport"; }

    static platform::Dictionary necessaryRequestHeadKeys();
    static platform::Dictionary necessaryBodyHeadFieldKeys();
    static platform::Dictionary necessaryLogReportKeys();

    std::optional<std::string> URL() const override;
    std::optional<std::string> URLWithDomainConfig(const platform::Value& domainConfig) const override;

    bool shouldAccessServiceGateway() override { return !shouldCloseLogReport(); }
    std::optional<platform::URLRequest> serviceRequest() override;
    void accessServiceWithData(const platform::Value& data, const platform::Value& results,
                               ZVServiceCompletion completion) override;
    // The record's request has ended unsent.
    void serviceNetworkDisposedRedirectionResponse(const platform::URLResponse& response) override;

    // Runs once when the record's request has ended or was not sent.
    void setSentHandler(std::function<void(bool sent)> handler) { sentHandler_ = std::move(handler); }

    // The header sign of a record.
    static std::string signature(const std::string& appid, const std::string& systemtime, const std::string& msgid,
                                 const std::string& secret);

private:
    void sent(bool ok);
    std::function<void(bool)> sentHandler_;
};
