#include "NVKZRMUpload.h"

#include <algorithm>

#include "NVKDefaultUploader.h"
#include "platform/foundation/JSON.h"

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

std::string NVKZRMUpload::payloadText(const Value& payload) {
    auto text = platform::writeJSON(payload, true);
    if (!text) return {};
    text->erase(std::remove(text->begin(), text->end(), '\n'), text->end());
    return *text;
}

bool NVKZRMUpload::uploadMonitors(const Value& monitors) { return pass(monitors, "uploadMonitorDTOList", true); }
bool NVKZRMUpload::uploadLogs(const Value& logs) { return pass(logs, "uploadLogDTOList", false); }

bool NVKZRMUpload::pass(const Value& batch, const char* wrapperKey, bool monitors) {
    if (!batch.isArray() || batch.asArray().empty()) return true;
    auto current = uploader();
    if (!current) return true;
    const bool isGateway = dynamic_cast<NVKDefaultUploader*>(current.get()) != nullptr;
    const std::string text = payloadText(isGateway ? Value(Dictionary{{wrapperKey, batch}}) : batch);
    return monitors ? current->uploadMonitor(text) : current->uploadLog(text);
}
