/*
 * Checks how requests are limited per time window, using a clock the tests set by hand and a
 * defaults file in a temporary directory. A test feeds a limit dictionary into a model, moves the
 * clock with at() and sends requests through request(), which checks first and counts after. The
 * expected results depend on windows cut from local midnight, so times are built from calendar
 * fields rather than raw seconds. The last test opens the same file through a second store to show
 * that limit, count and window start are kept on disk.
 */
#include "common/GQLimitModel.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/foundation/Clock.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestSupport.h"

using platform::Clock;
using platform::Date;
using platform::UserDefaults;
using platform::Value;

namespace {

// Wall time of a local (system time zone) calendar moment.
double localTime(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies on that date. A fixed
    // 0 would move summer times by an hour in zones that observe it, and with them the window
    // edges.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

// Gives each test its own directory, store and manual clock, so counts written by one test can't
// reach the next. The models get a raw pointer to store_, so they must not be used after the
// fixture is gone.
class LimitModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the template has to be a modifiable
        // string and is copied to dir_ only after the call.
        std::string tmpl = (std::filesystem::temp_directory_path() / "pirelox-limit-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        store_ = std::make_unique<UserDefaults>(path());
        // 05:00 lies in the first 6-hour window of the day, 00:00 to 06:00.
        at(2024, 3, 15, 5, 0);
    }
    void TearDown() override {
        // The error_code overload reports a failed delete without throwing out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path() const { return dir_ + "/app.defaults"; }
    void at(int y, int mo, int d, int h, int mi, int s = 0) { Clock::setWallTime(localTime(y, mo, d, h, mi, s)); }
    std::shared_ptr<GQLimitModel> model(GQProtectType type = GQProtectTypeLoginToken) {
        return GQLimitModel::limitModelWithType(type, store_.get());
    }
    // is_limited is sent as text, while hours and count accept any Value, so that tests can also
    // pass strings, nulls and containers.
    static Value limit(const char* on, Value hours, Value count, Value msg = "busy") {
        return Value::dictionary({{"is_limited", on}, {"msg", msg}, {"limit_time_hour", hours}, {"limit_count", count}});
    }
    // Check, then count when let through, as the business services do.
    static bool request(GQLimitModel& m) {
        // A refused request returns before the count is raised, so the stored count stops at the
        // limit instead of growing with each refusal.
        if (m.checkRequestIsLimit()) return false;
        m.increaseRequestCount();
        return true;
    }

    testsupport::ManualClock clock_;
    std::string dir_;
    std::unique_ptr<UserDefaults> store_;
};

TEST(LimitWindowTest, WindowsAreCutFromMidnight) {
    // The first moment is on 15 March; d2 gives the day of the second one, which lets a row cross
    // midnight.
    struct Case {
        int h1, m1, d2, h2, m2;
        std::int64_t hours;
        bool same;
    } cases[] = {
        {5, 59, 15, 6, 0, 6, false},    // 05:59 and 06:00 lie in different 6-hour windows
        {0, 0, 15, 5, 59, 6, true},
        {6, 0, 15, 11, 59, 6, true},
        {23, 59, 16, 0, 1, 24, false},  // next day
        {0, 0, 15, 23, 59, 24, true},
        {10, 5, 15, 10, 55, 1, true},
        {10, 59, 15, 11, 0, 1, false},
        {10, 0, 16, 10, 0, 1, false},   // same hour, next day
        {13, 0, 15, 14, 59, 2, false},  // 12-14 and 14-16
        {12, 0, 15, 13, 59, 2, true},
    };
    // A row can be worked out by dividing the whole hours since midnight by the window length.
    // With 2 hours, 13/2 is 6 and 14/2 is 7, so the windows differ, while 12/2 and 13/2 are both
    // 6. A change of day separates two moments even when these numbers are equal.
    for (const auto& c : cases) {
        const Date a{localTime(2024, 3, 15, c.h1, c.m1)};
        const Date b{localTime(2024, 3, c.d2, c.h2, c.m2)};
        EXPECT_EQ(GQPersistedLimit::isSameWindow(a, b, c.hours), c.same)
            << c.h1 << ":" << c.m1 << " / " << c.d2 << " " << c.h2 << ":" << c.m2 << " in " << c.hours << "h";
    }
    // The same clock time in another month or year is another day.
    EXPECT_FALSE(GQPersistedLimit::isSameDay(Date{localTime(2024, 3, 15, 9, 0)}, Date{localTime(2024, 4, 15, 9, 0)}));
    EXPECT_FALSE(GQPersistedLimit::isSameDay(Date{localTime(2023, 3, 15, 9, 0)}, Date{localTime(2024, 3, 15, 9, 0)}));
    EXPECT_FALSE(GQPersistedLimit::isSameDay(GQPersistedLimit::distantPast(), Date{localTime(2024, 3, 15, 9, 0)}));
}

TEST_F(LimitModelTest, CountsUpToTheLimitThenRefusesUntilTheNextWindow) {
    auto m = model();
    m->dictionaryToUpdateModel(limit("true", 6, 3));
    at(2024, 3, 15, 5, 0);
    EXPECT_TRUE(request(*m));
    EXPECT_EQ(m->firstReqDate(), (Date{localTime(2024, 3, 15, 5, 0)}));
    at(2024, 3, 15, 5, 30);
    EXPECT_TRUE(request(*m));
    at(2024, 3, 15, 5, 59);
    EXPECT_TRUE(request(*m));
    EXPECT_EQ(m->reqCount(), 3);
    // One second before the boundary the old window still holds, so the fourth request is refused
    // and the count stays at 3.
    at(2024, 3, 15, 5, 59, 59);
    EXPECT_FALSE(request(*m));
    EXPECT_EQ(m->reqCount(), 3);
    // 06:00 starts a new window: the count goes back to 0 and this request is the first of it.
    at(2024, 3, 15, 6, 0);
    EXPECT_TRUE(request(*m));
    EXPECT_EQ(m->reqCount(), 1);
    EXPECT_EQ(m->firstReqDate(), (Date{localTime(2024, 3, 15, 6, 0)}));
}

// 5 and 7 leave a remainder when they divide 24, 0 and -6 give no window at all, and 25 and 48 are
// longer than a day.
TEST_F(LimitModelTest, WindowsThatDoNotDivideTheDayNeverLimit) {
    for (Value hours : {Value(5), Value(0), Value(-6), Value(7), Value(25), Value(48)}) {
        auto m = model();
        // A count of 0 would refuse everything under a usable window, so getting through here
        // shows that the window length is judged before the count.
        m->dictionaryToUpdateModel(limit("true", hours, 0));
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(m->checkRequestIsLimit()) << hours.description();
    }
}

// With a limit of 0, the starting count of 0 has already reached it, so the very first check
// refuses.
TEST_F(LimitModelTest, ZeroCountRefusesEveryRequest) {
    auto m = model();
    m->dictionaryToUpdateModel(limit("true", 24, 0));
    const auto check = m->checkRequestLimit();
    EXPECT_TRUE(check.isLimit);
    EXPECT_EQ(m->reqCount(), 0);
    EXPECT_EQ(GQPersistedLimit::limitMessage(check), "该接口被限流, 24小时区间内只允许被请求0次, 当前已经请求了0次");
    // The check result is exported together with the limit. The request date is an empty string,
    // not a missing key, because no request has been let through yet.
    EXPECT_EQ(m->modelToDictionary(check),
              (platform::Dictionary{{"type", 5},
                                    {"is_limited", "true"},
                                    {"msg", "busy"},
                                    {"limit_time_hour", 24},
                                    {"limit_count", 0},
                                    {"already_request_count", 0},
                                    {"first_request_date", ""}}));
}

TEST_F(LimitModelTest, LimitOffCountsNothingAndSwitchingOnStartsFromZero) {
    auto m = model();
    m->dictionaryToUpdateModel(limit("true", 24, 5));
    EXPECT_TRUE(request(*m));
    EXPECT_TRUE(request(*m));
    // Switching the limit off drops the two requests already counted, although window and count
    // limit are unchanged.
    m->dictionaryToUpdateModel(limit("false", 24, 5));
    EXPECT_EQ(m->reqCount(), 0);
    // Ten requests are twice the limit of 5, so they would not all pass if the limit were still
    // applied.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(request(*m));
    EXPECT_EQ(m->reqCount(), 0);
    EXPECT_TRUE(store_->objectForKey("nvk_loginToken_firstReqDate").isNull());
    // The ten requests made while the limit was off must not show up now.
    m->dictionaryToUpdateModel(limit("true", 24, 5));
    EXPECT_EQ(m->reqCount(), 0);
    EXPECT_TRUE(request(*m));
    EXPECT_EQ(m->reqCount(), 1);
}

TEST_F(LimitModelTest, OnlyAChangedWindowOrCountResetsTheRunningCount) {
    auto m = model();
    m->dictionaryToUpdateModel(limit("true", 24, 10));
    for (int i = 0; i < 4; ++i) request(*m);
    // A new message alone leaves the four counted requests in place.
    m->dictionaryToUpdateModel(limit("true", 24, 10, "other text"));
    EXPECT_EQ(m->reqCount(), 4);
    // The count limit goes from 10 to 20, which resets the running count. Both numbers arrive as
    // text and are read as numbers.
    m->dictionaryToUpdateModel(limit("true", "24", "20"));
    EXPECT_EQ(m->reqCount(), 0);
    // Raises the count above 0 first; otherwise the zero expected after the next update would
    // prove nothing.
    request(*m);
    m->dictionaryToUpdateModel(limit("true", 12, 20));
    EXPECT_EQ(m->reqCount(), 0);
}

// Only the exact text "true" switches a limit on; neither "TRUE" nor a boolean does. Numbers come
// from the leading part of a text, fractions are cut toward zero (-2.5 becomes -2), unusable
// values become 0, and texts beyond the 64-bit range stop at its ends.
TEST_F(LimitModelTest, LimitDictionaryValuesAreReadDefensively) {
    struct Case {
        Value dict;
        bool isLimited;
        std::string msg;
        std::int64_t hours, count;
    } cases[] = {
        {limit("TRUE", 6, 3), false, "busy", 6, 3},
        {limit("true", "6 hours", " 12x"), true, "busy", 6, 12},
        {limit("true", 6.9, -2.5), true, "busy", 6, -2},
        {limit("true", Value(), "abc"), true, "busy", 0, 0},
        {limit("true", Value::array({6}), Value::dictionary({})), true, "busy", 0, 0},
        {limit("true", "99999999999999999999999", "-99999999999999999999"), true, "busy",
         std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()},
        {Value::dictionary({{"is_limited", true}, {"msg", 7}}), false, "", 0, 0},
    };
    for (const auto& c : cases) {
        auto m = model();
        m->dictionaryToUpdateModel(c.dict);
        EXPECT_EQ(m->isLimited(), c.isLimited) << c.dict.description();
        // The replacement text keeps a missing message apart from an empty one.
        EXPECT_EQ(m->msg().value_or("<none>"), c.msg) << c.dict.description();
        EXPECT_EQ(m->limitTimeHour(), c.hours) << c.dict.description();
        EXPECT_EQ(m->limitCount(), c.count) << c.dict.description();
    }
    // Anything that is not a dictionary changes nothing.
    auto m = model();
    m->dictionaryToUpdateModel(limit("true", 8, 4));
    // The array holds a dictionary that would switch the limit off if it were unpacked, so the
    // limit staying on shows that it is not.
    for (Value v : {Value(), Value("true"), Value::array({limit("false", 1, 1)})}) {
        m->dictionaryToUpdateModel(v);
        EXPECT_TRUE(m->isLimited());
        EXPECT_EQ(m->limitTimeHour(), 8);
    }
}

TEST_F(LimitModelTest, LimitAndCountSurviveARestart) {
    {
        auto m = model(GQProtectTypeVendor);
        m->dictionaryToUpdateModel(limit("true", 4, 2, "slow down"));
        // With 4-hour windows 09:10 belongs to 08:00-12:00. Both requests fall in it, which uses
        // up the limit of 2.
        at(2024, 3, 15, 9, 10);
        EXPECT_TRUE(request(*m));
        at(2024, 3, 15, 9, 20);
        EXPECT_TRUE(request(*m));
    }
    // A fresh store and a fresh model read the file the first wrote.
    UserDefaults reread(path());
    EXPECT_EQ(reread.integerForKey("nvk_vendor_reqCount"), 2);
    EXPECT_EQ(reread.integerForKey("nvk_vendor_limitTimeHour"), 4);
    auto again = GQLimitModel::limitModelWithType(GQProtectTypeVendor, &reread);
    EXPECT_EQ(again->prefix(), "nvk_vendor_");
    EXPECT_TRUE(again->isLimited());
    EXPECT_EQ(again->msg(), "slow down");
    EXPECT_EQ(again->firstReqDate(), (Date{localTime(2024, 3, 15, 9, 10)}));
    // 11:59 is still in the window that began before the restart, so the stored count of 2 refuses
    // the request. At 12:00 the next window opens and counting restarts at 1.
    at(2024, 3, 15, 11, 59);
    EXPECT_FALSE(request(*again));
    at(2024, 3, 15, 12, 0);
    EXPECT_TRUE(request(*again));
    EXPECT_EQ(again->reqCount(), 1);
    // Other types keep their own keys.
    EXPECT_FALSE(GQLimitModel::limitModelWithType(GQProtectTypeAuthToken, &reread)->isLimited());
}

}  // namespace
