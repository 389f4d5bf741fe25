// NVKReporter: the application's handle on monitoring, handed out by the facade. It switches console
// printing and real uploading, adds the application's extension text to every later record, asks for
// the log records of a time range to be uploaded, and may install the application's own uploader in
// place of the gateway's.
//
// Creating a reporter installs its upload adapter as the upload engine's delegate; the engine holds
// it weakly, so the reporter must live as long as uploads should happen (the facade keeps its one for
// the process).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitoring/NVKDefaultUploader.h"
#include "monitoring/NVKUploaderDelegate.h"
#include "monitoring/NVKZRMUpload.h"
#include "platform/foundation/Value.h"

class NVKReporter {
public:
    static std::shared_ptr<NVKReporter> create();

    // Monitor records printed as "NVK_MONITOR : …".
    void setConsolePrintMonitorEnable(bool enable);
    // Log records printed as "NVK_LOGGER : …"; recorded as monitor type 21.
    void setConsolePrintLoggerEnable(bool enable);
    // Off: batches are discarded as delivered, nothing is sent. Recorded as monitor type 20.
    void setUploadEnable(bool enable);
    // Installs the application's uploader, held weakly: the application keeps it alive; once it is
    // gone, batches count as delivered. NO, and no change, for none.
    bool setUploader(const std::shared_ptr<NVKUploaderDelegate>& uploader);
    // Sent as "et" in every later record: text unchanged, any other value as its description; null
    // changes nothing.
    void setLogExtension(const platform::Value& extension);
    // Uploads, later, the stored log records between two times (seconds since 1970, start before end,
    // neither negative) at `level` and above (1 verbose … 5 error). NO, with a debug log line, for a
    // bad range or level.
    bool uploadLogWithStartTime(double startTime, double endTime, std::int64_t level);

    const std::shared_ptr<NVKZRMUpload>& zrmUpload() const { return zrmUpload_; }
    const std::shared_ptr<NVKDefaultUploader>& defaultUploader() const { return defaultUploader_; }
    const std::vector<std::string>& loggerLevels() const { return loggerLevels_; }

private:
    NVKReporter();
    static void recordSwitch(std::int64_t monitorType, std::int64_t serviceType, bool enable);

    const std::shared_ptr<NVKZRMUpload> zrmUpload_;
    const std::shared_ptr<NVKDefaultUploader> defaultUploader_;
    const std::vector<std::string> loggerLevels_;
};
