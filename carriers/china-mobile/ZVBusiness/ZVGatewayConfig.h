// ZVGatewayConfig: where the China Mobile client's gateways are and how they are trusted, read from
// the settings (platform::Settings) at each run, and the console helpers of the services.
//
// Settings:
//   "hollin.gatewayHost"        host[:port] of the get-phone, notify and token gateway
//   "hollin.logHost"            host[:port] of the log service (port 9443 by default)
//   "hollin.logSignSecret"      the log report's signing secret; no built-in value: without it no
//                               log record is sent
//   "hollin.pinnedCertificate"  file of the certificate (PEM or DER) the token gateway must present
//   "hollin.closeCertVerify"    "1": no pinning (the ordinary verification against the anchors)
//   "hollin.closeSDK", "hollin.closeWaps", "hollin.closeLogReport"  "1" switches the gateway off
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class ZVGatewayConfig {
public:
    ZVGatewayConfig() = delete;

    static constexpr const char* kDefaultGatewayHost = "auth.hollin-mobile.example";
    static constexpr const char* kDefaultLogHost = "log.hollin-mobile.example:9443";

    static std::string gatewayHost();
    static std::string logHost();
    // "" when none is set.
    static std::string logSignSecret();
    static bool closeCertVerify();
    // DER bytes of the pinned certificate; none when unset or unreadable.
    static std::optional<platform::Bytes> pinnedCertificate();

    // The "SDK_CONFIG" dictionary of a run: "CLOSE_CERT_VERIFY", "CERT_INFOS" (when there is a
    // certificate), "DOMAIN_INFOS" ("M001" get-phone, "M005" token, "M007" log: {"https": host}), and
    // the three gateway switches.
    static platform::Dictionary sdkConfig();

    // Console printing switch (memory "SDK-Debug-Control").
    static bool printing();
    // Prints under the switch (or always, with `always`).
    static void print(const std::string& title, const platform::Value& content, bool always = false);
};
