#include "carriers/china-mobile/ZVBusiness/ZVServiceLogReport.h"

#include <cmath>

#include "carriers/china-mobile/ZVBusiness/ZVGatewayConfig.h"
#include "carriers/china-mobile/ZVBusiness/ZVServiceGetPhone.h"
#include "carriers/china-mobile/ZVNetworking/ZVServiceNetwork.h"
#include "platform/security/Crypto.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

std::string upper(std::string s) {
    // The cast matters because toupper is undefined for negative char values.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "a" and "b" give "a;b"; an empty list gives empty text.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ";" : "") + parts[i];
    return out;
}

}  // namespace

Dictionary ZVServiceLogReport::necessaryRequestHeadKeys() {
    return {{"appid", "appid"}, {"traceId", "traceId"}, {"sdkVersion", "sdkVersion"}};
}

Dictionary ZVServiceLogReport::necessaryBodyHeadFieldKeys() {
    return {{"appid", "appid"}, {"msgid", "msgid"}, {"version", "version"}, {"responseTime", "systemtime"}};
}

// Acts as the filter for the record: data under a key not listed on the left is not copied into
// it. Some fields are renamed, as "networktype" to "networkType".
Dictionary ZVServiceLogReport::necessaryLogReportKeys() {
    return {{"appid", "appid"},           {"traceId", "traceId"},         {"idfv", "idfv"},
            {"event", "event"},           {"dev_brand", "brand"},         {"timeOut", "timeOut"},
            {"sdkver", "sdkVersion"},     {"resultCode", "resultCode"},   {"appName", "appName"},
            {"deviceid", "deviceid"},     {"IPv4List", "IPv4List"},       {"IPv6List", "IPv6List"},
            {"is_jail", "is_jail"},       {"mobilemodel", "reqDevice"},   {"mobilesystem", "reqSystem"},
            {"loginType", "loginType"},   {"loginTime", "loginTime"},     {"simCardNum", "simCardNum"},
            {"clientType", "clientType"}, {"appVersion", "appVersion"},   {"networktype", "networkType"},
            {"requestTime", "requestTime"}, {"requestType", "requestType"}, {"responseTime", "responseTime"},
            {"operatortype", "operatorType"}, {"networkClass", "networkClass"}};
}

std::optional<std::string> ZVServiceLogReport::URL() const { return URLWithDomainConfig(Value()); }

// An empty or unusable configuration entry leaves the log host in place, which differs from the
// gateway host of the other services.
std::optional<std::string> ZVServiceLogReport::URLWithDomainConfig(const Value& domainConfig) const {
    std::string host = ZVGatewayConfig::logHost();
    if (domainConfig.isDictionary() && !domainConfig.asDictionary().empty()) {
        const Value& https = domainConfig[kDomainKey]["https"];
        if (https.isString() && !https.asString().empty()) host = https.asString();
    }
    if (host.empty()) return std::nullopt;
    return "https://" + host + kPath;
}

std::string ZVServiceLogReport::signature(const std::string& appid, const std::string& systemtime,
                                          const std::string& msgid, const std::string& secret) {
    // With appid "A", systemtime "T", msgid "M" and secret "S" the hashed text is "2.0ATM@S". The
    // time comes before the message id.
    return upper(platform::md5Hex("2.0" + appid + systemtime + msgid + "@" + secret));
}

std::optional<platform::URLRequest> ZVServiceLogReport::serviceRequest() {
    const std::string secret = ZVGatewayConfig::logSignSecret();
    // Checked before anything is collected, so without a secret the record is neither built nor
    // printed.
    if (secret.empty()) return std::nullopt;
    const Value data(allData());
    Dictionary log = fetchValuesWithKeysMap(Value(necessaryLogReportKeys()), data).value_or(Dictionary{});

    const Array& times = data["elapsedTime"].asArray();
    if (times.size() >= 1) {
        const double first = std::strtod(platform::textOrNumber(times.front()).c_str(), nullptr);
        const double last = std::strtod(platform::textOrNumber(times.back()).c_str(), nullptr);
        // The times are in seconds and the result in milliseconds: 12.3 ms becomes 12.8 and is
        // written as "13". A single entry is both first and last and gives "1".
        const double ms = std::round((last - first) * 1000 + 0.5);
        // Clamped because converting a negative double to an unsigned type is undefined.
        log["elapsedTime"] = std::to_string(static_cast<unsigned long long>(ms > 0 ? ms : 0));
    }
    std::vector<std::string> elapsed, codes, types;
    // Values keep the order of the exchanges: two entries with the codes "103000" and "200064"
    // yield "103000;200064".
    for (const Value& entry : data["interfaceLogs"].asArray()) {
        for (const Value& v : entry["interfaceElasped"].asArray()) elapsed.push_back(platform::textOrNumber(v));
        for (const Value& v : entry["interfaceCode"].asArray()) codes.push_back(platform::textOrNumber(v));
        for (const Value& v : entry["interfaceType"].asArray()) types.push_back(platform::textOrNumber(v));
    }
    log["interfaceCode"] = joined(codes);
    log["interfaceType"] = joined(types);
    log["interfaceElasped"] = joined(elapsed);

    const std::string appid = platform::textOrNumber(data["appid"]);
    const std::string msgid = platform::textOrNumber(data["msgid"]);
    // Taken from the record, so the header, its signature and the log body agree on the same time.
    const std::string systemtime = platform::textOrNumber(log["responseTime"]);
    Dictionary header{{"sign", signature(appid, systemtime, msgid, secret)},
                      {"msgid", msgid},
                      {"appid", appid},
                      {"version", "2.0"},
                      {"systemtime", systemtime}};
    const Dictionary payload{{"header", header}, {"body", Dictionary{{"log", log}}}};
    ZVGatewayConfig::print("日志采集数据", Value(payload));

    Dictionary head = fetchValuesWithKeysMap(Value(necessaryRequestHeadKeys()), data).value_or(Dictionary{});
    head["interfaceVersion"] = "2.0";
    auto url = URLWithDomainConfig(data[kZVServiceSDKConfig]["DOMAIN_INFOS"]);
    ZVGatewayConfig::print("日志上报接口地址", Value(url.value_or("")));
    const Value description(Dictionary{{kZVHTTPRequestHead, head}, {kZVHTTPRequestBody, payload}});
    ZVGatewayConfig::print("日志头部和Body参数", description);
    auto request = requestWithURL(url, std::string("POST"), description);
    if (request) {
        const double ms = std::strtod(platform::textOrNumber(data["timeOut"]).c_str(), nullptr);
        // Without a positive "timeOut" the deadline is 8 seconds, much shorter than the 60 of the
        // number fetch.
        request->timeoutInterval = ms > 0 ? ms / 1000.0 : 8.0;
    }
    return request;
}

void ZVServiceLogReport::sent(bool ok) {
    // The handler is moved out and the member cleared before the call, so a second call does
    // nothing and a handler set from inside the callback is not wiped.
    auto handler = std::move(sentHandler_);
    sentHandler_ = nullptr;
    if (handler) handler(ok);
}

void ZVServiceLogReport::serviceNetworkDisposedRedirectionResponse(const platform::URLResponse& response) {
    ZVGatewayConfig::print("LogReport", Value(Dictionary{{"statusCode", static_cast<std::int64_t>(response.statusCode)}}));
    sent(false);
}

// The handler must be set before this call, since sent(false) can run before it returns.
void ZVServiceLogReport::accessServiceWithData(const Value& data, const Value& results, ZVServiceCompletion completion) {
    ZVService::accessServiceWithData(data, results, std::move(completion));
    if (!shouldAccessServiceGateway() || !serviceNetwork()) {
        sent(false);
        return;
    }
    auto request = serviceRequest();
    if (!request) {
        ZVGatewayConfig::print("LogReport", Value("no signing secret or address: not sent"));
        sent(false);
        return;
    }
    // Captured by the callback, which keeps the service and its handler alive until the network
    // answers.
    auto self = std::static_pointer_cast<ZVServiceLogReport>(shared_from_this());
    serviceNetwork()->startNetworkInService(self, kZVNetworkTypeGateway, request, [self](const Value& answer) {
        ZVGatewayConfig::print("LogReport", answer);
        // Only the code "103000" counts as sent; other answers report false.
        self->sent(answer["resultCode"].asString() == "103000");
    });
}
