// Data access to "logger_record_table": every SQL statement on log records.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "monitoring/ZRMRecord.h"
#include "monitoring/ZRMRecordDao.h"

class ZRMLoggerRecordDao final : public ZRMRecordDao {
public:
    ZRMLoggerRecordDao();

    // Each answers NO for an empty array, an unusable table, or when any row failed (the other rows
    // of the array are still written).
    bool insertRecords(const ZRMLoggerRecords& records);
    bool updateRecords(const ZRMLoggerRecords& records);
    bool deleteRecords(const ZRMLoggerRecords& records);
    // Inside a block of this object's database (a batch of stores in one transaction): one insert.
    bool insertRecord(ZRMDatabase& db, const ZRMLoggerRecordRef& record);

    // Rows with an id above startId, in ascending id order, at most count. Dates bound the record
    // date (inclusive); an absent or empty levels array means any level. None when the store failed
    // (an empty array means no row matched).
    std::optional<ZRMLoggerRecords> queryRecordsWithStartDate(const std::optional<platform::Date>& startDate,
                                                              const std::optional<platform::Date>& endDate,
                                                              std::int64_t startId, std::int64_t count,
                                                              const std::optional<std::vector<std::string>>& levels);
    std::optional<ZRMLoggerRecords> queryRecordsWithStartDate(const std::optional<platform::Date>& startDate,
                                                              const std::optional<platform::Date>& endDate,
                                                              std::int64_t startId, std::int64_t count,
                                                              std::int64_t uploadFlag,
                                                              const std::optional<std::vector<std::string>>& levels);

    // Deletes the oldest half (rounded up) of the rows, then compacts the file.
    bool deleteHalfLogger();

    // The log query as statement text and arguments in binding order (no uploadFlag: the form
    // without a flag).
    static std::pair<std::string, ZRMSQLArguments> queryStatement(const std::string& tableName,
                                                                  const std::optional<platform::Date>& startDate,
                                                                  const std::optional<platform::Date>& endDate,
                                                                  std::int64_t startId, std::int64_t count,
                                                                  std::optional<std::int64_t> uploadFlag,
                                                                  const std::optional<std::vector<std::string>>& levels);
    // The half-deletion statement: DELETE with ORDER BY and LIMIT where SQLite has them, otherwise the
    // same rows chosen by a sub-select.
    static std::string halfDeletionStatement(const std::string& tableName, bool deleteLimitSupported);

private:
    bool insert(ZRMDatabase& db, const ZRMLoggerRecord& record) const;
    std::optional<ZRMLoggerRecords> query(const std::pair<std::string, ZRMSQLArguments>& statement);

    const std::string insertStatement_;
};
