// Data access to "monitor_record_table": every SQL statement on monitor records.
#pragma once

#include <cstdint>
#include <optional>

#include "monitoring/ZRMRecord.h"
#include "monitoring/ZRMRecordDao.h"

class ZRMMonitorRecordDao final : public ZRMRecordDao {
public:
    ZRMMonitorRecordDao();

    // Each answers NO for an empty array, an unusable table, or when any row failed (the other rows
    // of the array are still written).
    bool insertRecords(const ZRMMonitorRecords& records);
    bool updateRecords(const ZRMMonitorRecords& records);
    bool deleteRecords(const ZRMMonitorRecords& records);
    // Inside a block of this object's database (a batch of stores in one transaction): one insert.
    bool insertRecord(ZRMDatabase& db, const ZRMMonitorRecordRef& record);

    // Queries answer none when the store failed; an empty array means no row matched.
    // Rows never tried (uploadCount 0), realtime (urgency 1) first, at most count.
    std::optional<ZRMMonitorRecords> queryHighPriorityAndNotUploadedRecordsWithCount(std::int64_t count);
    // Rows with an id above startId, in ascending id order, at most count.
    std::optional<ZRMMonitorRecords> queryRecordsWithStartId(std::int64_t startId, std::int64_t count);
    std::optional<ZRMMonitorRecords> queryRecordsWithStartId(std::int64_t startId, std::int64_t count,
                                                             std::int32_t uploadFlag);

private:
    bool insert(ZRMDatabase& db, const ZRMMonitorRecord& record) const;
    std::optional<ZRMMonitorRecords> query(const std::string& statement, const ZRMSQLArguments& arguments);

    const std::string insertStatement_;
};
