/*
 * Stores monitor records as rows of one table and reads them back in the orders uploads need, on
 * top of the table creation, transactions and retries of ZRMRecordDao. Batch writes go through
 * runBatch, one step per record, while insertRecord runs inside a block its caller has opened. The
 * three queries share query, which rebuilds each record from its columns by name.
 */
#include "monitoring/ZRMMonitorRecordDao.h"

namespace {

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS %@ (recordId integer PRIMARY KEY AUTOINCREMENT, date float, strategy integer, "
    "urgency integer, uploadFlag integer, uploadCount integer, content text)";
constexpr const char* kInsert =
    "INSERT INTO %@ (date, strategy, urgency, uploadFlag, uploadCount, content) VALUES (?, ?, ?, ?, ?, ?)";
constexpr const char* kUpdate =
    "UPDATE %@ SET date = ?, strategy = ?, urgency = ?, uploadFlag = ?, uploadCount = ?, content = ? WHERE recordId = ?";

}  // namespace

// The untried query reads (uploadCount, urgency) in index order, which also keeps ascending ids
// within one urgency; the flag query walks one flag's rows in id order. Neither scans nor sorts.
ZRMMonitorRecordDao::ZRMMonitorRecordDao()
    : ZRMRecordDao("monitor_record_table", kCreate,
                   {"CREATE INDEX IF NOT EXISTS %@_untried ON %@ (uploadCount, urgency)",
                    "CREATE INDEX IF NOT EXISTS %@_flag ON %@ (uploadFlag)"}),
      insertStatement_(sql(kInsert)) {}

bool ZRMMonitorRecordDao::insert(ZRMDatabase& db, const ZRMMonitorRecord& r) const {
    return db.executePreparedUpdate(insertStatement_,
                                    {r.date, r.strategy, r.urgency, r.uploadFlag, r.uploadCount, text(r.content)});
}

// The caller's block is already open, so the table is not checked first; runStep makes it and
// tries once more if SQLite reports it missing.
bool ZRMMonitorRecordDao::insertRecord(ZRMDatabase& db, const ZRMMonitorRecordRef& record) {
    if (!record) return false;
    return runStep(db, [&](ZRMDatabase& d) { return insert(d, *record); });
}

bool ZRMMonitorRecordDao::insertRecords(const ZRMMonitorRecords& records) {
    if (records.empty() || !createTableIfNotCreated()) return false;
    // Null entries make the answer NO without stopping the rest. The final false leaves compaction
    // out, as inserting deletes no rows.
    return runBatch(
        records.size(),
        [&](ZRMDatabase& db, std::size_t i) { return records[i] && insert(db, *records[i]); },
        false);
}

bool ZRMMonitorRecordDao::updateRecords(const ZRMMonitorRecords& records) {
    if (records.empty() || !createTableIfNotCreated()) return false;
    // One text serves all rows of the batch; recordId is bound seventh, for the WHERE clause.
    const std::string statement = sql(kUpdate);
    return runBatch(
        records.size(),
        [&](ZRMDatabase& db, std::size_t i) {
            const auto& r = records[i];
            if (!r) return false;
            return db.executePreparedUpdate(statement, {r->date, r->strategy, r->urgency, r->uploadFlag, r->uploadCount,
                                                text(r->content), r->recordId});
        },
        false);
}

bool ZRMMonitorRecordDao::deleteRecords(const ZRMMonitorRecords& records) {
    if (records.empty()) return false;
    std::vector<std::int64_t> ids;
    ids.reserve(records.size());
    // Null entries cost the YES but not the other deletions; an array of nulls deletes nothing and
    // ends below with NO.
    bool complete = true;
    for (const auto& r : records) {
        if (r)
            ids.push_back(r->recordId);
        else
            complete = false;
    }
    if (ids.empty()) return false;
    return deleteRecordsByIds(ids) && complete;
}

std::optional<ZRMMonitorRecords> ZRMMonitorRecordDao::query(const std::string& statement,
                                                            const ZRMSQLArguments& arguments) {
    ZRMMonitorRecords records;
    const bool ok = runQuery(statement, arguments, [&](const ZRMResultSet& rs) {
        auto r = std::make_shared<ZRMMonitorRecord>();
        r->recordId = rs.longLongIntForColumn("recordId");
        r->date = rs.dateForColumn("date").value_or(platform::Date{});
        r->strategy = rs.longLongIntForColumn("strategy");
        r->urgency = rs.longLongIntForColumn("urgency");
        r->uploadFlag = rs.longLongIntForColumn("uploadFlag");
        r->uploadCount = rs.longLongIntForColumn("uploadCount");
        r->content = text(rs.stringForColumn("content"));
        records.push_back(std::move(r));
    });
    // Rows already read are thrown away on failure, which keeps a broken read apart from an empty
    // result.
    if (!ok) return std::nullopt;
    return records;
}

std::optional<ZRMMonitorRecords> ZRMMonitorRecordDao::queryHighPriorityAndNotUploadedRecordsWithCount(std::int64_t count) {
    // With untried ids 1, 2, 3 of urgency 2, 1, 2 and a count of 2, the answer is id 2, then id 1.
    // A row whose uploadCount has risen above 0 no longer appears here and has to be read by id.
    return query(sql("SELECT * FROM %@ WHERE uploadCount = ? ORDER BY urgency ASC LIMIT ?"), {0, count});
}

std::optional<ZRMMonitorRecords> ZRMMonitorRecordDao::queryRecordsWithStartId(std::int64_t startId, std::int64_t count) {
    // To page on, pass the last id received as the next startId; the comparison is strict, so that
    // row is not read twice.
    return query(sql("SELECT * FROM %@ WHERE recordId > ? LIMIT ?"), {startId, count});
}

std::optional<ZRMMonitorRecords> ZRMMonitorRecordDao::queryRecordsWithStartId(std::int64_t startId, std::int64_t count,
                                                                              std::int32_t uploadFlag) {
    return query(sql("SELECT * FROM %@ WHERE recordId > ? AND uploadFlag = ? LIMIT ?"), {startId, uploadFlag, count});
}
