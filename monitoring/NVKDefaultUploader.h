// NVKDefaultUploader: sends batches to the maker's gateway (GQVorpRequest). It blocks the calling
// thread until the gateway answers; the gateway client bounds every call with its own time-out. A
// successful answer may carry a new upload limit ("limited_info") and a log-upload command
// ("upload_log"), both applied here.
#pragma once

#include <string>

#include "monitoring/NVKUploaderDelegate.h"

class NVKDefaultUploader final : public NVKUploaderDelegate {
public:
    // While upload is switched off (NVKConfiguration nvkUploadEnable) each batch answers YES unsent.
    bool uploadLog(const std::string& jsonText) override;
    bool uploadMonitor(const std::string& jsonText) override;

    bool isUploadMode() const;

private:
    bool upload(const std::string& jsonText);
};
