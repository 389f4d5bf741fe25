// ZRMConfig: the monitoring engine's process-wide settings: whether log and monitor records are stored
// and uploaded, how uploads are scheduled, who receives the batches, and the entry through which the
// gateway's upload rate limit reaches the limiter.
//
// Every field may be read and written from any thread: the switches and the upload type are atomic,
// the delegate is guarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "monitoring/ZRMProtocol.h"
#include "platform/foundation/Value.h"

class ZRMConfig {
public:
    // 1: a repeating timer uploads monitor records; 2: uploads happen on demand.
    static constexpr std::int64_t kUploadTypeTimer = 1;
    static constexpr std::int64_t kUploadTypeManual = 2;

    static ZRMConfig& sharedInstance();

    bool loggerIsSaveInDB() const { return loggerIsSaveInDB_; }
    void setLoggerIsSaveInDB(bool v) { loggerIsSaveInDB_ = v; }
    bool monitorIsSaveInDB() const { return monitorIsSaveInDB_; }
    void setMonitorIsSaveInDB(bool v) { monitorIsSaveInDB_ = v; }
    bool loggerIsUpload() const { return loggerIsUpload_; }
    void setLoggerIsUpload(bool v) { loggerIsUpload_ = v; }
    bool monitorIsUpload() const { return monitorIsUpload_; }
    void setMonitorIsUpload(bool v) { monitorIsUpload_ = v; }

    std::int64_t uploadType() const { return uploadType_; }
    // 0 stores 1. Any value other than 1 also stops the timer; 1 does not start it (the next stored
    // monitor record does).
    void setUploadType(std::int64_t type);

    // Held weakly: whoever installs it keeps it alive.
    std::shared_ptr<ZRMProtocol> uploadDelegate() const;
    void setUploadDelegate(const std::shared_ptr<ZRMProtocol>& delegate);

    // Hands a rate-limit dictionary to the upload manager's limiter (anything else is ignored).
    void setLimitConfig(const platform::Value& limitConfig);
    // Tests observe limit dictionaries here instead; an empty handler restores the upload manager.
    static void setLimitConfigHandler(std::function<void(const platform::Value&)> handler);

private:
    ZRMConfig() = default;

    std::atomic<bool> loggerIsSaveInDB_{true};
    std::atomic<bool> monitorIsSaveInDB_{true};
    std::atomic<bool> loggerIsUpload_{true};
    std::atomic<bool> monitorIsUpload_{true};
    std::atomic<std::int64_t> uploadType_{kUploadTypeManual};
    mutable std::mutex delegateMutex_;
    std::weak_ptr<ZRMProtocol> uploadDelegate_;
};
