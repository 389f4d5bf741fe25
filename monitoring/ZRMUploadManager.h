// ZRMUploadManager: the scheduler of the monitoring uploads. It takes stored records in batches of 20,
// hands them to ZRMConfig's upload delegate and deletes, marks or discards them by the answer.
//
// Three operation queues, one operation at a time each: monitor uploads (on demand, or one batch per
// tick of the 12 s timer of upload type 1), retries of failed monitor records, and log uploads. An
// operation blocks its queue's thread while it waits for the store and for the delegate.
//
// A monitor upload is queued only when monitor upload is on, its queue is idle and the rate limiter
// does not refuse (probed without counting), all decided as one step with the queueing, so two
// callers never queue two uploads of the same kind. Log uploads queue behind one another.
//
// A pass reads its batch once the stores queued before it are written, beside the stores that follow;
// the delete of a delivered batch goes into the stores' next transaction, and the pass waits for it.
//
// A batch the delegate did not take counts as one failed attempt for each of its records: a realtime
// record is discarded after its first, an ordinary one after its third; failed log records stay. A
// record whose content is not a JSON object is deleted unsent. When the store cannot delete or
// rewrite a batch, the upload ends there instead of sending the same records again. A row the
// delegate took whose delete failed is never sent again by this process: it is left out of every
// later batch, and its delete is tried again before each batch of its kind until it succeeds. (The
// rows are kept in memory, as the store cannot write: a process that starts before their delete
// succeeded sends them once more.)
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "monitoring/ZRMRecord.h"
#include "monitoring/ZRMUploadProtect.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

class ZRMUploadManager {
public:
    static constexpr std::int64_t kBatchSize = 20;
    static constexpr double kTimerInterval = 12.0;

    struct UploadResult {
        bool zrmIsLimit = false;
        bool zrmIsSuccess = false;
        bool storeFailed = false;  // the store refused to delete or rewrite the batch
    };

    static ZRMUploadManager& shareInstance();

    // Upload type 1 only: starts the repeating timer unless it runs. The timer runs on a thread of
    // the manager's own, its time read from platform::Clock.
    static void startLooper();
    static void stopLooper();

    static void uploadMonitorByManual();
    // Tries again the deletes of delivered rows that failed (a store went through, so the disk
    // writes again). Nothing to do costs one atomic read.
    static void retryFailedDeletes();
    // Retries the monitor and log records whose upload failed before.
    static void uploadFailedData();
    // Hands a limit dictionary to the limiter; anything that is not a dictionary is ignored.
    static void setLimitConfig(const platform::Value& limitConfig);
    static void uploadLoggerRecordsWithStartDate(const std::optional<platform::Date>& startDate,
                                                 const std::optional<platform::Date>& endDate,
                                                 const std::optional<std::vector<std::string>>& levels);

    ZRMUploadProtect& protect() { return protect_; }
    platform::dispatch::OperationQueue& monitorQueue() { return monitorQueue_; }
    platform::dispatch::OperationQueue& failedMonitorQueue() { return failedMonitorQueue_; }
    platform::dispatch::OperationQueue& logQueue() { return logQueue_; }
    bool isLooperRunning() const;

    // Id cursors: they only grow while the process runs.
    std::uint64_t maxLoggerId() const { return maxLoggerId_; }
    std::uint64_t maxFailedMonitorId() const { return maxFailedMonitorId_; }
    std::uint64_t maxFailedLoggerId() const { return maxFailedLoggerId_; }

    // Blocks until the three queues have no operation (tests, orderly shutdown of a host).
    void waitUntilAllUploadsAreFinished();

    // One batch each, of the store's current file; the records are changed in place (uploadFlag,
    // uploadCount) when they failed.
    UploadResult uploadMonitorRecords(const ZRMMonitorRecords& records);
    UploadResult uploadLoggerRecords(const ZRMLoggerRecords& records);

private:
    enum class Mode { Normal, Failed };

    ZRMUploadManager();

    // Queues the operation when the start check passes, as one step.
    bool addMonitorOperationIfIdle(platform::dispatch::OperationQueue& queue, platform::dispatch::Task operation);
    bool isLimitedProbe();
    bool isLimitedCounted();
    // Answers YES when another pass should follow.
    bool monitorPass(Mode mode);
    void logTask(Mode mode, std::optional<platform::Date> startDate, std::optional<platform::Date> endDate,
                 std::optional<std::vector<std::string>> levels);
    void timerTick();
    void stopTimer();

    // Rows delivered whose delete failed, of one store file.
    struct Undeleted {
        std::uint64_t generation = 0;
        std::set<std::int64_t> ids;
    };
    // Tries their deletes again; YES when none is left. `tried` gets the ids it tried (rows fetched
    // before are still left out of a batch by them).
    bool deleteUndelivered(Undeleted& rows, bool monitors, std::set<std::int64_t>* tried = nullptr);
    void noteUndeleted(Undeleted& rows, const std::vector<std::int64_t>& ids, std::uint64_t generation);
    // `generation`: the store's file generation taken before the records were read; a delivered
    // batch is deleted only from that file.
    UploadResult uploadMonitorBatch(const ZRMMonitorRecords& records, std::uint64_t generation);
    UploadResult uploadLoggerBatch(const ZRMLoggerRecords& records, std::uint64_t generation);

    std::mutex undeletedMutex_;
    Undeleted undeletedMonitors_, undeletedLogs_;
    std::atomic<bool> anyUndeleted_{false};

    ZRMUploadProtect protect_;
    platform::dispatch::OperationQueue monitorQueue_;
    platform::dispatch::OperationQueue failedMonitorQueue_;
    platform::dispatch::OperationQueue logQueue_;
    std::mutex startMutex_;  // the start check and the queueing of monitor uploads

    platform::dispatch::QueueRef timerQueue_;
    mutable std::mutex timerMutex_;
    std::shared_ptr<platform::dispatch::TimerSource> timer_;

    std::atomic<std::uint64_t> maxLoggerId_{0};
    std::atomic<std::uint64_t> maxFailedMonitorId_{0};
    std::atomic<std::uint64_t> maxFailedLoggerId_{0};
};
