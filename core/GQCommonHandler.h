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
    // For a host program about to end, on the main thread after the last result: blocks until the
    // work the library started has run to its end (the requests still queued, the carriers' calls and
    // log reports, the monitor uploads, what they post to the main queue), so none of it runs while
    // the process tears down; false when some is still going after `seconds`.
    bool waitUntilAllWorkIsFinished(double seconds);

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
    // The login and verification session identifiers. The result blocks share them rather than the
    // facade, so a result that comes after the facade is gone touches nothing freed.
    struct Sessions;
    enum class SessionKind { Login, Verify };

    NVKRequestRef newRequest(std::int64_t serviceType, std::int64_t milestone, std::string sessionId = {});
    void perform(const NVKRequestRef& request, NVKCompletion complete);
    void loginToken(std::int64_t milestone, double timeout, const platform::ObjectRef& controller,
                    const platform::ObjectRef& model, ResultBlock complete);
    void prefetchLoginNumber(std::int64_t milestone, double timeout, ResultBlock complete);
    static NVKCompletion prefetchResult(const NVKRequestRef& r, std::int64_t monitorType,
                                        std::shared_ptr<Sessions> sessions, SessionKind session, ResultBlock complete);
    // `sessions` none: no session to end.
    static NVKCompletion verifyTokenResult(const NVKRequestRef& r, std::shared_ptr<Sessions> sessions, ResultBlock complete);
    static void loginResult(const NVKRequestRef& request, const NVKResponseRef& response, bool legacy,
                            const std::shared_ptr<std::atomic<bool>>& tapSeen, platform::Date start,
                            const std::shared_ptr<Sessions>& sessions, const ResultBlock& complete);

    std::shared_ptr<NVKBizThreadService> bizThreadService_;
    std::shared_ptr<NVKReporter> reporter_;
    std::shared_ptr<Sessions> sessions_;
};
