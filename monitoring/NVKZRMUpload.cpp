/*
 * Serializes a monitoring batch, hands it to whichever uploader is currently set on the calling
 * thread, and passes that uploader's answer back to the engine.
 */
#include "monitoring/NVKZRMUpload.h"

#include "common/GQCommonUtils.h"
#include "monitoring/NVKDefaultUploader.h"

using platform::Dictionary;
using platform::Value;

std::shared_ptr<NVKUploaderDelegate> NVKZRMUpload::uploader() const {
    std::lock_guard lk(mutex_);
    return uploader_.lock();
}

void NVKZRMUpload::setUploader(const std::shared_ptr<NVKUploaderDelegate>& uploader) {
    std::lock_guard lk(mutex_);
    uploader_ = uploader;
}

bool NVKZRMUpload::uploadMonitors(const Value& monitors) { return pass(monitors, "uploadMonitorDTOList", true); }
bool NVKZRMUpload::uploadLogs(const Value& logs) { return pass(logs, "uploadLogDTOList", false); }

bool NVKZRMUpload::pass(const Value& batch, const char* wrapperKey, bool monitors) {
    if (!batch.isArray() || batch.asArray().empty()) return true;
    // The strong reference keeps the uploader alive during the call, and mutex_ is already
    // released, so setUploader can run while an upload is in progress.
    auto current = uploader();
    if (!current) return true;
    const bool isGateway = dynamic_cast<NVKDefaultUploader*>(current.get()) != nullptr;
    const std::string text = GQCommonUtils::objToJson(isGateway ? Value(Dictionary{{wrapperKey, batch}}) : batch);
    return monitors ? current->uploadMonitor(text) : current->uploadLog(text);
}
