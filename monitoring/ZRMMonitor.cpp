#include "monitoring/ZRMMonitor.h"

#include "monitoring/ZRMCacheManager.h"
#include "monitoring/ZRMConfig.h"
#include "monitoring/ZRMUploadManager.h"
#include "monitoring/ZRMUtil.h"

namespace {

bool store(const platform::Value& record, std::int64_t urgency) {
    if (!ZRMConfig::sharedInstance().monitorIsSaveInDB() || record.isNull()) return false;
    auto content = ZRMUtil::recordContent(record);
    if (!content) return false;
    auto r = std::make_shared<ZRMMonitorRecord>();
    r->content = std::move(*content);
    r->urgency = urgency;
    ZRMCacheManager::cacheMonitor(r, [](bool stored) {
        if (stored) ZRMUploadManager::startLooper();
    });
    return true;
}

}  // namespace

bool ZRMMonitor::monitorRecord(const platform::Value& record) { return store(record, 2); }
bool ZRMMonitor::monitorRealtimeRecord(const platform::Value& record) { return store(record, 1); }
void ZRMMonitor::uploadMonitorByManual() { ZRMUploadManager::uploadMonitorByManual(); }
