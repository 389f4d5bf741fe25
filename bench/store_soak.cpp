// Soak of the record store and its upload: 8 threads each make `calls` calls a second (one monitor
// record and three log records a call; 0: as fast as they can) for the given seconds while manual
// uploads drain monitor records to an uploader that answers at once. Every second it prints the
// process's RSS, descriptors and threads, the age of the newest monitor record on disk, the records
// stored and uploaded, and the log records that gave way.
// Usage: bench_store_soak [seconds=600] [calls per thread and second=16]
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SoakSampling.h"
#include "monitoring/ZRMCacheManager.h"
#include "monitoring/ZRMConfig.h"
#include "monitoring/ZRMLogger.h"
#include "monitoring/ZRMMonitor.h"
#include "monitoring/ZRMProtocol.h"
#include "monitoring/ZRMUploadManager.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Settings.h"

namespace {

using platform::Value;

// Stands in for the upload server: it accepts each batch and counts its monitor records. The
// counter is atomic because main() reads it for the table while uploads may still be adding to it.
class AnsweringDelegate final : public ZRMProtocol {
public:
    bool uploadMonitors(const Value& batch) override {
        uploaded += static_cast<long>(batch.asArray().size());
        return true;
    }
    bool uploadLogs(const Value&) override { return true; }
    std::atomic<long> uploaded{0};
};

using soak::descriptors;
using soak::newestAge;
using soak::statusField;

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 16;
    std::string home = (std::filesystem::temp_directory_path() / "pirelox-soak-XXXXXX").string();
    if (!mkdtemp(home.data())) return 1;
    platform::Settings::shared().set("app.home", home);

    auto& config = ZRMConfig::sharedInstance();
    config.setUploadType(ZRMConfig::kUploadTypeManual);
    auto delegate = std::make_shared<AnsweringDelegate>();
    config.setUploadDelegate(delegate);
    const std::string path = ZRMCacheManager::shareInstance().databasePath();

    std::atomic<bool> stop{false};
    std::atomic<long> monitors{0}, logs{0}, storedOk{0};
    const std::string pad(300, 'x');
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&, t] {
            const auto start = std::chrono::steady_clock::now();
            for (long i = 0; !stop; ++i) {
                if (calls > 0) std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000 / calls));
                auto m = std::make_shared<ZRMMonitorRecord>();
                m->content = "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + ",\"pad\":\"" + pad + "\"}";
                ZRMCacheManager::cacheMonitor(m, [&](bool ok) { storedOk += ok; });
                ++monitors;
                for (int k = 0; k < 3; ++k) {
                    ZRMLogger::infoRecord(Value::dictionary({{"t", t}, {"i", i}, {"pad", pad}}));
                    ++logs;
                }
            }
        });
    }
    std::thread uploader([&] {
        while (!stop) {
            ZRMMonitor::uploadMonitorByManual();
            ZRMUploadManager::shareInstance().waitUntilAllUploadsAreFinished();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });

    std::printf("s\trss_MiB\tfds\tthreads\tnewest_age_ms\tmonitor_calls\tstored\tuploaded\tlog_calls\tlogs_gave_way\tfile_MiB\n");
    double worstAge = 0;
    long rssFirst = -1, rssMax = 0;
    for (int s = 1; s <= seconds; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long rss = statusField("VmRSS");
        if (s == 5) rssFirst = rss;
        rssMax = std::max(rssMax, rss);
        const double age = newestAge(path);
        if (s > 2) worstAge = std::max(worstAge, age);
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        std::printf("%d\t%.1f\t%ld\t%ld\t%.0f\t%ld\t%ld\t%ld\t%ld\t%llu\t%.1f\n", s, rss / 1024.0, descriptors(),
                    statusField("Threads"), age * 1000, monitors.load(), storedOk.load(), delegate->uploaded.load(),
                    logs.load(), static_cast<unsigned long long>(ZRMCacheManager::shareInstance().droppedLogRecords()),
                    ec ? 0.0 : static_cast<double>(size) / (1 << 20));
        std::fflush(stdout);
    }
    stop = true;
    for (auto& w : writers) w.join();
    uploader.join();
    ZRMUploadManager::shareInstance().waitUntilAllUploadsAreFinished();
    ZRMCacheManager::flush();
    std::printf("summary: rss at 5 s %.1f MiB, max %.1f MiB; worst newest-record age %.0f ms; %ld monitor calls, "
                "%ld stored, %ld uploaded\n",
                rssFirst / 1024.0, rssMax / 1024.0, worstAge * 1000, monitors.load(), storedOk.load(),
                delegate->uploaded.load());
    const auto pace = ZRMCacheManager::shareInstance().pace();
    std::printf("store: %llu records in %.2f s of writing time (%.0f a second of it, busy %.0f%%); uploads' reads held "
                "the database %.2f s (%llu, the store's queue %.2f s, beside it %.2f s), their deletes and rewrites %.2f s (%llu; %llu deletes "
                "in the stores' transactions); stores waited %.2f s for the database (%.1f ms at most); longest hold of a caller %.2f ms\n",
                static_cast<unsigned long long>(pace.storedRecords), pace.writingNanos / 1e9,
                pace.writingNanos > 0 ? pace.storedRecords / (pace.writingNanos / 1e9) : 0.0,
                100.0 * pace.writingNanos / 1e9 / seconds, pace.uploadReadNanos / 1e9,
                static_cast<unsigned long long>(pace.uploadReads), pace.uploadReadQueueNanos / 1e9,
                pace.uploadReadBesideNanos / 1e9,
                pace.uploadWriteNanos / 1e9, static_cast<unsigned long long>(pace.uploadWrites),
                static_cast<unsigned long long>(pace.deletesWithStores), pace.storeWaitNanos / 1e9,
                pace.longestStoreWaitNanos / 1e6, pace.longestHoldNanos / 1e6);
    config.setUploadDelegate(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return 0;
}
