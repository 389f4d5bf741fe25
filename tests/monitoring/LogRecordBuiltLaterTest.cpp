// Log records are built on the store's queue from what held when the line was logged: a change made
// before the store runs does not reach the record, and records keep the order of their lines.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "MonitoringTestSupport.h"
#include "common/GQCommonUtils.h"
#include "common/GQSecurityUtils.h"
#include "common/NVKConfiguration.h"
#include "monitoring/NVKLogger.h"
#include "monitoring/ZRMCacheManager.h"
#include "monitoring/ZRMConfig.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"

using platform::Dictionary;
using platform::Value;

namespace {

using monitoringtest::HeldStore;

// Each test logs through NVKLogger, usually while a HeldStore keeps the store's queue from
// running, then reads back the parsed rows with stored(). The configuration, clock and database
// are shared by the whole process, so SetUp and TearDown put them back to a known state around
// each test.
class LogRecordBuiltLaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        monitoringtest::ensureTestHome();
        ZRMConfig::sharedInstance().setLoggerIsSaveInDB(true);
        NVKConfiguration::sharedInstance().setPrintLoggerEnable(false);
        clear();
    }
    void TearDown() override {
        clear();
        NVKConfiguration::sharedInstance().setNvkTraceId(std::nullopt);
        // Only a test that switched to the manual clock needs the real one back; left manual, time
        // would stand still for later tests.
        if (platform::Clock::isManual()) platform::Clock::useReal();
    }
    static void clear() {
        // An empty block run with sync returns only after the stores queued before it, so rows
        // still on their way are found and deleted too.
        ZRMCacheManager::shareInstance().queue()->sync([] {});
        if (auto logs = ZRMCacheManager::getLoggerRecordsWithStartDate(std::nullopt, std::nullopt, 0, 1000, std::nullopt);
            logs && !logs->empty())
            ZRMCacheManager::deleteLogger(*logs);
    }
    // Waits for the queued stores, then returns each row's content as parsed JSON in the order the
    // query gives. Content that is absent or does not parse is skipped, so check the size before
    // indexing.
    static std::vector<Value> stored() {
        ZRMCacheManager::shareInstance().queue()->sync([] {});
        std::vector<Value> out;
        auto logs = ZRMCacheManager::getLoggerRecordsWithStartDate(std::nullopt, std::nullopt, 0, 1000, std::nullopt);
        for (const auto& r : logs.value_or(ZRMLoggerRecords{}))
            if (auto v = platform::parseJSON(r->content.value_or(""))) out.push_back(*v);
        return out;
    }
};

TEST_F(LogRecordBuiltLaterTest, TheRecordHoldsWhatWasTrueWhenTheLineWasLogged) {
    platform::Clock::useManual();
    NVKConfiguration::sharedInstance().setNvkTraceId(std::string("trace-at-the-line"));
    const std::string createdAt = GQCommonUtils::formatterDate(platform::Clock::now());
    {
        // The inner scope matters: the hold must end before stored() waits on the same queue.
        HeldStore held;
        EXPECT_TRUE(NVKLogger::infoLogger("first", Dictionary{{"n", 1}, {"nested", Dictionary{{"k", "v"}}}}));
        EXPECT_TRUE(NVKLogger::warnLogger("second"));
        // Changes after the lines, before the store runs.
        NVKConfiguration::sharedInstance().setNvkTraceId(std::string("trace-afterwards"));
        platform::Clock::advance(2);  // the record shows whole seconds
    }
    const auto records = stored();
    // Must be an ASSERT, since the lines below index both records.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["u"]["content"], Value("first"));
    EXPECT_EQ(records[1]["u"]["content"], Value("second"));
    EXPECT_EQ(records[1]["u"]["level"], Value("warn"));
    for (const auto& r : records) {
        EXPECT_EQ(r["u"]["traceId"], Value("trace-at-the-line"));
        EXPECT_EQ(r["u"]["createtime"], Value(createdAt));
        EXPECT_EQ(r["osType"], Value("iOS"));
    }
    // The details travel encrypted under "s", apart from the readable "u" part. Their values come
    // back as text: the number 1 as "1", the nested dictionary as a string containing its quoted
    // key.
    auto details = GQSecurityUtils::decryptAES(records[0]["s"].asString(), GQSecurityUtils::getASK());
    ASSERT_TRUE(details);
    auto parsed = platform::parseJSON(*details);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["n"], Value("1"));
    EXPECT_NE((*parsed)["nested"].asString().find("\"k\""), std::string::npos);
}

TEST_F(LogRecordBuiltLaterTest, LinesBuiltAtOnceAndLaterKeepTheirOrder) {
    {
        HeldStore held;
        EXPECT_TRUE(NVKLogger::infoLogger("later-1"));
        // A line printed on the console is built at once, as is one whose details hold an object.
        NVKConfiguration::sharedInstance().setPrintLoggerEnable(true);
        // Built at once, yet it must still queue behind "later-1"; a direct write would put it
        // first in the list.
        EXPECT_TRUE(NVKLogger::infoLogger("at-once"));
        NVKConfiguration::sharedInstance().setPrintLoggerEnable(false);
        EXPECT_TRUE(NVKLogger::infoLogger("later-2"));
    }
    std::vector<std::string> order;
    for (const auto& r : stored()) order.push_back(r["u"]["content"].asString());
    EXPECT_EQ(order, (std::vector<std::string>{"later-1", "at-once", "later-2"}));
}

TEST_F(LogRecordBuiltLaterTest, NothingIsQueuedWhileLogStoringIsOff) {
    ZRMConfig::sharedInstance().setLoggerIsSaveInDB(false);
    EXPECT_FALSE(NVKLogger::infoLogger("off"));
    // Switched back on before the read, so the setting is restored even if the next check fails.
    ZRMConfig::sharedInstance().setLoggerIsSaveInDB(true);
    EXPECT_TRUE(stored().empty());
}

}  // namespace
