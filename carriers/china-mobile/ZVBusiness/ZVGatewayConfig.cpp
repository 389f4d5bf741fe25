/*
 * Turns the text settings into the values one run of the carrier client works with. The getters
 * read the shared settings on each call and keep no copy, so a changed setting shows at the next
 * call, while a dictionary already built by sdkConfig() stays as it is. sdkConfig() gathers hosts,
 * switches and certificate; the signing secret is not in it and has to be asked for separately.
 * Printing depends on the SDK's memory storage instead of the settings.
 */
#include "carriers/china-mobile/ZVBusiness/ZVGatewayConfig.h"

#include <fstream>
#include <sstream>

#include "carriers/china-mobile/ZVBusiness/ZVService.h"
#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"
#include "carriers/china-mobile/ZVModules/ZVLogger/ZVConsoleLogger.h"
#include "platform/foundation/Settings.h"
#include "platform/security/Crypto.h"

namespace {

bool flag(const char* key) { return platform::boolValueOfText(platform::Settings::shared().value(key)); }

}  // namespace

std::string ZVGatewayConfig::gatewayHost() {
    return platform::Settings::shared().value("hollin.gatewayHost", kDefaultGatewayHost);
}

std::string ZVGatewayConfig::logHost() { return platform::Settings::shared().value("hollin.logHost", kDefaultLogHost); }

std::string ZVGatewayConfig::logSignSecret() { return platform::Settings::shared().value("hollin.logSignSecret"); }

bool ZVGatewayConfig::closeCertVerify() { return flag("hollin.closeCertVerify"); }

std::optional<platform::Bytes> ZVGatewayConfig::pinnedCertificate() {
    const std::string file = platform::Settings::shared().value("hollin.pinnedCertificate");
    if (file.empty()) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // A file that could not be opened ends here. An empty one does not: the failed copy marks ss,
    // not in, and the empty text is caught below.
    if (!in) return std::nullopt;
    const std::string text = ss.str();
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const auto b = text.find(begin);
    // Text without a PEM header is taken to be DER and returned byte for byte, with no check of
    // its structure.
    if (b == std::string::npos) {
        if (text.empty()) return std::nullopt;
        return platform::Bytes(text.begin(), text.end());
    }
    // Searching from b pairs the header with the end marker that follows it, so of several
    // certificates in the file only the first is used.
    const auto e = text.find("-----END CERTIFICATE-----", b);
    if (e == std::string::npos) return std::nullopt;
    std::string body;
    // The body starts after the 27 characters of the header: with b = 0 and e = 92 it is the 65
    // characters from position 27. Line breaks and spaces are dropped so that the decoder gets one
    // unbroken run.
    for (char c : text.substr(b + begin.size(), e - b - begin.size()))
        if (c != '\n' && c != '\r' && c != ' ') body += c;
    auto der = platform::base64Decode(body);
    if (!der || der->empty()) return std::nullopt;
    return der;
}

platform::Dictionary ZVGatewayConfig::sdkConfig() {
    platform::Dictionary config;
    config["CLOSE_CERT_VERIFY"] = closeCertVerify();
    // Without a certificate the key is absent, not present with an empty value.
    if (auto cert = pinnedCertificate()) config["CERT_INFOS"] = std::move(*cert);
    // Read once, so both gateway entries below name the same host.
    const std::string host = gatewayHost();
    config["DOMAIN_INFOS"] = platform::Dictionary{
        {"M001", platform::Dictionary{{"https", host}}},
        {"M005", platform::Dictionary{{"https", host}}},
        {"M007", platform::Dictionary{{"https", logHost()}}},
    };
    config[kZVConfigCloseSDK] = flag("hollin.closeSDK");
    config[kZVConfigCloseWaps] = flag("hollin.closeWaps");
    config[kZVConfigCloseLogReport] = flag("hollin.closeLogReport");
    return config;
}

bool ZVGatewayConfig::printing() { return ZVSDKStorage::memoryObjectWithKey("SDK-Debug-Control").asBool(); }

void ZVGatewayConfig::print(const std::string& title, const platform::Value& content, bool always) {
    ZVConsoleLogger::printConsoleWithTitile(title, content, always || printing());
}
