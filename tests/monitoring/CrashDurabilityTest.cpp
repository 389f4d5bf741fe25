// A writer process storing monitor and log records as fast as it can is killed with SIGKILL; the
// database it leaves must open, pass SQLite's integrity check and hold every record whose store had
// completed before the kill. A second writer then continues on the same file and is killed too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MonitoringTestSupport.h"
#include "monitoring/ZRMCacheManager.h"
#include "monitoring/ZRMConfig.h"
#include "monitoring/ZRMLogger.h"
#include "monitoring/ZRMLoggerRecordDao.h"
#include "monitoring/ZRMMonitor.h"
#include "monitoring/ZRMMonitorRecordDao.h"
#include "platform/foundation/JSON.h"
#include "support/TestSupport.h"

extern char** environ;

using platform::Value;

namespace {

// The count of completed stores, as fixed-width text at the start of the side file, made durable
// before the writer goes on.
void writeCount(int fd, long long count) {
    char text[24];
    const int n = std::snprintf(text, sizeof text, "%20lld\n", count);
    if (::pwrite(fd, text, static_cast<std::size_t>(n), 0) == n) ::fdatasync(fd);
}

long long readCount(const std::string& path) {
    std::ifstream in(path);
    long long count = -1;
    in >> count;
    return in ? count : -1;
}

}  // namespace

// Runs only in the child: stores records numbered from PIRELOX_CRASH_BASE until it is killed. Every
// tenth pair is followed by a checkpoint store whose completion records how many pairs are in: the
// store's queue is serial, so every earlier store has completed by then. `contentLater`: the
// records' content is made on the store's queue, as the library's monitor and log records are.
static void writeUntilKilled(bool contentLater) {
    const char* side = std::getenv("PIRELOX_CRASH_SIDE");
    const char* base = std::getenv("PIRELOX_CRASH_BASE");
    ASSERT_TRUE(side && base);
    auto& config = ZRMConfig::sharedInstance();
    config.setUploadType(ZRMConfig::kUploadTypeManual);
    config.setMonitorIsUpload(false);
    config.setLoggerIsUpload(false);
    const int fd = ::open(side, O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const long long first = std::atoll(base);
    std::atomic<long long> completed{0};
    const std::string pad(200, 'p');
    for (long long i = 0; i < 5'000'000; ++i) {
        const long long n = first + i;
        if (contentLater) {
            auto record = [n, pad] { return Value::dictionary({{"n", n}, {"pad", pad}}); };
            ASSERT_TRUE(ZRMMonitor::recordLater(i % 2 ? 1 : 2, record, 256));
            ASSERT_TRUE(ZRMLogger::recordLater("info", record, 256));
        } else {
            ASSERT_TRUE(ZRMMonitor::monitorRecord(Value::dictionary({{"n", n}, {"pad", pad}})));
            ASSERT_TRUE(ZRMLogger::infoRecord(Value::dictionary({{"n", n}, {"pad", pad}})));
        }
        if (i % 10 != 9) continue;
        auto checkpoint = std::make_shared<ZRMMonitorRecord>();
        checkpoint->content = "{\"checkpoint\":" + std::to_string(n) + "}";
        ZRMCacheManager::cacheMonitor(checkpoint, [fd, &completed, done = i + 1](bool ok) {
            if (!ok) return;
            writeCount(fd, done);
            completed = done;
        });
        // Keep the queue a few hundred stores deep, not unbounded.
        while (i + 1 - completed.load() > 300) std::this_thread::yield();
    }
}

TEST(CrashWriterChild, DISABLED_Run) { writeUntilKilled(false); }
TEST(CrashLaterWriterChild, DISABLED_Run) { writeUntilKilled(true); }

// Runs only in the child: queues records and leaves through exit() at once, as a program returning
// from main does.
TEST(ExitWriterChild, DISABLED_Run) {
    const char* base = std::getenv("PIRELOX_CRASH_BASE");
    ASSERT_TRUE(base);
    auto& config = ZRMConfig::sharedInstance();
    config.setUploadType(ZRMConfig::kUploadTypeManual);
    config.setMonitorIsUpload(false);
    config.setLoggerIsUpload(false);
    const long long count = std::atoll(base);
    for (long long n = 0; n < count; ++n) {
        ZRMMonitor::monitorRecord(Value::dictionary({{"n", n}}));
        ZRMLogger::infoRecord(Value::dictionary({{"n", n}}));
    }
    std::exit(0);
}

namespace {

class CrashDurabilityTest : public ::testing::Test {
protected:
    // Starts a writer on the home; answers its pid, or -1.
    pid_t spawnWriter(long long base, const char* test = "CrashWriterChild.DISABLED_Run") {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            if (v.rfind("PIRELOX_APP_HOME=", 0) && v.rfind("PIRELOX_CRASH_", 0)) env.push_back(v);
        }
        env.push_back("PIRELOX_APP_HOME=" + home.path());
        env.push_back("PIRELOX_CRASH_SIDE=" + side());
        env.push_back("PIRELOX_CRASH_BASE=" + std::to_string(base));
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string exe = "/proc/self/exe", filter = std::string("--gtest_filter=") + test,
                    disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }

    // Lets a writer run until at least `atLeast` pairs are in, kills it and answers the count it had
    // recorded (-1 when it never got there or ended by itself).
    long long runAndKill(long long base, long long atLeast, const char* writer = "CrashWriterChild.DISABLED_Run") {
        std::filesystem::remove(side());
        const pid_t pid = spawnWriter(base, writer);
        if (pid < 0) return -1;
        const bool reached = testsupport::waitUntil([&] { return readCount(side()) >= atLeast; }, 60.0);
        // A few milliseconds more, so the kill lands at some point inside a store.
        std::this_thread::sleep_for(std::chrono::microseconds(std::random_device{}() % 20000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!reached || !WIFSIGNALED(status)) return -1;
        return readCount(side());
    }

    std::string side() const { return home.file("completed.txt"); }
    std::string database() const { return home.path() + "/Documents/ZRMDatabase.sqlite"; }

    // The numbers stored in a table, read through a connection of its own after an integrity check.
    std::set<long long> numbersIn(const char* table) {
        std::set<long long> out;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
        sqlite3_finalize(stmt);
        const std::string sql = std::string("SELECT content FROM ") + table;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            auto v = platform::parseJSON(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            if (v && v->contains("n")) out.insert((*v)["n"].asInteger());
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return out;
    }

    // How many of [base, base + count) are missing.
    static long long missing(const std::set<long long>& found, long long base, long long count) {
        long long gone = 0;
        for (long long n = base; n < base + count; ++n) gone += found.count(n) ? 0 : 1;
        return gone;
    }

    monitoringtest::TempDir home;
};

TEST_F(CrashDurabilityTest, AKilledWriterLosesNoCompletedStore) {
    const long long first = runAndKill(0, 300);
    ASSERT_GE(first, 300);
    auto monitors = numbersIn("monitor_record_table");
    auto logs = numbersIn("logger_record_table");
    EXPECT_EQ(missing(monitors, 0, first), 0);
    EXPECT_EQ(missing(logs, 0, first), 0);

    // The next launch opens what the crash left and stores on; killed again, it keeps both runs' records.
    const long long second = runAndKill(1'000'000, 300);
    ASSERT_GE(second, 300);
    monitors = numbersIn("monitor_record_table");
    logs = numbersIn("logger_record_table");
    EXPECT_EQ(missing(monitors, 0, first) + missing(monitors, 1'000'000, second), 0);
    EXPECT_EQ(missing(logs, 0, first) + missing(logs, 1'000'000, second), 0);

    // The library's own reader takes the file as it is.
    auto queue = ZRMDatabaseQueue::databaseQueueWithPath(database());
    ZRMMonitorRecordDao monitorDao;
    monitorDao.setDatabase(queue);
    ZRMLoggerRecordDao loggerDao;
    loggerDao.setDatabase(queue);
    auto rows = monitorDao.queryRecordsWithStartId(0, -1);
    ASSERT_TRUE(rows);
    EXPECT_GE(rows->size(), static_cast<std::size_t>(first + second));
    auto logRows = loggerDao.queryRecordsWithStartDate(std::nullopt, std::nullopt, 0, -1, std::nullopt);
    ASSERT_TRUE(logRows);
    EXPECT_GE(logRows->size(), static_cast<std::size_t>(first + second));
}

}  // namespace

namespace {

TEST_F(CrashDurabilityTest, RecordsMadeOnTheStoresQueueAreThereOnceTheirStoreCompleted) {
    const long long stored = runAndKill(0, 300, "CrashLaterWriterChild.DISABLED_Run");
    ASSERT_GE(stored, 300);
    EXPECT_EQ(missing(numbersIn("monitor_record_table"), 0, stored), 0);
    EXPECT_EQ(missing(numbersIn("logger_record_table"), 0, stored), 0);
}

TEST_F(CrashDurabilityTest, ANormalExitStoresWhatWasQueuedAndLeavesNoLogBeside) {
    constexpr long long kRecords = 900;  // both kinds together within what may wait for the store
    const pid_t pid = spawnWriter(kRecords, "ExitWriterChild.DISABLED_Run");
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(std::filesystem::exists(database() + suffix)) << suffix;
    EXPECT_EQ(missing(numbersIn("monitor_record_table"), 0, kRecords), 0);
    EXPECT_EQ(missing(numbersIn("logger_record_table"), 0, kRecords), 0);
}

}  // namespace
