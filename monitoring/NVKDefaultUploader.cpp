/*
 * Both kinds of batch share one synchronous upload built over the gateway's callback interface,
 * and its success flag is what the caller gets back.
 */
#include "monitoring/NVKDefaultUploader.h"

#include <memory>

#include "common/GQVorpRequest.h"
#include "common/NVKConfiguration.h"
#include "monitoring/NVKLogger.h"
#include "monitoring/ZRMConfig.h"
#include "platform/dispatch/Dispatch.h"

using platform::Value;

bool NVKDefaultUploader::isUploadMode() const { return NVKConfiguration::sharedInstance().nvkUploadEnable(); }

bool NVKDefaultUploader::uploadLog(const std::string& jsonText) { return upload(jsonText); }
bool NVKDefaultUploader::uploadMonitor(const std::string& jsonText) { return upload(jsonText); }

bool NVKDefaultUploader::upload(const std::string& jsonText) {
    if (!isUploadMode()) return true;

    struct Answer {
        platform::dispatch::Semaphore done;
        bool isSuccess = false;
        Value result;
    };
    // Shared by the caller and the callback, so the semaphore lives until the last of them lets
    // go; the callback may still be inside signal when the caller returns.
    auto answer = std::make_shared<Answer>();
    GQVorpRequest::uploadMonitorOrLoggerJsonInfo(jsonText, [answer](bool isSuccess, std::string, Value result) {
        // Both fields are written before the signal, so the waiting thread reads finished values.
        answer->isSuccess = isSuccess;
        answer->result = std::move(result);
        answer->done.signal();
    });
    // No time-out of our own: the gateway client completes every call, its time-out included.
    answer->done.wait();

    if (answer->isSuccess && answer->result.isDictionary()) {
        const Value& module = answer->result["module"];
        if (module.isDictionary()) {
            ZRMConfig::sharedInstance().setLimitConfig(module["limited_info"]);
            // An answer without a log command starts no upload: uploadLog ignores anything but a
            // dictionary.
            NVKLogger::uploadLog(module["upload_log"]);
        }
    }
    return answer->isSuccess;
}
