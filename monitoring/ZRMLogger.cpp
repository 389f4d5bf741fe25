/*
 * Turns log records into ZRMLoggerRecord objects and queues them through ZRMCacheManager, either
 * with their text made at once or with a builder that makes it later. The five level methods share
 * store, which refuses before anything is queued; YES means queued, not written. Uploads by range
 * are passed on to ZRMUploadManager unchanged.
 */
#include "monitoring/ZRMLogger.h"

#include "monitoring/ZRMCacheManager.h"
#include "monitoring/ZRMConfig.h"
#include "monitoring/ZRMUploadManager.h"
#include "monitoring/ZRMUtil.h"

bool ZRMLogger::store(const platform::Value& record, const char* level) {
    if (!ZRMConfig::sharedInstance().loggerIsSaveInDB() || record.isNull()) return false;
    // The text is made during the call, so the caller may change the record afterwards without
    // touching what is stored.
    auto content = ZRMUtil::recordContent(record);
    if (!content) return false;
    auto r = std::make_shared<ZRMLoggerRecord>();
    r->content = std::move(*content);
    r->level = level;
    ZRMCacheManager::cacheLogger(r, nullptr);
    return true;
}

// Only the setting and an empty builder are checked here; a record the builder makes unusable is
// found after YES was returned.
bool ZRMLogger::recordLater(const char* level, std::function<platform::Value()> build, std::size_t sizeHint) {
    if (!ZRMConfig::sharedInstance().loggerIsSaveInDB() || !build) return false;
    auto r = std::make_shared<ZRMLoggerRecord>();
    r->level = level;
    ZRMCacheManager::cacheLogger(r, ZRMUtil::contentLater(std::move(build)), sizeHint, nullptr);
    return true;
}

bool ZRMLogger::verboseRecord(const platform::Value& record) { return store(record, "verbose"); }
bool ZRMLogger::debugRecord(const platform::Value& record) { return store(record, "debug"); }
bool ZRMLogger::infoRecord(const platform::Value& record) { return store(record, "info"); }
bool ZRMLogger::warnRecord(const platform::Value& record) { return store(record, "warn"); }
bool ZRMLogger::errorRecord(const platform::Value& record) { return store(record, "error"); }

void ZRMLogger::uploadLoggerRecordsWithStartDate(const std::optional<platform::Date>& startDate,
                                                 const std::optional<platform::Date>& endDate,
                                                 const std::optional<std::vector<std::string>>& levels) {
    ZRMUploadManager::uploadLoggerRecordsWithStartDate(startDate, endDate, levels);
}
