#include "monitoring/ZRMDatabase.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/foundation/Value.h"

namespace zrm_detail {

StatementHandle::~StatementHandle() { finalize(); }

void StatementHandle::finalize() {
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
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path_.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        lastErrorCode_ = rc;
        lastErrorMessage_ = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);  // a handle is returned even on failure (null is fine too)
        return false;
    }
    // Another process of the same application may hold the file for a moment.
    sqlite3_busy_timeout(db, 1000);
    db_ = db;
    return true;
}

bool ZRMDatabase::close() {
    for (auto& weak : statements_) {
        if (auto handle = weak.lock()) handle->finalize();
    }
    statements_.clear();
    if (!db_) return true;
    const int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) {
        recordError(rc);
        return false;
    }
    db_ = nullptr;
    return true;
}

void ZRMDatabase::recordError(int code) {
    lastErrorCode_ = code;
    const char* msg = db_ ? sqlite3_errmsg(db_) : nullptr;
    lastErrorMessage_ = msg ? msg : sqlite3_errstr(code);
}

std::int64_t ZRMDatabase::lastInsertRowId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }

std::size_t ZRMDatabase::liveStatementCount() const {
    std::size_t n = 0;
    for (sqlite3_stmt* s = db_ ? sqlite3_next_stmt(db_, nullptr) : nullptr; s; s = sqlite3_next_stmt(db_, s)) ++n;
    return n;
}

std::shared_ptr<StatementHandle> ZRMDatabase::prepare(const std::string& sql, const ZRMSQLArguments& arguments) {
    if (!db_) {
        lastErrorCode_ = SQLITE_MISUSE;
        lastErrorMessage_ = "database is not open";
        return nullptr;
    }
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    auto handle = std::make_shared<StatementHandle>(raw);  // finalised on every path below
    if (rc != SQLITE_OK || !raw) {
        recordError(rc == SQLITE_OK ? SQLITE_MISUSE : rc);
        if (rc == SQLITE_OK) lastErrorMessage_ = "empty statement";
        return nullptr;
    }
    if (sqlite3_bind_parameter_count(raw) != static_cast<int>(arguments.size())) {
        lastErrorCode_ = SQLITE_RANGE;
        lastErrorMessage_ = "the statement takes " + std::to_string(sqlite3_bind_parameter_count(raw)) +
                            " arguments, " + std::to_string(arguments.size()) + " given";
        return nullptr;
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const int position = static_cast<int>(i) + 1;
        const auto& v = arguments[i].value();
        if (const auto* text = std::get_if<std::string>(&v)) {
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
            return nullptr;
        }
    }
    std::erase_if(statements_, [](const auto& weak) { return weak.expired(); });
    statements_.push_back(handle);
    return handle;
}

bool ZRMDatabase::executeUpdate(const std::string& sql, const ZRMSQLArguments& arguments) {
    auto handle = prepare(sql, arguments);
    if (!handle) return false;
    int rc;
    while ((rc = sqlite3_step(handle->stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        recordError(rc);
        return false;
    }
    return true;
}

ZRMResultSet ZRMDatabase::executeQuery(const std::string& sql, const ZRMSQLArguments& arguments) {
    auto handle = prepare(sql, arguments);
    if (!handle) return ZRMResultSet(nullptr, true, lastErrorMessage_);
    return ZRMResultSet(std::move(handle), false, {});
}

// ---- database queue ----

std::shared_ptr<ZRMDatabaseQueue> ZRMDatabaseQueue::databaseQueueWithPath(const std::string& path, int flags) {
    return std::shared_ptr<ZRMDatabaseQueue>(new ZRMDatabaseQueue(path, flags));
}

ZRMDatabaseQueue::ZRMDatabaseQueue(std::string path, int flags)
    : path_(std::move(path)),
      flags_(flags),
      queue_(platform::dispatch::createSerialQueue("ZRMDB.database." + platform::pointerText(this))),
      database_(path_) {}

ZRMDatabaseQueue::~ZRMDatabaseQueue() {
    // Blocks run synchronously, so none is running once the last owner lets go.
    queue_->sync([this] { database_.close(); });
}

void ZRMDatabaseQueue::inDatabase(const std::function<void(ZRMDatabase* db)>& block) {
    if (!block) return;
    if (platform::dispatch::Queue::current() == queue_.get()) {
        block(nullptr);
        return;
    }
    queue_->sync([&] {
        ZRMDatabase* db = database_.isOpen() || database_.open(flags_) ? &database_ : nullptr;
        block(db);
    });
}

void ZRMDatabaseQueue::close() {
    if (platform::dispatch::Queue::current() == queue_.get()) return;
    queue_->sync([this] { database_.close(); });
}
