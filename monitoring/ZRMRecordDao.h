// What the two data-access objects of the monitoring store share: the database queue, the table name,
// table creation, deletion by ids, and running a batch or a query in one block of the database queue.
// Every answer is a boolean or an optional array; nothing throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "monitoring/ZRMDatabase.h"

class ZRMRecordDao {
public:
    virtual ~ZRMRecordDao() = default;
    ZRMRecordDao(const ZRMRecordDao&) = delete;
    ZRMRecordDao& operator=(const ZRMRecordDao&) = delete;

    std::shared_ptr<ZRMDatabaseQueue> database() const;
    void setDatabase(std::shared_ptr<ZRMDatabaseQueue> database);
    // In place of a fixed database: asked for the database at every use (the store's file follows the
    // application home). It must not call back into this object.
    void setDatabaseSource(std::function<std::shared_ptr<ZRMDatabaseQueue>()> source);
    // Fixed at creation: the one piece of statement text that is not a constant.
    const std::string& tableName() const { return tableName_; }

    // Runs the table's CREATE TABLE IF NOT EXISTS once. A failure prints "ERROR 建表失败" and the next
    // call tries again; so does any later failed statement. A batch that finds its table gone (the
    // file was replaced) makes it again and retries the row.
    bool createTableIfNotCreated();
    // Deletes the rows of these ids in one transaction, then compacts the file. NO when the list is empty, the table is
    // unusable, or any row could not be deleted (rows of other ids are still deleted). A caller that
    // pages through batches must stop on NO, or it would fetch the same rows again.
    bool deleteRecordsByIds(const std::vector<std::int64_t>& ids);
    // Inside a block of this object's database (a transaction of others' making): deletes one row.
    // YES also when no row has that id.
    bool deleteRecord(ZRMDatabase& db, std::int64_t id);

    // The SQLite message of the last failed statement of this object ("" when none failed yet).
    std::string lastErrorMessage() const;

    // Inside a block: runs step(db, i) for every i in one transaction, never stopping at a failure,
    // and sets done[i] to each step's result. A failed statement is undone by itself and the others
    // stand; when the transaction cannot be committed as a whole, every step runs again on its own.
    // beforeCommit, when given, runs once after the steps, inside the transaction. When the file or
    // the disk is full, the connection's room maker is asked to give rows up and the steps not done
    // are tried again (three times at most); steps for which mayGiveWay(i) answers YES are the first to
    // go: from the second try on they are left undone.
    static void runInTransaction(ZRMDatabase& db, std::size_t count,
                                 const std::function<bool(ZRMDatabase&, std::size_t)>& step, std::vector<char>& done,
                                 const std::function<void(ZRMDatabase&)>& beforeCommit = nullptr,
                                 const std::function<bool(std::size_t)>& mayGiveWay = nullptr);

protected:
    // The index statements run after the table's, each "%@"-filled and IF NOT EXISTS.
    ZRMRecordDao(std::string tableName, std::string createStatement, std::vector<std::string> indexStatements = {});

    // "%@" of a statement filled with the table name.
    std::string sql(const std::string& format) const;

    // One block: runs step(db, i) for i in [0, count) in one transaction (runInTransaction), then
    // (when compactAfter) compacts the file. YES only when every step succeeded. Run again on the file
    // now at the path when it failed as a whole and the file moved meanwhile.
    bool runBatch(std::size_t count, const std::function<bool(ZRMDatabase&, std::size_t)>& step, bool compactAfter);

    // Inside a block: one step of a batch, making the table again when the file was replaced or
    // emptied under us rather than losing the row; a failure is noted.
    bool runStep(ZRMDatabase& db, const std::function<bool(ZRMDatabase&)>& statement);

    // One block: runs the query and hands each row to onRow, then closes the result set. NO when the
    // table is unusable, the file cannot be opened or a step fails.
    bool runQuery(const std::string& statement, const ZRMSQLArguments& arguments,
                  const std::function<void(const ZRMResultSet&)>& onRow);

    // Records a failure and forgets that the table exists.
    void noteFailure(ZRMDatabase* db);
    void noteFailure(std::string message);

    // Text bound into or read from the tables, made valid UTF-8.
    static std::optional<std::string> text(const std::optional<std::string>& value);
    static std::string text(const std::string& value);

private:
    std::shared_ptr<ZRMDatabaseQueue> databaseLocked() const;

    bool createOn(const std::shared_ptr<ZRMDatabaseQueue>& queue);
    bool isCreatedOn(const std::shared_ptr<ZRMDatabaseQueue>& queue) const;
    bool moved(const std::shared_ptr<ZRMDatabaseQueue>& queue, std::uint64_t generation) const;

    const std::string tableName_;
    const std::string createStatement_;
    const std::vector<std::string> indexStatements_;
    const std::string deleteStatement_;
    mutable std::mutex mutex_;
    std::shared_ptr<ZRMDatabaseQueue> database_;
    std::function<std::shared_ptr<ZRMDatabaseQueue>()> source_;
    std::string lastError_;
    const ZRMDatabaseQueue* createdOn_ = nullptr;  // the queue whose file has the table, as far as we know
    std::uint64_t createdGeneration_ = 0;            // and which of its files
};
