/*
 * Drives the record store's single instance against a real SQLite file and checks what it keeps,
 * refuses, gives up and reports. Tests build records with two small helpers, pass them through the
 * store's static calls and read the tables back whole, or look at the file itself through its
 * size, a second connection or a trigger. Stores with a completion run later on the store's queue,
 * so a test waits on a promise or drains the queue before it looks. The instance, its file and the
 * home setting are shared by the tests; the fixture therefore empties the tables before each one,
 * and a test that moves the home must put it back.
 */
#include "monitoring/ZRMCacheManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "MonitoringTestSupport.h"
#include "monitoring/ZRMLogger.h"
#include "monitoring/ZRMMonitor.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"

using monitoringtest::ConsoleCapture;
using monitoringtest::rawExecute;

namespace {

ZRMLoggerRecordRef logRecord(std::string content, std::string level = "info") {
    auto r = std::make_shared<ZRMLoggerRecord>();
    r->content = std::move(content);
    r->level = std::move(level);
    return r;
}

// Urgency 2 is the ordinary kind, which outlives its first two failed uploads; tests pass 1 for a
// realtime record, which is read first and is spent after one failed upload.
ZRMMonitorRecordRef monitorRecord(std::string content, std::int64_t urgency = 2) {
    auto r = std::make_shared<ZRMMonitorRecord>();
    r->content = std::move(content);
    r->urgency = urgency;
    return r;
}

// The singleton lives for the whole test program, on a home of its own; each test starts from empty
// tables without triggers.
class ZRMCacheManagerTest : public ::testing::Test {
protected:
    // Runs before the first SetUp because the database path follows the home setting: without it
    // the emptying below would hit whatever home is in force.
    static void SetUpTestSuite() { monitoringtest::ensureTestHome(); }

    void SetUp() override {
        // Drains what an earlier test left on the queue, so that no late store adds a row after
        // the tables are emptied.
        flush();
        auto& m = ZRMCacheManager::shareInstance();
        // The tables must exist before the raw SQL, whose DELETE would fail on a missing one; an
        // earlier test may have removed or replaced the file.
        ASSERT_TRUE(m.loggerRecordDao()->createTableIfNotCreated());
        ASSERT_TRUE(m.monitorRecordDao()->createTableIfNotCreated());
        // Triggers go first, since they would refuse the deletes. Clearing sqlite_sequence makes
        // ids start at 1 again, which the test expecting id 7 after a halving needs. VACUUM and
        // the truncating checkpoint shrink the file and its write-ahead log, so that megabytes
        // from one test do not trip the size rule in the next.
        ASSERT_TRUE(rawExecute(path(),
                               "DROP TRIGGER IF EXISTS refuse_log_delete; DROP TRIGGER IF EXISTS refuse_monitor_delete;"
                               "DELETE FROM logger_record_table; DELETE FROM monitor_record_table;"
                               "DELETE FROM sqlite_sequence; VACUUM; PRAGMA wal_checkpoint(TRUNCATE);"));
    }

    // Asked anew on each call and not kept, because the path changes when a test moves the home.
    static std::string path() { return ZRMCacheManager::shareInstance().databasePath(); }
    // Waits until every task queued so far on the manager's queue has run.
    static void flush() { ZRMCacheManager::shareInstance().queue()->sync([] {}); }

    static ZRMLoggerRecords allLogs() {
        // Start id 0 and limit -1 mean the whole table. A failed read has no value, so value()
        // throws and the test fails instead of taking the failure for an empty table.
        return ZRMCacheManager::getLoggerRecordsWithStartDate(std::nullopt, std::nullopt, 0, -1, std::nullopt).value();
    }
    static ZRMMonitorRecords allMonitors() { return ZRMCacheManager::getMonitorRecordsWithStartId(0, -1).value(); }

    static std::vector<std::string> logContents() {
        std::vector<std::string> out;
        for (const auto& r : allLogs()) out.push_back(r->content.value_or(""));
        return out;
    }

    // Changes the length beneath SQLite without writing a row: tests grow the file to a chosen
    // size to set off the size rule, or cut it to nothing.
    static void resizeFile(std::uintmax_t size) { std::filesystem::resize_file(path(), size); }
};

TEST_F(ZRMCacheManagerTest, LivesInTheDocumentsFolderWithItsOwnQueue) {
    auto& m = ZRMCacheManager::shareInstance();
    EXPECT_EQ(m.databasePath(), monitoringtest::ensureTestHome() + "/Documents/ZRMDatabase.sqlite");
    // The label holds the instance's address, so the expected text is built at run time.
    EXPECT_EQ(m.queue()->label(), "ZRMDB.cache.<ZRMCacheManager: " + platform::pointerText(&m) + ">");
    EXPECT_EQ(m.loggerRecordDao()->tableName(), "logger_record_table");
    EXPECT_EQ(m.monitorRecordDao()->tableName(), "monitor_record_table");
    // Both tables go through one database object, hence one file and one connection.
    EXPECT_EQ(m.loggerRecordDao()->database(), m.monitorRecordDao()->database());
}

TEST_F(ZRMCacheManagerTest, FollowsTheApplicationHome) {
    const std::string home = monitoringtest::ensureTestHome();
    // Puts the home back even when an ASSERT leaves the test early; later tests would otherwise
    // work in a temporary folder that is already gone.
    struct Restore {
        std::string home;
        ~Restore() { platform::Settings::shared().set("app.home", home); }
    } restore{home};
    ASSERT_TRUE(ZRMCacheManager::cacheMonitor(monitorRecord("{\"home\":1}")));
    {
        monitoringtest::TempDir other;
        platform::Settings::shared().set("app.home", other.path());
        // The same instance answers the new path at once, and the next line shows it reads a new,
        // empty table there and not the row stored under the first home.
        EXPECT_EQ(path(), other.path() + "/Documents/ZRMDatabase.sqlite");
        EXPECT_TRUE(allMonitors().empty());
        std::promise<bool> stored;
        ZRMCacheManager::cacheMonitor(monitorRecord("{\"home\":2}"), [&](bool ok) { stored.set_value(ok); });
        EXPECT_TRUE(stored.get_future().get());
        ASSERT_EQ(allMonitors().size(), 1u);
        EXPECT_EQ(allMonitors()[0]->content, "{\"home\":2}");
        // Moved back before the block ends, because the end of the block removes the folder the
        // store is working in.
        platform::Settings::shared().set("app.home", home);
    }
    EXPECT_EQ(path(), home + "/Documents/ZRMDatabase.sqlite");
    // The first home's row is still there and the second home's row did not follow: each home has
    // its own file.
    ASSERT_EQ(allMonitors().size(), 1u);
    EXPECT_EQ(allMonitors()[0]->content, "{\"home\":1}");

    // A home whose folder is removed and made again at the same place starts a file of its own.
    monitoringtest::TempDir again;
    platform::Settings::shared().set("app.home", again.path());
    ASSERT_TRUE(ZRMCacheManager::cacheLogger(logRecord("{\"before\":1}")));
    // Takes the file away while the store may still hold it open. On POSIX systems an open handle
    // goes on accepting writes to an unlinked file, so a store that did not look would put the
    // next record where nobody finds it.
    std::filesystem::remove_all(again.path() + "/Documents");
    ConsoleCapture console;
    EXPECT_TRUE(ZRMCacheManager::cacheLogger(logRecord("{\"after\":1}")));
    // One row proves a new file; the record stored before the removal went with the old folder.
    EXPECT_EQ(logContents(), (std::vector<std::string>{"{\"after\":1}"}));
    EXPECT_FALSE(console.contains("ERROR 建表失败"));
}

TEST_F(ZRMCacheManagerTest, StoresThroughBothForms) {
    EXPECT_TRUE(ZRMCacheManager::cacheMonitor(monitorRecord("{\"sync\":1}")));
    std::promise<bool> stored;
    // Capturing the local promise by reference is sound because the test waits for its future
    // before going on; the same holds for the other completions here.
    ZRMCacheManager::cacheMonitor(monitorRecord("{\"async\":1}", 1), [&](bool ok) { stored.set_value(ok); });
    EXPECT_TRUE(stored.get_future().get());
    // A null completion is allowed. Nothing tells when this store is done, which is why the queue
    // is drained before the logs are read.
    ZRMCacheManager::cacheLogger(logRecord("{\"noBlock\":1}"), nullptr);

    // A null record is refused with NO. The form with a completion must still call it, or a caller
    // waiting on the answer would hang.
    EXPECT_FALSE(ZRMCacheManager::cacheLogger(nullptr));
    std::promise<bool> refused;
    ZRMCacheManager::cacheMonitor(nullptr, [&](bool ok) { refused.set_value(ok); });
    EXPECT_FALSE(refused.get_future().get());
    flush();

    EXPECT_EQ(logContents(), (std::vector<std::string>{"{\"noBlock\":1}"}));
    std::promise<std::optional<ZRMMonitorRecords>> fetched;
    ZRMCacheManager::getHighPriorityAndNotUploadedMonitorRecordsWithCount(20, [&](const auto& r) { fetched.set_value(r); });
    auto untried = fetched.get_future().get();
    ASSERT_TRUE(untried);
    // Both records count as untried. The realtime one was stored second, yet comes first, because
    // urgency orders the answer before the id does.
    ASSERT_EQ(untried->size(), 2u);
    EXPECT_EQ((*untried)[0]->content, "{\"async\":1}");  // realtime first

    std::promise<std::optional<ZRMMonitorRecords>> fromId;
    // The start id is exclusive: asked from the ordinary record's id, the query leaves that record
    // out and answers just the one stored after it.
    ZRMCacheManager::getMonitorRecordsWithStartId((*untried)[1]->recordId, 20, [&](const auto& r) { fromId.set_value(r); });
    auto later = fromId.get_future().get();
    ASSERT_TRUE(later);
    ASSERT_EQ(later->size(), 1u);
    EXPECT_EQ((*later)[0]->content, "{\"async\":1}");

    std::promise<bool> deleted;
    ZRMCacheManager::deleteMonitor(*untried, [&](bool ok) { deleted.set_value(ok); });
    EXPECT_TRUE(deleted.get_future().get());
    EXPECT_TRUE(allMonitors().empty());
    // An empty delete answers NO, whereas an empty updateMonitor answers YES; callers cannot treat
    // the two alike.
    EXPECT_FALSE(ZRMCacheManager::deleteMonitor({}));
    EXPECT_FALSE(ZRMCacheManager::deleteLogger({}));
}

TEST_F(ZRMCacheManagerTest, UpdateMonitorDiscardsSpentRecordsAndRewritesTheRest) {
    struct Case {
        std::int64_t urgency, uploadCount;
        bool kept;
    };
    // An ordinary record (2) is kept at two tries and discarded at three; a realtime one (1) is
    // kept at none and discarded at one. Urgencies 3 and 0 have no such bound here: they stay at 9
    // and 5 tries.
    const Case cases[] = {{2, 3, false}, {2, 2, true}, {1, 1, false}, {1, 0, true}, {2, 1, true}, {3, 9, true}, {0, 5, true}};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        ASSERT_TRUE(ZRMCacheManager::cacheMonitor(monitorRecord("{\"case\":" + std::to_string(i) + "}", cases[i].urgency)));
    auto rows = allMonitors();
    ASSERT_EQ(rows.size(), std::size(cases));
    // Rows come back in id order, which is the order they were stored in, so rows[i] belongs to
    // cases[i].
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i]->uploadFlag = 1;
        rows[i]->uploadCount = cases[i].uploadCount;
    }
    EXPECT_TRUE(ZRMCacheManager::updateMonitor(rows));

    auto after = allMonitors();
    // Walks the surviving rows beside the cases. Cases 1, 3, 4, 5 and 6 are kept, so they must be
    // after[0] to after[4], and the final check that at equals the size, 5, rules out extra rows.
    std::size_t at = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (!cases[i].kept) continue;
        ASSERT_LT(at, after.size());
        EXPECT_EQ(after[at]->recordId, rows[i]->recordId) << i;
        EXPECT_EQ(after[at]->uploadCount, cases[i].uploadCount) << i;
        EXPECT_EQ(after[at]->uploadFlag, 1) << i;
        ++at;
    }
    EXPECT_EQ(at, after.size());

    // Nothing to update counts as success, in both forms.
    EXPECT_TRUE(ZRMCacheManager::updateMonitor({}));
    std::promise<bool> emptyUpdate;
    ZRMCacheManager::updateMonitor({}, [&](bool ok) { emptyUpdate.set_value(ok); });
    EXPECT_TRUE(emptyUpdate.get_future().get());
}

TEST_F(ZRMCacheManagerTest, AFailedDeleteIsReportedSoTheBatchIsNotSentAgainAndAgain) {
    // RAISE(ABORT) makes each DELETE on the table fail and undoes the statement, which stands in
    // for a disk error without touching the file.
    ASSERT_TRUE(rawExecute(path(), "CREATE TRIGGER refuse_monitor_delete BEFORE DELETE ON monitor_record_table "
                                   "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"));
    ASSERT_TRUE(ZRMCacheManager::cacheMonitor(monitorRecord("{\"a\":1}", 1)));
    ASSERT_TRUE(ZRMCacheManager::cacheMonitor(monitorRecord("{\"b\":1}", 2)));
    auto batch = ZRMCacheManager::getHighPriorityAndNotUploadedMonitorRecordsWithCount(20).value();
    ASSERT_EQ(batch.size(), 2u);

    // After a delivered batch: the delete fails, and the caller hears it.
    EXPECT_FALSE(ZRMCacheManager::deleteMonitor(batch));
    std::promise<bool> asyncDelete;
    ZRMCacheManager::deleteMonitor(batch, [&](bool ok) { asyncDelete.set_value(ok); });
    EXPECT_FALSE(asyncDelete.get_future().get());

    // After a failed batch: the realtime record is spent and cannot be discarded; the ordinary one is
    // still rewritten, and the answer is NO.
    for (auto& r : batch) {
        r->uploadFlag = 1;
        r->uploadCount += 1;
    }
    // With one try each, the realtime record is due for deletion, which the trigger refuses, and
    // the ordinary one is due for a rewrite. The answer must be NO although half the work
    // succeeded.
    EXPECT_FALSE(ZRMCacheManager::updateMonitor(batch));
    auto rows = allMonitors();
    // Both rows remain: the refused one because it could not go, the other because it has tries
    // left. rows[1] is the ordinary one, with its new count of 1 written.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]->uploadCount, 1);
}

// Rows a gateway took are deleted in the transaction of the stores waiting beside them, only from
// the file they were read from; a delete refused there costs those stores nothing.
TEST_F(ZRMCacheManagerTest, DeliveredRowsGoWithTheWaitingStoresAndOnlyFromTheirOwnFile) {
    struct Case {
        const char* name;
        bool refused;      // a trigger refuses the delete
        bool fileReplaced; // the file was replaced after the rows were read
    };
    const Case cases[] = {{"delivered", false, false}, {"refused", true, false}, {"file replaced", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called by hand so that each case starts from empty tables, without the trigger or rows
        // of the case before.
        SetUp();
        auto& m = ZRMCacheManager::shareInstance();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(ZRMCacheManager::cacheMonitor(monitorRecord("{\"read\":" + std::to_string(i) + "}")));
        // The generation names the file the ids were read from. Ids alone do not identify a row,
        // as the replaced file below shows.
        const std::uint64_t generation = m.fileGeneration();
        std::vector<std::int64_t> ids;
        for (const auto& r : allMonitors()) ids.push_back(r->recordId);
        if (c.refused) {
            // RAISE(FAIL) ends the statement with an error but leaves the surrounding transaction
            // open, so the stores sharing it can still commit.
            ASSERT_TRUE(rawExecute(path(), "CREATE TRIGGER refuse_monitor_delete BEFORE DELETE ON monitor_record_table "
                                           "BEGIN SELECT RAISE(FAIL, 'no'); END;"));
        }
        if (c.fileReplaced) {
            // Closes the connection first; the next store then opens a new file at the path
            // instead of writing on into the removed one.
            ZRMCacheManager::flush();
            for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path() + suffix);
            for (int i = 0; i < 3; ++i) ASSERT_TRUE(ZRMCacheManager::cacheMonitor(monitorRecord("{\"new\":" + std::to_string(i) + "}")));
            // Ids start at 1 in both files, so deleting by id alone would remove the new rows.
            // This check makes sure the case really sets that trap.
            ASSERT_EQ(allMonitors().front()->recordId, ids.front()) << "the same ids name other rows now";
        }

        // The queue held while stores and the delete come, so that they wait together.
        auto release = std::make_shared<std::promise<void>>();
        // The task blocks the queue until the promise is set. It holds a shared future of its own,
        // so it does not depend on this scope's variables.
        m.queue()->async([released = release->get_future().share()] { released.wait(); });
        const auto before = m.pace();
        std::atomic<int> stored{0};
        for (int i = 0; i < 5; ++i)
            ZRMCacheManager::cacheMonitor(monitorRecord("{\"beside\":" + std::to_string(i) + "}"), [&](bool ok) { stored += ok; });
        // This delete returns its answer directly and so blocks while the queue is held; it needs
        // its own thread, as this one has to release the queue.
        auto deleted = std::async(std::launch::async, [&] { return ZRMCacheManager::deleteDeliveredMonitors(ids, generation); });
        // The counter moves once the delete has joined the waiting stores. Releasing earlier could
        // let the stores commit alone and break the count of one transaction. The spin limit keeps
        // a delete that never joins from hanging the test.
        for (int spins = 0; m.pace().deletesWithStores == before.deletesWithStores && spins < 600000; ++spins)
            std::this_thread::yield();
        release->set_value();
        ASSERT_EQ(deleted.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const bool ok = deleted.get();
        // After this the five completions have run, so stored is final and no longer referred to
        // when it goes out of scope.
        flush();
        EXPECT_EQ(m.pace().batches - before.batches, 1u) << "one transaction for the stores and the delete";
        EXPECT_EQ(stored, 5);
        EXPECT_EQ(ok, !c.refused && !c.fileReplaced);
        // Three rows read plus five stored beside make eight. A successful delete leaves the five;
        // a refused one, or one aimed at another file, leaves all eight.
        EXPECT_EQ(allMonitors().size(), ok ? 5u : 8u);
    }
}

TEST_F(ZRMCacheManagerTest, LogQueriesMatchLevelsLowerCased) {
    const char* levels[] = {"warn", "info", "error", "debug"};
    for (const char* level : levels) ASSERT_TRUE(ZRMCacheManager::cacheLogger(logRecord(level, level)));
    auto rows = allLogs();
    // rows[2] is the "error" record, and the only one flagged, so the query by flag and level
    // below has exactly one match.
    rows[2]->uploadFlag = 1;
    ASSERT_TRUE(ZRMCacheManager::updateLogger({rows[2]}));

    // Stored levels are lower case and the asked ones are not; both are found because the query
    // lowers what it is asked for.
    const std::vector<std::string> asked{"WARN", "Error"};
    auto plain = ZRMCacheManager::getLoggerRecordsWithStartDate(std::nullopt, std::nullopt, 0, 20, asked);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 2u);
    EXPECT_EQ((*plain)[0]->level, "warn");
    EXPECT_EQ((*plain)[1]->level, "error");

    std::promise<std::optional<ZRMLoggerRecords>> flagged;
    ZRMCacheManager::getLoggerRecordsWithStartDate(std::nullopt, std::nullopt, 0, 20, 1, asked,
                                                   [&](const auto& r) { flagged.set_value(r); });
    auto failed = flagged.get_future().get();
    ASSERT_TRUE(failed);
    ASSERT_EQ(failed->size(), 1u);
    EXPECT_EQ((*failed)[0]->level, "error");

    std::promise<std::optional<ZRMLoggerRecords>> any;
    // Without levels the query does not filter: all four come back, flagged or not.
    ZRMCacheManager::getLoggerRecordsWithStartDate(std::nullopt, std::nullopt, 0, 20, std::nullopt,
                                                   [&](const auto& r) { any.set_value(r); });
    EXPECT_EQ(any.get_future().get().value().size(), 4u);

    std::promise<bool> removed;
    ZRMCacheManager::deleteLogger(rows, [&](bool ok) { removed.set_value(ok); });
    EXPECT_TRUE(removed.get_future().get());
    EXPECT_TRUE(allLogs().empty());
}

TEST_F(ZRMCacheManagerTest, AtTenMebibytesTheOldestHalfOfTheLogTableGoes) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ZRMCacheManager::cacheMonitor(monitorRecord("{\"m\":" + std::to_string(i) + "}")));
    ZRMLoggerRecords big;
    for (int i = 0; i < 11; ++i) big.push_back(logRecord("{\"big\":" + std::to_string(i) + ",\"pad\":\"" + std::string(1 << 20, 'x') + "\"}"));
    // Inserted through the table object, past cacheLogger, so that no size check runs yet and the
    // file can grow over the limit first.
    ASSERT_TRUE(ZRMCacheManager::shareInstance().loggerRecordDao()->insertRecords(big));
    ASSERT_GE(std::filesystem::file_size(path()), ZRMCacheManager::kDatabaseSizeLimit);

    std::promise<bool> stored;
    ZRMCacheManager::cacheLogger(logRecord("{\"small\":1}"), [&](bool ok) { stored.set_value(ok); });
    ASSERT_TRUE(stored.get_future().get());
    flush();  // the size check queued behind the store

    auto rows = allLogs();
    ASSERT_EQ(rows.size(), 6u);  // 12 rows, the 6 oldest gone
    // Ids 1 to 11 are the big rows 0 to 10, and 12 is the small one. Half of 12 is 6, so ids 1 to
    // 6 go and id 7, the big row 6, is now the oldest.
    EXPECT_EQ(rows.front()->recordId, 7);
    EXPECT_EQ(rows.front()->content->substr(0, 9), "{\"big\":6,");
    EXPECT_EQ(rows.back()->content, "{\"small\":1}");
    EXPECT_EQ(allMonitors().size(), 3u);
    // Deleting rows in SQLite only frees pages inside the file; the size falls below the limit
    // only if the store also gives those pages back.
    EXPECT_LT(std::filesystem::file_size(path()), ZRMCacheManager::kDatabaseSizeLimit);
}

TEST_F(ZRMCacheManagerTest, UnderSteadyStoringTheFileStaysNearTenMebibytesAndKeepsEveryMonitorRecord) {
    constexpr int kRecords = 260;  // about 16 MiB of log text
    const std::string pad(64 * 1024, 'x');
    std::uintmax_t largest = 0;
    for (int i = 0; i < kRecords; ++i) {
        ASSERT_TRUE(ZRMLogger::infoRecord(platform::Value::dictionary({{"n", i}, {"pad", pad}})));
        ASSERT_TRUE(ZRMMonitor::monitorRecord(platform::Value::dictionary({{"n", i}})));
        if (i % 10 == 9) {
            // Draining first lets the size checks queued behind the stores run, so the sample
            // shows the size the rule settles at.
            flush();
            largest = std::max(largest, std::filesystem::file_size(path()));
        }
    }
    flush();
    // A store may pass the limit by its own size before the next store's check halves the log table.
    EXPECT_LT(largest, ZRMCacheManager::kDatabaseSizeLimit + 2 * pad.size());
    EXPECT_LT(std::filesystem::file_size(path()), ZRMCacheManager::kDatabaseSizeLimit + 2 * pad.size());

    const auto kept = allMonitors();
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(kRecords));
    // A gap, a duplicate or a changed order among the monitor records would shift some n away from
    // its index.
    for (int i = 0; i < kRecords; ++i) EXPECT_EQ(kept[i]->content, "{\"n\":" + std::to_string(i) + "}");
    const auto logs = allLogs();
    ASSERT_FALSE(logs.empty());
    // Fewer logs than were stored shows that halving did happen; otherwise the size bound above
    // would prove nothing.
    EXPECT_LT(logs.size(), static_cast<std::size_t>(kRecords));
    auto newest = platform::parseJSON(logs.back()->content.value_or(""));
    ASSERT_TRUE(newest);
    EXPECT_EQ((*newest)["n"].asInteger(), kRecords - 1);
}

// What counts is what the store occupies: the file and its write-ahead log (and a journal).
TEST_F(ZRMCacheManagerTest, TheSizeRuleStartsAtExactlyTenMebibytes) {
    struct Case {
        std::uintmax_t size;
        std::size_t remaining;
    };
    // One byte below the limit all 4 logs stay; at the limit the older 2 go. The single monitor
    // record stays in both cases.
    const Case cases[] = {{ZRMCacheManager::kDatabaseSizeLimit - 1, 4}, {ZRMCacheManager::kDatabaseSizeLimit, 2}};
    for (const auto& c : cases) {
        SetUp();
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(ZRMCacheManager::cacheLogger(logRecord("{}")));
        ASSERT_TRUE(ZRMCacheManager::cacheMonitor(monitorRecord("{}")));
        flush();
        // Read after the queue is drained, since a store still waiting would lengthen the log and
        // spoil the sum.
        const auto log = std::filesystem::file_size(path() + "-wal");
        ASSERT_GT(log, 0u) << "the log holds the last stores";
        // SQLite ignores pages past the size its header gives, so padding the file is harmless.
        resizeFile(c.size - log);
        ZRMCacheManager::adjustDatabaseSize();  // what a store queues behind itself
        flush();
        EXPECT_EQ(allLogs().size(), c.remaining) << c.size;
        EXPECT_EQ(allMonitors().size(), 1u) << c.size;
    }
}

TEST_F(ZRMCacheManagerTest, AFailedHalfDeletionIsReportedAndKeepsTheTable) {
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(ZRMCacheManager::cacheLogger(logRecord("{}")));
    flush();
    ASSERT_TRUE(rawExecute(path(), "CREATE TRIGGER refuse_log_delete BEFORE DELETE ON logger_record_table "
                                   "BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    // The file alone reaches the limit here, so the rule applies whatever the write-ahead log
    // holds.
    resizeFile(ZRMCacheManager::kDatabaseSizeLimit);
    ConsoleCapture console;
    ZRMCacheManager::adjustDatabaseSize();
    flush();
    EXPECT_TRUE(console.contains("ZRMCacheManager 日志对半删除失败"));
    EXPECT_EQ(allLogs().size(), 4u);
}

TEST_F(ZRMCacheManagerTest, ManyThreadsUseTheStoreAtOnce) {
    constexpr int kWriters = 4;
    constexpr int kPerWriter = 40;
    // Threads report through atomics, and the checks are made on the test's thread once all have
    // been joined.
    std::atomic<int> completions{0};
    std::atomic<int> writersDone{0};
    std::atomic<int> deleted{0};
    std::atomic<bool> failures{false};

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                const std::string tag = "{\"w\":" + std::to_string(w) + ",\"i\":" + std::to_string(i) + "}";
                if (!ZRMCacheManager::cacheLogger(logRecord(tag, i % 2 ? "warn" : "info"))) failures = true;
                ZRMCacheManager::cacheMonitor(monitorRecord(tag, 1 + i % 2), [&](bool ok) {
                    if (!ok) failures = true;
                    ++completions;
                });
                if (!ZRMCacheManager::getLoggerRecordsWithStartDate(std::nullopt, std::nullopt, 0, 5, std::nullopt))
                    failures = true;
                ZRMCacheManager::getMonitorRecordsWithStartId(0, 5, [&](const auto& r) {
                    if (!r) failures = true;
                    ++completions;
                });
            }
            ++writersDone;
        });
    }
    // An upload-like thread: takes untried monitor records and deletes them; marks log records.
    threads.emplace_back([&] {
        for (;;) {
            // Read before the batch is fetched. Read afterwards, it could turn true just after an
            // empty fetch, while the last writer was still adding records.
            const bool last = writersDone == kWriters;
            auto batch = ZRMCacheManager::getHighPriorityAndNotUploadedMonitorRecordsWithCount(20);
            if (!batch) {
                failures = true;
                return;
            }
            if (!batch->empty()) {
                // No other thread deletes monitor records, so each row is counted once and the
                // total can be compared with the number stored.
                if (ZRMCacheManager::deleteMonitor(*batch))
                    deleted += static_cast<int>(batch->size());
                else
                    failures = true;
            }
            auto logs = ZRMCacheManager::getLoggerRecordsWithStartDate(std::nullopt, std::nullopt, 0, 20, 0, std::nullopt);
            if (logs && !logs->empty()) {
                for (auto& r : *logs) r->uploadFlag = 1;
                if (!ZRMCacheManager::updateLogger(*logs)) failures = true;
            }
            if (last && batch->empty()) {
                // A writer is done once it has queued its stores, not once they are written. An
                // empty batch therefore ends the loop only if the table is still empty after the
                // queue has run.
                flush();  // monitor stores still queued
                if (ZRMCacheManager::getHighPriorityAndNotUploadedMonitorRecordsWithCount(1).value_or(ZRMMonitorRecords{}).empty())
                    return;
            }
        }
    });
    for (auto& t : threads) t.join();
    // Joining ends the threads but not the tasks they queued; those completions refer to the
    // counters above and must finish before these are checked or go away.
    flush();

    EXPECT_FALSE(failures);
    // Each of the 160 rounds queues two completions, one from the monitor store and one from the
    // read: 320 in all.
    EXPECT_EQ(completions, 2 * kWriters * kPerWriter);
    EXPECT_EQ(deleted, kWriters * kPerWriter);
    EXPECT_TRUE(allMonitors().empty());
    EXPECT_EQ(allLogs().size(), static_cast<std::size_t>(kWriters * kPerWriter));
}

// While the store's queue is held, what waits reaches its bound: log records give way, the lowest
// level first and the oldest of it, to logs of higher levels and to monitor records; monitor records
// are never given up, a monitor store on the main thread returns at once and one elsewhere does not
// wait for the queue. Once the queue runs, every store's completion says whether it was written.
TEST_F(ZRMCacheManagerTest, AtTheWaitingBoundLogsGiveWayLowestFirstAndMonitorsAreKept) {
    const std::string pad(100 * 1024, 'p');
    // How many padded records fit the bound; the 64 bytes allow roughly for what each record takes
    // besides its padding.
    const std::size_t fit = ZRMCacheManager::kMaxWaitingBytes / (pad.size() + 64);
    ASSERT_GT(fit, 40u);
    std::atomic<int> debugKept{0}, debugGone{0}, errorKept{0}, errorGone{0}, monitorKept{0}, monitorGone{0};
    std::vector<std::size_t> debugsKept;  // completions run one at a time, on the store's queue
    auto storeLog = [&](const char* level, std::size_t i) {
        const bool debug = level[0] == 'd';
        auto& kept = debug ? debugKept : errorKept;
        auto& gone = debug ? debugGone : errorGone;
        ZRMCacheManager::cacheLogger(logRecord("{\"" + std::string(level) + "\":" + std::to_string(i) + ",\"p\":\"" + pad + "\"}", level),
                                     [&, debug, i](bool ok) {
                                         (ok ? kept : gone)++;
                                         if (ok && debug) debugsKept.push_back(i);
                                     });
    };
    auto storeMonitor = [&](std::size_t i) {
        ZRMCacheManager::cacheMonitor(monitorRecord("{\"m\":" + std::to_string(i) + ",\"p\":\"" + pad + "\"}"),
                                      [&](bool ok) { (ok ? monitorKept : monitorGone)++; });
    };
    // Returns the promise whose set_value lets the queue go on. A test that did not set it would
    // leave every later queue task waiting.
    auto holdQueue = [] {
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        ZRMCacheManager::shareInstance().queue()->async([released] { released.wait(); });
        return release;
    };

    // Logs past the bound, and a few small monitor records.
    const std::size_t debugs = fit / 2, errors = fit / 2 + 10, monitors = 10;
    auto release = holdQueue();
    for (std::size_t i = 0; i < debugs; ++i) storeLog("debug", i);
    for (std::size_t i = 0; i < errors; ++i) storeLog("error", i);
    for (std::size_t i = 0; i < monitors; ++i)
        ZRMCacheManager::cacheMonitor(monitorRecord("{\"small\":" + std::to_string(i) + "}"),
                                      [&](bool ok) { (ok ? monitorKept : monitorGone)++; });
    release->set_value();
    flush();
    EXPECT_EQ(monitorKept, static_cast<int>(monitors));
    EXPECT_EQ(errorKept, static_cast<int>(errors)) << "only debug records give way while some wait";
    EXPECT_GT(debugGone, 0);
    EXPECT_EQ(debugKept + debugGone, static_cast<int>(debugs));
    std::vector<std::size_t> newest;
    // If g debug records were given up, those kept must be exactly g to debugs - 1, in the order
    // stored.
    for (std::size_t i = static_cast<std::size_t>(debugGone.load()); i < debugs; ++i) newest.push_back(i);
    EXPECT_EQ(debugsKept, newest) << "the oldest go first";
    // The store's count runs on across tests, so it is at least this test's losses, not equal to
    // them.
    EXPECT_GE(ZRMCacheManager::shareInstance().droppedLogRecords(), static_cast<std::uint64_t>(debugGone));

    // Monitor records alone past the bound: from the main thread (this one) and from another, neither
    // waits for the queue, and none is lost.
    monitorKept = 0;
    release = holdQueue();
    for (std::size_t i = 0; i < fit + 20; ++i) storeMonitor(i);
    auto other = std::async(std::launch::async, [&] { storeMonitor(fit + 20); });
    // The queue is still held at this point, so a store that waited for it could not be ready in
    // time.
    EXPECT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a monitor store waited for the queue";
    release->set_value();
    other.wait();
    flush();
    EXPECT_EQ(monitorKept, static_cast<int>(fit + 21));
    EXPECT_EQ(monitorGone, 0);
    // The 10 small records of the first round, fit + 20 from this thread and 1 from the other.
    EXPECT_EQ(allMonitors().size(), monitors + fit + 21);
}

}  // namespace

namespace {

// The store's own file at its limit with monitor records alone: the size check cannot shrink it and
// must not cost a copy of the file per store; every monitor record is kept.
TEST_F(ZRMCacheManagerTest, AFileFullOfMonitorRecordsAloneKeepsStoringAndDropsNone) {
    ZRMMonitorRecords big;
    for (int i = 0; i < 11; ++i)
        big.push_back(monitorRecord("{\"big\":" + std::to_string(i) + ",\"pad\":\"" + std::string(1 << 20, 'm') + "\"}"));
    // Goes in past the size check, as a start from a file that is already over the limit and has
    // no log rows to give up.
    ASSERT_TRUE(ZRMCacheManager::shareInstance().monitorRecordDao()->insertRecords(big));
    flush();
    ASSERT_GE(std::filesystem::file_size(path()), ZRMCacheManager::kDatabaseSizeLimit);

    constexpr int kStores = 300;
    std::atomic<int> stored{0};
    // Queued without waiting in between, so the stores pile up and can be written together.
    for (int i = 0; i < kStores; ++i)
        ZRMCacheManager::cacheMonitor(monitorRecord("{\"n\":" + std::to_string(i) + "}"), [&](bool ok) { stored += ok; });
    flush();
    EXPECT_EQ(stored, kStores);
    const auto rows = allMonitors();
    ASSERT_EQ(rows.size(), big.size() + kStores);
    EXPECT_EQ(rows.back()->content, "{\"n\":" + std::to_string(kStores - 1) + "}");
    // Stores of one burst share transactions: far fewer commits than stores.
    EXPECT_GE(std::filesystem::file_size(path()), ZRMCacheManager::kDatabaseSizeLimit);
}

// The upload cursors rely on ascending ids: the indexes keep that order without a sort, also when
// rows were rewritten out of order.
TEST_F(ZRMCacheManagerTest, UploadQueriesAnswerInAscendingIdsFromTheirIndexes) {
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(ZRMCacheManager::cacheMonitor(monitorRecord("{}", i % 2 ? 1 : 2)));
    auto rows = allMonitors();
    // Marked as flagged but with no tries, so they still count as untried, and rewritten below in
    // the order of ids 7, 2, 4 to disturb an order that rested on when rows were written.
    for (int i : {6, 1, 3}) {
        rows[i]->uploadFlag = 1;
        rows[i]->uploadCount = 0;
    }
    ASSERT_TRUE(ZRMCacheManager::updateMonitor({rows[6], rows[1], rows[3]}));

    auto untried = ZRMCacheManager::getHighPriorityAndNotUploadedMonitorRecordsWithCount(20).value();
    std::vector<std::pair<std::int64_t, std::int64_t>> order;
    for (const auto& r : untried) order.emplace_back(r->urgency, r->recordId);
    // Pairs compare by urgency, then id: the realtime ids 2, 4, 6, 8 must come first, then 1, 3,
    // 5, 7.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(order.size(), 8u);
    auto flagged = ZRMCacheManager::getMonitorRecordsWithStartId(0, 20, 1).value();
    ASSERT_EQ(flagged.size(), 3u);
    EXPECT_LT(flagged[0]->recordId, flagged[1]->recordId);
    EXPECT_LT(flagged[1]->recordId, flagged[2]->recordId);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // These texts are spelled out here, not taken from the store, so a change to its queries does
    // not reach them by itself.
    for (const char* query : {"EXPLAIN QUERY PLAN SELECT * FROM monitor_record_table WHERE uploadCount = 0 ORDER BY urgency ASC LIMIT 20",
                              "EXPLAIN QUERY PLAN SELECT * FROM monitor_record_table WHERE recordId > 0 AND uploadFlag = 1 LIMIT 20",
                              "EXPLAIN QUERY PLAN SELECT * FROM logger_record_table WHERE recordId > 0 AND uploadFlag = 1 LIMIT 20"}) {
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, query, -1, &stmt, nullptr), SQLITE_OK);
        // Column 3 of EXPLAIN QUERY PLAN holds the readable detail of each step. USING INDEX there
        // shows an index serves the query; TEMP B-TREE would mean that SQLite sorts the rows
        // itself.
        std::string plan;
        while (sqlite3_step(stmt) == SQLITE_ROW) plan += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)) + std::string("; ");
        sqlite3_finalize(stmt);
        EXPECT_NE(plan.find("USING INDEX"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    }
    sqlite3_close(db);
}

// A file that is not a database, or a damaged one, is set aside and a new one made; the store goes on.
TEST_F(ZRMCacheManagerTest, ADamagedFileIsSetAsideAndANewOneMade) {
    ASSERT_TRUE(ZRMCacheManager::cacheLogger(logRecord("{\"old\":1}")));
    // Closes the connection, so that the next store has to open the overwritten file and meets the
    // damage then.
    ZRMCacheManager::flush();
    {
        std::ofstream out(path(), std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 200; ++i) out << "this is a text file, not a database\n";
    }
    // A copy set aside by an earlier run would let the check below pass without this one having
    // made any.
    std::filesystem::remove(path() + ".damaged");
    ConsoleCapture console;
    std::promise<bool> stored;
    ZRMCacheManager::cacheLogger(logRecord("{\"new\":1}"), [&](bool ok) { stored.set_value(ok); });
    // The answer is left open: the store that meets the damage may or may not be written. The next
    // one must succeed, and so only the last row is compared.
    stored.get_future().get();
    EXPECT_TRUE(std::filesystem::exists(path() + ".damaged"));
    EXPECT_TRUE(ZRMCacheManager::cacheLogger(logRecord("{\"after\":1}")));
    const auto contents = logContents();
    ASSERT_FALSE(contents.empty());
    EXPECT_EQ(contents.back(), "{\"after\":1}");
    // The new file is readable and writable by its owner and has no other permission bit set.
    EXPECT_EQ(std::filesystem::status(path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::remove(path() + ".damaged");
}

// A file emptied in place while the store had it closed keeps its device and inode number: the
// store still makes its tables again before it answers that they are there.
TEST_F(ZRMCacheManagerTest, AFileEmptiedWhileClosedGetsItsTablesAgain) {
    auto& m = ZRMCacheManager::shareInstance();
    ASSERT_TRUE(ZRMCacheManager::cacheMonitor(monitorRecord("{\"before\":1}")));
    ZRMCacheManager::flush();  // closes the connection
    // Cuts the file in place instead of replacing it, so that a check by device and inode sees no
    // change although the tables are gone.
    resizeFile(0);
    EXPECT_TRUE(m.loggerRecordDao()->createTableIfNotCreated());
    EXPECT_TRUE(m.monitorRecordDao()->createTableIfNotCreated());
    // A connection apart from the store's proves that the tables are in the file, not just
    // remembered by the store.
    EXPECT_TRUE(rawExecute(path(), "SELECT count(*) FROM logger_record_table; SELECT count(*) FROM monitor_record_table;"));
    EXPECT_TRUE(allMonitors().empty());
}

// A link at the store's path is not followed: the file it points at stays untouched.
TEST_F(ZRMCacheManagerTest, ALinkAtThePathIsNotFollowed) {
    ZRMCacheManager::flush();
    monitoringtest::TempDir outside;
    const std::string target = outside.file("elsewhere.sqlite");
    { std::ofstream(target) << ""; }
    // The log and shared-memory files go too, so that nothing of the old database is left beside
    // the link.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path() + suffix);
    std::filesystem::create_symlink(target, path());
    ConsoleCapture console;
    EXPECT_FALSE(ZRMCacheManager::cacheLogger(logRecord("{}")));
    // SQLite takes an empty file for a new database, so following the link would have created
    // tables in the target and made it grow.
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
    // Removes the link, not its target. The store then makes its own file at the path and works
    // again without a restart.
    std::filesystem::remove(path());
    EXPECT_TRUE(ZRMCacheManager::cacheLogger(logRecord("{}")));
}

}  // namespace
