// ZRMLogger: the monitoring engine's entry for log records and their upload by time range.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

class ZRMLogger {
public:
    // Queue a log record of that level for storing: text as it is, or an array or dictionary of JSON
    // values as its compact JSON text. NO, and nothing stored, when log storing is off or the record
    // is null or of another kind.
    static bool verboseRecord(const platform::Value& record);
    static bool debugRecord(const platform::Value& record);
    static bool infoRecord(const platform::Value& record);
    static bool warnRecord(const platform::Value& record);
    static bool errorRecord(const platform::Value& record);
    // The same for a record that `build` makes later, on the store's queue (`level`: "verbose" …
    // "error"; `sizeHint`: about the size of its text). NO, and nothing stored, when log storing is
    // off; a record that build makes null or of another kind is not stored.
    static bool recordLater(const char* level, std::function<platform::Value()> build, std::size_t sizeHint);

    // Uploads the untried log records of the range whose level is one of `levels` (any case; none or
    // empty: every level), later, on the engine's log queue.
    static void uploadLoggerRecordsWithStartDate(const std::optional<platform::Date>& startDate,
                                                 const std::optional<platform::Date>& endDate,
                                                 const std::optional<std::vector<std::string>>& levels);

private:
    static bool store(const platform::Value& record, const char* level);
};
