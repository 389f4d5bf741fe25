/*
 * Maps log records to rows of one table and back, adding the log-specific SQL to the table
 * creation, retries and failure notes of ZRMRecordDao. Batch writes make sure of the table, then
 * give runBatch one step per record; insertRecord is for callers already inside a database block.
 * Reads build text and arguments together in queryStatement and turn rows into records in query.
 * deleteHalfLogger counts, deletes and compacts within one database block.
 */
#include "monitoring/ZRMLoggerRecordDao.h"

namespace {

// AUTOINCREMENT keeps SQLite from giving a deleted row's id to a new one, so a reader that pages
// by recordId meets new rows only above the ids it has passed.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS %@ (recordId integer PRIMARY KEY AUTOINCREMENT, date float, strategy integer, "
    "uploadFlag integer, uploadCount integer, level text, content text)";
constexpr const char* kInsert =
    "INSERT INTO %@ (date, strategy, uploadFlag, uploadCount, level, content) VALUES (?, ?, ?, ?, ?, ?)";
constexpr const char* kUpdate =
    "UPDATE %@ SET date = ?, strategy = ?, uploadFlag = ?, uploadCount = ?, level = ?, content = ? WHERE recordId = ?";

// Does for the static statement builders what sql does for members. The search goes on behind the
// inserted name, so that name is not expanded again.
std::string fill(std::string format, const std::string& table) {
    for (std::size_t at = format.find("%@"); at != std::string::npos; at = format.find("%@", at + table.size()))
        format.replace(at, 2, table);
    return format;
}

}  // namespace

// The upload queries walk the rows of one flag in id order without scanning the table.
ZRMLoggerRecordDao::ZRMLoggerRecordDao()
    : ZRMRecordDao("logger_record_table", kCreate, {"CREATE INDEX IF NOT EXISTS %@_flag ON %@ (uploadFlag)"}),
      insertStatement_(sql(kInsert)) {}

bool ZRMLoggerRecordDao::insert(ZRMDatabase& db, const ZRMLoggerRecord& r) const {
    return db.executePreparedUpdate(insertStatement_,
                                    {r.date, r.strategy, r.uploadFlag, r.uploadCount, text(r.level), text(r.content)});
}

// Does not call createTableIfNotCreated, which may enter the database queue while the caller is
// already in a block of it. A missing table is made by runStep instead.
bool ZRMLoggerRecordDao::insertRecord(ZRMDatabase& db, const ZRMLoggerRecordRef& record) {
    if (!record) return false;
    return runStep(db, [&](ZRMDatabase& d) { return insert(d, *record); });
}

bool ZRMLoggerRecordDao::insertRecords(const ZRMLoggerRecords& records) {
    if (records.empty() || !createTableIfNotCreated()) return false;
    // A null entry counts as a failed row: the answer turns NO, yet the other rows are still
    // tried.
    return runBatch(
        records.size(),
        [&](ZRMDatabase& db, std::size_t i) { return records[i] && insert(db, *records[i]); },
        false);
}

bool ZRMLoggerRecordDao::updateRecords(const ZRMLoggerRecords& records) {
    if (records.empty() || !createTableIfNotCreated()) return false;
    // Built once for the batch. recordId is bound last because its placeholder stands in the WHERE
    // clause, after the six set columns.
    const std::string statement = sql(kUpdate);
    return runBatch(
        records.size(),
        [&](ZRMDatabase& db, std::size_t i) {
            const auto& r = records[i];
            if (!r) return false;
            return db.executePreparedUpdate(statement, {r->date, r->strategy, r->uploadFlag, r->uploadCount, text(r->level),
                                                text(r->content), r->recordId});
        },
        false);
}

bool ZRMLoggerRecordDao::deleteRecords(const ZRMLoggerRecords& records) {
    if (records.empty()) return false;
    std::vector<std::int64_t> ids;
    ids.reserve(records.size());
    // Null entries are left out of the delete but remembered: with {a, null, b} both rows are
    // deleted and the answer is still NO.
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

std::pair<std::string, ZRMSQLArguments> ZRMLoggerRecordDao::queryStatement(
    const std::string& tableName, const std::optional<platform::Date>& startDate,
    const std::optional<platform::Date>& endDate, std::int64_t startId, std::int64_t count,
    std::optional<std::int64_t> uploadFlag, const std::optional<std::vector<std::string>>& levels) {
    // Each condition below appends its text and its argument together, since the placeholders are
    // matched by position; startId comes first and count last.
    std::string statement = fill("SELECT * FROM %@ WHERE recordId > ?", tableName);
    ZRMSQLArguments arguments{startId};
    if (startDate) {
        statement += " AND date >= ?";
        arguments.emplace_back(*startDate);
    }
    if (endDate) {
        statement += " AND date <= ?";
        arguments.emplace_back(*endDate);
    }
    if (uploadFlag) {
        statement += " AND uploadFlag = ?";
        arguments.emplace_back(*uploadFlag);
    }
    if (levels && !levels->empty()) {
        // Levels warn and error add AND (level = ? OR level = ?). AND binds tighter than OR in
        // SQL, so without the brackets a row of the second level would match whatever its id or
        // date.
        for (std::size_t i = 0; i < levels->size(); ++i) {
            statement += i == 0 ? " AND (level = ?" : " OR level = ?";
            arguments.emplace_back(text((*levels)[i]));  // stored levels are clean UTF-8 too
        }
        statement += ")";
    }
    statement += " LIMIT ?";
    arguments.emplace_back(count);
    return {std::move(statement), std::move(arguments)};
}

std::optional<ZRMLoggerRecords> ZRMLoggerRecordDao::query(const std::pair<std::string, ZRMSQLArguments>& statement) {
    ZRMLoggerRecords records;
    const bool ok = runQuery(statement.first, statement.second, [&](const ZRMResultSet& rs) {
        auto r = std::make_shared<ZRMLoggerRecord>();
        r->recordId = rs.longLongIntForColumn("recordId");
        r->date = rs.dateForColumn("date").value_or(platform::Date{});
        r->strategy = rs.longLongIntForColumn("strategy");
        r->uploadFlag = rs.longLongIntForColumn("uploadFlag");
        r->uploadCount = rs.longLongIntForColumn("uploadCount");
        r->level = text(rs.stringForColumn("level").value_or(std::string()));
        r->content = text(rs.stringForColumn("content"));
        records.push_back(std::move(r));
    });
    // A failure after some rows drops those too, so no caller can take a partial page for the end
    // of the data.
    if (!ok) return std::nullopt;
    return records;
}

std::optional<ZRMLoggerRecords> ZRMLoggerRecordDao::queryRecordsWithStartDate(
    const std::optional<platform::Date>& startDate, const std::optional<platform::Date>& endDate, std::int64_t startId,
    std::int64_t count, const std::optional<std::vector<std::string>>& levels) {
    return query(queryStatement(tableName(), startDate, endDate, startId, count, std::nullopt, levels));
}

std::optional<ZRMLoggerRecords> ZRMLoggerRecordDao::queryRecordsWithStartDate(
    const std::optional<platform::Date>& startDate, const std::optional<platform::Date>& endDate, std::int64_t startId,
    std::int64_t count, std::int64_t uploadFlag, const std::optional<std::vector<std::string>>& levels) {
    return query(queryStatement(tableName(), startDate, endDate, startId, count, uploadFlag, levels));
}

std::string ZRMLoggerRecordDao::halfDeletionStatement(const std::string& tableName, bool deleteLimitSupported) {
    return fill(deleteLimitSupported
                    ? "DELETE FROM %@ WHERE 1 = 1 ORDER BY recordId LIMIT ?"
                    : "DELETE FROM %@ WHERE recordId IN (SELECT recordId FROM %@ ORDER BY recordId LIMIT ?)",
                tableName);
}

bool ZRMLoggerRecordDao::deleteHalfLogger() {
    if (!createTableIfNotCreated()) return false;
    auto queue = database();
    if (!queue) return false;
    bool ok = false;
    queue->inDatabase([&](ZRMDatabase* db) {
        if (!db) {
            noteFailure(nullptr);
            return;
        }
        std::int64_t n = 0;
        bool counted;
        {
            // The result set goes out of scope before the delete and the compaction use the same
            // connection.
            ZRMResultSet rs = db->executeQuery(sql("SELECT COUNT(recordId) FROM %@"));
            if (rs.next()) n = rs.longLongIntForColumnIndex(0);
            counted = !rs.failed();
            if (!counted) noteFailure(rs.errorMessage());
        }
        if (counted) {
            // Rounds up: 5 rows give 2 + 1 = 3, and a single row gives 1, so repeated calls can
            // empty the table. With 0 rows no delete runs and the answer is YES.
            const std::int64_t half = n / 2 + n % 2;
            ok = half == 0 || db->executeUpdate(halfDeletionStatement(tableName(), ZRMDatabase::supportsDeleteLimit()), {half});
            if (!ok) noteFailure(db);
        }
        // The outcome of compaction does not change the answer, which speaks for the deletion
        // alone.
        if (ok && n > 0) db->compact();
    });
    return ok;
}
