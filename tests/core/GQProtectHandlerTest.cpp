/*
 * Checks how the gateway's configuration answer drives switches that turn request types off,
 * per-type request limits and the monitoring flags. FakeGateway plays the gateway: a test sets its
 * next answer, calls request() and then looks at the handler, the stored values or the values
 * caught by the installed hooks. The hooks, settings and monitoring flags are shared by the whole
 * process, so SetUp installs them before the handler is made and TearDown puts them back. Further
 * tests cover restarts over the same file, malformed and late answers, and counting from several
 * threads.
 */
#include "core/GQProtectHandler.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/NVKConfiguration.h"
#include "monitoring/NVKLogger.h"
#include "monitoring/ZRMConfig.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestSupport.h"

using platform::Clock;
using platform::Dictionary;
using platform::UserDefaults;
using platform::Value;

namespace {

double localTime(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // Leaves the daylight saving decision to mktime, so the fields are read as the local clock
    // shows them.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

// Guards gLogLines. The lines are not cleared between tests, so a reader should look at the newest
// one rather than at the total.
std::mutex gLogMutex;
std::vector<std::string> gLogLines;
void captureLine(const std::string& line) {
    std::lock_guard lk(gLogMutex);
    gLogLines.push_back(line);
}

// Plays the gateway's configuration call: counts the calls and answers at once with the next answer.
struct FakeGateway {
    // Tells a request that reached the gateway from one the handler answered itself, since both
    // can end in the same YES or NO.
    std::atomic<int> calls{0};
    bool isSuccess = true;
    Value answer;
    bool answerTwice = false;
    // When set, the completion is parked in held instead of being called, which lets a test answer
    // later.
    bool holdAnswer = false;
    GQProtectHandler::ConfigAnswer held;
};

// Each test gets a fresh home directory, gateway and handler. The handler works on the standard
// store, which lies under that home.
class ProtectHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pirelox-protect-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        home_ = tmpl;
        // Has to come before the handler is created, because the handler opens the standard store
        // of the current home.
        platform::Settings::shared().set("app.home", home_);
        Clock::setWallTime(localTime(2024, 3, 15, 10, 0));
        // The lambda holds its own shared pointer to the gateway, so the installed call stays
        // valid independently of the fixture member.
        GQProtectHandler::setConfigRequest([gw = gateway_](GQProtectHandler::ConfigAnswer complete) {
            ++gw->calls;
            if (gw->holdAnswer) {
                gw->held = std::move(complete);
                return;
            }
            complete(gw->isSuccess, "msg", gw->answer);
            // The second answer has the opposite result and no data, so letting it through would
            // be visible to the caller.
            if (gw->answerTwice) complete(!gw->isSuccess, "again", Value());
        });
        GQProtectHandler::setUploadFailedDataHandler([this] { ++uploadFailedCalls_; });
        // This hook and the next one append under mutex_; tests take the same lock before reading
        // the collected values.
        GQProtectHandler::setUploadLogHandler([this](const Value& v) {
            std::lock_guard lk(mutex_);
            uploadLogs_.push_back(v);
        });
        ZRMConfig::setLimitConfigHandler([this](const Value& v) {
            std::lock_guard lk(mutex_);
            zrmLimits_.push_back(v);
        });
        handler_ = std::make_shared<GQProtectHandler>();  // the standard store of the temporary home
    }
    void TearDown() override {
        // The hooks are static and some capture this fixture. Left installed, they would be called
        // on a destroyed object by whichever test comes next.
        GQProtectHandler::setConfigRequest({});
        GQProtectHandler::setUploadFailedDataHandler({});
        GQProtectHandler::setUploadLogHandler({});
        ZRMConfig::setLimitConfigHandler({});
        // A configuration answer can turn these four flags off in the shared instance, so they are
        // switched on again for later tests.
        auto& z = ZRMConfig::sharedInstance();
        z.setLoggerIsSaveInDB(true);
        z.setLoggerIsUpload(true);
        z.setMonitorIsSaveInDB(true);
        z.setMonitorIsUpload(true);
        NVKConfiguration::sharedInstance().setPrintLoggerEnable(false);
        NVKLogger::setConsoleSink(nullptr);
        // The home setting is removed before the directory is deleted, so later code is not
        // pointed at a path that no longer exists.
        platform::Settings::shared().remove("app.home");
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // YES/NO of one configuration request, or -1 when the completion was not called.
    int request(GQProtectHandler& h) {
        int result = -1;
        int calls = 0;
        // The completion refers to local variables, so this helper suits answers given before
        // requestConfigInfo returns. A test that holds the answer back passes its own completion.
        h.requestConfigInfo([&](bool ok) {
            ++calls;
            result = ok ? 1 : 0;
        });
        // Zero calls are allowed and show up as -1; a second call is an error.
        EXPECT_LE(calls, 1);
        return result;
    }
    int request() { return request(*handler_); }
    void answer(bool ok, Value v) {
        gateway_->isSuccess = ok;
        gateway_->answer = std::move(v);
    }
    // Wraps the settings the way a successful gateway answer carries them, under the key "model".
    static Value model(Dictionary m) { return Value::dictionary({{"code", "0"}, {"model", Value(std::move(m))}}); }
    static Value limit(const char* on, Value hours, Value count) {
        return Value::dictionary({{"is_limited", on}, {"msg", "m"}, {"limit_time_hour", hours}, {"limit_count", count}});
    }
    // Relies on the callback running before the check returns. If it didn't run, the result would
    // stay false.
    static bool demoted(GQProtectHandler& h, GQProtectType t) {
        bool result = false;
        h.checkRequestDemotionWithType(t, [&](bool d, const Dictionary&) { result = d; });
        return result;
    }
    void at(int y, int mo, int d, int h, int mi) { Clock::setWallTime(localTime(y, mo, d, h, mi)); }

    testsupport::ManualClock clock_;
    std::string home_;
    std::shared_ptr<FakeGateway> gateway_ = std::make_shared<FakeGateway>();
    std::shared_ptr<GQProtectHandler> handler_;
    std::atomic<int> uploadFailedCalls_{0};
    std::mutex mutex_;
    std::vector<Value> uploadLogs_;
    std::vector<Value> zrmLimits_;
};

TEST_F(ProtectHandlerTest, SuccessfulAnswerSetsSwitchesLimitsAndMonitoring) {
    answer(true, model({{"is_demoted", "false"},
                        {"is_auth_demoted", "true"},
                        {"is_login_demoted", "TRUE"},
                        {"is_qlx_demoted", "true"},
                        {"is_crash_demoted", "true"},
                        {"qlx", limit("true", 1, 2)},
                        {"login_token", limit("true", 6, 3)},
                        {"upload_log", Value::dictionary({{"start", 1}})}}));
    // The answer arrives inside this call, so everything below already sees its effects.
    EXPECT_EQ(request(), 1);
    EXPECT_EQ(gateway_->calls, 1);

    // Types 1, 2 and 7 follow only the global switch; upper-case TRUE is not "true".
    const std::pair<GQProtectType, bool> expected[] = {{0, true},  {1, false}, {2, false}, {3, true},  {4, false},
                                                       {5, false}, {6, false}, {7, false}, {8, true},  {9, false}};
    // The three narrower switches sent as "true" turn off types 0, 3 and 8, while the login switch
    // sent as "TRUE" leaves type 5 working.
    for (auto [type, d] : expected) EXPECT_EQ(demoted(*handler_, type), d) << type;

    EXPECT_TRUE(handler_->limitLoginToken()->isLimited());
    EXPECT_EQ(handler_->limitLoginToken()->limitCount(), 3);
    EXPECT_FALSE(handler_->limitAuthToken()->isLimited());
    auto& z = ZRMConfig::sharedInstance();
    // The global switch is "false" in this answer, so a narrower switch is enough to stop all four
    // kinds of monitoring.
    EXPECT_FALSE(z.loggerIsSaveInDB() || z.loggerIsUpload() || z.monitorIsSaveInDB() || z.monitorIsUpload());
    EXPECT_EQ(uploadFailedCalls_, 1);
    std::lock_guard lk(mutex_);
    ASSERT_EQ(zrmLimits_.size(), 1u);
    // The "qlx" entry is handed on whole to the ZRMConfig hook, and "upload_log" goes to the log
    // upload hook in the same way.
    EXPECT_EQ(zrmLimits_[0], limit("true", 1, 2));
    ASSERT_EQ(uploadLogs_.size(), 1u);
    EXPECT_EQ(uploadLogs_[0], Value::dictionary({{"start", 1}}));
}

TEST_F(ProtectHandlerTest, GlobalSwitchDemotesEveryTypeAndStopsMonitoring) {
    answer(true, model({{"is_demoted", "true"}}));
    EXPECT_EQ(request(), 1);
    for (GQProtectType t = 0; t <= 9; ++t) EXPECT_TRUE(demoted(*handler_, t)) << t;
    Dictionary info;
    // Type 7 has no switch of its own, so this shows what a caller is told when the global one
    // applies: a message and the switches as text.
    handler_->checkRequestDemotionWithType(7, [&](bool, const Dictionary& i) { info = i; });
    EXPECT_EQ(info, (Dictionary{{"nvk_message", "该接口功能暂时关闭"},
                                {"nvk_detail", Value::dictionary({{"is_demoted", "true"},
                                                                  {"is_auth_demoted", "false"},
                                                                  {"is_login_demoted", "false"}})}}));
    EXPECT_FALSE(ZRMConfig::sharedInstance().monitorIsUpload());
    // The next answer rewrites all five switches: absent keys turn them off again.
    answer(true, model({}));
    // Restoring works in both directions: an answer without the global switch also turns
    // monitoring back on.
    EXPECT_EQ(request(), 1);
    for (GQProtectType t = 0; t <= 9; ++t) EXPECT_FALSE(demoted(*handler_, t)) << t;
    EXPECT_TRUE(ZRMConfig::sharedInstance().monitorIsUpload());
}

TEST_F(ProtectHandlerTest, SwitchesAndLimitsSurviveARestart) {
    answer(true, model({{"is_login_demoted", "true"}, {"auth_token", limit("true", 24, 1)}}));
    EXPECT_EQ(request(), 1);
    // Starts as true so that a false afterwards proves the callback ran.
    bool limited = true;
    // Lets the one allowed request through and stores the count, which the second handler must
    // find in the file.
    handler_->checkRequestLimitAndIncreaseCountWithType(3, [&](bool l, const Dictionary&) { limited = l; });
    EXPECT_FALSE(limited);

    // A new process: a fresh store object over the same file, a fresh handler.
    UserDefaults reread(UserDefaults::standardUserDefaults().path());
    auto restarted = std::make_shared<GQProtectHandler>(&reread);
    // The login switch was on when the first handler stored it. Type 3 has a limit but no active
    // switch, and the two are judged separately.
    EXPECT_TRUE(demoted(*restarted, 5));
    EXPECT_FALSE(demoted(*restarted, 3));
    EXPECT_EQ(reread.integerForKey("nvk_authToken_reqCount"), 1);
    Dictionary info;
    // This variant checks without counting. The stored count of 1 has reached the limit of 1, so
    // it refuses.
    restarted->checkRequestLimitWithType(3, [&](bool l, const Dictionary& i) {
        limited = l;
        info = i;
    });
    EXPECT_TRUE(limited);
    EXPECT_EQ(info.at("nvk_message").asString(), "该接口被限流, 24小时区间内只允许被请求1次, 当前已经请求了1次");
    // The detail joins the limit's own values with the switch states in one dictionary.
    const auto& detail = info.at("nvk_detail").asDictionary();
    EXPECT_EQ(detail.at("type"), Value(3));
    EXPECT_EQ(detail.at("already_request_count"), Value(1));
    EXPECT_EQ(detail.at("is_login_demoted"), Value("true"));
}

// Types 0 to 6 carry a limit. For the others the callback is not called at all, so a caller must
// not wait for it; an unlimited type does answer, with false and an empty message.
TEST_F(ProtectHandlerTest, LimitCheckAnswersOnlyForLimitedTypes) {
    for (GQProtectType t : {-1, 7, 8, 9}) {
        bool called = false;
        handler_->checkRequestLimitWithType(t, [&](bool, const Dictionary&) { called = true; });
        handler_->checkRequestLimitAndIncreaseCountWithType(t, [&](bool, const Dictionary&) { called = true; });
        handler_->increaseReuqestCountWithType(t);
        EXPECT_FALSE(called) << t;
    }
    for (GQProtectType t = 0; t <= 6; ++t) {
        bool called = false;
        handler_->checkRequestLimitWithType(t, [&](bool l, const Dictionary& info) {
            called = true;
            EXPECT_FALSE(l);
            EXPECT_EQ(info.at("nvk_message").asString(), "");
        });
        EXPECT_TRUE(called) << t;
    }
}

TEST_F(ProtectHandlerTest, FailureCodeSevenWaitsForTheNextDay) {
    NVKConfiguration::sharedInstance().setPrintLoggerEnable(true);
    NVKLogger::setConsoleSink(&captureLine);
    // One minute before midnight, so the retry two minutes later shows that the wait follows the
    // calendar day and not 24 hours.
    at(2024, 3, 15, 23, 59);
    answer(false, Value::dictionary({{"code", "7"}}));
    EXPECT_EQ(request(), 0);
    EXPECT_EQ(handler_->configCode(), "7");
    EXPECT_EQ(gateway_->calls, 1);
    // The result is again NO, but the unchanged call count shows that the handler gave it without
    // asking.
    EXPECT_EQ(request(), 0);
    EXPECT_EQ(gateway_->calls, 1);  // suppressed
    {
        std::lock_guard lk(gLogMutex);
        ASSERT_FALSE(gLogLines.empty());
        EXPECT_NE(gLogLines.back().find("requestConfigWithComplete,先前存储 code = 7, 隔天再请求"), std::string::npos);
    }
    at(2024, 3, 16, 0, 1);
    answer(true, model({}));
    EXPECT_EQ(request(), 1);
    EXPECT_EQ(gateway_->calls, 2);
    // A success does not clear the stored code; it only stops requests on its own day.
    EXPECT_EQ(handler_->configCode(), "7");
    // The kept code belongs to 15 March and the clock now shows the 16th, so this request goes out
    // as well and the count reaches 3.
    EXPECT_EQ(request(), 1);
    EXPECT_EQ(gateway_->calls, 3);
}

// Unlike code 7, code 22 holds across days and restarts: of the three requests, just the first
// reaches the gateway.
TEST_F(ProtectHandlerTest, FailureCodeTwentyTwoStopsRequestsForGood) {
    answer(false, Value::dictionary({{"code", "22"}}));
    EXPECT_EQ(request(), 0);
    at(2025, 1, 1, 9, 0);
    EXPECT_EQ(request(), 0);
    UserDefaults reread(UserDefaults::standardUserDefaults().path());
    auto restarted = std::make_shared<GQProtectHandler>(&reread);
    EXPECT_EQ(request(*restarted), 0);
    EXPECT_EQ(gateway_->calls, 1);
}

TEST_F(ProtectHandlerTest, MalformedAnswersChangeNothingOrDegradeToOff) {
    // Sets the state that the bad answers below must leave alone: one switch on and one limit with
    // a 2-hour window.
    answer(true, model({{"is_auth_demoted", "true"}, {"login_phone", limit("true", 2, 5)}}));
    EXPECT_EQ(request(), 1);
    // Success without a usable model: YES, nothing changes.
    for (Value v : {Value(), Value("model"), Value::array({1}), Value::dictionary({{"model", "x"}}),
                    Value::dictionary({{"model", Value()}})}) {
        answer(true, v);
        EXPECT_EQ(request(), 1) << v.description();
        EXPECT_TRUE(demoted(*handler_, 3));
        EXPECT_TRUE(handler_->limitLoginPhone()->isLimited());
    }
    // The one call comes from the first answer. Successes without a usable model don't trigger the
    // upload of failed data.
    EXPECT_EQ(uploadFailedCalls_, 1);
    // A failure whose code is not text stores "" with the date; switches and limits stay.
    for (Value v : {Value(), Value::dictionary({{"code", 7}}), Value("7")}) {
        answer(false, v);
        EXPECT_EQ(request(), 0);
        EXPECT_EQ(handler_->configCode(), "");
        // The date is stored even though the code is empty. An empty code does not hold back later
        // requests on the same day, as the success below shows.
        EXPECT_TRUE(handler_->configCodeDate().has_value());
        EXPECT_TRUE(demoted(*handler_, 3));
    }
    // Limit entries that are not dictionaries keep their stored values; odd values turn a limit off.
    answer(true, model({{"login_phone", "off"}, {"login_page", limit("yes", 5, 1)}, {"qlx", Value::array({})}}));
    EXPECT_EQ(request(), 1);
    EXPECT_TRUE(handler_->limitLoginPhone()->isLimited());
    EXPECT_EQ(handler_->limitLoginPhone()->limitTimeHour(), 2);
    // The login page limit did arrive as a dictionary, but its "yes" is not "true", so the limit
    // is off.
    EXPECT_FALSE(handler_->limitLoginPage()->isLimited());
}

TEST_F(ProtectHandlerTest, ConfigRequestIsItselfRateLimited) {
    answer(true, model({{"get_config", limit("true", 24, 1)}}));
    EXPECT_EQ(request(), 1);  // counted before the limit arrived: nothing counted
    EXPECT_EQ(request(), 1);  // first of the window
    EXPECT_EQ(handler_->limitConfig()->reqCount(), 1);
    // The count of 1 has reached the limit of 1, and the gateway's count stays at 2.
    EXPECT_EQ(request(), 0);  // refused without asking the gateway
    EXPECT_EQ(gateway_->calls, 2);
    // Midnight opens the next 24-hour window, so the request is asked again without a new
    // configuration.
    at(2024, 3, 16, 0, 0);
    EXPECT_EQ(request(), 1);
    EXPECT_EQ(gateway_->calls, 3);
}

TEST_F(ProtectHandlerTest, CompletionIsCalledExactlyOnceOnEveryPath) {
    // The gateway answering twice reaches the caller once.
    gateway_->answerTwice = true;
    answer(true, model({}));
    EXPECT_EQ(request(), 1);
    gateway_->answerTwice = false;

    // An answer arriving after the handler is gone completes with NO and touches nothing.
    gateway_->holdAnswer = true;
    // Uses a second handler because handler_ has to live until the end of the test.
    auto shortLived = std::make_shared<GQProtectHandler>();
    int result = -1;
    shortLived->requestConfigInfo([&](bool ok) { result = ok; });
    EXPECT_EQ(result, -1);
    // Drops the last reference held here while the answer is pending. The expected NO depends on
    // the pending request not keeping the handler alive.
    shortLived.reset();
    gateway_->held(true, "", model({{"is_demoted", "true"}}));
    EXPECT_EQ(result, 0);
    // Both handlers use the same standard store, and type 1 follows just the global switch, so a
    // stray write from the late answer would be seen here.
    EXPECT_FALSE(demoted(*handler_, 1));

    // No gateway call installed: NO at once.
    GQProtectHandler::setConfigRequest({});
    EXPECT_EQ(request(), 0);
}

// Eight threads with 25 rounds make 200 attempts against a limit of 150, so exactly 50 must be
// refused. Checking and counting have to be one step: two threads that both saw 149 would
// otherwise both pass and end at 151.
TEST_F(ProtectHandlerTest, ConcurrentCountingIsExact) {
    answer(true, model({{"login_token", limit("true", 24, 150)}, {"login_phone", limit("true", 24, 1000)}}));
    // The limits must be in place before the threads start, otherwise early requests would pass
    // uncounted.
    ASSERT_EQ(request(), 1);
    constexpr int kThreads = 8, kEach = 25;
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < kEach; ++j) {
                handler_->checkRequestLimitAndIncreaseCountWithType(5, [&](bool limited, const Dictionary&) {
                    if (!limited) ++passed;
                });
                // Counts without checking; 200 stays well below the limit of 1000, so each single
                // increase must show up in the total.
                handler_->increaseReuqestCountWithType(4);
                // Reads the switches while other threads are counting, to mix readers with
                // writers.
                demoted(*handler_, 5);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(passed, 150);
    EXPECT_EQ(handler_->limitLoginToken()->reqCount(), 150);
    EXPECT_EQ(handler_->limitLoginPhone()->reqCount(), kThreads * kEach);
    // Reading through a new store shows that the file holds the final total as well, not an older
    // count written late.
    UserDefaults reread(UserDefaults::standardUserDefaults().path());
    EXPECT_EQ(reread.integerForKey("nvk_loginPhone_reqCount"), kThreads * kEach);
}

}  // namespace
