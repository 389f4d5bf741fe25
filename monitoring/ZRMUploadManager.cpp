#include "monitoring/ZRMUploadManager.h"

#include <algorithm>

#include "monitoring/ZRMCacheManager.h"
#include "monitoring/ZRMConfig.h"
#include "monitoring/ZRMUtil.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;
using platform::dispatch::OperationQueue;
using platform::dispatch::Task;

namespace {

// Moves the cursor to the highest id of the batch; it never goes back.
template <class Ref>
void raiseCursor(std::atomic<std::uint64_t>& cursor, const std::vector<Ref>& records) {
    // Starting at 0 keeps the later cast to unsigned harmless, and a batch of null records leaves
    // the cursor alone. With ids 7, 12, 9 and a cursor of 10 the result is 12; a cursor already at
    // 15 stays at 15.
    std::int64_t id = 0;
    for (const auto& r : records)
        if (r) id = std::max(id, r->recordId);
    const auto v = static_cast<std::uint64_t>(id);
    std::uint64_t seen = cursor.load();
    // A failed exchange reloads seen, so the loop also ends when another thread has meanwhile
    // stored an equal or higher id.
    while (seen < v && !cursor.compare_exchange_weak(seen, v)) {
    }
}

// Splits a batch into the dictionaries its contents hold and the records they came from; records
// whose content holds none go to `unreadable`.
template <class Ref>
void splitBatch(const std::vector<Ref>& records, Array& dictionaries, std::vector<Ref>& readable,
                std::vector<Ref>& unreadable) {
    // Entry i of dictionaries comes from entry i of readable, as both grow together. Null records
    // land in neither list, so later steps can dereference what they get.
    for (const auto& r : records) {
        if (!r) continue;
        auto dict = ZRMUtil::jsonToDict(r->content);
        if (dict) {
            dictionaries.emplace_back(std::move(*dict));
            readable.push_back(r);
        } else {
            unreadable.push_back(r);
        }
    }
}

// Expects non-null records, which splitBatch guarantees for its readable list. This changes the
// objects in memory; the caller has to pass them to the store's update call for the new flag and
// count to last.
template <class Ref>
void markFailed(const std::vector<Ref>& records) {
    for (const auto& r : records) {
        r->uploadFlag = 1;
        r->uploadCount += 1;
    }
}

}  // namespace

ZRMUploadManager& ZRMUploadManager::shareInstance() {
    static auto* instance = new ZRMUploadManager;  // never destroyed: its queues may still run at exit
    return *instance;
}

ZRMUploadManager::ZRMUploadManager()
    : monitorQueue_("ZRMUploadManager.monitor"),
      failedMonitorQueue_("ZRMUploadManager.failedMonitor"),
      logQueue_("ZRMUploadManager.log"),
      timerQueue_(platform::dispatch::createSerialQueue("ZRMUploadManager.timer")) {}

// ---- the timer of upload type 1 ----

void ZRMUploadManager::startLooper() {
    auto& m = shareInstance();
    if (ZRMConfig::sharedInstance().uploadType() != ZRMConfig::kUploadTypeTimer) return;
    // Held from the check to resume(), so two simultaneous callers cannot each create a timer.
    std::lock_guard lk(m.timerMutex_);
    if (m.timer_) return;
    m.timer_ = platform::dispatch::TimerSource::create(m.timerQueue_);
    m.timer_->setEventHandler([&m] { m.timerTick(); });
    m.timer_->setTimer(kTimerInterval, kTimerInterval);
    m.timer_->resume();
}

void ZRMUploadManager::stopLooper() { shareInstance().stopTimer(); }

void ZRMUploadManager::stopTimer() {
    std::shared_ptr<platform::dispatch::TimerSource> timer;
    {
        std::lock_guard lk(timerMutex_);
        // The swap hands the timer to one caller, which cancels it after the lock is released; a
        // second stop finds null and does nothing.
        timer.swap(timer_);
    }
    if (timer) timer->cancel();
}

bool ZRMUploadManager::isLooperRunning() const {
    std::lock_guard lk(timerMutex_);
    return timer_ != nullptr;
}

void ZRMUploadManager::timerTick() {
    auto& config = ZRMConfig::sharedInstance();
    // Checked at each tick because the configuration may have changed since the timer was started;
    // such a tick does nothing but leaves the timer running.
    if (!config.monitorIsUpload() || config.uploadType() != ZRMConfig::kUploadTypeTimer) return;
    addMonitorOperationIfIdle(monitorQueue_, [this] {
        // One batch per tick, without a loop. A pass that finds no records, meets the limit or
        // fails in the store stops the timer, and it takes another startLooper to resume. A tick
        // skipped by the start check does not stop it.
        if (!monitorPass(Mode::Normal)) stopLooper();
    });
}

// ---- queueing ----

bool ZRMUploadManager::isLimitedProbe() {
    bool limited = false;
    protect_.checkRequestLimit([&limited](bool isLimit, bool& isCount, const Dictionary&) {
        limited = isLimit;
        // Clearing the flag turns the check into a pure question: the limiter then does not count
        // it.
        isCount = false;
    });
    return limited;
}

bool ZRMUploadManager::isLimitedCounted() {
    bool limited = false;
    // Leaves the count flag as it was handed over, so a permitted batch is counted while the limit
    // is on.
    protect_.checkRequestLimit([&limited](bool isLimit, bool&, const Dictionary&) { limited = isLimit; });
    return limited;
}

bool ZRMUploadManager::addMonitorOperationIfIdle(OperationQueue& queue, Task operation) {
    std::lock_guard lk(startMutex_);
    // The limiter is asked last, and only for an idle queue. Its answer reserves nothing:
    // uploadMonitorRecords checks again, counting, and can still refuse the queued operation.
    if (!ZRMConfig::sharedInstance().monitorIsUpload() || queue.operationCount() != 0 || isLimitedProbe())
        return false;
    queue.addOperation(std::move(operation));
    return true;
}

void ZRMUploadManager::uploadMonitorByManual() {
    auto& m = shareInstance();
    if (ZRMConfig::sharedInstance().uploadType() != ZRMConfig::kUploadTypeManual) return;
    m.addMonitorOperationIfIdle(m.monitorQueue_, [&m] {
        while (m.monitorPass(Mode::Normal)) {
        }
    });
}

void ZRMUploadManager::uploadFailedData() {
    auto& m = shareInstance();
    // Skipped when a retry is already queued or running, whereas the log retry below lines up
    // behind earlier log uploads.
    m.addMonitorOperationIfIdle(m.failedMonitorQueue_, [&m] {
        while (m.monitorPass(Mode::Failed)) {
        }
    });
    m.logTask(Mode::Failed, std::nullopt, std::nullopt, std::nullopt);
}

void ZRMUploadManager::setLimitConfig(const Value& limitConfig) {
    if (!limitConfig.isDictionary()) return;
    shareInstance().protect_.setLimitConfig(limitConfig);
}

void ZRMUploadManager::uploadLoggerRecordsWithStartDate(const std::optional<platform::Date>& startDate,
                                                        const std::optional<platform::Date>& endDate,
                                                        const std::optional<std::vector<std::string>>& levels) {
    shareInstance().logTask(Mode::Normal, startDate, endDate, levels);
}

void ZRMUploadManager::waitUntilAllUploadsAreFinished() {
    // A monitor upload may queue a log upload (a log command in the gateway's answer), never the
    // reverse, so one round in this order suffices.
    monitorQueue_.waitUntilAllOperationsAreFinished();
    failedMonitorQueue_.waitUntilAllOperationsAreFinished();
    logQueue_.waitUntilAllOperationsAreFinished();
}

// ---- rows delivered but not deleted ----

namespace {
// Ids of the records, in order.
template <class Ref>
std::vector<std::int64_t> idsOf(const std::vector<Ref>& records) {
    std::vector<std::int64_t> ids;
    for (const auto& r : records)
        if (r) ids.push_back(r->recordId);
    return ids;
}

template <class Record>
std::vector<std::shared_ptr<Record>> recordsOf(const std::set<std::int64_t>& ids) {
    std::vector<std::shared_ptr<Record>> out;
    for (auto id : ids) {
        auto r = std::make_shared<Record>();
        r->recordId = id;
        out.push_back(std::move(r));
    }
    return out;
}
}  // namespace

bool ZRMUploadManager::deleteUndelivered(Undeleted& rows, bool monitors, std::set<std::int64_t>* tried) {
    const std::uint64_t generation = ZRMCacheManager::shareInstance().fileGeneration();
    std::set<std::int64_t> ids;
    {
        std::lock_guard lk(undeletedMutex_);
        if (rows.generation != generation) {  // another file: its ids name other rows
            rows.generation = generation;
            rows.ids.clear();
        }
        ids = rows.ids;
    }
    if (tried) *tried = ids;
    if (ids.empty()) return true;
    const bool deleted = monitors ? ZRMCacheManager::deleteMonitor(recordsOf<ZRMMonitorRecord>(ids))
                                  : ZRMCacheManager::deleteLogger(recordsOf<ZRMLoggerRecord>(ids));
    if (!deleted) return false;
    std::lock_guard lk(undeletedMutex_);
    for (auto id : ids) rows.ids.erase(id);
    anyUndeleted_ = !undeletedMonitors_.ids.empty() || !undeletedLogs_.ids.empty();
    return rows.ids.empty();
}

void ZRMUploadManager::retryFailedDeletes() {
    auto& m = shareInstance();
    if (!m.anyUndeleted_) return;
    m.deleteUndelivered(m.undeletedMonitors_, true);
    m.deleteUndelivered(m.undeletedLogs_, false);
}

void ZRMUploadManager::noteUndeleted(Undeleted& rows, const std::vector<std::int64_t>& ids, std::uint64_t generation) {
    // Rows of a file that is gone are no one's to delete.
    if (generation != ZRMCacheManager::shareInstance().fileGeneration()) return;
    std::lock_guard lk(undeletedMutex_);
    if (rows.generation != generation) {
        rows.generation = generation;
        rows.ids.clear();
    }
    rows.ids.insert(ids.begin(), ids.end());
    anyUndeleted_ = true;
}

// ---- monitor records ----

bool ZRMUploadManager::monitorPass(Mode mode) {
    // The records stored before are read once written, beside the stores that follow, which do not
    // wait for the read.
    ZRMCacheManager::waitForQueuedStores();
    const std::uint64_t generation = ZRMCacheManager::shareInstance().fileGeneration();
    const auto records = mode == Mode::Normal
                             ? ZRMCacheManager::getHighPriorityAndNotUploadedMonitorRecordsWithCount(kBatchSize)
                             : ZRMCacheManager::getMonitorRecordsWithStartId(
                                   static_cast<std::int64_t>(maxFailedMonitorId_.load()), kBatchSize, 1);
    if (!records || records->empty()) return false;

    if (mode == Mode::Failed) raiseCursor(maxFailedMonitorId_, *records);

    // Rows delivered before are not sent again; while their delete still fails, the pass ends.
    std::set<std::int64_t> delivered;
    const bool clean = deleteUndelivered(undeletedMonitors_, true, &delivered);
    ZRMMonitorRecords batch;
    for (const auto& r : *records)
        if (r && !delivered.count(r->recordId)) batch.push_back(r);
    if (batch.empty()) return clean;

    const UploadResult result = uploadMonitorBatch(batch, generation);
    return !result.zrmIsLimit && !result.storeFailed;
}

ZRMUploadManager::UploadResult ZRMUploadManager::uploadMonitorRecords(const ZRMMonitorRecords& records) {
    return uploadMonitorBatch(records, ZRMCacheManager::shareInstance().fileGeneration());
}

ZRMUploadManager::UploadResult ZRMUploadManager::uploadLoggerRecords(const ZRMLoggerRecords& records) {
    return uploadLoggerBatch(records, ZRMCacheManager::shareInstance().fileGeneration());
}

ZRMUploadManager::UploadResult ZRMUploadManager::uploadMonitorBatch(const ZRMMonitorRecords& records,
                                                                    std::uint64_t generation) {
    UploadResult result;
    auto& config = ZRMConfig::sharedInstance();
    if (!config.monitorIsUpload()) {
        result.zrmIsLimit = true;
        return result;
    }
    if (records.empty()) return result;
    if (isLimitedCounted()) {
        result.zrmIsLimit = true;
        return result;
    }

    Array dictionaries;
    ZRMMonitorRecords readable, unreadable;
    splitBatch(records, dictionaries, readable, unreadable);
    if (!unreadable.empty() && !ZRMCacheManager::deleteMonitor(unreadable)) result.storeFailed = true;

    auto delegate = config.uploadDelegate();
    if (delegate && !dictionaries.empty()) {
        const Value batch(std::move(dictionaries));
        result.zrmIsSuccess = delegate->uploadMonitors(batch);
        if (!result.zrmIsSuccess) {
            // The second attempt is a batch sent again: it counts against the limit too.
            if (isLimitedCounted())
                result.zrmIsLimit = true;
            else
                result.zrmIsSuccess = delegate->uploadMonitors(batch);
        }
    }
    if (result.zrmIsLimit || readable.empty()) return result;

    if (result.zrmIsSuccess) {
        const auto ids = idsOf(readable);
        if (!ZRMCacheManager::deleteDeliveredMonitors(ids, generation)) {
            result.storeFailed = true;
            noteUndeleted(undeletedMonitors_, ids, generation);
        }
    } else {
        markFailed(readable);
        if (!ZRMCacheManager::updateMonitor(readable)) result.storeFailed = true;
    }
    return result;
}

// ---- log records ----

void ZRMUploadManager::logTask(Mode mode, std::optional<platform::Date> startDate,
                               std::optional<platform::Date> endDate, std::optional<std::vector<std::string>> levels) {
    if (!ZRMConfig::sharedInstance().loggerIsUpload()) return;
    logQueue_.addOperation([this, mode, startDate, endDate, levels = std::move(levels)] {
        // Lines logged before the upload was asked for are written first (their records are built
        // on the store's queue), so the upload finds them.
        ZRMCacheManager::waitForQueuedStores();
        for (;;) {
            auto& cursor = mode == Mode::Normal ? maxLoggerId_ : maxFailedLoggerId_;
            const auto startId = static_cast<std::int64_t>(cursor.load());
            const std::uint64_t generation = ZRMCacheManager::shareInstance().fileGeneration();
            auto records = mode == Mode::Normal
                               ? ZRMCacheManager::getLoggerRecordsWithStartDate(startDate, endDate, startId, kBatchSize,
                                                                                0, levels)
                               : ZRMCacheManager::getLoggerRecordsWithStartDate(std::nullopt, std::nullopt, startId,
                                                                                kBatchSize, 1, std::nullopt);
            if (!records || records->empty()) return;
            raiseCursor(cursor, *records);
            std::set<std::int64_t> delivered;
            const bool clean = deleteUndelivered(undeletedLogs_, false, &delivered);
            ZRMLoggerRecords batch;
            for (const auto& r : *records)
                if (r && !delivered.count(r->recordId)) batch.push_back(r);
            if (batch.empty()) {
                if (!clean) return;
                continue;
            }
            if (uploadLoggerBatch(batch, generation).storeFailed) return;
        }
    });
}

ZRMUploadManager::UploadResult ZRMUploadManager::uploadLoggerBatch(const ZRMLoggerRecords& records,
                                                                   std::uint64_t generation) {
    UploadResult result;
    auto& config = ZRMConfig::sharedInstance();
    if (!config.loggerIsUpload() || records.empty()) return result;

    Array dictionaries;
    ZRMLoggerRecords readable, unreadable;
    splitBatch(records, dictionaries, readable, unreadable);
    if (!unreadable.empty() && !ZRMCacheManager::deleteLogger(unreadable)) result.storeFailed = true;

    auto delegate = config.uploadDelegate();
    if (delegate && !dictionaries.empty()) result.zrmIsSuccess = delegate->uploadLogs(Value(std::move(dictionaries)));
    if (readable.empty()) return result;

    if (result.zrmIsSuccess) {
        const auto ids = idsOf(readable);
        if (!ZRMCacheManager::deleteDeliveredLoggers(ids, generation)) {
            result.storeFailed = true;
            noteUndeleted(undeletedLogs_, ids, generation);
        }
    } else {
        markFailed(readable);
        if (!ZRMCacheManager::updateLogger(readable)) result.storeFailed = true;
    }
    return result;
}
