// GQLimitModel: one rate limit sent by the gateway (on or off, a window of whole hours that divides the
// day, a count per window) with its running count and the date of the window's first counted request.
// Every field lives in the user-defaults store in plain form under its type's key prefix, so a limit
// and its count survive restarts; a change of the count is flushed to disk at once.
//
// GQPersistedLimit holds the rule and the persistence; the monitoring engine's upload limit
// (ZRMLimitConfig) shares it with its own key names.
//
// Thread safety: each limit guards its fields with its own lock, so a check and the count that
// follows it can run as one step (checkRequestLimit) and concurrent counts are never lost. Apart from
// that, the last write wins, as for plain fields.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

// A protected operation of the library.
using GQProtectType = std::int64_t;
inline constexpr GQProtectType GQProtectTypeQlx = 0;         // monitor and log upload to the log service
inline constexpr GQProtectType GQProtectTypeConfig = 1;      // the protection configuration request
inline constexpr GQProtectType GQProtectTypeVendor = 2;      // the vendor-list request
inline constexpr GQProtectType GQProtectTypeAuthToken = 3;   // verification token
inline constexpr GQProtectType GQProtectTypeLoginPhone = 4;  // masked-number pre-fetch
inline constexpr GQProtectType GQProtectTypeLoginToken = 5;  // login token (login button)
inline constexpr GQProtectType GQProtectTypeLoginPage = 6;   // masked number for the login page
inline constexpr GQProtectType GQProtectTypeEnvCheck = 7;    // environment check
inline constexpr GQProtectType GQProtectTypeCrash = 8;       // crash reporting

class GQPersistedLimit {
public:
    struct Keys {
        std::string isLimited, msg, limitTimeHour, limitCount, reqCount, firstReqDate;
    };

    // The fields as one check saw them (after any window reset, before the count).
    struct Check {
        bool isLimit = false;  // the request is refused
        bool isLimited = false;
        std::optional<std::string> msg;
        std::int64_t limitTimeHour = 0;
        std::int64_t limitCount = 0;
        std::int64_t reqCount = 0;
    };

    // store: the user-defaults store to use; none means the standard store, looked up on each access.
    GQPersistedLimit(Keys keys, platform::UserDefaults* store);
    virtual ~GQPersistedLimit() = default;
    GQPersistedLimit(const GQPersistedLimit&) = delete;
    GQPersistedLimit& operator=(const GQPersistedLimit&) = delete;

    const Keys& keys() const { return keys_; }

    // Getters answer the field when it holds a true, non-zero or present value and otherwise read the
    // stored value into it. Setters persist.
    bool isLimited();
    void setIsLimited(bool value);  // NO also sets the count to 0
    std::optional<std::string> msg();
    void setMsg(const std::optional<std::string>& value);  // none removes the entry
    std::int64_t limitTimeHour();
    void setLimitTimeHour(std::int64_t value);  // a different value first sets the count to 0
    std::int64_t limitCount();
    void setLimitCount(std::int64_t value);  // a different value first sets the count to 0
    std::int64_t reqCount();
    // Stores the count; 0 removes the first request's date, 1 sets it to now; then flushes the store.
    void setReqCount(std::int64_t value);
    // The date of the window's first counted request; the distant past when none is stored.
    platform::Date firstReqDate();
    void setFirstReqDate(const std::optional<platform::Date>& value);  // none removes the entry

    // Applies a limit dictionary ("is_limited", "msg", "limit_time_hour", "limit_count"); anything that
    // is not a dictionary changes nothing.
    void applyLimitDictionary(const platform::Value& dict);

    // The window check: limited now? Resets the count when the window of the first request is over.
    bool checkRequestIsLimit();

    // The window check and the count as one step: shouldCount (called with the lock held, so it must not
    // wait on other threads that use this limit) decides whether a request is counted; with no
    // shouldCount a request is counted when it passes with the limit on.
    Check checkRequestLimit(const std::function<bool(const Check&)>& shouldCount = {});

    // Counts one request when the limit is on; answers whether it counted.
    bool increaseRequestCount();

    // The fields now, as one consistent read, with the given verdict.
    Check snapshot(bool isLimit = false);
    // Writes the store to disk now.
    void flush() { store().synchronize(); }

    // The detail dictionary without a type: "is_limited", "msg", "limit_time_hour", "limit_count",
    // "already_request_count", "first_request_date" (always "").
    platform::Dictionary detailDictionary();
    static platform::Dictionary detailDictionary(const Check& check);
    // "该接口被限流, ..." filled with the window, the allowed count and the counted requests.
    static std::string limitMessage(const Check& check);

    // Calendar rules (device calendar, system time zone).
    static bool isSameDay(platform::Date a, platform::Date b);
    // Same day, and the same window of `hours` hours counted from midnight.
    static bool isSameWindow(platform::Date first, platform::Date now, std::int64_t hours);
    // NSDate's distant past: 0001-01-01 00:00:00 UTC.
    static platform::Date distantPast();
    // The integer reading of a dictionary value: 0 for null or anything not a number or text, a number's
    // integer part, a text's leading decimal integer.
    static std::int64_t integerReading(const platform::Value& v);

protected:
    platform::UserDefaults& store() const;
    Check snapshotLocked();

    mutable std::recursive_mutex mutex_;

private:
    const Keys keys_;
    platform::UserDefaults* const store_;
    bool isLimited_ = false;
    std::optional<std::string> msg_;
    std::int64_t limitTimeHour_ = 0;
    std::int64_t limitCount_ = 0;
    std::int64_t reqCount_ = 0;
    std::optional<platform::Date> firstReqDate_;
};

class GQLimitModel : public GQPersistedLimit {
public:
    // The key prefix of a type ("nvk_qlx_" ... "nvk_loginPage_"); "" for types without a limit.
    static std::string prefixForType(GQProtectType type);

    static std::shared_ptr<GQLimitModel> limitModelWithType(GQProtectType type, platform::UserDefaults* store = nullptr);
    explicit GQLimitModel(GQProtectType type, platform::UserDefaults* store = nullptr);

    GQProtectType type() const { return type_; }
    const std::string& prefix() const { return prefix_; }

    void dictionaryToUpdateModel(const platform::Value& dict) { applyLimitDictionary(dict); }
    // The detail dictionary with "type".
    platform::Dictionary modelToDictionary();
    platform::Dictionary modelToDictionary(const Check& check) const;

private:
    const GQProtectType type_;
    const std::string prefix_;
};
