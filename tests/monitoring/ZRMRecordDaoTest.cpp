/*
 * Checks the log and monitor record stores against real SQLite files. Records go in through one
 * DAO call and come back through another, and the tests compare ids, contents, return values and
 * the last error message. Both DAOs share one queue and one file, which lets a test show that work
 * on one table leaves the other alone. Tables are created on demand by the first insert or query,
 * so most tests start without a set-up call. Later tests spoil, remove or misplace the file and
 * expect false or nullopt, as distinct from an empty list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "MonitoringTestSupport.h"
#include "monitoring/ZRMLoggerRecordDao.h"
#include "monitoring/ZRMMonitorRecordDao.h"
#include "platform/foundation/JSON.h"

using monitoringtest::ConsoleCapture;
using monitoringtest::TempDir;
using platform::Date;

namespace {

// Null content is kept as nullopt, so tests can store a NULL column as well as text. The date
// counts seconds since 1970.
ZRMLoggerRecordRef logRecord(std::optional<std::string> content, std::string level = "info", double date = 1000) {
    auto r = std::make_shared<ZRMLoggerRecord>();
    r->content = std::move(content);
    r->level = std::move(level);
    r->date = Date{date};
    return r;
}

ZRMMonitorRecordRef monitorRecord(std::optional<std::string> content, std::int64_t urgency = 2, std::int64_t uploadCount = 0) {
    auto r = std::make_shared<ZRMMonitorRecord>();
    r->content = std::move(content);
    r->urgency = urgency;
    r->uploadCount = uploadCount;
    r->date = Date{2000};
    return r;
}

// The auto parameter makes this a template, so one helper serves both the log and the monitor
// record lists.
std::vector<std::int64_t> ids(const auto& records) {
    std::vector<std::int64_t> out;
    for (const auto& r : records) out.push_back(r->recordId);
    return out;
}

std::vector<std::string> contents(const auto& records) {
    std::vector<std::string> out;
    // Null content gets a visible marker so that a comparison cannot confuse it with empty text.
    for (const auto& r : records) out.push_back(r->content.value_or("<null>"));
    return out;
}

class ZRMRecordDaoTest : public ::testing::Test {
protected:
    // The members, dir among them, are initialised before this body runs, so path() is usable here
    // although dir is declared further down.
    ZRMRecordDaoTest() { attach(path()); }

    std::string path() const { return dir.file("ZRMDatabase.sqlite"); }

    // Replaces the queue and both DAOs together, so nothing a DAO remembers about its table
    // carries over to the next file or to a reopened one.
    void attach(const std::string& file) {
        queue = ZRMDatabaseQueue::databaseQueueWithPath(file);
        logs = std::make_shared<ZRMLoggerRecordDao>();
        monitors = std::make_shared<ZRMMonitorRecordDao>();
        logs->setDatabase(queue);
        monitors->setDatabase(queue);
    }

    // Ids start at 1 and the start id is exclusive, so 0 means from the beginning. SQLite treats a
    // negative LIMIT as no limit, so -1 returns all rows. A failed query makes value() throw,
    // which ends the test instead of passing as an empty list.
    ZRMLoggerRecords allLogs() { return logs->queryRecordsWithStartDate(std::nullopt, std::nullopt, 0, -1, std::nullopt).value(); }
    ZRMMonitorRecords allMonitors() { return monitors->queryRecordsWithStartId(0, -1).value(); }

    // First of the members, so destroyed last: the DAOs and the queue reference are released
    // before the folder object.
    TempDir dir;
    std::shared_ptr<ZRMDatabaseQueue> queue;
    std::shared_ptr<ZRMLoggerRecordDao> logs;
    std::shared_ptr<ZRMMonitorRecordDao> monitors;
};

TEST_F(ZRMRecordDaoTest, LogRecordsRoundTrip) {
    // The fraction checks that dates are stored as floating point and not cut to whole seconds.
    auto a = logRecord("{\"n\":1}", "debug", 1500.25);
    a->strategy = 7;
    a->uploadFlag = 1;
    a->uploadCount = 4;
    ASSERT_TRUE(logs->insertRecords({a, logRecord(std::nullopt, "warn"), logRecord("{\"n\":3}", "error")}));
    EXPECT_TRUE(std::filesystem::exists(path()));

    auto rows = allLogs();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(rows[0]->date, Date{1500.25});
    EXPECT_EQ(rows[0]->strategy, 7);
    EXPECT_EQ(rows[0]->uploadFlag, 1);
    EXPECT_EQ(rows[0]->uploadCount, 4);
    EXPECT_EQ(rows[0]->level, "debug");
    EXPECT_EQ(rows[0]->content, "{\"n\":1}");
    EXPECT_EQ(rows[1]->content, std::nullopt);
    EXPECT_EQ(rows[1]->level, "warn");

    // The record that was read back is changed because it carries the recordId by which the update
    // finds its row.
    rows[1]->content = "{\"n\":2}";
    rows[1]->uploadFlag = 1;
    rows[1]->uploadCount = 1;
    rows[1]->level = "verbose";
    ASSERT_TRUE(logs->updateRecords({rows[1]}));
    auto updated = allLogs();
    EXPECT_EQ(updated[1]->content, "{\"n\":2}");
    EXPECT_EQ(updated[1]->level, "verbose");
    EXPECT_EQ(updated[1]->uploadCount, 1);
    // The neighbour was not in the update list and must be untouched, which shows that the update
    // is limited to its own row.
    EXPECT_EQ(updated[0]->content, "{\"n\":1}");

    ASSERT_TRUE(logs->deleteRecords({rows[0], rows[2]}));
    EXPECT_EQ(ids(allLogs()), (std::vector<std::int64_t>{2}));
    // Rows already gone: each DELETE succeeds without a change.
    EXPECT_TRUE(logs->deleteRecords({rows[0], rows[2]}));
    // Ids keep growing after deletions.
    ASSERT_TRUE(logs->insertRecords({logRecord("{}")}));
    // The new row gets 4, not 3. After the deletion the highest id left is 2, and a plain SQLite
    // rowid would be reused as 3; AUTOINCREMENT remembers the highest id ever given. Paging by "id
    // greater than the last one seen" depends on this.
    EXPECT_EQ(ids(allLogs()), (std::vector<std::int64_t>{2, 4}));

    // A later start of the process finds the table in place.
    attach(path());
    // Creating a table that already exists must count as success and keep its rows.
    EXPECT_TRUE(logs->createTableIfNotCreated());
    EXPECT_EQ(allLogs().size(), 2u);
}

TEST_F(ZRMRecordDaoTest, MonitorRecordsRoundTrip) {
    // Ids 1 to 4 get urgency 2, 1, 2, 1, and only id 3 has an upload count above zero.
    ASSERT_TRUE(monitors->insertRecords({monitorRecord("{\"m\":1}", 2), monitorRecord("{\"m\":2}", 1),
                                         monitorRecord("{\"m\":3}", 2, 1), monitorRecord("{\"m\":4}", 1)}));
    auto rows = allMonitors();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1]->urgency, 1);
    EXPECT_EQ(rows[2]->uploadCount, 1);
    EXPECT_EQ(rows[0]->date, Date{2000});

    // Never-tried rows, realtime first; the tried row never comes back.
    auto untried = monitors->queryHighPriorityAndNotUploadedRecordsWithCount(20).value();
    // Id 3 is left out because it was tried once. Ids 2 and 4 with urgency 1 come first, then id 1
    // with urgency 2. The order between 2 and 4 is not checked.
    ASSERT_EQ(untried.size(), 3u);
    EXPECT_EQ(untried[0]->urgency, 1);
    EXPECT_EQ(untried[1]->urgency, 1);
    EXPECT_EQ(untried[2]->content, "{\"m\":1}");
    EXPECT_EQ(monitors->queryHighPriorityAndNotUploadedRecordsWithCount(1).value().size(), 1u);

    rows[0]->uploadFlag = 1;
    rows[0]->uploadCount = 1;
    rows[0]->urgency = 3;
    rows[0]->content = "{\"m\":\"one\"}";
    ASSERT_TRUE(monitors->updateRecords({rows[0]}));
    // The third argument filters on uploadFlag. Only id 1 was given flag 1, so one row comes back
    // although four are stored.
    auto flagged = monitors->queryRecordsWithStartId(0, 20, 1).value();
    ASSERT_EQ(flagged.size(), 1u);
    EXPECT_EQ(flagged[0]->urgency, 3);
    EXPECT_EQ(flagged[0]->content, "{\"m\":\"one\"}");
    // The start id is exclusive: asking from id 1 skips row 1 itself, and no later row has the
    // flag.
    EXPECT_TRUE(monitors->queryRecordsWithStartId(rows[0]->recordId, 20, 1).value().empty());
    // Starting after id 1 with a count of 2 gives 2 and 3; id 4 is cut off by the count.
    EXPECT_EQ(ids(monitors->queryRecordsWithStartId(1, 2).value()), (std::vector<std::int64_t>{2, 3}));

    ASSERT_TRUE(monitors->deleteRecordsByIds({1, 4}));
    EXPECT_EQ(ids(allMonitors()), (std::vector<std::int64_t>{2, 3}));
}

TEST_F(ZRMRecordDaoTest, EmptyArraysAnswerNoWithoutTouchingTheFile) {
    EXPECT_FALSE(logs->insertRecords({}));
    EXPECT_FALSE(logs->updateRecords({}));
    EXPECT_FALSE(logs->deleteRecords({}));
    EXPECT_FALSE(monitors->insertRecords({}));
    EXPECT_FALSE(monitors->deleteRecordsByIds({}));
    // The fixture has already attached a queue, so this also shows that attaching alone creates no
    // file.
    EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(ZRMRecordDaoTest, LogQueriesFilterByDateFlagAndLevel) {
    ZRMLoggerRecords records;
    const char* levels[] = {"debug", "info", "warn", "error", "debug", "warn"};
    // Gives ids 1 to 6 the dates 100 to 600 and the flags 0, 1, 0, 1, 0, 1. The expected ids in
    // the cases below follow from this and from the level list above.
    for (int i = 0; i < 6; ++i) {
        auto r = logRecord("{\"i\":" + std::to_string(i + 1) + "}", levels[i], 100.0 * (i + 1));
        r->uploadFlag = i % 2;
        records.push_back(r);
    }
    ASSERT_TRUE(logs->insertRecords(records));
    using Levels = std::optional<std::vector<std::string>>;
    struct Case {
        const char* name;
        std::optional<Date> start, end;
        std::int64_t startId, count;
        std::optional<std::int64_t> flag;
        Levels levels;
        std::vector<std::int64_t> expected;
    };
    // An empty level list means no level filter, not "match nothing". In the last case, id > 1,
    // flag 1 and level warn or info leave ids 2 and 6; id 3 is warn but has flag 0. The count of 1
    // then keeps only id 2.
    const Case cases[] = {
        {"everything", {}, {}, 0, 20, {}, {}, {1, 2, 3, 4, 5, 6}},
        {"from an id", {}, {}, 4, 20, {}, {}, {5, 6}},
        {"count", {}, {}, 0, 2, {}, {}, {1, 2}},
        {"dates inclusive", Date{200}, Date{400}, 0, 20, {}, {}, {2, 3, 4}},
        {"start date only", Date{500}, {}, 0, 20, {}, {}, {5, 6}},
        {"levels", {}, {}, 0, 20, {}, std::vector<std::string>{"debug", "warn"}, {1, 3, 5, 6}},
        {"empty levels", {}, {}, 0, 20, {}, std::vector<std::string>{}, {1, 2, 3, 4, 5, 6}},
        {"flag 1", {}, {}, 0, 20, 1, {}, {2, 4, 6}},
        {"flag 0 and levels", {}, {}, 0, 20, 0, std::vector<std::string>{"debug"}, {1, 5}},
        {"all pieces", Date{100}, Date{600}, 1, 1, 1, std::vector<std::string>{"warn", "info"}, {2}},
    };
    for (const auto& c : cases) {
        // There is one overload with a flag and one without, so the cases cover both. Flag 0 is a
        // real filter, which is why the test asks whether a flag is present and not whether it is
        // non-zero.
        auto rows = c.flag ? logs->queryRecordsWithStartDate(c.start, c.end, c.startId, c.count, *c.flag, c.levels)
                           : logs->queryRecordsWithStartDate(c.start, c.end, c.startId, c.count, c.levels);
        ASSERT_TRUE(rows) << c.name;
        EXPECT_EQ(ids(*rows), c.expected) << c.name;
    }
}

TEST(ZRMLoggerRecordDaoStatementTest, QueryIsAssembledFromPiecesWithBoundArguments) {
    auto [sql, args] = ZRMLoggerRecordDao::queryStatement("logger_record_table", Date{10}, std::nullopt, 5, 20,
                                                          std::nullopt, std::vector<std::string>{"debug", "warn"});
    // The brackets around the level choices matter: AND binds tighter than OR, so without them a
    // warn row would match whatever its id or date.
    EXPECT_EQ(sql, "SELECT * FROM logger_record_table WHERE recordId > ? AND date >= ? AND (level = ? OR level = ?) LIMIT ?");
    ASSERT_EQ(args.size(), 5u);
    // Arguments must follow the order of the question marks: id 5, date 10.0, the two levels, then
    // limit 20. Comparing the stored variant checks the type too, so the date has to be bound as a
    // double and the id as a 64-bit integer.
    EXPECT_EQ(args[0].value(), ZRMSQLArgument::Storage(std::int64_t{5}));
    EXPECT_EQ(args[1].value(), ZRMSQLArgument::Storage(10.0));
    EXPECT_EQ(args[2].value(), ZRMSQLArgument::Storage(std::string("debug")));
    EXPECT_EQ(args[3].value(), ZRMSQLArgument::Storage(std::string("warn")));
    EXPECT_EQ(args[4].value(), ZRMSQLArgument::Storage(std::int64_t{20}));

    auto flagged = ZRMLoggerRecordDao::queryStatement("t", std::nullopt, Date{9}, 0, 20, 1, std::vector<std::string>{});
    EXPECT_EQ(flagged.first, "SELECT * FROM t WHERE recordId > ? AND date <= ? AND uploadFlag = ? LIMIT ?");
    // Four arguments: id, end date, flag and limit. The empty level list adds neither text nor
    // argument.
    EXPECT_EQ(flagged.second.size(), 4u);
}

TEST_F(ZRMRecordDaoTest, QuotesAndSqlInValuesAreStoredLiterally) {
    // Spliced into SQL, this would end the string and run statements against both tables. The
    // question mark at its end must not count as a placeholder either.
    const std::string nasty = "x'); DROP TABLE logger_record_table; DELETE FROM monitor_record_table; --\"\\%@?";
    const std::string level = "info' OR '1'='1";
    // A row put in beforehand, so that there is something to lose if the DELETE inside the text
    // were to run.
    ASSERT_TRUE(monitors->insertRecords({monitorRecord("{\"keep\":true}")}));
    ASSERT_TRUE(logs->insertRecords({logRecord(nasty, level), logRecord("{\"other\":1}", "warn")}));
    ASSERT_TRUE(monitors->insertRecords({monitorRecord(nasty)}));

    auto rows = allLogs();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->content, nasty);
    EXPECT_EQ(rows[0]->level, level);
    EXPECT_EQ(contents(allMonitors()), (std::vector<std::string>{"{\"keep\":true}", nasty}));
    // A level text that looks like a condition matches only itself.
    auto matched = logs->queryRecordsWithStartDate(std::nullopt, std::nullopt, 0, 20, std::vector<std::string>{level});
    ASSERT_TRUE(matched);
    // Pasted into the condition, the level would read as always true and bring back id 2 as well.
    EXPECT_EQ(ids(*matched), (std::vector<std::int64_t>{1}));
}

TEST_F(ZRMRecordDaoTest, TextThatIsNotUtf8ComesBackAsValidJson) {
    // The bytes ff and fe never occur in UTF-8, and c3 opens a two-byte sequence that the closing
    // quote cuts short. Cleaning must not swallow that quote, or the JSON would no longer parse.
    const std::string broken = "{\"msg\":\"ok \xff\xfe bad \xc3\"}";
    // The literal is split because a hex escape takes in every hex digit that follows: joined
    // together, the f of "fo" would become part of the escape.
    ASSERT_TRUE(logs->insertRecords({logRecord(broken, "in\xe2\x82" "fo")}));
    ASSERT_TRUE(monitors->insertRecords({monitorRecord(broken)}));
    // Rows written by someone else without cleaning: read back clean as well.
    ASSERT_TRUE(monitoringtest::rawExecute(path(), "INSERT INTO monitor_record_table (uploadCount, urgency, content) "
                                                   "VALUES (0, 2, CAST(X'7B2261223A2280227D' AS TEXT))"));

    auto logRows = allLogs();
    auto monitorRows = allMonitors();
    ASSERT_EQ(logRows.size(), 1u);
    ASSERT_EQ(monitorRows.size(), 2u);
    std::vector<std::string> texts{*logRows[0]->content, logRows[0]->level, *monitorRows[0]->content,
                                   *monitorRows[1]->content};
    // Text that sanitising leaves unchanged is already valid UTF-8.
    for (const auto& t : texts) EXPECT_EQ(platform::sanitizeUTF8(t), t);
    for (const auto& c : {*logRows[0]->content, *monitorRows[0]->content, *monitorRows[1]->content}) {
        auto parsed = platform::parseJSON(c);
        ASSERT_TRUE(parsed && parsed->isDictionary()) << c;
        EXPECT_TRUE(platform::writeJSON(*parsed));
    }
    // Only the part before the broken bytes is compared, so the check does not depend on what
    // replaces them.
    EXPECT_NE(logRows[0]->description().find("level = in"), std::string::npos);
}

TEST_F(ZRMRecordDaoTest, FailingRowsMakeTheBatchAnswerNoAndTheRestStillGoThrough) {
    // SQLite refuses a trigger on a table that does not exist, so both tables are made before the
    // raw SQL runs.
    ASSERT_TRUE(logs->createTableIfNotCreated());
    ASSERT_TRUE(monitors->createTableIfNotCreated());
    // Each trigger aborts the statement for one chosen content and supplies a known message, so a
    // single row can fail in the middle of a batch.
    ASSERT_TRUE(monitoringtest::rawExecute(
        path(),
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON logger_record_table WHEN NEW.content = 'refuse' "
        "BEGIN SELECT RAISE(ABORT, 'refused insert'); END;"
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON monitor_record_table WHEN NEW.content = 'refuse' "
        "BEGIN SELECT RAISE(ABORT, 'refused update'); END;"
        "CREATE TRIGGER refuse_delete BEFORE DELETE ON monitor_record_table WHEN OLD.content = 'stuck' "
        "BEGIN SELECT RAISE(ABORT, 'refused delete'); END;"));

    EXPECT_FALSE(logs->insertRecords({logRecord("{\"a\":1}"), logRecord("refuse"), logRecord("{\"c\":3}")}));
    // The third insert succeeded after the failure, yet the message still belongs to the row that
    // was refused.
    EXPECT_EQ(logs->lastErrorMessage(), "refused insert");
    // The rows on both sides of the refused one are stored, so a batch is not rolled back as a
    // whole.
    EXPECT_EQ(contents(allLogs()), (std::vector<std::string>{"{\"a\":1}", "{\"c\":3}"}));

    ASSERT_TRUE(monitors->insertRecords({monitorRecord("{\"a\":1}"), monitorRecord("stuck"), monitorRecord("{\"c\":3}")}));
    auto rows = allMonitors();
    rows[0]->content = "refuse";
    rows[2]->uploadCount = 2;
    EXPECT_FALSE(monitors->updateRecords({rows[0], rows[2]}));
    EXPECT_EQ(monitors->lastErrorMessage(), "refused update");
    auto after = allMonitors();
    // The refused update leaves the stored content as it was, while the second record in the same
    // call is still written.
    EXPECT_EQ(after[0]->content, "{\"a\":1}");
    EXPECT_EQ(after[2]->uploadCount, 2);

    // A delete that cannot remove a row says so; the caller learns the batch is still there.
    EXPECT_FALSE(monitors->deleteRecords(rows));
    // The delete trigger looks at the stored content, not at the record passed in. So rows[0],
    // which says "refuse" only in memory, is deleted normally, and just the "stuck" row resists.
    EXPECT_EQ(monitors->lastErrorMessage(), "refused delete");
    EXPECT_EQ(contents(allMonitors()), (std::vector<std::string>{"stuck"}));
    EXPECT_EQ(monitors->queryHighPriorityAndNotUploadedRecordsWithCount(20).value().size(), 1u);

    // Null entries count as failed rows.
    EXPECT_FALSE(logs->insertRecords({nullptr, logRecord("{\"d\":4}")}));
    // Two log rows were left from the first batch, and the valid record beside the null entry
    // makes three.
    EXPECT_EQ(allLogs().size(), 3u);
}

TEST_F(ZRMRecordDaoTest, HalfDeletionDropsTheOldestHalfRoundedUp) {
    struct Case {
        int rows;
        std::vector<std::int64_t> remaining;
    };
    // Five rows lose three, four lose two and one loses its only row. With no rows there is
    // nothing to delete, and the call must still answer true.
    const Case cases[] = {{5, {4, 5}}, {4, {3, 4}}, {1, {}}, {0, {}}};
    for (const auto& c : cases) {
        TempDir caseDir;
        // A new file for each case makes the ids start at 1 again, which the expected lists rely
        // on.
        attach(caseDir.file("half.sqlite"));
        // Inserts one by one, since a batch of zero records would answer false and fail the case
        // with no rows.
        for (int i = 0; i < c.rows; ++i) ASSERT_TRUE(logs->insertRecords({logRecord("{}")}));
        ASSERT_TRUE(monitors->insertRecords({monitorRecord("{}"), monitorRecord("{}")}));
        EXPECT_TRUE(logs->deleteHalfLogger()) << c.rows;
        EXPECT_EQ(ids(allLogs()), c.remaining) << c.rows;
        EXPECT_EQ(allMonitors().size(), 2u) << "the monitor table is never halved";
    }
}

TEST_F(ZRMRecordDaoTest, HalfDeletionWithoutDeleteLimitPicksTheSameRows) {
    ZRMLoggerRecords records;
    for (int i = 0; i < 7; ++i) records.push_back(logRecord("{}"));
    ASSERT_TRUE(logs->insertRecords(records));
    // Leaves six rows, 1 and 3 to 7. The gap shows whether rows are counted or ids compared: half
    // of six is three rows, so 1, 3 and 4 must go, whereas deleting ids up to 3 would remove only
    // two.
    ASSERT_TRUE(logs->deleteRecordsByIds({2}));
    // Passing false asks for the form without LIMIT on DELETE, so this path is tested even where
    // SQLite supports the shorter one.
    const std::string fallback = ZRMLoggerRecordDao::halfDeletionStatement("logger_record_table", false);
    EXPECT_EQ(fallback, "DELETE FROM logger_record_table WHERE recordId IN "
                        "(SELECT recordId FROM logger_record_table ORDER BY recordId LIMIT ?)");
    queue->inDatabase([&](ZRMDatabase* db) {
        ASSERT_NE(db, nullptr);
        EXPECT_TRUE(db->executeUpdate(fallback, {3}));
        // With the connection closed, the check below has to read the result through a newly
        // opened one.
        db->close();
    });
    EXPECT_EQ(ids(allLogs()), (std::vector<std::int64_t>{5, 6, 7}));
}

TEST_F(ZRMRecordDaoTest, AFileThatIsNotADatabaseFailsClearly) {
    {
        // The inner scope closes the stream, so the text is on disk before its size is taken and
        // SQLite reads it.
        std::ofstream out(path(), std::ios::binary);
        for (int i = 0; i < 200; ++i) out << "this is a text file, not a database\n";
    }
    const auto before = std::filesystem::file_size(path());
    // Must exist before the failing call, because it has to catch what that call prints.
    ConsoleCapture console;
    EXPECT_FALSE(logs->createTableIfNotCreated());
    EXPECT_TRUE(console.contains("ERROR 建表失败"));
    EXPECT_NE(logs->lastErrorMessage().find("not a database"), std::string::npos) << logs->lastErrorMessage();
    EXPECT_FALSE(logs->insertRecords({logRecord("{}")}));
    EXPECT_FALSE(logs->updateRecords({logRecord("{}")}));
    EXPECT_FALSE(logs->deleteRecordsByIds({1}));
    EXPECT_FALSE(logs->deleteHalfLogger());
    // nullopt means the query failed; an empty list would claim that there are simply no records.
    EXPECT_EQ(logs->queryRecordsWithStartDate(std::nullopt, std::nullopt, 0, 20, std::nullopt), std::nullopt);
    EXPECT_FALSE(monitors->insertRecords({monitorRecord("{}")}));
    EXPECT_EQ(monitors->queryHighPriorityAndNotUploadedRecordsWithCount(20), std::nullopt);
    EXPECT_EQ(monitors->queryRecordsWithStartId(0, 20, 1), std::nullopt);
    // The file is left for someone to look at, not overwritten.
    EXPECT_EQ(std::filesystem::file_size(path()), before);
}

TEST_F(ZRMRecordDaoTest, ADamagedDatabaseFailsClearly) {
    ZRMLoggerRecords records;
    // 300 rows of 400 characters come to about 120,000 bytes, so the table is spread over many
    // pages beyond the first.
    for (int i = 0; i < 300; ++i) records.push_back(logRecord(std::string(400, 'a' + i % 26)));
    ASSERT_TRUE(logs->insertRecords(records));
    ASSERT_TRUE(monitors->insertRecords({monitorRecord("{}")}));
    queue.reset();
    {
        // Keep the header page, scribble over every other page.
        std::fstream f(path(), std::ios::in | std::ios::out | std::ios::binary);
        const auto size = static_cast<std::streamoff>(std::filesystem::file_size(path()));
        // 4096 bytes is SQLite's default page size. The first page, with the file header and the
        // schema, survives, so the file still passes as a database and the errors come from
        // reading the tables. That differs from the text file above, which is rejected outright.
        f.seekp(4096);
        for (std::streamoff at = 4096; at < size; ++at) f.put(static_cast<char>(0xA5 ^ (at & 0xFF)));
    }
    attach(path());
    // Reads without a limit, so the query has to go through the damaged table pages.
    EXPECT_EQ(logs->queryRecordsWithStartDate(std::nullopt, std::nullopt, 0, -1, std::nullopt), std::nullopt);
    EXPECT_FALSE(logs->lastErrorMessage().empty());
    EXPECT_FALSE(logs->insertRecords({logRecord("{}")}));
    EXPECT_FALSE(logs->deleteHalfLogger());
    EXPECT_EQ(monitors->queryRecordsWithStartId(0, 20), std::nullopt);
    EXPECT_FALSE(monitors->deleteRecordsByIds({1}));
}

TEST_F(ZRMRecordDaoTest, UnreachableFileFailsClearly) {
    attach(dir.file("no-such-folder/ZRMDatabase.sqlite"));
    ConsoleCapture console;
    EXPECT_FALSE(logs->insertRecords({logRecord("{}")}));
    // An insert creates the table first, so an unreachable file is reported as a failed table
    // creation.
    EXPECT_TRUE(console.contains("ERROR 建表失败"));
    EXPECT_EQ(monitors->queryRecordsWithStartId(0, 20), std::nullopt);
    EXPECT_FALSE(monitors->lastErrorMessage().empty());
}

TEST_F(ZRMRecordDaoTest, TableComesBackAfterTheFileIsReplaced) {
    ASSERT_TRUE(logs->insertRecords({logRecord("{}")}));
    // The file is removed while the queue is still in use, so the DAO may believe that its table
    // exists when it does not.
    ASSERT_TRUE(std::filesystem::remove(path()));
    // The table is made again and nothing is lost.
    EXPECT_TRUE(logs->insertRecords({logRecord("{\"first\":1}")}));
    EXPECT_TRUE(logs->insertRecords({logRecord("{\"second\":1}")}));
    // Both records are present and the row from the removed file is gone. The insert that met the
    // missing table stored its own record after making the table again.
    EXPECT_EQ(contents(allLogs()), (std::vector<std::string>{"{\"first\":1}", "{\"second\":1}"}));
    // A query on a vanished table answers none; the next one finds the table again.
    ASSERT_EQ(monitors->queryRecordsWithStartId(0, 20), ZRMMonitorRecords{});
    ASSERT_TRUE(std::filesystem::remove(path()));
    // Order matters in these two calls: the first finds the table missing and reports failure, the
    // second makes it again and returns an empty list. An insert, by contrast, recovers within the
    // same call.
    EXPECT_EQ(monitors->queryRecordsWithStartId(0, 20), std::nullopt);
    EXPECT_EQ(monitors->queryRecordsWithStartId(0, 20), ZRMMonitorRecords{});
}

TEST(ZRMRecordTest, DefaultsAndDescriptions) {
    ZRMLoggerRecord log;
    ZRMMonitorRecord monitor;
    // Stored ids begin at 1, so 0 marks a record that has not been read from a table.
    EXPECT_EQ(log.recordId, 0);
    EXPECT_EQ(log.strategy, 2);
    EXPECT_EQ(log.level, "info");
    EXPECT_EQ(monitor.urgency, 2);
    EXPECT_EQ(monitor.content, std::nullopt);
    // The epoch gives a fixed text for the date part of the expected description.
    monitor.date = Date{0};
    monitor.recordId = 9;
    monitor.content = "{\"a\":1}";
    // The description contains the object's address, which changes between runs, so the expected
    // text is built from the same object.
    EXPECT_EQ(monitor.description(), "ZRMMonitorRecord[" + platform::pointerText(&monitor) +
                                         "] : recordId = 9, date = 1970-01-01 00:00:00 +0000, strategy = 2, urgency = 2, "
                                         "uploadFlag = 0, uploadCount = 0, content = {\"a\":1}");
    // The 17 characters are the type name (15), the bracket and the first character of the
    // address; the rest of the address varies and is not compared.
    EXPECT_EQ(log.description().substr(0, 17), "ZRMLoggerRecord[0");
    EXPECT_NE(log.description().find(", level = info, content = (null)"), std::string::npos);
}

}  // namespace
