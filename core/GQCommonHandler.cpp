/*
 * Turns the application's verification and login calls into NVKRequest objects, hands them to the
 * business thread service and shapes the responses into dictionaries posted to the main queue.
 * Result blocks typically write a monitor record, ask for an upload, end the session where that is
 * due and then post. A pre-fetch and the token call after it are tied by an identifier in
 * Sessions, one slot for login and one for verification, which the blocks share with the handler.
 * Both interfaces use this path; in the calls that serve the two, milestone 1 means current and 0
 * legacy.
 */
#include "core/GQCommonHandler.h"

#include <atomic>
#include <chrono>

#include "common/GQSecurityUtils.h"
#include "common/NVKConfiguration.h"
#include "monitoring/NVKLogger.h"
#include "monitoring/NVKMonitor.h"
#include "monitoring/NVKReporter.h"
#include "core/NVKResultCode.h"
#include "monitoring/ZRMMonitor.h"
#include "platform/dispatch/Dispatch.h"
#include "monitoring/ZRMUploadManager.h"
#include "carriers/china-mobile/ZVBusiness/ZVServiceOperation.h"
#include "carriers/china-unicom/KivAuthHelper.h"

using platform::Date;
using platform::Dictionary;
using platform::Value;

namespace {

// Delivery is deferred even when the caller is already on the main queue, so the application's
// block does not run inside the code that produced the result. An empty block drops the result.
void post(const GQCommonHandler::ResultBlock& complete, Dictionary result) {
    if (!complete) return;
    platform::dispatch::MainQueue::shared().async([complete, result = std::move(result)] { complete(result); });
}

// An absent response matches no code, so callers treat it as a failure without a check of their
// own.
bool codeIs(const NVKResponseRef& r, const char* code) { return r && r->resultCode == code; }

// The request must not be null: its milestone is read here and handed on as the last argument.
void record(std::int64_t type, Date start, const NVKRequestRef& request, const NVKResponseRef& response) {
    NVKMonitor::monitorWithType(type, start, request, response, request->milestone);
}

}  // namespace

// Held through a shared pointer because result blocks keep it and may run late; they need neither
// the handler nor its `this`. An empty string means that no session is open. The one mutex guards
// both slots.
struct GQCommonHandler::Sessions {
    std::mutex mutex;
    std::string login;
    std::string verify;

    // Returns a reference into the guarded state without locking, so call it only with the mutex
    // held. Locking here as well would deadlock, as the methods below already hold this
    // non-recursive mutex.
    std::string& slot(SessionKind kind) { return kind == SessionKind::Login ? login : verify; }
    std::string get(SessionKind kind) {
        std::lock_guard lk(mutex);
        return slot(kind);
    }
    // A new identifier in place of the one held.
    std::string renew(SessionKind kind) {
        std::lock_guard lk(mutex);
        return slot(kind) = GQSecurityUtils::randomUUIDString();
    }
    // The one held, or a new one when none is.
    std::string takeOrCreate(SessionKind kind) {
        // The test and the creation share one lock, so two calls that arrive together on an empty
        // slot get the same identifier instead of overwriting each other's.
        std::lock_guard lk(mutex);
        std::string& s = slot(kind);
        if (s.empty()) s = GQSecurityUtils::randomUUIDString();
        return s;
    }
    void clear(SessionKind kind) {
        std::lock_guard lk(mutex);
        slot(kind).clear();
    }
};

GQCommonHandler& GQCommonHandler::sharedInstance() {
    // Never destroyed: the facade lives for the process.
    static auto* instance = new GQCommonHandler(NVKBizThreadService::create());
    return *instance;
}

// Runs the initialisation request as part of construction, without a completion. It is built
// directly and not by newRequest, so it is given no session and no shared interface reading here.
GQCommonHandler::GQCommonHandler(std::shared_ptr<NVKBizThreadService> bizThreadService)
    : bizThreadService_(std::move(bizThreadService)),
      reporter_(NVKReporter::create()),
      sessions_(std::make_shared<Sessions>()) {
    auto startup = NVKRequest::requestWithServiceType(NVKServiceTypeInitialize);
    startup->isNeedThread = false;
    startup->milestone = 1;
    bizThreadService_->performServiceWithRequest(startup, nullptr);
}

GQCommonHandler::~GQCommonHandler() { NVKLogger::warnLogger("GQCommonHandler dealloc()"); }

// The three keys are present whatever happened: an absent response or request yields empty texts,
// so the application need not test for missing keys.
Dictionary GQCommonHandler::baseResult(const NVKRequestRef& request, const NVKResponseRef& response) {
    return Dictionary{
        {"resultCode", response ? response->resultCode : std::string()},
        {"msg", response ? response->msg : std::string()},
        {"requestId", request ? request->requestId() : std::string()},
    };
}

void GQCommonHandler::addCarrierKeys(Dictionary& result, const NVKResponseRef& response) {
    result["innerCode"] = response ? response->carrierSdkCode : std::string();
    result["innerMsg"] = response ? response->carrierSdkMsg : std::string();
    // The carrier's raw result is passed on only for a failure that has one. A success, an absent
    // response or a null result gives an empty dictionary, which keeps the type under this key the
    // same.
    if (response && !response->isSuccess && !response->carrierResultData.isNull())
        result["carrierFailedResultData"] = response->carrierResultData;
    else
        result["carrierFailedResultData"] = Dictionary{};
}

std::string GQCommonHandler::nvkLoginSessionId() const { return sessions_->get(SessionKind::Login); }

std::string GQCommonHandler::nvkVerfiySessionId() const { return sessions_->get(SessionKind::Verify); }

// Gives the call a fresh request identifier and its own interface reading scope, so the steps of
// one request work from one reading of the interface list while separate calls do not share it.
NVKRequestRef GQCommonHandler::newRequest(std::int64_t serviceType, std::int64_t milestone, std::string sessionId) {
    auto r = NVKRequest::requestWithRequestId(GQSecurityUtils::randomUUIDString(), std::move(sessionId));
    r->serviceType = serviceType;
    r->milestone = milestone;
    r->interfaceReading = std::make_shared<platform::InterfaceReadingScope>();
    return r;
}

void GQCommonHandler::perform(const NVKRequestRef& request, NVKCompletion complete) {
    bizThreadService_->performServiceWithRequest(request, std::move(complete));
}

// Pre-fetch results: the monitor record, the session cleared on failure, the carrier keys, the upload.
NVKCompletion GQCommonHandler::prefetchResult(const NVKRequestRef& r, std::int64_t monitorType,
                                              std::shared_ptr<Sessions> sessions, SessionKind session, ResultBlock complete) {
    // The two interfaces have different success codes, so the choice is fixed here from the
    // milestone: 0 compares with kLegacySuccess, anything else with kSuccess.
    const char* success = r->milestone == 0 ? NVKResultCode::kLegacySuccess : NVKResultCode::kSuccess;
    return [r, monitorType, sessions = std::move(sessions), session, success, start = Date::now(),
            complete](const NVKResponseRef& resp) {
        record(monitorType, start, r, resp);
        // A success keeps the session open for the token call to join. Example: a pre-fetch opens
        // session A; if it succeeds, takeOrCreate returns A to the token call; if it fails, the
        // slot is emptied and the token call starts session B.
        if (!codeIs(resp, success)) sessions->clear(session);
        Dictionary d = baseResult(r, resp);
        addCarrierKeys(d, resp);
        // Queued before the caller hears the result, so a host that waits for the uploads once it
        // has its results finds this one.
        ZRMMonitor::uploadMonitorByManual();
        post(complete, std::move(d));
    };
}

// Verification-token results of both interfaces; the current one also ends its verification session.
NVKCompletion GQCommonHandler::verifyTokenResult(const NVKRequestRef& r, std::shared_ptr<Sessions> sessions,
                                                 ResultBlock complete) {
    return [r, sessions = std::move(sessions), start = Date::now(), complete](const NVKResponseRef& resp) {
        record(NVKMonitorTypeVerifyToken, start, r, resp);
        Dictionary d = baseResult(r, resp);
        d["token"] = resp ? resp->token : std::string();
        addCarrierKeys(d, resp);
        ZRMMonitor::uploadMonitorByManual();
        // Unlike a pre-fetch, a token result ends the session whether it succeeded or failed. The
        // legacy call passes no sessions, as its identifier was never put in the slot.
        if (sessions) sessions->clear(SessionKind::Verify);
        post(complete, std::move(d));
    };
}

// ---- current interface ----

void GQCommonHandler::setAuthSDKInfo(const std::optional<std::string>& info, ResultBlock complete) {
    // Runs without the time-out timer, and its result has the base keys only: no monitor record is
    // written and no upload is asked for. Absent info leaves the parameter unset instead of
    // storing an empty text.
    auto r = newRequest(NVKServiceTypeParseSDKInfo, 1);
    if (info) r->setParam("info", *info);
    r->isNeedTimer = false;
    perform(r, [r, complete](const NVKResponseRef& resp) { post(complete, baseResult(r, resp)); });
}

namespace {
// Environment checks (types 3 and 4): monitor type 18, the base keys, then the manual upload.
NVKCompletion envCheckResult(const NVKRequestRef& r, Date start, GQCommonHandler::ResultBlock complete) {
    return [r, start, complete](const NVKResponseRef& resp) {
        record(NVKMonitorTypeCheck, start, r, resp);
        ZRMMonitor::uploadMonitorByManual();
        post(complete, GQCommonHandler::baseResult(r, resp));
    };
}
}  // namespace

void GQCommonHandler::checkEnvAvailableWithAuthType(std::int64_t authType, ResultBlock complete) {
    // The phone number lives in the shared configuration, where an earlier legacy check may have
    // left one. It is cleared before the request starts so that this check does not run with that
    // number.
    NVKConfiguration::sharedInstance().setNvkPhoneNumber(std::nullopt);
    auto r = newRequest(NVKServiceTypeCheckEnvAuthType, 1);
    r->setParam("authType", static_cast<long long>(authType));
    perform(r, envCheckResult(r, Date::now(), std::move(complete)));
}

void GQCommonHandler::checkEnvAvailableWithComplete(ResultBlock complete) {
    NVKConfiguration::sharedInstance().setNvkPhoneNumber(std::nullopt);
    auto r = newRequest(NVKServiceTypeCheckEnv, 1);
    perform(r, envCheckResult(r, Date::now(), std::move(complete)));
}

void GQCommonHandler::accelerateVerifyWithTimeout(double timeout, ResultBlock complete) {
    // A new verification session starts with each call, replacing one that is still open.
    auto r = newRequest(NVKServiceTypeAccelerateVerify, 1, sessions_->renew(SessionKind::Verify));
    r->setParam("timeout", timeout);
    perform(r, prefetchResult(r, NVKMonitorTypeAccelerateVerify, sessions_, SessionKind::Verify, std::move(complete)));
}

void GQCommonHandler::getVerifyTokenWithTimeout(double timeout, ResultBlock complete) {
    // Joins the session a successful accelerateVerifyWithTimeout left open, or opens one when the
    // application skipped that step.
    auto r = newRequest(NVKServiceTypeVerifyToken, 1, sessions_->takeOrCreate(SessionKind::Verify));
    r->setParam("timeout", timeout);
    perform(r, verifyTokenResult(r, sessions_, std::move(complete)));
}

// The login call of either interface: the current login session, or a new one.
void GQCommonHandler::loginToken(std::int64_t milestone, double timeout, const platform::ObjectRef& controller,
                                 const platform::ObjectRef& model, ResultBlock complete) {
    auto r = newRequest(NVKServiceTypeLoginToken, milestone, sessions_->takeOrCreate(SessionKind::Login));
    r->setParam("timeout", timeout);
    if (controller) r->setParam("controller", controller);
    if (model) r->setParam("model", model);
    Date start = Date::now();
    // The completion may run several times for one request, as the page reports events before the
    // final result. The flag is shared by those runs and made anew for each call, so one login's
    // tap does not count for the next.
    auto tapSeen = std::make_shared<std::atomic<bool>>(false);
    // `sessions` and `tapSeen` are captured by value as shared pointers, so late events do not
    // depend on this call's frame or on the handler.
    perform(r, [r, start, complete, tapSeen, sessions = sessions_, legacy = milestone == 0](const NVKResponseRef& resp) {
        loginResult(r, resp, legacy, tapSeen, start, sessions, complete);
    });
}

// The masked-number pre-fetch of either interface: a new login session each time.
void GQCommonHandler::prefetchLoginNumber(std::int64_t milestone, double timeout, ResultBlock complete) {
    auto r = newRequest(NVKServiceTypeMaskNumber, milestone, sessions_->renew(SessionKind::Login));
    r->setParam("timeout", timeout);
    r->setParam("isPrefetch", true);
    perform(r, prefetchResult(r, NVKMonitorTypePrefetchNumber, sessions_, SessionKind::Login, std::move(complete)));
}

void GQCommonHandler::accelerateLoginPageWithTimeout(double timeout, ResultBlock complete) {
    prefetchLoginNumber(1, timeout, std::move(complete));
}

// Called for each response of one login request. Codes that only report page events return early,
// leaving the session open and writing no record; the others fall through to the record, the
// upload and the end of the session. Example on the current interface: 700002 sets tapSeen and is
// forwarded with isChecked, then a final code is recorded as a login token result and closes the
// session.
void GQCommonHandler::loginResult(const NVKRequestRef& r, const NVKResponseRef& resp, bool legacy,
                                  const std::shared_ptr<std::atomic<bool>>& tapSeen, Date start,
                                  const std::shared_ptr<Sessions>& sessions, const ResultBlock& complete) {
    Dictionary d = baseResult(r, resp);
    const std::string code = resp ? resp->resultCode : std::string();
    // An unset state is reported as false, so the application finds a boolean under the key in
    // either case.
    auto isChecked = [&] { return Value(resp && resp->isChecked ? *resp->isChecked : false); };
    if (!legacy) {
        if (code == "600001" || code == "600002" || code == "700000" || code == "700001") {
            post(complete, std::move(d));
            return;
        }
        if (code == "700002" || code == "700003") {
            if (code == "700002") *tapSeen = true;
            d["isChecked"] = isChecked();
            post(complete, std::move(d));
            return;
        }
        if (code == "700004") {
            d["url"] = resp ? resp->url : std::string();
            post(complete, std::move(d));
            return;
        }
    } else {
        if (code == "6665" || code == "6667" || code == "6669") {
            post(complete, std::move(d));
            return;
        }
        if (code == "6670" || code == "6671" || code == "6672") {
            if (code == "6672") *tapSeen = true;
            return;  // the legacy interface keeps these from the application
        }
    }
    // The tap decides what the result is filed under: before it the login was still at the
    // masked-number stage, after it the token was being fetched. A failure with no tap seen
    // therefore counts as NVKMonitorTypeLoginCode.
    record(*tapSeen ? NVKMonitorTypeLoginToken : NVKMonitorTypeLoginCode, start, r, resp);
    // This return comes after the record but before the session is cleared: the step is monitored,
    // while the session stays open for the token result still to come. A failed step goes on and
    // is reported as the final result.
    if (resp && resp->isGetLoginCodeResult && resp->isSuccess) return;  // the masked-number step is not told
    d["token"] = resp ? resp->token : std::string();
    addCarrierKeys(d, resp);
    ZRMMonitor::uploadMonitorByManual();
    sessions->clear(SessionKind::Login);
    // The request has its own copy of the identifier, which clearing the slot does not touch. It
    // is emptied only after record has been given the request, which would otherwise have no
    // session to name.
    r->setSessionId({});
    post(complete, std::move(d));
}

void GQCommonHandler::getLoginTokenWithTimeout(double timeout, const platform::ObjectRef& controller,
                                               const platform::ObjectRef& model, ResultBlock complete) {
    // The test avoids building the text, and calling description() on the application's objects,
    // while logging is off.
    if (NVKLogger::isActive())
        NVKLogger::debugLogger("getLoginTokenWithTimeout,timeout = " + platform::formatDouble(timeout) +
                               ",controller = " + (controller ? controller->description() : std::string("(null)")) +
                               ",model = " + (model ? model->description() : std::string("(null)")));
    loginToken(1, timeout, controller, model, std::move(complete));
}

void GQCommonHandler::debugLoginUIWithController(const platform::ObjectRef& controller, const platform::ObjectRef& model,
                                                 ResultBlock complete) {
    auto r = newRequest(NVKServiceTypeDebugLoginUI, 1);
    if (controller) r->setParam("controller", controller);
    if (model) r->setParam("model", model);
    r->isNeedThread = false;
    perform(r, [r, complete](const NVKResponseRef& resp) {
        Dictionary d = baseResult(r, resp);
        const std::string code = resp ? resp->resultCode : std::string();
        // resp may be used without a null test here and on the next line: a non-empty code is only
        // possible when there is a response.
        if (code == "700002" || code == "700003") d["isChecked"] = Value(resp->isChecked ? *resp->isChecked : false);
        if (code == "700004") d["url"] = resp->url;
        post(complete, std::move(d));
    });
}

void GQCommonHandler::hideLoginLoading() {
    auto r = newRequest(NVKServiceTypeHideLoading, 0);
    r->isNeedTimer = false;
    r->isNeedThread = false;
    perform(r, nullptr);
}

void GQCommonHandler::cancelLoginVCAnimated(bool flag, std::function<void()> complete) {
    auto r = newRequest(NVKServiceTypeDismissLoginViewController, 0);
    r->setParam("flag", flag);
    // The application's block travels as a request parameter, wrapped because parameters hold
    // platform values, while perform itself gets no completion.
    if (complete) r->setParam("complete", std::make_shared<platform::Block>(std::move(complete)));
    r->isNeedTimer = false;
    r->isNeedThread = false;
    Date start = Date::now();
    perform(r, nullptr);
    // With no completion to report an outcome, a successful response is made up here so that the
    // dismissal can be recorded.
    auto resp = std::make_shared<NVKResponse>();
    resp->isSuccess = true;
    record(NVKMonitorTypeQuitAuth, start, r, resp);
}

void GQCommonHandler::setUploadEnable(bool enable) {
    NVKConfiguration::sharedInstance().setNvkUploadEnable(enable);
    // Not handed to perform: the switch takes effect through the configuration above, and this
    // request exists only to label the monitor record.
    auto r = newRequest(NVKServiceTypeUploadSwitch, 0);
    r->setParam("enable", enable);
    record(NVKMonitorTypeUploadEnable, Date::now(), r, std::make_shared<NVKResponse>());
}

// Answers true once a whole round has passed with nothing new posted to the global queue, and
// false when the time runs out first. It runs main-queue tasks while it waits, since the pending
// work may need them.
bool GQCommonHandler::waitUntilAllWorkIsFinished(double seconds) {
    using Steady = std::chrono::steady_clock;
    // One deadline covers the successive waits: with 5 seconds given and 2 spent on the carriers'
    // runs, left() offers the next wait 3.
    const auto until = Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
    auto left = [&] { return std::chrono::duration<double>(until - Steady::now()).count(); };
    auto& main = platform::dispatch::MainQueue::shared();
    // The carriers' runs end with their log records, and what they post on the way out counts too:
    // the global queue's tasks and those they post in turn, the uploads, the main queue's tasks.
    if (!main.runUntil([] { return ZVServiceOperation::activeRuns() == 0 && KivAuthHelper::runsInFlight() == 0; },
                       left()))
        return false;
    for (;;) {
        // Read before anything is waited for, so a task posted at any point of the round shows as
        // a difference at the end. Example: 40 here and 41 after the drain means another round; 41
        // both times ends the loop.
        const std::uint64_t posted = platform::dispatch::globalQueuePostedCount();
        // The requests still queued on the business queue (a marker behind them, the main queue run
        // meanwhile, since they may wait for it).
        auto reached = std::make_shared<std::atomic<bool>>(false);
        bizThreadService_->nvkBizQueue()->async([reached] { *reached = true; });
        // The flag is shared with the marker because a time-out returns from here while the marker
        // may still be queued; it then writes to memory that is still alive.
        if (!main.runUntil([reached] { return reached->load(); }, left())) return false;
        if (left() <= 0 || !platform::dispatch::waitForGlobalQueue(left())) return false;
        ZRMUploadManager::shareInstance().waitUntilAllUploadsAreFinished();
        main.drain();
        // Compared only after the drain, because the main-queue tasks just run may have posted new
        // global work.
        if (platform::dispatch::globalQueuePostedCount() == posted) return true;
    }
}

std::string GQCommonHandler::getVersion() const {
    return NVKConfiguration::sharedInstance().nvkSDKVersion().value_or("");
}

// ---- legacy interface ----

bool GQCommonHandler::checkSyncGatewayVerifyEnable(const std::optional<std::string>& phoneNumber) {
    // Blocks the caller for at most 3.2 seconds and answers false when no result has come by then.
    // A later result is still recorded but no longer changes the answer.
    NVKConfiguration::sharedInstance().setNvkPhoneNumber(phoneNumber);
    auto r = newRequest(NVKServiceTypeCheckEnv, 0);
    if (phoneNumber) r->setParam("phoneNumber", *phoneNumber);
    // Shared with the result block, which may run after this call has returned.
    auto semaphore = std::make_shared<platform::dispatch::Semaphore>(0);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    Date start = Date::now();
    perform(r, [r, start, semaphore, flag](const NVKResponseRef& resp) {
        if (codeIs(resp, NVKResultCode::kLegacySuccess)) *flag = true;
        record(NVKMonitorTypeCheck, start, r, resp);
        // Signals directly instead of going through the main queue: a caller that blocks the main
        // queue in the wait below would keep a posted block from running until the wait gave up.
        // The flag and the record come first, so both are done when the waiter wakes.
        semaphore->signal();
    });
    semaphore->wait(3.2);
    ZRMMonitor::uploadMonitorByManual();
    return flag->load();
}

void GQCommonHandler::checkAsyncGatewayVerifyEnable(const std::optional<std::string>& phoneNumber, BoolBlock complete) {
    NVKConfiguration::sharedInstance().setNvkPhoneNumber(phoneNumber);
    auto r = newRequest(NVKServiceTypeCheckEnv, 0);
    if (phoneNumber) r->setParam("phoneNumber", *phoneNumber);
    Date start = Date::now();
    perform(r, [r, start, complete](const NVKResponseRef& resp) {
        bool ok = codeIs(resp, NVKResultCode::kLegacySuccess);
        record(NVKMonitorTypeCheck, start, r, resp);
        ZRMMonitor::uploadMonitorByManual();
        if (complete) platform::dispatch::MainQueue::shared().async([complete, ok] { complete(ok); });
    });
}

void GQCommonHandler::getAuthTokenWithComplete(ResultBlock complete) { getAuthTokenWithTimeout(0, std::move(complete)); }

void GQCommonHandler::getAuthTokenWithTimeout(double timeout, ResultBlock complete) {
    // Uses an identifier of its own and passes no sessions, so a verification session opened
    // through the current interface is neither joined nor ended by this call.
    auto r = newRequest(NVKServiceTypeVerifyToken, 0, GQSecurityUtils::randomUUIDString());
    r->setParam("timeout", timeout);
    perform(r, verifyTokenResult(r, nullptr, std::move(complete)));
}

void GQCommonHandler::getLoginNumberWithTimeout(double timeout, ResultBlock complete) {
    // Milestone 0 selects the legacy success code, but the login slot is the same one the current
    // interface uses, so a pre-fetch here replaces a login session opened there.
    prefetchLoginNumber(0, timeout, std::move(complete));
}

void GQCommonHandler::getLoginTokenWithController(const platform::ObjectRef& controller, const platform::ObjectRef& model,
                                                  double timeout, ResultBlock complete) {
    loginToken(0, timeout, controller, model, std::move(complete));
}
