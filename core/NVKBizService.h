// NVKBizService: the common base of the two business services, the legacy-interface NVKBizServiceV1
// and the current-interface NVKBizServiceV2. It holds what both interfaces share: the start-up
// initialisation, the gates in front of the operations (demotion, environment review, rate limit), the
// response builders, the current carrier's configuration, the default page model, the in-memory
// pre-login record and the login-page flow from the masked number to the login token.
//
// The interface is told by the class: milestone 0 (four-digit codes) for exactly NVKBizServiceV1,
// 1 (six-digit codes) for every other class. Every failing step answers once and ends the operation.
//
// Create services with std::make_shared: the blocks handed to other components hold the service
// weakly, and a service that no shared pointer owns continues no flow.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/GQLimitModel.h"
#include "common/NVKRequest.h"
#include "core/NVKResultCode.h"
#include "core/NVKTimer.h"
#include "common/NVKVendorConfig.h"

class GQCustomModel;
class NVKPreLoginCache;
class NVKVendorService;

class NVKBizService : public std::enable_shared_from_this<NVKBizService> {
public:
    using Text = std::optional<std::string>;

    // With a vendor service of its own.
    NVKBizService();
    // With the given vendor service (tests keep a hold of it).
    explicit NVKBizService(std::shared_ptr<NVKVendorService> vendorService);
    virtual ~NVKBizService();
    NVKBizService(const NVKBizService&) = delete;
    NVKBizService& operator=(const NVKBizService&) = delete;

    virtual std::string className() const { return "NVKBizService"; }
    // 0 for exactly NVKBizServiceV1, otherwise 1.
    std::int64_t milestone() const;

    const std::shared_ptr<NVKVendorService>& vendorService() const { return vendorService_; }
    // Made by the start-up initialisation; fulfilled when its configuration request ends.
    std::shared_ptr<NVKFuture> requestConfigInfoFuture() const;

    // ---- operations the pipeline dispatches to ----
    virtual void asynInitializeWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    virtual void parseSDKInfoWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    // Demotion of type 7, the environment review, then the interface's success.
    virtual void checkEnvAvailableWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    virtual void checkEnvAvailableBaseOnAuthTypeWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    virtual void accelerateVerifyWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    // Base: demotion of type 3 (4 for the masked number), the review, then prepareEnvWithRequest; the
    // completion receives the first failure or the preparation's answer. The interfaces extend both.
    virtual void getVerifyTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    virtual void getMaskNumberWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    // The login-page flow: masked number, page, then one result per checked login tap.
    virtual void getLoginTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    // Empties the in-memory pre-login record and has the vendor service drop the carriers' caches.
    virtual void deleteCache();

    // Optional operations: the pipeline asks first whether the service offers them.
    virtual bool offersDebugLoginUI() const { return false; }
    virtual void debugLoginUIWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    virtual bool offersHideLoading() const { return true; }
    virtual void hideLoading();
    virtual bool offersDismissLoginViewController() const { return true; }
    // Reads "flag" and "complete"; without a page nothing happens and the block is not called.
    virtual void dismissLoginViewController(const NVKRequestRef& request);

    // ---- steps for the interfaces ----
    // Base: does nothing. Each interface prepares its environment and then answers.
    virtual void prepareEnvWithRequest(const NVKRequestRef& request, NVKCompletion complete);
    // SIM present, network usable, a Chinese carrier; otherwise the refusal.
    virtual NVKResponseRef reviewEnv();
    NVKResponseRef isDemotionWithType(GQProtectType type);
    NVKResponseRef isLimitWithType(GQProtectType type);
    // The limit check and, when it passes, the count of one request, as one step.
    NVKResponseRef isLimitAndIncreaseCountWithType(GQProtectType type);

    // Base: isSuccess YES without a code; the interfaces add their success code.
    virtual NVKResponseRef buildSuccessResponse();
    // isSuccess NO with the code and message; logs a warning with both.
    NVKResponseRef buildResponseWithCode(const std::string& code, const std::string& msg);
    // The code and message of the table for this service's interface, "%@" filled in turn.
    NVKResponseRef buildResponse(NVKResult result, std::initializer_list<std::string_view> args = {});

    // The working set's configuration of the data SIM's carrier, or none.
    NVKVendorConfigRef buildCurrentOperatorVendorConfig();
    std::shared_ptr<GQCustomModel> buildDefaultCustomModel();

    static void callback(const NVKCompletion& complete, const NVKRequestRef& request, const NVKResponseRef& response);

    // Builds the application's token from the response's access code on the global queue, sets the
    // response's token ("" when none could be made) and passes the response on from there.
    // The continuation of a carrier's verification answer: marked fetched, turned into the token on
    // success, passed on as it is otherwise.
    NVKCompletion verificationTokenFromCarrier(const NVKRequestRef& request, NVKCompletion complete);
    void safeGetTokenWithIsLoginToken(bool isLoginToken, const NVKRequestRef& request, const NVKResponseRef& response,
                                      NVKCompletion complete);
    // A login tap of the page (main thread).
    void handleLoginButtonCompleteWithRequest(const NVKRequestRef& request, const NVKResponseRef& response,
                                              NVKCompletion complete);
    // The carrier's (or the cache's) login access code.
    void handleLoginTokenCompleteWithRequest(const NVKRequestRef& request, const NVKResponseRef& response,
                                             NVKCompletion complete);

    // The pre-login record kept in NVKConfiguration: answered when its scene code equals the given one.
    virtual std::shared_ptr<NVKPreLoginCache> getPreLoginCacheWithSceneCode(const Text& sceneCode);
    virtual void cachePreLoginCache(const std::shared_ptr<NVKPreLoginCache>& cache);
    virtual void clearPreLoginCacheAccessCodeWithSceneCode(const Text& sceneCode);

    // False for empty text; "600000" / "6668" and "700002" / "6672" by interface.
    virtual bool isGetloginTokenSuccessResult(const std::string& code) const;
    virtual bool isClickLoginButtonResult(const std::string& code) const;

protected:
    // The scene code of the login flow's pre-login record: the working configuration's on the
    // current interface, none on the legacy one.
    Text loginSceneCode() const;
    // Demotion of the type, then the review (the interface's own); the first refusal, or none.
    NVKResponseRef gatesWithDemotionType(GQProtectType type);
    // The gates of the type, then the preparation; the completion receives the first failure or the
    // preparation's answer.
    void gateAndPrepareWithRequest(GQProtectType demotionType, const NVKRequestRef& request, NVKCompletion complete);

    std::weak_ptr<NVKBizService> weakSelf() { return weak_from_this(); }

private:
    std::shared_ptr<NVKVendorService> vendorService_;
    mutable std::mutex futureMutex_;
    std::shared_ptr<NVKFuture> requestConfigInfoFuture_;
};
