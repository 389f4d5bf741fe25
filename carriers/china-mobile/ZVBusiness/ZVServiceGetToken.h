// ZVServiceGetToken: exchanges the scrip of the number fetch for a token at the China Mobile gateway
// ("/unisdk/api/getAuthToken"), through the session pinned to the configured certificate unless
// "CLOSE_CERT_VERIFY" turns pinning off (then the ordinary verification applies, never none). It
// caches the scrip the gateway hands back (ZVSDKStorage, persistent and memory), records the
// exchange's interface log, and adds the token result:
//   {"resultCode", "operatortype", "securityPhone", "token" (for "103000"), "openId" (for "103000"
//   and capability "200")}; values that are absent are left out, the others kept.
#pragma once

#include <optional>
#include <string>

#include "carriers/china-mobile/ZVBusiness/ZVService.h"

class ZVServiceGetToken : public ZVService {
public:
    static constexpr const char* kPath = "/unisdk/api/getAuthToken";
    static constexpr const char* kDomainKey = "M005";

    explicit ZVServiceGetToken(const ZVServiceNetworkClass& networkClass) : ZVService(networkClass) {}

    std::string className() const override { return "ZVServiceGetToken"; }

    // Data key to request field.
    static platform::Dictionary necessaryRequestHeadKeys();
    static platform::Dictionary necessaryRequestBodyKeys();
    static platform::Dictionary riskControlDataNecessaryKeys();

    std::optional<std::string> URL() const override;
    std::optional<std::string> URLWithDomainConfig(const platform::Value& domainConfig) const override;

    bool shouldAccessServiceGateway() override;
    std::optional<platform::URLRequest> serviceRequest() override;
    void accessServiceWithData(const platform::Value& data, const platform::Value& results,
                               ZVServiceCompletion completion) override;

    // The answer of the gateway (or the network's failure dictionary) turned into the result.
    void handleTokenAnswer(const platform::Value& answer);

private:
    platform::Value userCapaid_;  // of the data handed to this service
};
