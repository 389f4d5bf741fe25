/*
 * Exchanges the scrip for a token and turns the gateway's answer into a result, a cache update and
 * a log entry. accessServiceWithData stores the data, notes the capability code and the
 * certificate setting, builds the request and starts the network; handleTokenAnswer does the rest
 * when the answer comes. Both share the stored service data and the capability code, so these must
 * be set before the request is built. Failures found before sending are added as results and the
 * chain still moves on, unlike in the number fetch, which finishes it.
 */
#include "carriers/china-mobile/ZVBusiness/ZVServiceGetToken.h"

#include "carriers/china-mobile/ZVBusiness/ZVGatewayConfig.h"
#include "carriers/china-mobile/ZVBusiness/ZVServiceGetPhone.h"
#include "carriers/china-mobile/ZVBusiness/ZVServiceOperation.h"
#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"
#include "carriers/china-mobile/ZVModules/ZVError/ZVSDKErrorDescription.h"
#include "carriers/china-mobile/ZVNetworking/ZVServiceNetwork.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/URL.h"
#include "platform/security/Crypto.h"

using platform::Dictionary;
using platform::Value;

Dictionary ZVServiceGetToken::necessaryRequestHeadKeys() {
    return {{"appid", "appid"}, {"traceId", "traceId"}, {"sdkVersion", "sdkVersion"}};
}

// The left name is looked up in the service data and the right one is sent: "phonescrip" leaves as
// "scrip" and "client_type" as "clienttype". The signature picks its values by the right-hand
// names.
Dictionary ZVServiceGetToken::necessaryRequestBodyKeys() {
    return {{"appid", "appid"},           {"appkey", "appkey"},           {"msgid", "msgid"},
            {"phonescrip", "scrip"},      {"userCapaid", "userCapaid"},   {"expandparams", "expandparams"},
            {"client_type", "clienttype"}};
}

Dictionary ZVServiceGetToken::riskControlDataNecessaryKeys() {
    return {{"appid", "appid"},        {"traceId", "traceId"},         {"mobilesystem", "os"},
            {"mnc", "mnc"},            {"IPv4List", "ipv4_list"},      {"IPv6List", "ipv6_list"},
            {"idfv", "idfv"},          {"is_cert", "is_cert"},         {"is_jail", "is_jail"},
            {"is_wifi", "is_wifi"},    {"deviceid", "phone_id"},       {"mobilemodel", "dev_model"},
            {"dev_brand", "dev_brand"}, {"client_type", "client_type"}, {"networktype", "network_type"}};
}

std::optional<std::string> ZVServiceGetToken::URL() const { return URLWithDomainConfig(Value()); }

std::optional<std::string> ZVServiceGetToken::URLWithDomainConfig(const Value& domainConfig) const {
    return ZVServiceGetPhone::addressForDomain(domainConfig, kDomainKey, kPath);
}

bool ZVServiceGetToken::shouldAccessServiceGateway() {
    return isNetworkReachable() && !shouldCloseSDK() && !shoulCloseWaps();
}

std::optional<platform::URLRequest> ZVServiceGetToken::serviceRequest() {
    const Value data(allData());
    // The capability code of the data handed to this service.
    Dictionary source = data.asDictionary();
    // Changes a local copy only; the stored data keeps its own "userCapaid".
    source["userCapaid"] = userCapaid_;
    Dictionary body = fetchValuesWithKeysMap(Value(necessaryRequestBodyKeys()), Value(source)).value_or(Dictionary{});
    body["version"] = "0.1";
    body["interfacever"] = "6.0";
    // Reads the finished body, so "version" has to be set before this point. "interfacever" and
    // the "rcData" added later are not among the signed fields.
    body["sign"] = platform::md5Hex(sortedValuesInDictionary(
        Value(body), Value(platform::Array{"version", "appid", "appkey", "scrip"}), ""));

    const Value sdkConfig = data[kZVServiceSDKConfig];
    auto url = URLWithDomainConfig(sdkConfig["DOMAIN_INFOS"]);
    ZVGatewayConfig::print("取Token接口地址", Value(url.value_or("")));
    Dictionary rcData =
        fetchValuesWithKeysMap(Value(riskControlDataNecessaryKeys()), data).value_or(Dictionary{});
    // The risk data names the host actually addressed, including one taken from the configuration.
    // Without a parsable address the field is left out.
    if (url)
        if (auto parts = platform::URLComponents::parse(*url)) rcData["server_addr"] = parts->host;
    body["rcData"] = rcData;

    Dictionary head = fetchValuesWithKeysMap(Value(necessaryRequestHeadKeys()), data).value_or(Dictionary{});
    head["interfaceVersion"] = "6.0";

    if (ZVGatewayConfig::printing()) {
        // Erasing from a copy keeps these three fields out of the console while the request body
        // still carries them.
        Dictionary shownBody = body;
        for (const char* secret : {"appkey", "scrip", "sign"}) shownBody.erase(secret);
        ZVGatewayConfig::print("取Token头部和Body参数",
                               Value(Dictionary{{kZVHTTPRequestHead, head}, {kZVHTTPRequestBody, shownBody}}));
    }
    auto request = requestWithURL(url, std::string("POST"),
                                  Value(Dictionary{{kZVHTTPRequestHead, head}, {kZVHTTPRequestBody, body}}));
    if (request) {
        const double ms = std::strtod(platform::textOrNumber(data["timeOut"]).c_str(), nullptr);
        // A "timeOut" of 5000 sets 5 seconds; without a positive value the request keeps the
        // timeout it was created with.
        if (ms > 0) request->timeoutInterval = ms / 1000.0;
    }
    return request;
}

void ZVServiceGetToken::accessServiceWithData(const Value& data, const Value& results, ZVServiceCompletion completion) {
    ZVService::accessServiceWithData(data, results, std::move(completion));
    // Taken from the data passed in, and needed twice later: for the request body and for deciding
    // whether "openId" belongs in the result.
    userCapaid_ = data["userCapaid"];
    if (!shouldAccessServiceGateway()) return;

    const bool closeCertVerify = dataForKey(kZVServiceSDKConfig)["CLOSE_CERT_VERIFY"].asBool();
    // Must be stored before serviceRequest() runs, which copies "is_cert" from the service data
    // into the risk data. "1" means the configured certificate will be checked.
    setData(Value(closeCertVerify ? "0" : "1"), "is_cert");
    auto request = serviceNetwork() ? serviceRequest() : std::nullopt;

    Dictionary configuration;
    if (!closeCertVerify) {
        const Value cert = dataForKey(kZVServiceSDKConfig)["CERT_INFOS"];
        // Pinning needs non-empty certificate bytes. Without them nothing is sent, and "200072" is
        // reported even if the request could not be built either.
        if (!cert.isBytes() || cert.asBytes().empty()) {
            setData(Value("200072"), "resultCode");
            addResult(Value(Dictionary{{"resultCode", "200072"}, {"desc", ZVSDKErrorDescription("200072")}}));
            accessNextService();
            return;
        }
        configuration[kZVNetworkConfigCertificate] = cert;
    }
    if (!request) {
        addResult(Value(Dictionary{{"resultCode", "200027"}}));
        accessNextService();
        return;
    }
    // Opens the log of one exchange: one type, no code yet and the uptime at sending.
    // handleTokenAnswer adds the code and the second uptime.
    setData(Value(platform::Array{Value("getAuthToken")}), "interfaceType");
    setData(Value(platform::Array{}), "interfaceCode");
    setData(Value(platform::Array{Value(platform::Clock::monotonic())}), "interfaceElasped");

    auto self = std::static_pointer_cast<ZVServiceGetToken>(shared_from_this());
    serviceNetwork()->startNetworkInService(self, kZVNetworkTypeGateway, request, configuration,
                                            [self](const Value& answer) { self->handleTokenAnswer(answer); });
}

void ZVServiceGetToken::handleTokenAnswer(const Value& answer) {
    // The uptime of the answer has to be appended before the next line, which converts the sending
    // and answering times together and overwrites the raw values.
    addDataForArrayKey(Value(platform::Clock::monotonic()), "interfaceElasped");
    setData(Value(interfaceElaspedsWithTimings(dataForKey("interfaceElasped"))), "interfaceElasped");

    const Value& codeValue = answer["resultCode"];
    // Only text is accepted as a code; a missing or numeric one becomes "200064" and so is not
    // treated as success.
    const std::string code = codeValue.isString() ? codeValue.asString() : "200064";
    setData(Value(code), "resultCode");
    addDataForArrayKey(Value(code), "interfaceCode");

    Dictionary result{{"resultCode", code}};
    // Keeps text and numbers, so nulls, arrays and dictionaries do not reach the result.
    auto addIfPresent = [&result](const char* key, const Value& v) {
        if (v.isString() || v.isNumber()) result[key] = v;
    };
    addIfPresent("operatortype", dataForKey("operatortype"));
    addIfPresent("securityPhone", dataForKey("securityPhone"));

    // With another code the cached scrip is left as it was.
    if (code == kZVSuccessCode) {
        addIfPresent("token", answer["token"]);
        if (platform::textOrNumber(userCapaid_) == "200") addIfPresent("openId", answer["openId"]);
        const Value& scrip = answer["phonescrip"];
        const Value& expiry = answer["phonescripED"];
        const std::string key = ZVServiceOperation::scripCacheKey();
        // One of the two values is enough to write a new record, which then lacks the other. A
        // successful answer with neither removes the record from both stores, so persistent and
        // memory copies change together.
        if (!scrip.isNull() || !expiry.isNull()) {
            Dictionary record;
            if (!scrip.isNull()) record["phonescrip"] = scrip;
            if (!expiry.isNull()) record["phonescripED"] = expiry;
            for (const char* k : {"operatorName", "securityPhone", "operatortype"}) {
                const Value v = dataForKey(k);
                if (!v.isNull()) record[k] = v;
            }
            ZVSDKStorage::setPersistentObject(Value(record), key);
            ZVSDKStorage::setMemoryObject(Value(record), key);
        } else {
            ZVSDKStorage::deletePersistentObjectWithKey(key, "NSMutableDictionary");
            ZVSDKStorage::deleteMemoryObjectWithKey(key);
        }
    }

    // The three arrays are copied into the entry before their keys are removed; swapping the steps
    // would log nothing.
    Dictionary log{{"interfaceElasped", dataForKey("interfaceElasped")},
                   {"interfaceCode", dataForKey("interfaceCode")},
                   {"interfaceType", dataForKey("interfaceType")}};
    removeDataForKeys({"interfaceElasped", "interfaceCode", "interfaceType"});
    Value logs = dataForKey("interfaceLogs");
    // Anything but a filled array is replaced by a new one, while earlier exchanges are kept and
    // this one is appended after them.
    if (!logs.isArray() || logs.asArray().empty()) logs = Value(platform::Array{});
    logs.mutableArray().push_back(Value(log));
    setData(logs, "interfaceLogs");

    addResult(Value(result));
    accessNextService();
}
