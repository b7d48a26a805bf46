// A statement means through the drivers what it means through the server's
// own client: sessions keep the server's SQL mode and time zone (MySQL
// family) and the database's date order and time zone (PostgreSQL), and the
// values the database computes or parses are the ones its client gets. Each
// case that changes a server setting restores it as soon as the drivers it
// needs are connected (their sessions keep what they were given), so tests
// running beside it meet the setting for moments at most.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines.hpp"

namespace ostrel_test {
namespace {

using ostrel_lib::db::pool::Settings;
using ostrel_lib::db::types::ConnectionConfig;
using ostrel_lib::db::types::FilterCondition;

std::vector<Engine> family_engines(Family family) {
    std::vector<Engine> found;
    for (const Engine& engine : all_engines())
        if (engine.family == family) found.push_back(engine);
    return found;
}

// A server-wide setting changed for one case: `restore` (or the end of the
// case) sets it back to what it was. Cases of every test process that change
// one setting of one server take turns, so none reads another's change as
// the value to restore.
class ChangedSetting {
public:
    using Read = std::function<std::string()>;
    using Write = std::function<void(const std::string&)>;

    ChangedSetting(const std::string& lock_name, const Read& read, Write write, const std::string& value)
        : write_(std::move(write)) {
        const std::string path = (std::filesystem::temp_directory_path() / ("ostrel-test-" + lock_name + ".lock"));
        lock_ = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lock_ >= 0) ::flock(lock_, LOCK_EX);
        old_ = read();
        write_(value);
    }
    ~ChangedSetting() { restore(); }
    ChangedSetting(const ChangedSetting&) = delete;
    ChangedSetting& operator=(const ChangedSetting&) = delete;

    void restore() {
        if (restored_) return;
        restored_ = true;
        write_(old_);
        if (lock_ >= 0) ::close(lock_);
    }

private:
    Write write_;
    std::string old_;
    int lock_ = -1;
    bool restored_ = false;
};

std::string first_cell(const ostrel_lib::db::types::QueryResult& result) {
    const Json rows = result.rows();
    if (rows.empty() || rows[0].empty()) return "<no rows>";
    return rows[0][0].is_string() ? rows[0][0].get<std::string>() : rows[0][0].dump();
}

// A login of its own whose sessions the server starts under another SQL
// mode or time zone, as a server set so would (the start-up statement runs
// only for this login, so tests beside it meet nothing of it), and one
// driver connection of that login, opened while the statement is in place:
// its sessions must keep what the server gave them, also after a reset.
class ServerGivenSession {
public:
    ServerGivenSession(const Scratch& scratch, const std::string& variable, const std::string& value)
        : scratch_(scratch), user_(unique_name()) {
        scratch_.run("CREATE USER '" + user_ + "'@'%' IDENTIFIED BY 'given-" + user_ + "'");
        scratch_.run("GRANT ALL ON `" + scratch_.db() + "`.* TO '" + user_ + "'@'%'");
        const std::string start_up = "SET @@SESSION." + variable + " = IF(CURRENT_USER() = '" + user_ + "@%', '" +
                                     value + "', @@SESSION." + variable + ")";
        ChangedSetting init_connect(
            "mariadb-" + std::to_string(scratch_.config().port) + "-init_connect",
            [&] { return first_cell(scratch_.run("SELECT @@GLOBAL.init_connect")); },
            [&](const std::string& text) {
                std::string literal;
                for (char ch : text) literal += ch == '\'' ? std::string("''") : std::string(1, ch);
                scratch_.run("SET GLOBAL init_connect = '" + literal + "'");
            },
            start_up);
        ConnectionConfig config = scratch_.config();
        config.username = user_;
        config.password = "given-" + user_;
        // A session with a current database goes back to it when reset;
        // one without cannot go back to none, and is closed instead.
        config.database = scratch_.db();
        Settings one;
        one.max_connections = 1;
        driver_ = build_with_settings(config, one);
    }
    ~ServerGivenSession() {
        driver_.reset();
        scratch_.run("DROP USER '" + user_ + "'@'%'");
    }
    ServerGivenSession(const ServerGivenSession&) = delete;
    ServerGivenSession& operator=(const ServerGivenSession&) = delete;

    ostrel_lib::db::DatabaseDriver& driver() const { return *driver_; }

private:
    const Scratch& scratch_;
    std::string user_;
    DriverHandle driver_;
};

// ---- MySQL family ---------------------------------------------------------------------------

class MySqlSettings : public ScratchSuite {};

// Two vertical bars are OR under the server's default mode: the statement
// deletes and selects through the driver what it does through the client.
TEST_P(MySqlSettings, FreeQueriesRunUnderTheServersSqlMode) {
    for (const std::string table : {"ours", "theirs"}) {
        s().run("CREATE TABLE " + table + " (x INT PRIMARY KEY)");
        s().run("INSERT INTO " + table + " VALUES (1), (2), (3), (4)");
    }
    EXPECT_EQ(s().client("SELECT @@SESSION.sql_mode"),
              first_cell(d().execute_query("SELECT @@SESSION.sql_mode", std::nullopt)) + "\n");

    const std::string select = "SELECT x FROM ours WHERE x = 1 || x = 2 ORDER BY x";
    EXPECT_EQ(s().client(select), "1\n2\n");
    EXPECT_EQ(s().run(select).rows(), Json::array({Json::array({1}), Json::array({2})}));

    EXPECT_EQ(s().run("DELETE FROM ours WHERE NOT (x = 1 || x = 2)").affected_rows, 2u);
    s().client("DELETE FROM theirs WHERE NOT (x = 1 || x = 2)");
    EXPECT_EQ(s().client("SELECT x FROM ours ORDER BY x"), s().client("SELECT x FROM theirs ORDER BY x"));
    EXPECT_EQ(s().client("SELECT x FROM ours ORDER BY x"), "1\n2\n");
}

// Under a mode of ANSI (double quotes around names, bars that concatenate,
// spaces before a function's parenthesis) every command's own statements
// still work, and a user's statements mean what ANSI makes them mean, also
// on a session reset after a free query.
TEST_P(MySqlSettings, CommandsWorkUnderAnAnsiServerMode) {
    s().run_all({"CREATE TABLE parent (id INT PRIMARY KEY)",
                 "CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20) DEFAULT 'a', p INT, "
                 "FOREIGN KEY (p) REFERENCES parent (id))",
                 "INSERT INTO parent VALUES (1)"});
    const ServerGivenSession given(s(), "sql_mode", "ANSI,STRICT_ALL_TABLES,NO_BACKSLASH_ESCAPES,ONLY_FULL_GROUP_BY");
    ostrel_lib::db::DatabaseDriver* driver = &given.driver();
    const std::string& db = s().db();
    const std::string ansi = first_cell(driver->execute_query("SELECT @@SESSION.sql_mode", std::nullopt));
    EXPECT_NE(ansi.find("ANSI_QUOTES"), std::string::npos) << ansi;

    driver->insert_row(db, "t", Json{{"id", 1}, {"v", "it's \\ \"x\""}, {"p", 1}});
    driver->insert_row(db, "t", Json{{"id", 2}, {"p", nullptr}});
    driver->update_row(db, "t", Json{{"id", 2}}, Json{{"v", "b"}});
    const std::vector<FilterCondition> filters = {{"AND", "v", "eq", "b"}, {"OR", "id", "lt", "2"}};
    EXPECT_EQ(sorted_rows(driver->get_rows(db, "t", 10, 0, filters).rows()),
              (std::vector<Json>{Json::array({1, "it's \\ \"x\"", 1}), Json::array({2, "b", nullptr})}));
    EXPECT_EQ(driver->list_columns(db, "t").size(), 3u);
    EXPECT_FALSE(driver->list_tables(db).empty());
    EXPECT_EQ(driver->list_foreign_keys(db).size(), 1u);
    EXPECT_NE(driver->get_table_ddl(db, "t").find("CREATE TABLE"), std::string::npos);
    driver->add_column(db, "t", "w", "VARCHAR(10)", true, std::string("it's \\"));
    driver->rename_column(db, "t", "w", "w2");
    driver->drop_column(db, "t", "w2");
    driver->delete_row(db, "t", Json{{"id", 2}});
    EXPECT_EQ(s().client("SELECT id, v FROM t"), "1\tit's \\\\ \"x\"\n");

    // A user's statement under the mode, the first one and one after a reset.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(first_cell(driver->execute_query("SELECT 'a' || 'b'", std::nullopt)), "ab");
        EXPECT_EQ(first_cell(driver->execute_query("SELECT \"id\" FROM \"" + db + "\".t", std::nullopt)), "1");
    }
    EXPECT_EQ(first_cell(driver->execute_query("SELECT @@SESSION.sql_mode", std::nullopt)), ansi);
}

// A session the server starts at +05:30: what NOW() and a DEFAULT CURRENT_TIMESTAMP store is
// the server's wall time, TIMESTAMP cells show the wall time of the server's
// zone as its client shows them, and written back unchanged they stay the
// same instant.
TEST_P(MySqlSettings, SessionsKeepTheServersTimeZone) {
    s().run("CREATE TABLE tz (id INT PRIMARY KEY, ts TIMESTAMP(3) NULL, dt DATETIME NULL, "
            "d DATETIME DEFAULT CURRENT_TIMESTAMP)");
    const ServerGivenSession given(s(), "time_zone", "+05:30");
    ostrel_lib::db::DatabaseDriver* driver = &given.driver();
    const std::string& db = s().db();
    // The client's session as the server at +05:30 would give it.
    auto client = [&](const std::string& sql) { return s().client("SET time_zone = '+05:30'; " + sql); };
    // Minutes between a stored wall time and the time in UTC now.
    const std::string ahead = "ROUND(TIMESTAMPDIFF(SECOND, UTC_TIMESTAMP(), dt) / 60)";
    const std::string ahead_d = "ROUND(TIMESTAMPDIFF(SECOND, UTC_TIMESTAMP(), d) / 60)";

    driver->execute_query("INSERT INTO tz (id, dt) VALUES (1, NOW())", db);
    driver->execute_query("SELECT 1", std::nullopt);  // a reset after the free queries
    driver->insert_row(db, "tz", Json{{"id", 2}});
    EXPECT_EQ(client("SELECT " + ahead + " FROM tz WHERE id = 1"), "330\n");
    EXPECT_EQ(client("SELECT " + ahead_d + " FROM tz WHERE id = 2"), "330\n");

    client("INSERT INTO tz (id, ts) VALUES (3, '2024-05-01 10:20:30.5'), (4, FROM_UNIXTIME(1700000000))");
    const std::string instants = "SELECT id, UNIX_TIMESTAMP(ts), ts FROM tz WHERE id >= 3 ORDER BY id";
    const std::string before = client(instants);
    EXPECT_EQ(before, "3\t1714539030.500\t2024-05-01 10:20:30.500\n4\t1700000000.000\t2023-11-15 03:43:20.000\n");
    const std::vector<Json> page = sorted_rows(driver->get_rows(db, "tz", 10, 0, {}).rows());
    ASSERT_EQ(page.size(), 4u);
    EXPECT_EQ(page[2][1], "2024-05-01 10:20:30.500");
    EXPECT_EQ(page[3][1], "2023-11-15 03:43:20");
    for (std::size_t row = 2; row < 4; ++row) {
        driver->update_row(db, "tz", Json{{"id", page[row][0]}}, Json{{"ts", page[row][1]}});
        EXPECT_EQ(first_values(driver->get_rows(db, "tz", 10, 0, {{"AND", "ts", "eq", page[row][1]}}).rows()),
                  std::vector<Json>{page[row][0]});
    }
    EXPECT_EQ(client(instants), before);
    EXPECT_EQ(first_cell(driver->execute_query("SELECT @@SESSION.time_zone", std::nullopt)), "+05:30");
}

// A server whose SQL mode is not strict stores a value it cuts or clamps and
// says so only in a warning: each such edit is refused with the server's
// words and leaves the row as the client read it before; the same edits
// with values that fit are stored, and so is one that draws only a note.
TEST_P(MySqlSettings, EditsTheServerWouldChangeAreRefusedUnderANonStrictMode) {
    s().run_all({"CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(3), n TINYINT)", "INSERT INTO t VALUES (2, 'ok', 5)",
                 "CREATE TABLE plain (id INT PRIMARY KEY, v VARCHAR(3)) ENGINE=MyISAM"});
    const ServerGivenSession given(s(), "sql_mode", "");
    ostrel_lib::db::DatabaseDriver& driver = given.driver();
    const std::string& db = s().db();
    EXPECT_EQ(first_cell(driver.execute_query("SELECT @@SESSION.sql_mode", std::nullopt)), "");
    const std::string rows = "SELECT id, v, n FROM t ORDER BY id";
    const std::string before = s().client(rows);
    ASSERT_EQ(before, "2\tok\t5\n");

    struct Case {
        std::string name;
        std::function<void()> edit;
        std::string warnings;
    };
    const std::vector<Case> refused = {
        {"insert",
         [&] {
             driver.insert_row(db, "t", Json{{"id", 1}, {"v", "xyz123"}, {"n", -999}});
         },
         "Data truncated for column 'v' at row 1; Out of range value for column 'n' at row 1"},
        {"update",
         [&] {
             driver.update_row(db, "t", Json{{"id", 2}}, Json{{"v", "abcdef"}, {"n", 300}});
         },
         "Data truncated for column 'v' at row 1; Out of range value for column 'n' at row 1"},
        {"key edit",
         [&] {
             driver.update_row(db, "t", Json{{"id", 2}}, Json{{"id", "3x"}});
         },
         "Data truncated for column 'id' at row 1"},
        {"NULL into a key",
         [&] {
             driver.update_row(db, "t", Json{{"id", 2}}, Json{{"id", nullptr}});
         },
         "Column 'id' cannot be null"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const AppError error = failure_of(c.edit);
        EXPECT_EQ(error.kind(), ostrel_lib::ErrorKind::Database);
        EXPECT_EQ(error.message(), c.warnings + "; nothing was changed");
        EXPECT_EQ(s().client(rows), before);
    }

    // A table without transactions cannot take the edit back, and the refusal says so.
    const AppError kept = failure_of([&] { driver.insert_row(db, "plain", Json{{"id", 1}, {"v", "xyz123"}}); });
    EXPECT_EQ(kept.message(), "Data truncated for column 'v' at row 1; the table cannot undo an edit, so it keeps "
                              "the values the server stored");
    EXPECT_EQ(s().client("SELECT id, v FROM plain"), "1\txyz\n");

    driver.insert_row(db, "t", Json{{"id", 1}, {"v", "xyz"}, {"n", -128}});
    driver.update_row(db, "t", Json{{"id", 2}}, Json{{"v", "abc"}, {"n", 127}});
    driver.update_row(db, "t", Json{{"id", 2}}, Json{{"id", 3}});
    // Trailing spaces cut from a VARCHAR are a note, not a changed value.
    driver.update_row(db, "t", Json{{"id", 1}}, Json{{"v", "xy  "}});
    EXPECT_EQ(s().client(rows), "1\txy \t-128\n3\tabc\t127\n");
}

INSTANTIATE_TEST_SUITE_P(MySqlFamily, MySqlSettings, testing::ValuesIn(family_engines(Family::MySql)), engine_name);

// ---- PostgreSQL -----------------------------------------------------------------------------

// A database of its own with the given settings (ALTER DATABASE ... SET, as
// initdb's locale or an administrator leaves them), dropped at the end, and
// a driver of one connection onto it.
class SetDatabase {
public:
    SetDatabase(const Scratch& scratch, const std::vector<std::string>& settings)
        : scratch_(scratch), name_(unique_name()) {
        scratch_.run("CREATE DATABASE \"" + name_ + "\"");
        for (const std::string& setting : settings) scratch_.run("ALTER DATABASE \"" + name_ + "\" SET " + setting);
        config_ = scratch_.config();
        config_.database = name_;
        Settings one;
        one.max_connections = 1;
        driver_ = build_with_settings(config_, one);
    }
    ~SetDatabase() {
        driver_.reset();
        scratch_.run("DROP DATABASE IF EXISTS \"" + name_ + "\" WITH (FORCE)");
    }
    SetDatabase(const SetDatabase&) = delete;
    SetDatabase& operator=(const SetDatabase&) = delete;

    ostrel_lib::db::DatabaseDriver& driver() const { return *driver_; }
    // What psql answers in this database.
    std::string client(const std::string& sql) const { return scratch_.client_as(config_, sql); }

private:
    const Scratch& scratch_;
    std::string name_;
    ConnectionConfig config_;
    DriverHandle driver_;
};

class PostgresSettings : public ScratchSuite {};

// In a database at DMY and Asia/Kolkata, a typed date, now() and a DEFAULT
// now() store through the driver what they store through psql; dates still
// show in ISO form and timestamptz cells as instants in UTC, whatever the
// database's output form, and written back unchanged they stay the same.
TEST_P(PostgresSettings, SessionsKeepTheDatabasesDateOrderAndTimeZone) {
    for (const std::string style : {"ISO, DMY", "SQL, DMY"}) {
        SCOPED_TRACE(style);
        const SetDatabase set(s(), {"DateStyle = '" + style + "'", "TimeZone = 'Asia/Kolkata'"});
        ostrel_lib::db::DatabaseDriver& driver = set.driver();
        driver.execute_query("CREATE TABLE t (id INT PRIMARY KEY, d DATE, ts TIMESTAMP, tz TIMESTAMPTZ, "
                             "dd TIMESTAMP DEFAULT now(), dtz TIMESTAMPTZ DEFAULT now())",
                             "public");
        EXPECT_EQ(first_cell(driver.execute_query("SHOW TimeZone", std::nullopt)) + "\n", set.client("SHOW TimeZone"));

        driver.execute_query("INSERT INTO t (id, d, ts) VALUES (1, '01/02/2024', now())", "public");
        set.client("INSERT INTO public.t (id, d, ts) VALUES (2, '01/02/2024', now())");
        driver.insert_row("public", "t", Json{{"id", 3}, {"d", "01/02/2024"}});
        set.client("INSERT INTO public.t (id, d) VALUES (4, '01/02/2024')");
        // Each row's date, and its wall times in minutes from psql's row.
        const std::string stored =
            "SELECT a.id, to_char(a.d, 'YYYY-MM-DD'), round(extract(epoch FROM a.ts - b.ts) / 60), "
            "round(extract(epoch FROM a.dd - b.dd) / 60), round(extract(epoch FROM a.dtz - b.dtz) / 60) "
            "FROM public.t a JOIN public.t b ON b.id = a.id + 1 WHERE a.id IN (1, 3) ORDER BY a.id";
        EXPECT_EQ(set.client(stored), "1\t2024-02-01\t0\t0\t0\n3\t2024-02-01\t\t0\t0\n");

        set.client("INSERT INTO public.t (id, d, ts, tz) VALUES (5, '15/03/0044 BC', '2024-05-01 10:20:30.5', "
                   "'2024-05-01 10:20:30.5+05:30'), (6, '31/12/2024', '2024-12-31 23:59:59', "
                   "'1900-01-01 00:00:00 Asia/Kolkata')");
        const std::string instants =
            "SELECT id, d::text, ts::text, extract(epoch FROM tz) FROM public.t WHERE id >= 5 ORDER BY id";
        const std::string before = set.client(instants);
        const std::vector<Json> page =
            sorted_rows(driver.get_rows("public", "t", 10, 0, {{"AND", "id", "gte", "5"}}).rows());
        ASSERT_EQ(page.size(), 2u);
        EXPECT_EQ(page[0][1], "-0043-03-15");
        EXPECT_EQ(page[0][2], "2024-05-01 10:20:30.500");
        EXPECT_EQ(page[0][3], "2024-05-01T04:50:30.500+00:00");
        EXPECT_EQ(page[1][1], "2024-12-31");
        // In 1900 the zone's offset had seconds: +05:21:10.
        EXPECT_EQ(page[1][3], "1899-12-31T18:38:50+00:00");
        for (const Json& row : page) {
            driver.update_row("public", "t", Json{{"id", row[0]}}, Json{{"d", row[1]}, {"ts", row[2]}, {"tz", row[3]}});
            driver.execute_query("SELECT 1", std::nullopt);  // a reset after each free query
        }
        EXPECT_EQ(set.client(instants), before);
    }
}

INSTANTIATE_TEST_SUITE_P(PostgresFamily, PostgresSettings, testing::ValuesIn(family_engines(Family::Postgres)),
                         engine_name);

}  // namespace
}  // namespace ostrel_test
