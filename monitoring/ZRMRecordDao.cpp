#include "monitoring/ZRMRecordDao.h"

#include "monitoring/ZRMLogSink.h"
#include "platform/foundation/JSON.h"

ZRMRecordDao::ZRMRecordDao(std::string tableName, std::string createStatement, std::vector<std::string> indexStatements)
    : tableName_(std::move(tableName)),
      createStatement_(std::move(createStatement)),
      indexStatements_(std::move(indexStatements)),
      deleteStatement_(sql("DELETE FROM %@ WHERE recordId = ?")) {}

std::shared_ptr<ZRMDatabaseQueue> ZRMRecordDao::database() const {
    std::lock_guard lk(mutex_);
    return databaseLocked();
}

// Call with mutex_ held. A source wins over a set database and is asked on each call, so the queue
// can change between two calls.
std::shared_ptr<ZRMDatabaseQueue> ZRMRecordDao::databaseLocked() const { return source_ ? source_() : database_; }

void ZRMRecordDao::setDatabaseSource(std::function<std::shared_ptr<ZRMDatabaseQueue>()> source) {
    std::lock_guard lk(mutex_);
    source_ = std::move(source);
    // Forgets the creation, as the table may not exist in the new database.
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
    // Makes the next createTableIfNotCreated run the create statement again, in case the failure
    // came from a missing table or a changed file.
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

bool ZRMRecordDao::isCreatedOn(const std::shared_ptr<ZRMDatabaseQueue>& queue) const {
    std::lock_guard lk(mutex_);
    // The queue object may stay the same while its generation moves on; both must match, or the
    // table counts as not yet made.
    return queue && createdOn_ == queue.get() && createdGeneration_ == queue->generation();
}

// With no current queue the answer is false, which ends the callers' retries.
bool ZRMRecordDao::moved(const std::shared_ptr<ZRMDatabaseQueue>& queue, std::uint64_t generation) const {
    auto now = database();
    return now && (now != queue || now->generation() != generation);
}

bool ZRMRecordDao::createOn(const std::shared_ptr<ZRMDatabaseQueue>& queue) {
    bool ok = false;
    std::uint64_t generation = 0;
    queue->inDatabase([&](ZRMDatabase* db) {
        ok = db && db->executeUpdate(sql(createStatement_));
        for (const auto& index : indexStatements_)
            if (ok) ok = db->executeUpdate(sql(index));
        if (!ok) noteFailure(db);
        generation = queue->generation();
    });
    if (ok) {
        std::lock_guard lk(mutex_);
        // Another thread may have switched the database while the statements ran; the creation is
        // then not remembered, and the new database gets its own.
        if (databaseLocked() == queue) {
            createdOn_ = queue.get();
            createdGeneration_ = generation;
        }
    }
    return ok;
}

bool ZRMRecordDao::createTableIfNotCreated() {
    // Again while the file moved during the attempt (its home was replaced or removed meanwhile, or
    // it was set aside as damaged), so that only a failure on the current file is reported.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto queue = database();
        if (!queue) {
            noteFailure(nullptr);
            break;
        }
        if (isCreatedOn(queue)) return true;
        // Taken before the attempt, so a move during it shows as a difference afterwards.
        const std::uint64_t generation = queue->generation();
        if (createOn(queue)) return true;
        if (!moved(queue, generation)) break;
    }
    ZRMLogSink::printConsoleLine("ERROR 建表失败");
    return false;
}

void ZRMRecordDao::runInTransaction(ZRMDatabase& db, std::size_t count,
                                    const std::function<bool(ZRMDatabase&, std::size_t)>& step, std::vector<char>& done,
                                    const std::function<void(ZRMDatabase&)>& beforeCommit,
                                    const std::function<bool(std::size_t)>& mayGiveWay) {
    done.assign(count, 0);
    std::vector<std::size_t> left(count);
    for (std::size_t i = 0; i < count; ++i) left[i] = i;
    bool committed = false, full = false;
    for (int round = 0;; ++round) {
        db.clearFull();
        bool thisCommitted = false;
        if (db.begin()) {
            std::size_t k = 0;
            for (; k < left.size(); ++k) {
                done[left[k]] = step(db, left[k]);
                if (!db.inTransaction()) break;  // SQLite gave the whole transaction up (full, I/O)
            }
            if (k == left.size() && beforeCommit && db.inTransaction()) beforeCommit(db);
            if (k == left.size() && db.inTransaction() && db.commit()) {
                committed = thisCommitted = true;
            } else {
                db.rollback();
                for (std::size_t i : left) done[i] = 0;
            }
        }
        std::erase_if(left, [&](std::size_t i) { return done[i] != 0; });
        full = db.sawFull();
        // A step that failed for a reason of its own stays failed; the others stand.
        if (left.empty() || (thisCommitted && !full)) return;
        if (!full || round >= 3) break;
        // Full: rows that may go make room, and what is left is tried again; from the second try on,
        // without the steps that may give way (a large batch of them may not fit at all).
        bool gaveWay = false;
        if (round >= 1 && mayGiveWay)
            gaveWay = std::erase_if(left, [&](std::size_t i) { return mayGiveWay(i); }) > 0;
        if (left.empty()) return;
        if (!db.makeRoom(round) && !gaveWay) break;
    }
    // What is left, each on its own; while full, what may give way does.
    for (std::size_t i : left)
        if (!(full && mayGiveWay && mayGiveWay(i))) done[i] = step(db, i);
    if (beforeCommit && !committed) beforeCommit(db);
}

// Retries once, and only after the missing table could be made. A success on the second try leaves
// no failure noted.
bool ZRMRecordDao::runStep(ZRMDatabase& db, const std::function<bool(ZRMDatabase&)>& statement) {
    bool done = statement(db);
    // The file was replaced or emptied under us: make the table again rather than lose the row.
    if (!done && db.lastErrorMessage().rfind("no such table", 0) == 0 && db.executeUpdate(sql(createStatement_)))
        done = statement(db);
    if (!done) noteFailure(&db);
    return done;
}

bool ZRMRecordDao::runBatch(std::size_t count, const std::function<bool(ZRMDatabase&, std::size_t)>& step,
                            bool compactAfter) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto queue = database();
        if (!queue) return false;
        const std::uint64_t generation = queue->generation();
        bool ok = true, any = false;
        queue->inDatabase([&](ZRMDatabase* db) {
            if (!db) {
                ok = false;
                noteFailure(nullptr);
                return;
            }
            std::vector<char> done;
            // In incremental mode the free pages beyond the slack go back in the same commit.
            // Compaction's result does not count.
            const bool incremental = compactAfter && db->isIncremental();
            runInTransaction(
                *db, count, [&](ZRMDatabase& d, std::size_t i) { return runStep(d, [&](ZRMDatabase& dd) { return step(dd, i); }); },
                done,
                incremental ? std::function<void(ZRMDatabase&)>([](ZRMDatabase& d) { d.vacuumBeyondSlack(); })
                            : nullptr);
            for (char d : done) {
                ok = ok && d;
                any = any || d;
            }
            if (incremental)
                db->checkpointIfLagging();
            else if (compactAfter)
                db->compact();
        });
        if (ok || any || !moved(queue, generation) || !createTableIfNotCreated()) return ok;
    }
    return false;
}

bool ZRMRecordDao::runQuery(const std::string& statement, const ZRMSQLArguments& arguments,
                            const std::function<void(const ZRMResultSet&)>& onRow) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!createTableIfNotCreated()) return false;
        auto queue = database();
        if (!queue) return false;
        const std::uint64_t generation = queue->generation();
        bool ok = false, rows = false;
        queue->inReadDatabase([&](ZRMDatabase* db) {
            if (!db) {
                noteFailure(nullptr);
                return;
            }
            ZRMResultSet rs = db->executeQuery(statement, arguments);
            while (rs.next()) {
                rows = true;
                onRow(rs);
            }
            ok = !rs.failed();
            if (!ok) noteFailure(rs.errorMessage());
        });
        if (ok || rows || !moved(queue, generation)) return ok;
    }
    return false;
}

bool ZRMRecordDao::deleteRecordsByIds(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return false;
    if (!createTableIfNotCreated()) return false;
    return runBatch(
        ids.size(), [&](ZRMDatabase& db, std::size_t i) { return db.executePreparedUpdate(deleteStatement_, {ids[i]}); },
        true);
}

bool ZRMRecordDao::deleteRecord(ZRMDatabase& db, std::int64_t id) {
    return runStep(db, [&](ZRMDatabase& d) { return d.executePreparedUpdate(deleteStatement_, {id}); });
}
