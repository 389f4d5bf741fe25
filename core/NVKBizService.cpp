#include "core/NVKBizService.h"

#include "common/GQCommonUtils.h"
#include "page/GQCustomModel.h"
#include "core/GQProtectHandler.h"
#include "core/NVKPendingPage.h"
#include "page/GQSSOLoginViewController.h"
#include "common/GQSecurityUtils.h"
#include "common/NVKConfiguration.h"
#include "common/NVKDiskCache.h"
#include "monitoring/NVKLogger.h"
#include "monitoring/NVKMonitor.h"
#include "core/NVKVendorService.h"
#include "carriers/china-telecom/QuillonSDKVersion.h"
#include "monitoring/ZRMConfig.h"
#include "carriers/china-mobile/ZVBusiness/ZVSDKVersion.h"
#include "carriers/china-unicom/KivAuthHelper.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Clock.h"
#include "platform/uikit/AttributedString.h"
#include "platform/uikit/ViewController.h"

using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kSDKVersion = "2.10.1";
// The China Unicom client's version text, as that client reports it.


// A text or number read as a boolean (text as Foundation reads it).
bool boolReading(const Value& v) { return v.asBool(); }

}  // namespace

NVKBizService::NVKBizService() : NVKBizService(std::make_shared<NVKVendorService>()) {}

// A null argument is replaced by a fresh vendor service, so vendorService_ is set for the whole
// life of the object and the flows below use it without a check.
NVKBizService::NVKBizService(std::shared_ptr<NVKVendorService> vendorService)
    : vendorService_(vendorService ? std::move(vendorService) : std::make_shared<NVKVendorService>()) {}

NVKBizService::~NVKBizService() = default;

std::shared_ptr<NVKFuture> NVKBizService::requestConfigInfoFuture() const {
    // Start-up may replace the pointer on another thread, so it is copied under the lock. Before
    // start-up has run the result is null.
    std::lock_guard lk(futureMutex_);
    return requestConfigInfoFuture_;
}

// ---- responses ----

NVKResponseRef NVKBizService::buildSuccessResponse() {
    auto r = std::make_shared<NVKResponse>();
    r->isSuccess = true;
    return r;
}

// The refusals built in this class end up here, so each of them leaves one warning in the log.
NVKResponseRef NVKBizService::buildResponseWithCode(const std::string& code, const std::string& msg) {
    NVKLogger::warnLogger("buildResponseWithCode,code = " + code + ",msg = " + msg);
    auto r = std::make_shared<NVKResponse>();
    r->isSuccess = false;
    r->resultCode = code;
    r->msg = msg;
    return r;
}

NVKResponseRef NVKBizService::buildResponse(NVKResult result, std::initializer_list<std::string_view> args) {
    return buildResponseWithCode(NVKResultCode::code(result, milestone()),
                                 NVKResultCode::message(result, milestone(), args));
}

// The request is accepted but not used. An empty completion is allowed, and because the function
// is static, a continuation can still answer after its service is gone.
void NVKBizService::callback(const NVKCompletion& complete, const NVKRequestRef&, const NVKResponseRef& response) {
    if (complete) complete(response);
}

// ---- gates ----

NVKResponseRef NVKBizService::isDemotionWithType(GQProtectType type) {
    // The block writes into these locals by reference and they are read straight after the call,
    // so the handler has to call back before it returns. If it does not call back at all, the type
    // counts as not demoted.
    bool demoted = false;
    Dictionary info;
    GQProtectHandler::shareInstance().checkRequestDemotionWithType(type, [&](bool d, const Dictionary& i) {
        demoted = d;
        info = i;
    });
    if (!demoted) return buildSuccessResponse();
    // The legacy interface answers with the text the handler delivers under "nvk_message"; the
    // current one takes its text from the result table.
    if (milestone() == 0)
        return buildResponseWithCode(NVKResultCode::code(NVKResult::Demoted, 0), platform::stringValue(info, "nvk_message"));
    return buildResponse(NVKResult::Demoted);
}

namespace {
// Turns the outcome of either limit check into a response, with the same split of message source
// as for demotion. It returns a response in both cases, so callers test isSuccess and not the
// pointer.
NVKResponseRef limitAnswer(NVKBizService& service, bool limited, const Dictionary& info) {
    if (!limited) return service.buildSuccessResponse();
    if (service.milestone() == 0)
        return service.buildResponseWithCode(NVKResultCode::code(NVKResult::RateLimited, 0),
                                             platform::stringValue(info, "nvk_message"));
    return service.buildResponse(NVKResult::RateLimited);
}
}  // namespace

// Asks only whether the limit is reached and counts nothing. A flow that goes on to send a request
// uses the counting variant below, since a separate check and count would let two callers share
// the last free slot.
NVKResponseRef NVKBizService::isLimitWithType(GQProtectType type) {
    bool limited = false;  // a type the handler does not limit passes: its callback never comes
    Dictionary info;
    GQProtectHandler::shareInstance().checkRequestLimitWithType(type, [&](bool l, const Dictionary& i) {
        limited = l;
        info = i;
    });
    return limitAnswer(*this, limited, info);
}

NVKResponseRef NVKBizService::isLimitAndIncreaseCountWithType(GQProtectType type) {
    bool limited = false;
    Dictionary info;
    GQProtectHandler::shareInstance().checkRequestLimitAndIncreaseCountWithType(type, [&](bool l, const Dictionary& i) {
        limited = l;
        info = i;
    });
    return limitAnswer(*this, limited, info);
}

// The order decides which refusal is reported when several apply: without a SIM and without a
// network the answer is NoSim. The carrier comes last, and its name goes into the message, as
// "(null)" when none was delivered.
NVKResponseRef NVKBizService::reviewEnv() {
    if (!GQCommonUtils::simSupportedIsOK()) return buildResponse(NVKResult::NoSim);
    if (!GQCommonUtils::networkValid()) return buildResponse(NVKResult::NetworkUnusable);
    std::optional<std::string> name;
    if (!GQCommonUtils::isChinaOperator(&name)) return buildResponse(NVKResult::NotChinaCarrier, {name.value_or("(null)")});
    return buildSuccessResponse();
}

// Null means that all gates are open, unlike the single checks, which return a success response.
// Callers can therefore write "if (auto refusal = ...)". The review is a virtual call, so an
// interface's own version applies here too.
NVKResponseRef NVKBizService::gatesWithDemotionType(GQProtectType type) {
    auto demotion = isDemotionWithType(type);
    if (!demotion->isSuccess) return demotion;
    auto review = reviewEnv();
    if (!review->isSuccess) return review;
    return nullptr;
}

// Exactly one side answers: a closed gate answers here and ends the operation, otherwise the
// completion is moved on and the interface's preparation owes the answer.
void NVKBizService::gateAndPrepareWithRequest(GQProtectType demotionType, const NVKRequestRef& request,
                                              NVKCompletion complete) {
    if (auto refusal = gatesWithDemotionType(demotionType)) {
        callback(complete, request, refusal);
        return;
    }
    prepareEnvWithRequest(request, std::move(complete));
}

// ---- start-up ----

void NVKBizService::asynInitializeWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    auto& config = NVKConfiguration::sharedInstance();
    config.setNvkUploadEnable(true);
    config.setNvkSDKVersion(std::string(kSDKVersion));
    config.setNvkCMSDKVersion(std::string(kZVSDKVersion));
    config.setNvkCTSDKVersion(std::string(kQuillonSDKVersion));
    config.setNvkCUSDKVersion(KivAuthHelper::sdkVersion());
    config.setNvkUniqueId(GQCommonUtils::getUniqueID());
    config.setNvkTraceId(GQSecurityUtils::randomUUIDString());

    auto& zrm = ZRMConfig::sharedInstance();
    zrm.setUploadType(ZRMConfig::kUploadTypeManual);
    bool qlxDemoted = false;
    GQProtectHandler::shareInstance().checkRequestDemotionWithType(GQProtectTypeQlx,
                                                                   [&](bool d, const Dictionary&) { qlxDemoted = d; });
    zrm.setLoggerIsSaveInDB(!qlxDemoted);
    zrm.setLoggerIsUpload(!qlxDemoted);
    zrm.setMonitorIsSaveInDB(!qlxDemoted);
    zrm.setMonitorIsUpload(!qlxDemoted);

    if (request) {
        request->setParam("isCrashDependencied", false);
        NVKMonitor::monitorWithType(NVKMonitorTypeCrash, platform::Clock::now(), request, buildSuccessResponse(), std::nullopt);
        request->removeParam("isCrashDependencied");
    }

    auto future = std::make_shared<NVKFuture>();
    {
        std::lock_guard lk(futureMutex_);
        requestConfigInfoFuture_ = future;
    }
    // Whatever the outcome, the waiters may go on.
    GQProtectHandler::shareInstance().requestConfigInfo([future](bool) { future->done(); });

    callback(complete, request, buildSuccessResponse());
}

// ---- operations ----

void NVKBizService::parseSDKInfoWithRequest(const NVKRequestRef&, NVKCompletion) {}
void NVKBizService::checkEnvAvailableBaseOnAuthTypeWithRequest(const NVKRequestRef&, NVKCompletion) {}
void NVKBizService::accelerateVerifyWithRequest(const NVKRequestRef&, NVKCompletion) {}
void NVKBizService::debugLoginUIWithRequest(const NVKRequestRef&, NVKCompletion) {}
// An override has to call the completion on every path, because gateAndPrepareWithRequest hands it
// the caller's completion and nothing else answers after that.
void NVKBizService::prepareEnvWithRequest(const NVKRequestRef&, NVKCompletion) {}

// Needs no preparation step, so it uses the gates directly and answers itself. The success
// response comes from the virtual builder and carries the interface's own code.
void NVKBizService::checkEnvAvailableWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    if (auto refusal = gatesWithDemotionType(GQProtectTypeEnvCheck)) {
        callback(complete, request, refusal);
        return;
    }
    callback(complete, request, buildSuccessResponse());
}

void NVKBizService::getVerifyTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    gateAndPrepareWithRequest(GQProtectTypeAuthToken, request, std::move(complete));
}

void NVKBizService::getMaskNumberWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    gateAndPrepareWithRequest(GQProtectTypeLoginPhone, request, std::move(complete));
}

// Both levels have to go: the record in memory serves the login page, while the carriers' caches
// are dropped through the vendor service, which is given the current configuration set for this.
void NVKBizService::deleteCache() {
    auto& config = NVKConfiguration::sharedInstance();
    config.setNvkPreLoginCache(nullptr);
    vendorService_->deleteCacheWithVendorConfigs(config.nvkVendorConfigs());
}

void NVKBizService::hideLoading() {
    if (auto page = NVKConfiguration::sharedInstance().loginController()) page->hideLoading();
}

void NVKBizService::dismissLoginViewController(const NVKRequestRef& request) {
    if (!request) return;
    const bool flag = boolReading(request->param("flag"));
    auto block = request->param("complete").asObjectOf<platform::Block>();
    // A page on its way (masked number or presentation under way) is dismissed once it is up.
    NVKPendingPage::dismissOrDefer(flag, block ? std::function<void()>([block] { (*block)(); }) : std::function<void()>(),
                                   [] { return NVKConfiguration::sharedInstance().loginController(); });
}

// ---- configuration and model ----

NVKVendorConfigRef NVKBizService::buildCurrentOperatorVendorConfig() {
    auto configs = NVKConfiguration::sharedInstance().nvkVendorConfigs();
    // A set with fewer than three entries is turned down as a whole: with two entries the result
    // is none, even if the current carrier is one of them.
    if (!configs || configs->count() < 3) return nullptr;
    // The carrier's name selects the key in the set, for example kChinaUnicomName leads to
    // "cu_xw". An unknown or absent name gives null, as does a key that is missing or whose entry
    // is not valid.
    const auto name = GQCommonUtils::getCurrentCarrierName();
    if (!name) return nullptr;
    std::string key;
    if (*name == GQCommonUtils::kChinaMobileName)
        key = "cm_zyhl";
    else if (*name == GQCommonUtils::kChinaUnicomName)
        key = "cu_xw";
    else if (*name == GQCommonUtils::kChinaTelecomName)
        key = "ct_sjl";
    else
        return nullptr;
    auto config = configs->objectForKey(key);
    return config && config->isValid() ? config : nullptr;
}

std::shared_ptr<GQCustomModel> NVKBizService::buildDefaultCustomModel() {
    auto model = GQCustomModel::make();
    // Colour components run from 0 to 1, so 24 / 255.0 gives about 0.094. The divisor has to stay
    // a floating-point number, since the integer division 24 / 255 would give 0.
    model->setNavColor(platform::Color::colorWithRed(24 / 255.0, 144 / 255.0, 1.0, 1.0));
    // PingFang SC comes with iOS 9 and later. On 8.4, for instance, the test is false and the
    // system font of the same size is used.
    const bool pingFang = platform::DeviceProfile::current()->systemVersionNumber() >= 9.0;
    platform::TextAttributes attributes;
    attributes.font = pingFang ? platform::Font::fontWithName("PingFangSC-Regular", 18)
                               : platform::Font::systemFontOfSize(18);
    attributes.foregroundColor = platform::Color::whiteColor();
    model->setNavTitle(platform::AttributedString::make("免密登录", attributes));
    // A plain light grey square of 90 by 90 stands in for the logo, because the default model
    // shows the logo area although the application has supplied no image.
    model->setLogoImage(GQCommonUtils::imageWithColor(platform::Color::colorWithRed(242 / 255.0, 242 / 255.0, 242 / 255.0, 1.0),
                                                      platform::Size{90, 90}, false, 0));
    model->setLogoIsHidden(false);
    return model;
}

// ---- pre-login record in memory ----

std::shared_ptr<NVKPreLoginCache> NVKBizService::getPreLoginCacheWithSceneCode(const Text& sceneCode) {
    // Two absent scene codes compare equal, which is how the legacy interface finds its record: it
    // stores none and asks with none. A record with a scene code is not found by a lookup without
    // one, nor the other way round.
    auto cache = NVKConfiguration::sharedInstance().nvkPreLoginCache();
    if (cache && cache->sceneCode() == sceneCode) return cache;
    return nullptr;
}

void NVKBizService::cachePreLoginCache(const std::shared_ptr<NVKPreLoginCache>& cache) {
    NVKConfiguration::sharedInstance().setNvkPreLoginCache(cache);
}

// Only the access code is cleared and the record itself stays in place. The qualified call reads
// the record in memory even where a subclass overrides the lookup.
void NVKBizService::clearPreLoginCacheAccessCodeWithSceneCode(const Text& sceneCode) {
    if (auto cache = NVKBizService::getPreLoginCacheWithSceneCode(sceneCode)) cache->clearAccessCode();
}

bool NVKBizService::isGetloginTokenSuccessResult(const std::string& code) const {
    return !code.empty() && code == NVKResultCode::code(NVKResult::LoginSuccess, milestone());
}

bool NVKBizService::isClickLoginButtonResult(const std::string& code) const {
    return !code.empty() && code == NVKResultCode::code(NVKResult::PageLogin, milestone());
}

// Has to match how the records are written: with a scene code here and none in the record, the
// lookup at the login tap would find nothing and the tap would end in NetworkChanged.
NVKBizService::Text NVKBizService::loginSceneCode() const {
    if (milestone() == 0) return std::nullopt;
    auto config = NVKConfiguration::sharedInstance().nvkVendorConfig();
    return config ? config->sceneCode : std::nullopt;
}

// ---- login-page flow ----

void NVKBizService::getLoginTokenWithRequest(const NVKRequestRef& request, NVKCompletion complete) {
    if (!request) return;
    if (auto refusal = isDemotionWithType(GQProtectTypeLoginPage); !refusal->isSuccess) {
        callback(complete, request, refusal);
        return;
    }
    if (!request->param("controller").asObjectOf<platform::ViewController>()) {
        callback(complete, request, buildResponse(NVKResult::ControllerUnsupported));
        return;
    }
    auto model = request->param("model").asObjectOf<GQCustomModel>();
    if (!model) model = buildDefaultCustomModel();
    if (model->checkBoxIsHidden()) model->setCheckBoxIsChecked(true);
    request->setParam("model", model);

    // From here a page is on its way until it is shown or the call ends without one.
    auto pending = NVKPendingPage::begin();
    std::weak_ptr<NVKBizService> weak = weakSelf();
    getMaskNumberWithRequest(request, [weak, request, complete, pending](const NVKResponseRef& number) {
        auto self = weak.lock();
        if (!self) {
            pending->end();
            return;
        }
        // From here on the time-out guard cannot answer: the page decides when the call ends.
        if (!request->markCalledUnlessTimedOut()) {
            pending->end();
            return;
        }
        const NVKResponseRef response = number ? number : self->buildResponseWithCode("", "");
        response->isGetLoginCodeResult = true;
        callback(complete, request, response);
        if (!response->isSuccess) {
            pending->end();
            return;
        }

        auto cache = self->getPreLoginCacheWithSceneCode(self->loginSceneCode());
        self->vendorService_->presentLoginPageWithRequest(
            request, NVKConfiguration::sharedInstance().nvkVendorConfig(), cache, false,
            [weak, request, complete](const NVKResponseRef& event) {
                callback(complete, request, event);
                auto inner = weak.lock();
                if (inner && event && inner->isClickLoginButtonResult(event->resultCode))
                    inner->handleLoginButtonCompleteWithRequest(request, event, complete);
            },
            pending);
    });
}

void NVKBizService::handleLoginButtonCompleteWithRequest(const NVKRequestRef& request, const NVKResponseRef& response,
                                                         NVKCompletion complete) {
    // A tap without the box ticked, or without any statement about it, requests nothing. The page
    // event itself has already reached the application by then.
    if (!request || !response || !response->isChecked || !*response->isChecked) return;
    // An existing session id is kept, so a second tap on the same request does not start a new
    // session.
    if (request->sessionId().empty()) request->setSessionId(GQSecurityUtils::randomUUIDString());

    // The gates run again because the page may have been open for a while: the SIM, the network or
    // the demotion state can have changed since the number was fetched.
    if (auto refusal = gatesWithDemotionType(GQProtectTypeLoginToken)) {
        callback(complete, request, refusal);
        return;
    }
    auto& config = NVKConfiguration::sharedInstance();
    const Text cellularIp = GQCommonUtils::getCellularIp();
    const Text sceneCode = loginSceneCode();
    auto cache = getPreLoginCacheWithSceneCode(sceneCode);
    // The number belongs to the cellular address it was fetched under. A changed address is
    // refused, and so is a missing one, which is tested separately because two absent addresses
    // would compare equal.
    if (!cache || !cellularIp || cache->cellularIp() != cellularIp) {
        callback(complete, request, buildResponse(NVKResult::NetworkChanged));
        return;
    }
    // The loading indicator goes up only for a tap that will reach the token step, which takes it
    // down again: a refused tap leaves the page as it was, usable.
    auto showLoading = [&config] {
        if (auto page = config.loginController()) page->showLoading();
    };

    // A stored access code that is still valid for this address and scene leads to the token
    // without a carrier request, and therefore without a count against the limit.
    if (cache->isValidAccessCodeWithCellularIp(cellularIp, sceneCode, 10.0)) {
        showLoading();
        auto cached = buildSuccessResponse();
        cached->isSuccess = true;
        // The next step decides by the code and not by isSuccess, so the login success code has to
        // be set here. The code from buildSuccessResponse() would not be recognised as a login
        // result.
        cached->resultCode = NVKResultCode::code(NVKResult::LoginSuccess, milestone());
        cached->isCache = true;
        cached->accessCode = cache->accessCode().value_or("");
        handleLoginTokenCompleteWithRequest(request, cached, complete);
        // An access code is used once.
        clearPreLoginCacheAccessCodeWithSceneCode(sceneCode);
        return;
    }
    // A code that failed the validity test is dropped before the limit check, so it is gone even
    // if the tap is refused there.
    clearPreLoginCacheAccessCodeWithSceneCode(sceneCode);
    if (auto refusal = isLimitAndIncreaseCountWithType(GQProtectTypeLoginToken); !refusal->isSuccess) {
        callback(complete, request, refusal);
        return;
    }
    showLoading();
    std::weak_ptr<NVKBizService> weak = weakSelf();
    vendorService_->getLoginTokenWithRequest(request, config.nvkVendorConfig(),
                                             [weak, request, complete](const NVKResponseRef& answer) {
                                                 auto self = weak.lock();
                                                 if (!self || !answer) return;
                                                 // Tells a fetched code from the cached one above;
                                                 // from here on both take the same path through
                                                 // handleLoginTokenCompleteWithRequest.
                                                 answer->isCache = false;
                                                 self->handleLoginTokenCompleteWithRequest(request, answer, complete);
                                             });
}

void NVKBizService::handleLoginTokenCompleteWithRequest(const NVKRequestRef& request, const NVKResponseRef& response,
                                                        NVKCompletion complete) {
    if (!request || !response) return;
    auto model = request->param("model").asObjectOf<GQCustomModel>();
    // The indicator is taken down before the token is built, for failures as well as successes.
    // When the model switches this off, the application takes it down through hideLoading().
    if (model && model->autoHideLoginLoading()) {
        if (auto page = NVKConfiguration::sharedInstance().loginController()) page->hideLoading();
    }
    // Only a login success code leads to the token step; any other answer goes to the application
    // as it came.
    if (isGetloginTokenSuccessResult(response->resultCode))
        safeGetTokenWithIsLoginToken(true, request, response, std::move(complete));
    else
        callback(complete, request, response);
}

void NVKBizService::safeGetTokenWithIsLoginToken(bool isLoginToken, const NVKRequestRef& request,
                                                 const NVKResponseRef& response, NVKCompletion complete) {
    if (!response) return;
    const std::string accessCode = response->accessCode;
    auto vendorConfig = NVKConfiguration::sharedInstance().nvkVendorConfig();
    auto build = [isLoginToken, request, response, accessCode, vendorConfig, complete = std::move(complete)] {
        std::optional<std::string> csrf;
        if (isLoginToken) csrf = GQSecurityUtils::buildCsrfWithAccessCode(accessCode);
        response->token = GQSecurityUtils::getTokenWithAccessCode(accessCode, csrf, vendorConfig.get()).value_or("");
        callback(complete, request, response);
    };
    // A carrier answer that arrives on the global queue goes on there at once: posting it again
    // would only wake a second worker.
    auto global = platform::dispatch::globalQueue();
    if (platform::dispatch::Queue::current() == global.get())
        build();
    else
        global->async(std::move(build));
}

NVKCompletion NVKBizService::continueOnSuccess(const NVKRequestRef& request, NVKCompletion complete, Continuation next) {
    return [weak = weakSelf(), request, complete = std::move(complete), next = std::move(next)](const NVKResponseRef& response) {
        auto self = weak.lock();
        if (!self) return;
        if (!response || !response->isSuccess) {
            callback(complete, request, response);
            return;
        }
        next(*self, response);
    };
}

// Holds the service weakly. If it is gone when the carrier answers, the answer is passed on
// without a token being built, so the application still hears of the outcome.
NVKCompletion NVKBizService::verificationTokenFromCarrier(const NVKRequestRef& request, NVKCompletion complete) {
    return [weak = weakSelf(), request, complete](const NVKResponseRef& answer) {
        if (!answer) return;
        answer->isCache = false;
        auto inner = weak.lock();
        if (answer->isSuccess && inner)
            inner->safeGetTokenWithIsLoginToken(false, request, answer, complete);
        else
            callback(complete, request, answer);
    };
}
