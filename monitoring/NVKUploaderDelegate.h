// NVKUploaderDelegate: an uploader of monitoring batches, the gateway's or the application's own.
// Each call gets the JSON text of one batch of 1 to 20 records and answers YES when the batch was
// delivered (the engine then deletes it) or NO (it is retried or discarded). Calls arrive on the
// upload engine's threads, never on the main thread; answer synchronously on the calling thread.
#pragma once

#include <string>

class NVKUploaderDelegate {
public:
    virtual ~NVKUploaderDelegate() = default;
    virtual bool uploadLog(const std::string& jsonText) = 0;
    virtual bool uploadMonitor(const std::string& jsonText) = 0;
};
