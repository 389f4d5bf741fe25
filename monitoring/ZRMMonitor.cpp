#include "monitoring/ZRMMonitor.h"

#include "monitoring/ZRMCacheManager.h"
#include "monitoring/ZRMConfig.h"
#include "monitoring/ZRMUploadManager.h"
#include "monitoring/ZRMUtil.h"

namespace {

// A failed store is counted and said by the store itself. One that went through shows that the disk
// writes again: deletes of delivered rows that failed are tried again now, before a restart could
// send those rows once more.
void stored(bool done) {
    if (!done) return;
    ZRMUploadManager::startLooper();
    ZRMUploadManager::retryFailedDeletes();
}

bool store(const platform::Value& record, std::int64_t urgency) {
    if (!ZRMConfig::sharedInstance().monitorIsSaveInDB() || record.isNull()) return false;
    // A record that cannot become text is refused here, before anything is queued.
    auto content = ZRMUtil::recordContent(record);
    if (!content) return false;
    auto r = std::make_shared<ZRMMonitorRecord>();
    r->content = std::move(*content);
    r->urgency = urgency;
    ZRMCacheManager::cacheMonitor(r, &stored);
    return true;
}

}  // namespace

bool ZRMMonitor::recordLater(std::int64_t urgency, std::function<platform::Value()> build, std::size_t sizeHint) {
    if (!ZRMConfig::sharedInstance().monitorIsSaveInDB() || !build) return false;
    auto r = std::make_shared<ZRMMonitorRecord>();
    r->urgency = urgency;
    ZRMCacheManager::cacheMonitor(r, ZRMUtil::contentLater(std::move(build)), sizeHint, &stored);
    return true;
}

bool ZRMMonitor::monitorRecord(const platform::Value& record) { return store(record, 2); }
bool ZRMMonitor::monitorRealtimeRecord(const platform::Value& record) { return store(record, 1); }
void ZRMMonitor::uploadMonitorByManual() { ZRMUploadManager::uploadMonitorByManual(); }
