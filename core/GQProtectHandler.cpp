/*
 * Keeps demotion switches, a stored failure code and one rate limit per request type, and answers
 * whether an operation may go ahead. The configuration request passes the stored-code checks and
 * its own limit first; its answer then either records a failure or rewrites switches, limits and
 * monitoring flags in one pass. Switches, code and date share one non-recursive lock, so code
 * holding it must not call their getters or setters. The replaceable outside operations have a
 * separate lock and are copied out before they are called.
 */
#include "core/GQProtectHandler.h"

#include "common/GQVorpRequest.h"

#include <atomic>

#include "monitoring/NVKLogger.h"
#include "monitoring/ZRMConfig.h"
#include "monitoring/ZRMUploadManager.h"
#include "platform/foundation/Clock.h"

using platform::Date;
using platform::Dictionary;
using platform::UserDefaults;
using platform::Value;

namespace {

// Process-wide, so a replacement affects every handler, including ones created over their own
// store.
struct OutsideOperations {
    std::mutex mutex;
    GQProtectHandler::ConfigRequest configRequest = &GQVorpRequest::requestConfigWithComplete;
    std::function<void()> uploadFailedData = &ZRMUploadManager::uploadFailedData;
    std::function<void(const Value&)> uploadLog = &NVKLogger::uploadLog;
};

// Never destroyed, so an answer that arrives while the process is exiting can still take the
// mutex.
OutsideOperations& outside() {
    static auto* ops = new OutsideOperations;
    return *ops;
}

// Strict on purpose of type and spelling: a boolean true, "TRUE" or a missing value all count as
// false.
bool isTrueText(const Value& v) { return v.isString() && v.asString() == "true"; }

}  // namespace

void GQProtectHandler::setConfigRequest(ConfigRequest request) {
    std::lock_guard lk(outside().mutex);
    // Unlike the two setters below, an empty function is stored as it is; requestConfigInfo then
    // reports NO without counting a request.
    outside().configRequest = std::move(request);
}

void GQProtectHandler::setUploadFailedDataHandler(std::function<void()> handler) {
    std::lock_guard lk(outside().mutex);
    outside().uploadFailedData = handler ? std::move(handler) : &ZRMUploadManager::uploadFailedData;
}

void GQProtectHandler::setUploadLogHandler(std::function<void(const Value&)> handler) {
    std::lock_guard lk(outside().mutex);
    outside().uploadLog = handler ? std::move(handler) : &NVKLogger::uploadLog;
}

GQProtectHandler& GQProtectHandler::shareInstance() {
    // Held by a shared_ptr because requestConfigInfo needs weak_from_this to yield a usable
    // pointer.
    static auto* instance = new std::shared_ptr<GQProtectHandler>(std::make_shared<GQProtectHandler>());
    return **instance;
}

GQProtectHandler::GQProtectHandler(UserDefaults* store) : store_(store) {
    // Fills every slot of limits_, which is why getLimitModelWithType and handleConfigAnswer use
    // the entries without a null check.
    for (GQProtectType t = GQProtectTypeQlx; t <= GQProtectTypeLoginPage; ++t)
        limits_[t] = GQLimitModel::limitModelWithType(t, store);
}

UserDefaults& GQProtectHandler::store() const { return store_ ? *store_ : UserDefaults::standardUserDefaults(); }

// --- switches and stored failure ----------------------------------------------------------------

bool GQProtectHandler::readSwitch(Switch& s) {
    std::lock_guard lk(mutex_);
    // Only YES is remembered. If something else writes YES to the store, the next read sees it;
    // once YES is held here, only writeSwitch can bring it back to NO.
    if (!s.value) s.value = store().boolForKey(s.key);
    return s.value;
}

void GQProtectHandler::writeSwitch(Switch& s, bool v) {
    std::lock_guard lk(mutex_);
    s.value = v;
    store().setBool(v, s.key);
}

bool GQProtectHandler::isDemoted() { return readSwitch(isDemoted_); }
void GQProtectHandler::setIsDemoted(bool v) { writeSwitch(isDemoted_, v); }
bool GQProtectHandler::isAuthDemoted() { return readSwitch(isAuthDemoted_); }
void GQProtectHandler::setIsAuthDemoted(bool v) { writeSwitch(isAuthDemoted_, v); }
bool GQProtectHandler::isLoginDemoted() { return readSwitch(isLoginDemoted_); }
void GQProtectHandler::setIsLoginDemoted(bool v) { writeSwitch(isLoginDemoted_, v); }
bool GQProtectHandler::isQlxDemoted() { return readSwitch(isQlxDemoted_); }
void GQProtectHandler::setIsQlxDemoted(bool v) { writeSwitch(isQlxDemoted_, v); }
bool GQProtectHandler::isCrashDemoted() { return readSwitch(isCrashDemoted_); }
void GQProtectHandler::setIsCrashDemoted(bool v) { writeSwitch(isCrashDemoted_, v); }

std::optional<std::string> GQProtectHandler::configCode() {
    std::lock_guard lk(mutex_);
    if (!configCode_) {
        const Value v = store().objectForKey("nvk_configCode");
        if (v.isString()) configCode_ = v.asString();
    }
    // Empty text is a present code, distinct from no code at all, and is not read from the store
    // again.
    return configCode_;
}

void GQProtectHandler::setConfigCode(const std::optional<std::string>& v) {
    std::lock_guard lk(mutex_);
    configCode_ = v;
    if (v)
        store().setString(*v, "nvk_configCode");
    else
        store().removeObjectForKey("nvk_configCode");
}

std::optional<Date> GQProtectHandler::configCodeDate() {
    std::lock_guard lk(mutex_);
    if (!configCodeDate_) {
        const Value v = store().objectForKey("nvk_configCodeDate");
        // Seconds since 1970, accepted as integer or floating point; a value of any other type
        // reads as no date.
        if (v.isInteger() || v.isDouble()) configCodeDate_ = Date{v.asDouble()};
    }
    return configCodeDate_;
}

void GQProtectHandler::setConfigCodeDate(const std::optional<Date>& v) {
    std::lock_guard lk(mutex_);
    configCodeDate_ = v;
    if (v)
        store().setDouble(v->timeIntervalSince1970, "nvk_configCodeDate");
    else
        store().removeObjectForKey("nvk_configCodeDate");
}

// --- checks -------------------------------------------------------------------------------------

std::shared_ptr<GQLimitModel> GQProtectHandler::getLimitModelWithType(GQProtectType type) const {
    if (type < GQProtectTypeQlx || type > GQProtectTypeLoginPage) return nullptr;
    return limits_[type];
}

// Demotion wins over the limit when choosing the message, and with neither the message stays
// empty. Call it without mutex_ held, since the switch getters below take that lock.
Dictionary GQProtectHandler::buildProtectInfo(bool demoted, bool limit, const GQLimitModel* model,
                                              const GQPersistedLimit::Check* check) {
    std::string message;
    if (demoted)
        message = "该接口功能暂时关闭";
    else if (limit && check)
        message = GQPersistedLimit::limitMessage(*check);
    Dictionary detail;
    if (model && check) detail = model->modelToDictionary(*check);
    // Written after the model's entries, so these replace any of the same name. They report the
    // stored switches and not the demoted argument: with only the Qlx switch on, a Qlx check
    // passes demoted as true while "is_demoted" reads "false".
    detail["is_demoted"] = isDemoted() ? "true" : "false";
    detail["is_auth_demoted"] = isAuthDemoted() ? "true" : "false";
    detail["is_login_demoted"] = isLoginDemoted() ? "true" : "false";
    return Dictionary{{"nvk_message", message}, {"nvk_detail", Value(std::move(detail))}};
}

Dictionary GQProtectHandler::buildProtectInfoWithisDemoted(bool isDemoted, bool isLimit, GQLimitModel* limitModel) {
    if (!limitModel) return buildProtectInfo(isDemoted, isLimit, nullptr, nullptr);
    const auto c = limitModel->snapshot(isLimit);
    return buildProtectInfo(isDemoted, isLimit, limitModel, &c);
}

void GQProtectHandler::checkRequestDemotionWithType(GQProtectType type, const ProtectComplete& complete) {
    bool demoted = isDemoted();
    switch (type) {
        case GQProtectTypeQlx: demoted = isQlxDemoted() || demoted; break;
        case GQProtectTypeAuthToken: demoted = isAuthDemoted() || demoted; break;
        case GQProtectTypeLoginPhone:
        case GQProtectTypeLoginToken:
        case GQProtectTypeLoginPage: demoted = isLoginDemoted() || demoted; break;
        case GQProtectTypeCrash: demoted = isCrashDemoted() || demoted; break;
        // Types without a switch of their own follow the global switch alone.
        default: break;
    }
    const Dictionary info = buildProtectInfo(demoted, false, nullptr, nullptr);
    if (complete) complete(demoted, info);
}

void GQProtectHandler::checkRequestLimitWithType(GQProtectType type, const ProtectComplete& complete) {
    auto model = getLimitModelWithType(type);
    if (!model) return;
    // The callback answering false is the one difference from the counting variant below.
    const auto check = model->checkRequestLimit([](const GQPersistedLimit::Check&) { return false; });
    // Built from the same check that decided the result, so the details cannot disagree with the
    // flag passed to complete.
    const Dictionary info = buildProtectInfo(false, check.isLimit, model.get(), &check);
    if (complete) complete(check.isLimit, info);
}

void GQProtectHandler::checkRequestLimitAndIncreaseCountWithType(GQProtectType type, const ProtectComplete& complete) {
    auto model = getLimitModelWithType(type);
    if (!model) return;
    const auto check = model->checkRequestLimit();
    const Dictionary info = buildProtectInfo(false, check.isLimit, model.get(), &check);
    if (complete) complete(check.isLimit, info);
}

void GQProtectHandler::increaseReuqestCountWithType(GQProtectType type) {
    if (auto model = getLimitModelWithType(type)) model->increaseRequestCount();
}

// --- configuration ------------------------------------------------------------------------------

void GQProtectHandler::requestConfigInfo(std::function<void(bool)> complete) {
    // Holds complete by reference, so it serves only the exits taken before this method returns;
    // the asynchronous answer below captures its own copy.
    auto finish = [&complete](bool ok) {
        if (complete) complete(ok);
    };
    const auto code = configCode();
    // With "7" stored on Monday at 10:00, calls for the rest of Monday end in NO and Tuesday's
    // first call goes on. A "7" without a date does not block.
    if (code == "7") {
        const auto date = configCodeDate();
        if (date && GQPersistedLimit::isSameDay(*date, platform::Clock::now())) {
            NVKLogger::warnLogger("requestConfigWithComplete,先前存储 code = 7, 隔天再请求");
            finish(false);
            return;
        }
    }
    if (code == "22") {
        NVKLogger::errorLogger("requestConfigWithComplete,先前存储 code = 22, 接口下线");
        finish(false);
        return;
    }
    ConfigRequest request;
    {
        // Copied so the request runs without the lock; otherwise a request that called one of the
        // setters would deadlock.
        std::lock_guard lk(outside().mutex);
        request = outside().configRequest;
    }
    if (!request) {
        finish(false);
        return;
    }
    // Check and count in one step so that concurrent start-ups cannot both slip through a full window.
    bool limited = false;
    Dictionary info;
    // The callback runs before this call returns, so capturing locals by reference is sound.
    // Standing after the earlier exits, the check spends no count on requests that would not be
    // sent.
    checkRequestLimitAndIncreaseCountWithType(GQProtectTypeConfig, [&](bool isLimit, const Dictionary& i) {
        limited = isLimit;
        info = i;
    });
    if (limited) {
        NVKLogger::warnLogger("requestConfigWithComplete,被限流 info = " + Value(info).description());
        finish(false);
        return;
    }
    // A handler not owned by a shared_ptr gives an empty pointer here: its answer would be dropped
    // and complete would get NO.
    std::weak_ptr<GQProtectHandler> weak = weak_from_this();
    // Shared because std::function may be copied, and all copies must see the same flag. The first
    // exchange returns false and proceeds.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    request([weak, complete, answered](bool isSuccess, std::string, Value result) {
        if (answered->exchange(true)) return;  // a second answer of the same request is ignored
        bool ok = false;
        if (auto self = weak.lock()) {
            // Applied before complete runs, so the caller already sees the new switches and
            // limits.
            self->handleConfigAnswer(isSuccess, result);
            ok = isSuccess;
        }
        if (complete) complete(ok);
    });
}

// A failure changes only the stored code and date; switches and limits keep their previous values.
void GQProtectHandler::handleConfigAnswer(bool isSuccess, const Value& result) {
    if (!isSuccess) {
        const Value& c = result["code"];
        const std::string code = c.isString() ? c.asString() : std::string();
        setConfigCode(code);
        setConfigCodeDate(platform::Clock::now());
        NVKLogger::errorLogger("requestConfigWithComplete error,code = " + code);
        return;
    }
    const Value& model = result["model"];
    // Such an answer changes nothing, yet requestConfigInfo still reports success.
    if (!model.isDictionary()) return;

    // Each answer replaces all five switches: anything but the text "true" turns one off, which is
    // how an earlier demotion is lifted.
    setIsDemoted(isTrueText(model["is_demoted"]));
    setIsAuthDemoted(isTrueText(model["is_auth_demoted"]));
    setIsLoginDemoted(isTrueText(model["is_login_demoted"]));
    setIsQlxDemoted(isTrueText(model["is_qlx_demoted"]));
    setIsCrashDemoted(isTrueText(model["is_crash_demoted"]));

    // The order must match the limit types 0 to 6, as the index selects the model: "auth_token" at
    // 3 updates the one limitAuthToken returns.
    static const char* const kLimitKeys[7] = {"qlx",         "get_config",  "get_vendor_list", "auth_token",
                                              "login_phone", "login_token", "login_page"};
    for (int t = 0; t < 7; ++t) limits_[t]->dictionaryToUpdateModel(model[kLimitKeys[t]]);
    store().synchronize();

    ZRMConfig& config = ZRMConfig::sharedInstance();
    config.setLimitConfig(model["qlx"]);
    // Must follow the setters above to reflect this answer. For example, "is_qlx_demoted" of
    // "true" turns off all four logging and monitoring flags, even with the global switch off.
    const bool enabled = !isDemoted() && !isQlxDemoted();
    config.setLoggerIsSaveInDB(enabled);
    config.setLoggerIsUpload(enabled);
    config.setMonitorIsSaveInDB(enabled);
    config.setMonitorIsUpload(enabled);

    std::function<void()> uploadFailedData;
    std::function<void(const Value&)> uploadLog;
    {
        std::lock_guard lk(outside().mutex);
        uploadFailedData = outside().uploadFailedData;
        uploadLog = outside().uploadLog;
    }
    // Both operations run after the flags are set and without the lock, and they are called even
    // when enabled is false.
    if (uploadFailedData) uploadFailedData();
    if (uploadLog) uploadLog(model["upload_log"]);
}
