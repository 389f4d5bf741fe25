#include "monitoring/ZRMRecordDao.h"

#include "monitoring/ZRMLogSink.h"
#include "platform/foundation/JSON.h"

ZRMRecordDao::ZRMRecordDao(std::string tableName, std::string createStatement)
    : tableName_(std::move(tableName)), createStatement_(std::move(createStatement)) {}

std::shared_ptr<ZRMDatabaseQueue> ZRMRecordDao::database() const {
    std::lock_guard lk(mutex_);
    return databaseLocked();
}

std::shared_ptr<ZRMDatabaseQueue> ZRMRecordDao::databaseLocked() const { return source_ ? source_() : database_; }

void ZRMRecordDao::setDatabaseSource(std::function<std::shared_ptr<ZRMDatabaseQueue>()> source) {
    std::lock_guard lk(mutex_);
    source_ = std::move(source);
    createdOn_ = nullptr;
}

void ZRMRecordDao::setDatabase(std::shared_ptr<ZRMDatabaseQueue> database) {
    {
        std::lock_guard lk(mutex_);
        database_ = std::move(database);
        createdOn_ = nullptr;
    }
}

std::string ZRMRecordDao::lastErrorMessage() const {
    std::lock_guard lk(mutex_);
    return lastError_;
}

std::string ZRMRecordDao::sql(const std::string& format) const {
    std::string out = format;
    for (std::size_t at = out.find("%@"); at != std::string::npos; at = out.find("%@", at + tableName_.size()))
        out.replace(at, 2, tableName_);
    return out;
}

void ZRMRecordDao::noteFailure(ZRMDatabase* db) {
    noteFailure(db ? db->lastErrorMessage() : std::string("the database file could not be opened"));
}

void ZRMRecordDao::noteFailure(std::string message) {
    std::lock_guard lk(mutex_);
    createdOn_ = nullptr;
    lastError_ = message.empty() ? "statement failed" : std::move(message);
}

// Text bound into or read from the tables is made valid UTF-8, so that a record with a stray byte
// still turns into JSON later instead of being refused as unreadable.
std::optional<std::string> ZRMRecordDao::text(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return platform::sanitizeUTF8(*value);
}

std::string ZRMRecordDao::text(const std::string& value) { return platform::sanitizeUTF8(value); }

bool ZRMRecordDao::createTableIfNotCreated() {
    // Again while the file moved during the attempt (its home was replaced or removed meanwhile), so
    // that only a failure on the current file is reported.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto queue = database();
        {
            std::lock_guard lk(mutex_);
            if (queue && createdOn_ == queue.get()) return true;
        }
        bool ok = false;
        if (queue) {
            queue->inDatabase([&](ZRMDatabase* db) {
                ok = db && db->executeUpdate(sql(createStatement_));
                if (!ok) noteFailure(db);
                // The connection stays open for the block that follows.
            });
        } else {
            noteFailure(nullptr);
        }
        if (ok) {
            std::lock_guard lk(mutex_);
            if (databaseLocked() == queue) createdOn_ = queue.get();
            return true;
        }
        if (!queue || database() == queue) break;
    }
    ZRMLogSink::printConsoleLine("ERROR 建表失败");
    return false;
}

bool ZRMRecordDao::runBatch(std::size_t count, const std::function<bool(ZRMDatabase&, std::size_t)>& step,
                            bool vacuumAfter) {
    auto queue = database();
    if (!queue) return false;
    bool ok = true;
    queue->inDatabase([&](ZRMDatabase* db) {
        if (!db) {
            ok = false;
            noteFailure(nullptr);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            bool done = step(*db, i);
            // The file was replaced or emptied under us: make the table again rather than lose the row.
            if (!done && db->lastErrorMessage().rfind("no such table", 0) == 0 && db->executeUpdate(sql(createStatement_)))
                done = step(*db, i);
            if (!done) {
                ok = false;
                noteFailure(db);
            }
        }
        if (vacuumAfter) db->executeUpdate("vacuum");  // compaction only; its result does not count
        db->close();
    });
    return ok;
}

bool ZRMRecordDao::runQuery(const std::string& statement, const ZRMSQLArguments& arguments,
                            const std::function<void(const ZRMResultSet&)>& onRow) {
    if (!createTableIfNotCreated()) return false;
    auto queue = database();
    if (!queue) return false;
    bool ok = false;
    queue->inDatabase([&](ZRMDatabase* db) {
        if (!db) {
            noteFailure(nullptr);
            return;
        }
        {
            ZRMResultSet rs = db->executeQuery(statement, arguments);
            while (rs.next()) onRow(rs);
            ok = !rs.failed();
            if (!ok) noteFailure(rs.errorMessage());
        }
        db->close();
    });
    return ok;
}

bool ZRMRecordDao::deleteRecordsByIds(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return false;
    if (!createTableIfNotCreated()) return false;
    const std::string statement = sql("DELETE FROM %@ WHERE recordId = ?");
    return runBatch(
        ids.size(), [&](ZRMDatabase& db, std::size_t i) { return db.executeUpdate(statement, {ids[i]}); }, true);
}
