/*
 * Adds the legacy interface's steps to the shared flow: it fetches the carrier configuration list,
 * selects the entry for the current carrier, and obtains verification tokens and masked numbers.
 * The environment check stores the list in NVKConfiguration, the preparation picks the working
 * entry and notes the cellular address, and the token and number operations then read both from
 * there. A token or number request therefore needs a valid list to be in place already. Each
 * operation runs the base version first and continues in its completion, holding the service
 * weakly.
 */
#include "core/NVKBizServiceV1.h"

#include "common/GQCommonUtils.h"
#include "common/GQVorpRequest.h"
#include "common/NVKConfiguration.h"
#include "common/NVKDiskCache.h"
#include "monitoring/NVKMonitor.h"
#include "core/NVKVendorListAnswer.h"
#include "core/NVKVendorService.h"
#include "platform/foundation/Clock.h"

using platform::Value;

namespace {

constexpr std::int64_t kMonitorVendorListRefused = 10;

bool boolParam(const NVKRequestRef& request, const char* key) { return request->param(key).asBool(); }

}  // namespace

// The shared flow calls this virtually, so base steps such as the environment check also answer
// with the legacy success code.
NVKResponseRef NVKBizServiceV1::buildSuccessResponse() {
    auto r = NVKBizService::buildSuccessResponse();
    r->resultCode = NVKResultCode::kLegacySuccess;
    return r;
}

// ---- environment ----

void NVKBizServiceV1::checkEnvAvailableWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    std::weak_ptr<NVKBizService> weak = weakSelf();
    // The base version runs the gates. Its answer is an intermediate result here: a failure is
    // passed on, while a success is replaced by the outcome of the list request.
    NVKBizService::checkEnvAvailableWithRequest(request, [weak, request, complete](const NVKResponseRef& base) {
        auto self = weak.lock();
        if (!self) return;
        if (!base || !base->isSuccess) {
            callback(complete, request, base);
            return;
        }
        // The cast holds because the weak pointer was taken from this very object, which is an
        // NVKBizServiceV1.
        static_cast<NVKBizServiceV1&>(*self).getVendorListWithRequest(
            request, [request, complete](const NVKVendorConfigsRef& configs, const NVKResponseRef& response) {
                // Only a valid list replaces the stored one, so a failed fetch leaves the earlier
                // set untouched. The response is passed on either way.
                if (configs && configs->isValid()) NVKConfiguration::sharedInstance().setNvkVendorConfigs(configs);
                callback(complete, request, response);
            });
    });
}

void NVKBizServiceV1::getVendorListWithRequest(const NVKRequestRef& request, VendorListComplete complete) {
    // A valid set already in memory is answered at once, without a request and without a count
    // against the vendor limit.
    auto working = NVKConfiguration::sharedInstance().nvkVendorConfigs();
    if (working && working->isValid()) {
        if (complete) complete(working, buildSuccessResponse());
        return;
    }
    // Taken before the limit check, so the record of a refusal and that of a completed fetch count
    // from the same starting point.
    const platform::Date start = platform::Clock::now();
    // One step, so that two checks at once cannot both pass a limit with one request left.
    if (auto refusal = isLimitAndIncreaseCountWithType(GQProtectTypeVendor); !refusal->isSuccess) {
        // Recorded before the answer, so the record exists once the application hears of it.
        NVKMonitor::monitorWithType(kMonitorVendorListRefused, start, request, refusal, std::nullopt);
        if (complete) complete(nullptr, refusal);
        return;
    }
    // The block does not hold the service, so the list is decoded and answered even if the service
    // has been released in the meantime.
    GQVorpRequest::requestVendorListWithComplete(
        [request, start, complete](bool ok, std::string msg, std::string aesKey, Value result) {
            auto decoded = NVKDecodeVendorListAnswer(ok, msg, aesKey, result, std::nullopt, request, start);
            if (complete) complete(decoded.configs, decoded.response);
        });
}

void NVKBizServiceV1::prepareEnvWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    auto& config = NVKConfiguration::sharedInstance();
    auto working = config.nvkVendorConfigs();
    // The list is not fetched here. Without a valid set the operation ends with VendorArrayEmpty,
    // and the environment check has to supply one first.
    if (!working || !working->isValid()) {
        callback(complete, request, buildResponse(NVKResult::VendorArrayEmpty));
        return;
    }
    const Text cellularIp = GQCommonUtils::getCellularIp();
    // Stored before the carrier is looked up; getMaskNumberWithRequest later ties its record to
    // this address. An absent address is stored too, so an old one does not linger.
    if (config.nvkCellularIp() != cellularIp) config.setNvkCellularIp(cellularIp);
    auto current = buildCurrentOperatorVendorConfig();
    // No entry can mean an unknown carrier, too small a set or an invalid entry. The message names
    // the carrier, or "(null)" when there is no name.
    if (!current) {
        callback(complete, request,
                 buildResponse(NVKResult::NoCarrierConfiguration, {GQCommonUtils::getCurrentCarrierName().value_or("(null)")}));
        return;
    }
    if (!current->isEqualToVendorConfig(config.nvkVendorConfig())) config.setNvkVendorConfig(current);
    callback(complete, request, buildSuccessResponse());
}

// ---- verification ----

void NVKBizServiceV1::getVerifyTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    std::weak_ptr<NVKBizService> weak = weakSelf();
    NVKBizService::getVerifyTokenWithRequest(request, [weak, request, complete](const NVKResponseRef& prepared) {
        auto self = weak.lock();
        if (!self) return;
        if (!prepared || !prepared->isSuccess) {
            callback(complete, request, prepared);
            return;
        }
        // Counted only after the preparation has succeeded, so a call that fails at a gate or for
        // lack of configuration uses up none of the limit.
        if (auto refusal = self->isLimitAndIncreaseCountWithType(GQProtectTypeAuthToken); !refusal->isSuccess) {
            callback(complete, request, refusal);
            return;
        }
        self->vendorService()->getVerifyTokenWithRequest(
            request, NVKConfiguration::sharedInstance().nvkVendorConfig(),
            self->verificationTokenFromCarrier(request, complete));
    });
}

// ---- masked number ----

void NVKBizServiceV1::getMaskNumberWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    std::weak_ptr<NVKBizService> weak = weakSelf();
    NVKBizService::getMaskNumberWithRequest(request, [weak, request, complete](const NVKResponseRef& prepared) {
        auto self = weak.lock();
        if (!self) return;
        if (!prepared || !prepared->isSuccess) {
            callback(complete, request, prepared);
            return;
        }
        auto& config = NVKConfiguration::sharedInstance();
        const bool isPrefetch = boolParam(request, "isPrefetch");
        const NVKVendorConfigRef vendorConfig = config.nvkVendorConfig();
        const std::int64_t operatorId = vendorConfig ? vendorConfig->operatorId() : 0;
        const Text cellularIp = config.nvkCellularIp();

        // A prefetch skips the record and asks the carrier again, since its purpose is a fresh
        // record.
        if (!isPrefetch) {
            // The page needs only the number; the access code's expiry is judged at the login tap.
            auto record = self->getPreLoginCacheWithSceneCode(std::nullopt);
            if (record && record->isValidMaskNumberWithCellularIp(cellularIp, std::nullopt)) {
                // The number is not copied into this response. In the login flow the page receives
                // the record itself, which getLoginTokenWithRequest looks up afterwards.
                auto cached = self->buildSuccessResponse();
                cached->isCache = true;
                callback(complete, request, cached);
                return;
            }
        }
        // Prefetches and page openings count against separate limits, so frequent prefetching does
        // not use up the requests for the page.
        const GQProtectType type = isPrefetch ? GQProtectTypeLoginPhone : GQProtectTypeLoginPage;
        if (auto refusal = self->isLimitAndIncreaseCountWithType(type); !refusal->isSuccess) {
            callback(complete, request, refusal);
            return;
        }
        self->vendorService()->getMaskNumberWithRequest(
            request, vendorConfig, [weak, request, complete, cellularIp, operatorId](const NVKResponseRef& answer) {
                if (!answer) return;
                answer->isCache = false;
                if (answer->isSuccess) {
                    // A new record replaces the previous one as a whole. It gets no scene code,
                    // which is why the legacy lookups ask with none.
                    auto fresh = std::make_shared<NVKPreLoginCache>();
                    // This is the address from before the request. If it changes from A to B while
                    // the carrier answers, the record keeps A, and the login tap compares it with
                    // B and reports NetworkChanged.
                    fresh->setCellularIp(cellularIp);
                    fresh->setMaskNumber(answer->number);
                    fresh->setAccessCode(answer->accessCode);
                    fresh->setExpiredTime(answer->expiredTime);
                    fresh->setOperatorId(operatorId);
                    // The record has to be stored before the answer goes out, because the login
                    // flow looks it up inside the completion and hands it to the page.
                    if (auto inner = weak.lock()) inner->cachePreLoginCache(fresh);
                }
                callback(complete, request, answer);
            });
    });
}
