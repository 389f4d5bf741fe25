// NVKBizServiceV2: the business service of the current interface (six-digit codes). Beyond the shared
// flows it accepts the application's authentication info string, keeps the working configuration set
// (refreshed from the gateway in the background), notices a change of carrier through the cellular IP
// address, checks the environment for an authentication type, pre-fetches verification and login
// access codes into the encrypted caches, and shows the debug page.
//
// Operations start on the business queue and continue on the threads on which the vendor service and
// the gateway client answer; the shared state lives in NVKConfiguration and the caches, whose fields
// are guarded (the last write wins).
#pragma once

#include <functional>

#include "core/NVKBizService.h"

class NVKPreVerityTokenCache;

class NVKBizServiceV2 : public NVKBizService {
public:
    using NVKBizService::NVKBizService;

    // How long the authentication-type check waits for the start-up configuration request.
    static constexpr double kConfigWaitSeconds = 3.2;

    std::string className() const override { return "NVKBizServiceV2"; }

    void parseSDKInfoWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    void checkEnvAvailableBaseOnAuthTypeWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    void accelerateVerifyWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    void getVerifyTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    void getMaskNumberWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    bool offersDebugLoginUI() const override { return true; }
    void debugLoginUIWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    // Drops the stored pre-login and pre-verification records of the scene, then the base deletion.
    void deleteCache() override;

    NVKResponseRef reviewEnv() override;
    void prepareEnvWithRequest(const NVKRequestRef& request, NVKCompletion complete) override;
    // isSuccess YES, "600000".
    NVKResponseRef buildSuccessResponse() override;

    // The gateway's vendor list for nvkSceneCode: a set or none, and the response.
    using VendorListComplete = std::function<void(const NVKVendorConfigsRef& configs, const NVKResponseRef& response)>;
    void getVendorListWithRequest(const NVKRequestRef& request, VendorListComplete complete);

    // Also read from and written to the encrypted store.
    std::shared_ptr<NVKPreLoginCache> getPreLoginCacheWithSceneCode(const Text& sceneCode) override;
    void cachePreLoginCache(const std::shared_ptr<NVKPreLoginCache>& cache) override;
    void clearPreLoginCacheAccessCodeWithSceneCode(const Text& sceneCode) override;
    std::shared_ptr<NVKPreVerityTokenCache> getPreVerifyCacheWithSceneCode(const Text& sceneCode);

    // Changed when the cellular IP differs from the last preparation's, or, on the first preparation
    // of a launch, from a stored record's.
    bool isChangedCarrierWithCurrentCellularIp(const Text& cellularIp);
};
