/*
 * Turns pre-check events into JSON bodies and posts them from the global queue, so callers do not
 * wait for the network. Both kinds of report take the same path: a dictionary is built, the
 * service address is joined with a path, and post() hands the serialised text to a fresh helper
 * without reading anything back. They differ in where the dictionary is built, which decides the
 * moment its timestamp records.
 */
#include "carriers/china-unicom/KivUpload.h"

#include "carriers/china-unicom/KivMultConfig.h"
#include "carriers/china-unicom/KivNetHelper.h"
#include "carriers/china-unicom/KivPhoneTools.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Settings.h"

using platform::Dictionary;

namespace {

// Bounded by the client's time-out, as its pre-checks are.
void post(const std::string& url, const Dictionary& dict) {
    auto helper = KivNetHelper::create();
    helper->setTimeout(KivMultConfig::getTimeout());
    helper->doSimpleHttpsPost(url, KivPhoneTools::dictToJson(dict));
}

std::string deviceKind() { return platform::DeviceProfile::current()->deviceKind; }
std::string systemVersion() { return platform::DeviceProfile::current()->systemVersion; }

}  // namespace

KivUpload& KivUpload::getInstance() {
    // Initialised once even under concurrent first calls and never freed, so the `this` captured
    // by a queued report stays valid during exit.
    static KivUpload* instance = new KivUpload;
    return *instance;
}

std::string KivUpload::serviceURL(const char* path) {
    // The paths begin with a slash, so slashes ending the configured base are dropped: a base
    // ending in "//" still yields a single one at the join.
    std::string base = platform::Settings::shared().value(kServiceSetting, kDefaultServiceBaseURL);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path;
}

Dictionary KivUpload::buildParam(const std::string& code, const std::string& codeOrToken) const {
    Dictionary d;
    d["code"] = code;
    d["clientid"] = KivMultConfig::getAppId();
    d["deviceid"] = KivPhoneTools::getDeviceId();
    d["sdkver"] = KivMultConfig::getVersion();
    d["timestamp"] = KivPhoneTools::getDateStr();
    // An empty value leaves the key out, whereas build302Param() keeps its keys and sends empty
    // strings.
    if (!codeOrToken.empty()) d["param1"] = codeOrToken;
    if (code == "1001") {
        d["brand"] = "Apple";
        d["model"] = deviceKind();
        d["osver"] = systemVersion();
        d["kernelver"] = systemVersion();
        d["pkgname"] = KivPhoneTools::getPackage().value_or("");
        d["appname"] = KivPhoneTools::getAppName();
        d["appver"] = KivPhoneTools::getAppVer();
    }
    return d;
}

Dictionary KivUpload::build302Param(const std::vector<KivStatistics>& statistics, const std::optional<std::string>& msgId,
                                    const std::optional<std::string>& accessCode,
                                    const std::optional<std::string>& error) const {
    Dictionary d;
    d["clientid"] = KivMultConfig::getAppId();
    d["deviceid"] = KivPhoneTools::getDeviceId();
    d["sdkver"] = KivMultConfig::getVersion();
    d["timestamp"] = KivPhoneTools::getDateStr();
    d["brand"] = "Apple";
    d["model"] = deviceKind();
    d["osver"] = systemVersion();
    d["msgid"] = msgId.value_or("");
    d["param1"] = error.value_or("");
    d["param2"] = accessCode.value_or("");
    // Keys count from 1 in list order: two hops give url1, cstime1, url2 and cstime2.
    for (std::size_t i = 0; i < statistics.size(); ++i) {
        d["url" + std::to_string(i + 1)] = statistics[i].url;
        d["cstime" + std::to_string(i + 1)] = statistics[i].timecost;
    }
    return d;
}

void KivUpload::uploadLog(const std::string& code, const std::string& codeOrToken) {
    // The strings are copied because the caller's references may be gone when the block runs. The
    // timestamp is taken there too, so it includes any queueing delay.
    platform::dispatch::globalQueue()->async([this, code, codeOrToken] {
        post(serviceURL(kLogPath), buildParam(code, codeOrToken));
    });
}

void KivUpload::send302Report(const std::vector<KivStatistics>& statistics, const std::optional<std::string>& msgId,
                              const std::optional<std::string>& accessCode, const std::optional<std::string>& error) {
    if (statistics.empty()) return;
    Dictionary d = build302Param(statistics, msgId, accessCode, error);
    platform::dispatch::globalQueue()->async([d = std::move(d)] { post(serviceURL(kCostPath), d); });
}
