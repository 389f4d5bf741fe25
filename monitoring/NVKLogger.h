// NVKLogger: the logging entry point of the library. Five levels, each with a message and optional
// sensitive details; the details never reach the console in the clear.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

class NVKLogger {
public:
    using Details = std::optional<platform::Dictionary>;

    // Each answers YES when the record was queued for storage.
    static bool verboseLogger(const std::string& message, const Details& secDic = std::nullopt);
    static bool debugLogger(const std::string& message, const Details& secDic = std::nullopt);
    static bool infoLogger(const std::string& message, const Details& secDic = std::nullopt);
    static bool warnLogger(const std::string& message, const Details& secDic = std::nullopt);
    static bool errorLogger(const std::string& message, const Details& secDic = std::nullopt);

    // The gateway's log-upload command {"start_time", "end_time", "level"}: both times as
    // "yyyy-MM-dd-HH-mm-ss" in the device's time zone, the levels separated by ",". Anything else,
    // an empty field or a time in another form is ignored.
    static void uploadLog(const platform::Value& command);
    // Uploads, later, the stored log records of the range at the given levels (any case).
    static void uploadLogWithStartDate(const std::optional<platform::Date>& startDate,
                                       const std::optional<platform::Date>& endDate,
                                       const std::optional<std::vector<std::string>>& levels);

    // Whether a log line would go anywhere now (console or store); callers skip building costly
    // messages when it would not.
    static bool isActive();

    // Where console lines go (stdout by default); tests capture them here.
    using ConsoleSink = void (*)(const std::string& line);
    static void setConsoleSink(ConsoleSink sink);
    static void printConsoleLine(const std::string& line);

private:
    static bool log(const char* level, const std::string& message, const Details& secDic);
};
