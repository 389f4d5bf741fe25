// The chain operations and gates that the services share.
#include <cstdlib>

#include "carriers/china-mobile/ZVBusiness/ZVService.h"
#include "carriers/china-mobile/ZVModules/ZVDataSource/ZVNetworkDiagnose.h"
#include "platform/foundation/Clock.h"

using namespace platform;

// Hands out the completion once. The flag decides, because the moved-from member says nothing
// reliable about its state; a second call gets an empty completion, which the callers test before
// use.
ZVServiceCompletion ZVService::takeCompletion() {
    std::lock_guard lk(lock_);
    if (completionTaken_) return {};
    completionTaken_ = true;
    return std::move(completion_);
}

// The completion travels with copies of the data and results to the following service, so the last
// one in the chain calls it, with a null result.
void ZVService::accessNextService() {
    ZVServiceCompletion completion = takeCompletion();
    std::shared_ptr<ZVService> following = next();
    if (following) {
        following->accessServiceWithData(Value(allData()), Value(allResults()), std::move(completion));
        return;
    }
    if (completion) completion(Value(), allResults());
}

// Ends the chain here without looking at next().
void ZVService::finishServiceWithResult(const Value& result) {
    ZVServiceCompletion completion = takeCompletion();
    if (completion) completion(result, allResults());
}

bool ZVService::configFlag(const char* key) const {
    const Value config = dataForKey(kZVServiceSDKConfig);
    const Value& flag = config[key];
    return (flag.isNumber() || flag.isString()) && flag.asBool();
}

// A non-empty text "networktype" decides by itself, with "0" meaning no network; otherwise the
// live check does.
bool ZVService::isNetworkReachable() const {
    const Value type = dataForKey("networktype");
    if (type.isString() && !type.asString().empty()) return type.asString() != "0";
    return ZVNetworkDiagnose().isReachable();
}

bool ZVService::shouldCloseSDK() const { return configFlag(kZVConfigCloseSDK); }
bool ZVService::shoulCloseWaps() const { return configFlag(kZVConfigCloseWaps); }
bool ZVService::shouldCloseLogReport() const { return configFlag(kZVConfigCloseLogReport); }

bool ZVService::isPhonescripExpired(const Value& phonescripED) {
    double expiryMs = 0;
    if (phonescripED.isInteger() || phonescripED.isDouble()) {
        expiryMs = phonescripED.asDouble();
    } else if (phonescripED.isString()) {
        const std::string& t = phonescripED.asString();
        char* end = nullptr;
        expiryMs = std::strtod(t.c_str(), &end);
        // Text must be a number from start to end: "12ab" counts as expired.
        if (t.empty() || end == t.c_str() || *end != '\0') return true;
    } else {
        return true;
    }
    // Negated so that NaN is caught along with zero and negatives.
    if (!(expiryMs > 0)) return true;
    return Clock::now().timeIntervalSince1970 * 1000.0 >= expiryMs;
}
