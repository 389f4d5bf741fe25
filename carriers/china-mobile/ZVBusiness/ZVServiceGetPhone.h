// ZVServiceGetPhone: the number fetch. Stands in for the carrier's own get-phone service, written
// from what its callers rely on. It posts a signed request to the China Mobile gateway from the
// cellular interface (the gateway identifies the SIM by the traffic's origin): for a China Mobile SIM
// the gateway answers {"resultCode", "desc", "securityPhone", "phonescrip", "phonescripED",
// "operatorName"}; for another carrier's SIM it redirects, and ZVServiceNotifyGetPhone takes over.
//
// Request: POST <host>/unisdk/rs/getPrePhonescrip?ver=2.0, header "appid", "traceId", "sdkVersion",
// "interfaceVersion" "2.0"; JSON body "appid", "msgid", "traceId", "timestamp" (the data's
// "requestTime"), "version" "2.0", "userCapaid", "requestType", "operatortype", "networktype",
// "clienttype" and "sign", the lowercase hexadecimal MD5 of version, appid, msgid, timestamp and
// appkey joined without separators (the app key itself is never sent).
//
// Service data kept for the notify service: "originalRequest" (the request), the interface-log arrays
// "interfaceType", "interfaceCode", "interfaceElasped" (one exchange: its type, and the uptime when
// it was sent). The chain goes on with the answer as its result.
#pragma once

#include <optional>
#include <string>

#include "carriers/china-mobile/ZVBusiness/ZVService.h"

class ZVServiceGetPhone : public ZVService {
public:
    static constexpr const char* kPath = "/unisdk/rs/getPrePhonescrip";
    static constexpr const char* kQuery = "ver=2.0";
    // The "DOMAIN_INFOS" entry of the get-phone address.
    static constexpr const char* kDomainKey = "M001";

    explicit ZVServiceGetPhone(const ZVServiceNetworkClass& networkClass) : ZVService(networkClass) {}

    std::string className() const override { return "ZVServiceGetPhone"; }

    std::optional<std::string> URL() const override;
    std::optional<std::string> URLWithDomainConfig(const platform::Value& domainConfig) const override;

    // Reachable, and neither the client nor the wap gateway switched off.
    bool shouldAccessServiceGateway() override;
    std::optional<platform::URLRequest> serviceRequest() override;
    void accessServiceWithData(const platform::Value& data, const platform::Value& results,
                               ZVServiceCompletion completion) override;

    // "https://<host><kPath>?<kQuery>" from a "DOMAIN_INFOS" dictionary entry, or the built-in host.
    static std::optional<std::string> addressForDomain(const platform::Value& domainConfig, const char* domainKey,
                                                       const std::string& pathAndQuery);

protected:
    // The request's deadline: the run's "timeOut" (milliseconds), 60 s without one.
    double requestTimeout() const;
    // Whether console printing is on.
    static bool printing();
};
