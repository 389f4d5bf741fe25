/*
 * Builds the signed number-fetch request, posts it to the gateway and feeds the answer into the
 * service chain. The run's data is stored first, because the gates, the timeout and the request
 * body are read back from it. If no request can be made, the chain finishes at once with "200027".
 * Otherwise the request and the interface-log entries are stored before the network starts, and
 * the answer is added as a result before the next service is called. The address building is
 * static, so the token service uses it as well.
 */
#include "carriers/china-mobile/ZVBusiness/ZVServiceGetPhone.h"

#include "carriers/china-mobile/ZVBusiness/ZVGatewayConfig.h"
#include "carriers/china-mobile/ZVNetworking/ZVServiceNetwork.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Settings.h"
#include "platform/security/Crypto.h"

using platform::Dictionary;
using platform::Value;

namespace {

const char* const kVersion = "2.0";

std::string textOf(const Value& v) { return platform::textOrNumber(v); }

}  // namespace

// Starts from the built-in host and replaces it only when the entry holds non-empty "https" text,
// so a partial or mistyped configuration falls back to the built-in one. With no host at all there
// is no address.
std::optional<std::string> ZVServiceGetPhone::addressForDomain(const Value& domainConfig, const char* domainKey,
                                                               const std::string& pathAndQuery) {
    std::string host = ZVGatewayConfig::gatewayHost();
    if (domainConfig.isDictionary() && !domainConfig.asDictionary().empty()) {
        const Value& entry = domainConfig[domainKey];
        const Value& https = entry["https"];
        if (https.isString() && !https.asString().empty()) host = https.asString();
    }
    if (host.empty()) return std::nullopt;
    return "https://" + host + pathAndQuery;
}

std::optional<std::string> ZVServiceGetPhone::URL() const { return URLWithDomainConfig(Value()); }

std::optional<std::string> ZVServiceGetPhone::URLWithDomainConfig(const Value& domainConfig) const {
    return addressForDomain(domainConfig, kDomainKey, std::string(kPath) + "?" + kQuery);
}

bool ZVServiceGetPhone::shouldAccessServiceGateway() {
    return isNetworkReachable() && !shouldCloseSDK() && !shoulCloseWaps();
}

// A "timeOut" of 8000 gives 8.0 seconds. Text that does not begin with a number parses as 0 and,
// like a negative value, gets the 60 seconds.
double ZVServiceGetPhone::requestTimeout() const {
    const double ms = std::strtod(textOf(dataForKey("timeOut")).c_str(), nullptr);
    return ms > 0 ? ms / 1000.0 : 60.0;
}

bool ZVServiceGetPhone::printing() { return ZVGatewayConfig::printing(); }

std::optional<platform::URLRequest> ZVServiceGetPhone::serviceRequest() {
    const Dictionary data = allData();
    // The count test keeps at() from failing on a missing key; the field then stays in the body
    // with the text of a null value.
    auto text = [&](const char* key) { return platform::textOrNumber(data.count(key) ? data.at(key) : Value()); };
    Dictionary body{
        {"appid", text("appid")},
        {"msgid", text("msgid")},
        {"traceId", text("traceId")},
        {"timestamp", text("requestTime")},
        {"version", kVersion},
        {"userCapaid", text("userCapaid")},
        {"requestType", text("requestType")},
        {"operatortype", text("operatortype")},
        {"networktype", text("networktype")},
        {"clienttype", text("client_type")},
    };
    // The signed values must be the ones sent in the body. With appid "A", msgid "M", requestTime
    // "T" and appkey "K" the hashed text is "2.0AMTK".
    body["sign"] = platform::md5Hex(kVersion + text("appid") + text("msgid") + text("requestTime") + text("appkey"));
    const Dictionary head{{"appid", text("appid")},
                          {"traceId", text("traceId")},
                          {"sdkVersion", text("sdkVersion")},
                          {"interfaceVersion", kVersion}};
    const Value sdkConfig = data.count(kZVServiceSDKConfig) ? data.at(kZVServiceSDKConfig) : Value();
    auto url = URLWithDomainConfig(sdkConfig["DOMAIN_INFOS"]);
    ZVGatewayConfig::print("取号接口地址", Value(url.value_or("")));
    auto request = requestWithURL(url, std::string("POST"),
                                  Value(Dictionary{{kZVHTTPRequestHead, head}, {kZVHTTPRequestBody, body}}));
    if (request) request->timeoutInterval = requestTimeout();
    return request;
}

void ZVServiceGetPhone::accessServiceWithData(const Value& data, const Value& results, ZVServiceCompletion completion) {
    ZVService::accessServiceWithData(data, results, std::move(completion));
    if (!shouldAccessServiceGateway()) return;
    // A missing network object takes the same path as a request that could not be built.
    auto request = serviceNetwork() ? serviceRequest() : std::nullopt;
    if (!request) {
        finishServiceWithResult(Value(Dictionary{{"resultCode", "200027"}}));
        return;
    }
    Dictionary original{{"url", request->url}};
    Dictionary headers;
    // Keyed by name, so a repeated header keeps its last value.
    for (const auto& [name, value] : request->headers) headers[name] = value;
    original["headers"] = headers;
    setData(Value(original), "originalRequest");
    setData(Value(platform::Array{Value("getPrePhonescrip")}), "interfaceType");
    setData(Value(platform::Array{}), "interfaceCode");
    setData(Value(platform::Array{Value(platform::Clock::monotonic())}), "interfaceElasped");

    // The callback holds this shared pointer, which keeps the service alive until the answer
    // arrives. The object must therefore already be owned by a shared_ptr.
    auto self = std::static_pointer_cast<ZVServiceGetPhone>(shared_from_this());
    // From the cellular interface: the gateway knows the SIM by where the request comes from.
    const Dictionary configuration{{kZVNetworkConfigUseCellular, true}};
    serviceNetwork()->startNetworkInService(self, kZVNetworkTypeGateway, request, configuration,
                                            [self](const Value& answer) {
                                                // An answer that is not a dictionary becomes
                                                // "200064", so later services find a dictionary
                                                // here. It is added first because accessNextService
                                                // passes on the results gathered so far.
                                                self->addResult(answer.isDictionary() ? answer : Value(Dictionary{{"resultCode", "200064"}}));
                                                self->accessNextService();
                                            });
}
