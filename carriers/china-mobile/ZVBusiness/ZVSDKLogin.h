// ZVSDKLogin: the China Mobile client's process-wide facade: registration of the access id and key,
// the time-out, console printing, the number fetch, the number-verification token and the deletion
// of the cached scrip. Settings go to memory storage (ZVSDKStorage); each operation's own values are
// also handed to its run, so two operations started together keep theirs. Completions run on the
// main thread, once. The package's own authorization page flow (ZVSDKLogin+Auth.cpp) runs on the
// main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "carriers/china-mobile/ZVBusiness/ZVServiceOperation.h"
#include "carriers/china-mobile/ZVBusiness/ZVStatistics.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVCanvasViewController.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVCustomModel.h"
#include "platform/foundation/Value.h"

// Results of the own page flow itself.
inline constexpr const char* kZVAuthPagePresentedCode = "200087";
inline constexpr const char* kZVAuthPageNotLoadedCode = "200061";
inline constexpr const char* kZVAuthPagePresentFailedCode = "200088";

class ZVSDKLogin : public platform::Object,
                   public ZVAuthViewControllerLoginDelegate,
                   public ZVAuthViewControllerEventDelegate {
public:
    using Completion = std::function<void(const platform::Value& result)>;

    static constexpr double kDefaultTimeoutMs = 8000;

    static ZVSDKLogin& shareLogin();

    // Stores "appid" and "appkey", puts "timeOut" back to 8000 and stores "sdkVersion".
    void registerAppId(const std::string& appId, const std::string& appKey);
    // Milliseconds; 0 or less stores 8000.
    void setTimeoutInterval(double milliseconds);
    void printConsoleEnable(bool enable);

    // The masked number: the completion gets the result; the info is then sent as a log record.
    void getPhoneNumberCompletion(Completion completion);
    // The number-verification token (capability "50", "mobileAuth_ios"), number fetched first. The
    // overload carries its own time-out (milliseconds; 0 or less: 8000).
    void mobileAuthCompletion(Completion completion);
    void mobileAuthCompletion(Completion completion, double timeoutMs);

    // Removes the scrip cache from persistent and memory storage; YES when either entry existed.
    bool delectScrip();

    // {"carrier": integer carrier code, "networkType": integer network type} of the diagnosis.
    platform::Dictionary networkInfo() const;

    const std::shared_ptr<ZVStatistics>& statistics() const { return statistics_; }

    // The own page: fetches the number, presents the page from the model's currentVC and answers
    // "200087" once it is shown; then one result per login tap and the page's events go to the same
    // completion. A failed number fetch answers its result and shows no page; a page that cannot be
    // presented (no currentVC, or it already presents a controller) answers kZVAuthPagePresentFailedCode.
    // Main thread.
    void getAuthorizationWithModel(const std::shared_ptr<ZVCustomModel>& model, Completion complete);
    // Dismisses the page (with whatever it presents); the completion runs even without a page.
    void zv_dismissViewControllerAnimated(bool animated, std::function<void()> completion);
    std::shared_ptr<ZVAuthViewController> authVC() const { return authVC_.lock(); }

    // Page delegates (main thread).
    void authViewControllerDidLoginAuthCompletion(ZVAuthViewController& vc, std::function<void(bool)> completion) override;
    void authViewControllerDidTouchPrivacyURL(ZVAuthViewController& vc, const std::string& url) override;
    void authViewControllerDidTouchPrivacyForState(ZVAuthViewController& vc, bool accepted) override;
    void canvasViewControllerDidEnter(ZVCanvasViewController& vc) override;
    void canvasViewControllerDidExitWithResidencetime(ZVCanvasViewController& vc, double seconds) override;

    std::string className() const override { return "ZVSDKLogin"; }

private:
    ZVSDKLogin();
    void runWithLog(const std::string& requestType, const platform::Value& userCapaid, double timeoutMs,
                    bool token, Completion completion);

    // Own-page steps (ZVSDKLogin+Auth.cpp).
    static std::shared_ptr<ZVSDKLogin> sharedRef();
    bool isValidateAuthInController(ZVAuthViewController& vc, double tapStart);
    bool isOutOfLoginCount(const std::function<void(bool)>& completion, ZVAuthViewController& vc, double tapStart);
    // The one automatic retry of a failed tap, with a new number fetch.
    void secondAuthForAuthViewController(std::function<void(bool)> completion, double tapStart);
    void reportLoginExecutionTime(double tapStart);
    void reportLoginTokenEvent();
    void mergeIntoLoginData(const platform::Value& entries);
    void passToAuthLoginBlock(const platform::Value& result);

    std::shared_ptr<ZVStatistics> statistics_;
    // The current page display (main thread).
    std::weak_ptr<ZVAuthViewController> authVC_;
    platform::Dictionary authEventData_;
    platform::Dictionary authLoginData_;
    Completion authLoginBlock_;
    ZVOperationSettings authSettings_;
};
