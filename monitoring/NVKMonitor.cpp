#include "monitoring/NVKMonitor.h"

#include <cmath>
#include <mutex>

#include "common/GQCommonUtils.h"
#include "common/NVKConfiguration.h"
#include "monitoring/NVKUploadInfoBuilder.h"
#include "common/NVKVendorConfig.h"
#include "monitoring/ZRMConfig.h"
#include "monitoring/ZRMMonitor.h"
#include "platform/foundation/JSON.h"

using platform::Dictionary;
using platform::Value;

namespace {

std::optional<std::string> currentVendorKey() {
    auto config = NVKConfiguration::sharedInstance().nvkVendorConfig();
    return config ? config->vendorKey : std::nullopt;
}

// Empty text becomes none, so toDictionary leaves the key out instead of sending an empty value.
std::optional<std::string> textOrNone(const std::string& s) {
    if (s.empty()) return std::nullopt;
    return s;
}

void putIfPresent(Dictionary& d, const char* key, const std::optional<std::string>& v) {
    if (v) d[key] = *v;
}

// About the bytes a value holds, for the bound on what waits for the store.
std::size_t approximateSize(const Value& v) {
    // A flat 16 for each value, plus the text and key lengths. {"a": "xyz"} counts 16 for the
    // dictionary, 1 for the key and 16 + 3 for the text, 36 in all.
    std::size_t n = 16;
    if (v.isString()) n += v.asString().size();
    else if (v.isArray())
        for (const auto& e : v.asArray()) n += approximateSize(e);
    else if (v.isDictionary())
        for (const auto& [k, e] : v.asDictionary()) n += k.size() + approximateSize(e);
    return n;
}

std::size_t approximateSize(const Dictionary& d) {
    std::size_t n = 16;
    for (const auto& [k, e] : d) n += k.size() + approximateSize(e);
    return n;
}

bool isValidJSONObject(const Dictionary& d) {
    for (const auto& [k, e] : d)
        if (!platform::isValidJSONObject(e)) return false;
    return true;
}

struct ObserverSlot {
    std::mutex mutex;
    NVKMonitor::Observer observer;
};

ObserverSlot& observerSlot() {
    // Never deleted, so a thread still recording while the process exits finds the mutex and the
    // observer alive.
    static auto* s = new ObserverSlot;
    return *s;
}

}  // namespace

// An empty function turns observing off. A thread that has already copied the previous observer
// may still call it after this returns, so what it captures must outlive that call.
void NVKMonitor::setObserver(Observer observer) {
    std::lock_guard lk(observerSlot().mutex);
    observerSlot().observer = std::move(observer);
}

NVKMonitorUploadInfo::NVKMonitorUploadInfo() : vendorKey(currentVendorKey()) {}

Dictionary NVKMonitorUploadInfo::toDictionary() const {
    return toDictionary(NVKConfiguration::sharedInstance().nvkExtensionData());
}

// The two dates, wholeMS and isSuccess are written each time; the other keys appear only when
// their value is set. vendorKey is not written here, since the builder puts it in the content.
Dictionary NVKMonitorUploadInfo::toDictionary(const std::optional<std::string>& extensionData) const {
    Dictionary d;
    d["startTime"] = GQCommonUtils::formatterDate(startDate);
    d["endTime"] = GQCommonUtils::formatterDate(endDate);
    if (startDate && endDate) {
        // The absolute difference, so swapped dates still give a positive time: 10.0 s and 11.25 s
        // give "1250". The bound comes before the cast because a double beyond the int32 range has
        // no defined conversion; spans over about 24.9 days read as 2147483647.
        double ms = std::fabs(endDate->timeIntervalSince1970 - startDate->timeIntervalSince1970) * 1000.0;
        d["wholeMS"] = std::to_string(static_cast<std::int32_t>(std::min(ms, 2147483647.0)));
    } else {
        d["wholeMS"] = "";
    }
    d["isSuccess"] = isSuccess ? "true" : "false";
    putIfPresent(d, "failRet", failRet);
    putIfPresent(d, "requestId", requestId);
    putIfPresent(d, "sessionId", sessionId);
    if (apiParams) d["apiParams"] = *apiParams;
    putIfPresent(d, "et", extensionData);
    putIfPresent(d, "carrierTraceId", carrierTraceId);
    putIfPresent(d, "carrierSdkCode", carrierSdkCode);
    putIfPresent(d, "carrierSdkMsg", carrierSdkMsg);
    putIfPresent(d, "authSdkCode", authSdkCode);
    if (carrierFailedResultData) d["carrierFailedResultData"] = *carrierFailedResultData;
    putIfPresent(d, "isCache", isCache);
    putIfPresent(d, "isFullScreen", isFullScreen);
    putIfPresent(d, "isVertical", isVertical);
    putIfPresent(d, "isChecked", isChecked);
    putIfPresent(d, "isCheckboxHidden", isCheckboxHidden);
    putIfPresent(d, "carrierUrl", carrierUrl);
    putIfPresent(d, "vorpTraceId", vorpTraceId);
    putIfPresent(d, "isCarrierChanged", isCarrierChanged);
    putIfPresent(d, "isCrashDependencied", isCrashDependencied);
    return d;
}

std::string NVKMonitor::buildActionPrefix(const std::optional<std::string>& vendorKey) {
    if (vendorKey == "cm_zyhl") return "cmcc";
    if (vendorKey == "ct_sjl") return "ctcc";
    if (vendorKey == "cu_xw") return "cucc";
    return "unknown";
}

// Names holding the prefix depend on the current vendor: with "ct_sjl", type 6 gives
// "ctcc.getoken" and type 14 "sdk.ctcc.getoken". The builder matches these texts to decide whether
// a record carries security facts and which phone number it takes, so renaming an action can
// change the record's contents.
std::optional<std::string> NVKMonitor::getActionWithMonitorType(std::int64_t type) {
    const std::string p = buildActionPrefix(currentVendorKey());
    switch (type) {
        case NVKMonitorTypeAuthPageStart: return p + ".authpage.start";
        case NVKMonitorTypeAuthPageReturn: return p + ".authpage.return";
        case NVKMonitorTypeAuthPageSwitch: return p + ".authpage.switch";
        case NVKMonitorTypeAuthPageProtocol: return p + ".authpage.protocol";
        case NVKMonitorTypeAuthPageLogin: return p + ".authpage.login";
        case NVKMonitorTypeCarrierVerifyToken: return p + ".getoken";
        case NVKMonitorTypeCarrierPrefetchNumber:
        case NVKMonitorTypeCarrierPageNumber: return p + ".get.logincode";
        case NVKMonitorTypeCarrierLoginToken: return p + ".get.logintoken";
        case NVKMonitorTypeVendorListRefused: return "nvk.vendor.query";
        case NVKMonitorTypeVendorList: return "nvk.vendor.querylist";
        case NVKMonitorTypeCarrierChange: return "sdk.cross.carrier.change";
        case NVKMonitorTypeAccelerateVerify: return "sdk." + p + ".pregetoken";
        case NVKMonitorTypeVerifyToken: return "sdk." + p + ".getoken";
        case NVKMonitorTypePrefetchNumber: return "sdk." + p + ".get.prelogincode";
        case NVKMonitorTypeLoginCode: return "sdk." + p + ".get.logincode";
        case NVKMonitorTypeLoginToken: return "sdk." + p + ".get.logintoken";
        case NVKMonitorTypeCheck: return "sdk.check";
        case NVKMonitorTypeQuitAuth: return "sdk.quit.auth";
        case NVKMonitorTypeUploadEnable: return "sdk.upload.enable";
        case NVKMonitorTypeLoggerEnable: return "sdk.logger.enable";
        case NVKMonitorTypeCrash: return "sdk.crash";
        default: return std::nullopt;
    }
}

// Types 1, 6 to 9 and 13 to 17 are realtime. The answer picks the store call and does not change
// the record's contents.
bool NVKMonitor::isRealtimeWithMonitorType(std::int64_t type) {
    switch (type) {
        case NVKMonitorTypeAuthPageStart:
        case NVKMonitorTypeCarrierVerifyToken:
        case NVKMonitorTypeCarrierPrefetchNumber:
        case NVKMonitorTypeCarrierPageNumber:
        case NVKMonitorTypeCarrierLoginToken:
        case NVKMonitorTypeAccelerateVerify:
        case NVKMonitorTypeVerifyToken:
        case NVKMonitorTypePrefetchNumber:
        case NVKMonitorTypeLoginCode:
        case NVKMonitorTypeLoginToken: return true;
        default: return false;
    }
}

bool NVKMonitor::monitorWithType(std::int64_t type, std::optional<platform::Date> startDate, const NVKRequestRef& request,
                                 const NVKResponseRef& response, std::optional<std::int64_t> apiLevel) {
    Observer observer;
    {
        std::lock_guard lk(observerSlot().mutex);
        observer = observerSlot().observer;
    }
    if (observer) observer(type, request, response, request ? request->params() : platform::Dictionary{});

    auto action = getActionWithMonitorType(type);
    if (!action) return false;

    NVKMonitorUploadInfo info;
    if (request) {
        info.requestId = textOrNone(request->requestId());
        info.sessionId = textOrNone(request->sessionId());
    }
    if (response) {
        info.isSuccess = response->isSuccess;
        info.failRet = response->msg;
    }
    info.startDate = startDate;
    info.endDate = platform::Date::now();

    if (request) {
        Dictionary params = request->params();  // a copy of our own, edited in place
        auto flag = [&](const char* key, std::optional<std::string>& field) {
            auto it = params.find(key);
            if (it != params.end() && it->second.isNumber()) field = it->second.asDouble() != 0 ? "true" : "false";
        };
        flag("isFullScreen", info.isFullScreen);
        flag("isVertical", info.isVertical);
        flag("isChecked", info.isChecked);
        flag("isCheckboxHidden", info.isCheckboxHidden);
        flag("isCarrierChanged", info.isCarrierChanged);
        flag("isCrashDependencied", info.isCrashDependencied);

        // Only text, numbers and null go in as they are; any other object as its description.
        for (auto& [key, value] : params) {
            if (NVKRequest::isSecretParam(key) && !value.isNull())
                value = kNVKMaskedValue;
            else if (!value.isString() && !value.isNumber() && !value.isNull())
                value = value.description();
        }
        info.apiParams = std::move(params);
    }

    if (response) {
        info.carrierUrl = textOrNone(response->url);
        info.authSdkCode = textOrNone(response->resultCode);
        info.carrierTraceId = textOrNone(response->carrierTraceId);
        info.carrierSdkCode = textOrNone(response->carrierSdkCode);
        info.carrierSdkMsg = textOrNone(response->carrierSdkMsg);
        info.vorpTraceId = textOrNone(response->vorpTraceId);
        if (!response->isSuccess && !response->carrierResultData.isNull())
            info.carrierFailedResultData = response->maskedCarrierResultData();
    }
    if (type >= 13 && type <= 17) info.isCache = response && response->isCache && *response->isCache ? "true" : "false";

    const bool realtime = isRealtimeWithMonitorType(type);
    // A stored record that is not printed is made on the store's queue from the facts read now, off
    // the caller's path; one that could not be written as JSON is refused here, as it would be when
    // made at once.
    if (!NVKConfiguration::sharedInstance().printMonitorEnable() && ZRMConfig::sharedInstance().monitorIsSaveInDB() &&
        (!info.apiParams || isValidJSONObject(*info.apiParams)) &&
        (!info.carrierFailedResultData || platform::isValidJSONObject(*info.carrierFailedResultData))) {
        auto inputs = NVKUploadInfoBuilder::monitorInputs(*action, std::move(info), apiLevel);
        std::size_t hint = 1536;  // the record's fixed parts
        if (inputs.info.apiParams) hint += approximateSize(*inputs.info.apiParams);
        if (inputs.info.carrierFailedResultData) hint += approximateSize(*inputs.info.carrierFailedResultData);
        return ZRMMonitor::recordLater(
            realtime ? 1 : 2,
            [inputs = std::move(inputs)]() mutable { return Value(NVKUploadInfoBuilder::buildMonitor(std::move(inputs))); },
            hint);
    }
    Dictionary record = NVKUploadInfoBuilder::buildMonitorWithAction(*action, info, apiLevel);
    return realtime ? ZRMMonitor::monitorRealtimeRecord(Value(std::move(record)))
                    : ZRMMonitor::monitorRecord(Value(std::move(record)));
}
