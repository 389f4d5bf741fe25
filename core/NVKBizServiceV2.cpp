/*
 * Each carrier flow has the same shape: check and prepare the environment, answer from a stored
 * record while it is still good, otherwise count the call against a limit and ask the vendor
 * service. The info string has to be parsed first, because reviewEnv refuses until the scene and
 * the local configuration set are in NVKConfiguration. Records belong to a scene and a cellular IP
 * address, and preparation drops them when that address changes. Continuations get the service as
 * an argument and read the configuration when they run, so they see what preparation has just
 * written.
 */
#include "core/NVKBizServiceV2.h"

#include <fstream>
#include <sstream>

#include "common/GQCommonUtils.h"
#include "page/GQCustomModel.h"
#include "page/GQSSOLoginViewController.h"
#include "common/GQSecurityUtils.h"
#include "common/GQVorpRequest.h"
#include "common/NVKConfiguration.h"
#include "common/NVKDiskCache.h"
#include "monitoring/NVKLogger.h"
#include "monitoring/NVKMonitor.h"
#include "core/NVKVendorListAnswer.h"
#include "core/NVKVendorService.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/ViewController.h"

using platform::Value;

namespace {

// Has to equal the vendor key that parseSDKInfoWithRequest gives the first configuration.
// Comparisons with it choose the pre-fetch margin and let a valid masked number be answered
// without a valid access code.
constexpr const char* kCMKey = "cm_zyhl";

// Margins (seconds before expiry) under which a cached access code is no longer handed out.
constexpr double kVerifyPrefetchMarginCM = 20.0;
// With 500 seconds left, a record of another carrier is fetched anew, while one of cm_zyhl is
// still accepted, since its margin is 20.
constexpr double kVerifyPrefetchMarginOther = 600.0;
// Smaller than both pre-fetch margins, so a code with 15 seconds left can still be exchanged for a
// token although a new pre-fetch would already replace it.
constexpr double kVerifyTokenMargin = 10.0;
// Applies to the access code kept beside the masked number. The number is checked without this
// margin, so one record can have a valid number and a stale code.
constexpr double kMaskNumberCodeMargin = 600.0;

bool boolParam(const NVKRequestRef& request, const char* key) { return request->param(key).asBool(); }

// Integer reading of text or a number: a number's integer part, a text's leading decimal integer.
std::int64_t integerParam(const NVKRequestRef& request, const char* key) {
    // A value that is neither a number nor text reads as 0, which falls to the default case of the
    // authType switch.
    const Value v = request->param(key);
    return v.isNumber() || v.isString() ? GQPersistedLimit::integerReading(v) : 0;
}

// Empty fields are kept so that positions stay fixed: "a,,b" gives three fields, "a," gives two
// and an empty text gives one empty field. The result therefore holds at least one element.
std::vector<std::string> splitExactly(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        if (at == std::string::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// The three carriers' configurations share one scene code, so the pre-fetch and masked number
// flows can take the scene from whichever configuration is current.
NVKVendorConfigRef makeConfig(const char* vendorKey, const std::string& id, const std::string& secret,
                              const std::string& sceneCode) {
    auto c = std::make_shared<NVKVendorConfig>();
    c->sceneCode = sceneCode;
    c->vendorKey = std::string(vendorKey);
    c->vendorAccessId = id;
    c->vendorAccessSecret = secret;
    return c;
}

// The "rpk" resource as UTF-8 text; none when unreadable or not UTF-8; nothing when absent.
std::optional<std::optional<std::string>> readRsaPublicKeyResource() {
    // The caller writes the key only when the outer optional is filled. An absent resource thus
    // leaves the earlier key in place, while an unreadable one overwrites it with none.
    const auto path = platform::Bundle::mainBundle().pathForResource("rpk", "");
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::optional<std::string>();
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::optional<std::string>();
    std::string s = text.str();
    // Comparing with the sanitized copy is the validity test: a byte that had to be replaced or
    // dropped makes the two differ.
    if (platform::sanitizeUTF8(s) != s) return std::optional<std::string>();
    return std::optional<std::string>(std::move(s));
}

// Two absent texts count as the same, while an absent text differs from an empty one.
bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

}  // namespace

NVKResponseRef NVKBizServiceV2::buildSuccessResponse() {
    auto r = NVKBizService::buildSuccessResponse();
    // Only the code is replaced; the other fields stay as the base class filled them.
    r->resultCode = NVKResultCode::kSuccess;
    return r;
}

// ---- authentication info string ----

void NVKBizServiceV2::parseSDKInfoWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    // A null request ends here without calling the completion.
    if (!request) return;
    auto& config = NVKConfiguration::sharedInstance();
    const Value info = request->param("info");
    // The info string opens with the application's public bundle identifier, so it is as secret as
    // the keys inside: it is not logged, and leaves the request's parameters (and so its log lines and
    // records) once read.
    request->removeParam("info");
    NVKLogger::debugLogger(std::string("setAuthSDKInfo,info = ") + (info.isNull() ? "(null)" : kNVKMaskedValue));
    if (info.isNull()) {
        callback(complete, request, buildResponse(NVKResult::InfoAbsent));
        return;
    }
    const std::string text = info.isString() ? info.asString() : std::string();
    const auto plain = GQSecurityUtils::decrypt3DES(text, platform::Bundle::mainBundle().bundleIdentifier().value_or(""));
    if (!plain) {
        callback(complete, request, buildResponse(NVKResult::InfoDecryptFailed));
        return;
    }
    const auto fields = splitExactly(*plain, ',');
    // Fields 0 to 5 are three pairs of id and secret, and field 6 is the scene code. Field 7 is
    // counted but not read here, and a ninth field is optional.
    if (fields.size() < 8) {
        callback(complete, request, buildResponse(NVKResult::InfoTooFewFields));
        return;
    }
    const std::string& sceneCode = fields[6];
    const NVKVendorConfigRef cm = makeConfig("cm_zyhl", fields[0], fields[1], sceneCode);
    const NVKVendorConfigRef cu = makeConfig("cu_xw", fields[2], fields[3], sceneCode);
    const NVKVendorConfigRef ct = makeConfig("ct_sjl", fields[4], fields[5], sceneCode);
    // One invalid carrier entry refuses the whole string. The test comes before the first write to
    // the configuration, so after a refusal the earlier scene and sets stay in force.
    if (sceneCode.empty() || !cm->isValid() || !cu->isValid() || !ct->isValid()) {
        // The application gets its info string back as it passed it; the log line shows a mask.
        const std::string pattern = NVKResultCode::message(NVKResult::InfoKeysInvalid, milestone());
        NVKLogger::warnLogger("buildResponseWithCode,code = " + NVKResultCode::code(NVKResult::InfoKeysInvalid, milestone()) +
                              ",msg = " + NVKResultCode::format(pattern, {kNVKMaskedValue}));
        auto refusal = std::make_shared<NVKResponse>();
        refusal->isSuccess = false;
        refusal->resultCode = NVKResultCode::code(NVKResult::InfoKeysInvalid, milestone());
        refusal->msg = NVKResultCode::format(pattern, {info.isString() ? info.asString() : info.description()});
        callback(complete, request, refusal);
        return;
    }

    auto local = std::make_shared<NVKVendorConfigs>();
    local->setSceneCode(sceneCode);
    local->setObject(cm, cm->vendorKey);
    local->setObject(cu, cu->vendorKey);
    local->setObject(ct, ct->vendorKey);
    // The scene and the local set are the two things reviewEnv asks for, so both are written
    // before the success answer lets the application go on.
    config.setNvkSceneCode(sceneCode);
    config.setNvkLocalVendorConfigs(local);
    // Rewritten on each successful parse: a string of eight fields sets the flag to false even if
    // an earlier one had set it to true.
    config.setNvkIsCustomizedToken(fields.size() >= 9 && platform::boolValueOfText(fields[8]));
    if (auto key = readRsaPublicKeyResource()) config.setNvkCustomizedRsaPubKey(*key);
    NVKLogger::debugLogger("setAuthSDKInfo ");

    // The answer reports the parsing alone. It is given before the gateway is asked, so a failed
    // vendor list request does not turn it into a refusal.
    auto parsed = buildSuccessResponse();
    parsed->msg = NVKResultCode::message(NVKResult::InfoParsed, milestone());
    callback(complete, request, parsed);

    // The working set: the earlier one of the same scene, else the stored one, else the info string's.
    NVKVendorConfigsRef working = config.nvkVendorConfigs();
    // Example: memory holds a set for scene A and the new string names scene B. The set in memory
    // is passed over, the stored set for B is tried, and if that is missing or invalid the new
    // local set is taken.
    if (!(working && working->isValid() && sameText(working->sceneCode(), sceneCode))) {
        working = NVKVendorConfigs::getFromLocalCacheWithSceneCode(sceneCode);
        if (!(working && working->isValid() && sameText(working->sceneCode(), sceneCode))) working = local;
        config.setNvkVendorConfigs(working);
    }
    // Called on both paths, so the vendor handlers follow the working set even when it was kept
    // from before.
    vendorService()->updateVendorHandlers(working);

    // The gateway may answer after the service is gone. The fetched set is then dropped, neither
    // applied nor stored.
    std::weak_ptr<NVKBizService> weak = weakSelf();
    getVendorListWithRequest(request, [weak](const NVKVendorConfigsRef& fetched, const NVKResponseRef&) {
        auto self = weak.lock();
        // No set comes with a refusal by the limit or an answer that gave none; the working set
        // chosen above then stays in use.
        if (!self || !fetched) return;
        auto& cfg = NVKConfiguration::sharedInstance();
        // A late answer for a scene the application has since replaced must not become its working set.
        if (!sameText(fetched->sceneCode(), cfg.nvkSceneCode())) return;
        cfg.setNvkVendorConfigs(fetched);
        self->vendorService()->updateVendorHandlers(fetched);
        // The stored copy is what a later launch finds through getFromLocalCacheWithSceneCode
        // before its own gateway answer arrives.
        fetched->saveToLocalCache();
    });
}

void NVKBizServiceV2::getVendorListWithRequest(const NVKRequestRef& request, VendorListComplete complete) {
    // Taken before the limit check, so the record of a refusal and the decoding of an answer both
    // work from the moment the call came in.
    const platform::Date start = platform::Clock::now();
    if (auto refusal = isLimitAndIncreaseCountWithType(GQProtectTypeVendor); !refusal->isSuccess) {
        // Recorded before it is answered, so whoever hears the refusal finds its record.
        NVKMonitor::monitorWithType(NVKMonitorTypeVendorList, start, request, refusal, std::nullopt);
        if (complete) complete(nullptr, refusal);
        return;
    }
    // Captured now so that the decoder gets the scene in force when the request was made, not the
    // one in force when the answer comes. The late-answer check in parseSDKInfoWithRequest
    // compares the two.
    const Text sceneCode = NVKConfiguration::sharedInstance().nvkSceneCode();
    GQVorpRequest::requestVendorListWithComplete(
        [request, sceneCode, start, complete](bool ok, std::string msg, std::string aesKey, Value result) {
            auto decoded = NVKDecodeVendorListAnswer(ok, msg, aesKey, result, sceneCode, request, start);
            if (complete) complete(decoded.configs, decoded.response);
        });
}

// ---- environment ----

NVKResponseRef NVKBizServiceV2::reviewEnv() {
    auto base = NVKBizService::reviewEnv();
    // A refusal of the base check goes first, with its own code; the info string is looked at only
    // after it.
    if (!base->isSuccess) return base;
    auto& config = NVKConfiguration::sharedInstance();
    auto local = config.nvkLocalVendorConfigs();
    const auto scene = config.nvkSceneCode();
    // The local set is tested and not the working one, so what counts is whether an info string
    // was parsed, whatever the gateway has sent since.
    if (!local || !local->isValid() || !scene || scene->empty()) return buildResponse(NVKResult::InfoNotSet);
    return base;
}

bool NVKBizServiceV2::isChangedCarrierWithCurrentCellularIp(const Text& cellularIp) {
    auto& config = NVKConfiguration::sharedInstance();
    const Text last = config.nvkCellularIp();
    // Once an address has been recorded in this process, it decides alone and the stored records
    // are not read. Going from address A to none is a change, and so is A to B; A to A is not.
    if (last && !last->empty()) return !cellularIp || *cellularIp != *last;
    const Text scene = config.nvkSceneCode();
    // With no earlier address, the stored records take its place. A record without an address says
    // nothing and is passed over, while a record of A differs from B and also from no address at
    // all.
    auto differs = [&](const Text& recorded) { return recorded && !recorded->empty() && recorded != cellularIp; };
    auto verify = getPreVerifyCacheWithSceneCode(scene);
    auto login = getPreLoginCacheWithSceneCode(scene);
    return (verify && differs(verify->cellularIp())) || (login && differs(login->cellularIp()));
}

void NVKBizServiceV2::prepareEnvWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    auto& config = NVKConfiguration::sharedInstance();
    const Text cellularIp = GQCommonUtils::getCellularIp();
    const bool changed = isChangedCarrierWithCurrentCellularIp(cellularIp);
    // Done before the calling flow looks for a record, so an access code obtained under the former
    // address is not handed out under the new one.
    if (changed) deleteCache();

    // The parameter is set for this one record and removed right after it, so that later records
    // of the same request do not carry it.
    request->setParam("isCarrierChanged", changed);
    // The qualified call builds the base response, so the record does not carry this class's own
    // success code.
    NVKMonitor::monitorWithType(NVKMonitorTypeCarrierChange, platform::Clock::now(), request, NVKBizService::buildSuccessResponse(),
                                std::nullopt);
    request->removeParam("isCarrierChanged");

    // Must come after the change test: written earlier, the stored address would equal the current
    // one and the test would report no change.
    if (config.nvkCellularIp() != cellularIp) config.setNvkCellularIp(cellularIp);
    auto current = buildCurrentOperatorVendorConfig();
    // The address is already updated and the old records are dropped at this point, so a retry
    // after this refusal does not report the same change again.
    if (!current) {
        callback(complete, request,
                 buildResponse(NVKResult::NoCarrierConfiguration, {GQCommonUtils::getCurrentCarrierName().value_or("(null)")}));
        return;
    }
    // An equal configuration keeps its present object; only a different one is written. The later
    // steps read the vendor key, the scene and the operator from it.
    if (!current->isEqualToVendorConfig(config.nvkVendorConfig())) config.setNvkVendorConfig(current);
    callback(complete, request, buildSuccessResponse());
}

void NVKBizServiceV2::deleteCache() {
    // The keys are built from the current scene, so the removal aims at that scene's records and
    // not at those of a scene used before.
    const Text scene = NVKConfiguration::sharedInstance().nvkSceneCode();
    NVKDiskCache::removeObjectForKey(NVKPreLoginCache::cacheKey(scene));
    NVKDiskCache::removeObjectForKey(NVKPreVerityTokenCache::cacheKey(scene));
    NVKBizService::deleteCache();
}

// ---- records ----

std::shared_ptr<NVKPreLoginCache> NVKBizServiceV2::getPreLoginCacheWithSceneCode(const Text& sceneCode) {
    // Memory answers first. On a miss the stored record is copied into memory for the next call;
    // if the store has none either, memory is set to none.
    if (auto cache = NVKBizService::getPreLoginCacheWithSceneCode(sceneCode)) return cache;
    auto stored = NVKPreLoginCache::getFromLocalCacheWithSceneCode(sceneCode);
    NVKConfiguration::sharedInstance().setNvkPreLoginCache(stored);
    return stored;
}

void NVKBizServiceV2::cachePreLoginCache(const std::shared_ptr<NVKPreLoginCache>& cache) {
    NVKBizService::cachePreLoginCache(cache);
    // A null cache still goes to the base method but leaves the stored record as it is.
    if (cache) cache->saveToLocalCache();
}

void NVKBizServiceV2::clearPreLoginCacheAccessCodeWithSceneCode(const Text& sceneCode) {
    if (auto cache = getPreLoginCacheWithSceneCode(sceneCode)) {
        cache->clearAccessCode();
        // Saved again because the store is read whenever memory is empty; without this, the next
        // launch would bring the used code back.
        cache->saveToLocalCache();
    }
}

std::shared_ptr<NVKPreVerityTokenCache> NVKBizServiceV2::getPreVerifyCacheWithSceneCode(const Text& sceneCode) {
    // Unlike the pre-login record, this one is not held in NVKConfiguration. Each lookup reads the
    // store, so removing the record there is enough to keep it from being used again.
    return NVKPreVerityTokenCache::getFromLocalCacheWithSceneCode(sceneCode);
}

// ---- environment check for an authentication type ----

void NVKBizServiceV2::checkEnvAvailableBaseOnAuthTypeWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    auto next = [request, complete](NVKBizService& self, const NVKResponseRef&) {
        std::weak_ptr<NVKBizService> weak = self.weak_from_this();
        GQProtectType type = 0;
        // Text and numbers select alike: 1, "1" and 1.9 all give the token type. Other values are
        // refused here, before the wait below.
        switch (integerParam(request, "authType")) {
            case 1: type = GQProtectTypeAuthToken; break;
            case 2: type = GQProtectTypeLoginPage; break;
            default: callback(complete, request, self.buildResponse(NVKResult::AuthTypeInvalid)); return;
        }
        // The wait is for the gateway's switches; it never holds the business queue.
        platform::dispatch::globalQueue()->async([weak, request, complete, type] {
            auto service = weak.lock();
            if (!service) return;
            // The result of the wait is not looked at: after 3.2 seconds the switches are read as
            // they then stand. Without a future there is no wait.
            if (auto future = service->requestConfigInfoFuture()) future->waitIfNotDoneWithTimeout(kConfigWaitSeconds);
            auto demotion = service->isDemotionWithType(type);
            // A refusal is passed on unchanged with its own code, while a success is built anew to
            // carry this interface's success code.
            callback(complete, request, demotion->isSuccess ? service->buildSuccessResponse() : demotion);
        });
    };
    checkEnvAvailableWithRequest(request, continueOnSuccess(request, complete, std::move(next)));
}

// ---- verification ----

void NVKBizServiceV2::accelerateVerifyWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    auto next = [request, complete](NVKBizService& self, const NVKResponseRef&) {
        auto& config = NVKConfiguration::sharedInstance();
        // The configuration, scene and address are read once and captured. The record saved later
        // thus describes the conditions under which the carrier was asked, even if they change
        // before the answer.
        const NVKVendorConfigRef vendorConfig = config.nvkVendorConfig();
        const Text vendorKey = vendorConfig ? vendorConfig->vendorKey : std::nullopt;
        const Text scene = vendorConfig ? vendorConfig->sceneCode : std::nullopt;
        const std::int64_t operatorId = vendorConfig ? vendorConfig->operatorId() : 0;
        const Text cellularIp = config.nvkCellularIp();

        // The cast relies on this continuation being started only from a method of this class,
        // whose lookup the base class does not have.
        auto record = static_cast<NVKBizServiceV2&>(self).getPreVerifyCacheWithSceneCode(scene);
        // A missing vendor key does not equal cm_zyhl and so takes the longer margin.
        const double margin = vendorKey == kCMKey ? kVerifyPrefetchMarginCM : kVerifyPrefetchMarginOther;
        if (record && record->isValidAccessCodeWithCellularIp(cellularIp, scene, margin)) {
            // A hit is answered without being counted against the limit. It only reports that a
            // code is ready: getVerifyTokenWithRequest reads the code from the record itself.
            auto cached = self.buildSuccessResponse();
            cached->isCache = true;
            callback(complete, request, cached);
            return;
        }
        if (auto refusal = self.isLimitAndIncreaseCountWithType(GQProtectTypeAuthToken); !refusal->isSuccess) {
            callback(complete, request, refusal);
            return;
        }
        self.vendorService()->getVerifyTokenWithRequest(
            request, vendorConfig, [request, complete, scene, cellularIp, operatorId](const NVKResponseRef& answer) {
                if (!answer) return;
                answer->isCache = false;
                if (answer->isSuccess) {
                    NVKPreVerityTokenCache fresh;
                    fresh.setSceneCode(scene);
                    fresh.setCellularIp(cellularIp);
                    fresh.setAccessCode(answer->accessCode);
                    fresh.setExpiredTime(answer->expiredTime);
                    fresh.setOperatorId(operatorId);
                    // Saved before the completion is called, so a token request started from that
                    // completion finds the record. A failed answer saves nothing.
                    fresh.saveToLocalCache();
                }
                callback(complete, request, answer);
            });
    };
    // The continuation reads the carrier configuration and the address from NVKConfiguration, so
    // it may run only after preparation has succeeded.
    gateAndPrepareWithRequest(GQProtectTypeAuthToken, request, continueOnSuccess(request, complete, std::move(next)));
}

void NVKBizServiceV2::getVerifyTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    auto next = [request, complete](NVKBizService& self, const NVKResponseRef&) {
        auto& config = NVKConfiguration::sharedInstance();
        // The pre-fetch stored its record under the scene of the carrier configuration, so it is
        // found here when that scene is still the current one.
        const Text scene = config.nvkSceneCode();
        const Text cellularIp = config.nvkCellularIp();
        auto record = static_cast<NVKBizServiceV2&>(self).getPreVerifyCacheWithSceneCode(scene);
        if (record && record->isValidAccessCodeWithCellularIp(cellularIp, scene, kVerifyTokenMargin)) {
            auto cached = self.buildSuccessResponse();
            cached->isCache = true;
            cached->accessCode = record->accessCode().value_or("");
            // A cached access code is used once.
            record->clearLocalCache();
            // The record is already cleared, so if this exchange fails, the next call does not try
            // the same code again.
            self.safeGetTokenWithIsLoginToken(false, request, cached, complete);
            return;
        }
        // Same limit type as the pre-fetch, so pre-fetches and direct carrier requests are counted
        // together. The cached path above returns before this count.
        if (auto refusal = self.isLimitAndIncreaseCountWithType(GQProtectTypeAuthToken); !refusal->isSuccess) {
            callback(complete, request, refusal);
            return;
        }
        // The stale record goes before the carrier is asked: its answer may come (and be stored) at once.
        NVKDiskCache::removeObjectForKey(NVKPreVerityTokenCache::cacheKey(scene));
        self.vendorService()->getVerifyTokenWithRequest(
            request, config.nvkVendorConfig(), self.verificationTokenFromCarrier(request, complete));
    };
    // The qualified call is needed: without it this override would call itself without end.
    NVKBizService::getVerifyTokenWithRequest(request, continueOnSuccess(request, complete, std::move(next)));
}

// ---- masked number ----

void NVKBizServiceV2::getMaskNumberWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    auto next = [request, complete](NVKBizService& self, const NVKResponseRef& prepared) {
        std::weak_ptr<NVKBizService> weak = self.weak_from_this();
        auto& config = NVKConfiguration::sharedInstance();
        const bool isPrefetch = boolParam(request, "isPrefetch");
        // A pre-fetch is refused once the login page's view is loaded, before the record or the
        // limit is touched. A request that is not a pre-fetch skips this test.
        if (isPrefetch) {
            auto page = config.loginController();
            if (page && page->loginControllerIsViewLoaded()) {
                callback(complete, request, self.buildResponse(NVKResult::PageLoadedPrefetch));
                return;
            }
        }
        const NVKVendorConfigRef vendorConfig = config.nvkVendorConfig();
        const Text scene = vendorConfig ? vendorConfig->sceneCode : std::nullopt;
        const Text vendorKey = vendorConfig ? vendorConfig->vendorKey : std::nullopt;
        const std::int64_t operatorId = vendorConfig ? vendorConfig->operatorId() : 0;
        const Text cellularIp = config.nvkCellularIp();
        auto record = self.getPreLoginCacheWithSceneCode(scene);
        // Number and code are judged apart. With 300 seconds left the code already counts as
        // stale, as 300 is below its margin of 600, while the number may still be valid.
        const bool numberValid = record && record->isValidMaskNumberWithCellularIp(cellularIp, scene);
        const bool codeValid = record && record->isValidAccessCodeWithCellularIp(cellularIp, scene, kMaskNumberCodeMargin);

        // For cm_zyhl a valid number is enough, so a stale code starts no background request. For
        // other carriers both must be valid; an invalid number goes to the carrier whatever the
        // state of the code.
        if (numberValid && (codeValid || vendorKey == kCMKey)) {
            auto cached = self.buildSuccessResponse();
            cached->isCache = true;
            callback(complete, request, cached);
            return;
        }
        // With a valid number but a stale access code, the number is answered now and the carrier
        // is asked again in the background for a fresh record.
        bool answered = false;
        if (numberValid) {
            prepared->isCache = true;
            callback(complete, request, prepared);
            request->setParam("isGetToken", true);
            // From here on the completion must not be called again. The refusal by the limit and
            // the carrier's answer both test this flag and stay silent when it is set.
            answered = true;
        }
        // Pre-fetches and requests for the page are counted under different types, so the one does
        // not add to the other's count.
        const GQProtectType type = isPrefetch ? GQProtectTypeLoginPhone : GQProtectTypeLoginPage;
        if (auto refusal = self.isLimitAndIncreaseCountWithType(type); !refusal->isSuccess) {
            if (!answered) callback(complete, request, refusal);
            return;
        }
        self.vendorService()->getMaskNumberWithRequest(
            request, vendorConfig,
            [weak, request, complete, answered, scene, cellularIp, operatorId](const NVKResponseRef& answer) {
                if (!answer) return;
                answer->isCache = false;
                if (answer->isSuccess) {
                    auto fresh = std::make_shared<NVKPreLoginCache>();
                    fresh->setSceneCode(scene);
                    fresh->setCellularIp(cellularIp);
                    fresh->setMaskNumber(answer->number);
                    fresh->setAccessCode(answer->accessCode);
                    fresh->setExpiredTime(answer->expiredTime);
                    fresh->setOperatorId(operatorId);
                    // Goes through the virtual method, so memory and the store are both updated
                    // before the completion runs. If the service is gone, the record is not kept
                    // but the completion is still answered.
                    if (auto inner = weak.lock()) inner->cachePreLoginCache(fresh);
                }
                if (!answered) callback(complete, request, answer);
            });
    };
    NVKBizService::getMaskNumberWithRequest(request, continueOnSuccess(request, complete, std::move(next)));
}

// ---- debug page ----

void NVKBizServiceV2::debugLoginUIWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    if (!request) return;
    // Tests the type of the value, so an absent controller is refused in the same way as an object
    // of another class.
    if (!request->param("controller").asObjectOf<platform::ViewController>()) {
        callback(complete, request, buildResponse(NVKResult::ControllerUnsupported));
        return;
    }
    auto model = request->param("model").asObjectOf<GQCustomModel>();
    if (!model) model = buildDefaultCustomModel();
    // A hidden check box cannot be ticked on the page, so it starts out ticked.
    if (model->checkBoxIsHidden()) model->setCheckBoxIsChecked(true);
    // Written back because the vendor service is handed the request and not the model; a default
    // model built here would otherwise not reach it.
    request->setParam("model", model);

    const platform::Rect screen = platform::Screen::mainScreen().bounds;
    // Without a frame block the page takes the whole screen and so counts as full screen.
    platform::Rect frame = screen;
    if (auto block = model->contentViewFrameBlock()) frame = block(screen.size, screen.size, screen);
    // On a screen of 390 by 844, a frame at (0, 0) of the same size is full screen, while one at
    // (0, 300) of 390 by 544 is not, as its y is above 0.
    const bool fullScreen = frame.origin.x <= 0 && frame.origin.y <= 0 && frame.size.width >= screen.size.width &&
                            frame.size.height >= screen.size.height;
    request->setParam("isFullScreen", fullScreen);

    // Neither a limit nor a preparation runs in this method: the page is shown with the carrier
    // configuration that is current at this moment.
    vendorService()->presentLoginPageWithRequest(request, NVKConfiguration::sharedInstance().nvkVendorConfig(), nullptr,
                                                 true, std::move(complete));
}
