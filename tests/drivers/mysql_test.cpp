// MySQL-family driver behaviour that only this dialect has: result sets of
// CALL, connections left in a transaction, cells the server has no JSON form
// for, exact unsigned 64-bit values, column defaults as escaped literals, NUL
// refusal, the reply limit, the TLS modes and the pool's time-out.
//
// Runs against the MariaDB that tests/servers.sh starts (source the
// build/test-servers.env it writes).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/connect.hpp"
#include "db/mysql/column_definition.hpp"
#include "db/mysql/connection.hpp"
#include "db/mysql/options.hpp"
#include "db/mysql/driver.hpp"
#include "db/mysql/values.hpp"
#include "engines.hpp"
#include "stall_server.hpp"

namespace {

using namespace std::chrono_literals;
using ostrel_lib::AppError;
using ostrel_lib::ErrorKind;
using ostrel_test::failure_text;
using ostrel_lib::Json;
using ostrel_lib::db::QueryResult;
using ostrel_lib::db::mysql::MySqlDriver;
using ostrel_lib::db::pool::Settings;
using ostrel_lib::db::types::ConnectionConfig;
using ostrel_lib::db::types::DriverType;
using ostrel_lib::db::types::FilterCondition;
namespace mysql = ostrel_lib::db::mysql;

using TestServer = ostrel_test::ServerAddress;

// An absent ssl_mode is handed on as absent, so a test that names none gets whatever
// server_connection makes of that. The TLS tests pass one mode per case and then overwrite the
// host where a case needs another name for the same server.
ConnectionConfig config_for(const TestServer& server, std::optional<std::string> ssl_mode = std::nullopt) {
    return ostrel_test::server_connection(DriverType::MySql, "mysql-test", server, std::move(ssl_mode));
}

// Most tests take these defaults of five connections and thirty seconds. A test passes 1 when its
// statements must meet on one session, because kept statements, session counters and the sql_mode
// belong to a session and could not be followed across several. The members not set here keep the
// defaults of Settings.
Settings settings(std::size_t connections = 5, std::chrono::milliseconds acquire = 30000ms) {
    Settings result;
    result.max_connections = connections;
    result.acquire_timeout = acquire;
    return result;
}

// Each test works in a database of its own, so the tests can run side by side.
class MySqlServerTest : public ::testing::Test {
protected:
    // A failed assertion here returns before anything is connected, and gtest then skips the test
    // body but still runs TearDown. That is why TearDown tests admin before using it. The address
    // has to be filled in first, as connect() builds its configuration from it.
    void SetUp() override {
        ASSERT_TRUE(ostrel_test::configured_server(ostrel_test::Server::MariaDb, server));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Database names stop at 64 characters; the hash keeps shortened ones apart.
        const std::string name = info->name();
        // The longest name is 10 characters of prefix, 40 of the test's name, an underscore and a
        // hash of at most five digits: 56 in all, inside the limit of 64. Two tests whose names
        // agree in their first 40 characters differ in the hash of the full name, barring a
        // collision.
        db = "ostrel_my_" + name.substr(0, 40) + "_" + std::to_string(std::hash<std::string>{}(name) % 100000);
        admin = connect();
        // A run that ended before its TearDown leaves its database behind under the same name, so
        // it is dropped before being created. Both statements run without a default database,
        // since the one they name may not exist yet.
        admin->execute_query("DROP DATABASE IF EXISTS `" + db + "`", std::nullopt);
        admin->execute_query("CREATE DATABASE `" + db + "`", std::nullopt);
    }

    void TearDown() override {
        if (admin) admin->execute_query("DROP DATABASE IF EXISTS `" + db + "`", std::nullopt);
    }

    // Each call opens a driver with its own pool, apart from admin's. Tests use this to change a
    // table through admin while the driver they watch learns nothing of the change except from the
    // server's answers.
    std::shared_ptr<MySqlDriver> connect(const Settings& with = Settings{}) {
        return MySqlDriver::connect(config_for(server), with, server.ca_file);
    }

    // Both forms run the text with the test's database as the default one, so table names need no
    // qualifier. The form without a driver goes through admin, which matters where a test wants a
    // change to come from another connection than the one it is reading on.
    QueryResult sql(MySqlDriver& driver, const std::string& text) { return driver.execute_query(text, db); }
    QueryResult sql(const std::string& text) { return sql(*admin, text); }

    TestServer server;
    std::string db;
    std::shared_ptr<MySqlDriver> admin;
};

// ---- result sets of CALL ---------------------------------------------------------

TEST_F(MySqlServerTest, CallWithSeveralResultSetsLeavesPooledConnectionsInStep) {
    sql("CREATE PROCEDURE two_sets() BEGIN SELECT 1 AS a; SELECT 2 AS b, 3 AS c; END");
    // This procedure sends a complete result set first and the error after it. A driver that
    // stopped reading at the first set would report success and leave the error in the stream for
    // the next statement, so the call has to be read to its end to be judged.
    sql("CREATE PROCEDURE fails_late() BEGIN SELECT 1; SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'late failure'; END");
    // With one connection each statement after a CALL has to use the connection the CALL ran on,
    // so any unread set would turn up as the answer to SELECT 42. With five the same steps run
    // against a pool that has other connections to lend.
    for (std::size_t connections : {1u, 5u}) {
        SCOPED_TRACE("pool of " + std::to_string(connections));
        auto driver = connect(settings(connections));
        for (int round = 0; round < 3; ++round) {
            // The first result set is what the procedure was called for.
            const QueryResult called = sql(*driver, "CALL two_sets()");
            EXPECT_EQ(called.rows(), std::vector<Json>{Json::array({1})});
            ASSERT_EQ(called.columns.size(), 1u);
            EXPECT_EQ(called.columns[0].name, "a");
            EXPECT_EQ(sql(*driver, "SELECT 42").rows(), std::vector<Json>{Json::array({42})});
            EXPECT_NE(failure_text([&] { sql(*driver, "CALL fails_late()"); }).find("late failure"), std::string::npos);
            // Only procedures were created, so the right answer is an empty list. The catalogue
            // read follows directly on a failed CALL, and would show rows or an error if the
            // connection still held part of that reply.
            EXPECT_EQ(driver->list_tables(db).size(), 0u);
        }
        // A procedure called through the row path still drains its sets.
        EXPECT_EQ(sql(*driver, "SHOW PROCEDURE STATUS WHERE Db = '" + db + "'").rows().size(), 2u);
        EXPECT_EQ(sql(*driver, "SELECT 7").rows(), std::vector<Json>{Json::array({7})});
    }
}

// ---- cells without a JSON form of their own --------------------------------------------------

TEST_F(MySqlServerTest, CellsReadTheSameInPagesAndFreeQueries) {
    // The columns cover the kinds whose text, binary and JSON forms differ: times beyond a day,
    // fractions of one, three and six digits, bit fields, geometry, bytes and numbers too wide for
    // a signed integer. Both rows of values are read through two paths below, which have to agree
    // cell by cell.
    sql("CREATE TABLE cells (id INT PRIMARY KEY, t TIME, t_neg TIME(1), t_day TIME(6), d DATE, dt DATETIME(3), "
        "ts TIMESTAMP(6) NULL, y YEAR, b BIT(8), b3 BIT(3), p POINT, j JSON, flag TINYINT(1), big BIGINT UNSIGNED, "
        "vb VARBINARY(4), amount DECIMAL(6,2), f FLOAT, txt TEXT, n INT)");
    sql("INSERT INTO cells VALUES (1, '838:59:59', '-00:00:01.5', '10:20:30.5', '0000-00-00', "
        "'2024-05-01 10:20:30.5', '2024-05-01 10:20:30.123456', 2024, b'10101010', b'101', POINT(1.5, -2), "
        "'{\"a\":1}', 1, 18446744073709551615, x'00ff', 12.50, 0.1, 'h\u00e9llo', NULL)");
    // The second row holds the low ends and the empty values. The zero DATETIME and TIMESTAMP only
    // go in while the session's sql_mode lets zero dates through. An empty VARBINARY has to stay
    // apart from NULL, and so does an empty text.
    sql("INSERT INTO cells VALUES (2, '10:20:30', '00:00:00', '23:59:59.000001', '2024-02-29', "
        "'0000-00-00 00:00:00', '0000-00-00 00:00:00', 0, b'0', NULL, NULL, '[1,\"x\"]', 0, 0, '', -1.5, NULL, '', "
        "7)");
    // Some cells are not written the way they were inserted. A TIME(6) of 10:20:30.5 is expected
    // with three digits, as 10:20:30.500, while a zero TIMESTAMP(6) keeps all six. A BIT(8) zero
    // is padded to eight digits, empty bytes show as 0x, and a DECIMAL stays text so that 12.50
    // keeps its last zero.
    const std::vector<Json> expected = {
        Json::parse(R"json([1, "838:59:59", "-00:00:01.5", "10:20:30.500", "0000-00-00", "2024-05-01 10:20:30.500",
            "2024-05-01 10:20:30.123456", "2024", "b'10101010'", "b'101'", "POINT(1.5 -2)", "{\"a\":1}", true,
            18446744073709551615, "0x00ff", "12.50", 0.1, "h\u00e9llo", null])json"),
        Json::parse(R"json([2, "10:20:30", "00:00:00", "23:59:59.000001", "2024-02-29", "0000-00-00 00:00:00.000",
            "0000-00-00 00:00:00.000000", "0000", "b'00000000'", null, null, "[1,\"x\"]", false, 0, "0x", "-1.50",
            null, "", 7])json"),
    };
    // The page is read from the table by name and the free query by its text. Comparing both with
    // the same expected rows keeps the two reading paths from drifting apart. The comparison goes
    // by position, so the page has to come in id order as well.
    const QueryResult page = admin->get_rows(db, "cells", 10, 0, {});
    const QueryResult free = sql("SELECT * FROM cells ORDER BY id");
    EXPECT_EQ(page.rows(), expected);
    EXPECT_EQ(free.rows(), expected);

    std::vector<std::string> types;
    for (const auto& column : free.columns) types.push_back(column.data_type);
    // JSON is LONGTEXT on MariaDB: a text column although the server flags it binary.
    const std::vector<std::string> expected_types = {
        "INT",       "TIME",    "TIME",  "TIME",     "DATE",     "DATETIME", "TIMESTAMP",
        "YEAR",      "BIT",     "BIT",   "GEOMETRY", "LONGTEXT", "BOOLEAN",  "BIGINT UNSIGNED",
        "VARBINARY", "DECIMAL", "FLOAT", "TEXT",     "INT"};
    EXPECT_EQ(types, expected_types);
    for (std::size_t i = 0; i < page.columns.size(); ++i) EXPECT_EQ(page.columns[i].data_type, types[i]);
    EXPECT_TRUE(page.columns[0].is_primary_key);
    EXPECT_FALSE(page.columns[0].is_nullable);
    EXPECT_TRUE(page.columns[1].is_nullable);
}

TEST_F(MySqlServerTest, LongCellsOfVaryingSizeReadWhole) {
    sql("CREATE TABLE long_cells (id INT PRIMARY KEY, txt MEDIUMTEXT, bin LONGBLOB)");
    // Long and short cells alternate on purpose. A cell of 2 MiB characters follows an empty one,
    // and 255 follows the 2 MiB, so a reader that reuses its buffer must both grow it and take the
    // new length when it shrinks. 255 and 257 lie on either side of 256.
    const int sizes[] = {10, 300000, 0, 2 * 1024 * 1024, 255, 257};
    for (int i = 0; i < static_cast<int>(std::size(sizes)); ++i)
        sql("INSERT INTO long_cells VALUES (" + std::to_string(i) + ", REPEAT('\u00e9', " + std::to_string(sizes[i]) +
            "), REPEAT(x'ab', " + std::to_string(sizes[i]) + "))");
    // The filter is true for each stored row, so it changes nothing in the result but makes the
    // page a filtered one, whose value is bound. The free query at the end of the test reads the
    // same rows without it.
    const QueryResult page = admin->get_rows(db, "long_cells", 100, 0, {{"AND", "id", "gte", "0"}});
    ASSERT_EQ(page.rows().size(), std::size(sizes));
    for (std::size_t i = 0; i < page.rows().size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        std::string text;
        // The text is counted in characters and the accented letter takes two bytes in UTF-8, so a
        // size of 255 makes a cell of 510 bytes.
        for (int k = 0; k < sizes[i]; ++k) text += "\u00e9";
        EXPECT_EQ(page.rows()[i][1], text);
        // Bytes are shown as 0x and two hex digits each. The size of 10 therefore gives 22
        // characters, the size of 0 just the 2 of the prefix, and 2 MiB gives 4194306.
        EXPECT_EQ(page.rows()[i][2].get<std::string>().size(), 2 + 2 * static_cast<std::size_t>(sizes[i]));
    }
    EXPECT_EQ(page.rows(), sql("SELECT * FROM long_cells ORDER BY id").rows());
}

TEST_F(MySqlServerTest, FilteredPagesBindValuesAsText) {
    sql("CREATE TABLE orders (id INT PRIMARY KEY, status VARCHAR(10), total DECIMAL(8,2), note TEXT)");
    sql("INSERT INTO orders VALUES (1, 'paid', 10.00, NULL), (2, 'open', 25.50, 'x'), (3, 'paid', 99.99, 'y')");
    // The connector of the first filter has nothing before it to join, the second is in lower
    // case, and the third takes no value. Row 2 shows the grouping: its total of 25.50 passes but
    // its note is set, so it is left out, while row 3 comes in by its status alone. Grouped from
    // left to right, only row 1 would remain.
    const std::vector<FilterCondition> filters = {
        {"AND", "status", "eq", "paid"}, {"or", "total", "gt", "20"}, {"AND", "note", "is_null", std::nullopt}};
    // status = 'paid' OR (total > 20 AND note IS NULL)
    const QueryResult page = admin->get_rows(db, "orders", 10, 0, filters);
    ASSERT_EQ(page.rows().size(), 2u);
    EXPECT_EQ(page.rows()[0][0], 1);
    EXPECT_EQ(page.rows()[1][0], 3);
    // A limit of 0 gives a result without even its columns, so a caller can't learn a table's
    // shape by asking for no rows.
    EXPECT_TRUE(admin->get_rows(db, "orders", 0, 0, {}).columns.empty());
}

// Page statements stay prepared on their connection: a table changed under
// them still reads in its new shape, and one that fails is prepared afresh.
TEST_F(MySqlServerTest, KeptPageStatementsFollowTableChanges) {
    sql("CREATE TABLE kept (id INT PRIMARY KEY, a VARCHAR(5))");
    sql("INSERT INTO kept VALUES (1, 'x')");
    // With one connection each page is read on the session that kept the statement. The ALTER,
    // DROP and CREATE below go through admin, so that session has only the server's reply to tell
    // it that the table is another one now.
    auto driver = connect(settings(1));
    const auto page = [&] { return driver->get_rows(db, "kept", 10, 0, {}); };
    EXPECT_EQ(page().rows(), std::vector<Json>{Json::parse(R"([1,"x"])")});
    sql("ALTER TABLE kept ADD COLUMN b INT DEFAULT 7");
    const QueryResult widened = page();
    ASSERT_EQ(widened.columns.size(), 3u);
    EXPECT_EQ(widened.columns[2].name, "b");
    EXPECT_EQ(widened.rows(), std::vector<Json>{Json::parse(R"([1,"x",7])")});
    sql("DROP TABLE kept");
    // The dropped table must be reported in the server's own words. The next page, on a new table
    // of the same name with other columns, then has to work on the same connection, which means
    // the failure may not leave an unusable statement behind.
    EXPECT_NE(failure_text(page).find("doesn't exist"), std::string::npos);
    sql("CREATE TABLE kept (name TEXT)");
    sql("INSERT INTO kept VALUES ('again')");
    EXPECT_EQ(page().rows(), std::vector<Json>{Json::array({"again"})});
    // More pages than the connection keeps statements for, then the first again.
    for (std::uint32_t offset = 0; offset < 40; ++offset) driver->get_rows(db, "kept", 10, offset, {});
    EXPECT_EQ(page().rows(), std::vector<Json>{Json::array({"again"})});
}

// Between two pages on one connection a column is added, renamed, retyped or
// dropped: the pages after it show the table as it is now, and the page
// statement is prepared again only once per change.
TEST_F(MySqlServerTest, KeptPageStatementsFollowColumnChanges) {
    sql("CREATE TABLE reshaped (id INT PRIMARY KEY, a VARCHAR(5))");
    sql("INSERT INTO reshaped VALUES (1, 'x')");
    auto driver = connect(settings(1));
    const auto page = [&] { return driver->get_rows(db, "reshaped", 10, 0, {}); };
    // Statements this session prepared; the server's own prepares of a
    // statement whose table changed count as re-prepares too, and are left out.
    const auto prepares = [&] {
        long long count = 0;
        for (const Json& row : sql(*driver, "SHOW SESSION STATUS LIKE 'Com_stmt_%prepare'").rows()) {
            const long long value = std::stoll(row.at(1).get<std::string>());
            count += row.at(0) == "Com_stmt_prepare" ? value : -value;
        }
        return count;
    };
    page();
    struct Change {
        const char* alter;
        std::vector<std::string> names;
        std::vector<std::string> types;
        const char* row;
    };
    // The changes build on each other, and each entry gives the whole shape the table has after
    // it. The row changes with the type as well: once b is a VARCHAR its 7 is expected as the text
    // "7", and the last change leaves a new DATE column that holds NULL.
    const Change changes[] = {
        {"ADD COLUMN b INT DEFAULT 7", {"id", "a", "b"}, {"INT", "VARCHAR", "INT"}, R"([1, "x", 7])"},
        {"RENAME COLUMN a TO c", {"id", "c", "b"}, {"INT", "VARCHAR", "INT"}, R"([1, "x", 7])"},
        {"MODIFY b VARCHAR(3)", {"id", "c", "b"}, {"INT", "VARCHAR", "VARCHAR"}, R"([1, "x", "7"])"},
        {"DROP COLUMN c", {"id", "b"}, {"INT", "VARCHAR"}, R"([1, "7"])"},
        {"DROP COLUMN b, ADD COLUMN z DATE", {"id", "z"}, {"INT", "DATE"}, R"([1, null])"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.alter);
        const long long before = prepares();
        // The count is a free query, whose session reset closed the kept
        // statements: the page, its key's look-up and its column listing are
        // prepared afresh.
        page();
        // The ALTER runs on admin's connection, between a page that has just prepared its
        // statements on the other one and the pages that will use them again.
        sql(std::string("ALTER TABLE reshaped ") + change.alter);
        // The first of the three pages is the one that meets the changed table. The other two have
        // to show the same without preparing again, which the count after the loop would reveal.
        for (int after = 0; after < 3; ++after) {
            const QueryResult shown = page();
            std::vector<std::string> names;
            std::vector<std::string> types;
            for (const auto& column : shown.columns) {
                names.push_back(column.name);
                types.push_back(column.data_type);
            }
            EXPECT_EQ(names, change.names);
            EXPECT_EQ(types, change.types);
            EXPECT_EQ(shown.rows(), std::vector<Json>{Json::parse(change.row)});
            EXPECT_TRUE(shown.columns.at(0).is_primary_key);
            EXPECT_TRUE(shown.columns.at(1).is_nullable);
        }
        // Three prepares belong to the page before the ALTER: the page itself, the look-up of its
        // key and its column listing. That leaves one for the change. If each of the three later
        // pages prepared its statement anew, the difference would be at least six.
        EXPECT_LE(prepares() - before, 4);
    }
}

TEST_F(MySqlServerTest, FailedKeptStatementIsDropped) {
    sql("CREATE TABLE kept (id INT)");
    const auto options = mysql::connect_options(config_for(server), server.ca_file);
    // The session is opened directly instead of through a pool, because only the session can be
    // asked whether it keeps a given statement. The deadline gives the attempt to connect ten
    // seconds.
    auto session = mysql::Session::open(options, std::chrono::steady_clock::now() + 10s, settings());
    const std::string select = "SELECT * FROM `" + db + "`.kept";
    mysql::JsonRows rows;
    // Kept statements are found by their SQL text, so the same string has to be passed to fetch
    // and to keeps_statement. The table is still empty here: a result without rows is enough for
    // the statement to be kept.
    session->fetch(select, {}, rows, /*keep_prepared=*/true);
    EXPECT_TRUE(session->keeps_statement(select));
    sql("DROP TABLE kept");
    EXPECT_NE(failure_text([&] { session->fetch(select, {}, rows, true); }).find("doesn't exist"), std::string::npos);
    // After the failure the session must no longer hold the statement. The same text is then
    // prepared against the new table, and the success of that fetch puts it back among those kept.
    EXPECT_FALSE(session->keeps_statement(select));
    sql("CREATE TABLE kept (id INT)");
    sql("INSERT INTO kept VALUES (5)");
    // The rows of the last fetch go into a fresh collector, since the first one was already used
    // by the two earlier fetches and may hold something of theirs.
    mysql::JsonRows again;
    session->fetch(select, {}, again, true);
    EXPECT_EQ(again.take_rows(), std::vector<Json>{Json::array({5})});
    EXPECT_TRUE(session->keeps_statement(select));
}

// Unfiltered pages keep a FLOAT's exact 32-bit value: the text form the
// server writes for FLOAT is rounded to six digits.
// The server's text of a FLOAT has six digits (1234570), which would read
// back as another float; a page shows the shortest text of the float itself.
TEST_F(MySqlServerTest, PagesShowFloatCellsExactly) {
    sql("CREATE TABLE measures (id INT PRIMARY KEY, f FLOAT)");
    // Both numbers fit a FLOAT exactly. Near 1234567 floats lie 0.125 apart, so 1234567.9 is close
    // enough to 1234567.875 to name it and no shorter text would be. 16777216 needs eight digits,
    // and a text of six would read back as another float.
    sql("INSERT INTO measures VALUES (1, 1234567.875), (2, 16777216)");
    // The page is read once without filters and once with a filter both rows pass, because the two
    // need not use the same statement. A failure prints the number of filters, 0 or 1, to tell
    // which of them went wrong.
    for (const auto& filters :
         {std::vector<FilterCondition>{}, std::vector<FilterCondition>{{"AND", "id", "gt", "0"}}}) {
        const QueryResult page = admin->get_rows(db, "measures", 10, 0, filters);
        EXPECT_EQ(page.rows(), (std::vector<Json>{Json::array({1, 1234567.9}), Json::array({2, 16777216.0})}))
            << filters.size();
    }
}

TEST_F(MySqlServerTest, BigintUnsignedRoundTripsExactly) {
    sql("CREATE TABLE wide (id BIGINT UNSIGNED PRIMARY KEY, v BIGINT UNSIGNED)");
    // The values sit at the edges: the largest unsigned number, the first one that no longer fits
    // a signed integer, the last one that does, and zero. Passing through a double would be
    // noticed, as 18446744073709551615 and 18446744073709551614 both round to the same one.
    const std::uint64_t values[] = {18446744073709551615ull, 9223372036854775808ull, 9223372036854775807ull, 0};
    for (std::uint64_t value : values) admin->insert_row(db, "wide", Json{{"id", value}, {"v", value}});
    // The new value is one less than the key, so the row afterwards holds two numbers a double
    // could not tell apart. The key is as wide as the value and has to be matched exactly too, or
    // the update would find no row and be refused.
    admin->update_row(db, "wide", Json{{"id", 18446744073709551615ull}}, Json{{"v", 18446744073709551614ull}});
    admin->delete_row(db, "wide", Json{{"id", 9223372036854775808ull}});
    // An update or delete that matches no row is refused.
    EXPECT_NE(failure_text([&] {
                  admin->delete_row(db, "wide", Json{{"id", 12345}});
              }).find("matched no row"),
              std::string::npos);

    // The bound is the largest signed integer, given as text, and it is included. Of the three
    // rows left after the delete, zero falls below it and the other two stay.
    const QueryResult page = admin->get_rows(db, "wide", 10, 0, {{"AND", "id", "gte", "9223372036854775807"}});
    std::vector<Json> expected = {Json::array({9223372036854775807ull, 9223372036854775807ull}),
                                  Json::array({18446744073709551615ull, 18446744073709551614ull})};
    EXPECT_EQ(page.rows(), expected);
    EXPECT_EQ(page.columns[0].data_type, "BIGINT UNSIGNED");
}

// ---- column defaults -------------------------------------------------------------------------

TEST_F(MySqlServerTest, ColumnDefaultsAreEscapedLiterals) {
    struct Case {
        const char* label;
        std::string value;
    };
    // The values are chosen to break a literal in different ways: a quote ends it, a final
    // backslash would take its closing quote along, and the third from last but one tries to add a
    // statement. The length of 16 in the last entry is needed, since the text holds a NUL and
    // would otherwise end after 12 characters.
    const Case cases[] = {
        {"quote", "it's"},
        {"backslashes", "C:\\temp\\"},
        {"double quotes", "say \"hi\""},
        {"injection", "x'); DROP TABLE defaults; -- "},
        {"empty", ""},
        {"escapes", std::string("tab\tline\nnul\0end", 16)},
    };
    sql("CREATE TABLE defaults (id INT PRIMARY KEY)");
    // The two rounds differ in what a backslash means inside a literal. By default it escapes the
    // next character and has to be doubled, while under NO_BACKSLASH_ESCAPES it is an ordinary
    // character, and doubling it would store two. The same value must come back in both rounds.
    for (const bool no_backslash_escapes : {false, true}) {
        // One connection, so the session mode set here is the one the DDL meets.
        auto driver = connect(settings(1));
        if (no_backslash_escapes) sql(*driver, "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
        int column = 0;
        for (const Case& c : cases) {
            // The names run from c1 to c6 in the first round and from nb1 to nb6 in the second,
            // because all the columns pile up in the same table.
            const std::string name = std::string(no_backslash_escapes ? "nb" : "c") + std::to_string(++column);
            SCOPED_TRACE(std::string(c.label) + (no_backslash_escapes ? " (NO_BACKSLASH_ESCAPES)" : ""));
            driver->add_column(db, "defaults", name, "VARCHAR(40)", true, c.value);
            // The row names only its id, so the cell read next was filled by the default the
            // server stored. Comparing that with the value given tests the literal by its effect,
            // however it was written.
            sql(*driver, "INSERT INTO defaults (id) VALUES (1)");
            EXPECT_EQ(sql(*driver, "SELECT `" + name + "` FROM defaults").rows(),
                      std::vector<Json>{Json::array({c.value})});
            // The changed default is the old value with a 2 behind it, so a change that left the
            // first default in place would show. For the path that ended in a backslash, the
            // backslash is now in the middle of the literal.
            driver->modify_column(db, "defaults", name, "varchar(60)", false, c.value + "2");
            sql(*driver, "DELETE FROM defaults");
            sql(*driver, "INSERT INTO defaults (id) VALUES (2)");
            EXPECT_EQ(sql(*driver, "SELECT `" + name + "` FROM defaults").rows(),
                      std::vector<Json>{Json::array({c.value + "2"})});
            // The table is emptied after each case, since the queries above expect exactly one row
            // and the ids 1 and 2 are used again for the next column.
            sql(*driver, "DELETE FROM defaults");
        }
    }
    // One id column and two rounds of six defaults make 13. The count also shows that the value
    // holding a DROP TABLE was stored as text, as the table is still there with all its columns.
    EXPECT_EQ(admin->list_columns(db, "defaults").size(), 1u + 2 * std::size(cases));
}

// ---- typed and shown values of BIT and BOOLEAN columns ---------------------------------------

// A scratch database of the MariaDB kind, read back with the mariadb client.
std::unique_ptr<ostrel_test::Scratch> mariadb_scratch() {
    // The engine is looked up by name in the shared list, which has to hold an entry called
    // mariadb, as the result is used without a further test. A caller still has to ask ready()
    // before using the scratch database.
    const auto& engines = ostrel_test::all_engines();
    const auto found = std::find_if(engines.begin(), engines.end(), [](const auto& e) { return e.name == "mariadb"; });
    return std::make_unique<ostrel_test::Scratch>(*found);
}

// A FLOAT holds 32 bits: a cell shows the shortest text that reads back as
// its float, on a page and in a free query, as the client shows it, and written back as shown it stores the same float.
// Where the client writes an exponent as e38 the reply's number is written e+38. A negative zero (what a value too
// small for a float becomes) the server sends as 0 in text and binary rows alike, so it shows as 0, as in the client,
// and its sign is not known to be written back.
TEST(MySqlTypedValues, FloatCellsShowTheShortestTextOfTheirFloat) {
    auto scratch = mariadb_scratch();
    ASSERT_TRUE(scratch->ready());
    auto& driver = scratch->driver();
    const std::string& db = scratch->db();
    scratch->run("CREATE TABLE f (id INT PRIMARY KEY, f FLOAT, fixed FLOAT(7,3))");
    struct Case {
        int id;
        double sent;
        std::string client;  // as the client shows the FLOAT cell
        std::string page;    // the cell in a page's reply
        std::string free;    // the cell in a free query's reply
    };
    // The ids run from 1 without a gap because the rows read back are indexed by id - 1. The last
    // value is too small for a float and is stored as a negative zero, which is why its page text
    // is 0.0 and why the checks that follow treat row 4 apart.
    const std::vector<Case> cases = {
        {1, 1.234, "1.234", "1.234", "1.234"},
        {2, 0.1, "0.1", "0.1", "0.1"},
        {3, 3.4e38, "3.4e38", "3.4e+38", "3.4e+38"},
        {4, -1e-50, "0", "0.0", "0.0"},
    };
    for (const Case& c : cases) driver.insert_row(db, "f", Json{{"id", c.id}, {"f", c.sent}});
    driver.insert_row(db, "f", Json{{"id", 5}, {"fixed", 1.234}});
    ASSERT_EQ(scratch->client("SELECT fixed FROM f WHERE id = 5"), "1.234\n");
    // The stored floats exactly, the sign of a zero too.
    const std::string exact =
        "SELECT id, CAST(f AS DOUBLE), ATAN2(f, -1) < 0, CAST(fixed AS DOUBLE) FROM f WHERE id <> 4 ORDER BY id";
    const std::string stored = scratch->client(exact);
    EXPECT_EQ(scratch->client("SELECT ATAN2(f, -1) < 0 FROM f WHERE id = 4"), "1\n");

    const std::vector<Json> page = driver.get_rows(db, "f", 10, 0, {}).rows();
    const std::vector<Json> free = driver.execute_query("SELECT id, f, fixed FROM f ORDER BY id", db).rows();
    ASSERT_EQ(page.size(), 5u);
    ASSERT_EQ(free.size(), 5u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        EXPECT_EQ(scratch->client("SELECT f FROM f WHERE id = " + std::to_string(c.id)), c.client + "\n");
        // The cells are compared as dumped text and not as numbers, since the point is how a
        // number is written in the reply: 3.4e38 and 3.4e+38 are the same number but not the same
        // text.
        EXPECT_EQ(page[c.id - 1][1].dump(), c.page);
        EXPECT_EQ(free[c.id - 1][1].dump(), c.free);
    }
    EXPECT_EQ(page[4][2].dump(), "1.234");
    EXPECT_EQ(free[4][2].dump(), "1.234");

    // Each row is written back with the very cells the page showed, NULL ones included. The exact
    // query then has to print what it printed before, which proves that the shown text loses
    // nothing.
    for (const Json& row : page)
        if (row[0] != 4) driver.update_row(db, "f", Json{{"id", row[0]}}, Json{{"f", row[1]}, {"fixed", row[2]}});
    EXPECT_EQ(scratch->client(exact), stored);
}

// The float a text reads as, bit for bit.
std::optional<std::uint32_t> float_bits(const std::string& text) {
    float value = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    if (read.ec != std::errc{} || read.ptr != text.data() + text.size()) return std::nullopt;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The server writes a FLOAT in text rows with six digits (16777200 for
// 16777216), which read back as another float. A free query the server
// prepares comes in binary rows and shows the stored float, as a page does,
// and written back it stores that float; a CALL's rows come only as text, and
// show the server's six digits, as the client itself prints them. A
// statement the server refuses to prepare is refused in its own words.
TEST(MySqlTypedValues, FreeQueriesShowTheStoredFloatWhereTheServerPreparesThem) {
    auto scratch = mariadb_scratch();
    ASSERT_TRUE(scratch->ready());
    auto& driver = scratch->driver();
    const std::string& db = scratch->db();
    scratch->run_all({"CREATE TABLE f (id INT PRIMARY KEY, f FLOAT)",
                      "INSERT INTO f VALUES (1, 16777216), (2, 123456792), (3, -1.17549435e-38), (4, 1.234)",
                      "CREATE PROCEDURE floats() SELECT id, f FROM f ORDER BY id"});
    const std::string exact = "SELECT id, CAST(f AS DOUBLE) FROM f ORDER BY id";
    const std::string stored = scratch->client(exact);
    const std::string six_digits = scratch->client("SELECT id, f FROM f ORDER BY id");
    ASSERT_EQ(six_digits, "1\t16777200\n2\t123457000\n3\t-1.17549e-38\n4\t1.234\n");
    // It takes the second field of each line. For "1\t16777200\n" the tab is at 1 and the line
    // break at 10, so eight characters from 2 on are taken and the next line begins at 11. The
    // last line needs its line break too: without one the position would wrap to 0 and the loop
    // start again.
    const auto cells_of = [](const std::string& lines) {
        std::vector<std::string> cells;
        for (std::size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1)
            cells.push_back(lines.substr(lines.find('\t', at) + 1, lines.find('\n', at) - lines.find('\t', at) - 1));
        return cells;
    };
    const std::vector<std::string> stored_cells = cells_of(stored);
    const std::vector<std::string> client_cells = cells_of(six_digits);
    const std::vector<Json> page = driver.get_rows(db, "f", 10, 0, {}).rows();

    struct Case {
        std::string query;
        bool prepared;  // else it comes as the server's text
    };
    // A leading comment and a WITH in front of the SELECT must not change how the rows arrive. The
    // CALL runs the same SELECT inside a procedure, and is the one case judged by the server's six
    // digits.
    const std::vector<Case> cases = {
        {"SELECT id, f FROM f ORDER BY id", true},
        {"  -- note\n select id, f FROM f ORDER BY id", true},
        {"WITH x AS (SELECT id, f FROM f) SELECT * FROM x ORDER BY id", true},
        {"CALL floats()", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::vector<Json> free = driver.execute_query(c.query, db).rows();
        ASSERT_EQ(free.size(), 4u);
        for (std::size_t i = 0; i < free.size(); ++i) {
            // The cells are held against the exact values for prepared queries and against the
            // client's rounded ones for the CALL. A CALL that showed the exact float would fail as
            // well, so the test pins down the difference and not just a lower bound.
            const std::string& judge = c.prepared ? stored_cells[i] : client_cells[i];
            EXPECT_EQ(float_bits(free[i][1].dump()), float_bits(judge)) << free[i][1].dump() << " / " << judge;
            if (c.prepared) {
                EXPECT_EQ(free[i], page[i]);
            }
        }
        // The rows of the CALL are not written back, since their six digits would replace 16777216
        // by 16777200 and spoil the table for the checks that follow.
        if (!c.prepared) continue;
        for (const Json& row : free) driver.update_row(db, "f", Json{{"id", row[0]}}, Json{{"f", row[1]}});
        EXPECT_EQ(scratch->client(exact), stored);
    }
    EXPECT_EQ(ostrel_test::failure_text([&] { driver.execute_query("SELECT nope FROM f", db); }),
              "Database error: Unknown column 'nope' in 'SELECT'");
    // The plain count after the refused query shows that the failure did not leave the driver in a
    // state where the next statement meets the old one's remains.
    EXPECT_EQ(driver.execute_query("SELECT COUNT(*) FROM f", db).rows(), std::vector<Json>{Json::array({4})});
}

TEST(MySqlTypedValues, BitCellsTakeNumbersAndRefuseOtherText) {
    auto scratch = mariadb_scratch();
    ASSERT_TRUE(scratch->ready());
    auto& driver = scratch->driver();
    const std::string& db = scratch->db();
    scratch->run("CREATE TABLE bits (id INT PRIMARY KEY, b1 BIT(1), b8 BIT(8), b64 BIT(64))");
    struct Case {
        const char* column;
        const char* typed;
        const char* held;  // as the server's client shows `column + 0`
    };
    // Decimal, hexadecimal and bit notation have to give the same number, with the x in either
    // case and with or without leading zeros: b'101' and b'00000101' are both 5. The last entry
    // sets the highest and the lowest of 64 bits, which is 9223372036854775808 + 1.
    const Case cases[] = {
        {"b8", "5", "5"},
        {"b8", "0x1f", "31"},
        {"b8", "0X1F", "31"},
        {"b8", "b'00000101'", "5"},
        {"b8", "b'101'", "5"},
        {"b8", "0", "0"},
        {"b1", "1", "1"},
        {"b1", "0", "0"},
        {"b1", "b'1'", "1"},
        {"b64", "18446744073709551615", "18446744073709551615"},
        {"b64", "0xffffffffffffffff", "18446744073709551615"},
        {"b64", "b'1000000000000000000000000000000000000000000000000000000000000001'", "9223372036854775809"},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " <- " + c.typed);
        const std::string column = c.column;
        ++id;
        driver.insert_row(db, "bits", Json{{"id", id}, {column, c.typed}});
        EXPECT_EQ(scratch->client("SELECT " + column + " + 0 FROM bits WHERE id = " + std::to_string(id)),
                  std::string(c.held) + "\n");
        // The shown form written back, and keyed by, stays the same number.
        const Json shown = scratch->rows("bits")
                               .at(static_cast<std::size_t>(id - 1))
                               .at(column == "b1"   ? 1
                                   : column == "b8" ? 2
                                                    : 3);
        // The update writes the value the row already has, and takes that value as part of its
        // key. It has to count as having matched the row although nothing changes in it. A driver
        // that counted changed rows would refuse it.
        driver.update_row(db, "bits", Json{{"id", id}, {column, shown}}, Json{{column, shown}});
        driver.update_row(db, "bits", Json{{"id", id}}, Json{{column, c.typed}});
        EXPECT_EQ(scratch->client("SELECT " + column + " + 0 FROM bits WHERE id = " + std::to_string(id)),
                  std::string(c.held) + "\n");
    }
    // Each text is close to one that is taken: a prefix or quotes without digits, a digit outside
    // its base, a leading blank, a sign, a fraction. The last is 2 to the power of 64, one more
    // than the column can hold.
    const char* const refused[] = {"true", "abc",  "-1",  "1.5", "0x",
                                   "0xfg", "b'2'", "b''", " 5",  "18446744073709551616"};
    for (const char* typed : refused) {
        SCOPED_TRACE(typed);
        const std::string expected = std::string("Invalid input: BIT column b64 takes a number (a decimal, 0x… or "
                                                 "b'…' of at most 64 bits), not '") +
                                     typed + "'";
        EXPECT_EQ(failure_text([&] { driver.insert_row(db, "bits", Json{{"id", 100}, {"b64", typed}}); }), expected);
        EXPECT_EQ(failure_text([&] {
                      driver.update_row(db, "bits", Json{{"id", 1}}, Json{{"b64", typed}});
                  }),
                  expected);
    }
    // AND binds tighter than OR, so this counts a row 100 that was inserted after all, or a row 1
    // whose b64 was set. Row 1 was made for column b8 and has NULL there, so a count of 0 means
    // that no refused text reached the table.
    EXPECT_EQ(scratch->client("SELECT COUNT(*) FROM bits WHERE id = 100 OR b64 IS NOT NULL AND id = 1"), "0\n");
}

TEST(MySqlTypedValues, BooleanCellsTakeTheWordsTheyAreShownAs) {
    auto scratch = mariadb_scratch();
    ASSERT_TRUE(scratch->ready());
    auto& driver = scratch->driver();
    const std::string& db = scratch->db();
    // The second column is an unsigned TINYINT(1), which is shown as a boolean too but can hold
    // more than 0 and 1. Its value of 2 is expected as the number 2, since showing it as true
    // would lose it. The unique column k serves as a key below.
    scratch->run("CREATE TABLE flags (id INT PRIMARY KEY, b BOOLEAN, t TINYINT(1) UNSIGNED, k BOOL NOT NULL UNIQUE)");
    driver.insert_row(db, "flags", Json{{"id", 1}, {"b", "true"}, {"t", "false"}, {"k", "TRUE"}});
    driver.insert_row(db, "flags", Json{{"id", 2}, {"b", "False"}, {"t", "2"}, {"k", "false"}});
    EXPECT_EQ(scratch->client("SELECT id, b, t, k FROM flags ORDER BY id"), "1\t1\t0\t1\n2\t0\t2\t0\n");
    const auto shown = scratch->rows("flags");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], Json::array({1, true, false, true}));
    EXPECT_EQ(shown[1], Json::array({2, false, 2, false}));

    // What a page shows, as the text the grid sends back: written and keyed by.
    driver.update_row(db, "flags", Json{{"k", "true"}}, Json{{"b", "false"}, {"t", "true"}});
    driver.update_row(db, "flags", Json{{"id", "2"}, {"b", "false"}}, Json{{"b", "true"}});
    EXPECT_EQ(scratch->client("SELECT id, b, t, k FROM flags ORDER BY id"), "1\t0\t1\t1\n2\t1\t2\t0\n");
    driver.delete_row(db, "flags", Json{{"k", "false"}});
    EXPECT_EQ(scratch->client("SELECT id FROM flags"), "1\n");
    // Another word is still the server's to refuse.
    EXPECT_NE(failure_text([&] {
                  driver.update_row(db, "flags", Json{{"id", 1}}, Json{{"b", "yes"}});
              }).find("Incorrect integer value"),
              std::string::npos);
}

// Numbers with an exponent as the command road reads them (a token a double
// would print otherwise stays its text), into a number, a text and a JSON
// column: the server keeps each as the mariadb client stores the literal.
TEST(MySqlTypedValues, NumbersWithAnExponentKeepTheirValue) {
    auto scratch = mariadb_scratch();
    ASSERT_TRUE(scratch->ready());
    auto& driver = scratch->driver();
    const std::string& db = scratch->db();
    scratch->run("CREATE TABLE expo (id INT PRIMARY KEY, d DOUBLE, t TEXT, j JSON, i INT)");
    struct Case {
        const char* token;
        const char* stored;  // d, t and j as the client shows them
    };
    // Two tokens that mean the same double can be kept differently. The first two both end up as
    // 1.5e300 in each column, while 1.50e300 keeps its extra zero in the TEXT and JSON columns and
    // loses it only in the DOUBLE.
    const Case cases[] = {
        {"1.5e300", "1.5e300\t1.5e300\t1.5e300"},
        {"1.5E+300", "1.5e300\t1.5e300\t1.5e300"},
        {"5e-324", "5e-324\t5e-324\t5e-324"},
        // Not the shortest form of its double: the text, as typed.
        {"4.9e-324", "5e-324\t4.9e-324\t4.9e-324"},
        {"1.50e300", "1.5e300\t1.50e300\t1.50e300"},
        {"2.2250738585072011e-308", "2.225073858507201e-308\t2.2250738585072011e-308\t2.2250738585072011e-308"},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        const std::string token = c.token;
        const Json value = ostrel_lib::parse_keeping_exact_numbers(token);
        driver.insert_row(db, "expo", Json{{"id", ++id}, {"d", value}, {"t", value}, {"j", value}});
        EXPECT_EQ(scratch->client("SELECT d, t, j FROM expo WHERE id = " + std::to_string(id)),
                  std::string(c.stored) + "\n");
        // The cells are cleared between the insert and the update. Otherwise the second comparison
        // could succeed on what the insert had left, even if the update wrote nothing.
        driver.update_row(db, "expo", Json{{"id", id}}, Json{{"d", nullptr}, {"t", nullptr}, {"j", nullptr}});
        driver.update_row(db, "expo", Json{{"id", id}}, Json{{"d", value}, {"t", value}, {"j", value}});
        EXPECT_EQ(scratch->client("SELECT d, t, j FROM expo WHERE id = " + std::to_string(id)),
                  std::string(c.stored) + "\n");
        // The key reads the token as the row's number too.
        driver.update_row(db, "expo", Json{{"d", value}}, Json{{"i", id}});
        EXPECT_EQ(scratch->client("SELECT i FROM expo WHERE id = " + std::to_string(id)), std::to_string(id) + "\n");
        driver.delete_row(db, "expo", Json{{"id", id}});
    }
    // Integers written with an exponent, as the double and as the text.
    const auto exact = [](const char* text) { return ostrel_lib::parse_keeping_exact_numbers(text); };
    // The ids 1 and 2 are free again after the loop. Both 1e3 and 1.0e3 have to arrive as 1000 in
    // the INT column, while a TEXT or JSON column receives 1.0e3 and 25E-1 as they were typed.
    driver.insert_row(db, "expo", exact(R"({"id":1,"i":1e3,"t":1.0e3})"));
    driver.insert_row(db, "expo", exact(R"({"id":2,"i":1.0e3,"j":25E-1})"));
    EXPECT_EQ(scratch->client("SELECT id, i, t, j FROM expo ORDER BY id"),
              "1\t1000\t1.0e3\tNULL\n2\t1000\tNULL\t25E-1\n");
}

// ---- column changes keep what they do not change ---------------------------------------------

// How the sessions of a test quote names: as a default server does, or with
// ANSI_QUOTES in their sql_mode, as on a server whose sql_mode holds it.
enum class Quoting { Backticks, AnsiQuotes };

// The mode is appended to the session's current one, so the other settings, such as strictness,
// stay as the server has them and only the quoting of names differs between the two runs.
constexpr const char* kAnsiQuotesSession = "SET SESSION sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES')";

char quote_of(Quoting quoting) { return quoting == Quoting::AnsiQuotes ? '"' : '`'; }

// `text` with its backticks written in the quoting's quote.
std::string in_quoting(std::string text, Quoting quoting) {
    std::replace(text.begin(), text.end(), '`', quote_of(quoting));
    return text;
}

// A driver onto the scratch server whose one session runs under the quoting.
std::shared_ptr<MySqlDriver> quoting_driver(const ostrel_test::Scratch& scratch, Quoting quoting) {
    const Settings one = settings(1);
    std::string problem;
    const auto address = ostrel_test::server_address(ostrel_test::Server::MariaDb, problem);
    const mysql::ConnectOptions options = mysql::connect_options(scratch.config(), address ? address->ca_file : "");
    // The mode is set inside the opener, so a session has it before the pool ever sees it, and one
    // opened later gets it as well. The lambda takes copies of the options, settings and quoting
    // because the pool may call it after this function has returned.
    ostrel_lib::db::pool::Opener opener =
        [options, one, quoting](
            ostrel_lib::db::pool::Clock::time_point deadline) -> std::unique_ptr<ostrel_lib::db::pool::Connection> {
        auto session = mysql::Session::open(options, deadline, one);
        if (quoting == Quoting::AnsiQuotes) session->run(kAnsiQuotesSession);
        return session;
    };
    return std::make_shared<MySqlDriver>(ostrel_lib::db::pool::open_pool(std::move(opener), one));
}

// The column's line of SHOW CREATE TABLE, as the server's client reads it
// under the quoting.
std::string column_line(const ostrel_test::Scratch& scratch, const std::string& table, const std::string& column,
                        Quoting quoting = Quoting::Backticks) {
    const std::string show = "SHOW CREATE TABLE " + table;
    // The client is given both statements in one call, since the sql_mode belongs to its session
    // and would not reach a SHOW sent through another.
    const std::string ddl =
        scratch.client(quoting == Quoting::AnsiQuotes ? std::string(kAnsiQuotesSession) + "; " + show : show);
    // The client escapes the line breaks of the statement text.
    const std::string start = "\\n  " + in_quoting("`" + column + "` ", quoting);
    const std::size_t at = ddl.find(start);
    // A missing column gives a text that no expectation equals and that contains the whole
    // statement, so the failed comparison itself shows what the table looks like.
    if (at == std::string::npos) return "<no column " + column + " in " + ddl + ">";
    const std::size_t from = at + start.size();
    std::string line = ddl.substr(from, ddl.find("\\n", from) - from);
    if (!line.empty() && line.back() == ',') line.pop_back();
    return line;
}

// Each test of this suite runs once per quoting. The driver's session, the client that checks it
// and the expected texts must all use the same one, so GetParam() is handed to every helper that
// reads or compares a definition.
class MySqlColumnChanges : public testing::TestWithParam<Quoting> {};

INSTANTIATE_TEST_SUITE_P(Quotings, MySqlColumnChanges, testing::Values(Quoting::Backticks, Quoting::AnsiQuotes),
                         [](const testing::TestParamInfo<Quoting>& info) {
                             return info.param == Quoting::AnsiQuotes ? "AnsiQuotes" : "Backticks";
                         });

TEST_P(MySqlColumnChanges, ModifyKeepsEveryAttributeItDoesNotChange) {
    auto scratch = mariadb_scratch();
    ASSERT_TRUE(scratch->ready());
    const auto driver = quoting_driver(*scratch, GetParam());
    const std::string& db = scratch->db();
    // Each column carries one attribute that a changed type must not lose: the numbering, a
    // default, a comment, a collation, ON UPDATE, invisibility, a CHECK or compression. The texts
    // of n and q hold quotes and a backslash, which a definition that is read and written again
    // could damage.
    scratch->run("CREATE TABLE attrs (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, d VARCHAR(20) DEFAULT 'abc', "
                 "c INT COMMENT 'the count', s VARCHAR(20) COLLATE utf8mb4_bin, "
                 "u TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP, v INT INVISIBLE, "
                 "n VARCHAR(20) NOT NULL DEFAULT 'x' COMMENT 'it''s', k INT CHECK (k > 0), z TEXT COMPRESSED, "
                 "q VARCHAR(9) DEFAULT 'a\"b\\\\c' COMMENT 'say \"hi\"' ) DEFAULT CHARSET=utf8mb4 "
                 "COLLATE=utf8mb4_general_ci");
    // The sessions the changes run in quote as the test says.
    EXPECT_TRUE(driver->get_table_ddl(db, "attrs").starts_with(in_quoting("CREATE TABLE `attrs`", GetParam())));
    struct Case {
        const char* column;
        const char* before;
        const char* type;
        bool nullable;
        std::optional<std::string> default_value;
        const char* after;
    };
    // The order of the cases matters. Column c is first made a BIGINT and later begins as
    // bigint(20), and s begins its second case as varchar(30). An absent default means that the
    // stored one stays, as 'abc' does on d, but a stored DEFAULT NULL has to go when the column no
    // longer takes NULL.
    const Case cases[] = {
        {"id", "int(11) NOT NULL AUTO_INCREMENT", "BIGINT", false, std::nullopt, "bigint(20) NOT NULL AUTO_INCREMENT"},
        {"d", "varchar(20) DEFAULT 'abc'", "VARCHAR(40)", true, std::nullopt, "varchar(40) DEFAULT 'abc'"},
        {"c", "int(11) DEFAULT NULL COMMENT 'the count'", "BIGINT", true, std::nullopt,
         "bigint(20) DEFAULT NULL COMMENT 'the count'"},
        {"s", "varchar(20) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin DEFAULT NULL", "VARCHAR(30)", false, std::nullopt,
         "varchar(30) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL"},
        {"u", "timestamp NOT NULL DEFAULT current_timestamp() ON UPDATE current_timestamp()", "DATETIME", false,
         std::nullopt, "datetime NOT NULL DEFAULT current_timestamp() ON UPDATE current_timestamp()"},
        {"v", "int(11) INVISIBLE DEFAULT NULL", "BIGINT", true, std::nullopt, "bigint(20) INVISIBLE DEFAULT NULL"},
        {"k", "int(11) DEFAULT NULL CHECK (`k` > 0)", "BIGINT", true, std::nullopt,
         "bigint(20) DEFAULT NULL CHECK (`k` > 0)"},
        {"z", "text /*M!100301 COMPRESSED*/ DEFAULT NULL", "MEDIUMTEXT", true, std::nullopt,
         "mediumtext /*M!100301 COMPRESSED*/ DEFAULT NULL"},
        // A double quote inside a literal, and a backslash the server shows
        // escaped (and the client escapes again).
        {"q", R"(varchar(9) DEFAULT 'a"b\\\\c' COMMENT 'say "hi"')", "VARCHAR(12)", true, std::nullopt,
         R"(varchar(12) DEFAULT 'a"b\\\\c' COMMENT 'say "hi"')"},
        // What the request does change: a new default, a NULL default on a
        // column made NOT NULL, a collation on a type that holds no text.
        {"n", "varchar(20) NOT NULL DEFAULT 'x' COMMENT 'it''s'", "VARCHAR(20)", true, "y",
         "varchar(20) DEFAULT 'y' COMMENT 'it''s'"},
        {"c", "bigint(20) DEFAULT NULL COMMENT 'the count'", "INT", false, std::nullopt,
         "int(11) NOT NULL COMMENT 'the count'"},
        {"s", "varchar(30) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL", "INT", true, std::nullopt,
         "int(11) DEFAULT NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " to " + c.type);
        // The definition is checked before the change as well as after it. A wrong starting point,
        // left by the previous case or by the server's own way of writing types, is then reported
        // as such and not blamed on the change.
        EXPECT_EQ(column_line(*scratch, "attrs", c.column, GetParam()), in_quoting(c.before, GetParam()));
        driver->modify_column(db, "attrs", c.column, c.type, c.nullable, c.default_value);
        EXPECT_EQ(column_line(*scratch, "attrs", c.column, GetParam()), in_quoting(c.after, GetParam()));
    }
    // The key still numbers the rows it is not given, and the check still holds.
    driver->insert_row(db, "attrs", Json{{"c", 1}});
    driver->insert_row(db, "attrs", Json{{"c", 2}});
    EXPECT_EQ(scratch->client("SELECT id, c FROM attrs ORDER BY id"), "1\t1\n2\t2\n");
    EXPECT_NE(failure_text([&] {
                  driver->insert_row(db, "attrs", Json{{"c", 3}, {"k", 0}});
              }).find("CONSTRAINT"),
              std::string::npos);
}

// Without a server: quoted texts and groups in a stored definition stay whole.
TEST(MySqlColumnDefinitions, RestatedDefinitionsReadQuotedTextsWhole) {
    struct Case {
        const char* stored;
        const char* type;
        bool nullable;
        std::optional<std::string> default_literal;
        const char* restated;
    };
    // The first case hides NOT NULL and DEFAULT NULL inside literals, which must not be read as
    // attributes. Others show what gives way: unsigned and zerofill belong to the old type and go
    // with it, and a type that names its own character set drops the stored collation. ON UPDATE
    // stays even when the default beside it is replaced.
    const Case cases[] = {
        {"varchar(20) NOT NULL DEFAULT 'NOT NULL' COMMENT 'DEFAULT NULL'", "VARCHAR(30)", true, std::nullopt,
         "VARCHAR(30) NULL DEFAULT 'NOT NULL' COMMENT 'DEFAULT NULL'"},
        {"enum('a','b') CHARACTER SET latin1 COLLATE latin1_bin DEFAULT 'a'", "ENUM('a','b','c')", false, std::nullopt,
         "ENUM('a','b','c') CHARACTER SET latin1 COLLATE latin1_bin NOT NULL DEFAULT 'a'"},
        {"int(10) unsigned zerofill NOT NULL DEFAULT 0", "BIGINT", false, "'7'", "BIGINT NOT NULL DEFAULT '7'"},
        {"text DEFAULT NULL COMMENT 'a''b\\'c (x'", "MEDIUMTEXT", false, std::nullopt,
         "MEDIUMTEXT NOT NULL COMMENT 'a''b\\'c (x'"},
        {"datetime(3) DEFAULT current_timestamp(3) ON UPDATE current_timestamp(3)", "DATETIME(3)", true, "'2020-01-01'",
         "DATETIME(3) NULL DEFAULT '2020-01-01' ON UPDATE current_timestamp(3)"},
        {"char(3) COLLATE utf8mb4_bin NOT NULL", "VARCHAR(9) CHARACTER SET latin1", false, std::nullopt,
         "VARCHAR(9) CHARACTER SET latin1 NOT NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(mysql::restated_column(c.stored, c.type, c.nullable, c.default_literal), c.restated);
    }
    // A name is asked for as it is, while the statement writes its quote character twice. The
    // look-up ignores case, as "last" finds Last, but needs the whole name, so "we" finds nothing
    // although a column begins with it. The table's own name is not taken for a column either.
    const std::string ddl =
        "CREATE TABLE `t` (\n  `id` int(11) NOT NULL,\n  `we``ird` varchar(5) DEFAULT 'x',\n  `Last` text\n) "
        "ENGINE=InnoDB";
    EXPECT_EQ(mysql::stored_column_definition(ddl, "we`ird"), "varchar(5) DEFAULT 'x'");
    EXPECT_EQ(mysql::stored_column_definition(ddl, "last"), "text");
    EXPECT_EQ(mysql::stored_column_definition(ddl, "we"), std::nullopt);
    EXPECT_EQ(mysql::stored_column_definition(ddl, "t"), std::nullopt);
    EXPECT_EQ(mysql::name_quote(ddl), '`');

    // Under ANSI_QUOTES the server writes names in double quotes, which then
    // hold a backslash as it is; single quotes still hold literals.
    const std::string ansi =
        "CREATE TABLE \"t\" (\n  \"id\" int(11) NOT NULL,\n  \"we\"\"ird\" varchar(5) DEFAULT 'x\"',\n"
        "  \"b\\\" int(11) DEFAULT NULL CHECK (\"b\\\" > 0) COMMENT 'c',\n  PRIMARY KEY (\"id\")\n) ENGINE=InnoDB";
    EXPECT_EQ(mysql::name_quote(ansi), '"');
    EXPECT_EQ(mysql::stored_column_definition(ansi, "we\"ird"), "varchar(5) DEFAULT 'x\"'");
    const auto checked = mysql::stored_column_definition(ansi, "b\\");
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(*checked, "int(11) DEFAULT NULL CHECK (\"b\\\" > 0) COMMENT 'c'");
    // The last argument tells which character encloses names in this definition. With it the CHECK
    // is taken as one group and kept, while the DEFAULT NULL before it is dropped because the
    // column becomes NOT NULL.
    EXPECT_EQ(mysql::restated_column(*checked, "BIGINT", false, std::nullopt, '"'),
              "BIGINT NOT NULL CHECK (\"b\\\" > 0) COMMENT 'c'");
    EXPECT_EQ(mysql::stored_column_definition(ansi, "id"), "int(11) NOT NULL");
}

// ---- query text -----------------------------------------------------------------------------

TEST_F(MySqlServerTest, NulInQueryTextIsRefused) {
    sql("CREATE TABLE kept (id INT)");
    // The length is given because the text continues behind the NUL: 8 characters, the NUL and 17
    // more make 26. Built from the bare literal, the string would be a harmless SELECT 1 and the
    // test would prove nothing.
    const std::string with_nul("SELECT 1\0; DROP TABLE kept", 26);
    try {
        admin->execute_query(with_nul, db);
        FAIL() << "a query with a NUL ran";
    } catch (const AppError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::InvalidInput);
        EXPECT_NE(error.message().find("NUL"), std::string::npos);
    }
    // The one table is still there, so the statement behind the NUL did not run.
    EXPECT_EQ(admin->list_tables(db).size(), 1u);
}

TEST_F(MySqlServerTest, ReplyOverTheLimitStopsWithALimitHint) {
    // Each of the 600 rows holds 1 MiB, about 600 MiB in all, made by the server from its sequence
    // table without storing anything. The text expected is the shared one for replies that are too
    // large, which also has to mention LIMIT, as that is what the user can act on.
    const std::string error = failure_text([&] { sql("SELECT REPEAT('x', 1048576) AS chunk FROM seq_1_to_600"); });
    EXPECT_EQ(error, std::string("Database error: ") + ostrel_lib::db::results::kReplyTooLargeText);
    EXPECT_NE(error.find("LIMIT"), std::string::npos);
    // The cut-off connection is not lent again; the driver keeps working.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM seq_1_to_600").rows(), std::vector<Json>{Json::array({600})});
}

TEST_F(MySqlServerTest, CatalogReadsUnsignedRowCounts) {
    sql("CREATE TABLE counted (id INT PRIMARY KEY)");
    sql("INSERT INTO counted VALUES (1), (2), (3)");
    // ANALYZE refreshes the table's statistics, from which the server reports its row count. That
    // count may be an estimate, so the test asks only that one is present and not negative, while
    // a view must have none.
    sql("ANALYZE TABLE counted");
    sql("CREATE VIEW counted_view AS SELECT id FROM counted");
    const auto tables = admin->list_tables(db);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].name, "counted");
    EXPECT_EQ(tables[0].table_type, "BASE TABLE");
    ASSERT_TRUE(tables[0].row_count.has_value());
    EXPECT_GE(*tables[0].row_count, 0);
    EXPECT_EQ(tables[1].table_type, "VIEW");
    EXPECT_FALSE(tables[1].row_count.has_value());
}

// ---- kinds served by the MySQL driver ---------------------------------------------------------

TEST_F(MySqlServerTest, FactoryBuildsTheMySqlDriverForMariaDbAndTiDb) {
    sql("CREATE TABLE shared (id INT PRIMARY KEY, v TIME)");
    sql("INSERT INTO shared VALUES (1, '100:00:00')");
    for (DriverType kind : {DriverType::MariaDb, DriverType::TiDb}) {
        SCOPED_TRACE(ostrel_lib::db::types::driver_type_name(kind));
        // The same server is reached under another kind, and admin, built as the MySQL kind, gives
        // the expected answers. Comparing the two drivers' errors instead of fixed texts keeps the
        // test independent of how the server words them.
        auto config = config_for(server);
        config.driver = kind;
        const auto driver = ostrel_lib::db::build_driver(config);
        EXPECT_NE(dynamic_cast<MySqlDriver*>(driver.get()), nullptr);
        EXPECT_EQ(driver->get_rows(db, "shared", 5, 0, {}).rows(), admin->get_rows(db, "shared", 5, 0, {}).rows());
        EXPECT_EQ(driver->list_databases(), admin->list_databases());
        EXPECT_EQ(failure_text([&] { driver->replace_document(db, "shared", Json(1), Json::object()); }),
                  "Invalid input: replace_document is only supported for MongoDB");
        EXPECT_EQ(failure_text([&] { driver->get_table_ddl(db, "missing"); }),
                  failure_text([&] { admin->get_table_ddl(db, "missing"); }));
        // The wrong password is tried once through the factory and once directly on the driver.
        // Both have to fail with the same text, so going through the factory adds nothing to the
        // error and hides nothing of it.
        EXPECT_EQ(failure_text([&] {
                      auto bad = config;
                      bad.password = "wrong";
                      ostrel_lib::db::build_driver(bad);
                  }),
                  failure_text([&] {
                      auto bad = config_for(server);
                      bad.password = "wrong";
                      MySqlDriver::connect(bad);
                  }));
    }
}

// ---- TLS modes --------------------------------------------------------------------------------

std::string cipher_of(MySqlDriver& driver) {
    const auto rows = driver.execute_query("SHOW SESSION STATUS LIKE 'Ssl_cipher'", std::nullopt).rows();
    return rows.empty() ? std::string("(no row)") : rows[0][1].get<std::string>();
}

TEST_F(MySqlServerTest, TlsModesAgainstTheTestCa) {
    struct Case {
        const char* ssl_mode;
        const char* host;  // nullptr: the server's own address
        bool trust_test_ca;
        bool connects;
        bool encrypted;
    };
    // 127.1 reaches the same server under a name its certificate does not carry.
    const Case cases[] = {
        {"disabled", nullptr, true, true, false},          {"preferred", nullptr, false, true, true},
        {"REQUIRED", nullptr, false, true, true},  // unknown spelling: preferred
        {"required", nullptr, false, true, true},          {"verify_ca", nullptr, true, true, true},
        {"verify_ca", "127.1", true, true, true},          {"verify_ca", nullptr, false, false, false},
        {"verify_identity", nullptr, true, true, true},    {"verify_identity", "127.1", true, false, false},
        {"verify_identity", nullptr, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ssl_mode) + " host " + (c.host ? c.host : server.host) +
                     (c.trust_test_ca ? " trusting the test CA" : " trusting the system store"));
        auto config = config_for(server, c.ssl_mode);
        if (c.host) config.host = c.host;
        std::shared_ptr<MySqlDriver> driver;
        const std::string error = failure_text([&] {
            driver = MySqlDriver::connect(config, settings(5, 10000ms), c.trust_test_ca ? server.ca_file : "");
        });
        if (!c.connects) {
            // A refusal has to begin with the shared TLS text, so that a failed handshake is not
            // passed off as a network or login error. What follows the prefix comes from further
            // down and is not compared.
            EXPECT_EQ(error.rfind(ostrel_test::kTlsFailureText, 0), 0u) << error;
            continue;
        }
        ASSERT_TRUE(driver) << error;
        EXPECT_EQ(!cipher_of(*driver).empty(), c.encrypted);
    }
}

// A stand-in server without TLS: it greets, accepts any login and answers every
// command with OK, recording what clients send.
class PlainServer {
public:
    // The thread is started in the body, when all the members it uses, the listener and the mutex
    // among them, already exist. The flag makes the server ask for the password in clear after the
    // login instead of accepting it.
    explicit PlainServer(bool ask_clear_password = false) : ask_clear_password_(ask_clear_password) {
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    // The order of the steps matters. Closing the listener ends the accept loop, and once that
    // thread is joined no client can be added. Shutting the sockets down wakes the sessions that
    // wait in recv. The descriptors are closed only after those threads have ended, so that no
    // number is reused while one still reads from it.
    ~PlainServer() {
        listener_.close();
        acceptor_.join();
        // Sessions take the lock while reading, so join them without it.
        std::vector<int> clients;
        std::vector<std::thread> sessions;
        {
            std::lock_guard guard(mutex_);
            clients = clients_;
            sessions = std::move(sessions_);
        }
        for (int fd : clients) ::shutdown(fd, SHUT_RDWR);
        for (auto& thread : sessions) thread.join();
        for (int fd : clients) ::close(fd);
    }

    std::uint16_t port() const { return listener_.port(); }
    std::string received() {
        std::lock_guard guard(mutex_);
        return received_;
    }

private:
    void accept_loop() {
        for (int fd; (fd = listener_.accept_client()) >= 0;) {
            // The lock is held while the client and its thread are both recorded, so the two lists
            // always match. The new thread may start at once, and simply waits for the lock when
            // it has its first packet to record.
            std::lock_guard guard(mutex_);
            clients_.push_back(fd);
            sessions_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // A packet begins with its length in three bytes, lowest first, and its sequence number. The
    // seven-byte OK packet sent as number 2 starts with 07 00 00 02. A client that has gone away
    // must not end the test program by a signal, hence MSG_NOSIGNAL, and the failure shows at the
    // next read.
    static void send_packet(int fd, std::uint8_t sequence, const std::string& payload) {
        std::string packet(4, '\0');
        packet[0] = static_cast<char>(payload.size() & 0xff);
        packet[1] = static_cast<char>((payload.size() >> 8) & 0xff);
        packet[2] = static_cast<char>((payload.size() >> 16) & 0xff);
        packet[3] = static_cast<char>(sequence);
        packet += payload;
        (void)!::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    }

    // The sequence number is handed back because the answer has to carry the next one. The lock is
    // taken only after the whole payload has arrived, so a session that waits for its client does
    // not block received() or the other sessions.
    bool read_packet(int fd, std::uint8_t& sequence, std::string& payload) {
        unsigned char header[4];
        if (!read_all(fd, header, 4)) return false;
        const std::size_t size = header[0] | header[1] << 8 | header[2] << 16;
        sequence = header[3];
        payload.assign(size, '\0');
        if (!read_all(fd, payload.data(), size)) return false;
        std::lock_guard guard(mutex_);
        received_ += payload;
        return true;
    }

    // One recv may deliver only part of what was asked for, so it is repeated until the buffer is
    // full. A closed connection or an error gives false, which ends the session. A size of 0, as
    // for an empty payload, succeeds without reading.
    static bool read_all(int fd, void* buffer, std::size_t size) {
        auto* bytes = static_cast<char*>(buffer);
        while (size > 0) {
            const ssize_t got = ::recv(fd, bytes, size, 0);
            if (got <= 0) return false;
            bytes += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }

    // The fields follow the protocol's fixed order. The capability flags are split, with the lower
    // 16 bits before the character set and status and the upper 16 after them. The challenge is
    // split too, into 8 and 12 characters, and the length byte of 0x15 counts these 20 and the NUL
    // that ends them.
    static std::string greeting() {
        // Protocol 41, secure connection and plugin auth; no CLIENT_SSL.
        const std::uint32_t capabilities = 0x1 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x20000 | 0x80000;
        std::string out;
        out += '\x0a';
        out += std::string("5.7.99-plain") + '\0';
        out += std::string("\x01\x00\x00\x00", 4);
        out += "abcdefgh";
        out += '\0';
        out += static_cast<char>(capabilities & 0xff);
        out += static_cast<char>((capabilities >> 8) & 0xff);
        out += '\x2d';                      // utf8mb4_general_ci
        out += std::string("\x02\x00", 2);  // autocommit
        out += static_cast<char>((capabilities >> 16) & 0xff);
        out += static_cast<char>((capabilities >> 24) & 0xff);
        out += '\x15';
        out += std::string(10, '\0');
        out += std::string("ijklmnopqrst") + '\0';
        out += std::string("mysql_native_password") + '\0';
        return out;
    }

    // The length is given because the packet starts with a zero byte and would otherwise be an
    // empty string. It says OK, no rows affected, no insert id, a status of autocommit and no
    // warnings, which is enough for each command the tests send.
    static std::string ok() { return std::string("\x00\x00\x00\x02\x00\x00\x00", 7); }

    // The greeting is number 0 and the login number 1, so the answer is number 2. Commands begin
    // again at 0 and are answered with 1, which is why each reply counts on from the number just
    // read. COM_QUIT gets no answer.
    void serve(int fd) {
        send_packet(fd, 0, greeting());
        std::uint8_t sequence = 0;
        std::string payload;
        if (!read_packet(fd, sequence, payload)) return;
        if (ask_clear_password_) {
            // Whatever the client answers is recorded; then the line is cut.
            send_packet(fd, sequence + 1, std::string("\xfe") + "mysql_clear_password" + '\0');
            read_packet(fd, sequence, payload);
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        send_packet(fd, sequence + 1, ok());
        while (read_packet(fd, sequence, payload)) {
            if (!payload.empty() && payload[0] == '\x01') return;  // COM_QUIT
            send_packet(fd, sequence + 1, ok());
        }
    }

    bool ask_clear_password_;
    ostrel_test::LoopbackListener listener_;
    std::thread acceptor_;
    // It guards the three members that several threads share: the clients, the sessions and the
    // received bytes. The others are set before the accept thread starts, and listener_ is closed
    // from the destructor to stop that thread.
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> sessions_;
    std::string received_;
};

ConnectionConfig plain_config(std::uint16_t port, const char* ssl_mode) {
    ConnectionConfig config;
    config.id = "plain";
    config.name = "plain";
    config.host = "127.0.0.1";
    config.port = port;
    config.username = "someone";
    config.password = "secret-password-123";
    config.ssl_mode = ssl_mode;
    return config;
}

TEST(MySqlTls, ModesThatDemandTlsRefuseAServerWithoutIt) {
    PlainServer plain;
    // The server offers no TLS, so these modes have to give up on reading its greeting. Falling
    // back to an unencrypted login would connect here, since the server accepts any, and the
    // expected error would be missing.
    for (const char* mode : {"required", "verify_ca", "verify_identity"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(failure_text([&] { MySqlDriver::connect(plain_config(plain.port(), mode), settings(5, 5000ms)); }),
                  std::string(ostrel_test::kTlsFailureText) + "server does not support TLS");
    }
    for (const char* mode : {"disabled", "preferred"}) {
        SCOPED_TRACE(mode);
        std::shared_ptr<MySqlDriver> driver;
        EXPECT_EQ(failure_text([&] { driver = MySqlDriver::connect(plain_config(plain.port(), mode)); }), "<no error>");
        // The ping after connecting shows that the session can be used and not merely opened,
        // since the server answers each command with OK.
        if (driver) driver->test_connection();
    }
}

TEST(MySqlTls, PasswordIsNeverSentInClearText) {
    // The server answers the login by asking for the password in clear, on a line without
    // encryption. The client has to give up with an error, and neither the login packet nor a
    // reply to that request may contain the password, as both are recorded.
    PlainServer plain(/*ask_clear_password=*/true);
    const std::string error =
        failure_text([&] { MySqlDriver::connect(plain_config(plain.port(), "preferred"), settings(5, 5000ms)); });
    EXPECT_EQ(error.rfind("Database error: ", 0), 0u) << error;
    EXPECT_EQ(plain.received().find("secret-password-123"), std::string::npos);
}

// ---- pool ---------------------------------------------------------------------------------------

// A refusal is reported at once, its system error in words, not after the
// acquire limit as the pool's time-out; port 0 is refused before any attempt.
TEST(MySqlPool, ServerThatRefusesFailsWithTheRefusal) {
    // Nothing listens on this port, so the system refuses the connection at once. The pool's limit
    // keeps its default here, and reporting its time-out instead would hide the reason.
    ConnectionConfig config = plain_config(ostrel_test::unused_loopback_port(), "disabled");
    const std::string refused = failure_text([&] { MySqlDriver::connect(config); });
    EXPECT_NE(refused.find("Connection refused"), std::string::npos) << refused;
    config.port = 0;
    EXPECT_EQ(failure_text([&] { MySqlDriver::connect(config); }),
              "Database error: the port must be between 1 and 65535");
}

// ---- pure parts ----------------------------------------------------------------------------------

TEST(MySqlKeyword, FirstWordDecidesTheRowPath) {
    // The text has DELETE as a word inside the WITH, then SELECT and 64 filler words. It is still
    // expected to take the row path, while a DELETE that follows the WITH directly does not.
    std::string far_delete = "WITH x AS (DELETE) SELECT";
    for (int i = 0; i < 64; ++i) far_delete += " w";
    // False means only that a statement does not take the row path, as for CALL, which may still
    // return rows. The word ends at a blank, tab, line break or form feed but not at a vertical
    // tab or a star, so SELECT* is a word of its own. REPLACE followed by a blank counts as the
    // statement, and with its bracket attached as the function.
    const std::pair<std::string, bool> cases[] = {
        {"  -- note\n/* block */ select 1", true},
        {"-- only a comment", false},
        {"/* never closed select 1", false},
        {"# hash\nSELECT 1", false},
        {"SELECT\t1", true},
        {"SELECT\r\n1", true},
        {"SELECT\f1", true},
        {"SELECT\v1", false},
        {"SELECT* FROM t", false},
        {"(SELECT 1)", false},
        {"\u00a0\u3000select 1", true},
        {"\u017felect 1", true},  // long s upper-cases to S
        {"WITH x AS (SELECT 1) SELECT * FROM x", true},
        {"WITH x AS (SELECT 1) DELETE FROM t", false},
        {"WITH x AS (SELECT 1) SELECT REPLACE ('a', 'b', 'c')", false},
        {"WITH x AS (SELECT 1) SELECT REPLACE('a', 'b', 'c')", true},
        {far_delete, true},
        {"DESC t", true},
        {"describe t", true},
        {"SHOW TABLES", true},
        {"EXPLAIN SELECT 1", true},
        {"VALUES (1)", true},
        {"TABLE t", false},
        {"PRAGMA x", false},
        {"CALL p()", false},
        {"", false},
    };
    for (const auto& [query, rows] : cases) {
        SCOPED_TRACE(query);
        EXPECT_EQ(mysql::returns_rows(mysql::leading_keyword(query)), rows);
    }
    // Upper-casing can change the length of a word: the sharp s becomes SS. The comparison has to
    // be made on the result, not letter by letter on what was typed.
    EXPECT_EQ(mysql::leading_keyword("-- c\n  stra\u00dfe x").word, "STRASSE");
}

// The length matters for BIT columns, where it gives the number of digits to show, and the
// decimals for times in binary form. The other kinds are tested with both left at 0.
mysql::ResultColumn column(mysql::CellKind kind, unsigned long length = 0, unsigned decimals = 0) {
    mysql::ResultColumn result;
    result.kind = kind;
    result.length = length;
    result.decimals = decimals;
    return result;
}

// The form says which member of the cell holds its value. A cell that is left as constructed
// stands for NULL, which the last check of the next test relies on.
mysql::RawCell text_cell(std::string_view text) {
    mysql::RawCell cell;
    cell.form = mysql::RawCell::Form::Text;
    cell.text = text;
    return cell;
}

TEST(MySqlCells, TextFormsAndNulls) {
    using mysql::CellKind;
    // The bytes are a 4-byte reference id, the byte order mark 1 for lowest first, the type 2 for
    // a line, the count of 2 points and four doubles 0, 1, 2 and 3. That is 4 + 1 + 4 + 4 + 32 =
    // 45. The length is needed because the text is full of NULs.
    const std::string wkb_line("\0\0\0\0\x01\x02\0\0\0\x02\0\0\0"
                               "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xf0\x3f"
                               "\0\0\0\0\0\0\x00\x40\0\0\0\0\0\0\x08\x40",
                               45);
    const std::string wkb_empty_collection("\0\0\0\0\x01\x07\0\0\0\0\0\0\0", 13);
    struct Case {
        const char* label;
        mysql::ResultColumn column;
        std::string text;
        Json expected;
    };
    // Values that can't be shown as their kind fall back in different ways: text that is not UTF-8
    // becomes null, a broken geometry its bytes in hex, and a broken JSON document its text. The
    // bytes 02 01 of a BIT(10) are 513 and give ten digits, the upper six bits of the first byte
    // being left out.
    const Case cases[] = {
        {"invalid UTF-8 text", column(CellKind::Text), "a\xff", nullptr},
        {"overlong UTF-8", column(CellKind::Text), "\xc0\xaf", nullptr},
        {"valid UTF-8 text", column(CellKind::Text), "\xe2\x82\xac", "\xe2\x82\xac"},
        {"time past a day", column(CellKind::Time), "838:59:59", "838:59:59"},
        {"negative time", column(CellKind::Time), "-01:00:00", "-01:00:00"},
        {"time of day", column(CellKind::Time), "01:02:03.120000", "01:02:03.120"},
        {"time with micros", column(CellKind::Time), "01:02:03.000001", "01:02:03.000001"},
        {"zero date", column(CellKind::Date), "0000-00-00", "0000-00-00"},
        {"partly zero date", column(CellKind::DateTime), "2024-00-10 00:00:00", "2024-00-10 00:00:00"},
        {"timestamp", column(CellKind::Timestamp), "2024-05-01 10:20:30", "2024-05-01 10:20:30"},
        {"bits", column(CellKind::Bit, 10), std::string("\x02\x01", 2), "b'1000000001'"},
        {"year", column(CellKind::Year), "1999", "1999"},
        {"line string", column(CellKind::Geometry), wkb_line, "LINESTRING(0 1,2 3)"},
        {"empty collection", column(CellKind::Geometry), wkb_empty_collection, "GEOMETRYCOLLECTION EMPTY"},
        {"broken geometry", column(CellKind::Geometry), "\x01\x02", "0x0102"},
        {"JSON document", column(CellKind::JsonDoc), "{\"a\":[1,true]}", Json::parse("{\"a\":[1,true]}")},
        {"JSON that is not", column(CellKind::JsonDoc), "{oops", "{oops"},
        {"unsigned above i64", column(CellKind::Unsigned), "18446744073709551615", 18446744073709551615ull},
        {"float as the shortest text of its float", column(CellKind::Float), "0.1", 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(mysql::cell_to_json(c.column, text_cell(c.text)), c.expected);
    }
    EXPECT_EQ(mysql::cell_to_json(column(CellKind::Text), mysql::RawCell{}), nullptr);
}

// A stored document nested past the request limit is shown as its text: as a
// value it would be written out one stack frame per level, in the reply.
TEST(MySqlCells, JsonDocumentsNestedTooDeeplyStayText) {
    // A depth of 2 gives [[]], so the argument is the number of arrays inside each other. The
    // limit itself is still read as a value, and one level more is not.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const mysql::ResultColumn json = column(mysql::CellKind::JsonDoc);
    EXPECT_TRUE(mysql::cell_to_json(json, text_cell(nested(ostrel_lib::kMaxJsonDepth))).is_array());
    for (const std::size_t depth : {ostrel_lib::kMaxJsonDepth + 1, std::size_t{100000}}) {
        SCOPED_TRACE(depth);
        const std::string text = nested(depth);
        EXPECT_EQ(mysql::cell_to_json(json, text_cell(text)), text);
        // The reply can also be written row by row without building each cell first, and that path
        // has its own way to treat a document. It has to give the same text as cell_to_json. The
        // columns are announced before the first row, and finish() hands over the result.
        mysql::ReplyRows rows;
        const mysql::ResultColumn columns[] = {json};
        const mysql::RawCell cells[] = {text_cell(text)};
        rows.columns(columns);
        rows.row(cells);
        ostrel_lib::db::types::QueryResult result;
        rows.finish(result);
        EXPECT_EQ(Json::parse(result.rows_json()), Json::array({Json::array({text})}));
    }
}

TEST(MySqlCells, BinaryTemporalValuesMatchTheirText) {
    using mysql::CellKind;
    struct Case {
        CellKind kind;
        unsigned decimals;
        MYSQL_TIME value;
        std::string server_text;
    };
    // The struct starts zeroed, so the members not set here hold nothing left over. The last
    // number is in microseconds whatever the column's decimals are: half a second is 500000 even
    // for a column that shows one digit.
    auto at = [](unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, unsigned long us,
                 bool neg = false) {
        MYSQL_TIME t{};
        t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s, t.second_part = us;
        t.neg = neg;
        return t;
    };
    // A prepared statement delivers these values as a struct, a plain query as text. The text of
    // each case has as many fraction digits as its column declares, so 500000 microseconds read as
    // .5 with one decimal, .500 with three and .500000 with six.
    const Case cases[] = {
        {CellKind::Time, 0, at(0, 0, 0, 838, 59, 59, 0), "838:59:59"},
        {CellKind::Time, 1, at(0, 0, 0, 0, 0, 1, 500000, true), "-00:00:01.5"},
        {CellKind::Time, 6, at(0, 0, 0, 10, 20, 30, 500000), "10:20:30.500000"},
        {CellKind::Date, 0, at(0, 0, 0, 0, 0, 0, 0), "0000-00-00"},
        {CellKind::DateTime, 3, at(0, 0, 0, 0, 0, 0, 0), "0000-00-00 00:00:00.000"},
        {CellKind::DateTime, 3, at(2024, 5, 1, 10, 20, 30, 500000), "2024-05-01 10:20:30.500"},
        {CellKind::Timestamp, 6, at(2024, 5, 1, 10, 20, 30, 123456), "2024-05-01 10:20:30.123456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server_text);
        mysql::RawCell binary;
        binary.form = mysql::RawCell::Form::Temporal;
        binary.temporal = &c.value;
        const auto col = column(c.kind, 0, c.decimals);
        // The expected value is what the text form gives for the same column, not a fixed string.
        // The two forms may thus change how they show a time only together, which keeps a page and
        // a free query alike.
        EXPECT_EQ(mysql::cell_to_json(col, binary), mysql::cell_to_json(col, text_cell(c.server_text)));
    }
}

}  // namespace
