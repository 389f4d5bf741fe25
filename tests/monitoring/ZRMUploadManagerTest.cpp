/*
 * Runs the uploader end to end: records go into a store, an upload is started, and a recording
 * delegate notes each batch and answers whether it was accepted. Tests wait for the queues to
 * drain, then compare the batches received with the rows left behind. The manager and its
 * configuration are singletons, so settings made in one place act on every later upload. Two
 * further fixtures add a manual clock, one for the hourly request limit and one for the
 * timer-driven upload type.
 */
#include "monitoring/ZRMUploadManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

#include "UploadTestSupport.h"
#include "monitoring/ZRMLogger.h"
#include "monitoring/ZRMMonitor.h"
#include "monitoring/ZRMUtil.h"
#include "platform/foundation/Clock.h"
#include "support/TestSupport.h"

using monitoringtest::rawExecute;
using monitoringtest::RecordingDelegate;
using platform::Array;
using platform::Date;
using platform::Dictionary;
using platform::Value;

namespace {

class ZRMUploadManagerTest : public monitoringtest::UploadFixture {};

TEST_F(ZRMUploadManagerTest, ManualUploadSendsEveryUntriedRecordInBatchesOfTwentyRealtimeFirst) {
    // The 25 ordinary records (urgency 2) are stored before the 5 realtime ones (urgency 1), so
    // plain insertion order would send the realtime ones last.
    for (int i = 0; i < 25; ++i) addMonitor(i, 2);
    for (int i = 100; i < 105; ++i) addMonitor(i, 1);

    ZRMMonitor::uploadMonitorByManual();
    finishUploads();

    EXPECT_EQ(delegate->monitorSizes(), (std::vector<std::size_t>{20, 10}));
    const auto first = numbers(delegate->monitorBatches().at(0));
    // The first batch is the five realtime records plus 15 ordinary ones; the remaining 10
    // ordinary ones form the second.
    EXPECT_EQ(std::vector<std::int64_t>(first.begin(), first.begin() + 5),
              (std::vector<std::int64_t>{100, 101, 102, 103, 104}));
    EXPECT_TRUE(monitors().empty());
    EXPECT_FALSE(ZRMUploadManager::shareInstance().isLooperRunning());  // on-demand type never starts a timer
}

TEST_F(ZRMUploadManagerTest, EachBatchIsTriedTwiceThenRealtimeRecordsGoAndOrdinaryOnesAreMarked) {
    delegate->monitorAnswer = [](const Array&) { return false; };
    for (int i = 0; i < 3; ++i) addMonitor(i, 1);
    for (int i = 10; i < 13; ++i) addMonitor(i, 2);

    ZRMMonitor::uploadMonitorByManual();
    finishUploads();

    // Both entries are the same batch of six, offered again after the first refusal within one
    // upload.
    EXPECT_EQ(delegate->monitorSizes(), (std::vector<std::size_t>{6, 6}));
    const auto left = monitors();
    ASSERT_EQ(left.size(), 3u);
    for (const auto& r : left) {
        EXPECT_EQ(r->urgency, 2);
        EXPECT_EQ(r->uploadFlag, 1);
        // The two tries count as one failed attempt, so uploadCount rises by 1, not 2.
        EXPECT_EQ(r->uploadCount, 1);
    }

    // Tried records are not fetched again by the ordinary upload...
    ZRMMonitor::uploadMonitorByManual();
    finishUploads();
    EXPECT_EQ(delegate->calls(), 2);

    // ...but by the retry of failed records, once per process.
    delegate->monitorAnswer = [](const Array&) { return true; };
    ZRMUploadManager::uploadFailedData();
    finishUploads();
    // The sizes accumulate over the whole test: two refused tries of six, then the three marked
    // records accepted at the first try.
    EXPECT_EQ(delegate->monitorSizes(), (std::vector<std::size_t>{6, 6, 3}));
    EXPECT_TRUE(monitors().empty());
}

TEST_F(ZRMUploadManagerTest, AFailedAttemptDiscardsRealtimeRecordsAtOnceAndOrdinaryOnesAtTheirThird) {
    struct Case {
        std::int64_t urgency;
        std::int64_t uploadCount;
        bool kept;
    };
    // The last case is the edge: an ordinary record that already failed twice is removed by its
    // third failure, while one with a single earlier failure is kept and moves to 2.
    const Case cases[] = {{1, 0, false}, {2, 0, true}, {2, 1, true}, {2, 2, false}};
    for (const auto& c : cases) {
        // Repeating the setup gives each case an empty store; otherwise the record kept by the
        // case before would be counted too.
        SetUp();
        delegate->monitorAnswer = [](const Array&) { return false; };
        addMonitor(1, c.urgency, c.uploadCount);
        auto stored = monitors();
        auto result = ZRMUploadManager::shareInstance().uploadMonitorRecords(stored);
        EXPECT_FALSE(result.zrmIsSuccess);
        // The delegate's refusal is reported apart from the request limit, which is a separate
        // reason for a batch not to succeed.
        EXPECT_FALSE(result.zrmIsLimit);
        const auto left = monitors();
        ASSERT_EQ(left.size(), c.kept ? 1u : 0u) << c.urgency << "/" << c.uploadCount;
        if (c.kept) {
            EXPECT_EQ(left[0]->uploadCount, c.uploadCount + 1);
        }
    }
}

TEST_F(ZRMUploadManagerTest, WithoutADelegateABatchCountsAsFailed) {
    delegate.reset();  // the engine held it weakly
    addMonitor(1, 1);
    addMonitor(2, 2);
    ZRMMonitor::uploadMonitorByManual();
    finishUploads();
    const auto left = monitors();
    // The outcome matches a refusal: the realtime record is gone and the ordinary one stays with
    // one failed attempt.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->uploadCount, 1);
}

TEST_F(ZRMUploadManagerTest, RecordsThatHoldNoJSONObjectAreDeletedUnsent) {
    // An array is valid JSON but still not an object, so it is treated like text that does not
    // parse. The rows are written through the cache manager, and only record 7 reaches the
    // delegate.
    for (const char* content : {"[1,2]", "not json", ""}) {
        auto r = std::make_shared<ZRMMonitorRecord>();
        r->content = content;
        ASSERT_TRUE(ZRMCacheManager::cacheMonitor(r));
    }
    addMonitor(7);
    ZRMMonitor::uploadMonitorByManual();
    finishUploads();
    ASSERT_EQ(delegate->monitorBatches().size(), 1u);
    EXPECT_EQ(numbers(delegate->monitorBatches()[0]), (std::vector<std::int64_t>{7}));
    EXPECT_TRUE(monitors().empty());
}

TEST_F(ZRMUploadManagerTest, TextThatIsNotUTF8IsStoredAndSentNeverDropped) {
    // 0xC3 opens a two-byte sequence that a space cannot complete, and 0xFF never occurs in UTF-8,
    // so the text is broken in two different ways.
    const std::string bad = "caf\xC3 \xFF";
    EXPECT_TRUE(ZRMMonitor::monitorRecord(Value::dictionary({{"n", 1}, {"t", bad}})));
    // The same bytes arrive once inside a structured value and once inside ready-made JSON text,
    // which are two separate forms of input.
    EXPECT_TRUE(ZRMMonitor::monitorRecord(Value("{\"n\":2,\"t\":\"" + bad + "\"}")));
    EXPECT_TRUE(ZRMLogger::infoRecord(Value::dictionary({{"n", 3}, {"t", bad}})));
    // Stored records must have reached the database before the upload looks for them.
    flushStore();

    ZRMMonitor::uploadMonitorByManual();
    ZRMUploadManager::uploadLoggerRecordsWithStartDate(std::nullopt, std::nullopt, std::nullopt);
    finishUploads();

    ASSERT_EQ(delegate->monitorBatches().size(), 1u);
    const auto batch = delegate->monitorBatches()[0];
    EXPECT_EQ(numbers(batch), (std::vector<std::int64_t>{1, 2}));
    // The delegate receives the repaired text, not the original bytes, so the expected value goes
    // through the same sanitiser.
    for (const auto& d : batch) EXPECT_EQ(d["t"].asString(), platform::sanitizeUTF8(bad));
    ASSERT_EQ(delegate->logBatches().size(), 1u);
    EXPECT_EQ(delegate->logBatches()[0][0]["t"].asString(), platform::sanitizeUTF8(bad));
    EXPECT_TRUE(monitors().empty());
    EXPECT_TRUE(logs().empty());
}

TEST_F(ZRMUploadManagerTest, StoringRefusesWhatCannotBeARecordAndHonoursTheSwitches) {
    EXPECT_FALSE(ZRMMonitor::monitorRecord(Value()));
    EXPECT_FALSE(ZRMMonitor::monitorRecord(Value(3)));
    // NaN has no JSON form, so the array around it cannot be stored either.
    EXPECT_FALSE(ZRMMonitor::monitorRecord(Value::array({Value(std::nan(""))})));
    EXPECT_FALSE(ZRMLogger::warnRecord(Value(true)));
    // Storing accepts a top-level array although the uploader later deletes such a record unsent;
    // the two steps apply different rules.
    EXPECT_TRUE(ZRMMonitor::monitorRealtimeRecord(Value::array({1, 2})));
    EXPECT_TRUE(ZRMLogger::errorRecord(Value("plain text")));
    // The switches go off only after one monitor record and one log record were accepted, so the
    // single row in each table below predates them.
    ZRMConfig::sharedInstance().setMonitorIsSaveInDB(false);
    ZRMConfig::sharedInstance().setLoggerIsSaveInDB(false);
    EXPECT_FALSE(ZRMMonitor::monitorRecord(Value::dictionary({{"n", 1}})));
    EXPECT_FALSE(ZRMLogger::debugRecord(Value::dictionary({{"n", 1}})));
    flushStore();

    const auto m = monitors();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]->content, "[1,2]");
    EXPECT_EQ(m[0]->urgency, 1);
    const auto l = logs();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0]->content, "plain text");
    EXPECT_EQ(l[0]->level, "error");
}

TEST_F(ZRMUploadManagerTest, JsonToDictGivesOnlyTopLevelObjects) {
    // Both overloads are covered, optional text and Value. Missing, empty, truncated and
    // non-object input all give an empty result, not an error.
    EXPECT_FALSE(ZRMUtil::jsonToDict(std::optional<std::string>()));
    EXPECT_FALSE(ZRMUtil::jsonToDict(std::optional<std::string>("")));
    EXPECT_FALSE(ZRMUtil::jsonToDict(std::optional<std::string>("[1]")));
    EXPECT_FALSE(ZRMUtil::jsonToDict(std::optional<std::string>("{")));
    EXPECT_FALSE(ZRMUtil::jsonToDict(Value(5)));
    EXPECT_EQ(ZRMUtil::jsonToDict(Value("{\"a\":1}")), (Dictionary{{"a", 1}}));
}

TEST_F(ZRMUploadManagerTest, ASecondUploadWhileOneRunsAddsNothingFromAnyThread) {
    for (int i = 0; i < 3; ++i) addMonitor(i);
    // The closed gate holds the delegate inside its call, which keeps the first upload running for
    // as long as the test needs.
    delegate->closeGate();
    ZRMMonitor::uploadMonitorByManual();
    // Without this wait the callers could start before the first upload is under way, and the test
    // would no longer be about a second upload.
    ASSERT_TRUE(testsupport::waitUntil([&] { return delegate->calls() == 1; }));

    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t)
        callers.emplace_back([] {
            for (int i = 0; i < 20; ++i) ZRMMonitor::uploadMonitorByManual();
        });
    for (auto& t : callers) t.join();
    // The eight threads make 160 further requests, and the queue still holds just the running
    // operation.
    EXPECT_EQ(ZRMUploadManager::shareInstance().monitorQueue().operationCount(), 1u);

    delegate->openGate();
    finishUploads();
    EXPECT_EQ(delegate->calls(), 1);
    EXPECT_TRUE(monitors().empty());
}

TEST_F(ZRMUploadManagerTest, ConcurrentStartsQueueExactlyOneUpload) {
    for (int i = 0; i < 3; ++i) addMonitor(i);
    delegate->closeGate();
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t)
        callers.emplace_back([&] {
            while (!go) std::this_thread::yield();
            ZRMMonitor::uploadMonitorByManual();
            // The switch setter joins the race as well, and must not bring in a second operation.
            ZRMConfig::sharedInstance().setMonitorIsUpload(true);
        });
    go = true;
    for (auto& t : callers) t.join();
    EXPECT_EQ(ZRMUploadManager::shareInstance().monitorQueue().operationCount(), 1u);
    delegate->openGate();
    finishUploads();
    EXPECT_EQ(delegate->calls(), 1);
}

TEST_F(ZRMUploadManagerTest, SwitchedOffUploadsQueueNothingAndLeaveRecordsAlone) {
    addMonitor(1);
    addLog(1, "info");
    auto& c = ZRMConfig::sharedInstance();
    c.setMonitorIsUpload(false);
    c.setLoggerIsUpload(false);
    ZRMMonitor::uploadMonitorByManual();
    ZRMUploadManager::uploadFailedData();
    ZRMUploadManager::uploadLoggerRecordsWithStartDate(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(ZRMUploadManager::shareInstance().monitorQueue().operationCount(), 0u);
    EXPECT_EQ(ZRMUploadManager::shareInstance().logQueue().operationCount(), 0u);
    // A batch taken while the switch is off counts as limited and stays untouched.
    auto result = ZRMUploadManager::shareInstance().uploadMonitorRecords(monitors());
    EXPECT_TRUE(result.zrmIsLimit);
    EXPECT_FALSE(ZRMUploadManager::shareInstance().uploadLoggerRecords(logs()).zrmIsSuccess);
    finishUploads();
    EXPECT_EQ(delegate->calls(), 0);
    EXPECT_EQ(monitors().size(), 1u);
    // A limited batch is not a failed one, so it uses up none of the attempts an ordinary record
    // has.
    EXPECT_EQ(monitors()[0]->uploadCount, 0);
    EXPECT_EQ(logs().size(), 1u);
}

TEST_F(ZRMUploadManagerTest, AStoreThatCannotDeleteOrRewriteEndsTheUploadInsteadOfResending) {
    struct Case {
        const char* trigger;
        bool delegateAnswer;
        int expectedCalls;  // one batch: one call on success, two on failure
    };
    // RAISE(FAIL) makes SQLite report an error for the delete or the update while reads still
    // work. With the rows unchanged, fetching again would return the same 20 records, so carrying
    // on would resend them without end.
    const Case cases[] = {
        {"CREATE TRIGGER refuse_monitor_delete BEFORE DELETE ON monitor_record_table BEGIN SELECT RAISE(FAIL, 'no'); END;",
         true, 1},
        {"CREATE TRIGGER refuse_monitor_update BEFORE UPDATE ON monitor_record_table BEGIN SELECT RAISE(FAIL, 'no'); END;",
         false, 2},
    };
    for (const auto& c : cases) {
        SetUp();
        delegate->monitorAnswer = [answer = c.delegateAnswer](const Array&) { return answer; };
        // Thirty records are more than one batch, so an upload that carried on would show up as
        // extra delegate calls.
        for (int i = 0; i < 30; ++i) addMonitor(i);
        ASSERT_TRUE(rawExecute(path(), c.trigger));
        ZRMMonitor::uploadMonitorByManual();
        finishUploads();
        EXPECT_EQ(delegate->calls(), c.expectedCalls) << c.trigger;
        EXPECT_EQ(monitors().size(), 30u);
    }
}

// Delivered rows whose delete failed are not sent again by later uploads; their delete is tried
// again before each batch, and once it works they go without being sent.
TEST_F(ZRMUploadManagerTest, ADeliveredBatchWhoseDeleteFailedIsNeverSentAgain) {
    for (int i = 0; i < 30; ++i) addMonitor(i);
    ASSERT_TRUE(rawExecute(path(), "CREATE TRIGGER refuse_monitor_delete BEFORE DELETE ON monitor_record_table "
                                   "BEGIN SELECT RAISE(FAIL, 'no'); END;"));
    ZRMMonitor::uploadMonitorByManual();
    finishUploads();
    ZRMMonitor::uploadMonitorByManual();
    finishUploads();
    // The second upload ends when the repeated delete fails, so even the ten records not yet sent
    // have to wait.
    EXPECT_EQ(delegate->monitorSizes(), (std::vector<std::size_t>{20})) << "the first batch once, nothing after it";

    ASSERT_TRUE(rawExecute(path(), "DROP TRIGGER refuse_monitor_delete;"));
    ZRMMonitor::uploadMonitorByManual();
    finishUploads();
    // With the trigger gone, the 20 delivered rows are deleted first and only the other ten are
    // sent.
    EXPECT_EQ(delegate->monitorSizes(), (std::vector<std::size_t>{20, 10}));
    std::set<std::int64_t> sent;
    for (const auto& batch : delegate->monitorBatches())
        for (auto n : numbers(batch)) EXPECT_TRUE(sent.insert(n).second) << n << " sent twice";
    EXPECT_EQ(sent.size(), 30u);
    EXPECT_TRUE(monitors().empty());
}

TEST_F(ZRMUploadManagerTest, AFailingLogRewriteEndsTheLogTask) {
    for (int i = 0; i < 30; ++i) addLog(i, "info");
    ASSERT_TRUE(rawExecute(path(), "CREATE TRIGGER refuse_log_update BEFORE UPDATE ON logger_record_table "
                                   "BEGIN SELECT RAISE(FAIL, 'no'); END;"));
    delegate->logAnswer = [](const Array&) { return false; };
    ZRMUploadManager::uploadLoggerRecordsWithStartDate(std::nullopt, std::nullopt, std::nullopt);
    finishUploads();
    // A log batch is offered once per upload, unlike a monitor batch with its two tries. The
    // failed rewrite then ends the task before the remaining ten are fetched.
    EXPECT_EQ(delegate->logSizes(), (std::vector<std::size_t>{20}));
    EXPECT_EQ(logs().size(), 30u);
}

TEST_F(ZRMUploadManagerTest, ALogWindowGoesInBatchesOfTwentyAndRecordsOfOtherLevelsStay) {
    // Odd numbers become 22 warnings and even ones 23 errors, 45 in all, which makes batches of
    // 20, 20 and 5.
    for (int i = 0; i < 45; ++i) addLog(i, i % 2 ? "warn" : "error");
    for (int i = 100; i < 105; ++i) addLog(i, "debug");
    const Date now = Date::now();
    // The window reaches a minute either side of now, so it covers all the rows just added and
    // only the level filter can exclude any. The levels are spelled in a different case from the
    // stored ones to show that case does not matter.
    ZRMLogger::uploadLoggerRecordsWithStartDate(now.dateByAddingTimeInterval(-60), now.dateByAddingTimeInterval(60),
                                                std::vector<std::string>{"WARN", "Error"});
    finishUploads();
    EXPECT_EQ(delegate->logSizes(), (std::vector<std::size_t>{20, 20, 5}));
    const auto left = logs();
    ASSERT_EQ(left.size(), 5u);
    for (const auto& r : left) EXPECT_EQ(r->level, "debug");
}

TEST_F(ZRMUploadManagerTest, FailedLogRecordsStayMarkedAndAreRetried) {
    for (int i = 0; i < 3; ++i) addLog(i, "info");
    delegate->logAnswer = [](const Array&) { return false; };
    ZRMUploadManager::uploadLoggerRecordsWithStartDate(std::nullopt, std::nullopt, std::nullopt);
    finishUploads();
    auto left = logs();
    ASSERT_EQ(left.size(), 3u);
    for (const auto& r : left) {
        EXPECT_EQ(r->uploadFlag, 1);
        EXPECT_EQ(r->uploadCount, 1);
    }

    delegate->logAnswer = [](const Array&) { return true; };
    ZRMUploadManager::uploadFailedData();
    finishUploads();
    // One refused try and one accepted retry; between them the records stayed in the store, marked
    // with flag 1.
    EXPECT_EQ(delegate->logSizes(), (std::vector<std::size_t>{3, 3}));
    EXPECT_TRUE(logs().empty());
}

class ZRMUploadLimitTest : public monitoringtest::UploadFixture {
protected:
    void SetUp() override {
        UploadFixture::SetUp();
        // Starting on the hour keeps a test's requests within one window until it moves the clock
        // itself.
        platform::Clock::setWallTime(1710468000);  // 2024-03-15, at the start of an hour in any zone
    }
    // The flag is passed as the text "true", not as a boolean, while the hours and the count are
    // numbers.
    static void limit(std::int64_t hours, std::int64_t count) {
        ZRMConfig::sharedInstance().setLimitConfig(Value::dictionary(
            {{"is_limited", "true"}, {"msg", "m"}, {"limit_time_hour", hours}, {"limit_count", count}}));
    }
    // Reads the counter from the live configuration, so it shows the requests charged so far in
    // the current window.
    static std::int64_t reqCount() { return ZRMUploadManager::shareInstance().protect().qlxLimitConfig()->reqCount(); }
    testsupport::ManualClock clock;
};

TEST_F(ZRMUploadLimitTest, TheLimitEndsTheUploadAndKeepsTheRestUntouched) {
    // Two requests an hour let 40 of the 50 records through. The third batch is stopped before it
    // reaches the delegate, so its ten records keep an uploadCount of 0.
    limit(1, 2);
    for (int i = 0; i < 50; ++i) addMonitor(i);
    ZRMMonitor::uploadMonitorByManual();
    finishUploads();
    EXPECT_EQ(delegate->monitorSizes(), (std::vector<std::size_t>{20, 20}));
    EXPECT_EQ(reqCount(), 2);
    const auto left = monitors();
    ASSERT_EQ(left.size(), 10u);
    for (const auto& r : left) EXPECT_EQ(r->uploadCount, 0);

    // Limited now: a manual upload queues nothing, and probing does not count.
    ZRMMonitor::uploadMonitorByManual();
    EXPECT_EQ(ZRMUploadManager::shareInstance().monitorQueue().operationCount(), 0u);
    EXPECT_EQ(reqCount(), 2);

    // The next hour starts from nothing.
    clock.advance(3600);
    // A full hour has passed, so the counter no longer blocks and the ten records left over go out
    // as one batch.
    ZRMMonitor::uploadMonitorByManual();
    finishUploads();
    EXPECT_EQ(delegate->monitorSizes(), (std::vector<std::size_t>{20, 20, 10}));
    EXPECT_TRUE(monitors().empty());
}

TEST_F(ZRMUploadLimitTest, ASecondAttemptCountsTooAndAZeroCountRefusesAll) {
    limit(1, 5);
    delegate->monitorAnswer = [](const Array&) { return false; };
    addMonitor(1);
    ZRMMonitor::uploadMonitorByManual();
    finishUploads();
    EXPECT_EQ(delegate->calls(), 2);
    // The limit counts requests, not batches: one record refused twice uses two of the five.
    EXPECT_EQ(reqCount(), 2);

    // A count of 0 leaves no request at all, so neither the new record nor the one marked as
    // failed is sent and the call total stays at 2.
    limit(1, 0);
    addMonitor(2);
    ZRMMonitor::uploadMonitorByManual();
    ZRMUploadManager::uploadFailedData();
    finishUploads();
    EXPECT_EQ(delegate->calls(), 2);
}

TEST_F(ZRMUploadLimitTest, TheLimitAppliesOnlyToDictionaries) {
    limit(1, 0);
    // Neither a plain string nor an empty dictionary replaces the limit set above; it takes a
    // dictionary with content, such as the one further down, to switch it off.
    ZRMConfig::sharedInstance().setLimitConfig(Value("is_limited"));
    ZRMConfig::sharedInstance().setLimitConfig(Value(Dictionary{}));
    EXPECT_TRUE(ZRMUploadManager::shareInstance().protect().qlxLimitConfig()->isLimited());
    ZRMConfig::sharedInstance().setLimitConfig(Value::dictionary({{"is_limited", "false"}}));
    EXPECT_FALSE(ZRMUploadManager::shareInstance().protect().qlxLimitConfig()->isLimited());
}

class ZRMUploadTimerTest : public monitoringtest::UploadFixture {
protected:
    // The configuration outlives the fixture, so the type is put back before the base teardown;
    // otherwise it would carry over into the next test.
    void TearDown() override {
        ZRMConfig::sharedInstance().setUploadType(ZRMConfig::kUploadTypeManual);
        UploadFixture::TearDown();
    }
    testsupport::ManualClock clock;
};

TEST_F(ZRMUploadTimerTest, TypeOneSendsOneBatchPerTwelveSecondsFromTheFirstStoredRecordUntilNoneIsLeft) {
    auto& config = ZRMConfig::sharedInstance();
    // Type 0 is not kept as given but reads back as 1.
    config.setUploadType(0);
    EXPECT_EQ(config.uploadType(), 1);
    auto& m = ZRMUploadManager::shareInstance();
    EXPECT_FALSE(m.isLooperRunning());  // choosing the type does not start it

    for (int i = 0; i < 24; ++i) addMonitor(i);
    // This record goes through the public call, whose storing starts the timer. With the 24 rows
    // before it there are 25, hence the batches of 20 and 5.
    ASSERT_TRUE(ZRMMonitor::monitorRecord(Value::dictionary({{"n", 24}})));
    // The timer starts some time after the storing call returns, so its state has to be polled.
    ASSERT_TRUE(testsupport::waitUntil([&] { return m.isLooperRunning(); }));
    ZRMMonitor::uploadMonitorByManual();  // not in this type
    EXPECT_EQ(m.monitorQueue().operationCount(), 0u);

    clock.advance(11.9);
    // Draining the queues first means a batch sent too early would already be counted by the next
    // check.
    finishUploads();
    EXPECT_EQ(delegate->calls(), 0);
    clock.advance(0.1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return delegate->calls() == 1; }));
    finishUploads();  // a tick while the batch is still going adds nothing
    clock.advance(12);
    ASSERT_TRUE(testsupport::waitUntil([&] { return delegate->calls() == 2; }));
    finishUploads();
    EXPECT_EQ(delegate->monitorSizes(), (std::vector<std::size_t>{20, 5}));

    clock.advance(12);  // finds nothing: the timer stops
    ASSERT_TRUE(testsupport::waitUntil([&] { return !m.isLooperRunning(); }));
    finishUploads();

    // The next stored record starts it again; type 3 stops it and keeps every monitor upload off.
    ASSERT_TRUE(ZRMMonitor::monitorRecord(Value::dictionary({{"n", 25}})));
    ASSERT_TRUE(testsupport::waitUntil([&] { return m.isLooperRunning(); }));
    // Unlike the start, the stop is complete when the setter returns, so the check below needs no
    // polling.
    config.setUploadType(3);
    EXPECT_EQ(config.uploadType(), 3);
    EXPECT_FALSE(m.isLooperRunning());
    // Two timer periods pass, so a timer that was still running would have sent the waiting
    // record.
    clock.advance(24);
    ZRMMonitor::uploadMonitorByManual();
    finishUploads();
    EXPECT_EQ(delegate->calls(), 2);
    EXPECT_EQ(monitors().size(), 1u);

    // Retries of failed records still run in that type.
    ZRMUploadManager::uploadFailedData();
    finishUploads();
    // Retries have a queue of their own, separate from the one checked for manual uploads above.
    EXPECT_EQ(m.failedMonitorQueue().operationCount(), 0u);
}

}  // namespace
