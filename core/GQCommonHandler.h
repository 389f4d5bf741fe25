// GQCommonHandler: the one class the application calls. Every operation builds one request, hands it
// to the pipeline and turns each response into the application's result, posted to the main queue.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/NVKBizThreadService.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

class NVKReporter;

class GQCommonHandler {
public:
    using ResultBlock = std::function<void(const platform::Dictionary&)>;
    using BoolBlock = std::function<void(bool)>;

    // Created once, on first use; the start-up request runs on the thread that first asks.
    static GQCommonHandler& sharedInstance();
    // A facade over a pipeline of the caller's (tests); it runs the start-up request too.
    explicit GQCommonHandler(std::shared_ptr<NVKBizThreadService> bizThreadService);
    ~GQCommonHandler();
    GQCommonHandler(const GQCommonHandler&) = delete;
    GQCommonHandler& operator=(const GQCommonHandler&) = delete;

    // Current interface.
    void setAuthSDKInfo(const std::optional<std::string>& info, ResultBlock complete);
    void checkEnvAvailableWithAuthType(std::int64_t authType, ResultBlock complete);
    void checkEnvAvailableWithComplete(ResultBlock complete);
    void accelerateVerifyWithTimeout(double timeout, ResultBlock complete);
    void getVerifyTokenWithTimeout(double timeout, ResultBlock complete);
    void accelerateLoginPageWithTimeout(double timeout, ResultBlock complete);
    void getLoginTokenWithTimeout(double timeout, const platform::ObjectRef& controller, const platform::ObjectRef& model,
                                  ResultBlock complete);
    void debugLoginUIWithController(const platform::ObjectRef& controller, const platform::ObjectRef& model,
                                    ResultBlock complete);
    void hideLoginLoading();
    void cancelLoginVCAnimated(bool flag, std::function<void()> complete);
    void setUploadEnable(bool enable);
    std::string getVersion() const;
    std::shared_ptr<NVKReporter> getReporter() const { return reporter_; }

    // Legacy interface.
    // Blocks the caller for at most 3.2 s; YES when "6666" arrived in that time.
    bool checkSyncGatewayVerifyEnable(const std::optional<std::string>& phoneNumber);
    void checkAsyncGatewayVerifyEnable(const std::optional<std::string>& phoneNumber, BoolBlock complete);
    void getAuthTokenWithComplete(ResultBlock complete);
    void getAuthTokenWithTimeout(double timeout, ResultBlock complete);
    void getLoginNumberWithTimeout(double timeout, ResultBlock complete);
    void getLoginTokenWithController(const platform::ObjectRef& controller, const platform::ObjectRef& model,
                                     double timeout, ResultBlock complete);

    const std::shared_ptr<NVKBizThreadService>& bizThreadService() const { return bizThreadService_; }
    std::string nvkLoginSessionId() const;
    std::string nvkVerfiySessionId() const;

    // The application's dictionary for a response: "resultCode", "msg", "requestId".
    static platform::Dictionary baseResult(const NVKRequestRef& request, const NVKResponseRef& response);
    // Adds "innerCode", "innerMsg" and "carrierFailedResultData".
    static void addCarrierKeys(platform::Dictionary& result, const NVKResponseRef& response);

private:
    NVKRequestRef newRequest(std::int64_t serviceType, std::int64_t milestone, std::string sessionId = {});
    void perform(const NVKRequestRef& request, NVKCompletion complete);
    std::string takeOrCreateSession(std::string& slot);
    std::string newSession(std::string& slot);
    void clearSession(std::string& slot);
    void loginToken(std::int64_t milestone, double timeout, const platform::ObjectRef& controller,
                    const platform::ObjectRef& model, ResultBlock complete);
    void prefetchLoginNumber(std::int64_t milestone, double timeout, ResultBlock complete);
    NVKCompletion prefetchResult(const NVKRequestRef& r, std::int64_t monitorType, std::string& session, ResultBlock complete);
    NVKCompletion verifyTokenResult(const NVKRequestRef& r, bool endsSession, ResultBlock complete);
    void loginResult(const NVKRequestRef& request, const NVKResponseRef& response, bool legacy,
                     const std::shared_ptr<std::atomic<bool>>& tapSeen, platform::Date start, const ResultBlock& complete);

    std::shared_ptr<NVKBizThreadService> bizThreadService_;
    std::shared_ptr<NVKReporter> reporter_;
    mutable std::mutex sessionMutex_;
    std::string loginSessionId_;
    std::string verifySessionId_;
};
