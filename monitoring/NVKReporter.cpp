/*
 * Passes the application's monitoring settings to the shared configuration, the upload engine and
 * the log uploader. Construction wires the default uploader into the adapter and then the adapter
 * into ZRMConfig. The logger and upload switches each record a monitor event through recordSwitch;
 * the monitor print switch does not.
 */
#include "monitoring/NVKReporter.h"

#include <cstdio>

#include "common/GQSecurityUtils.h"
#include "common/NVKConfiguration.h"
#include "monitoring/NVKLogger.h"
#include "monitoring/NVKMonitor.h"
#include "common/NVKRequest.h"
#include "monitoring/ZRMConfig.h"
#include "platform/foundation/Date.h"

std::shared_ptr<NVKReporter> NVKReporter::create() { return std::shared_ptr<NVKReporter>(new NVKReporter); }

NVKReporter::NVKReporter()
    : zrmUpload_(std::make_shared<NVKZRMUpload>()),
      defaultUploader_(std::make_shared<NVKDefaultUploader>()),
      loggerLevels_{"verbose", "debug", "info", "warn", "error"} {
    // The adapter holds uploaders weakly, so defaultUploader_ is what keeps this one alive.
    zrmUpload_->setUploader(defaultUploader_);
    ZRMConfig::sharedInstance().setUploadDelegate(zrmUpload_);
}

// Makes up a request and an already successful response, so that a switch takes the same path as
// other events; milestone 1 becomes the apiLevel.
void NVKReporter::recordSwitch(std::int64_t monitorType, std::int64_t serviceType, bool enable) {
    auto request = std::make_shared<NVKRequest>();
    request->setRequestId(GQSecurityUtils::randomUUIDString());
    request->serviceType = serviceType;
    request->milestone = 1;
    request->setParam("enable", platform::Value(enable));
    auto response = std::make_shared<NVKResponse>();
    response->isSuccess = true;
    NVKMonitor::monitorWithType(monitorType, platform::Date::now(), request, response, request->milestone);
}

void NVKReporter::setConsolePrintMonitorEnable(bool enable) {
    NVKConfiguration::sharedInstance().setPrintMonitorEnable(enable);
}

void NVKReporter::setConsolePrintLoggerEnable(bool enable) {
    NVKConfiguration::sharedInstance().setPrintLoggerEnable(enable);
    recordSwitch(21, 9, enable);
}

void NVKReporter::setUploadEnable(bool enable) {
    // Set before recording, so the switch's own event is handled under the new setting.
    NVKConfiguration::sharedInstance().setNvkUploadEnable(enable);
    recordSwitch(20, 10, enable);
}

bool NVKReporter::setUploader(const std::shared_ptr<NVKUploaderDelegate>& uploader) {
    if (!uploader) return false;
    zrmUpload_->setUploader(uploader);
    return true;
}

void NVKReporter::setLogExtension(const platform::Value& extension) {
    if (extension.isNull()) return;
    NVKConfiguration::sharedInstance().setNvkExtensionData(extension.isString() ? extension.asString()
                                                                                : extension.description());
}

bool NVKReporter::uploadLogWithStartTime(double startTime, double endTime, std::int64_t level) {
    auto refuse = [&](const char* what) {
        // snprintf cuts the line at the buffer: %f can print a very large time with over 300
        // digits.
        char line[256];
        std::snprintf(line, sizeof line, "uploadLogWithStartTime:endTime:level,%s,startTime = %f,endTime = %f, level = %lld",
                      what, startTime, endTime, static_cast<long long>(level));
        NVKLogger::debugLogger(line);
        return false;
    };
    // The negated tests also refuse NaN, for which each comparison is false. Equal times are
    // refused too.
    if (!(startTime >= 0) || !(endTime >= 0) || !(startTime < endTime)) return refuse("上传时间区间错误");
    if (level < 1 || level > 5) return refuse("上传日志等级错误");

    // Level 4 starts at index 3 and gives {"warn", "error"}.
    std::vector<std::string> levels(loggerLevels_.begin() + (level - 1), loggerLevels_.end());
    NVKLogger::uploadLogWithStartDate(platform::Date{startTime}, platform::Date{endTime}, levels);
    return true;
}
