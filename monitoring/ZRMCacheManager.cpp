#include "monitoring/ZRMCacheManager.h"

#include <filesystem>

#include "monitoring/ZRMLogSink.h"
#include "platform/foundation/AppFolders.h"

ZRMCacheManager& ZRMCacheManager::shareInstance() {
    static ZRMCacheManager* instance = new ZRMCacheManager();
    return *instance;
}

ZRMCacheManager::ZRMCacheManager()
    : queue_(platform::dispatch::createSerialQueue("ZRMDB.cache." + description())),
      monitorRecordDao_(std::make_shared<ZRMMonitorRecordDao>()),
      loggerRecordDao_(std::make_shared<ZRMLoggerRecordDao>()) {
    followHome();
    auto source = [this] {
        followHome();
        std::lock_guard lk(homeMutex_);
        return database_;
    };
    monitorRecordDao_->setDatabaseSource(source);
    loggerRecordDao_->setDatabaseSource(source);
}

void ZRMCacheManager::followHome() {
    const std::string home = platform::AppFolders::home();
    std::lock_guard lk(homeMutex_);
    if (database_ && home == home_) return;
    home_ = home;
    databasePath_ = platform::AppFolders::documents() + "/ZRMDatabase.sqlite";
    database_ = ZRMDatabaseQueue::databaseQueueWithPath(databasePath_);
    database_->setCreatesFolder(true);
}

std::string ZRMCacheManager::databasePath() {
    followHome();
    std::lock_guard lk(homeMutex_);
    return databasePath_;
}

const std::shared_ptr<ZRMMonitorRecordDao>& ZRMCacheManager::monitorRecordDao() {
    followHome();
    return monitorRecordDao_;
}

const std::shared_ptr<ZRMLoggerRecordDao>& ZRMCacheManager::loggerRecordDao() {
    followHome();
    return loggerRecordDao_;
}

void ZRMCacheManager::submit(std::function<void()> task) { shareInstance().queue_->async(std::move(task)); }

ZRMCacheManager::Levels ZRMCacheManager::lowercased(const Levels& levels) {
    std::vector<std::string> out;
    if (levels) {
        out.reserve(levels->size());
        for (std::string level : *levels) {
            for (char& c : level)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            out.push_back(std::move(level));
        }
    }
    return out;
}

void ZRMCacheManager::flush() {
    auto& m = shareInstance();
    if (platform::dispatch::Queue::current() != m.queue_.get()) m.queue_->sync([] {});
    std::shared_ptr<ZRMDatabaseQueue> database;
    {
        std::lock_guard lk(m.homeMutex_);
        database = m.database_;
    }
    database->close();
}

// ---- size check ----

void ZRMCacheManager::adjustDatabaseSize() {
    submit([] { shareInstance().checkDatabaseSize(); });
}

void ZRMCacheManager::checkDatabaseSize() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(databasePath(), ec);
    if (ec || size < kDatabaseSizeLimit) return;  // an unreadable size counts as 0
    if (!loggerRecordDao_->deleteHalfLogger()) ZRMLogSink::printConsoleLine("ZRMCacheManager 日志对半删除失败");
}

// ---- storing ----

bool ZRMCacheManager::cacheMonitor(const ZRMMonitorRecordRef& record) {
    adjustDatabaseSize();
    if (!record) return false;
    return shareInstance().monitorRecordDao_->insertRecords({record});
}

void ZRMCacheManager::cacheMonitor(const ZRMMonitorRecordRef& record, BoolBlock block) {
    submit([record, block = std::move(block)] {
        const bool ok = cacheMonitor(record);
        if (block) block(ok);
    });
}

bool ZRMCacheManager::cacheLogger(const ZRMLoggerRecordRef& record) {
    adjustDatabaseSize();
    if (!record) return false;
    return shareInstance().loggerRecordDao_->insertRecords({record});
}

void ZRMCacheManager::cacheLogger(const ZRMLoggerRecordRef& record, BoolBlock block) {
    submit([record, block = std::move(block)] {
        const bool ok = cacheLogger(record);
        if (block) block(ok);
    });
}

// ---- monitor records ----

std::optional<ZRMMonitorRecords> ZRMCacheManager::getHighPriorityAndNotUploadedMonitorRecordsWithCount(std::int64_t count) {
    return shareInstance().monitorRecordDao_->queryHighPriorityAndNotUploadedRecordsWithCount(count);
}

void ZRMCacheManager::getHighPriorityAndNotUploadedMonitorRecordsWithCount(std::int64_t count, MonitorRecordsBlock block) {
    submit([count, block = std::move(block)] {
        auto records = getHighPriorityAndNotUploadedMonitorRecordsWithCount(count);
        if (block) block(records);
    });
}

std::optional<ZRMMonitorRecords> ZRMCacheManager::getMonitorRecordsWithStartId(std::int64_t startId, std::int64_t count) {
    return shareInstance().monitorRecordDao_->queryRecordsWithStartId(startId, count);
}

void ZRMCacheManager::getMonitorRecordsWithStartId(std::int64_t startId, std::int64_t count, MonitorRecordsBlock block) {
    submit([startId, count, block = std::move(block)] {
        auto records = getMonitorRecordsWithStartId(startId, count);
        if (block) block(records);
    });
}

std::optional<ZRMMonitorRecords> ZRMCacheManager::getMonitorRecordsWithStartId(std::int64_t startId, std::int64_t count,
                                                                                std::int32_t uploadFlag) {
    return shareInstance().monitorRecordDao_->queryRecordsWithStartId(startId, count, uploadFlag);
}

void ZRMCacheManager::getMonitorRecordsWithStartId(std::int64_t startId, std::int64_t count, std::int32_t uploadFlag,
                                                   MonitorRecordsBlock block) {
    submit([startId, count, uploadFlag, block = std::move(block)] {
        auto records = getMonitorRecordsWithStartId(startId, count, uploadFlag);
        if (block) block(records);
    });
}

bool ZRMCacheManager::deleteMonitor(const ZRMMonitorRecords& records) {
    return shareInstance().monitorRecordDao_->deleteRecords(records);
}

void ZRMCacheManager::deleteMonitor(const ZRMMonitorRecords& records, BoolBlock block) {
    submit([records, block = std::move(block)] {
        const bool ok = deleteMonitor(records);
        if (block) block(ok);
    });
}

bool ZRMCacheManager::updateMonitor(const ZRMMonitorRecords& records) {
    ZRMMonitorRecords discard;
    ZRMMonitorRecords rewrite;
    for (const auto& r : records) {
        const bool spent = r && ((r->urgency == 2 && r->uploadCount > 2) || (r->urgency == 1 && r->uploadCount > 0));
        (spent ? discard : rewrite).push_back(r);
    }
    auto& dao = *shareInstance().monitorRecordDao_;
    const bool discarded = discard.empty() || dao.deleteRecords(discard);
    const bool rewritten = rewrite.empty() || dao.updateRecords(rewrite);
    return discarded && rewritten;
}

void ZRMCacheManager::updateMonitor(const ZRMMonitorRecords& records, BoolBlock block) {
    submit([records, block = std::move(block)] {
        const bool ok = updateMonitor(records);
        if (block) block(ok);
    });
}

// ---- log records ----

std::optional<ZRMLoggerRecords> ZRMCacheManager::getLoggerRecordsWithStartDate(const std::optional<platform::Date>& startDate,
                                                                                const std::optional<platform::Date>& endDate,
                                                                                std::int64_t startId, std::int64_t count,
                                                                                const Levels& levels) {
    return shareInstance().loggerRecordDao_->queryRecordsWithStartDate(startDate, endDate, startId, count,
                                                                       lowercased(levels));
}

void ZRMCacheManager::getLoggerRecordsWithStartDate(const std::optional<platform::Date>& startDate,
                                                    const std::optional<platform::Date>& endDate, std::int64_t startId,
                                                    std::int64_t count, const Levels& levels, LoggerRecordsBlock block) {
    submit([=, block = std::move(block)] {
        auto records = getLoggerRecordsWithStartDate(startDate, endDate, startId, count, levels);
        if (block) block(records);
    });
}

std::optional<ZRMLoggerRecords> ZRMCacheManager::getLoggerRecordsWithStartDate(const std::optional<platform::Date>& startDate,
                                                                                const std::optional<platform::Date>& endDate,
                                                                                std::int64_t startId, std::int64_t count,
                                                                                std::int64_t uploadFlag,
                                                                                const Levels& levels) {
    return shareInstance().loggerRecordDao_->queryRecordsWithStartDate(startDate, endDate, startId, count, uploadFlag,
                                                                       lowercased(levels));
}

void ZRMCacheManager::getLoggerRecordsWithStartDate(const std::optional<platform::Date>& startDate,
                                                    const std::optional<platform::Date>& endDate, std::int64_t startId,
                                                    std::int64_t count, std::int64_t uploadFlag, const Levels& levels,
                                                    LoggerRecordsBlock block) {
    submit([=, block = std::move(block)] {
        auto records = getLoggerRecordsWithStartDate(startDate, endDate, startId, count, uploadFlag, levels);
        if (block) block(records);
    });
}

bool ZRMCacheManager::deleteLogger(const ZRMLoggerRecords& records) {
    return shareInstance().loggerRecordDao_->deleteRecords(records);
}

void ZRMCacheManager::deleteLogger(const ZRMLoggerRecords& records, BoolBlock block) {
    submit([records, block = std::move(block)] {
        const bool ok = deleteLogger(records);
        if (block) block(ok);
    });
}

bool ZRMCacheManager::updateLogger(const ZRMLoggerRecords& records) {
    return shareInstance().loggerRecordDao_->updateRecords(records);
}

void ZRMCacheManager::updateLogger(const ZRMLoggerRecords& records, BoolBlock block) {
    submit([records, block = std::move(block)] {
        const bool ok = updateLogger(records);
        if (block) block(ok);
    });
}
