// The package's own authorization page flow of ZVSDKLogin: number fetch and page, login taps with
// their limit and one automatic retry, and the page's event logs. Everything here runs on the main
// thread: the orchestrator's completions and the page's delegate calls arrive there.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "carriers/china-mobile/ZVBusiness/ZVSDKLogin.h"
#include "carriers/china-mobile/ZVBusiness/ZVService.h"
#include "carriers/china-mobile/ZVModules/ZVError/ZVSDKErrorDescription.h"
#include "carriers/china-mobile/ZVModules/ZVStorage/ZVSDKStorage.h"
#include "carriers/china-mobile/ZVModules/ZVUIKit/ZVWebViewController.h"
#include "platform/foundation/Clock.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Memory key of the phonescrip and its expiry: written after a successful second attempt, tested
// and deleted by later taps.
constexpr const char* kScripInfoKey = "Scrip-ScripEd-Info";
// "Please go back and try again", shown once a display has used up its taps.
constexpr const char* kRetryLaterMessage = "请返回后重试";
// A display lets this many taps through to the carrier.
constexpr std::uint64_t kMaxLoginTaps = 5;

// Milliseconds as the logs write them: x * 1000 + 0.5, rounded half away from zero, no decimals.
std::string millisecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", std::round(seconds * 1000 + 0.5));
    return text;
}

Dictionary resultWithCode(const char* code) { return {{"resultCode", code}, {"desc", ZVSDKErrorDescription(code)}}; }

}  // namespace

// The deleter does nothing because the object belongs to shareLogin(), not to this pointer. The
// static copy keeps the reference count above zero, so weak references made from it do not expire
// between calls.
std::shared_ptr<ZVSDKLogin> ZVSDKLogin::sharedRef() {
    // The facade lives for the whole process; the page holds it through weak references.
    static const std::shared_ptr<ZVSDKLogin> ref(&shareLogin(), [](ZVSDKLogin*) {});
    return ref;
}

// Entries with the same key are overwritten and anything but a dictionary is ignored. The data
// grows over one display and goes into each of its logs, until the page's exit clears it.
void ZVSDKLogin::mergeIntoLoginData(const Value& entries) {
    if (!entries.isDictionary()) return;
    for (const auto& [key, value] : entries.asDictionary()) authLoginData_[key] = value;
}

// Can run several times in one display: once for the shown page and again for login results. After
// the page's exit has cleared the block, a late result is dropped here.
void ZVSDKLogin::passToAuthLoginBlock(const Value& result) {
    // A copy: the application may end the display (and clear the block) from inside it.
    auto block = authLoginBlock_;
    if (block) block(result);
}

// Fetches the number, builds the page from the answer and presents it. The fields of this object
// change only after the page is really shown, so a failed fetch or presentation leaves them as
// they were. The caller's block is called directly on failure and through authLoginBlock_ on
// success.
void ZVSDKLogin::getAuthorizationWithModel(const std::shared_ptr<ZVCustomModel>& model, Completion complete) {
    ZVSDKStorage::setMemoryObject(Value("200"), "userCapaid");
    ZVSDKStorage::setMemoryObject(Value("loginAuth_ios"), "requestType");
    ZVOperationSettings settings = ZVOperationSettings::fromMemory();
    settings.requestType = "loginAuth_ios";
    settings.userCapaid = Value("200");

    // The captures are copies because the completion can run after this function has returned;
    // they also keep the model alive until then.
    ZVServiceOperation::performGetPhoneServiceCompletion(
        [model, complete, settings](const Value& result, bool success, const Value& info) {
            if (!success) {
                if (complete) complete(result);
                ZVServiceOperation::performLogServiceWithData(info, nullptr);
                return;
            }
            ZVSDKLogin& self = shareLogin();
            // atoi gives 0 when the operator type is missing or does not start with a number.
            const int carrier = std::atoi(platform::textOrNumber(info["operatortype"]).c_str());
            auto configuration =
                std::make_shared<ZVLoginCarrierConfiguration>(carrier, model ? model->appLanguageType : 0);
            configuration->setSecurityPhone(platform::textOrNumber(info["securityPhone"]));
            if (model) configuration->setConvertedModel(*model);
            auto nav = ZVAuthViewController::navigationWithCarrierConfiguration(configuration);
            auto page = nav ? std::dynamic_pointer_cast<ZVAuthViewController>(nav->topViewController()) : nullptr;
            // The model holds its controller weakly, so it may be gone by the time the number
            // arrives; that counts as having no presenter.
            auto presenter = model ? model->currentVC.lock() : nullptr;
            if (page) {
                page->setAuthEventDelegate(sharedRef());
                page->setAuthDelegate(sharedRef());
            }
            // Without a presenter, or one that already presents a controller, no page is shown: the
            // caller hears so instead of "200087", and a display still open keeps its state.
            if (!page || !presenter || !presenter->presentViewController(nav, true, nullptr)) {
                Dictionary failed = resultWithCode(kZVAuthPagePresentFailedCode);
                failed["traceId"] = info["traceId"];
                if (complete) complete(Value(failed));
                // The log keeps what the number fetch returned and replaces only its result code,
                // since the fetch itself succeeded.
                Value logged = info;
                if (logged.isDictionary()) logged.mutableDictionary()["resultCode"] = kZVAuthPagePresentFailedCode;
                ZVServiceOperation::performLogServiceWithData(logged, nullptr);
                return;
            }
            self.mergeIntoLoginData(info);
            // Must be set before passToAuthLoginBlock() below, which calls whatever block is
            // stored. The settings saved next to it are used by the login taps of this display, so
            // they work with the values of the fetch.
            self.authLoginBlock_ = complete;
            self.authSettings_ = settings;
            self.authVC_ = page;
            Dictionary presented = resultWithCode(kZVAuthPagePresentedCode);
            presented["traceId"] = info["traceId"];
            self.passToAuthLoginBlock(Value(presented));
        },
        settings);
}

// Finds who presented the page, through its navigation controller if it has one. With no page left
// or nothing presenting it, completion runs at once, so a caller can rely on it in either case.
void ZVSDKLogin::zv_dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
    auto page = authVC_.lock();
    auto nav = page ? page->navigationController() : nullptr;
    platform::ViewControllerRef shown = nav ? platform::ViewControllerRef(nav) : platform::ViewControllerRef(page);
    auto presenter = shown ? shown->presentingViewController() : nullptr;
    if (!presenter) {
        if (completion) completion();
        return;
    }
    // Asked of the presenter, so that a terms page shown over the page goes with it.
    presenter->dismissViewControllerAnimated(animated, std::move(completion));
}

// Returns true when the page's view is loaded. Otherwise the application gets the error and the
// failure is counted and logged. authBtnClick is left alone, so such a tap uses up none of the
// display's five.
bool ZVSDKLogin::isValidateAuthInController(ZVAuthViewController& vc, double tapStart) {
    if (vc.isViewLoaded()) return true;
    const Dictionary result = resultWithCode(kZVAuthPageNotLoadedCode);
    passToAuthLoginBlock(Value(result));
    statistics_->increaseForKey(Value("authClickFailed"));
    mergeIntoLoginData(Value(result));
    reportLoginExecutionTime(tapStart);
    return false;
}

bool ZVSDKLogin::isOutOfLoginCount(const std::function<void(bool)>& completion, ZVAuthViewController& vc,
                                   double tapStart) {
    // The count is of earlier taps: with 0 to 4 before it a tap goes through, and the sixth finds
    // 5 and is refused. A refused tap is not counted and does not reach the application's block;
    // only the page's completion hears of it.
    if (statistics_->statisticsForKey(Value("authBtnClick")) < kMaxLoginTaps) return false;
    vc.showAlertWithMessage(kRetryLaterMessage);
    if (completion) completion(false);
    reportLoginExecutionTime(tapStart);
    return true;
}

// Handles one tap: checks the page and the limit, chooses where the login data comes from, then
// asks for the token. If that fails, the phonescrip is dropped and one retry starts with a new
// number fetch. The completion is then called twice, first with false and later with the retry's
// outcome, so it must bear more than one call.
void ZVSDKLogin::authViewControllerDidLoginAuthCompletion(ZVAuthViewController& vc,
                                                          std::function<void(bool)> completion) {
    // The tap's start travels with the tap: the reports read it after "loginTime" has been removed.
    const double tapStart = platform::Clock::monotonic();
    authLoginData_["loginTime"] = Value(tapStart);

    if (!isValidateAuthInController(vc, tapStart)) {
        if (completion) completion(false);
        reportLoginExecutionTime(tapStart);
        return;
    }
    if (isOutOfLoginCount(completion, vc, tapStart)) return;

    Value data;
    bool useGetPhone = false;
    // The first tap hands over the data collected since the page's number fetch. Later taps pass
    // null data, and fetch the number again only if the stored phonescrip has expired, which is
    // then deleted first.
    if (statistics_->statisticsForKey(Value("authBtnClick")) == 0) {
        data = Value(authLoginData_);
    } else if (ZVService::isPhonescripExpired(ZVSDKStorage::memoryObjectWithKey(kScripInfoKey)["phonescripED"])) {
        ZVSDKStorage::deleteMemoryObjectWithKey(kScripInfoKey);
        useGetPhone = true;
    }
    // Raised after the test above, which needs the count without this tap. The automatic retry
    // does not raise it, so a tap with two attempts still counts once.
    statistics_->increaseForKey(Value("authBtnClick"));

    ZVServiceOperation::performLoginServiceUseGetPhone(
        useGetPhone, data,
        [completion, tapStart](const Value& result, bool success, const Value& info) {
            ZVSDKLogin& self = shareLogin();
            if (completion) completion(success);
            // Counts attempts, not taps: a tap whose retry fails too adds two to authClickFailed.
            self.statistics_->increaseForKey(Value(success ? "authClickSuccess" : "authClickFailed"));
            self.reportLoginTokenEvent();
            if (success) {
                self.passToAuthLoginBlock(result);
                self.mergeIntoLoginData(info);
                self.reportLoginExecutionTime(tapStart);
                return;
            }
            // The application is not told of this first failure; it gets the result of the retry.
            // The old phonescrip goes before the retry, which fetches a new one.
            self.delectScrip();
            self.secondAuthForAuthViewController(completion, tapStart);
        },
        authSettings_);
}

// The last attempt of a tap: it fetches the number anew, and its result goes to the application
// whether it succeeded or not, with no further retry. tapStart is still that of the tap, so the
// reported time covers both attempts.
void ZVSDKLogin::secondAuthForAuthViewController(std::function<void(bool)> completion, double tapStart) {
    ZVServiceOperation::performLoginServiceUseGetPhone(
        true,
        [completion, tapStart](const Value& result, bool success, const Value& info) {
            ZVSDKLogin& self = shareLogin();
            if (completion) completion(success);
            self.reportLoginExecutionTime(tapStart);
            self.passToAuthLoginBlock(result);
            if (success) {
                // Only fields that are present are copied, but the object is stored even if both
                // are missing, replacing what was there. A later tap reads its phonescripED to
                // decide whether to fetch again.
                Dictionary scrip;
                for (const char* key : {"phonescrip", "phonescripED"})
                    if (!info[key].isNull()) scrip[key] = info[key];
                ZVSDKStorage::setMemoryObject(Value(scrip), kScripInfoKey);
            }
            self.statistics_->increaseForKey(Value(success ? "authClickSuccess" : "authClickFailed"));
            self.mergeIntoLoginData(info);
            self.reportLoginTokenEvent();
        },
        authSettings_);
}

// Replaces the start value in "loginTime" with the elapsed time as text. The monotonic clock keeps
// changes of the system time out of the result.
void ZVSDKLogin::reportLoginExecutionTime(double tapStart) {
    authLoginData_["loginTime"] = Value(millisecondsText(platform::Clock::monotonic() - tapStart));
    authLoginData_["requestType"] = Value("logintime");
    ZVServiceOperation::performLogServiceWithData(Value(authLoginData_), nullptr);
}

// Shares one dictionary with the time report, so that report's "loginTime" has to be removed and
// the request type set again before sending.
void ZVSDKLogin::reportLoginTokenEvent() {
    authLoginData_.erase("loginTime");
    authLoginData_["requestType"] = Value("loginAuth_ios");
    ZVServiceOperation::performLogServiceWithData(Value(authLoginData_), nullptr);
}

void ZVSDKLogin::authViewControllerDidTouchPrivacyURL(ZVAuthViewController& vc, const std::string& url) {
    auto nav = ZVWebViewController::navigationWithCarrierConfiguration(vc.loginConfiguration());
    auto web = nav ? std::dynamic_pointer_cast<ZVWebViewController>(nav->topViewController()) : nullptr;
    // Without a web controller on the stack the touch has no effect. The URL is set before
    // presenting, so the controller has it when it appears.
    if (!web) return;
    web->setPrivacyURL(url);
    vc.presentViewController(nav, true, nullptr);
}

void ZVSDKLogin::authViewControllerDidTouchPrivacyForState(ZVAuthViewController&, bool accepted) {
    // Each touch overwrites the last, so the exit log carries only the final state, or no entry if
    // the box was not touched.
    authEventData_["authPrivacyState"] = Value(accepted ? "1" : "0");
}

void ZVSDKLogin::canvasViewControllerDidEnter(ZVCanvasViewController& vc) {
    // Other canvas controllers can report here as well; only the authorization page counts as an
    // entry.
    if (!dynamic_cast<ZVAuthViewController*>(&vc)) return;
    authEventData_["authPageIn"] = Value("1");
}

// Closes a display: the tap counts go into the event data, the event data into the login data, and
// that is logged once. Everything is cleared only after the log call has been given its copy.
// Resetting the statistics gives the next display its five taps again.
void ZVSDKLogin::canvasViewControllerDidExitWithResidencetime(ZVCanvasViewController& vc, double seconds) {
    if (!dynamic_cast<ZVAuthViewController*>(&vc)) return;
    authEventData_["authPageOut"] = Value("1");
    authEventData_["timeOnAuthPage"] = Value(millisecondsText(seconds));
    authLoginData_.erase("loginTime");
    for (const auto& [key, count] : statistics_->statisticsResult()) authEventData_[key] = count;
    authLoginData_["event"] = Value(authEventData_);
    authLoginData_["requestType"] = Value("eventTracking5");
    authLoginData_["responseTime"] = Value(ZVService::currentTimestamp());
    ZVServiceOperation::performLogServiceWithData(Value(authLoginData_), nullptr);
    authLoginData_.clear();
    authEventData_.clear();
    statistics_->resetAllStatistics();
    // Results of requests still under way no longer reach the application from here on.
    authLoginBlock_ = nullptr;
}
