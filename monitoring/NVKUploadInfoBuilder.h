// NVKUploadInfoBuilder: turns one monitor event or one log line into the record that is stored and
// later uploaded: device and application facts ("c"), the event ("u") and the security facts ("s"),
// which leave this class only AES-encrypted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "monitoring/NVKMonitor.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

class NVKUploadInfoBuilder {
public:
    static platform::Dictionary buildMonitorWithAction(const std::string& action, const NVKMonitorUploadInfo& info,
                                                       std::optional<std::int64_t> apiLevel);
    static platform::Dictionary buildMonitorWithUploadDict(const platform::Dictionary& uploadDict, const std::string& action,
                                                           const std::optional<std::string>& vendorKey,
                                                           std::optional<std::int64_t> apiLevel);
    static platform::Dictionary buildContentWithVendorKey(const std::optional<std::string>& vendorKey);
    // The encrypted security text; isCheck: the action is "sdk.check".
    static std::string buildSecurity(bool isCheck);
    static platform::Dictionary buildLoggerWithContent(const std::string& content, const std::string& level,
                                                       const std::optional<platform::Dictionary>& securityDic);

    // What a log record is made of, taken when the line is logged; the record built from it later
    // (on the store's queue) is the one buildLoggerWithContent gives at that moment.
    struct LoggerInputs {
        std::string content;
        std::string level;
        std::optional<platform::Dictionary> securityDic;
        platform::Date date;
        std::string uniqueId, traceId, extensionData, key;
    };
    static LoggerInputs loggerInputs(const std::string& content, const std::string& level,
                                     const std::optional<platform::Dictionary>& securityDic);
    static platform::Dictionary buildLogger(const LoggerInputs& inputs);

    // The same for a monitor record: every fact read now, in buildMonitorWithAction's order (with
    // the log lines those reads write); the dates' texts, the "u" object, the security text and the
    // JSON made later by buildMonitor, on the store's queue. Never printed.
    struct MonitorInputs {
        std::string action;
        NVKMonitorUploadInfo info;
        std::optional<std::string> extensionData;  // "et"
        bool withSecurity = false;
        platform::Dictionary securityFacts;  // before encryption
        std::string key;
        platform::Dictionary content;  // "c"
        std::optional<std::int64_t> apiLevel;
    };
    static MonitorInputs monitorInputs(const std::string& action, NVKMonitorUploadInfo info,
                                       std::optional<std::int64_t> apiLevel);
    static platform::Dictionary buildMonitor(MonitorInputs inputs);
    // The encryption of JSON text with the library's key, or "" without a usable key.
    static std::string encryptSecurityText(const std::optional<std::string>& json);
    // The same under the given key (one shorter than 16 characters gives "").
    static std::string encryptSecurityText(const std::optional<std::string>& json, const std::string& key);
};
