// NVKZRMUpload: the upload engine's delegate. It turns each batch into JSON text for the current
// uploader: wrapped ({"uploadMonitorDTOList": [...]} or {"uploadLogDTOList": [...]}) for the gateway's
// uploader, the bare array for an application's own.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "monitoring/NVKUploaderDelegate.h"
#include "monitoring/ZRMProtocol.h"

class NVKZRMUpload final : public ZRMProtocol {
public:
    // An empty batch, or one that is not an array, answers YES at once; so does every batch once the
    // uploader is gone (the engine deletes it as delivered).
    bool uploadMonitors(const platform::Value& monitors) override;
    bool uploadLogs(const platform::Value& logs) override;

    // Held weakly: its owner keeps it alive.
    std::shared_ptr<NVKUploaderDelegate> uploader() const;
    void setUploader(const std::shared_ptr<NVKUploaderDelegate>& uploader);

private:
    bool pass(const platform::Value& batch, const char* wrapperKey, bool monitors);

    mutable std::mutex mutex_;
    std::weak_ptr<NVKUploaderDelegate> uploader_;
};
