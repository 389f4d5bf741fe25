// Soak of the facade: 8 application threads each call getVerifyTokenWithTimeout in turn, as fast as
// the answers come, for the given seconds, on a China Telecom phone whose gateway switches at random
// every quarter second among answering, silence, early close, reset, 500, non-JSON and slow answers,
// with redirects (302 hops) among the answers. The gateways (the maker's too, which takes the uploads)
// run in a process of their own, so the figures are the library's alone. Every second it prints the
// RSS, descriptors and threads, the age of the newest monitor record on disk, the calls answered, the
// uploads the maker's gateway received, the records the store wrote that second, the log records that
// gave way and the longest a caller was held by a store so far; at the end, whether every call was
// answered exactly once, in time (its time-out and half a second) and on the main thread, and the
// store's throughput: records written per second of the run, and per second of its writing time.
//
// With --paced RATE, each round also has a paced run after the soak: the gateway answers without
// faults and the threads together start RATE calls a second on a fixed schedule, for --paced-seconds
// (20 unless given). A caller waits for its answer before it takes its next slot, so the paced run has
// one thread for each 100 ms of calls (at least 8): each has 100 ms for a call, and the run reaches
// its rate unless calls take longer than that; the slots missed are counted. With --rounds N the soak (and the paced run) are repeated N times; every run is
// an application process of its own, and a table of all runs ends the output.
//
// With --kill-after S the application is killed (SIGKILL) after S seconds; then the verification
// records on disk and uploaded are set against the calls answered before the kill.
//
// Usage: bench_facade_soak [seconds=600] [--paced RATE] [--paced-seconds P] [--rounds N] [--kill-after S]
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SoakSampling.h"
#include "FacadeRig.h"
#include "monitoring/ZRMCacheManager.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/JSON.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kThreads = 8;          // the soak's callers
constexpr double kPacedSlotSeconds = 0.1;  // how long a paced caller has for each of its calls
constexpr double kTimeout = 2.0;
constexpr std::size_t kIdSlots = 400000;
constexpr std::size_t kIdBytes = 40;

// Shared between the three processes (an anonymous shared mapping made before the forks).
// One run's figures, written by its application process.
struct RunFigures {
    long calls = 0, answered = 0, unanswered = 0, duplicates = 0, late = 0, offMain = 0, missedSlots = 0;
    int threads = 0;
    double seconds = 0, callingSeconds = 0;
    unsigned long long gaveWay = 0, stored = 0;
    unsigned long long holdsOver1ms = 0, holdsOver10ms = 0;
    double writingSeconds = 0, buildingSeconds = 0, databaseSeconds = 0, checkingSeconds = 0, longestHoldMs = 0;
    double rssAt10 = 0, rssMax = 0;
    long uploads = 0;
    unsigned long long uploadReads = 0, uploadWrites = 0, deletesWithStores = 0;
    double uploadReadSeconds = 0, uploadReadQueueSeconds = 0, uploadWriteSeconds = 0, storeWaitSeconds = 0;
    double uploadReadBesideSeconds = 0;
    double longestStoreWaitMs = 0;
};

struct Shared {
    std::atomic<int> faults{1};            // the gateway's faults are on
    RunFigures figures;
    std::atomic<long> uploads{0};          // upload calls the maker's gateway answered
    std::atomic<long> uploadedRecords{0};  // verification records in them
    std::atomic<long> answered{0};         // calls answered (kill mode: their request ids below)
    std::atomic<long> uploadedIds{0};
    char answeredId[kIdSlots][kIdBytes];
    char uploadedId[kIdSlots][kIdBytes];
};

Shared* shared = nullptr;
bool keepIds = false;

void putId(char (*slots)[kIdBytes], std::atomic<long>& count, const std::string& id) {
    const long i = count.fetch_add(1);
    if (i < static_cast<long>(kIdSlots)) std::snprintf(slots[i], kIdBytes, "%s", id.c_str());
}

using soak::descriptors;
using soak::newestAge;
using soak::statusField;

// The request ids of the application's verification records ("sdk.ctcc.getoken") in JSON text of
// one record or of a batch: each record's "action" comes before its "u" object (keys are sorted).
std::vector<std::string> verificationIds(const std::string& text) {
    static const std::regex token(R"re(action\\*"\s*:\s*\\*"([a-z.]+)|requestId\\*"\s*:\s*\\*"([0-9A-Fa-f-]{36}))re");
    std::vector<std::string> out;
    bool verification = false;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), token); it != std::sregex_iterator(); ++it) {
        if ((*it)[1].matched) verification = (*it)[1].str() == "sdk.ctcc.getoken";
        else if (verification) {
            out.push_back((*it)[2].str());
            verification = false;
        }
    }
    return out;
}

// ---- the gateways' process ----

[[noreturn]] void runGateways(int settingsOut, int stopIn) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    facaderig::Gateways gw;
    auto& telecom = *gw.telecom;
    std::mutex rngMutex;
    std::mt19937 rng(12345);
    telecom.setPreAuthScript([&](gateways::TelecomGateway& g, const gateways::TelecomGateway::PreAuth& pa) {
        int pick;
        {
            std::lock_guard lk(rngMutex);
            pick = static_cast<int>(rng() % 6);
        }
        if (pick == 0 && shared->faults) return g.hopAnswer(g.baseURL(pa.tls), pa.randomKey, 2);  // redirects, then the answer
        return g.successAnswer(pa.randomKey);
    });
    std::string lines;
    for (const char* key : {"vorp.baseURL", "vorp.publicKey", "tls.caFile", "quillon.preauthBaseURL"}) {
        std::string v = platform::Settings::shared().value(key);
        for (auto& c : v)
            if (c == '\n') c = '\x01';
        lines += std::string(key) + "\t" + v + "\n";
    }
    lines += "READY\n";
    if (write(settingsOut, lines.data(), lines.size()) < 0) _exit(1);
    close(settingsOut);

    std::atomic<bool> stop{false};
    std::thread switcher([&] {
        using gateways::Fault;
        std::mt19937 r(777);
        while (!stop) {
            const int pick = shared->faults ? static_cast<int>(r() % 10) : 9;
            Fault f = Fault::None;
            double delay = 0;
            switch (pick) {
            case 0: f = Fault::Delay, delay = 8; break;     // silence past the time-out
            case 1: f = Fault::CloseWithoutAnswer; break;
            case 2: f = Fault::Reset; break;
            case 3: f = Fault::Status500; break;
            case 4: f = Fault::NotJSON; break;
            case 5: f = Fault::Delay, delay = 0.8; break;   // slow, within the time-out
            default: break;                                   // answering
            }
            for (bool tls : {true, false}) {
                if (delay > 0) telecom.server(tls).setDelaySeconds(delay);
                telecom.server(tls).setFault(f);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    std::thread counter([&] {
        std::size_t seen = 0;
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const auto uploads = gw.maker->uploads();
            for (; seen < uploads.size(); ++seen) {
                const auto ids = verificationIds(platform::writeJSON(uploads[seen]).value_or(""));
                shared->uploadedRecords += static_cast<long>(ids.size());
                if (keepIds)
                    for (const auto& id : ids) putId(shared->uploadedId, shared->uploadedIds, id);
            }
            shared->uploads = static_cast<long>(uploads.size());
        }
    });
    char c;
    while (read(stopIn, &c, 1) > 0) {
    }
    stop = true;
    switcher.join();
    counter.join();
    _exit(0);
}

// ---- the application's process ----

// One call; its block may run after its caller stopped waiting, so the block shares it.
struct Call {
    SteadyClock::time_point start;
    std::atomic<int> answers{0};
    std::mutex m;
    std::condition_variable cv;
};

// rate: calls a second started by all threads together on a fixed schedule; 0: as fast as answered.
int runApplication(int seconds, const std::string& home, double rate = 0) {
    if (!facaderig::usePhone()) return 2;
    const std::string started = facaderig::startFacade();
    if (started != "600000") {
        std::fprintf(stderr, "setAuthSDKInfo answered %s\n", started.c_str());
        return 2;
    }
    auto& store = ZRMCacheManager::shareInstance();
    const std::string path = store.databasePath();
    auto& sdk = GQCommonHandler::sharedInstance();
    const auto paceBefore = store.pace();
    const long uploadsBefore = shared->uploads.load();

    const auto runStart = SteadyClock::now();
    std::atomic<bool> stop{false};
    std::mutex callsMutex;
    std::vector<std::shared_ptr<Call>> pending;  // not answered when their caller stopped waiting
    std::atomic<long> made{0}, duplicates{0}, offMainCount{0}, lateCount{0}, missed{0};
    std::vector<std::thread> app;
    std::atomic<int> finished{0};
    const int threads = rate > 0 ? std::max(kThreads, static_cast<int>(std::ceil(rate * kPacedSlotSeconds))) : kThreads;
    if (rate > 0) std::printf("paced: %d callers, each with a slot every %.0f ms\n", threads, 1000.0 * threads / rate);
    for (int t = 0; t < threads; ++t) {
        app.emplace_back([&, t] {
            struct Done {
                std::atomic<int>& n;
                ~Done() { ++n; }
            } done{finished};
            // Thread t takes every threads-th slot of the schedule; a slot missed is skipped.
            const auto interval = std::chrono::duration_cast<SteadyClock::duration>(
                std::chrono::duration<double>(rate > 0 ? threads / rate : 0));
            auto next = runStart + interval * t / threads;
            while (!stop) {
                if (rate > 0) {
                    std::this_thread::sleep_until(next);
                    next += interval;
                    for (; next < SteadyClock::now(); next += interval) ++missed;
                    if (stop) break;
                }
                auto call = std::make_shared<Call>();
                call->start = SteadyClock::now();
                ++made;
                sdk.getVerifyTokenWithTimeout(kTimeout, [&, call](const platform::Dictionary& d) {
                    if (!platform::dispatch::MainQueue::isMainThread()) ++offMainCount;
                    const double took = std::chrono::duration<double>(SteadyClock::now() - call->start).count();
                    if (took > kTimeout + 0.5) {
                        ++lateCount;
                        std::fprintf(stderr, "late: %.0f ms (%s), made %.1f s into the run\n", took * 1000,
                                     platform::stringValue(d, "resultCode").c_str(),
                                     std::chrono::duration<double>(call->start - runStart).count());
                    }
                    if (call->answers.fetch_add(1) > 0) {
                        ++duplicates;
                        return;
                    }
                    if (keepIds) putId(shared->answeredId, shared->answered, platform::stringValue(d, "requestId"));
                    else ++shared->answered;
                    std::lock_guard lk(call->m);
                    call->cv.notify_all();
                });
                std::unique_lock lk(call->m);
                call->cv.wait_for(lk, std::chrono::duration<double>(kTimeout + 5), [&] { return call->answers.load() > 0 || stop; });
                if (call->answers.load() == 0) {
                    std::lock_guard plk(callsMutex);
                    pending.push_back(call);
                }
            }
        });
    }

    std::thread sampler([&] {
        std::printf("s\trss_MiB\tfds\tthreads\tnewest_age_ms\tcalls\tanswered\tper_s\tuploads\tuploaded_records\tstored_per_s\tlogs_gave_way\tlongest_hold_ms\n");
        long lastAnswered = 0;
        std::uint64_t lastStored = paceBefore.storedRecords;
        double worstAge = 0;
        long rssFirst = -1, rssMax = 0;
        for (int s = 1; s <= seconds && !stop; ++s) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const long rss = statusField("VmRSS");
            if (s == std::min(10, seconds)) rssFirst = rss;
            rssMax = std::max(rssMax, rss);
            const double age = newestAge(path);
            if (s > 5) worstAge = std::max(worstAge, age);
            const long answered = shared->answered.load();
            const auto pace = store.pace();
            std::printf("%d\t%.1f\t%ld\t%ld\t%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%llu\t%llu\t%.2f\n", s, rss / 1024.0, descriptors(),
                        statusField("Threads"), age < 0 ? "empty" : std::to_string(std::lround(age * 1000)).c_str(), made.load(), answered, answered - lastAnswered,
                        shared->uploads.load(), shared->uploadedRecords.load(),
                        static_cast<unsigned long long>(pace.storedRecords - lastStored),
                        static_cast<unsigned long long>(store.droppedLogRecords()), pace.longestHoldNanos / 1e6);
            std::fflush(stdout);
            lastAnswered = answered;
            lastStored = pace.storedRecords;
        }
        std::printf("rss at 10 s %.1f MiB, max %.1f MiB; worst newest-record age after 5 s %.0f ms\n", rssFirst / 1024.0,
                    rssMax / 1024.0, worstAge * 1000);
        shared->figures.rssAt10 = rssFirst / 1024.0;
        shared->figures.rssMax = rssMax / 1024.0;
        stop = true;
    });

    // Results arrive on the main queue, which this thread runs until every caller has its answer.
    platform::dispatch::MainQueue::shared().runUntil([&] { return stop.load() && finished.load() == threads; },
                                                     seconds + 60);
    sampler.join();
    for (auto& t : app) t.join();
    const double calling = std::chrono::duration<double>(SteadyClock::now() - runStart).count();
    // Every call made has had its time-out and more to answer.
    platform::dispatch::MainQueue::shared().runUntil([] { return false; }, kTimeout + 2);
    long unanswered = 0;
    for (const auto& c : pending) unanswered += c->answers.load() == 0;
    const long offMain = offMainCount.load(), late = lateCount.load();
    const double ran = std::chrono::duration<double>(SteadyClock::now() - runStart).count();
    const auto pace = store.pace();
    auto& f = shared->figures;
    f.calls = made.load();
    f.answered = shared->answered.load();
    f.unanswered = unanswered;
    f.duplicates = duplicates.load();
    f.late = late;
    f.offMain = offMain;
    f.missedSlots = missed.load();
    f.threads = threads;
    f.seconds = ran;
    f.callingSeconds = calling;
    f.gaveWay = store.droppedLogRecords();
    f.stored = pace.storedRecords - paceBefore.storedRecords;
    f.writingSeconds = static_cast<double>(pace.writingNanos - paceBefore.writingNanos) / 1e9;
    f.buildingSeconds = static_cast<double>(pace.buildingNanos - paceBefore.buildingNanos) / 1e9;
    f.databaseSeconds = static_cast<double>(pace.databaseNanos - paceBefore.databaseNanos) / 1e9;
    f.checkingSeconds = static_cast<double>(pace.checkingNanos - paceBefore.checkingNanos) / 1e9;
    f.longestHoldMs = pace.longestHoldNanos / 1e6;
    f.holdsOver1ms = pace.holdsOver1ms - paceBefore.holdsOver1ms;
    f.holdsOver10ms = pace.holdsOver10ms - paceBefore.holdsOver10ms;
    f.uploads = shared->uploads.load() - uploadsBefore;
    f.uploadReads = pace.uploadReads - paceBefore.uploadReads;
    f.uploadWrites = pace.uploadWrites - paceBefore.uploadWrites;
    f.deletesWithStores = pace.deletesWithStores - paceBefore.deletesWithStores;
    f.uploadReadSeconds = static_cast<double>(pace.uploadReadNanos - paceBefore.uploadReadNanos) / 1e9;
    f.uploadReadBesideSeconds = static_cast<double>(pace.uploadReadBesideNanos - paceBefore.uploadReadBesideNanos) / 1e9;
    f.uploadReadQueueSeconds = static_cast<double>(pace.uploadReadQueueNanos - paceBefore.uploadReadQueueNanos) / 1e9;
    f.uploadWriteSeconds = static_cast<double>(pace.uploadWriteNanos - paceBefore.uploadWriteNanos) / 1e9;
    f.storeWaitSeconds = static_cast<double>(pace.storeWaitNanos - paceBefore.storeWaitNanos) / 1e9;
    f.longestStoreWaitMs = pace.longestStoreWaitNanos / 1e6;
    std::printf("summary: %ld calls by %d threads (%.0f a second), %ld answered, %ld unanswered, %ld answered twice or more, "
                "%ld late, %ld off the main thread; %ld paced slots missed; %ld uploads with %ld verification records\n",
                made.load(), threads, made.load() / calling, shared->answered.load(), unanswered, duplicates.load(), late, offMain,
                f.missedSlots, shared->uploads.load(), shared->uploadedRecords.load());
    std::printf("store: %llu records written, %.0f a second of the run, %.0f a second of writing time (busy %.0f%%); "
                "%llu log records gave way; a caller held %.2f ms at most (%llu stores over 1 ms, %llu over 10 ms)\n",
                f.stored, f.stored / ran, f.writingSeconds > 0 ? f.stored / f.writingSeconds : 0.0,
                100 * f.writingSeconds / ran, f.gaveWay, f.longestHoldMs, f.holdsOver1ms, f.holdsOver10ms);
    std::printf("store's time: %.1f s making contents and %.1f s in %llu transactions (writing time %.1f s); %.1f s in "
                "size checks\n",
                f.buildingSeconds, f.databaseSeconds, static_cast<unsigned long long>(pace.batches - paceBefore.batches),
                f.writingSeconds, f.checkingSeconds);
    std::printf("longest transaction %.1f ms, longest size check %.1f ms\n", pace.longestTransactionNanos / 1e6,
                pace.longestCheckNanos / 1e6);
    std::printf("uploads' cost to the store: %llu reads holding the database %.2f s (the store's queue %.2f s; %.2f s "
                "read beside it), %llu deletes and rewrites holding it %.2f s, %llu deletes in the stores' transactions; "
                "stores waited %.2f s for the database (%.1f ms at most)\n",
                f.uploadReads, f.uploadReadSeconds, f.uploadReadQueueSeconds, f.uploadReadBesideSeconds, f.uploadWrites,
                f.uploadWriteSeconds, f.deletesWithStores, f.storeWaitSeconds, f.longestStoreWaitMs);
    facaderig::removeHome(home);
    return unanswered == 0 && duplicates == 0 && late == 0 && offMain == 0 ? 0 : 1;
}

// ---- after a kill ----

void countAfterKill(const std::string& path) {
    std::set<std::string> answered, stored;
    const long n = std::min<long>(shared->answered.load(), kIdSlots);
    for (long i = 0; i < n; ++i) answered.insert(shared->answeredId[i]);
    long onDisk = 0;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT content FROM monitor_record_table", -1, &stmt, nullptr) == SQLITE_OK)
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                for (const auto& id : verificationIds(text ? text : "")) {
                    stored.insert(id);
                    ++onDisk;
                }
            }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    const long up = std::min<long>(shared->uploadedIds.load(), kIdSlots);
    for (long i = 0; i < up; ++i) stored.insert(shared->uploadedId[i]);
    long lost = 0;
    for (const auto& id : answered) lost += stored.count(id) == 0;
    std::printf("after the kill: %zu calls answered; their verification records: %zu on disk or uploaded (%ld on disk, "
                "%ld uploaded), %ld missing\n",
                answered.size(), answered.size() - lost, onDisk, up, lost);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 600;
    int killAfter = 0, pacedSeconds = 20, rounds = 1;
    double pacedRate = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--kill-after" && i + 1 < argc) killAfter = std::atoi(argv[++i]);
        else if (a == "--paced" && i + 1 < argc) pacedRate = std::atof(argv[++i]);
        else if (a == "--paced-seconds" && i + 1 < argc) pacedSeconds = std::atoi(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else seconds = std::atoi(argv[i]);
    }
    keepIds = killAfter > 0;
    if (killAfter > 0) seconds = killAfter + 3600;
    void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return 1;
    shared = new (mem) Shared;
    const std::string home = facaderig::makeHome("pirelox-facade-soak");

    int settingsPipe[2], stopPipe[2];
    if (pipe(settingsPipe) != 0 || pipe(stopPipe) != 0) return 1;
    const pid_t gatewaysPid = fork();
    if (gatewaysPid == 0) {
        close(settingsPipe[0]);
        close(stopPipe[1]);
        runGateways(settingsPipe[1], stopPipe[0]);
    }
    close(settingsPipe[1]);
    close(stopPipe[0]);
    std::string text;
    char buf[4096];
    for (ssize_t n; text.find("READY\n") == std::string::npos && (n = read(settingsPipe[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    close(settingsPipe[0]);
    for (std::size_t from = 0, nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
        const std::string line = text.substr(from, nl - from);
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string v = line.substr(tab + 1);
        for (auto& c : v)
            if (c == '\x01') c = '\n';
        platform::Settings::shared().set(line.substr(0, tab), v);
    }

    int rc = 0;
    if (killAfter <= 0) {
        struct Row {
            std::string kind;
            RunFigures f;
            int rc;
        };
        std::vector<Row> rows;
        for (int round = 1; round <= rounds; ++round) {
            for (const bool paced : {false, true}) {
                if (paced && pacedRate <= 0) continue;
                shared->faults = paced ? 0 : 1;
                shared->answered = 0;
                shared->figures = RunFigures{};
                std::printf("== round %d: %s ==\n", round,
                            paced ? ("paced, " + std::to_string(std::lround(pacedRate)) + " calls/s, no faults").c_str()
                                  : "soak, as fast as answered, faults");
                std::fflush(stdout);
                const pid_t appPid = fork();
                if (appPid == 0) {
                    const std::string runHome = facaderig::makeHome("pirelox-facade-soak-run");
                    std::fflush(stdout);
                    const int appRc = runApplication(paced ? pacedSeconds : seconds, runHome, paced ? pacedRate : 0);
                    std::fflush(stdout);
                    _exit(appRc);
                }
                int status = 0;
                waitpid(appPid, &status, 0);
                const int runRc = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
                rc = rc != 0 ? rc : runRc;
                rows.push_back({paced ? "paced " + std::to_string(std::lround(pacedRate)) + "/s" : "soak", shared->figures, runRc});
            }
        }
        std::printf("\nrun\tkind\tthreads\tseconds\tcalls\tcalls_per_s\tslots_missed\tuploads\tgave_way\tstored\tstored_per_s\t"
                    "stored_per_writing_s\tbusy_pct\tlongest_hold_ms\tholds_over_10ms\trss_10s_MiB\trss_max_MiB\tall_answered_once\t"
                    "upload_read_s\tupload_write_s\tstore_waited_s\n");
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& f = rows[i].f;
            std::printf("%zu\t%s\t%d\t%.0f\t%ld\t%.0f\t%ld\t%ld\t%llu\t%llu\t%.0f\t%.0f\t%.0f\t%.2f\t%llu\t%.1f\t%.1f\t%s\t%.2f\t%.2f\t%.2f\n", i + 1,
                        rows[i].kind.c_str(), f.threads, f.seconds, f.calls, f.calls / std::max(f.callingSeconds, 1e-9), f.missedSlots,
                        f.uploads, f.gaveWay,
                        f.stored, f.stored / std::max(f.seconds, 1e-9), f.writingSeconds > 0 ? f.stored / f.writingSeconds : 0.0,
                        100 * f.writingSeconds / std::max(f.seconds, 1e-9), f.longestHoldMs, f.holdsOver10ms, f.rssAt10, f.rssMax,
                        rows[i].rc == 0 ? "yes" : "NO", f.uploadReadSeconds, f.uploadWriteSeconds, f.storeWaitSeconds);
        }
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    } else {
        const pid_t appPid = fork();
        if (appPid == 0) _exit(runApplication(seconds, home));
        std::this_thread::sleep_for(std::chrono::seconds(killAfter));
        const long answeredAtKill = shared->answered.load();
        kill(appPid, SIGKILL);
        waitpid(appPid, nullptr, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the gateways' counter catches up
        std::printf("killed after %d s with %ld calls answered\n", killAfter, answeredAtKill);
        countAfterKill(home + "/Documents/ZRMDatabase.sqlite");
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
        rc = 0;
    }
    close(stopPipe[1]);
    waitpid(gatewaysPid, nullptr, 0);
    return rc;
}
