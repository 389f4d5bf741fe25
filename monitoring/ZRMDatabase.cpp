#include "monitoring/ZRMDatabase.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/foundation/Value.h"

namespace zrm_detail {

bool isFault(int code) {
    switch (code & 0xFF) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN: return true;
        default: return false;
    }
}

StatementHandle::~StatementHandle() { finalize(); }

void StatementHandle::finalize() {
    // Clearing the pointer makes a second call harmless: the connection's close() and the result
    // set's close() may both reach the same handle.
    if (stmt) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
}

}  // namespace zrm_detail

using zrm_detail::StatementHandle;

// ---- result set ----

ZRMResultSet::ZRMResultSet(std::shared_ptr<StatementHandle> handle, bool failed, std::string error)
    : handle_(std::move(handle)), failed_(failed), errorMessage_(std::move(error)) {
    if (sqlite3_stmt* s = stmt()) {
        const int n = sqlite3_column_count(s);
        for (int i = 0; i < n; ++i) {
            // emplace keeps the first of two columns with the same name: for "SELECT a, b, a" the
            // name a maps to 0, and the third column can be read by index only.
            if (const char* name = sqlite3_column_name(s, i)) columns_.emplace(name, i);
        }
    }
}

bool ZRMResultSet::next() {
    onRow_ = false;
    sqlite3_stmt* s = stmt();
    if (!s || failed_) return false;
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        onRow_ = true;
        return true;
    }
    if (rc != SQLITE_DONE) {
        failed_ = true;
        if (handle_->sawDamage && ((rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB)) *handle_->sawDamage = true;
        if (handle_->sawFault && zrm_detail::isFault(rc)) *handle_->sawFault = true;
        const char* msg = sqlite3_errmsg(sqlite3_db_handle(s));
        errorMessage_ = msg ? msg : sqlite3_errstr(rc);
    }
    close();
    return false;
}

int ZRMResultSet::columnIndexForName(const std::string& name) const {
    auto it = columns_.find(name);
    return it == columns_.end() ? -1 : it->second;
}

std::int64_t ZRMResultSet::longLongIntForColumnIndex(int index) const {
    sqlite3_stmt* s = stmt();
    // The lower bound also catches the -1 that columnIndexForName gives for an unknown name.
    if (!s || !onRow_ || index < 0 || index >= sqlite3_column_count(s)) return 0;
    return sqlite3_column_int64(s, index);
}

std::int64_t ZRMResultSet::longLongIntForColumn(const std::string& name) const {
    return longLongIntForColumnIndex(columnIndexForName(name));
}

double ZRMResultSet::doubleForColumn(const std::string& name) const {
    sqlite3_stmt* s = stmt();
    const int index = columnIndexForName(name);
    if (!s || !onRow_ || index < 0) return 0;
    return sqlite3_column_double(s, index);
}

std::optional<std::string> ZRMResultSet::stringForColumnIndex(int index) const {
    sqlite3_stmt* s = stmt();
    if (!s || !onRow_ || index < 0 || index >= sqlite3_column_count(s)) return std::nullopt;
    // The type is asked for before column_text, which may convert the value and leave its type
    // undefined. This is what tells a NULL from an empty string.
    if (sqlite3_column_type(s, index) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, index));
    const int length = sqlite3_column_bytes(s, index);  // after column_text: the length of that text
    if (!text) return std::string();
    return std::string(text, static_cast<std::size_t>(length));
}

std::optional<std::string> ZRMResultSet::stringForColumn(const std::string& name) const {
    return stringForColumnIndex(columnIndexForName(name));
}

std::optional<platform::Date> ZRMResultSet::dateForColumn(const std::string& name) const {
    sqlite3_stmt* s = stmt();
    const int index = columnIndexForName(name);
    if (!s || !onRow_ || index < 0 || sqlite3_column_type(s, index) == SQLITE_NULL) return std::nullopt;
    return platform::Date{sqlite3_column_double(s, index)};
}

void ZRMResultSet::close() {
    onRow_ = false;
    if (handle_) {
        handle_->finalize();
        handle_.reset();
    }
}

// ---- connection ----

int ZRMDatabase::defaultOpenFlags() { return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; }

bool ZRMDatabase::supportsDeleteLimit() {
    // Asked once per process, since the options SQLite was built with cannot change while it runs.
    static const bool supported = sqlite3_compileoption_used("ENABLE_UPDATE_DELETE_LIMIT") != 0;
    return supported;
}

bool ZRMDatabase::open(int flags) {
    if (db_) return true;
    // The folder may have gone from the home that held it; SQLite makes the file, not its folder. A
    // home that is gone itself stays gone.
    if (createsFolder_ && (flags & SQLITE_OPEN_CREATE)) {
        const auto folder = std::filesystem::path(path_).parent_path();
        if (!folder.empty()) ::mkdir(folder.c_str(), 0700);
    }
    // Made here, so that it is made 0600 (SQLite would make it 0644, and its logs take the file's mode).
    if (flags & SQLITE_OPEN_CREATE) {
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path_.c_str(), &db, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        lastErrorCode_ = rc;
        lastErrorMessage_ = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);  // a handle is returned even on failure (null is fine too)
        return false;
    }
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        sqlite3_close(db);
        lastErrorCode_ = SQLITE_CANTOPEN;
        lastErrorMessage_ = "the database path is not a regular file";
        return false;
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    // Another process of the same application may hold the file for a moment.
    sqlite3_busy_timeout(db, 1000);
    db_ = db;
    sawDamage_ = false;
    sawFault_ = false;
    sawFull_ = false;
    if (tuned_) configure();
    return true;
}

namespace {

std::optional<std::int64_t> statvfsFreeSpace(const std::string& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

std::atomic<ZRMDatabase::FreeSpaceProbe> gFreeSpace{&statvfsFreeSpace};

std::int64_t sizeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

}  // namespace

void ZRMDatabase::setFreeSpaceProbe(FreeSpaceProbe probe) { gFreeSpace = probe ? probe : &statvfsFreeSpace; }

void ZRMDatabase::keepReserve() { keepReserve(reserveNeeded()); }

// A reserve smaller than asked for is made again at the size asked for; a larger one stays.
void ZRMDatabase::keepReserve(std::int64_t bytes) {
    const std::string reserve = path_ + "-reserve";
    struct stat st {};
    std::int64_t have = 0;
    if (::lstat(reserve.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        have = static_cast<std::int64_t>(st.st_size);
        if (have >= bytes) return;
    }
    const auto folder = std::filesystem::path(path_).parent_path().string();
    const auto free = gFreeSpace.load()(folder.empty() ? "." : folder);
    if (!free || *free + have < bytes + kHeadroom) return;
    const int fd = ::open(reserve.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    static const char zeros[16384] = {};
    bool ok = ::lseek(fd, have, SEEK_SET) == have;
    for (std::int64_t done = have; ok && done < bytes; done += sizeof zeros) ok = ::write(fd, zeros, sizeof zeros) == sizeof zeros;
    ::close(fd);
    if (!ok) ::unlink(reserve.c_str());
}

void ZRMDatabase::setLogLimit(std::int64_t bytes) {
    executeUpdate("PRAGMA wal_autocheckpoint = " + std::to_string(std::max<std::int64_t>(1, bytes / pageSize_)));
    {
        ZRMResultSet rs = executeQuery("PRAGMA journal_size_limit = " + std::to_string(bytes));
        rs.next();
    }
    logLimit_ = bytes;
}

bool ZRMDatabase::releaseReserve() { return ::unlink((path_ + "-reserve").c_str()) == 0; }

std::int64_t ZRMDatabase::occupiedSize() const {
    return sizeOf(path_) + sizeOf(path_ + "-wal") + sizeOf(path_ + "-journal");
}

namespace {
std::int64_t reserveSize(const std::string& path) { return sizeOf(path + "-reserve"); }
}  // namespace

// What the store may hold is what it holds now and the free space, less the headroom that the log
// and its writing back take; SQLite keeps max_page_count at no less than the pages the file has.
void ZRMDatabase::boundToFreeSpace() {
    if (!db_) return;
    const auto folder = std::filesystem::path(path_).parent_path().string();
    const auto free = gFreeSpace.load()(folder.empty() ? "." : folder);
    std::int64_t pageSize = 0;
    {
        ZRMResultSet rs = executeQuery("PRAGMA page_size");
        if (rs.next()) pageSize = rs.longLongIntForColumnIndex(0);
    }
    if (!free || pageSize <= 0) return;
    const std::int64_t reserve = reserveSize(path_);
    const std::int64_t room = occupiedSize() + reserve + *free - kHeadroom - kReserve;
    shortOfRoom_ = room < kShortOfRoom;
    // The long log only with its reserve in place; back to the short one as soon as room is short,
    // its longer log written back at once where that can be.
    if (!shortOfRoom_ && logLimit_ == kLogLimit) {
        keepReserve(kReserve + kRoomyLogLimit);
        if (reserveSize(path_) >= kReserve + kRoomyLogLimit) setLogLimit(kRoomyLogLimit);
    } else if (shortOfRoom_ && logLimit_ != kLogLimit) {
        setLogLimit(kLogLimit);
        if (!inTransaction()) executeUpdate("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const std::int64_t pages = std::max<std::int64_t>(1, (room - (reserveNeeded() - kReserve)) / pageSize);
    // The default bound (about 4 billion pages) is what a large disk gets.
    executeUpdate("PRAGMA max_page_count = " + std::to_string(std::min<std::int64_t>(pages, 4294967294LL)));
}

// Write-ahead log: a commit is one synced append instead of a journal written, synced and removed.
// Incremental vacuum: deletes give their pages back without copying the whole file. A failure here
// (a file that is not a database) leaves the connection as it is; its statements report it.
void ZRMDatabase::configure() {
    if (!executeUpdate("PRAGMA journal_mode = WAL")) return;
    executeUpdate("PRAGMA synchronous = FULL");
    // The log is written back once it holds kLogLimit bytes of pages and is cut back to that size
    // when it starts over, so it never grows into the room the data needs; the bound may lengthen it.
    {
        ZRMResultSet rs = executeQuery("PRAGMA page_size");
        if (rs.next() && rs.longLongIntForColumnIndex(0) > 0) pageSize_ = rs.longLongIntForColumnIndex(0);
    }
    setLogLimit(kLogLimit);
    keepReserve();
    boundToFreeSpace();
    std::int64_t mode = -1;
    {
        ZRMResultSet rs = executeQuery("PRAGMA auto_vacuum");
        if (rs.next()) mode = rs.longLongIntForColumnIndex(0);
    }
    if (mode == 2 || mode < 0) return;
    executeUpdate("PRAGMA auto_vacuum = INCREMENTAL");
    std::int64_t pages = 0;
    {
        ZRMResultSet rs = executeQuery("PRAGMA page_count");
        if (rs.next()) pages = rs.longLongIntForColumnIndex(0);
    }
    if (pages > 0) executeUpdate("VACUUM");  // an existing file takes the new mode only through one full vacuum
}

bool ZRMDatabase::close() {
    // sqlite3_close answers SQLITE_BUSY while any statement is alive, so both the shared and the
    // kept ones go first. A result set that outlives this finds its statement null, and its next()
    // answers false.
    for (auto& weak : statements_) {
        if (auto handle = weak.lock()) handle->finalize();
    }
    statements_.clear();
    for (auto& [sql, stmt] : prepared_) sqlite3_finalize(stmt);
    prepared_.clear();
    if (!db_) return true;
    const int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) {
        recordError(rc);
        return false;
    }
    db_ = nullptr;
    return true;
}

bool ZRMDatabase::isStillAtPath() const {
    struct stat st {};
    // lstat rather than stat, so a link put at the path is judged by its own inode and counts as
    // another file. A removed file makes the call fail, which also answers false.
    return db_ && ::lstat(path_.c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device_ &&
           static_cast<unsigned long long>(st.st_ino) == inode_;
}

// IMMEDIATE takes the write lock at once, so a wait for another writer, up to the busy timeout,
// happens here and not at the first write inside the transaction.
bool ZRMDatabase::begin() { return executePreparedUpdate("BEGIN IMMEDIATE", {}); }

bool ZRMDatabase::commit() {
    if (executePreparedUpdate("COMMIT", {})) return true;
    // Saved because a ROLLBACK that fails would record its own error over the one that explains
    // the failed commit. After a busy COMMIT the transaction is still open, which is why the
    // rollback is needed.
    const int code = lastErrorCode_;
    const std::string message = lastErrorMessage_;
    rollback();
    lastErrorCode_ = code;
    lastErrorMessage_ = message;
    return false;
}

void ZRMDatabase::rollback() {
    if (inTransaction()) executePreparedUpdate("ROLLBACK", {});
}

// SQLite turns autocommit off at BEGIN and on again when the transaction ends, whoever ends it, so
// no flag of our own can fall out of step.
bool ZRMDatabase::inTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

bool ZRMDatabase::isIncremental() {
    ZRMResultSet rs = executeQuery("PRAGMA auto_vacuum");
    return rs.next() && rs.longLongIntForColumnIndex(0) == 2;
}

void ZRMDatabase::compact() {
    if (!isIncremental()) {
        executeUpdate("vacuum");
        return;
    }
    vacuumBeyondSlack();
    if (!inTransaction()) checkpointIfLagging();
}

void ZRMDatabase::vacuumBeyondSlack() {
    std::int64_t free = 0, pageSize = 0;
    {
        ZRMResultSet rs = executeQuery("PRAGMA freelist_count");
        if (rs.next()) free = rs.longLongIntForColumnIndex(0);
    }
    {
        ZRMResultSet rs = executeQuery("PRAGMA page_size");
        if (rs.next()) pageSize = rs.longLongIntForColumnIndex(0);
    }
    if (pageSize <= 0) return;
    const std::int64_t pages = free - kFreeSlack / pageSize;
    if (pages > 0) executeUpdate("PRAGMA incremental_vacuum(" + std::to_string(pages) + ")");
}

// The file itself shrinks only when the log is written back; do that once it lags by a lot, so that
// its size on disk stays close to what it holds.
void ZRMDatabase::checkpointIfLagging() {
    if (!db_ || inTransaction()) return;
    std::error_code ec;
    const auto onDisk = std::filesystem::file_size(path_, ec);
    // The log too: a long transaction, or a write-back that could not finish, leaves it long.
    if ((!ec && static_cast<std::int64_t>(onDisk) > logicalSize() + kCheckpointLag) || sizeOf(path_ + "-wal") > 2 * logLimit_)
        executeUpdate("PRAGMA wal_checkpoint(TRUNCATE)");
}

// page_count is the connection's own view, including pages so far only in the log, so it can be
// smaller than the file on disk after a vacuum. If either query fails the answer is 0.
std::int64_t ZRMDatabase::logicalSize() {
    std::int64_t pages = 0, size = 0;
    {
        ZRMResultSet rs = executeQuery("PRAGMA page_count");
        if (rs.next()) pages = rs.longLongIntForColumnIndex(0);
    }
    {
        ZRMResultSet rs = executeQuery("PRAGMA page_size");
        if (rs.next()) size = rs.longLongIntForColumnIndex(0);
    }
    return pages * size;
}

void ZRMDatabase::recordError(int code) {
    lastErrorCode_ = code;
    if ((code & 0xFF) == SQLITE_CORRUPT || (code & 0xFF) == SQLITE_NOTADB) sawDamage_ = true;
    if ((code & 0xFF) == SQLITE_FULL) sawFull_ = true;
    if (zrm_detail::isFault(code)) sawFault_ = true;
    const char* msg = db_ ? sqlite3_errmsg(db_) : nullptr;
    lastErrorMessage_ = msg ? msg : sqlite3_errstr(code);
}

std::int64_t ZRMDatabase::lastInsertRowId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

std::size_t ZRMDatabase::liveStatementCount() const {
    std::size_t n = 0;
    for (sqlite3_stmt* s = db_ ? sqlite3_next_stmt(db_, nullptr) : nullptr; s; s = sqlite3_next_stmt(db_, s)) ++n;
    return n;
}

bool ZRMDatabase::bind(sqlite3_stmt* raw, const ZRMSQLArguments& arguments) {
    // SQLite would treat a placeholder left unbound as NULL and run the statement anyway. Two "?"
    // with one argument are therefore refused with SQLITE_RANGE before anything is stepped.
    if (sqlite3_bind_parameter_count(raw) != static_cast<int>(arguments.size())) {
        lastErrorCode_ = SQLITE_RANGE;
        lastErrorMessage_ = "the statement takes " + std::to_string(sqlite3_bind_parameter_count(raw)) +
                            " arguments, " + std::to_string(arguments.size()) + " given";
        return false;
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const int position = static_cast<int>(i) + 1;
        const auto& v = arguments[i].value();
        int rc;
        if (const auto* text = std::get_if<std::string>(&v)) {
            // SQLITE_TRANSIENT makes SQLite copy the text, since a query is stepped after
            // executeQuery has returned and its arguments may be gone. The explicit length keeps
            // embedded NUL bytes.
            rc = sqlite3_bind_text64(raw, position, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (const auto* integer = std::get_if<std::int64_t>(&v)) {
            rc = sqlite3_bind_int64(raw, position, *integer);
        } else if (const auto* real = std::get_if<double>(&v)) {
            rc = sqlite3_bind_double(raw, position, *real);
        } else {
            rc = sqlite3_bind_null(raw, position);
        }
        if (rc != SQLITE_OK) {
            recordError(rc);
            return false;
        }
    }
    return true;
}

std::shared_ptr<StatementHandle> ZRMDatabase::prepare(const std::string& sql, const ZRMSQLArguments& arguments) {
    if (!db_) {
        lastErrorCode_ = SQLITE_MISUSE;
        lastErrorMessage_ = "database is not open";
        return nullptr;
    }
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    auto handle = std::make_shared<StatementHandle>(raw, &sawDamage_, &sawFault_);  // finalised on every path below
    if (rc != SQLITE_OK || !raw) {
        recordError(rc == SQLITE_OK ? SQLITE_MISUSE : rc);
        if (rc == SQLITE_OK) lastErrorMessage_ = "empty statement";
        return nullptr;
    }
    if (!bind(raw, arguments)) return nullptr;
    std::erase_if(statements_, [](const auto& weak) { return weak.expired(); });
    statements_.push_back(handle);
    return handle;
}

bool ZRMDatabase::step(sqlite3_stmt* stmt) {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        recordError(rc);
        return false;
    }
    return true;
}

bool ZRMDatabase::executeUpdate(const std::string& sql, const ZRMSQLArguments& arguments) {
    auto handle = prepare(sql, arguments);
    return handle && step(handle->stmt);
}

bool ZRMDatabase::executePreparedUpdate(const std::string& sql, const ZRMSQLArguments& arguments) {
    if (!db_) {
        lastErrorCode_ = SQLITE_MISUSE;
        lastErrorMessage_ = "database is not open";
        return false;
    }
    // A reference into the map: the first use of a text inserts a null entry that the prepare
    // below fills. A failed prepare erases it, so the next call tries again.
    sqlite3_stmt*& stmt = prepared_[sql];
    if (!stmt) {
        const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
        if (rc != SQLITE_OK || !stmt) {
            sqlite3_finalize(stmt);
            prepared_.erase(sql);
            recordError(rc == SQLITE_OK ? SQLITE_MISUSE : rc);
            if (rc == SQLITE_OK) lastErrorMessage_ = "empty statement";
            return false;
        }
    }
    // A statement must be reset before it can be bound again, and a reset alone keeps the old
    // bindings.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    const bool ok = bind(stmt, arguments) && step(stmt);
    // Reset again right away, so the kept statement does not stay active and hold its locks until
    // its next use. A failure was already recorded by step().
    sqlite3_reset(stmt);
    return ok;
}

ZRMResultSet ZRMDatabase::executeQuery(const std::string& sql, const ZRMSQLArguments& arguments) {
    auto handle = prepare(sql, arguments);
    // The error is copied into the result set, so it stays readable there after later statements
    // change the connection's last error.
    if (!handle) return ZRMResultSet(nullptr, true, lastErrorMessage_);
    return ZRMResultSet(std::move(handle), false, {});
}

// ---- database queue ----

std::shared_ptr<ZRMDatabaseQueue> ZRMDatabaseQueue::databaseQueueWithPath(const std::string& path, int flags) {
    return std::shared_ptr<ZRMDatabaseQueue>(new ZRMDatabaseQueue(path, flags));
}

namespace {
// Generations are drawn from one count for every queue of the process, so that a queue made later at
// the address of one that is gone cannot answer a generation the other had.
std::uint64_t nextGeneration() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}
}  // namespace

ZRMDatabaseQueue::ZRMDatabaseQueue(std::string path, int flags)
    : path_(std::move(path)),
      flags_(flags),
      generation_(nextGeneration()),
      queue_(platform::dispatch::createSerialQueue("ZRMDB.database." + platform::pointerText(this))),
      database_(path_),
      reader_(path_) {}

ZRMDatabaseQueue::~ZRMDatabaseQueue() {
    // Blocks run synchronously, so none is running once the last owner lets go.
    reader_.close();
    queue_->sync([this] { database_.close(); });
}

void ZRMDatabaseQueue::publishIdentity() {
    const auto [device, inode] = database_.fileIdentity();
    std::lock_guard lk(identityMutex_);
    identity_ = Identity{database_.isOpen() && !closedForGood_, device, inode, generation_};
}

namespace {
thread_local std::int64_t tWaitNanos = 0, tHoldNanos = 0, tReadBesideNanos = 0;
std::int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

std::int64_t ZRMDatabaseQueue::threadWaitNanos() { return tWaitNanos; }
std::int64_t ZRMDatabaseQueue::threadHoldNanos() { return tHoldNanos; }
std::int64_t ZRMDatabaseQueue::threadReadBesideNanos() { return tReadBesideNanos; }

void ZRMDatabaseQueue::inReadDatabase(const std::function<void(ZRMDatabase* db)>& block) {
    if (!block) return;
    if (!keepsOpen_ || platform::dispatch::Queue::current() == queue_.get()) {
        inDatabase(block);
        return;
    }
    std::unique_lock lk(readerMutex_);
    Identity writer;
    {
        std::lock_guard ilk(identityMutex_);
        writer = identity_;
    }
    // The reader reads the file the queue's connection has open, under the generation that names
    // it: a caller that took the generation before reading never sees rows of another file under it.
    const std::pair identity{writer.device, writer.inode};
    if (reader_.isOpen() &&
        (!writer.open || readerGeneration_ != writer.generation || reader_.fileIdentity() != identity || !reader_.isStillAtPath()))
        reader_.close();
    if (writer.open && !reader_.isOpen()) {
        if (reader_.open(SQLITE_OPEN_READONLY) && reader_.fileIdentity() == identity) {
            readerGeneration_ = writer.generation;
            reader_.executeUpdate("PRAGMA cache_size = -512");  // reads of a batch or two
        } else {
            reader_.close();
        }
    }
    if (!reader_.isOpen()) {
        lk.unlock();
        inDatabase(block);
        return;
    }
    const std::int64_t started = steadyNanos();
    block(&reader_);
    reader_.rollback();
    tReadBesideNanos += steadyNanos() - started;
    if (reader_.sawFault() || reader_.sawDamage()) reader_.close();  // the queue's next block looks at the file
}

void ZRMDatabaseQueue::inDatabase(const std::function<void(ZRMDatabase* db)>& block) {
    if (!block) return;
    if (platform::dispatch::Queue::current() == queue_.get()) {
        block(nullptr);
        return;
    }
    const std::int64_t called = steadyNanos();
    std::int64_t started = called;
    struct Account {
        const std::int64_t& called;
        const std::int64_t& started;
        ~Account() {
            tWaitNanos += started - called;
            tHoldNanos += steadyNanos() - started;
        }
    } account{called, started};
    queue_->sync([&] {
        started = steadyNanos();
        if (closedForGood_) {
            block(nullptr);
            return;
        }
        // Removed or replaced under us: follow the path, as a fresh open would.
        if (keepsOpen_ && database_.isOpen() && !database_.isStillAtPath()) {
            database_.close();
            generation_ = nextGeneration();
        }
        ZRMDatabase* db = &database_;
        if (!database_.isOpen()) {
            if (database_.open(flags_)) {
                // Another file than the one opened last (replaced while the connection was closed
                // after a fault): its ids name other rows.
                if (keepsOpen_ && lastOpened_ != database_.fileIdentity()) {
                    if (lastOpened_ != std::pair{0ULL, 0ULL}) generation_ = nextGeneration();
                    lastOpened_ = database_.fileIdentity();
                }
            } else {
                db = nullptr;
            }
        }
        if (keepsOpen_) publishIdentity();
        block(db);
        if (!db) return;
        db->rollback();  // a block never leaves a transaction open
        if (setsAside_ && db->sawDamage())
            setAside();
        else if (!keepsOpen_ || db->sawFault())
            db->close();  // after a fault: a connection opened read-only, or left in an error state, does not stay
        if (keepsOpen_) publishIdentity();
    });
}

void ZRMDatabaseQueue::setAside() {
    database_.close();
    lastOpened_ = {0, 0};
    std::error_code ec;
    std::filesystem::rename(path_, path_ + ".damaged", ec);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) std::filesystem::remove(path_ + suffix, ec);
    generation_ = nextGeneration();
}

void ZRMDatabaseQueue::close() {
    if (platform::dispatch::Queue::current() == queue_.get()) return;
    // The reader first, so that the last connection to close writes the log back; no read opens it
    // again until the queue's connection is closed.
    std::lock_guard lk(readerMutex_);
    reader_.close();
    queue_->sync([this] {
        database_.close();
        // What the next block opens may be another file, even one with the same device and inode
        // number (the old one emptied, or removed and another made).
        if (keepsOpen_) generation_ = nextGeneration();
        lastOpened_ = {0, 0};
        publishIdentity();
    });
}

void ZRMDatabaseQueue::closeForGood() {
    if (platform::dispatch::Queue::current() == queue_.get()) return;
    std::lock_guard lk(readerMutex_);
    reader_.close();
    queue_->sync([this] {
        closedForGood_ = true;
        database_.close();
        publishIdentity();
    });
}
