// A thin layer over SQLite 3 for the monitoring store: one connection owned by a database queue that
// runs blocks of work on it one at a time, prepared statements with bound arguments only, and result
// sets read by column name or index. Every statement is finalised when its owner goes away, and any
// statement still alive when the connection closes is finalised then.
//
// A file that is made is made 0600, and a link at the path is never followed. By default the queue
// closes the connection after each block. A queue that keeps it open (the record store's) also runs
// it in write-ahead-log mode with every commit synced, shrinks the file by incremental vacuum (a file
// made in another mode is switched by one full vacuum when it is first opened), and follows the path:
// when the path no longer names the open file (removed or replaced), the next block opens the file
// at the path. Its log is kept short: written back every kLogLimit bytes (kRoomyLogLimit while the
// disk has room) and cut back to that size, so the store occupies about its data and that. It also takes no more pages than the disk has
// room for, less a headroom: SQLite then answers "full" while the disk still has the room that
// writing the log back and deleting rows need; and it keeps a reserve file for when others take
// that room. A connection that met an I/O error (full, read-only, a failed write or sync) is closed
// after its block, so the next block starts clean. Such a queue also reads on a second, read-only
// connection to the file its own connection has open (inReadDatabase).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Date.h"

struct sqlite3;
struct sqlite3_stmt;

// One bound argument: NULL, UTF-8 text, 64-bit integer or double. A date binds as the double of its
// seconds since 1970; an absent optional binds as NULL.
class ZRMSQLArgument {
public:
    using Storage = std::variant<std::monostate, std::string, std::int64_t, double>;

    ZRMSQLArgument() = default;
    ZRMSQLArgument(std::nullptr_t) {}
    ZRMSQLArgument(std::nullopt_t) {}
    ZRMSQLArgument(const char* text) : value_(std::string(text)) {}
    ZRMSQLArgument(std::string text) : value_(std::move(text)) {}
    ZRMSQLArgument(int v) : value_(static_cast<std::int64_t>(v)) {}
    ZRMSQLArgument(long v) : value_(static_cast<std::int64_t>(v)) {}
    ZRMSQLArgument(long long v) : value_(static_cast<std::int64_t>(v)) {}
    ZRMSQLArgument(double v) : value_(v) {}
    ZRMSQLArgument(platform::Date d) : value_(d.timeIntervalSince1970) {}
    template <class T>
    ZRMSQLArgument(const std::optional<T>& v) {
        if (v) *this = ZRMSQLArgument(*v);
    }

    const Storage& value() const { return value_; }

private:
    Storage value_;
};

using ZRMSQLArguments = std::vector<ZRMSQLArgument>;

namespace zrm_detail {
// A prepared statement shared by its result set and the connection's list of live statements, so that
// closing the connection can finalise it and the result set then sees it gone.
// An error code that tells of the disk or the file system rather than the statement.
bool isFault(int code);

struct StatementHandle {
    explicit StatementHandle(sqlite3_stmt* s, bool* damage = nullptr, bool* fault = nullptr)
        : stmt(s), sawDamage(damage), sawFault(fault) {}
    ~StatementHandle();
    StatementHandle(const StatementHandle&) = delete;
    StatementHandle& operator=(const StatementHandle&) = delete;
    void finalize();
    sqlite3_stmt* stmt;
    bool* sawDamage;  // the connection's flags; the connection outlives its statements
    bool* sawFault;
};
}  // namespace zrm_detail

// Rows of one query. Movable; finalises its statement on close() or destruction.
class ZRMResultSet {
public:
    ZRMResultSet() = default;
    ZRMResultSet(ZRMResultSet&&) noexcept = default;
    ZRMResultSet& operator=(ZRMResultSet&&) noexcept = default;
    ~ZRMResultSet() { close(); }

    // Steps to the next row; NO at the end, on an error (failed() then says so) or once closed.
    bool next();
    // The query could not be prepared or bound, or a step failed.
    bool failed() const { return failed_; }
    const std::string& errorMessage() const { return errorMessage_; }

    // Columns of the current row. An unknown name reads as 0 / absent.
    int columnIndexForName(const std::string& name) const;
    std::int64_t longLongIntForColumn(const std::string& name) const;
    std::int64_t longLongIntForColumnIndex(int index) const;
    double doubleForColumn(const std::string& name) const;
    // Text as stored (any bytes, including NUL); absent for NULL.
    std::optional<std::string> stringForColumn(const std::string& name) const;
    std::optional<std::string> stringForColumnIndex(int index) const;
    // From the double of seconds since 1970; absent for NULL.
    std::optional<platform::Date> dateForColumn(const std::string& name) const;

    void close();

private:
    friend class ZRMDatabase;
    ZRMResultSet(std::shared_ptr<zrm_detail::StatementHandle> handle, bool failed, std::string error);
    sqlite3_stmt* stmt() const { return handle_ ? handle_->stmt : nullptr; }

    std::shared_ptr<zrm_detail::StatementHandle> handle_;
    std::unordered_map<std::string, int> columns_;
    bool failed_ = false;
    bool onRow_ = false;
    std::string errorMessage_;
};

// One connection. Reached only inside a block of ZRMDatabaseQueue::inDatabase.
class ZRMDatabase {
public:
    // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE.
    static int defaultOpenFlags();
    // Whether this SQLite accepts ORDER BY and LIMIT on DELETE.
    static bool supportsDeleteLimit();

    explicit ZRMDatabase(std::string path) : path_(std::move(path)) {}
    ~ZRMDatabase() { close(); }
    ZRMDatabase(const ZRMDatabase&) = delete;
    ZRMDatabase& operator=(const ZRMDatabase&) = delete;

    bool open(int flags);
    // Opening with SQLITE_OPEN_CREATE also makes the file's folder (0700) when only that is missing.
    void setCreatesFolder(bool creates) { createsFolder_ = creates; }
    // Write-ahead log and incremental vacuum from the next open on.
    void setTuned(bool tuned) { tuned_ = tuned; }
    bool isOpen() const { return db_ != nullptr; }
    // Finalises every statement still alive, then closes. YES when closed (or never open).
    bool close();
    // Whether the path still names the file this connection has open.
    bool isStillAtPath() const;
    // The device and inode of the file this connection has open (0, 0 when closed).
    std::pair<unsigned long long, unsigned long long> fileIdentity() const {
        return db_ ? std::pair{device_, inode_} : std::pair{0ULL, 0ULL};
    }
    // SQLite reported the file corrupt or not a database since it was opened.
    bool sawDamage() const { return sawDamage_; }

    // Transactions. commit() answers NO when the changes did not reach the file (they are then rolled
    // back); inTransaction() turns NO when SQLite rolled a transaction back by itself.
    bool begin();
    bool commit();
    void rollback();
    bool inTransaction() const;
    // Gives the free pages of the file back beyond kFreeSlack (incremental vacuum; a full vacuum on
    // a file that is not in incremental mode), and writes the log back into the file when the file is
    // larger than what it holds by more than kCheckpointLag. Its failure changes nothing.
    void compact();
    // Free pages left in the file for the inserts that follow: giving them back only to take them
    // again would copy pages for nothing under a steady flow of stores and deletes.
    static constexpr std::int64_t kFreeSlack = 4 << 20;
    // The incremental vacuum of compact(), for use inside a transaction.
    void vacuumBeyondSlack();
    static constexpr std::int64_t kCheckpointLag = 1 << 20;
    // The file gives free pages back by incremental vacuum.
    bool isIncremental();
    // The second half of compact(), for a compaction made inside a transaction, after its commit.
    void checkpointIfLagging();
    // The size the file will have once its log is written back: its pages times the page size.
    std::int64_t logicalSize();
    // The bytes the store's files occupy on disk: the file, its write-ahead log and its journal.
    std::int64_t occupiedSize() const;
    static constexpr std::int64_t kLogLimit = 64 * 1024;
    // While the disk has room for the store (not short of it), the log is written back every
    // kRoomyLogLimit bytes instead, so that many commits share one write-back (each write-back costs
    // two syncs and copies the pages again): only once a reserve as large as that log is in place,
    // because writing it back may grow the file by as much, and others may take the room at once.
    static constexpr std::int64_t kRoomyLogLimit = 1024 * 1024;
    // The write-back point in force.
    std::int64_t logLimit() const { return logLimit_; }
    // Kept free for the log (kLogLimit and one transaction), its index, and writing it back.
    static constexpr std::int64_t kHeadroom = 4 * kLogLimit;
    // Short of room: the disk has less than this for the store. Writers then keep each transaction
    // within kShortTransactionBytes, so the log stays within the headroom.
    static constexpr std::int64_t kShortOfRoom = 64 * 1024 * 1024;
    static constexpr std::size_t kShortTransactionBytes = kLogLimit / 2;
    bool isShortOfRoom() const { return shortOfRoom_; }
    // A file of kReserve bytes beside the database ("<file>-reserve"), kRoomyLogLimit more while the
    // log may be that long, made while the disk has room for it and the headroom, and given back
    // when the disk is full (others took the room): writing the log back and giving rows up need
    // room of their own. Not part of occupiedSize().
    static constexpr std::int64_t kReserve = 64 * 1024;
    void keepReserve();
    // YES when there was one to give back.
    bool releaseReserve();
    // Bounds the pages to what the disk has room for now, less the headroom and the reserve (never
    // below what the file holds). Tuned connections do it when they open.
    void boundToFreeSpace();
    // Where the free space of the file's folder comes from (statvfs; a test may give its own). None:
    // not known, no bound.
    using FreeSpaceProbe = std::optional<std::int64_t> (*)(const std::string& folder);
    static void setFreeSpaceProbe(FreeSpaceProbe probe);

    // Called when a transaction failed because the file or the disk is full (round 0, 1, 2 for one
    // transaction), to find room or give up rows that may go; answers YES when it made room, and the
    // transaction is tried again.
    using RoomMaker = std::function<bool(ZRMDatabase& db, int round)>;
    void setRoomMaker(RoomMaker maker) { roomMaker_ = std::move(maker); }
    bool makeRoom(int round) { return roomMaker_ && roomMaker_(*this, round); }
    // A statement failed with SQLITE_FULL since clearFull().
    bool sawFull() const { return sawFull_; }
    void clearFull() { sawFull_ = false; }
    // A statement met an I/O fault (full, read-only, a failed read, write or sync, cannot open) since
    // the connection opened.
    bool sawFault() const { return sawFault_; }

    // Runs a statement that returns no rows to its end. The number of arguments must equal the number
    // of "?" placeholders. Answers YES on success.
    bool executeUpdate(const std::string& sql, const ZRMSQLArguments& arguments = {});
    bool executeUpdate(const std::string& sql, std::initializer_list<ZRMSQLArgument> arguments) {
        return executeUpdate(sql, ZRMSQLArguments(arguments));
    }
    // executeUpdate, keeping the statement prepared on this connection for the next call with the same
    // text (finalised when the connection closes).
    bool executePreparedUpdate(const std::string& sql, const ZRMSQLArguments& arguments);
    // A result set that failed() when the query could not be prepared or bound.
    ZRMResultSet executeQuery(const std::string& sql, const ZRMSQLArguments& arguments = {});
    ZRMResultSet executeQuery(const std::string& sql, std::initializer_list<ZRMSQLArgument> arguments) {
        return executeQuery(sql, ZRMSQLArguments(arguments));
    }

    int lastErrorCode() const { return lastErrorCode_; }
    const std::string& lastErrorMessage() const { return lastErrorMessage_; }
    std::int64_t lastInsertRowId() const;
    // Statements prepared and not yet finalised.
    std::size_t liveStatementCount() const;

private:
    friend class ZRMResultSet;
    std::shared_ptr<zrm_detail::StatementHandle> prepare(const std::string& sql, const ZRMSQLArguments& arguments);
    bool bind(sqlite3_stmt* stmt, const ZRMSQLArguments& arguments);
    bool step(sqlite3_stmt* stmt);
    void recordError(int code);
    void configure();
    void setLogLimit(std::int64_t bytes);
    std::int64_t reserveNeeded() const { return kReserve + (logLimit_ > kLogLimit ? kRoomyLogLimit : 0); }
    void keepReserve(std::int64_t bytes);

    std::string path_;
    bool createsFolder_ = false;
    bool tuned_ = false;
    bool sawDamage_ = false;
    bool sawFull_ = false;
    bool sawFault_ = false;
    bool shortOfRoom_ = false;
    std::int64_t logLimit_ = kLogLimit;
    std::int64_t pageSize_ = 4096;
    RoomMaker roomMaker_;
    sqlite3* db_ = nullptr;
    unsigned long long device_ = 0, inode_ = 0;
    std::unordered_map<std::string, sqlite3_stmt*> prepared_;
    std::vector<std::weak_ptr<zrm_detail::StatementHandle>> statements_;
    int lastErrorCode_ = 0;
    std::string lastErrorMessage_;
};

// The database queue: owns one connection on a file and runs blocks on it one at a time, on a serial
// queue of its own, synchronously for the caller.
class ZRMDatabaseQueue {
public:
    static std::shared_ptr<ZRMDatabaseQueue> databaseQueueWithPath(const std::string& path,
                                                                   int flags = ZRMDatabase::defaultOpenFlags());
    ~ZRMDatabaseQueue();
    ZRMDatabaseQueue(const ZRMDatabaseQueue&) = delete;
    ZRMDatabaseQueue& operator=(const ZRMDatabaseQueue&) = delete;

    const std::string& path() const { return path_; }
    // The connection also makes the file's folder when it is missing (off by default). Set before the
    // first block.
    void setCreatesFolder(bool creates) { database_.setCreatesFolder(creates); }

    // Runs the block with the connection, opened first when it is not open. The block gets null when
    // the file cannot be opened, and also when it is called from inside another block of this queue
    // (that would use the connection under the outer block's feet).
    void inDatabase(const std::function<void(ZRMDatabase* db)>& block);
    // For a block that only reads, on the calling thread: a queue that keeps its connection open runs
    // it on a second, read-only connection to the same file, beside the blocks of the queue (the
    // write-ahead log lets one read while the other writes), one read at a time. It sees every
    // commit made before it started. Where that cannot be (the queue's connection is not open, or
    // the file at the path is not the one it has open), the block runs as inDatabase runs it.
    void inReadDatabase(const std::function<void(ZRMDatabase* db)>& block);
    // Closes the connection once the block in progress has run; the next block opens it again.
    void close();
    // A file that SQLite reports corrupt or not a database is set aside (renamed with ".damaged") after
    // the block that found it, and the next block makes a new one (off by default). Set before the
    // first block.
    void setSetsAsideDamagedFile(bool setsAside) { setsAside_ = setsAside; }
    // Keeps the connection open between blocks, tuned as above (off by default). Set before the first
    // block.
    void setKeepsConnectionOpen(bool keeps) {
        keepsOpen_ = keeps;
        database_.setTuned(keeps);
    }
    // Asked on the queue when a transaction finds the file or the disk full. Set before the first
    // block.
    void setRoomMaker(ZRMDatabase::RoomMaker maker) { database_.setRoomMaker(std::move(maker)); }
    // Changes each time the connection may have moved to another file (the old one was removed,
    // replaced or set aside, or the connection was closed), so that a caller can tell its work
    // went to a file that is no longer there. No two queues of the process share a value.
    std::uint64_t generation() const { return generation_; }
    // After this, every block gets null (a process on its way out).
    void closeForGood();

    // Real time the calling thread has spent in inDatabase so far, of every queue: waiting for the
    // block in progress, and running its own blocks.
    static std::int64_t threadWaitNanos();
    static std::int64_t threadHoldNanos();
    // And in inReadDatabase on the second connection (waiting for another read included).
    static std::int64_t threadReadBesideNanos();

private:
    ZRMDatabaseQueue(std::string path, int flags);

    void setAside();
    // The file the queue's connection has open, for the reader; set on the queue after each change.
    struct Identity {
        bool open = false;
        unsigned long long device = 0, inode = 0;
        std::uint64_t generation = 0;
    };
    void publishIdentity();

    std::string path_;
    int flags_;
    bool setsAside_ = false;
    bool keepsOpen_ = false;
    std::atomic<std::uint64_t> generation_;
    std::atomic<bool> closedForGood_{false};
    platform::dispatch::QueueRef queue_;
    ZRMDatabase database_;  // touched only by blocks on queue_
    std::pair<unsigned long long, unsigned long long> lastOpened_{0, 0};  // on queue_
    std::mutex identityMutex_;
    Identity identity_;
    std::mutex readerMutex_;  // held while the reader is used
    ZRMDatabase reader_;
    std::uint64_t readerGeneration_ = 0;
};
