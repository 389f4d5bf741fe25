// The record store and its upload under a disk that is full, read-only or failing, or smaller than
// the size rule: which records survive, that none is uploaded twice, that the store works again once
// the fault is gone (with and without a restart), and that the file stays whole.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <future>
#include <map>
#include <set>

#include "UploadTestSupport.h"
#include "monitoring/ZRMLogger.h"
#include "monitoring/ZRMMonitor.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/JSON.h"
#include "support/StorageFaults.h"

using monitoringtest::ConsoleCapture;
using platform::Array;
using platform::Value;

namespace {

std::string integrity(const std::string& path) {
    sqlite3* db = nullptr;
    std::string out = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        out.clear();
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK)
            while (sqlite3_step(stmt) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
}

class StorageFaultsTest : public monitoringtest::UploadFixture {
protected:
    void SetUp() override {
        faults::install();  // before the fixture closes the store, so that it opens again on the seam
        UploadFixture::SetUp();
    }
    void TearDown() override {
        faults::clear();
        UploadFixture::TearDown();
    }

    static std::string documents() { return platform::AppFolders::documents(); }

    // Queues one monitor record; its answer comes later.
    static std::future<bool> queueMonitor(const std::string& phase, int n) {
        auto r = std::make_shared<ZRMMonitorRecord>();
        r->content = "{\"phase\":\"" + phase + "\",\"n\":" + std::to_string(n) + ",\"pad\":\"" + std::string(300, 'm') + "\"}";
        auto done = std::make_shared<std::promise<bool>>();
        auto answer = done->get_future();
        ZRMCacheManager::cacheMonitor(r, [done](bool ok) { done->set_value(ok); });
        return answer;
    }
    static bool storeMonitor(const std::string& phase, int n) { return queueMonitor(phase, n).get(); }
    static void storeLogs(int count) {
        for (int i = 0; i < count; ++i)
            ZRMLogger::infoRecord(Value::dictionary({{"log", i}, {"pad", std::string(700, 'l')}}));
        flushStore();
    }
    // Every monitor record the delegate was handed, by "phase/n", with how often.
    std::map<std::string, int> sent() const {
        std::map<std::string, int> out;
        for (const auto& batch : delegate->monitorBatches())
            for (const auto& d : batch) out[d["phase"].asString() + "/" + std::to_string(d["n"].asInteger())]++;
        return out;
    }
    static std::set<std::string> onDisk() {
        std::set<std::string> out;
        for (const auto& r : monitors()) {
            auto d = platform::parseJSON(r->content.value_or(""));
            if (d) out.insert((*d)["phase"].asString() + "/" + std::to_string((*d)["n"].asInteger()));
        }
        return out;
    }
    static bool hasRecoveryRecord() {
        for (const auto& r : logs())
            if (r->level == "error" && r->content.value_or("").find("写入已恢复") != std::string::npos) return true;
        return false;
    }
    void upload() {
        ZRMMonitor::uploadMonitorByManual();
        finishUploads();
    }
};

TEST_F(StorageFaultsTest, MonitorRecordsComeFirstNoneIsSentTwiceAndTheStoreRecovers) {
    struct Case {
        const char* name;
        faults::Fault fault;
        std::int64_t quotaAbove;  // Full: what the files may take beyond what they hold when it starts
        std::int64_t quota;       // Full: the whole folder's size (a home smaller than the size rule)
        bool writes;              // records stored while the fault lasts (room is made for them)
    };
    const Case cases[] = {
        {"full disk", faults::Fault::Full, 8 * 1024, 0, true},
        {"read-only", faults::Fault::ReadOnly, 0, 0, false},
        {"write EIO", faults::Fault::WriteError, 0, 0, false},
        {"fsync EIO", faults::Fault::SyncError, 0, 0, false},
        {"home smaller than the size rule", faults::Fault::Full, 0, 1 << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ConsoleCapture console;
        const int kBefore = 20, kAfter = 20;
        // While the fault lasts: as many monitor records as the log rows can make room for.
        const int kDuring = c.quota ? 800 : c.writes ? 300 : 60;
        std::set<std::string> stored;  // monitor records whose store answered YES
        for (int i = 0; i < kBefore; ++i)
            if (storeMonitor("before", i)) stored.insert("before/" + std::to_string(i));
        storeLogs(200);
        ASSERT_EQ(stored.size(), static_cast<std::size_t>(kBefore));

        const auto givenUpBefore = ZRMCacheManager::shareInstance().losses().logRowsGivenUp;
        faults::Plan plan;
        plan.fault = c.fault;
        plan.under = documents();
        plan.quotaBytes = c.quota ? c.quota : faults::usedBytes(documents()) + c.quotaAbove;
        {
            faults::Scope fault(plan);
            // An upload while the fault lasts: where the delegate takes a batch whose delete then
            // fails, the rows are not sent again by the next upload.
            upload();
            upload();
            int refused = 0;
            for (int from = 0; from < kDuring; from += 10) {
                std::vector<std::future<bool>> answers;
                for (int i = from; i < from + 10; ++i) answers.push_back(queueMonitor("during", i));
                storeLogs(3);
                for (int i = from; i < from + 10; ++i) {
                    if (answers[i - from].get())
                        stored.insert("during/" + std::to_string(i));
                    else
                        ++refused;
                }
            }
            if (c.writes) {
                EXPECT_EQ(refused, 0) << "log rows give way to monitor records";
                EXPECT_GT(ZRMCacheManager::shareInstance().losses().logRowsGivenUp, givenUpBefore);
                EXPECT_LE(faults::usedBytes(documents()), plan.quotaBytes);
                if (c.quota) {
                    const auto wal = documents() + "/ZRMDatabase.sqlite-wal";
                    std::error_code ec;
                    EXPECT_LE(std::filesystem::file_size(wal, ec), 2u * ZRMDatabase::kLogLimit) << "the log stays short";
                }
                // A restart while the disk is still short of room: the store goes on.
                ZRMCacheManager::flush();
                EXPECT_TRUE(storeMonitor("restarted", 0));
                stored.insert("restarted/0");
            } else {
                EXPECT_GT(faults::failures(), 0);
                EXPECT_GT(refused, 0);
            }
            upload();
        }
        EXPECT_EQ(integrity(ZRMCacheManager::shareInstance().databasePath()), "ok");

        // The fault is gone: the store works again without a restart, and says once what was lost.
        for (int i = 0; i < kAfter; ++i) {
            EXPECT_TRUE(storeMonitor("after", i)) << i;
            stored.insert("after/" + std::to_string(i));
        }
        storeLogs(1);
        upload();  // as after every call's result
        int faultLines = 0, recoveryLines = 0, givenUpLines = 0;
        for (const auto& line : console.lines()) {
            faultLines += line.rfind("ZRMCacheManager 记录无法写入", 0) == 0;
            givenUpLines += line.rfind("ZRMCacheManager 空间不足", 0) == 0;
            recoveryLines += line.rfind("ZRMCacheManager 写入已恢复", 0) == 0;
        }
        if (c.writes) {
            EXPECT_LE(givenUpLines, 1) << "at most once a minute";
        } else {
            EXPECT_EQ(faultLines, 1) << "said once per fault phase";
            EXPECT_EQ(recoveryLines, 1);
            EXPECT_TRUE(hasRecoveryRecord()) << "one record of the loss, of the logger's own kind";
        }

        // And after a restart.
        ZRMCacheManager::flush();
        EXPECT_TRUE(storeMonitor("after-restart", 0));
        stored.insert("after-restart/0");
        upload();
        upload();

        // Every monitor record stored is on disk or was delivered, and none was sent twice.
        const auto counts = sent();
        const auto disk = onDisk();
        for (const auto& key : stored) EXPECT_TRUE(counts.count(key) || disk.count(key)) << key;
        for (const auto& [key, n] : counts) EXPECT_EQ(n, 1) << key << " sent " << n << " times";
        EXPECT_TRUE(disk.empty()) << "what was delivered is gone once deletes work";
        EXPECT_EQ(integrity(ZRMCacheManager::shareInstance().databasePath()), "ok");
    }
}

}  // namespace

namespace {

// The disk had room, so the log is written back only every kRoomyLogLimit bytes; then others fill
// the disk at once. Writing that long log back takes the reserve kept for it: monitor records still
// go in while log rows give way, the log is short again, and the file stays whole.
TEST_F(StorageFaultsTest, ADiskFilledAtOnceWhileTheLogIsLongDoesNotJam) {
    const std::string wal = documents() + "/ZRMDatabase.sqlite-wal";
    storeLogs(1500);
    std::error_code ec;
    ASSERT_GE(std::filesystem::file_size(documents() + "/ZRMDatabase.sqlite-reserve", ec),
              static_cast<std::uintmax_t>(ZRMDatabase::kReserve + ZRMDatabase::kRoomyLogLimit));
    ASSERT_GT(std::filesystem::file_size(wal, ec), 2u * ZRMDatabase::kLogLimit) << "the long log is in force";

    faults::Plan plan;
    plan.fault = faults::Fault::Full;
    plan.under = documents();
    plan.quotaBytes = faults::usedBytes(documents());  // not a byte more
    std::set<std::string> stored;
    {
        faults::Scope fault(plan);
        // More than the long log holds, so that the disk refuses it.
        for (int from = 0; from < 300; from += 10) {
            std::vector<std::future<bool>> answers;
            for (int i = from; i < from + 10; ++i) answers.push_back(queueMonitor("full", i));
            storeLogs(50);
            for (int i = from; i < from + 10; ++i)
                if (answers[i - from].get()) stored.insert("full/" + std::to_string(i));
        }
        EXPECT_EQ(stored.size(), 300u) << "log rows give way to monitor records";
        EXPECT_LE(faults::usedBytes(documents()), plan.quotaBytes);
        EXPECT_LE(std::filesystem::file_size(wal, ec), 2u * ZRMDatabase::kLogLimit) << "the log is short again";
    }
    EXPECT_EQ(integrity(ZRMCacheManager::shareInstance().databasePath()), "ok");
    const auto disk = onDisk();
    for (const auto& key : stored) EXPECT_TRUE(disk.count(key)) << key;
}

}  // namespace

namespace {

// A fault closed the store's connection, and meanwhile another file took the path, holding rows of
// the same ids: rows a gateway took from the old file are never deleted from the new one.
TEST_F(StorageFaultsTest, RowsReadBeforeAFaultAreNeverDeletedFromTheFileThatReplacedIt) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(storeMonitor("old", i));
    const std::uint64_t generation = ZRMCacheManager::shareInstance().fileGeneration();
    std::vector<std::int64_t> ids;
    for (const auto& r : monitors()) ids.push_back(r->recordId);
    ASSERT_EQ(ids.size(), 3u);
    {
        faults::Plan plan;
        plan.fault = faults::Fault::WriteError;
        plan.under = documents();
        faults::Scope fault(plan);
        EXPECT_FALSE(storeMonitor("refused", 0));
    }
    const std::string path = ZRMCacheManager::shareInstance().databasePath();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    ASSERT_TRUE(storeMonitor("new", 0));
    for (auto id : ids)
        ASSERT_TRUE(monitoringtest::rawExecute(path, "INSERT INTO monitor_record_table (recordId, urgency, uploadFlag, uploadCount, "
                                                     "content) VALUES (" + std::to_string(id) + ", 2, 0, 0, '{\"other\":1}')"));
    EXPECT_FALSE(ZRMCacheManager::deleteDeliveredMonitors(ids, generation));
    EXPECT_EQ(monitors().size(), 4u);
}

}  // namespace
