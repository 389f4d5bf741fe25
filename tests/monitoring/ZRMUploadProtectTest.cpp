/*
 * Tests the request limiter by itself: a limit is set with setLimitConfig(), and
 * checkRequestLimit() then tells its callback whether a request may go. The helpers send() and
 * probe() ask the same question, but only send() lets an allowed request be counted. Limit and
 * count are kept in a UserDefaults file in a temporary directory, which lets a test read them back
 * through a second instance. Windows follow the local time of day, so tests move between them by
 * setting the clock with at().
 */
#include "monitoring/ZRMUploadProtect.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestSupport.h"

using platform::Clock;
using platform::Dictionary;
using platform::UserDefaults;
using platform::Value;

namespace {

// Builds the time from local calendar fields, so that a test naming 06:00 means the local hour in
// whatever zone it runs.
double localTime(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // A negative value lets mktime() work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

class UploadProtectTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pirelox-zrmlimit-XXXXXX").string();
        // mkdtemp() replaces the X characters in place, so it needs the string's own writable
        // buffer, and tmpl holds the real path afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        store_ = std::make_unique<UserDefaults>(dir_ + "/app.defaults");
        // Takes a plain pointer to the store, so the store has to be created first and must
        // outlive the limiter.
        protect_ = std::make_unique<ZRMUploadProtect>(store_.get());
        at(10, 0);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    void at(int hour, int minute, int day = 15) { Clock::setWallTime(localTime(2024, 3, day, hour, minute)); }
    static Value limit(const char* on, Value hours, Value count) {
        return Value::dictionary({{"is_limited", on}, {"msg", "qlx"}, {"limit_time_hour", hours}, {"limit_count", count}});
    }
    // The check before a delegate call: counts when it goes.
    bool send(Dictionary* info = nullptr) {
        // Starts as refused, so a callback that was never called would not pass for permission.
        bool limited = true;
        protect_->checkRequestLimit([&](bool l, bool&, const Dictionary& i) {
            limited = l;
            if (info) *info = i;
        });
        return !limited;
    }
    // The probe before queueing an upload: clears the count flag.
    bool probe() {
        bool limited = true;
        protect_->checkRequestLimit([&](bool l, bool& count, const Dictionary&) {
            limited = l;
            // The flag is passed by reference; clearing it tells the limiter not to count this
            // request even if it is allowed.
            count = false;
        });
        return !limited;
    }
    std::int64_t reqCount() { return protect_->qlxLimitConfig()->reqCount(); }

    testsupport::ManualClock clock_;
    std::string dir_;
    std::unique_ptr<UserDefaults> store_;
    // Declared after store_ and therefore destroyed before it, which keeps the limiter's pointer
    // valid to the end.
    std::unique_ptr<ZRMUploadProtect> protect_;
};

TEST_F(UploadProtectTest, CountsBatchesPerHourUnderItsOwnKeys) {
    protect_->setLimitConfig(limit("true", 1, 2));
    EXPECT_TRUE(probe());
    EXPECT_TRUE(send());
    EXPECT_TRUE(probe());
    // Two probes and one send so far, and only the send has been counted.
    EXPECT_EQ(reqCount(), 1);
    at(10, 30);
    EXPECT_TRUE(send());
    Dictionary info;
    EXPECT_FALSE(send(&info));
    EXPECT_FALSE(probe());
    // The refused send did not raise the count, which stays at the limit of 2.
    EXPECT_EQ(reqCount(), 2);
    // The message gives the window in hours, the allowed count and the count so far, here 1, 2 and
    // 2; the detail repeats them beside the configured values.
    EXPECT_EQ(info, (Dictionary{{"ZRM_Message", "该接口被限流, 1小时区间内只允许被请求2次, 当前已经请求了2次"},
                                {"ZRM_Detail", Value::dictionary({{"is_limited", "true"},
                                                                  {"msg", "qlx"},
                                                                  {"limit_time_hour", 1},
                                                                  {"limit_count", 2},
                                                                  {"already_request_count", 2},
                                                                  {"first_request_date", ""}})}}));
    // The one-hour window that began at 10:00 is over, so this send is the first of a new one and
    // the count restarts at 1 instead of reaching 3.
    at(11, 0);
    EXPECT_TRUE(send());
    EXPECT_EQ(reqCount(), 1);

    // A second instance on the same path sees only what was written to the file, as a restarted
    // process would.
    UserDefaults reread(store_->path());
    EXPECT_EQ(reread.integerForKey("ZRM_Qlx_ZRM_ReqCount"), 1);
    EXPECT_TRUE(reread.boolForKey("ZRM_Qlx_ZRM_IsLimited"));
    EXPECT_EQ(reread.integerForKey("ZRM_Qlx_ZRM_LimitTimeHour"), 1);
    EXPECT_EQ(reread.integerForKey("ZRM_Qlx_ZRM_LimitCount"), 2);
    EXPECT_EQ(reread.stringForKey("ZRM_Qlx_ZRM_Msg"), "qlx");
    // The stored first request is the one at 11:00: the new window replaced the date together with
    // the count.
    EXPECT_EQ(reread.doubleForKey("ZRM_Qlx_ZRM_FirstReqDate"), localTime(2024, 3, 15, 11, 0));
    EXPECT_TRUE(reread.objectForKey("nvk_qlx_reqCount").isNull());
    ZRMLimitConfig restarted(&reread);
    EXPECT_EQ(restarted.prefix(), "ZRM_Qlx_");
    EXPECT_EQ(restarted.configToDictionary().at("already_request_count"), Value(1));
}

TEST_F(UploadProtectTest, IgnoresEmptyOrOddLimitConfigs) {
    protect_->setLimitConfig(limit("true", 24, 3));
    send();
    // The array holds a dictionary that would switch the limit off if it were unwrapped; it has to
    // be ignored as a whole.
    for (Value v : {Value(), Value::dictionary({}), Value("x"), Value::array({limit("false", 1, 1)})}) {
        protect_->setLimitConfig(v);
        EXPECT_TRUE(protect_->qlxLimitConfig()->isLimited()) << v.description();
        EXPECT_EQ(reqCount(), 1);
    }
    protect_->setLimitConfig(limit("true", 24, 3));  // the same values again keep the count
    EXPECT_EQ(reqCount(), 1);
    protect_->setLimitConfig(Value::dictionary({{"msg", "only"}}));  // not a "true" text: off
    EXPECT_FALSE(protect_->qlxLimitConfig()->isLimited());
    // With the limit off, requests pass without being counted, and the earlier count of 1 is gone
    // after the change of configuration.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(send());
    EXPECT_EQ(reqCount(), 0);
    // A count of 0 with the limit on refuses every batch, counted or not.
    protect_->setLimitConfig(limit("true", 12, 0));
    EXPECT_FALSE(probe());
    EXPECT_FALSE(send());
    EXPECT_EQ(reqCount(), 0);
}

TEST_F(UploadProtectTest, WindowsStartAtMidnightAndOddOnesNeverLimit) {
    // Six-hour windows: 05:59 is the last minute of the first, 06:00 starts the second.
    protect_->setLimitConfig(limit("true", 6, 1));
    at(5, 59);
    EXPECT_TRUE(send());
    EXPECT_FALSE(send());
    at(6, 0);
    EXPECT_TRUE(send());
    // The count is 1, not 2, because 06:00 opened a new window although only a minute had passed
    // since the last send.
    EXPECT_EQ(reqCount(), 1);

    // A window that does not divide the day never limits, even with a count of 0.
    protect_->setLimitConfig(limit("true", 5, 0));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(send());

    // Only the lower-case text switches the limit on.
    protect_->setLimitConfig(limit("TRUE", 24, 0));
    EXPECT_FALSE(protect_->qlxLimitConfig()->isLimited());
    EXPECT_TRUE(send());
}

TEST_F(UploadProtectTest, ConcurrentCountedChecksAreExact) {
    // A window of a whole day, so the count cannot restart while the threads run.
    protect_->setLimitConfig(limit("true", 24, 100));
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            // 6 threads with 25 sends each make 150 requests for 100 places, so the limit is
            // reached while they compete.
            for (int j = 0; j < 25; ++j) {
                if (send()) ++sent;
                probe();
            }
        });
    }
    for (auto& t : threads) t.join();
    // Exactly 100 pass and 50 are refused. If checking and counting were separate steps, two
    // threads could both take the last place.
    EXPECT_EQ(sent, 100);
    EXPECT_EQ(reqCount(), 100);
}

}  // namespace
