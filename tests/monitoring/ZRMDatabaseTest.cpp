/*
 * Drives the SQLite wrapper through its queue, which lends a connection to a block and returns
 * once that block has run. Most tests use a fixture with its own database file; the queue tests
 * build their own to vary the path or the settings. Statements run on the lent connection, and
 * result sets hold live statements until they are destroyed or the connection closes. The later
 * tests cover what a block receives when no connection can be given, and how reads overlap an open
 * transaction.
 */
#include "monitoring/ZRMDatabase.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <future>

#include "MonitoringTestSupport.h"

using monitoringtest::TempDir;

namespace {

class ZRMDatabaseTest : public ::testing::Test {
protected:
    // Declared before the queue because the queue's initialiser needs the path, and so that the
    // directory is destroyed after the queue.
    TempDir dir;
    std::shared_ptr<ZRMDatabaseQueue> queue = ZRMDatabaseQueue::databaseQueueWithPath(dir.file("layer.sqlite"));

    // An ASSERT inside a block leaves only that lambda, so a null connection fails the test
    // without calling the body, and code after run() still executes.
    void run(const std::function<void(ZRMDatabase&)>& body) {
        queue->inDatabase([&](ZRMDatabase* db) {
            ASSERT_NE(db, nullptr);
            body(*db);
        });
    }
};

TEST_F(ZRMDatabaseTest, BoundValuesComeBackExactly) {
    static const char raw[] = "it's \"quoted\"; DROP TABLE t; --\0tail";
    // The explicit length keeps the bytes after the embedded NUL; building from the pointer alone
    // would stop before "tail". Subtracting 1 drops only the literal's own terminator.
    const std::string tricky(raw, sizeof raw - 1);
    run([&](ZRMDatabase& db) {
        ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (i integer, d float, s text, n text)"));
        // The integer limits would show a detour through double, which cannot hold LLONG_MAX
        // exactly. Null is bound as nullptr here and as nullopt in the second row.
        ASSERT_TRUE(db.executeUpdate("INSERT INTO t (i, d, s, n) VALUES (?, ?, ?, ?)",
                                     {static_cast<long long>(LLONG_MIN), 1234.5, tricky, nullptr}));
        ASSERT_TRUE(db.executeUpdate("INSERT INTO t (i, d, s, n) VALUES (?, ?, ?, ?)",
                                     {static_cast<long long>(LLONG_MAX), platform::Date{1.7e9}, "", std::nullopt}));
        ZRMResultSet rs = db.executeQuery("SELECT * FROM t ORDER BY rowid");
        ASSERT_TRUE(rs.next());
        EXPECT_EQ(rs.longLongIntForColumn("i"), LLONG_MIN);
        EXPECT_EQ(rs.longLongIntForColumnIndex(0), LLONG_MIN);
        EXPECT_DOUBLE_EQ(rs.doubleForColumn("d"), 1234.5);
        EXPECT_EQ(rs.stringForColumn("s"), tricky);
        EXPECT_EQ(rs.stringForColumn("n"), std::nullopt);
        // An unknown column name reads like NULL and does not mark the set as failed, as the check
        // after the last row confirms.
        EXPECT_EQ(rs.stringForColumn("no_such_column"), std::nullopt);
        ASSERT_TRUE(rs.next());
        EXPECT_EQ(rs.longLongIntForColumn("i"), LLONG_MAX);
        EXPECT_EQ(rs.dateForColumn("d"), platform::Date{1.7e9});
        // A bound empty string must come back as an empty string, distinct from the nullopt that
        // NULL gives.
        EXPECT_EQ(rs.stringForColumn("s"), std::string());
        EXPECT_FALSE(rs.next());
        // next() returns false both at the end and on an error, so failed() is what tells the two
        // apart.
        EXPECT_FALSE(rs.failed());
        // The quoted text did not run as SQL.
        ZRMResultSet count = db.executeQuery("SELECT COUNT(*) FROM t");
        ASSERT_TRUE(count.next());
        EXPECT_EQ(count.longLongIntForColumnIndex(0), 2);
    });
}

TEST_F(ZRMDatabaseTest, BadStatementsFailClearlyAndLeaveNoStatementBehind) {
    run([&](ZRMDatabase& db) {
        ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (a integer)"));
        struct Case {
            const char* sql;
            ZRMSQLArguments args;
        };
        const Case cases[] = {
            {"INSERT INTO t (a) VALUES (?)", {}},      // too few arguments
            {"INSERT INTO t (a) VALUES (?)", {1, 2}},  // too many
            {"INSERT INTO nowhere (a) VALUES (1)", {}},
            {"this is not sql", {}},
            {"", {}},
        };
        for (const auto& c : cases) {
            EXPECT_FALSE(db.executeUpdate(c.sql, c.args)) << c.sql;
            EXPECT_FALSE(db.lastErrorMessage().empty()) << c.sql;
            ZRMResultSet rs = db.executeQuery(c.sql, c.args);
            EXPECT_TRUE(rs.failed()) << c.sql;
            EXPECT_FALSE(rs.next());
            // The failed set is still in scope here, so a count of zero means it holds no
            // statement, not that its destructor released one.
            EXPECT_EQ(db.liveStatementCount(), 0u) << c.sql;
        }
        // SQLite treats an unbound placeholder as NULL, so an insert with a missing argument would
        // have added a row had it been run.
        ZRMResultSet rs = db.executeQuery("SELECT COUNT(*) FROM t");
        ASSERT_TRUE(rs.next());
        EXPECT_EQ(rs.longLongIntForColumnIndex(0), 0);
    });
}

TEST_F(ZRMDatabaseTest, StatementsAreFinalisedOnEveryPath) {
    run([&](ZRMDatabase& db) {
        ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (a integer)"));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(db.executeUpdate("INSERT INTO t (a) VALUES (?)", {i}));
        EXPECT_EQ(db.liveStatementCount(), 0u);
        {
            ZRMResultSet rs = db.executeQuery("SELECT a FROM t");
            ASSERT_TRUE(rs.next());
            EXPECT_EQ(db.liveStatementCount(), 1u);
        }  // left mid-way
        EXPECT_EQ(db.liveStatementCount(), 0u);

        ZRMResultSet moved;
        {
            ZRMResultSet rs = db.executeQuery("SELECT a FROM t");
            // Ownership of the statement passes to the outer set: the inner one is destroyed at
            // the brace, yet one statement stays live.
            moved = std::move(rs);
        }
        EXPECT_EQ(db.liveStatementCount(), 1u);
        ASSERT_TRUE(moved.next());
        // Closing the connection finalises what is still alive; the set then reads as ended.
        EXPECT_TRUE(db.close());
        EXPECT_FALSE(db.isOpen());
        EXPECT_FALSE(moved.next());
        // With no current row, a column read gives 0 instead of touching the finalised statement.
        EXPECT_EQ(moved.longLongIntForColumnIndex(0), 0);
    });
    // The queue opens the connection again for the next block.
    run([&](ZRMDatabase& db) {
        ZRMResultSet rs = db.executeQuery("SELECT COUNT(*) FROM t");
        ASSERT_TRUE(rs.next());
        EXPECT_EQ(rs.longLongIntForColumnIndex(0), 3);
    });
}

TEST_F(ZRMDatabaseTest, NestedBlockGetsNoConnection) {
    bool innerRan = false;
    run([&](ZRMDatabase&) {
        // The outer block still occupies the queue on this thread, so waiting for it would never
        // end. The inner block runs at once with null, and innerRan tells that apart from being
        // skipped.
        queue->inDatabase([&](ZRMDatabase* inner) {
            innerRan = true;
            EXPECT_EQ(inner, nullptr);
        });
    });
    EXPECT_TRUE(innerRan);
}

TEST(ZRMDatabaseQueueTest, UnopenableFileGivesNoConnection) {
    TempDir dir;
    // SQLite creates a missing file but not a missing folder. The factory still returns a queue,
    // and the failure appears only as a null connection inside the block.
    auto queue = ZRMDatabaseQueue::databaseQueueWithPath(dir.file("missing-folder/db.sqlite"));
    bool ran = false;
    queue->inDatabase([&](ZRMDatabase* db) {
        ran = true;
        EXPECT_EQ(db, nullptr);
    });
    EXPECT_TRUE(ran);
}

// A queue that keeps its connection open reads beside its blocks: a read sees what was committed
// before it, nothing of a transaction still open and does not wait for it; and it reads the file
// the queue has moved to, never one the path no longer names.
TEST(ZRMDatabaseQueueTest, ReadsGoBesideTheQueuesBlocksOnItsOwnFile) {
    TempDir dir;
    const std::string path = dir.file("beside.sqlite");
    auto queue = ZRMDatabaseQueue::databaseQueueWithPath(path);
    queue->setKeepsConnectionOpen(true);
    auto write = [&](const std::string& sql) {
        bool ok = false;
        queue->inDatabase([&](ZRMDatabase* db) { ok = db && db->executeUpdate(sql); });
        return ok;
    };
    auto count = [&] {
        // Starting at -1 separates a read that failed or got no connection from an empty table,
        // which gives 0.
        std::int64_t n = -1;
        queue->inReadDatabase([&](ZRMDatabase* db) {
            if (!db) return;
            ZRMResultSet rs = db->executeQuery("SELECT COUNT(*) FROM t");
            if (rs.next()) n = rs.longLongIntForColumnIndex(0);
        });
        return n;
    };
    ASSERT_TRUE(write("CREATE TABLE t (a integer)"));
    ASSERT_TRUE(write("INSERT INTO t VALUES (1)"));
    EXPECT_EQ(count(), 1);

    // The first promise reports that the insert is done but uncommitted; the second holds the
    // transaction open until the read has been checked.
    std::promise<void> inside, release;
    auto writer = std::async(std::launch::async, [&] {
        queue->inDatabase([&](ZRMDatabase* db) {
            ASSERT_TRUE(db && db->begin() && db->executeUpdate("INSERT INTO t VALUES (2)"));
            inside.set_value();
            release.get_future().wait();
            EXPECT_TRUE(db->commit());
        });
    });
    inside.get_future().wait();
    auto read = std::async(std::launch::async, count);
    // EXPECT, not ASSERT, so that the release below is reached. Returning early would block in the
    // future's destructor, waiting for a writer that is never let go.
    EXPECT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the read waited for the queue";
    release.set_value();
    writer.wait();
    EXPECT_EQ(read.get(), 1);
    EXPECT_EQ(count(), 2);

    // The side files go too, so no old log is left beside a new database. The CREATE below can
    // then succeed only on a new file, since the old one already has table t.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    ASSERT_TRUE(write("CREATE TABLE t (a integer)"));
    ASSERT_TRUE(write("INSERT INTO t VALUES (1), (2), (3)"));
    EXPECT_EQ(count(), 3) << "read the file the path no longer names";
}

TEST(ZRMDatabaseQueueTest, DeleteOrderLimitIsAvailableOrReplaced) {
    // Debian's SQLite has ORDER BY / LIMIT on DELETE; either way the store must pick a statement
    // this SQLite accepts.
    TempDir dir;
    auto queue = ZRMDatabaseQueue::databaseQueueWithPath(dir.file("limit.sqlite"));
    queue->inDatabase([&](ZRMDatabase* db) {
        ASSERT_NE(db, nullptr);
        ASSERT_TRUE(db->executeUpdate("CREATE TABLE t (recordId integer PRIMARY KEY AUTOINCREMENT)"));
        // The table is empty, so the result depends only on whether this SQLite can parse the
        // clause.
        EXPECT_EQ(db->executeUpdate("DELETE FROM t WHERE 1 = 1 ORDER BY recordId LIMIT ?", {1}),
                  ZRMDatabase::supportsDeleteLimit());
    });
}

}  // namespace
