/*
 * Keeps one request limit in a user-defaults store and decides whether the next request still fits
 * its window. A dictionary fills the fields through the setters, and a change of window or
 * allowance throws away the running count. A check compares the window of the first counted
 * request with the present one, clears an expired count, gives its verdict and may then count the
 * request. Getters and setters call each other under one recursive lock, so a compound step stays
 * whole. GQLimitModel adds a key prefix per type, which keeps the stored entries of the listed
 * types apart.
 */
#include "common/GQLimitModel.h"

#include <cctype>
#include <cmath>
#include <ctime>
#include <limits>

#include "platform/foundation/Clock.h"

using platform::Date;
using platform::Dictionary;
using platform::UserDefaults;
using platform::Value;

namespace {

// Flooring puts a fractional time before 1970 into the right second: -0.5 becomes -1, where a
// plain cast would give 0. A time that cannot be converted yields zeroed components.
std::tm localComponents(Date d) {
    const double secs = std::floor(d.timeIntervalSince1970);
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm out{};
    if (!::localtime_r(&t, &out)) out = std::tm{};
    return out;
}

std::optional<Date> dateFromValue(const Value& v) {
    if (!v.isInteger() && !v.isDouble()) return std::nullopt;
    return Date{v.asDouble()};
}

}  // namespace

// --- calendar rules -----------------------------------------------------------------------------

bool GQPersistedLimit::isSameDay(Date a, Date b) {
    const std::tm x = localComponents(a);
    const std::tm y = localComponents(b);
    return x.tm_year == y.tm_year && x.tm_mon == y.tm_mon && x.tm_mday == y.tm_mday;
}

// Windows are fixed slices of the day and do not start at the first request. With 6 hours, 11:59
// is in slice 11/6 = 1 and 12:00 in slice 12/6 = 2, so one minute can open a new window. Below 1
// hour the whole day counts as one window, which also avoids dividing by zero.
bool GQPersistedLimit::isSameWindow(Date first, Date now, std::int64_t hours) {
    if (!isSameDay(first, now)) return false;
    if (hours < 1) return true;
    return localComponents(first).tm_hour / hours == localComponents(now).tm_hour / hours;
}

Date GQPersistedLimit::distantPast() { return Date{-62135596800.0}; }

std::int64_t GQPersistedLimit::integerReading(const Value& v) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    if (v.isBool() || v.isInteger()) return v.asInteger();
    if (v.isDouble()) {
        const double d = v.asDouble();
        if (std::isnan(d)) return 0;
        // Casting a double outside the 64-bit range is undefined, so values are clamped a little
        // before the limit of about 9.223e18.
        if (d >= 9.2e18) return kMax;
        if (d <= -9.2e18) return kMin;
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (!v.isString()) return 0;
    const std::string& s = v.asString();
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    // At most one sign is consumed. "-12h" reads as -12, while "--5" stops at the second sign and
    // reads as 0.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::int64_t value = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        const int digit = s[i] - '0';
        // Saturate instead of overflowing on absurd texts.
        if (!negative && value > (kMax - digit) / 10) return kMax;
        // Negative numbers are built up downwards, because the smallest 64-bit value has no
        // positive counterpart.
        if (negative && value < (kMin + digit) / 10) return kMin;
        value = negative ? value * 10 - digit : value * 10 + digit;
    }
    return value;
}

// --- persisted fields ---------------------------------------------------------------------------

GQPersistedLimit::GQPersistedLimit(Keys keys, UserDefaults* store) : keys_(std::move(keys)), store_(store) {}

UserDefaults& GQPersistedLimit::store() const { return store_ ? *store_ : UserDefaults::standardUserDefaults(); }

// A false field cannot be told from one not loaded yet, so the store is read again while it is
// false; once true, memory answers. The numeric getters treat 0 the same way.
bool GQPersistedLimit::isLimited() {
    std::lock_guard lk(mutex_);
    if (!isLimited_) isLimited_ = store().boolForKey(keys_.isLimited);
    return isLimited_;
}

void GQPersistedLimit::setIsLimited(bool value) {
    std::lock_guard lk(mutex_);
    isLimited_ = value;
    store().setBool(value, keys_.isLimited);
    if (!value) setReqCount(0);
}

std::optional<std::string> GQPersistedLimit::msg() {
    std::lock_guard lk(mutex_);
    if (!msg_) msg_ = store().stringForKey(keys_.msg);
    return msg_;
}

void GQPersistedLimit::setMsg(const std::optional<std::string>& value) {
    std::lock_guard lk(mutex_);
    msg_ = value;
    if (value)
        store().setString(*value, keys_.msg);
    else
        store().removeObjectForKey(keys_.msg);
}

std::int64_t GQPersistedLimit::limitTimeHour() {
    std::lock_guard lk(mutex_);
    if (limitTimeHour_ == 0) limitTimeHour_ = store().integerForKey(keys_.limitTimeHour);
    return limitTimeHour_;
}

void GQPersistedLimit::setLimitTimeHour(std::int64_t value) {
    std::lock_guard lk(mutex_);
    // The comparison goes through the getter so that a stored value is loaded first. Comparing
    // with the bare field would see 0 after a restart and drop the count although the limit had
    // not changed.
    if (value != limitTimeHour()) setReqCount(0);
    limitTimeHour_ = value;
    store().setInteger(value, keys_.limitTimeHour);
}

std::int64_t GQPersistedLimit::limitCount() {
    std::lock_guard lk(mutex_);
    if (limitCount_ == 0) limitCount_ = store().integerForKey(keys_.limitCount);
    return limitCount_;
}

void GQPersistedLimit::setLimitCount(std::int64_t value) {
    std::lock_guard lk(mutex_);
    if (value != limitCount()) setReqCount(0);
    limitCount_ = value;
    store().setInteger(value, keys_.limitCount);
}

std::int64_t GQPersistedLimit::reqCount() {
    std::lock_guard lk(mutex_);
    if (reqCount_ == 0) reqCount_ = store().integerForKey(keys_.reqCount);
    return reqCount_;
}

void GQPersistedLimit::setReqCount(std::int64_t value) {
    std::lock_guard lk(mutex_);
    reqCount_ = value;
    store().setInteger(value, keys_.reqCount);
    // Counts above 1 leave the date alone, so the window stays tied to its first request. The
    // flush comes last so that it covers both the count and the date.
    if (value == 0)
        setFirstReqDate(std::nullopt);
    else if (value == 1)
        setFirstReqDate(platform::Clock::now());
    store().synchronize();
}

Date GQPersistedLimit::firstReqDate() {
    std::lock_guard lk(mutex_);
    if (!firstReqDate_) firstReqDate_ = dateFromValue(store().objectForKey(keys_.firstReqDate));
    return firstReqDate_ ? *firstReqDate_ : distantPast();
}

void GQPersistedLimit::setFirstReqDate(const std::optional<Date>& value) {
    std::lock_guard lk(mutex_);
    firstReqDate_ = value;
    if (value)
        store().setDouble(value->timeIntervalSince1970, keys_.firstReqDate);
    else
        store().removeObjectForKey(keys_.firstReqDate);
}

// --- rules --------------------------------------------------------------------------------------

void GQPersistedLimit::applyLimitDictionary(const Value& dict) {
    if (!dict.isDictionary()) return;
    // Held across all the setters, so a concurrent check cannot see a half-applied limit.
    std::lock_guard lk(mutex_);
    const Value& limited = dict["is_limited"];
    // Only the text "true" switches the limit on; a boolean value switches it off and clears the
    // count.
    setIsLimited(limited.isString() && limited.asString() == "true");
    const Value& m = dict["msg"];
    setMsg(m.isString() ? m.asString() : std::string());
    setLimitTimeHour(integerReading(dict["limit_time_hour"]));
    setLimitCount(integerReading(dict["limit_count"]));
}

// The caller must hold the lock, otherwise the fields could come from different moments. Reading
// through the getters also loads values still only in the store.
GQPersistedLimit::Check GQPersistedLimit::snapshotLocked() {
    Check c;
    c.isLimited = isLimited();
    c.msg = msg();
    c.limitTimeHour = limitTimeHour();
    c.limitCount = limitCount();
    c.reqCount = reqCount();
    return c;
}

GQPersistedLimit::Check GQPersistedLimit::checkRequestLimit(const std::function<bool(const Check&)>& shouldCount) {
    std::lock_guard lk(mutex_);
    bool limit = false;
    const std::int64_t hours = limitTimeHour();
    // The test for at least 1 must come before the remainder, which would otherwise divide by
    // zero. A window of 5 hours leaves 24 % 5 = 4, so no request is refused, though passing
    // requests are still counted by default.
    if (isLimited() && hours >= 1 && 24 % hours == 0) {
        // An allowance below 1 refuses every request, whatever the window.
        if (limitCount() < 1) {
            limit = true;
        } else {
            // With no stored date the distant past is used, which falls on another day and so
            // counts as an expired window. The call also loads firstReqDate_, which the test below
            // relies on.
            if (!isSameWindow(firstReqDate(), platform::Clock::now(), hours)) {
                // Only touch the store when there is something to reset.
                if (reqCount() != 0 || firstReqDate_) setReqCount(0);
            }
            // With an allowance of 3, requests arriving at counts 0, 1 and 2 pass, and the one
            // arriving at 3 is refused.
            limit = reqCount() >= limitCount();
        }
    }
    // Taken before counting, so the returned reqCount leaves out the present request.
    Check c = snapshotLocked();
    c.isLimit = limit;
    const bool count = shouldCount ? shouldCount(c) : (!c.isLimit && c.isLimited);
    // Even when shouldCount agrees, nothing is counted while the limit is off. Going from 0 to 1
    // also stamps the window's first date.
    if (count && c.isLimited) setReqCount(reqCount() + 1);
    return c;
}

GQPersistedLimit::Check GQPersistedLimit::snapshot(bool isLimit) {
    std::lock_guard lk(mutex_);
    Check c = snapshotLocked();
    c.isLimit = isLimit;
    return c;
}

// Nothing is counted, but an expired window is still reset, so this call can write to the store.
bool GQPersistedLimit::checkRequestIsLimit() {
    return checkRequestLimit([](const Check&) { return false; }).isLimit;
}

// Neither the window nor the allowance is looked at here, so the count can rise above limitCount.
bool GQPersistedLimit::increaseRequestCount() {
    std::lock_guard lk(mutex_);
    if (!isLimited()) return false;
    setReqCount(reqCount() + 1);
    return true;
}

// The switch is written as text, the form applyLimitDictionary expects, and a missing message
// becomes "". The verdict isLimit is not included.
Dictionary GQPersistedLimit::detailDictionary(const Check& c) {
    return Dictionary{
        {"is_limited", c.isLimited ? "true" : "false"},
        {"msg", c.msg.value_or("")},
        {"limit_time_hour", Value(static_cast<long long>(c.limitTimeHour))},
        {"limit_count", Value(static_cast<long long>(c.limitCount))},
        {"already_request_count", Value(static_cast<long long>(c.reqCount))},
        {"first_request_date", ""},
    };
}

Dictionary GQPersistedLimit::detailDictionary() {
    std::lock_guard lk(mutex_);
    return detailDictionary(snapshotLocked());
}

// A window of 6, an allowance of 3 and a count of 3 give "该接口被限流, 6小时区间内只允许被请求3次, 当前已经请求了3次".
std::string GQPersistedLimit::limitMessage(const Check& c) {
    return "该接口被限流, " + std::to_string(c.limitTimeHour) + "小时区间内只允许被请求" + std::to_string(c.limitCount) +
           "次, 当前已经请求了" + std::to_string(c.reqCount) + "次";
}

// --- GQLimitModel -------------------------------------------------------------------------------

std::string GQLimitModel::prefixForType(GQProtectType type) {
    // These prefixes are part of the stored key names, so changing one would leave the limits
    // already saved under it unread.
    switch (type) {
        case GQProtectTypeQlx: return "nvk_qlx_";
        case GQProtectTypeConfig: return "nvk_config_";
        case GQProtectTypeVendor: return "nvk_vendor_";
        case GQProtectTypeAuthToken: return "nvk_authToken_";
        case GQProtectTypeLoginPhone: return "nvk_loginPhone_";
        case GQProtectTypeLoginToken: return "nvk_loginToken_";
        case GQProtectTypeLoginPage: return "nvk_loginPage_";
        default: return "";
    }
}

namespace {

// The order must match the fields of Keys; all are strings, so a swap would still compile.
// "nvk_config_" gives "nvk_config_isLimited" first.
GQPersistedLimit::Keys keysWithPrefix(const std::string& p) {
    return {p + "isLimited", p + "msg", p + "limitTimeHour", p + "limitCount", p + "reqCount", p + "firstReqDate"};
}

}  // namespace

std::shared_ptr<GQLimitModel> GQLimitModel::limitModelWithType(GQProtectType type, UserDefaults* store) {
    return std::make_shared<GQLimitModel>(type, store);
}

// The prefix is worked out twice because the base class needs its keys before prefix_ is
// initialised.
GQLimitModel::GQLimitModel(GQProtectType type, UserDefaults* store)
    : GQPersistedLimit(keysWithPrefix(prefixForType(type)), store), type_(type), prefix_(prefixForType(type)) {}

Dictionary GQLimitModel::modelToDictionary(const Check& check) const {
    Dictionary d = detailDictionary(check);
    d["type"] = Value(static_cast<long long>(type_));
    return d;
}

Dictionary GQLimitModel::modelToDictionary() {
    std::lock_guard lk(mutex_);
    return modelToDictionary(snapshotLocked());
}
