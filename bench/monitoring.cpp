// The monitoring store and its upload:
// - monitor records stored per second through ZRMMonitor::monitorRecord (stores that wait are
//   committed together), with the caller's latency of each call, beside raw SQLite inserts of the
//   same rows through one prepared statement, in one transaction and, for scale, one per row;
// - batches of 20 drained per second to an uploader that answers at once, straight to the engine's
//   delegate and through the reporter's JSON text to an application uploader;
// - both again beside tables of 1k, 10k and 50k records and with the file at its size limit.
// Everything lives in a temporary application home removed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "monitoring/NVKMonitor.h"
#include "monitoring/NVKReporter.h"
#include "monitoring/NVKUploadInfoBuilder.h"
#include "monitoring/NVKUploaderDelegate.h"
#include "monitoring/ZRMCacheManager.h"
#include "monitoring/ZRMConfig.h"
#include "monitoring/ZRMMonitor.h"
#include "monitoring/ZRMProtocol.h"
#include "monitoring/ZRMUploadManager.h"
#include "monitoring/ZRMUtil.h"
#include "platform/foundation/Settings.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::Value;

constexpr int kRowsPerRound = 200;
constexpr int kBatch = 20;
constexpr int kBatchesPerDrain = 50;

// A monitor record of the usual shape and size (a verification result).
const Value& sampleRecord() {
    static const Value record = [] {
        NVKMonitorUploadInfo info;
        info.isSuccess = true;
        info.startDate = platform::Date::now();
        info.endDate = platform::Date::now();
        info.requestId = "0F8E3A4C-2B7D-4E51-9C1A-7D2E6B5F4A3C";
        info.sessionId = "5A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9";
        info.authSdkCode = "600000";
        info.carrierSdkCode = std::string("0");
        info.carrierSdkMsg = "success";
        info.vorpTraceId = "trace-1234567890";
        info.isCache = "false";
        info.apiParams = platform::Dictionary{{"timeout", 5.0}, {"authType", 1}};
        return Value(NVKUploadInfoBuilder::buildMonitorWithAction("sdk.ctcc.getoken", info, 1));
    }();
    return record;
}

const std::string& sampleContent() {
    static const std::string text = ZRMUtil::recordContent(sampleRecord()).value_or("{}");
    return text;
}

void drainStore() { ZRMCacheManager::shareInstance().queue()->sync([] {}); }

// Leaves the store's monitor table empty (through a connection of our own) and the file compacted, so
// a bench does not start by paying for the pages the one before it freed.
bool emptyMonitorTable() {
    drainStore();
    if (!ZRMCacheManager::shareInstance().monitorRecordDao()->createTableIfNotCreated()) return false;
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(ZRMCacheManager::shareInstance().databasePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
              SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(db, 5000);
        ok = sqlite3_exec(db, "DELETE FROM monitor_record_table", nullptr, nullptr, nullptr) == SQLITE_OK &&
             sqlite3_exec(db, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_close(db);
    return ok;
}

// Inserts the rows one statement at a time; `perRowCommit` commits each row on its own, else one
// transaction holds them all.
bool rawInsert(sqlite3* db, sqlite3_stmt* insert, int rows, bool perRowCommit) {
    if (!perRowCommit && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    const double now = platform::Date::now().timeIntervalSince1970;
    const std::string& content = sampleContent();
    for (int i = 0; i < rows; ++i) {
        sqlite3_bind_double(insert, 1, now);
        sqlite3_bind_int64(insert, 2, 2);
        sqlite3_bind_int64(insert, 3, 2);
        sqlite3_bind_int64(insert, 4, 0);
        sqlite3_bind_int64(insert, 5, 0);
        sqlite3_bind_text(insert, 6, content.data(), static_cast<int>(content.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) return false;
        sqlite3_reset(insert);
    }
    return perRowCommit || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

constexpr const char* kInsertMonitorRow =
    "INSERT INTO monitor_record_table (date, strategy, urgency, uploadFlag, uploadCount, content) "
    "VALUES (?, ?, ?, ?, ?, ?)";

// A connection of our own to the store's file, with the row insert prepared.
struct RawStoreConnection {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    RawStoreConnection() {
        sqlite3_open_v2(ZRMCacheManager::shareInstance().databasePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_prepare_v2(db, kInsertMonitorRow, -1, &insert, nullptr);
    }
    ~RawStoreConnection() {
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    RawStoreConnection(const RawStoreConnection&) = delete;
    RawStoreConnection& operator=(const RawStoreConnection&) = delete;
    // Rows untried and ready for upload, in one transaction.
    bool fill(int rows) { return rawInsert(db, insert, rows, false); }
};

void BM_MonitorRecord(benchmark::State& state) {
    ZRMConfig::sharedInstance().setMonitorIsSaveInDB(true);
    ZRMConfig::sharedInstance().setUploadType(ZRMConfig::kUploadTypeManual);
    if (!emptyMonitorTable()) return state.SkipWithError("cannot empty the store");
    const Value& record = sampleRecord();
    std::vector<double> callNs;
    callNs.reserve(1 << 16);
    for (auto _ : state) {
        for (int i = 0; i < kRowsPerRound; ++i) {
            const auto t0 = Clock::now();
            const bool queued = ZRMMonitor::monitorRecord(record);
            const auto t1 = Clock::now();
            if (!queued) return state.SkipWithError("record refused");
            callNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        }
        drainStore();  // the round ends when its records are in the file
    }
    state.SetItemsProcessed(state.iterations() * kRowsPerRound);
    std::sort(callNs.begin(), callNs.end());
    double sum = 0;
    for (double v : callNs) sum += v;
    state.counters["call_mean_ns"] = callNs.empty() ? 0 : sum / static_cast<double>(callNs.size());
    state.counters["call_p50_ns"] = callNs.empty() ? 0 : callNs[callNs.size() / 2];
    state.counters["call_p99_ns"] = callNs.empty() ? 0 : callNs[callNs.size() * 99 / 100];
    state.counters["call_max_ns"] = callNs.empty() ? 0 : callNs.back();
    emptyMonitorTable();
}
BENCHMARK(BM_MonitorRecord)->UseRealTime()->Unit(benchmark::kMillisecond);

// Arg: 0 one transaction for the round, 1 one per row (the store's own durability).
void BM_RawSQLiteInsert(benchmark::State& state) {
    const bool perRow = state.range(0) != 0;
    const std::string path = platform::Settings::shared().find("app.home").value_or("/tmp") + "/raw-baseline.sqlite";
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db,
                     "CREATE TABLE monitor_record_table (recordId integer PRIMARY KEY AUTOINCREMENT, date float, "
                     "strategy integer, urgency integer, uploadFlag integer, uploadCount integer, content text)",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return state.SkipWithError("cannot create the baseline database");
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, kInsertMonitorRow, -1, &insert, nullptr);
    for (auto _ : state) {
        if (!rawInsert(db, insert, kRowsPerRound, perRow)) {
            state.SkipWithError("insert failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRowsPerRound);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    std::filesystem::remove(path);
}
BENCHMARK(BM_RawSQLiteInsert)->Arg(0)->Arg(1)->ArgName("perRowCommit")->UseRealTime()->Unit(benchmark::kMillisecond);

class AnsweringDelegate final : public ZRMProtocol {
public:
    bool uploadMonitors(const Value&) override {
        ++batches;
        return true;
    }
    bool uploadLogs(const Value&) override { return true; }
    std::atomic<long> batches{0};
};

class AnsweringUploader final : public NVKUploaderDelegate {
public:
    bool uploadLog(const std::string&) override { return true; }
    bool uploadMonitor(const std::string& text) override {
        bytes += static_cast<long>(text.size());
        return true;
    }
    std::atomic<long> bytes{0};
};

// Arg: 0 the engine's delegate answers, 1 the reporter hands JSON text to an application uploader.
void BM_DrainBatches(benchmark::State& state) {
    auto& config = ZRMConfig::sharedInstance();
    config.setUploadType(ZRMConfig::kUploadTypeManual);
    config.setMonitorIsUpload(true);
    auto delegate = std::make_shared<AnsweringDelegate>();
    std::shared_ptr<NVKReporter> reporter;
    auto uploader = std::make_shared<AnsweringUploader>();
    if (state.range(0) == 0) {
        config.setUploadDelegate(delegate);
    } else {
        reporter = NVKReporter::create();
        reporter->setUploader(uploader);
    }
    if (!emptyMonitorTable()) return state.SkipWithError("cannot prepare the store");

    RawStoreConnection raw;
    for (auto _ : state) {
        state.PauseTiming();
        const bool filled = raw.fill(kBatch * kBatchesPerDrain);
        state.ResumeTiming();
        if (!filled) {
            state.SkipWithError("fill failed");
            break;
        }
        ZRMMonitor::uploadMonitorByManual();
        ZRMUploadManager::shareInstance().waitUntilAllUploadsAreFinished();
    }
    state.counters["batches_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBatchesPerDrain), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * kBatch * kBatchesPerDrain);
    auto left = ZRMCacheManager::getMonitorRecordsWithStartId(0, 1);
    if (!left || !left->empty()) state.SkipWithError("records left after the drain");
    config.setUploadDelegate(nullptr);
}
BENCHMARK(BM_DrainBatches)->Arg(0)->Arg(1)->ArgName("reporter")->UseRealTime()->Unit(benchmark::kMillisecond);

// Fills the monitor table with `rows` records already tried once (the manual upload leaves them),
// or, for rows < 0, with such records until the file is at its size limit.
bool fillTried(int rows) {
    if (!emptyMonitorTable()) return false;
    sqlite3* db = nullptr;
    const std::string path = ZRMCacheManager::shareInstance().databasePath();
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    sqlite3_busy_timeout(db, 5000);
    const std::string& content = sampleContent();
    const std::string pad(rows < 0 ? 8192 : 0, 'p');
    const std::string text = rows < 0 ? "{\"pad\":\"" + pad + "\"}" : content;
    sqlite3_stmt* insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db,
                                  "INSERT INTO monitor_record_table (date, strategy, urgency, uploadFlag, uploadCount, "
                                  "content) VALUES (?, 2, 2, 1, 1, ?)",
                                  -1, &insert, nullptr) == SQLITE_OK;
    for (int chunk = 0; ok; ++chunk) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < 1000 && (rows < 0 || chunk * 1000 + i < rows); ++i) {
            sqlite3_bind_double(insert, 1, platform::Date::now().timeIntervalSince1970);
            sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
            ok = ok && sqlite3_step(insert) == SQLITE_DONE;
            sqlite3_reset(insert);
        }
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (rows >= 0 && (chunk + 1) * 1000 >= rows) break;
        if (rows < 0) {
            sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
            if (std::filesystem::file_size(path) >= ZRMCacheManager::kDatabaseSizeLimit) break;
        }
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return ok;
}

// Storing beside a table of 1k, 10k and 50k records and with the file at its limit (-1): the cost per
// record stays flat.
void BM_MonitorRecordWithTableOf(benchmark::State& state) {
    ZRMConfig::sharedInstance().setMonitorIsSaveInDB(true);
    ZRMConfig::sharedInstance().setUploadType(ZRMConfig::kUploadTypeManual);
    if (!fillTried(static_cast<int>(state.range(0)))) return state.SkipWithError("cannot fill the store");
    const Value& record = sampleRecord();
    for (auto _ : state) {
        for (int i = 0; i < kRowsPerRound; ++i)
            if (!ZRMMonitor::monitorRecord(record)) return state.SkipWithError("record refused");
        drainStore();
    }
    state.SetItemsProcessed(state.iterations() * kRowsPerRound);
    state.counters["file_MiB"] =
        static_cast<double>(std::filesystem::file_size(ZRMCacheManager::shareInstance().databasePath())) / (1 << 20);
    emptyMonitorTable();
}
BENCHMARK(BM_MonitorRecordWithTableOf)->Arg(1000)->Arg(10000)->Arg(50000)->Arg(-1)->ArgName("rows")->UseRealTime()->Unit(benchmark::kMillisecond);

// Draining 1,000 untried records to an uploader that answers at once, beside a table of tried ones.
void BM_DrainWithTableOf(benchmark::State& state) {
    auto& config = ZRMConfig::sharedInstance();
    config.setUploadType(ZRMConfig::kUploadTypeManual);
    config.setMonitorIsUpload(true);
    auto delegate = std::make_shared<AnsweringDelegate>();
    config.setUploadDelegate(delegate);
    if (!fillTried(static_cast<int>(state.range(0)))) return state.SkipWithError("cannot fill the store");
    RawStoreConnection raw;
    for (auto _ : state) {
        state.PauseTiming();
        const bool filled = raw.fill(kBatch * kBatchesPerDrain);
        state.ResumeTiming();
        if (!filled) return state.SkipWithError("fill failed");
        ZRMMonitor::uploadMonitorByManual();
        ZRMUploadManager::shareInstance().waitUntilAllUploadsAreFinished();
    }
    state.SetItemsProcessed(state.iterations() * kBatch * kBatchesPerDrain);
    state.counters["file_MiB"] =
        static_cast<double>(std::filesystem::file_size(ZRMCacheManager::shareInstance().databasePath())) / (1 << 20);
    config.setUploadDelegate(nullptr);
    emptyMonitorTable();
}
BENCHMARK(BM_DrainWithTableOf)->Arg(1000)->Arg(10000)->Arg(50000)->Arg(-1)->ArgName("rows")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::string home = (std::filesystem::temp_directory_path() / "pirelox-bench-XXXXXX").string();
    if (!mkdtemp(home.data())) return 1;
    setenv("PIRELOX_APP_HOME", home.c_str(), 1);
    platform::Settings::shared().set("app.home", home);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The upload engine and the store are process-wide: let them settle before the folder goes.
    ZRMUploadManager::shareInstance().waitUntilAllUploadsAreFinished();
    drainStore();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return 0;
}
