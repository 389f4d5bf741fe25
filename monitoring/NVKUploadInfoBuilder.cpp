/*
 * Builds the records for monitor events and log lines. Each kind has two routes: one builds at
 * once from the current settings, the other first takes an inputs struct and builds from it later.
 * The routes share their helpers, so the same facts give the same record. Facts that can change,
 * including the encryption key, are read when the inputs are taken; the later step does only
 * formatting, JSON and encryption.
 */
#include "monitoring/NVKUploadInfoBuilder.h"

#include <cmath>

#include "common/GQCommonUtils.h"
#include "common/GQSecurityUtils.h"
#include "common/NVKConfiguration.h"
#include "common/NVKDiskCache.h"
#include "monitoring/NVKLogger.h"
#include "monitoring/NVKMonitor.h"
#include "platform/foundation/JSON.h"

using platform::Dictionary;
using platform::Value;

namespace {

std::string orEmpty(const std::optional<std::string>& s) { return s.value_or(""); }

// Actions whose records carry no security facts at all.
constexpr const char* kNoSecurityActions[] = {
    ".authpage.start", ".authpage.return", ".authpage.switch", ".authpage.protocol", ".authpage.login",
    "sdk.quit.auth",   "sdk.upload.enable", "sdk.logger.enable", "sdk.crash",
};

}  // namespace

std::string NVKUploadInfoBuilder::encryptSecurityText(const std::optional<std::string>& json) {
    return encryptSecurityText(json, GQSecurityUtils::getASK());
}

// Missing JSON, a short key and a failed encryption all give "", so the record is still built with
// an empty "s".
std::string NVKUploadInfoBuilder::encryptSecurityText(const std::optional<std::string>& json, const std::string& key) {
    if (!json || platform::utf8Length(key) < 16) return "";
    return GQSecurityUtils::encryptAES(*json, key).value_or("");
}

Dictionary NVKUploadInfoBuilder::buildContentWithVendorKey(const std::optional<std::string>& vendorKey) {
    auto& config = NVKConfiguration::sharedInstance();
    std::string networkType = GQCommonUtils::getNetworktype();
    if (networkType == "WiFi") networkType += "+mobile";
    std::optional<std::string> carrierVersion;
    // A missing vendor key equals none of the three and gives "unknown"; an absent version of a
    // known vendor is sent as "".
    if (vendorKey == "cm_zyhl")
        carrierVersion = config.nvkCMSDKVersion();
    else if (vendorKey == "ct_sjl")
        carrierVersion = config.nvkCTSDKVersion();
    else if (vendorKey == "cu_xw")
        carrierVersion = config.nvkCUSDKVersion();
    else
        carrierVersion = "unknown";
    // createTime is in whole milliseconds, rounded down: 12.3456 s gives 12345. It is read when
    // this runs, which on the deferred route is the time of the event and not of the building.
    return Dictionary{
        {"createTime", static_cast<long long>(std::floor(platform::Date::now().timeIntervalSince1970 * 1000.0))},
        {"appVersion", config.nvkAppVersion()},
        {"bundleId", config.nvkBundleId()},
        {"osVersion", config.nvkOSVersion()},
        {"deviceBrand", config.nvkDeviceBrand()},
        {"deviceName", config.nvkDeviceName()},
        {"operatorId", static_cast<long long>(GQSecurityUtils::getOperatorId())},
        {"networkType", networkType},
        {"sdkVersion", orEmpty(config.nvkSDKVersion())},
        {"uniqueId", orEmpty(config.nvkUniqueId())},
        {"traceId", orEmpty(config.nvkTraceId())},
        {"monitorVersion", config.nvkMonitorVersion()},
        {"carrierSdkVersion", orEmpty(carrierVersion)},
        {"vendorKey", orEmpty(vendorKey)},
    };
}

namespace {

Dictionary securityFacts(bool isCheck) {
    auto& config = NVKConfiguration::sharedInstance();
    auto choice = GQCommonUtils::getCurrentCarrierChoice();
    std::string sim1;
    if (choice.carrier) {
        // Carrier name, "-", then the two codes joined: name "X" with codes "460" and "00" gives
        // "X-46000". With all three absent this is "-", the same as for no carrier.
        sim1 = orEmpty(choice.carrier->carrierName) + "-" + orEmpty(choice.carrier->mobileCountryCode) +
               orEmpty(choice.carrier->mobileNetworkCode);
    } else {
        sim1 = "-";
    }
    std::string phoneNumber;
    // A check sends the configured number. Other actions send the cached masked number, and only
    // while the cached cellular address equals the current one; a cache from another address gives
    // "".
    if (isCheck) {
        phoneNumber = orEmpty(config.nvkPhoneNumber());
    } else if (auto cache = config.nvkPreLoginCache()) {
        auto cellularIp = config.nvkCellularIp();
        // Two absent addresses are no match.
        if (cellularIp && cache->cellularIp() == cellularIp) phoneNumber = orEmpty(cache->maskNumber());
    }
    return Dictionary{
        {"innerIP", GQCommonUtils::getMobilePrivateIPAddress(true)},
        {"sim1", sim1},
        {"sim2", choice.optionalCarrierInfo},
        {"sceneCode", orEmpty(config.nvkSceneCode())},
        {"phoneNumber", phoneNumber},
    };
}

// Looks for the part anywhere in the name, so the carrier prefix does not matter:
// "cmcc.authpage.start" contains ".authpage.start". A new action containing one of these texts
// gets no security facts.
bool withoutSecurity(const std::string& action) {
    for (const char* part : kNoSecurityActions)
        if (action.find(part) != std::string::npos) return true;
    return false;
}

// The one place where the outer shape of a monitor record is set, so both routes give the same
// keys. An absent apiLevel is sent as "" and not left out.
Dictionary monitorRecord(Dictionary content, Dictionary u, const std::string& action, std::string security,
                         std::optional<std::int64_t> apiLevel) {
    return Dictionary{
        {"osType", "iOS"},
        {"c", std::move(content)},
        {"u", std::move(u)},
        {"action", action},
        {"s", std::move(security)},
        {"apiLevel", apiLevel ? Value(static_cast<long long>(*apiLevel)) : Value("")},
    };
}

}  // namespace

std::string NVKUploadInfoBuilder::buildSecurity(bool isCheck) {
    return encryptSecurityText(GQCommonUtils::objToJson(Value(securityFacts(isCheck))));
}

Dictionary NVKUploadInfoBuilder::buildMonitorWithUploadDict(const Dictionary& uploadDict, const std::string& action,
                                                            const std::optional<std::string>& vendorKey,
                                                            std::optional<std::int64_t> apiLevel) {
    std::string security;
    // For excluded actions neither the SIM nor the address is read here, and "s" stays "".
    if (!withoutSecurity(action)) security = buildSecurity(action == "sdk.check");
    return monitorRecord(buildContentWithVendorKey(vendorKey), uploadDict, action, std::move(security), apiLevel);
}

Dictionary NVKUploadInfoBuilder::buildMonitorWithAction(const std::string& action, const NVKMonitorUploadInfo& info,
                                                        std::optional<std::int64_t> apiLevel) {
    Dictionary record = buildMonitorWithUploadDict(info.toDictionary(), action, info.vendorKey, apiLevel);
    // The finished record is printed, so the security facts appear only encrypted, and
    // describeCapped bounds the length of the text.
    if (NVKConfiguration::sharedInstance().printMonitorEnable())
        NVKLogger::printConsoleLine("NVK_MONITOR : " + platform::describeCapped(Value(record), platform::kMaxLogTextBytes));
    return record;
}

NVKUploadInfoBuilder::MonitorInputs NVKUploadInfoBuilder::monitorInputs(const std::string& action, NVKMonitorUploadInfo info,
                                                                       std::optional<std::int64_t> apiLevel) {
    MonitorInputs in;
    in.action = action;
    // The reads in buildMonitorWithAction's order: the event's "et", the security facts, the content.
    in.extensionData = NVKConfiguration::sharedInstance().nvkExtensionData();
    in.withSecurity = !withoutSecurity(action);
    if (in.withSecurity) {
        in.securityFacts = securityFacts(action == "sdk.check");
        // The key is taken along with the facts, so a key changed before the build does not affect
        // this record.
        in.key = GQSecurityUtils::getASK();
    }
    // Needs info.vendorKey, so it comes before info is moved away.
    in.content = buildContentWithVendorKey(info.vendorKey);
    in.info = std::move(info);
    in.apiLevel = apiLevel;
    return in;
}

// Works from its inputs alone. The toDictionary overload with the given extension data matters
// here: the one without arguments would read the configuration again, at the later time.
Dictionary NVKUploadInfoBuilder::buildMonitor(MonitorInputs in) {
    std::string security;
    if (in.withSecurity) security = encryptSecurityText(GQCommonUtils::objToJson(Value(in.securityFacts)), in.key);
    return monitorRecord(std::move(in.content), in.info.toDictionary(in.extensionData), in.action, std::move(security),
                         in.apiLevel);
}

// Absent extension data becomes "", so a log record has "et" each time, while a monitor record
// leaves it out.
NVKUploadInfoBuilder::LoggerInputs NVKUploadInfoBuilder::loggerInputs(const std::string& content, const std::string& level,
                                                                     const std::optional<Dictionary>& securityDic) {
    auto& config = NVKConfiguration::sharedInstance();
    return LoggerInputs{content,
                        level,
                        securityDic,
                        platform::Date::now(),
                        orEmpty(config.nvkUniqueId()),
                        orEmpty(config.nvkTraceId()),
                        orEmpty(config.nvkExtensionData()),
                        GQSecurityUtils::getASK()};
}

Dictionary NVKUploadInfoBuilder::buildLoggerWithContent(const std::string& content, const std::string& level,
                                                        const std::optional<Dictionary>& securityDic) {
    return buildLogger(loggerInputs(content, level, securityDic));
}

Dictionary NVKUploadInfoBuilder::buildLogger(const LoggerInputs& in) {
    Dictionary record{
        {"u", Dictionary{
                  {"level", in.level},
                  {"createtime", GQCommonUtils::formatterDate(in.date)},
                  {"content", platform::capText(in.content, platform::kMaxLogTextBytes)},
                  {"uniqueId", in.uniqueId},
                  {"traceId", in.traceId},
                  {"et", in.extensionData},
              }},
        {"osType", "iOS"},
    };
    const auto& securityDic = in.securityDic;
    std::optional<std::string> json;
    if (securityDic && !securityDic->empty()) {
        Dictionary converted;
        // Each value becomes text of its own, cut to the cap: a nested dictionary ends up as a
        // string holding JSON. A cut may fall inside that inner JSON, yet the outer object stays
        // well formed because it holds only strings.
        for (const auto& [key, value] : *securityDic) {
            const auto cap = platform::kMaxLogTextBytes;
            if (value.isDictionary()) {
                converted[key] = platform::capText(GQCommonUtils::objToJson(value), cap);
            } else if (value.isArray()) {
                // An array that cannot be written as JSON falls back to its description.
                auto text = platform::writeJSON(value, true);
                converted[key] = text ? platform::capText(*text, cap) : platform::describeCapped(value, cap);
            } else {
                converted[key] = platform::describeCapped(value, cap);
            }
        }
        json = GQCommonUtils::objToJson(Value(std::move(converted)));
    } else if (securityDic) {
        json = std::string("{}");
    } else {
        json = GQCommonUtils::objToJson(Value());
    }
    // Keeps "s" present when the JSON is missing or the encryption key is too short.
    record["s"] = "";
    if (json && platform::utf8Length(in.key) >= 16) record["s"] = GQSecurityUtils::encryptAES(*json, in.key).value_or("");
    return record;
}
