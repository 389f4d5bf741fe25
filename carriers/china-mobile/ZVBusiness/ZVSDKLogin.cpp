/*
 * Turns the facade's calls into entries in memory storage and runs of ZVServiceOperation. The
 * number fetch and the token request meet in runWithLog, which builds one settings object per run,
 * picks the operation and chains the log record behind the caller's completion. A custom time-out
 * has to be set after registerAppId, because registering stores the default again.
 */
#include "carriers/china-mobile/ZVBusiness/ZVSDKLogin.h"

#include "carriers/china-mobile/ZVBusiness/ZVGatewayConfig.h"
#include "carriers/china-mobile/ZVBusiness/ZVSDKVersion.h"
#include "carriers/china-mobile/ZVModules/ZVDataSource/ZVSDKDataSource.h"
#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"

using platform::Dictionary;
using platform::Value;

ZVSDKLogin::ZVSDKLogin() : statistics_(std::make_shared<ZVStatistics>()) {}

ZVSDKLogin& ZVSDKLogin::shareLogin() {
    // Allocated once and never deleted, so references to it stay valid even while the process
    // exits; the language makes this first initialisation thread-safe.
    static auto* login = new ZVSDKLogin;
    return *login;
}

void ZVSDKLogin::registerAppId(const std::string& appId, const std::string& appKey) {
    ZVSDKStorage::setMemoryObject(Value(appId), "appid");
    ZVSDKStorage::setMemoryObject(Value(appKey), "appkey");
    ZVSDKStorage::setMemoryObject(Value(kDefaultTimeoutMs), "timeOut");
    ZVSDKStorage::setMemoryObject(Value(kZVSDKVersion), "sdkVersion");
}

void ZVSDKLogin::setTimeoutInterval(double milliseconds) {
    ZVSDKStorage::setMemoryObject(Value(milliseconds > 0 ? milliseconds : kDefaultTimeoutMs), "timeOut");
}

void ZVSDKLogin::printConsoleEnable(bool enable) { ZVSDKStorage::setMemoryObject(Value(enable), "SDK-Debug-Control"); }

void ZVSDKLogin::runWithLog(const std::string& requestType, const Value& userCapaid, double timeoutMs, bool token,
                            Completion completion) {
    ZVOperationSettings settings;
    settings.requestType = requestType;
    settings.userCapaid = userCapaid;
    // The run carries its own checked time-out: 3000 stays 3000, while 0 or -1 becomes 8000.
    settings.timeOutMs = timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs;
    ZVSDKStorage::setMemoryObject(Value(requestType), "requestType");
    // A null capability leaves the entry already in memory storage untouched, though this run's
    // own settings still carry the null.
    if (!userCapaid.isNull()) ZVSDKStorage::setMemoryObject(userCapaid, "userCapaid");
    // The caller gets the result before the log record starts, so logging cannot delay it. An
    // empty completion is allowed and the log is still sent.
    auto done = [completion](const Value& result, bool, const Value& info) {
        if (completion) completion(result);
        ZVServiceOperation::performLogServiceWithData(info, nullptr);
    };
    if (token)
        ZVServiceOperation::performLoginServiceForType(requestType, true, std::move(done), settings);
    else
        ZVServiceOperation::performGetPhoneServiceCompletion(std::move(done), settings);
}

void ZVSDKLogin::getPhoneNumberCompletion(Completion completion) {
    // One snapshot supplies both the capability and the time-out, so the two values come from the
    // same read.
    const auto current = ZVOperationSettings::fromMemory();
    runWithLog("preGetMobile_ios", current.userCapaid, current.timeOutMs, false, std::move(completion));
}

void ZVSDKLogin::mobileAuthCompletion(Completion completion) {
    mobileAuthCompletion(std::move(completion), ZVOperationSettings::fromMemory().timeOutMs);
}

void ZVSDKLogin::mobileAuthCompletion(Completion completion, double timeoutMs) {
    runWithLog("mobileAuth_ios", Value("50"), timeoutMs, true, std::move(completion));
}

bool ZVSDKLogin::delectScrip() {
    const char* key = ZVServiceOperation::scripCacheKey();
    // Both deletions run before the results are combined; writing them directly into the || would
    // skip the memory copy whenever the persistent one existed.
    const bool local = ZVSDKStorage::deletePersistentObjectWithKey(key, "NSMutableDictionary");
    const bool memory = ZVSDKStorage::deleteMemoryObjectWithKey(key);
    ZVGatewayConfig::print("Delete Scrip", Value(Dictionary{{"local", local}, {"memory", memory}}));
    return local || memory;
}

Dictionary ZVSDKLogin::networkInfo() const {
    const Dictionary diagnosis = ZVSDKDataSource::networkDiagnoseInfo();
    // A missing key gives 0, and so does text without leading digits, because atoll reports no
    // error; "2" gives 2.
    auto integer = [&](const char* key) {
        auto it = diagnosis.find(key);
        return it == diagnosis.end() ? 0 : std::atoll(platform::textOrNumber(it->second).c_str());
    };
    return {{"carrier", Value(static_cast<long long>(integer("operatortype")))},
            {"networkType", Value(static_cast<long long>(integer("networktype")))}};
}
