// ZRMConfig: the monitoring engine's process-wide switches (whether log and monitor records are stored
// and uploaded) and the entry through which the gateway's upload rate limit reaches the limiter.
// The switches are atomic: they are set from the business queue and the gateway's answer threads and
// read on the upload threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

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
    void setUploadType(std::int64_t type) { uploadType_ = type; }

    // Hands a rate-limit dictionary to the upload manager, which passes it on to its limiter.
    void setLimitConfig(const platform::Value& limitConfig);
    // Where setLimitConfig delivers (the upload manager installs itself here).
    static void setLimitConfigHandler(std::function<void(const platform::Value&)> handler);

private:
    ZRMConfig() = default;

    std::atomic<bool> loggerIsSaveInDB_{true};
    std::atomic<bool> monitorIsSaveInDB_{true};
    std::atomic<bool> loggerIsUpload_{true};
    std::atomic<bool> monitorIsUpload_{true};
    std::atomic<std::int64_t> uploadType_{kUploadTypeManual};
};
