/*
 * Carries one operation's arguments, identifiers and answer state between threads, and turns
 * requests and responses into log text with the secrets masked. Two locks share the work:
 * fieldsMutex_ covers the identifiers, the parameters and the pointer to the guard lock, while the
 * guard lock itself settles whether an answer or the time-out came first. Getters return copies,
 * so no reference to guarded data leaves the lock.
 */
#include "common/NVKRequest.h"

#include <sstream>

using platform::Value;

NVKRequest::NVKRequest() = default;

NVKRequestRef NVKRequest::requestWithServiceType(std::int64_t serviceType) {
    auto r = std::make_shared<NVKRequest>();
    r->serviceType = serviceType;
    return r;
}

// Leaves serviceType at 0, which is no listed operation, so the caller must set it before the
// request is performed.
NVKRequestRef NVKRequest::requestWithRequestId(std::string requestId, std::string sessionId) {
    auto r = std::make_shared<NVKRequest>();
    r->requestId_ = std::move(requestId);
    r->sessionId_ = std::move(sessionId);
    return r;
}

std::string NVKRequest::requestId() const {
    std::lock_guard lk(fieldsMutex_);
    return requestId_;
}
void NVKRequest::setRequestId(std::string v) {
    std::lock_guard lk(fieldsMutex_);
    requestId_ = std::move(v);
}
std::string NVKRequest::sessionId() const {
    std::lock_guard lk(fieldsMutex_);
    return sessionId_;
}
void NVKRequest::setSessionId(std::string v) {
    std::lock_guard lk(fieldsMutex_);
    sessionId_ = std::move(v);
}

platform::Dictionary NVKRequest::params() const {
    std::lock_guard lk(fieldsMutex_);
    return params_;
}
// A missing key gives a default Value; hasParam tells an absent entry from a stored one that reads
// the same.
Value NVKRequest::param(const std::string& key) const {
    std::lock_guard lk(fieldsMutex_);
    auto it = params_.find(key);
    return it == params_.end() ? Value() : it->second;
}
bool NVKRequest::hasParam(const std::string& key) const {
    std::lock_guard lk(fieldsMutex_);
    return params_.count(key) > 0;
}
void NVKRequest::setParam(const std::string& key, Value value) {
    std::lock_guard lk(fieldsMutex_);
    params_[key] = std::move(value);
}
void NVKRequest::removeParam(const std::string& key) {
    std::lock_guard lk(fieldsMutex_);
    params_.erase(key);
}

std::shared_ptr<std::mutex> NVKRequest::guardLock() const {
    std::lock_guard lk(fieldsMutex_);
    return guardLock_;
}
void NVKRequest::setGuardLock(std::shared_ptr<std::mutex> lock) {
    std::lock_guard lk(fieldsMutex_);
    guardLock_ = std::move(lock);
}

// guardLock() releases fieldsMutex_ before the guard lock is taken, so the two are not held
// together here. Only isTimout is tested: repeated calls before a time-out each answer true, and
// after a time-out isCalled is left as it was.
bool NVKRequest::markCalledUnlessTimedOut() {
    auto lock = guardLock();
    std::unique_lock<std::mutex> lk;
    // A request without a guard lock keeps lk empty, which owns nothing and unlocks nothing.
    if (lock) lk = std::unique_lock(*lock);
    if (isTimout) return false;
    isCalled = true;
    return true;
}

namespace {
std::string orNull(const std::string& s) { return s.empty() ? "(null)" : s; }

// The carrier's raw result may repeat the access code or the token: mask every text equal to one.
Value maskSecrets(const Value& v, const std::string& a, const std::string& b) {
    if (v.isString()) {
        const auto& s = v.asString();
        if (!s.empty() && (s == a || s == b)) return Value(kNVKMaskedValue);
        // A text that merely contains a secret is replaced whole: with the token "abc", "id=abc;x"
        // becomes "<masked>". The empty tests are needed because find("") matches at position 0
        // and would mask every text.
        if ((!a.empty() && s.find(a) != std::string::npos) || (!b.empty() && s.find(b) != std::string::npos))
            return Value(kNVKMaskedValue);
        return v;
    }
    if (v.isArray()) {
        platform::Array out;
        for (const auto& e : v.asArray()) out.push_back(maskSecrets(e, a, b));
        return Value(std::move(out));
    }
    if (v.isDictionary()) {
        platform::Dictionary out;
        for (const auto& [k, e] : v.asDictionary()) out.emplace(k, maskSecrets(e, a, b));
        return Value(std::move(out));
    }
    return v;
}
}  // namespace

bool NVKRequest::isSecretParam(const std::string& key) {
    return key == "info" || key == "phoneNumber" || key == "accessCode" || key == "token";
}

std::string NVKRequest::description() const {
    // Held to the end, so the fields below are read directly; calling requestId() or params() here
    // would lock the same std::mutex twice.
    std::lock_guard lk(fieldsMutex_);
    // Masking works on this copy; the request's own parameters keep their values.
    platform::Dictionary shown = params_;
    for (auto& [key, value] : shown)
        if (isSecretParam(key) && !value.isNull()) value = Value(kNVKMaskedValue);
    std::string out = platform::pointerText(this);
    out += ",serviceType=" + std::to_string(serviceType);
    out += ",milestone=" + std::to_string(milestone);
    out += ",requestId=" + orNull(requestId_);
    out += ",sessionId=" + orNull(sessionId_);
    out += ",isTimout=" + std::to_string(isTimout ? 1 : 0);
    out += ",isCalled=" + std::to_string(isCalled ? 1 : 0);
    out += ",isNeedThread=" + std::to_string(isNeedThread ? 1 : 0);
    out += ",isNeedTimer=" + std::to_string(isNeedTimer ? 1 : 0);
    out += ",params=" + platform::describeCapped(Value(std::move(shown)), platform::kMaxLogTextBytes);
    return out;
}

std::string NVKResponse::description() const {
    auto secret = [](const std::string& s) { return s.empty() ? std::string("(null)") : std::string(kNVKMaskedValue); };
    // Keeps three states apart: "1", "0", and "(null)" for a flag that was not set.
    auto flag = [](const std::optional<bool>& b) { return b ? std::string(*b ? "1" : "0") : std::string("(null)"); };
    std::string out = platform::pointerText(this);
    out += ",isSuccess=" + std::to_string(isSuccess ? 1 : 0);
    out += ",resultCode=" + orNull(resultCode);
    out += ",msg=" + orNull(msg);
    out += ",carrierTraceId=" + orNull(carrierTraceId);
    out += ",carrierSdkCode=" + orNull(carrierSdkCode);
    out += ",carrierSdkMsg=" + orNull(carrierSdkMsg);
    out += ",isCache=" + flag(isCache);
    out += ",vorpTraceId=" + orNull(vorpTraceId);
    out += ",number=" + secret(number);
    out += ",accessCode=" + secret(accessCode);
    out += ",expiredTime=" + platform::formatDouble(expiredTime);
    // Masked before the text is capped; the other way round, a cut could leave part of a secret
    // that no longer matches.
    out += ",carrierResultData=" + (carrierResultData.isNull() ? std::string("(null)") : platform::describeCapped(maskedCarrierResultData(), platform::kMaxLogTextBytes));
    out += ",token=" + secret(token);
    out += ",isChecked=" + flag(isChecked);
    out += ",url=" + orNull(url);
    out += ",privacyUrl=" + orNull(privacyUrl);
    out += ", privacyName=" + orNull(privacyName);
    out += ",operatorId=" + std::to_string(operatorId);
    return out;
}

Value NVKResponse::maskedCarrierResultData() const { return maskSecrets(carrierResultData, accessCode, token); }
