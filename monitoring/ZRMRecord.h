// The stored monitoring records: one row of the log table or of the monitor table. A record object
// lives for one store or upload step; the row is the durable state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

class ZRMRecord : public platform::Object {
public:
    ZRMRecord();  // date: now (platform::Clock)

    std::int64_t recordId = 0;  // row id; 0 for a record never stored
    platform::Date date;
    std::int64_t strategy = 2;
    std::int64_t uploadFlag = 0;   // 1 once a batch upload that included the record failed
    std::int64_t uploadCount = 0;  // failed batch uploads that included the record
    std::optional<std::string> content;  // the record as JSON text

protected:
    std::string dateText() const;
    std::string contentText() const;
};

class ZRMLoggerRecord final : public ZRMRecord {
public:
    std::string level = "info";  // "verbose", "debug", "info", "warn" or "error"

    std::string className() const override { return "ZRMLoggerRecord"; }
    std::string description() const override;
};

class ZRMMonitorRecord final : public ZRMRecord {
public:
    std::int64_t urgency = 2;  // 1 realtime, 2 ordinary; lower values go first

    std::string className() const override { return "ZRMMonitorRecord"; }
    std::string description() const override;
};

using ZRMLoggerRecordRef = std::shared_ptr<ZRMLoggerRecord>;
using ZRMMonitorRecordRef = std::shared_ptr<ZRMMonitorRecord>;
using ZRMLoggerRecords = std::vector<ZRMLoggerRecordRef>;
using ZRMMonitorRecords = std::vector<ZRMMonitorRecordRef>;
