// ZRMCacheManager: the one front of the monitoring record store. Owns "ZRMDatabase.sqlite" in the
// application's Documents folder and both data-access objects; keeps the file under 10 MiB by
// halving the log table; discards monitor records after too many failed uploads.
//
// The file follows the application home: when the home changes (a test program that gives each test
// a home of its own, a host that switches homes), the next operation works on the file of the new
// home, and an operation already running finishes on the old one.
//
// Every operation is a class operation on the singleton. The synchronous form runs on the caller's
// thread. The asynchronous form (same name, completion block last) queues one task on the serial
// queue "ZRMDB.cache.<manager>", which runs the synchronous form and calls the block with its answer
// on that queue; the block may be empty. A block must not wait for another task of that queue.
//
// Stores queued by the asynchronous forms are written together: every store queued while the queue
// is busy goes into the next transaction (at most kMaxStoresPerTransaction, and on a disk short of
// room at most ZRMDatabase::kShortTransactionBytes of records), so a record reaches the
// file within one transaction's time of its store (a few milliseconds) and each completion runs after
// its own record's commit, with its own result, in submission order. Contents left to the store are
// made just before their transaction, by the queue and up to kContentBuilders - 1 helper threads
// together. What waits is bounded (at most kMaxWaitingStores records or kMaxWaitingBytes of content,
// enough for a second or more of a heavy load while the disk stalls): past that, log records give
// way, the lowest level first (their completions answer NO; a console line at most once a second
// counts them). A monitor record never gives way to that bound: it waits for room, on the main thread
// and on the store's own queue not at all, elsewhere at most kMaxMonitorWait, and then goes in
// beyond the bound; only past twice the bound (the disk has taken nothing for seconds) is it lost,
// counted as the records a fault loses. At a normal exit the waiting stores are written and the file
// is closed, leaving no log beside it.
//
// When the file or the disk is full, log rows give way to what is being stored: the oldest half of
// the log table, then the rest, and the store is tried again; monitor rows never give way. Records
// that cannot be stored while the disk refuses writes (full, read-only, failing) are lost; that is
// said once when it starts (a console line) and once when a store succeeds again (a console line and
// one error record of the logger, with how many records were lost or given up, and why). Log rows
// given up to make room are said on the console at most once a minute.
//
// Queries read on a connection beside the store's (see ZRMDatabaseQueue::inReadDatabase), so that
// neither a read nor a store waits for the other; the rows a gateway took are deleted in the next
// stores' transaction (deleteDeliveredMonitors, deleteDeliveredLoggers).
//
// Answers: a boolean that is NO on any failure of the store, or an optional array that is none when
// the store failed (empty when nothing matched). A caller that pages through batches must stop when a
// delete or update answers NO, or it would fetch the same rows again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "monitoring/ZRMLoggerRecordDao.h"
#include "monitoring/ZRMMonitorRecordDao.h"
#include "monitoring/ZRMRecord.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Value.h"

class ZRMCacheManager final : public platform::Object {
public:
    using BoolBlock = std::function<void(bool)>;
    using MonitorRecordsBlock = std::function<void(const std::optional<ZRMMonitorRecords>&)>;
    using LoggerRecordsBlock = std::function<void(const std::optional<ZRMLoggerRecords>&)>;
    using Levels = std::optional<std::vector<std::string>>;

    // The size (the file with its write-ahead log and journal) at which the oldest half of the log
    // table goes.
    static constexpr std::uintmax_t kDatabaseSizeLimit = 10 * 1024 * 1024;
    static constexpr std::size_t kMaxStoresPerTransaction = 1000;
    static constexpr std::size_t kMaxWaitingStores = 16384;
    static constexpr std::size_t kMaxWaitingBytes = 8 * 1024 * 1024;
    static constexpr double kMaxMonitorWait = 0.02;  // seconds
    // How long the delete of a delivered batch waits for stores to go with, while stores come.
    static constexpr double kDeleteWait = 0.02;  // seconds
    static constexpr unsigned kContentBuilders = 3;
    static constexpr std::size_t kRecheckBytes = 256 * 1024;
    static constexpr double kRecheckSeconds = 1.0;

    static ZRMCacheManager& shareInstance();

    // Storing one record (queues the size check first). NO for a null record.
    static bool cacheMonitor(const ZRMMonitorRecordRef& record);
    static void cacheMonitor(const ZRMMonitorRecordRef& record, BoolBlock block);
    static bool cacheLogger(const ZRMLoggerRecordRef& record);
    static void cacheLogger(const ZRMLoggerRecordRef& record, BoolBlock block);
    // The same for a record whose content `content` makes on the store's queue just before the
    // record is written (none: the store fails), so the caller's thread does not build it;
    // `sizeHint` stands in for the content's size in the bound on what waits.
    using ContentBuilder = std::function<std::optional<std::string>()>;
    static void cacheLogger(const ZRMLoggerRecordRef& record, ContentBuilder content, std::size_t sizeHint, BoolBlock block);
    // The same for a monitor record; like every monitor record it never gives way.
    static void cacheMonitor(const ZRMMonitorRecordRef& record, ContentBuilder content, std::size_t sizeHint,
                             BoolBlock block);

    static std::optional<ZRMMonitorRecords> getHighPriorityAndNotUploadedMonitorRecordsWithCount(std::int64_t count);
    static void getHighPriorityAndNotUploadedMonitorRecordsWithCount(std::int64_t count, MonitorRecordsBlock block);
    static std::optional<ZRMMonitorRecords> getMonitorRecordsWithStartId(std::int64_t startId, std::int64_t count);
    static void getMonitorRecordsWithStartId(std::int64_t startId, std::int64_t count, MonitorRecordsBlock block);
    static std::optional<ZRMMonitorRecords> getMonitorRecordsWithStartId(std::int64_t startId, std::int64_t count,
                                                                         std::int32_t uploadFlag);
    static void getMonitorRecordsWithStartId(std::int64_t startId, std::int64_t count, std::int32_t uploadFlag,
                                             MonitorRecordsBlock block);

    // For the upload engine, after a gateway took these rows: deletes them in the transaction of the
    // stores that wait (one of its own when none does), so that a delete costs no commit of its own,
    // and answers once it committed. Only rows of the file that `generation` names (fileGeneration()
    // taken before the rows were read) are deleted: in another file nothing is, and the answer is
    // NO. On the store's own queue it deletes at once. NO for no ids.
    static bool deleteDeliveredMonitors(const std::vector<std::int64_t>& ids, std::uint64_t generation);
    static bool deleteDeliveredLoggers(const std::vector<std::int64_t>& ids, std::uint64_t generation);

    // NO for an empty array.
    static bool deleteMonitor(const ZRMMonitorRecords& records);
    static void deleteMonitor(const ZRMMonitorRecords& records, BoolBlock block);
    // For records whose uploadFlag and uploadCount the caller has already raised: deletes realtime
    // records with uploadCount > 0 and ordinary ones with uploadCount > 2, rewrites the rest. YES for
    // an empty array.
    static bool updateMonitor(const ZRMMonitorRecords& records);
    static void updateMonitor(const ZRMMonitorRecords& records, BoolBlock block);

    // Levels are matched lower-cased; absent or empty means any level.
    static std::optional<ZRMLoggerRecords> getLoggerRecordsWithStartDate(const std::optional<platform::Date>& startDate,
                                                                         const std::optional<platform::Date>& endDate,
                                                                         std::int64_t startId, std::int64_t count,
                                                                         const Levels& levels);
    static void getLoggerRecordsWithStartDate(const std::optional<platform::Date>& startDate,
                                              const std::optional<platform::Date>& endDate, std::int64_t startId,
                                              std::int64_t count, const Levels& levels, LoggerRecordsBlock block);
    static std::optional<ZRMLoggerRecords> getLoggerRecordsWithStartDate(const std::optional<platform::Date>& startDate,
                                                                         const std::optional<platform::Date>& endDate,
                                                                         std::int64_t startId, std::int64_t count,
                                                                         std::int64_t uploadFlag, const Levels& levels);
    static void getLoggerRecordsWithStartDate(const std::optional<platform::Date>& startDate,
                                              const std::optional<platform::Date>& endDate, std::int64_t startId,
                                              std::int64_t count, std::int64_t uploadFlag, const Levels& levels,
                                              LoggerRecordsBlock block);

    // NO for an empty array.
    static bool deleteLogger(const ZRMLoggerRecords& records);
    static void deleteLogger(const ZRMLoggerRecords& records, BoolBlock block);
    static bool updateLogger(const ZRMLoggerRecords& records);
    static void updateLogger(const ZRMLoggerRecords& records, BoolBlock block);

    // Queues the size check: at kDatabaseSizeLimit bytes or more the oldest half of the log table
    // goes ("ZRMCacheManager 日志对半删除失败" on the console when that fails).
    static void adjustDatabaseSize();

    // Returns once every store queued before the call has been written (at once on the store's
    // own queue).
    static void waitForQueuedStores();

    // Blocks until every task queued so far has run, then closes the file (the next operation opens
    // it again). For a host about to remove or switch its home, and at exit.
    static void flush();

    const platform::dispatch::QueueRef& queue() const { return queue_; }
    // Tells one database file from the next (another home, a file set aside, replaced or closed):
    // a row id names one row within one file only.
    std::uint64_t fileGeneration();
    // Of the current home.
    std::string databasePath();
    const std::shared_ptr<ZRMMonitorRecordDao>& monitorRecordDao();
    const std::shared_ptr<ZRMLoggerRecordDao>& loggerRecordDao();

    std::string className() const override { return "ZRMCacheManager"; }

    // Log records that gave way since the process started.
    std::uint64_t droppedLogRecords() const { return dropped_; }
    // Records that could not be stored, and stored log rows given up to make room, since the
    // process started.
    struct Losses {
        std::uint64_t monitors = 0, logs = 0, logRowsGivenUp = 0;
    };
    Losses losses();
    // How the store keeps up, since the process started: records written, the real time spent
    // writing them (of it: making contents, the transactions, the size checks), and the longest a
    // caller of an asynchronous store was held by the store, with how many stores held theirs more
    // than 1 ms and more than 10 ms.
    struct Pace {
        std::uint64_t storedRecords = 0, batches = 0;
        std::int64_t writingNanos = 0, buildingNanos = 0, databaseNanos = 0, checkingNanos = 0;
        std::int64_t longestHoldNanos = 0;
        std::uint64_t holdsOver1ms = 0, holdsOver10ms = 0;
        std::int64_t longestTransactionNanos = 0, longestCheckNanos = 0;
        // What the uploads cost the store: their reads (the time they hold the database, and the
        // store's queue for the reads queued on it), their deletes and rewrites (the time they hold
        // the database), and how long stores waited for the database while others held it.
        std::uint64_t uploadReads = 0, uploadWrites = 0;
        // Deletes of delivered rows handed to the stores' transactions (counted when handed over).
        std::uint64_t deletesWithStores = 0;
        std::int64_t uploadReadNanos = 0, uploadReadQueueNanos = 0, uploadWriteNanos = 0;
        std::int64_t uploadReadBesideNanos = 0;  // reads on the connection beside the store's
        std::int64_t storeWaitNanos = 0, longestStoreWaitNanos = 0;
    };
    Pace pace() const;

private:
    struct PendingStore {
        ZRMMonitorRecordRef monitor;
        ZRMLoggerRecordRef logger;
        ContentBuilder content;  // of the record, made before it is written
        BoolBlock block;
        int level = 0;  // of a log record: 0 verbose … 4 error
        std::size_t bytes = 0;
        bool gaveWay = false;
    };
    struct PendingDelete {
        bool monitors = false;
        std::vector<std::int64_t> ids;
        std::uint64_t generation = 0;
        BoolBlock block;
        std::uint64_t ticket = 0;
    };
    struct StoreBatch {
        std::vector<PendingStore> stores;
        std::vector<PendingDelete> deletes;
    };
    // Where a log store waits: its batch and its place there.
    struct WaitingLog {
        StoreBatch* batch;
        std::size_t index;
    };

    ZRMCacheManager();
    static void submit(std::function<void()> task);
    void enqueueStore(PendingStore store);
    // The open batch, or a new one queued; under pendingMutex_.
    StoreBatch& openBatchLocked(bool forStore);
    bool deleteDelivered(bool monitors, const std::vector<std::int64_t>& ids, std::uint64_t generation);
    // NO when the store gave way and has no completion to run; `lost` is set for a monitor record
    // that could not wait.
    bool makeRoom(PendingStore& store, std::unique_lock<std::mutex>& lk, bool& lost);
    bool overBoundLocked(const PendingStore& store, std::size_t factor) const;
    void buildContents(std::vector<PendingStore>& stores, const std::vector<std::size_t>& live, std::vector<char>& built);
    void writeBatch(const std::shared_ptr<StoreBatch>& batch);
    static void closeAtExit();
    static Levels lowercased(const Levels& levels);
    void checkDatabaseSize();
    // The database's room maker: finds room the disk has again, or gives up log rows (the oldest
    // half, twice, then all).
    bool giveUpLogRows(ZRMDatabase& db, int round);
    // A fault phase: from the first record lost (or log rows given up) to the next stored record.
    void noteLost(std::size_t monitors, std::size_t logs, const std::string& reason);
    void noteGivenUp(std::int64_t rows);
    void noteStored();
    // Points both data-access objects at the file of the current home when the home has changed.
    void followHome();

    platform::dispatch::QueueRef queue_;
    std::mutex pendingMutex_;  // also orders the tasks of queue_
    std::condition_variable roomCv_;
    std::shared_ptr<StoreBatch> openBatch_;             // the last batch queued, still taking stores
    std::vector<std::shared_ptr<StoreBatch>> waiting_;  // queued, not yet taken by their task
    std::vector<PendingDelete> parkedDeletes_;          // waiting for the next batch of stores
    std::uint64_t deleteTickets_ = 0;
    std::chrono::steady_clock::rep lastStoreQueued_ = 0;
    std::size_t waitingStores_ = 0, waitingBytes_ = 0;
    std::deque<WaitingLog> waitingLogs_[5];  // by level, oldest first
    std::uint64_t droppedSinceLine_ = 0;
    std::int64_t lastDropLine_ = 0;
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> storedRecords_{0}, batches_{0}, holdsOver1ms_{0}, holdsOver10ms_{0};
    // The size check's looks at the free space (touched on the queue only).
    std::size_t writtenSinceCheck_ = 0;
    std::chrono::steady_clock::time_point lastFullCheck_{};
    std::int64_t sizeOnDisk();
    std::atomic<std::int64_t> longestTransactionNanos_{0}, longestCheckNanos_{0};
    std::atomic<std::int64_t> writingNanos_{0}, buildingNanos_{0}, databaseNanos_{0}, checkingNanos_{0}, longestHoldNanos_{0};
    void noteHold(std::int64_t nanos);
    std::atomic<std::uint64_t> uploadReads_{0}, uploadWrites_{0}, deletesWithStores_{0};
    std::atomic<std::int64_t> uploadReadNanos_{0}, uploadReadQueueNanos_{0}, uploadWriteNanos_{0}, uploadReadBesideNanos_{0};
    std::atomic<std::int64_t> storeWaitNanos_{0}, longestStoreWaitNanos_{0};
    void noteUploadRead(std::int64_t heldNanos, std::int64_t besideNanos);
    void noteUploadWrite(std::int64_t heldNanos);
    template <class F>
    static auto readForUpload(F&& read);
    template <class F>
    static bool writeForUpload(F&& write);
    // Runs `read` on the store's queue and hands its answer to `block`, counting the queue's time.
    template <class Read, class Block>
    static void submitUploadRead(Read read, Block block);
    std::atomic<bool> exiting_{false};
    struct LossPhase {
        bool open = false;
        std::uint64_t monitors = 0, logs = 0, givenUp = 0;
        std::string reason;
    };
    std::mutex lossMutex_;
    LossPhase phase_;
    std::uint64_t givenUpSinceLine_ = 0;
    std::int64_t lastGivenUpLine_ = 0;
    Losses losses_;
    std::atomic<bool> phaseOpen_{false};
    std::mutex homeMutex_;
    std::string home_;
    std::string databasePath_;
    std::shared_ptr<ZRMDatabaseQueue> database_;
    std::shared_ptr<ZRMMonitorRecordDao> monitorRecordDao_;
    std::shared_ptr<ZRMLoggerRecordDao> loggerRecordDao_;
};
