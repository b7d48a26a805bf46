// What only the SQLite driver has: its connection text, the in-memory
// database shared by the pool, connections left inside a transaction, busy
// writers and another program's lock, cell values by storage class, and the
// refusals of NUL bytes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "await.hpp"
#include "command_road.hpp"
#include "db/free_queries/free_queries.hpp"
#include "db/guards/guards.hpp"
#include "db/sqlite/driver.hpp"
#include "db/sqlite/options.hpp"
#include "db/sqlite/values.hpp"
#include "engines.hpp"
#include "error.hpp"
#include "dispatch.hpp"

namespace {

namespace fs = std::filesystem;
using ostrel_lib::AppError;
using ostrel_lib::ErrorKind;
using ostrel_test::failure_of;
using ostrel_lib::Json;
using namespace ostrel_lib::db;
using sqlite::SqliteDriver;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "ostrel-sqlite-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

types::ConnectionConfig config_for(std::optional<std::string> file_path, std::optional<std::string> database = {}) {
    types::ConnectionConfig config;
    config.id = "sqlite-test";
    config.driver = types::DriverType::Sqlite;
    config.file_path = std::move(file_path);
    config.database = std::move(database);
    return config;
}

std::shared_ptr<SqliteDriver> open_file(const std::string& path) { return SqliteDriver::connect(config_for(path)); }

Json single_value(SqliteDriver& driver, const std::string& query) {
    const auto result = driver.execute_query(query, std::nullopt);
    if (result.rows().size() != 1 || result.rows()[0].size() != 1) {
        ADD_FAILURE() << "expected one value from " << query;
        return nullptr;
    }
    return result.rows()[0][0];
}

std::int64_t count_rows(SqliteDriver& driver, const std::string& table) {
    return single_value(driver, "SELECT count(*) FROM \"" + table + "\"").get<std::int64_t>();
}

// Runs `work` on `threads` threads at once and collects the error texts.
template <class Work>
std::vector<std::string> run_concurrently(int threads, Work work) {
    std::vector<std::string> errors(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            try {
                work(t);
            } catch (const AppError& error) {
                errors[static_cast<std::size_t>(t)] = error.display();
            }
        });
    }
    for (auto& worker : workers) worker.join();
    std::erase(errors, std::string{});
    return errors;
}

// ---- connection text ------------------------------------------------------------

TEST(SqliteConnectionText, PathsBecomeFileUris) {
    struct Case {
        std::string text;
        std::string uri;
    };
    const std::vector<Case> cases = {
        {"sqlite:/tmp/a.db", "file:///tmp/a.db"},
        {"sqlite:rel/a.db", "file:rel/a.db"},
        {"sqlite:/tmp/a%20b.db", "file:///tmp/a%20b.db"},  // decoded to a space, escaped again for SQLite
        {"sqlite:/tmp/100%.db", "file:///tmp/100%25.db"},  // not an escape: kept
        {"sqlite:/tmp/q%3F.db", "file:///tmp/q%3F.db"},    // a literal question mark
        {"sqlite:file:x.db?mode=rw", "file:file%3Ax.db"},  // "file:" is part of the name, not a URI
        {"sqlite://srv/x.db", "file:////srv/x.db"},        // a leading "//" stays part of the path
        {"sqlite:/tmp/a.db?vfs=unix-none&immutable=YES&cache=private",
         "file:///tmp/a.db?vfs=unix-none&immutable=1&cache=private"},
        {"sqlite:/tmp/a.db?&nolock=off&", "file:///tmp/a.db?nolock=0"},
    };
    for (const auto& c : cases) {
        const auto target = sqlite::parse_connection_text(c.text);
        EXPECT_FALSE(target.in_memory) << c.text;
        EXPECT_EQ(target.uri, c.uri) << c.text;
    }
}

TEST(SqliteConnectionText, InMemoryAndReadOnlyForms) {
    for (const std::string text : {"sqlite::memory:", "sqlite:", "sqlite:/tmp/x.db?mode=memory", "sqlite:?mode=ro"}) {
        const auto target = sqlite::parse_connection_text(text);
        EXPECT_TRUE(target.in_memory) << text;
        EXPECT_FALSE(target.read_only) << text;
    }
    EXPECT_TRUE(sqlite::parse_connection_text("sqlite:/tmp/x.db?mode=ro").read_only);
    EXPECT_FALSE(sqlite::parse_connection_text("sqlite:/tmp/x.db?mode=ro&mode=rw").read_only);
}

TEST(SqliteConnectionText, RefusalsNameTheOption) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"sqlite:/tmp/x.db?journal=wal",
         "Unknown SQLite connection option `journal` (known options: mode, cache, immutable, nolock, psow, vfs)"},
        {"sqlite:/tmp/x.db?mode=fast", "Invalid value `fast` for SQLite connection option `mode` (expected ro, rw, "
                                       "rwc or memory)"},
        {"sqlite:/tmp/x.db?cache=",
         "Invalid value `` for SQLite connection option `cache` (expected shared or private)"},
        {"sqlite:/tmp/x.db?immutable", "Invalid value `` for SQLite connection option `immutable` (expected true or "
                                       "false)"},
        {"sqlite:/tmp/x%00.db", "SQLite file path contains a NUL byte"},
    };
    for (const auto& c : cases) {
        const auto error = failure_of([&] { sqlite::parse_connection_text(c.text); });
        EXPECT_EQ(error.kind(), ErrorKind::Database) << c.text;
        EXPECT_EQ(error.message(), c.message) << c.text;
    }
}

// ---- construction -----------------------------------------------------------------

TEST(SqliteConnect, NeedsAFilePathOrADatabase) {
    const auto error = failure_of([] { SqliteDriver::connect(config_for(std::nullopt, std::nullopt)); });
    EXPECT_EQ(error.kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(error.display(), "Invalid input: SQLite file path is required");
}

TEST(SqliteConnect, CreatesAMissingFileNamedByTheDatabase) {
    TempDir dir;
    const std::string path = dir.file("new.db");
    auto driver = SqliteDriver::connect(config_for(std::nullopt, path));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(driver->list_databases(), std::vector<std::string>{path});
    EXPECT_NO_THROW(driver->test_connection());
}

TEST(SqliteConnect, EmptyFilePathWinsOverTheDatabaseAndOpensMemory) {
    TempDir dir;
    const std::string named = dir.file("named.db");
    auto driver = SqliteDriver::connect(config_for(std::string{}, named));
    EXPECT_EQ(driver->list_databases(), std::vector<std::string>{""});
    EXPECT_FALSE(fs::exists(named));
    driver->execute_query("CREATE TABLE t (x)", std::nullopt);
    driver->insert_row("", "t", Json{{"x", 1}});
    EXPECT_EQ(count_rows(*driver, "t"), 1);
}

TEST(SqliteConnect, PercentEscapesAreDecodedInTheFileName) {
    TempDir dir;
    auto driver = open_file(dir.file("a%20b%3F.db"));
    EXPECT_TRUE(fs::exists(dir.file("a b?.db")));
    EXPECT_EQ(driver->list_databases(), std::vector<std::string>{dir.file("a%20b%3F.db")});
}

TEST(SqliteConnect, MemoryModeCreatesNoFile) {
    TempDir dir;
    auto driver = open_file(dir.file("x.db?mode=memory"));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SqliteConnect, ReadOnlyModeOpensAnExistingFileOnly) {
    TempDir dir;
    const std::string path = dir.file("ro.db");
    open_file(path)->execute_query("CREATE TABLE t (x)", std::nullopt);
    auto reader = open_file(path + "?mode=ro");
    EXPECT_EQ(count_rows(*reader, "t"), 0);
    const auto write = failure_of([&] { reader->insert_row("", "t", Json{{"x", 1}}); });
    EXPECT_EQ(write.display(), "Database error: attempt to write a readonly database");
    EXPECT_EQ(failure_of([&] { open_file(dir.file("missing.db?mode=ro")); }).kind(), ErrorKind::Database);
    EXPECT_FALSE(fs::exists(dir.file("missing.db")));
}

TEST(SqliteConnect, UnusableFilesFailAtConnect) {
    TempDir dir;
    std::ofstream(dir.file("notes.txt")) << "this is not a database, just some text that is long enough";
    EXPECT_EQ(failure_of([&] { open_file(dir.file("notes.txt")); }).display(),
              "Database error: file is not a database");
    EXPECT_EQ(failure_of([&] { open_file(dir.path().string()); }).kind(), ErrorKind::Database);
    EXPECT_EQ(failure_of([&] { open_file(dir.file("no/such/dir.db")); }).display(),
              "Database error: unable to open database file");
    const auto unknown = failure_of([&] { open_file(dir.file("x.db?synchronous=off")); });
    EXPECT_EQ(unknown.kind(), ErrorKind::Database);
    EXPECT_NE(unknown.message().find("`synchronous`"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("x.db")));
}

// ---- the in-memory database ------------------------------------------------------

TEST(SqliteMemory, ConcurrentConnectionsShareOneDatabase) {
    auto driver = SqliteDriver::connect(config_for(":memory:"));
    driver->execute_query("CREATE TABLE t (worker INTEGER, n INTEGER)", std::nullopt);
    // Connections of one shared-cache database lock whole tables: a reader
    // stepping through a page holds its lock across steps.
    const auto errors = run_concurrently(5, [&](int worker) {
        for (int n = 0; n < 40; ++n) {
            driver->insert_row("", "t", Json{{"worker", worker}, {"n", n}});
            driver->get_rows("", "t", 500, 0, {});
        }
    });
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(count_rows(*driver, "t"), 200);
}

TEST(SqliteMemory, OutlivesEveryPooledConnection) {
    pool::Settings settings;
    settings.max_lifetime = std::chrono::seconds(0);  // every connection closes when it comes back
    auto driver = SqliteDriver::connect(config_for(":memory:"), settings);
    driver->execute_query("CREATE TABLE t (x)", std::nullopt);
    driver->insert_row("", "t", Json{{"x", "kept"}});
    EXPECT_EQ(single_value(*driver, "SELECT x FROM t"), "kept");
}

TEST(SqliteMemory, EachDriverHasItsOwn) {
    auto first = SqliteDriver::connect(config_for(":memory:"));
    auto second = SqliteDriver::connect(config_for(":memory:"));
    first->execute_query("CREATE TABLE only_in_first (x)", std::nullopt);
    EXPECT_EQ(first->list_tables("").size(), 1u);
    EXPECT_TRUE(second->list_tables("").empty());
}

TEST(SqliteMemory, GoesWithTheDriver) {
    constexpr std::int64_t kData = 16 << 20;
    auto driver = SqliteDriver::connect(config_for(":memory:"));
    driver->execute_query("CREATE TABLE t (b BLOB)", std::nullopt);
    driver->execute_query("INSERT INTO t VALUES (zeroblob(" + std::to_string(kData) + "))", std::nullopt);
    const auto holding = sqlite3_memory_used();
    driver.reset();
    // Idle pooled connections close on a worker thread; the memory goes with the last.
    bool released = false;
    for (int attempt = 0; attempt < 1000 && !released; ++attempt) {
        released = sqlite3_memory_used() < holding - kData / 2;
        if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(released);
}

// ---- busy writers ------------------------------------------------------------------

TEST(SqliteBusy, ConcurrentWritersWaitInsteadOfFailing) {
    TempDir dir;
    const std::string path = dir.file("busy.db");
    auto first = open_file(path);
    auto second = open_file(path);
    first->execute_query("CREATE TABLE t (worker INTEGER, n INTEGER)", std::nullopt);
    const auto errors = run_concurrently(6, [&](int worker) {
        SqliteDriver& driver = worker % 2 ? *first : *second;
        for (int n = 0; n < 30; ++n) driver.insert_row("", "t", Json{{"worker", worker}, {"n", n}});
    });
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(count_rows(*first, "t"), 180);
}

// Another program's transaction on the file, from BEGIN EXCLUSIVE on: no
// other connection reads or writes it until this ends.
class OtherProgramsLock {
public:
    explicit OtherProgramsLock(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot lock " << path << ": " << sqlite3_errmsg(db_);
    }
    ~OtherProgramsLock() {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    OtherProgramsLock(const OtherProgramsLock&) = delete;
    OtherProgramsLock& operator=(const OtherProgramsLock&) = delete;

private:
    sqlite3* db_ = nullptr;
};

Json saved_file(const std::string& path) {
    return {{"id", "locked"}, {"name", "locked"}, {"driver", "sqlite"}, {"host", ""},
            {"port", 0},      {"username", ""},   {"password", ""},     {"filePath", path}};
}

const std::string kClosed = std::string("Database error: ") + free_queries::kConnectionClosedText;

bool statements_wait_for_the_lock(std::size_t count) {
    return ostrel_test::eventually("the commands wait for the other program's lock",
                                   [&] { return sqlite::statements_waiting_for_locks() >= count; });
}

// Commands behind another program's transaction wait for its lock, up to the
// busy timeout; the connection's close ends them at once: a disconnect, or a
// connect under the same id (onto another file, which it opens at once).
TEST(SqliteBusy, CommandsWaitingForAnotherProgramsLockEndWithTheConnection) {
    using ostrel_test::call;
    using ostrel_test::outcome;
    using ostrel_test::send;
    const std::string not_written = std::string("Database error: ") + free_queries::kClosedBeforeWriteText;
    struct Waiting {
        std::string command;
        Json args;
        std::string answer;
    };
    const std::vector<Waiting> waiting = {
        {"get_rows",
         {{"connectionId", "locked"}, {"database", "main"}, {"table", "t"}, {"limit", 100}, {"offset", 0}},
         kClosed},
        {"list_tables", {{"connectionId", "locked"}, {"database", "main"}}, kClosed},
        {"insert_row",
         {{"connectionId", "locked"}, {"database", "main"}, {"table", "t"}, {"data", {{"id", 2}}}},
         not_written},
        {"execute_query", {{"connectionId", "locked"}, {"query", "SELECT * FROM t"}}, kClosed},
    };
    for (const bool by_connect : {false, true}) {
        SCOPED_TRACE(by_connect ? "a second connect" : "disconnect");
        TempDir dir;
        const std::string path = dir.file("locked.db");
        ostrel_lib::AppState state;
        ASSERT_EQ(call(state, "connect", {{"config", saved_file(path)}}), "<ok>");
        ASSERT_EQ(call(state, "execute_query",
                       {{"connectionId", "locked"}, {"query", "CREATE TABLE t (id INTEGER PRIMARY KEY)"}}),
                  "<ok>");
        const OtherProgramsLock lock(path);
        std::vector<std::future<ostrel_lib::Reply>> replies;
        for (const auto& command : waiting) replies.push_back(send(state, command.command, command.args));
        ASSERT_TRUE(statements_wait_for_the_lock(waiting.size()));
        const auto ended_at = std::chrono::steady_clock::now();
        const std::string ended = by_connect ? call(state, "connect", {{"config", saved_file(dir.file("other.db"))}})
                                             : call(state, "disconnect", {{"connectionId", "locked"}});
        EXPECT_EQ(ended, "<ok>");
        for (std::size_t i = 0; i < waiting.size(); ++i)
            EXPECT_EQ(outcome(replies[i], std::chrono::seconds(10)), waiting[i].answer) << waiting[i].command;
        EXPECT_LT(std::chrono::steady_clock::now() - ended_at, std::chrono::seconds(1));
    }
}

// A connect onto the locked file waits for the lock to read the file's
// schema; a disconnect ends it at once.
TEST(SqliteBusy, AConnectWaitingForAnotherProgramsLockIsEndedByADisconnect) {
    TempDir dir;
    const std::string path = dir.file("locked.db");
    open_file(path)->execute_query("CREATE TABLE t (id INTEGER PRIMARY KEY)", std::nullopt);
    const OtherProgramsLock lock(path);
    ostrel_lib::AppState state;
    auto connecting = ostrel_test::send(state, "connect", {{"config", saved_file(path)}});
    ASSERT_TRUE(statements_wait_for_the_lock(1));
    const auto ended_at = std::chrono::steady_clock::now();
    EXPECT_EQ(ostrel_test::call(state, "disconnect", {{"connectionId", "locked"}}), "<ok>");
    EXPECT_EQ(ostrel_test::outcome(connecting, std::chrono::seconds(10)), kClosed);
    EXPECT_LT(std::chrono::steady_clock::now() - ended_at, std::chrono::seconds(1));
}

// ---- NUL bytes ---------------------------------------------------------------------

TEST(SqliteNul, QueryTextWithANulIsRefusedWhole) {
    auto driver = SqliteDriver::connect(config_for(":memory:"));
    driver->execute_query("CREATE TABLE t (x)", std::nullopt);
    for (const auto& query : {std::string("SELECT 1\0; DROP TABLE t", 23), std::string("DROP TABLE t\0", 13)}) {
        const auto error = failure_of([&] { driver->execute_query(query, std::nullopt); });
        EXPECT_EQ(error.display(), "Invalid input: query text contains a NUL byte, which SQLite does not accept");
    }
    EXPECT_EQ(driver->list_tables("").size(), 1u);
}

TEST(SqliteNul, ValuesKeepTheirNulBytes) {
    auto driver = SqliteDriver::connect(config_for(":memory:"));
    driver->execute_query("CREATE TABLE t (id INTEGER PRIMARY KEY, s TEXT)", std::nullopt);
    const std::string value("a\0b", 3);
    driver->insert_row("", "t", Json{{"id", 1}, {"s", value}});
    EXPECT_EQ(single_value(*driver, "SELECT length(CAST(s AS BLOB)) FROM t"), 3);
    const auto page = driver->get_rows("", "t", 10, 0, {{"AND", "s", "eq", value}});
    ASSERT_EQ(page.rows().size(), 1u);
    EXPECT_EQ(page.rows()[0][1], value);
}

// ---- column defaults ------------------------------------------------------------------

TEST(SqliteDefaults, DefaultsAreQuotedLiterals) {
    auto driver = SqliteDriver::connect(config_for(":memory:"));
    driver->execute_query("CREATE TABLE t (id INTEGER PRIMARY KEY)", std::nullopt);
    struct Case {
        std::string column;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"quote", "it's"}, {"empty", ""},         {"hostile", "x'); DROP TABLE t; --"},
        {"doubled", "''"}, {"backslash", "a\\b"},
    };
    for (const auto& c : cases) driver->add_column("", "t", c.column, "TEXT", true, c.value);
    driver->add_column("", "t", "required", "TEXT", false, std::string("x"));
    driver->insert_row("", "t", Json{{"id", 1}});
    const auto page = driver->get_rows("", "t", 10, 0, {});
    ASSERT_EQ(page.rows().size(), 1u);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(page.rows()[0][i + 1], cases[i].value) << cases[i].column;
    EXPECT_EQ(page.rows()[0][cases.size() + 1], "x");
    EXPECT_NE(driver->get_table_ddl("", "t").find("\"quote\" TEXT DEFAULT 'it''s'"), std::string::npos);
    EXPECT_NE(driver->get_table_ddl("", "t").find("\"empty\" TEXT DEFAULT ''"), std::string::npos);
    const auto nul = failure_of([&] { driver->add_column("", "t", "bad", "TEXT", true, std::string("a\0b", 3)); });
    EXPECT_EQ(nul.display(), "Invalid input: column default contains a NUL byte, which SQLite does not accept");
}

// ---- cell values and result columns ---------------------------------------------------

TEST(SqliteCells, ValuesAreShownByWhatIsStored) {
    auto driver = SqliteDriver::connect(config_for(":memory:"));
    driver->execute_query("CREATE TABLE c (i INTEGER, r REAL, t TEXT, b BLOB, n NUMERIC, flag BOOLEAN, untyped)",
                          std::nullopt);
    struct Case {
        std::string column;
        std::string stored;  // an SQL expression
        Json shown;
    };
    const std::vector<Case> cases = {
        {"i", "42", 42},
        {"i", "'abc'", "abc"},  // text in an INTEGER column
        {"i", "x'00ff'", "X'00ff'"},
        {"r", "2.5", 2.5},
        {"r", "1e999", "Inf"},
        {"r", "-1e999", "-Inf"},
        {"t", "'caf\xc3\xa9'", "caf\xc3\xa9"},
        {"t", "x'00ff'", "X'00ff'"},            // a blob in a TEXT column
        {"t", "CAST(x'ff' AS TEXT)", "X'ff'"},  // text that is not UTF-8, by its bytes
        {"b", "x''", "X''"},
        {"b", "'hi'", "X'6869'"},  // text in a BLOB column, by its bytes
        {"n", "42", 42},
        {"n", "2.5", 2.5},
        {"flag", "1", 1},
        {"untyped", "NULL", nullptr},
    };
    for (const auto& c : cases) {
        driver->execute_query("DELETE FROM c", std::nullopt);
        driver->execute_query("INSERT INTO c (" + c.column + ") VALUES (" + c.stored + ")", std::nullopt);
        EXPECT_EQ(single_value(*driver, "SELECT " + c.column + " FROM c"), c.shown) << c.column << " " << c.stored;
    }
}

// Every row of a query's first column, one a line, read through SQLite's own
// library beside the driver.
std::string stored_lines(const std::string& path, const std::string& query) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr);
    std::string lines;
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        lines += (text != nullptr ? text : "NULL") + std::string("\n");
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return lines;
}

// One cell as "storage class, space, text".
std::string stored_cell(const std::string& path, const std::string& column) {
    std::string lines =
        stored_lines(path, "SELECT typeof(" + column + ") || ' ' || coalesce(" + column + ", '') FROM c");
    if (lines.empty()) return "(no row)";
    lines.pop_back();
    return lines;
}

// A REAL infinity is shown as "Inf" or "-Inf"; that text written back is the
// infinity again, while a cell or column of text keeps the text.
TEST(SqliteCells, ShownInfinitiesAreWrittenBackAsReals) {
    TempDir dir;
    const std::string path = dir.file("inf.db");
    auto driver = open_file(path);
    driver->execute_query("CREATE TABLE c (id INTEGER PRIMARY KEY, r REAL, n NUMERIC, t TEXT, u)", std::nullopt);
    struct Case {
        std::string column;
        std::string stored;  // an SQL expression
        std::string text;    // what the edit sends
        std::string read;    // the cell afterwards
    };
    const std::vector<Case> updates = {
        {"r", "1e999", "Inf", "real Inf"},   {"r", "-1e999", "-Inf", "real -Inf"}, {"r", "2.5", "-Inf", "real -Inf"},
        {"r", "NULL", "Inf", "real Inf"},    {"n", "NULL", "-Inf", "real -Inf"},   {"n", "7", "Inf", "real Inf"},
        {"u", "1e999", "Inf", "real Inf"},   {"u", "-1e999", "-Inf", "real -Inf"}, {"u", "NULL", "Inf", "text Inf"},
        {"u", "'x'", "Inf", "text Inf"},     {"t", "'Inf'", "Inf", "text Inf"},    {"t", "'a'", "-Inf", "text -Inf"},
        {"r", "'Inf'", "-Inf", "text -Inf"},  // text in a REAL column stays text
        {"r", "1e999", "inf", "text inf"},    // not the form a cell shows
    };
    for (const auto& c : updates) {
        driver->execute_query("DELETE FROM c", std::nullopt);
        driver->execute_query("INSERT INTO c (id, " + c.column + ") VALUES (1, " + c.stored + ")", std::nullopt);
        driver->update_row("", "c", Json{{"id", 1}}, Json{{c.column, c.text}});
        EXPECT_EQ(stored_cell(path, c.column), c.read) << c.column << " holding " << c.stored << " given " << c.text;
    }
    const std::vector<Case> inserts = {
        {"r", "", "Inf", "real Inf"},
        {"n", "", "-Inf", "real -Inf"},
        {"t", "", "Inf", "text Inf"},
        {"u", "", "-Inf", "text -Inf"},
    };
    for (const auto& c : inserts) {
        driver->execute_query("DELETE FROM c", std::nullopt);
        driver->insert_row("", "c", Json{{"id", 1}, {c.column, c.text}});
        EXPECT_EQ(stored_cell(path, c.column), c.read) << "insert into " << c.column << " of " << c.text;
    }
    // The shown text of a REAL infinity, read back the way the grid does.
    driver->execute_query("UPDATE c SET r = -1e999", std::nullopt);
    EXPECT_EQ(single_value(*driver, "SELECT r FROM c"), "-Inf");
}

// A key cell shown as X'…' is found by what it stores: a blob in any column,
// or text that a column declared BLOB shows by its bytes. The keys are taken
// from the page, as the grid sends them back.
TEST(SqliteCells, KeysShownAsBlobsReachTheirRows) {
    TempDir dir;
    const std::string path = dir.file("keys.db");
    auto driver = open_file(path);
    struct Case {
        std::string declared;  // the key column's type
        std::string stored;    // the key, an SQL expression
    };
    const std::vector<Case> cases = {
        {"", "x'cafe'"},     {"", "'text'"},     {"NUMERIC", "x'cafe'"},  {"TEXT", "x'cafe'"},
        {"BLOB", "x'cafe'"}, {"BLOB", "'text'"}, {"TEXT", "'X''cafe'''"},  // text that only looks like the blob form
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declared + " " + c.stored);
        driver->execute_query("DROP TABLE IF EXISTS kv", std::nullopt);
        // The blob first: the first row's class says nothing of the others'.
        driver->execute_query("CREATE TABLE kv (k " + c.declared + " PRIMARY KEY, v)", std::nullopt);
        driver->execute_query("INSERT INTO kv VALUES (x'00', 'first'), (" + c.stored + ", 'old'), (2, 'two')",
                              std::nullopt);
        // The page is in key order: the row is found by its value.
        Json shown;
        for (const Json& row : driver->get_rows("", "kv", 100, 0, {}).rows())
            if (row[1] == "old") shown = row[0];
        EXPECT_EQ(ostrel_test::failure_text([&] {
                      driver->update_row("", "kv", Json{{"k", shown}}, Json{{"v", "new"}});
                  }),
                  "<no error>");
        EXPECT_EQ(stored_lines(path, "SELECT v FROM kv ORDER BY rowid"), "first\nnew\ntwo\n");
        EXPECT_EQ(ostrel_test::failure_text([&] { driver->delete_row("", "kv", Json{{"k", shown}}); }), "<no error>");
        EXPECT_EQ(stored_lines(path, "SELECT v FROM kv ORDER BY rowid"), "first\ntwo\n");
    }
    // A blob and a text that the page shows alike are one key shown twice.
    driver->execute_query("DROP TABLE kv", std::nullopt);
    driver->execute_query("CREATE TABLE kv (k, v)", std::nullopt);
    driver->execute_query("INSERT INTO kv VALUES (x'6869', 'blob'), ('X''6869''', 'text')", std::nullopt);
    EXPECT_EQ(ostrel_test::failure_text([&] {
                  driver->update_row("", "kv", Json{{"k", "X'6869'"}}, Json{{"v", "x"}});
              }),
              "Invalid input: The key matched more than one row; nothing was changed");
    EXPECT_EQ(stored_lines(path, "SELECT v FROM kv ORDER BY rowid"), "blob\ntext\n");
    // Text of the blob's bytes is shown as that text, whichever row comes first.
    driver->execute_query("UPDATE kv SET k = 'hi' WHERE v = 'text'", std::nullopt);
    EXPECT_EQ(ostrel_test::failure_text([&] {
                  driver->update_row("", "kv", Json{{"k", "X'6869'"}}, Json{{"v", "x"}});
              }),
              "<no error>");
    EXPECT_EQ(stored_lines(path, "SELECT v FROM kv ORDER BY rowid"), "x\ntext\n");
}

// The blob form written into a cell keeps the cell a blob when it holds one,
// in any column; a cell of text keeps text unless the column is a BLOB one.
TEST(SqliteCells, ShownBlobsAreWrittenBackByTheCellsClass) {
    TempDir dir;
    const std::string path = dir.file("cells.db");
    auto driver = open_file(path);
    driver->execute_query("CREATE TABLE c (id INTEGER PRIMARY KEY, u, n NUMERIC, t TEXT, b BLOB)", std::nullopt);
    struct Case {
        std::string column;
        std::string stored;  // an SQL expression
        std::string read;    // typeof and hex of the cell after X'0102' is written
    };
    const std::string text_form = "text 58273031303227";
    const std::vector<Case> cases = {
        {"u", "x'ff'", "blob 0102"}, {"n", "x'ff'", "blob 0102"}, {"t", "x'ff'", "blob 0102"},
        {"b", "x'ff'", "blob 0102"}, {"b", "'hi'", "blob 0102"},  {"b", "NULL", "blob 0102"},
        {"u", "'hi'", text_form},    {"t", "'hi'", text_form},    {"u", "NULL", text_form},
    };
    for (const auto& c : cases) {
        driver->execute_query("DELETE FROM c", std::nullopt);
        driver->execute_query("INSERT INTO c (id, " + c.column + ") VALUES (1, " + c.stored + ")", std::nullopt);
        driver->update_row("", "c", Json{{"id", 1}}, Json{{c.column, "X'0102'"}});
        EXPECT_EQ(stored_lines(path, "SELECT typeof(" + c.column + ") || ' ' || hex(" + c.column + ") FROM c"),
                  c.read + "\n")
            << c.column << " holding " << c.stored;
    }
}

const ostrel_test::Engine& sqlite_engine() {
    for (const auto& engine : ostrel_test::all_engines())
        if (engine.kind == types::DriverType::Sqlite) return engine;
    throw std::logic_error("no SQLite engine");
}

// A column without a declared type holds cells of every class side by side;
// each is shown by its own class whichever row a page starts with, and each
// written back as shown keeps its class and bytes. A BLOB column shows text
// by its bytes, and that text written back stays text.
TEST(SqliteCells, MixedCellsAreShownAndWrittenBackByTheirOwnClass) {
    ostrel_test::Scratch scratch(sqlite_engine());
    ASSERT_TRUE(scratch.ready());
    auto& driver = scratch.driver();
    scratch.run_all({"CREATE TABLE m (id INTEGER PRIMARY KEY, u, b BLOB)",
                     "INSERT INTO m VALUES (1, x'00ff', x'00ff'), (2, 'hello', 'hello'), "
                     "(3, 'X''6869''', 'X''6869'''), (4, x'6869', x'6869'), (5, 7, 7)"});
    const std::string cells = "SELECT id, typeof(u), hex(u), typeof(b), hex(b) FROM m ORDER BY id";
    const std::string held = scratch.client(cells);
    ASSERT_EQ(held, "1\tblob\t00FF\tblob\t00FF\n2\ttext\t68656C6C6F\ttext\t68656C6C6F\n"
                    "3\ttext\t58273638363927\ttext\t58273638363927\n4\tblob\t6869\tblob\t6869\n"
                    "5\tinteger\t37\tinteger\t37\n");
    // By id: what a page shows in u and in b.
    const std::map<std::int64_t, std::pair<Json, Json>> shown = {
        {1, {"X'00ff'", "X'00ff'"}},
        {2, {"hello", "X'68656c6c6f'"}},
        {3, {"X'6869'", "X'58273638363927'"}},
        {4, {"X'6869'", "X'6869'"}},
        {5, {7, 7}},
    };
    for (const std::uint32_t offset : {0u, 1u}) {
        SCOPED_TRACE("page from row " + std::to_string(offset));
        const auto page = driver.get_rows("", "m", 100, offset, {});
        ASSERT_EQ(page.rows().size(), 5u - offset);
        for (const Json& row : page.rows()) {
            const auto id = row.at(0).get<std::int64_t>();
            EXPECT_EQ(row.at(1), shown.at(id).first) << "u of " << id;
            EXPECT_EQ(row.at(2), shown.at(id).second) << "b of " << id;
            EXPECT_EQ(ostrel_test::failure_text([&] {
                          driver.update_row("", "m", Json{{"id", id}}, Json{{"u", row.at(1)}, {"b", row.at(2)}});
                      }),
                      "<no error>")
                << "row " << id;
        }
        EXPECT_EQ(scratch.client(cells), held);
    }
}

// Text that is not UTF-8 has no JSON string: it is shown by its bytes, as a
// blob is, never as NULL, and written back (or keyed by) as shown it is the
// same text; other bytes written into it stay text.
TEST(SqliteCells, TextThatIsNotUtf8IsShownByItsBytesAndKeptText) {
    ostrel_test::Scratch scratch(sqlite_engine());
    ASSERT_TRUE(scratch.ready());
    auto& driver = scratch.driver();
    scratch.run_all({"CREATE TABLE x (id INTEGER PRIMARY KEY, u, t TEXT, n NUMERIC, b BLOB, k TEXT UNIQUE)",
                     "INSERT INTO x VALUES (1, CAST(x'ff00fe' AS TEXT), CAST(x'c328' AS TEXT), CAST(x'80' AS TEXT), "
                     "CAST(x'ff' AS TEXT), CAST(x'e282' AS TEXT)), (2, NULL, NULL, NULL, NULL, 'X''e282''')"});
    const std::string cells =
        "SELECT id, typeof(u), hex(u), typeof(t), hex(t), typeof(n), hex(n), typeof(b), hex(b), typeof(k), hex(k) "
        "FROM x ORDER BY id";
    const std::string held = scratch.client(cells);
    ASSERT_EQ(held, "1\ttext\tFF00FE\ttext\tC328\ttext\t80\ttext\tFF\ttext\tE282\n"
                    "2\tnull\t\tnull\t\tnull\t\tnull\t\ttext\t58276532383227\n");
    const auto rows = driver.get_rows("", "x", 100, 0, {}).rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], Json::array({1, "X'ff00fe'", "X'c328'", "X'80'", "X'ff'", "X'e282'"}));
    EXPECT_EQ(rows[1], Json::array({2, nullptr, nullptr, nullptr, nullptr, "X'e282'"}));

    // Written back as shown, keyed by the row's id or by the text itself.
    for (const Json& row : rows) {
        SCOPED_TRACE(row.dump());
        const Json data = {{"u", row[1]}, {"t", row[2]}, {"n", row[3]}, {"b", row[4]}};
        EXPECT_EQ(ostrel_test::failure_text([&] {
                      driver.update_row("", "x", Json{{"id", row[0]}}, data);
                  }),
                  "<no error>");
        EXPECT_EQ(ostrel_test::failure_text([&] {
                      driver.update_row("", "x", Json{{"k", row[5]}, {"id", row[0]}}, data);
                  }),
                  "<no error>");
        EXPECT_EQ(scratch.client(cells), held);
    }
    // Other bytes given to such a cell: a text of those bytes, UTF-8 or not.
    driver.update_row("", "x", Json{{"k", "X'e282'"}, {"id", 1}}, Json{{"u", "X'c3a9'"}, {"t", "X'fe'"}});
    EXPECT_EQ(scratch.client("SELECT typeof(u), u, typeof(t), hex(t) FROM x WHERE id = 1"),
              "text\t\xc3\xa9\ttext\tFE\n");
    driver.delete_row("", "x", Json{{"k", "X'e282'"}, {"id", 1}});
    EXPECT_EQ(scratch.client("SELECT id FROM x"), "2\n");
}

// A number typed into a cell that holds one stays a number where no
// affinity would make it one (no declared type, or BLOB); text stays text,
// and so does a cell that held no value. Read with the sqlite3 shell as
// class and round-trip digits.
TEST(SqliteCells, TypedNumbersKeepTheClassOfTheCell) {
    ostrel_test::Scratch scratch(sqlite_engine());
    ASSERT_TRUE(scratch.ready());
    auto& driver = scratch.driver();
    scratch.run("CREATE TABLE c (id INTEGER PRIMARY KEY, u, b BLOB, n NUMERIC)");
    struct Case {
        const char* column;
        const char* stored;  // an SQL expression
        const char* typed;
        const char* read;  // class and value afterwards
    };
    const Case cases[] = {
        {"u", "5", "6", "integer 6"},
        {"u", "5", "-9223372036854775808", "integer -9223372036854775808"},
        {"u", "5", "9223372036854775807", "integer 9223372036854775807"},
        {"u", "5", "9223372036854775808", "real 9.2233720368547758e+18"},
        {"u", "5", "6.5", "real 6.5"},
        {"u", "2.5", "0.30000000000000004", "real 0.30000000000000004"},
        {"u", "2.5", "5e-324", "real 4.9406564584124654e-324"},
        {"u", "2.5", "2.2250738585072009e-308", "real 2.2250738585072009e-308"},
        {"u", "2.5", "1e+300", "real 1.0e+300"},
        {"u", "2.5", "7", "integer 7"},
        {"b", "5", "6", "integer 6"},
        {"n", "5", "0.30000000000000004", "real 0.30000000000000004"},
        // Not a number as SQL writes one, a cell of text, a cell of no value.
        {"u", "5", "abc", "text abc"},
        {"u", "5", " 6", "text  6"},
        {"u", "5", "0x10", "text 0x10"},
        {"u", "'5'", "6", "text 6"},
        {"u", "NULL", "6", "text 6"},
        {"u", "x'05'", "6", "text 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " holding " + c.stored + " given " + c.typed);
        const std::string column = c.column;
        scratch.run_all({"DELETE FROM c", "INSERT INTO c (id, " + column + ") VALUES (1, " + c.stored + ")"});
        driver.update_row("", "c", Json{{"id", 1}}, Json{{column, c.typed}});
        EXPECT_EQ(scratch.client("SELECT typeof(" + column + ") || ' ' || CASE typeof(" + column +
                                 ") WHEN 'real' THEN printf('%!.17g', " + column + ") ELSE " + column + " END FROM c"),
                  std::string(c.read) + "\n");
    }
    // The number is found as a number again.
    scratch.run_all({"DELETE FROM c", "INSERT INTO c (id, u) VALUES (1, 5)"});
    driver.update_row("", "c", Json{{"id", 1}}, Json{{"u", "6"}});
    EXPECT_EQ(scratch.client("SELECT id FROM c WHERE u = 6"), "1\n");
    scratch.run_all({"DELETE FROM c", "INSERT INTO c (id, u) VALUES (1, 2.5)"});
    driver.update_row("", "c", Json{{"id", 1}}, Json{{"u", "-0.0"}});
    // Minus zero keeps its sign, which only a page shows: SQLite writes it as 0.0.
    EXPECT_EQ(scratch.client("SELECT typeof(u), u = 0 FROM c"), "real\t1\n");
    const Json shown = driver.get_rows("", "c", 10, 0, {}).rows().at(0).at(1);
    ASSERT_TRUE(shown.is_number_float()) << shown.dump();
    EXPECT_TRUE(std::signbit(shown.get<double>()));
}

// JSON numbers past the signed 64-bit range keep their digits where the
// column keeps text, from 2^63 up as from 2^64 up; where it holds numbers
// they are the nearest double, as before.
TEST(SqliteCells, NumbersPastTheSignedRangeKeepTheirDigits) {
    ostrel_test::Scratch scratch(sqlite_engine());
    ASSERT_TRUE(scratch.ready());
    auto& driver = scratch.driver();
    scratch.run("CREATE TABLE big (id INTEGER PRIMARY KEY, t TEXT, u, n NUMERIC, i INTEGER, r REAL)");
    const char* tokens[] = {"9223372036854775808", "12345678901234567890", "18446744073709551615",
                            "18446744073709551616"};
    int id = 0;
    for (const char* token : tokens) {
        SCOPED_TRACE(token);
        const Json value = ostrel_lib::parse_keeping_exact_numbers(token);
        driver.insert_row("", "big", Json{{"id", ++id}, {"t", value}, {"u", value}, {"n", value}, {"i", value}});
        driver.update_row("", "big", Json{{"id", id}}, Json{{"r", value}});
        const std::string digits = token;
        char nearest[32];
        std::snprintf(nearest, sizeof nearest, "%.17g", std::strtod(token, nullptr));
        EXPECT_EQ(scratch.client("SELECT typeof(t), t, typeof(u), u, typeof(n), printf('%!.17g', n), typeof(i), "
                                 "printf('%!.17g', i), typeof(r), printf('%!.17g', r) FROM big WHERE id = " +
                                 std::to_string(id)),
                  "text\t" + digits + "\ttext\t" + digits + "\treal\t" + nearest + "\treal\t" + nearest + "\treal\t" +
                      nearest + "\n");
        // And the row is found by them.
        driver.update_row("", "big", Json{{"t", value}, {"u", value}}, Json{{"r", nullptr}});
        EXPECT_EQ(scratch.client("SELECT typeof(r) FROM big WHERE id = " + std::to_string(id)), "null\n");
    }
}

TEST(SqliteCells, TypeNamesComeFromDeclaredTypesOrStoredValues) {
    auto driver = SqliteDriver::connect(config_for(":memory:"));
    struct Case {
        std::string declared;
        std::string type_name;
    };
    const std::vector<Case> cases = {
        {"INTEGER", "INTEGER"}, {"bigint", "INTEGER"},        {"VARCHAR(10)", "TEXT"},   {"CLOB", "TEXT"},
        {"BLOB", "BLOB"},       {"DOUBLE PRECISION", "REAL"}, {"float", "REAL"},         {"DECIMAL(10,2)", "NUMERIC"},
        {"JSON", "NUMERIC"},    {"BOOLEAN", "BOOLEAN"},       {"bool", "BOOLEAN"},       {"DATE", "DATE"},
        {"TIME", "TIME"},       {"DATETIME", "DATETIME"},     {"TIMESTAMP", "DATETIME"}, {"MONEY", "NUMERIC"},
    };
    std::string create = "CREATE TABLE d (";
    for (std::size_t i = 0; i < cases.size(); ++i)
        create += (i ? ", c" : "c") + std::to_string(i) + " " + cases[i].declared;
    driver->execute_query(create + ")", std::nullopt);
    driver->execute_query("INSERT INTO d (c0) VALUES (1)", std::nullopt);
    const auto result = driver->execute_query("SELECT * FROM d", std::nullopt);
    ASSERT_EQ(result.columns.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(result.columns[i].data_type, cases[i].type_name) << cases[i].declared;
        EXPECT_TRUE(result.columns[i].is_nullable);
        EXPECT_FALSE(result.columns[i].is_primary_key);
    }
    const auto expressions =
        driver->execute_query("SELECT 1 AS a, 'x' AS b, 2.5 AS c, x'00' AS d, NULL AS e", std::nullopt);
    std::vector<std::string> names;
    for (const auto& column : expressions.columns) names.push_back(column.data_type);
    EXPECT_EQ(names, (std::vector<std::string>{"INTEGER", "TEXT", "REAL", "BLOB", "NULL"}));
}

// ---- views -----------------------------------------------------------------------------------

// A view whose INSTEAD OF triggers write its rows is edited by key like a
// table: the rows the key matches count, not the changes SQLite counts for
// the statement (none: they are the triggers').
TEST(SqliteViews, EditsThroughInsteadOfTriggersCountTheRowsTheKeyMatched) {
    ostrel_test::Scratch scratch(sqlite_engine());
    ASSERT_TRUE(scratch.ready());
    auto& driver = scratch.driver();
    scratch.run_all({
        "CREATE TABLE base (id INTEGER PRIMARY KEY, name TEXT)",
        "CREATE TABLE audit (what TEXT)",
        "CREATE VIEW names AS SELECT id, name FROM base",
        "CREATE TRIGGER names_update INSTEAD OF UPDATE ON names BEGIN "
        "UPDATE base SET name = NEW.name WHERE id = OLD.id; INSERT INTO audit VALUES ('u' || OLD.id); "
        "INSERT INTO audit VALUES ('again'); END",
        "CREATE TRIGGER names_delete INSTEAD OF DELETE ON names BEGIN "
        "DELETE FROM base WHERE id = OLD.id; INSERT INTO audit VALUES ('d' || OLD.id); END",
        "INSERT INTO base VALUES (1, 'a'), (2, 'b'), (3, 'b'), (4, 'c')",
    });
    driver.update_row("", "names", Json{{"id", 1}}, Json{{"name", "z"}});
    driver.delete_row("", "names", Json{{"id", 4}});
    EXPECT_EQ(scratch.client("SELECT id, name FROM base ORDER BY id"), "1\tz\n2\tb\n3\tb\n");
    EXPECT_EQ(scratch.client("SELECT what FROM audit ORDER BY rowid"), "u1\nagain\nd4\n");

    // Keys that match two rows or none are refused, and nothing is changed.
    const std::string many = std::string("Invalid input: ") + guards::kKeyMatchedManyText;
    const std::string none = std::string("Invalid input: ") + guards::kKeyMatchedNoneText;
    EXPECT_EQ(ostrel_test::failure_text([&] {
                  driver.update_row("", "names", Json{{"name", "b"}}, Json{{"name", "y"}});
              }),
              many);
    EXPECT_EQ(ostrel_test::failure_text([&] { driver.delete_row("", "names", Json{{"name", "b"}}); }), many);
    EXPECT_EQ(ostrel_test::failure_text([&] {
                  driver.update_row("", "names", Json{{"id", 9}}, Json{{"name", "y"}});
              }),
              none);
    EXPECT_EQ(ostrel_test::failure_text([&] { driver.delete_row("", "names", Json{{"id", 9}}); }), none);
    EXPECT_EQ(scratch.client("SELECT id, name FROM base ORDER BY id"), "1\tz\n2\tb\n3\tb\n");
    EXPECT_EQ(scratch.client("SELECT count(*) FROM audit"), "3\n");

    // A view without such triggers is the server's to refuse.
    scratch.run("CREATE VIEW plain AS SELECT id, name FROM base");
    EXPECT_NE(ostrel_test::failure_text([&] {
                  driver.delete_row("", "plain", Json{{"id", 1}});
              }).find("cannot modify plain because it is a view"),
              std::string::npos);
    EXPECT_EQ(scratch.client("SELECT count(*) FROM base"), "3\n");
}

// ---- reply size --------------------------------------------------------------------------

TEST(SqliteReplySize, AReplyOverTheLimitStopsWithAHint) {
    auto driver = SqliteDriver::connect(config_for(":memory:"));
    // 300 MiB of bytes are 600 MiB of hex digits: refused before they are built.
    const auto error = failure_of([&] { driver->execute_query("SELECT zeroblob(314572800)", std::nullopt); });
    EXPECT_EQ(error.kind(), ErrorKind::Database);
    EXPECT_EQ(error.message(), ostrel_lib::db::results::kReplyTooLargeText);
    EXPECT_NE(error.message().find("LIMIT"), std::string::npos);
    EXPECT_EQ(single_value(*driver, "SELECT length(zeroblob(1048576))"), 1048576);
}

// ---- free statements -----------------------------------------------------------------------

// What the first statement answers decides, not its first word: a PRAGMA
// that sets a value answers no columns and may lead a script.
TEST(SqliteFreeQueries, WhichStatementsReturnRows) {
    auto driver = SqliteDriver::connect(config_for(":memory:"));
    driver->execute_query("CREATE TABLE t (a INTEGER)", std::nullopt);
    struct Case {
        std::string query;
        std::vector<std::string> columns;  // none: run as a script, its count answered
    };
    const std::vector<Case> cases = {
        {"PRAGMA user_version", {"user_version"}},
        {"  -- note\n/* block */ select 1 AS one", {"one"}},
        {"WITH x AS (SELECT 1 AS a) SELECT * FROM x", {"a"}},
        {"WITH x AS (SELECT 1) DELETE FROM t WHERE a IN x", {}},
        {"WITH x AS (SELECT 1) REPLACE INTO t SELECT * FROM x", {}},
        {"VALUES (1)", {"column1"}},
        {"PRAGMA synchronous = OFF", {}},
        {"DELETE FROM t WHERE a = 2 RETURNING a", {"a"}},
        {"/* unterminated SELECT 1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto result = driver->execute_query(c.query, std::nullopt);
        std::vector<std::string> names;
        for (const auto& column : result.columns) names.push_back(column.name);
        EXPECT_EQ(names, c.columns);
    }
    EXPECT_FALSE(driver->execute_query("EXPLAIN SELECT 1", std::nullopt).columns.empty());
}

// A script may begin with a PRAGMA that sets a value, as in the sqlite3 shell.
TEST(SqliteFreeQueries, AScriptMayBeginWithAPragmaThatAnswersNothing) {
    ostrel_test::Scratch scratch(sqlite_engine());
    ASSERT_TRUE(scratch.ready());
    scratch.run_all({"CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)", "INSERT INTO t VALUES (1, 0), (2, 0)"});
    const auto result =
        scratch.driver().execute_query("PRAGMA synchronous=OFF; UPDATE t SET v = 1; UPDATE t SET v = 2;", std::nullopt);
    EXPECT_TRUE(result.columns.empty());
    EXPECT_EQ(result.affected_rows, 4u);
    EXPECT_EQ(scratch.client("SELECT id, v FROM t ORDER BY id"), "1\t2\n2\t2\n");
}

TEST(SqliteFreeQueries, AffectedRowsCountOnlyTheStatementsThatChangedRows) {
    auto driver = SqliteDriver::connect(config_for(":memory:"));
    driver->execute_query("CREATE TABLE t (x)", std::nullopt);
    EXPECT_EQ(driver->execute_query("INSERT INTO t VALUES (1), (2)", std::nullopt).affected_rows, 2u);
    // SQLite keeps the last change count across statements that change nothing.
    EXPECT_EQ(driver->execute_query("CREATE TABLE u (y)", std::nullopt).affected_rows, 0u);
    EXPECT_EQ(
        driver->execute_query("INSERT INTO u VALUES (1); UPDATE t SET x = 3; CREATE INDEX i ON u (y)", std::nullopt)
            .affected_rows,
        3u);
    const auto pragma = driver->execute_query("PRAGMA user_version = 5", std::nullopt);
    EXPECT_TRUE(pragma.columns.empty());
    EXPECT_TRUE(pragma.rows().empty());
    EXPECT_EQ(single_value(*driver, "PRAGMA user_version"), 5);
}

// Closing the connection interrupts a statement that runs on and on, a row
// query or a change, and refuses later free queries.
TEST(SqliteFreeQueries, ClosingTheConnectionEndsARunningStatement) {
    // Long enough to outlast the test many times over, short enough to end without the close.
    const std::string count = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000000) ";
    const std::string closed = std::string("Database error: ") + ostrel_lib::db::free_queries::kConnectionClosedText;
    const auto error_of = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const AppError& error) {
            return error.display();
        }
        return std::string("<no error>");
    };
    for (const std::string& query :
         {count + "SELECT count(*) FROM c", count + "UPDATE t SET x = (SELECT count(*) FROM c)"}) {
        SCOPED_TRACE(query);
        auto driver = SqliteDriver::connect(config_for(":memory:"));
        driver->execute_query("CREATE TABLE t (x); INSERT INTO t VALUES (1)", std::nullopt);
        auto answer = std::async(std::launch::async,
                                 [&] { return error_of([&] { driver->execute_query(query, std::nullopt); }); });
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(1)), std::future_status::timeout);
        driver->end_running();
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(answer.get(), closed);
        EXPECT_EQ(error_of([&] { driver->execute_query("SELECT 1", std::nullopt); }), closed);
        // The interrupted change changed nothing.
        EXPECT_EQ(driver->get_rows("main", "t", 10, 0, {}).rows(), std::vector<Json>{Json::array({1})});
    }
}

// A recursive query without an end: it runs until its connection is closed.
constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

// How many of a script's first statements the closed text says stay committed.
std::size_t committed_in(const std::string& text) {
    const std::string one = "Statement 1 of the query had already been committed";
    const std::string many = "Statements 1 to ";
    if (text.find(one) != std::string::npos) return 1;
    const auto at = text.find(many);
    return at == std::string::npos ? 0 : std::stoul(text.substr(at + many.size()));
}

// A close may land while no statement of a script runs (between two of its
// statements), where SQLite forgets an interrupt: the script must still end
// there, say which of its statements stay committed, and never answer success.
TEST(SqliteFreeQueries, AClosingBetweenTwoStatementsEndsTheScript) {
    TempDir dir;
    const std::string path = dir.file("script.db");
    open_file(path)->execute_query("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (0)", std::nullopt);
    std::string script;
    for (int i = 0; i < 30000; ++i) script += "UPDATE t SET x = x + 1;\n";
    script += kEndless;
    const std::string closed = std::string("Database error: ") + free_queries::kConnectionClosedText;
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> moment_ms(0, 400);
    for (int trial = 0; trial < 12; ++trial) {
        const int after = moment_ms(random);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", closed after " + std::to_string(after) + " ms");
        auto driver = open_file(path);
        driver->execute_query("UPDATE t SET x = 0", std::nullopt);
        auto answer = std::async(std::launch::async, [&] {
            try {
                driver->execute_query(script, std::nullopt);
            } catch (const AppError& error) {
                return error.display();
            }
            return std::string("<no error>");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
        driver->end_running();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the script ran on";
        const std::string text = answer.get();
        EXPECT_EQ(text.rfind(closed, 0), 0u) << text;
        // What the answer says stays committed is what the file holds.
        EXPECT_EQ(std::to_string(committed_in(text)), single_value(*open_file(path), "SELECT x FROM t").dump()) << text;
    }
}

// Five free queries that never end: four run, the fifth is refused at once,
// and a page, the tree, an edit and a ping still find a connection.
TEST(SqliteFreeQueries, StalledFreeQueriesLeaveAConnectionForEverythingElse) {
    TempDir dir;
    const std::string path = dir.file("share.db");
    pool::Settings settings;
    settings.acquire_timeout = std::chrono::seconds(3);
    auto driver = SqliteDriver::connect(config_for(path), settings);
    driver->execute_query("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)", std::nullopt);
    const auto text_of = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const AppError& error) {
            return error.display();
        }
        return std::string("<no error>");
    };
    std::vector<std::future<std::string>> stalled;
    for (int i = 0; i < 5; ++i)
        stalled.push_back(std::async(std::launch::async,
                                     [&] { return text_of([&] { driver->execute_query(kEndless, std::nullopt); }); }));
    // The share refuses the fifth only while the other four hold it.
    EXPECT_TRUE(ostrel_test::eventually("the share refuses a fifth free query",
                                        [&] { return ostrel_test::ready_count(stalled) > 0; }));
    EXPECT_EQ(ostrel_test::ready_count(stalled), 1u);
    const std::vector<std::pair<std::string, std::function<void()>>> others = {
        {"page", [&] { driver->get_rows("main", "t", 100, 0, {}); }},
        {"tree", [&] { driver->list_tables("main"); }},
        {"edit",
         [&] {
             driver->insert_row("main", "t", Json{{"id", 1}, {"name", "a"}});
         }},
        {"ping", [&] { driver->test_connection(); }},
    };
    for (const auto& [name, call] : others) EXPECT_EQ(text_of(call), "<no error>") << name;
    driver->end_running();
    std::vector<std::string> answers;
    for (auto& query : stalled) {
        ASSERT_EQ(query.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        answers.push_back(query.get());
    }
    std::sort(answers.begin(), answers.end());
    const std::string closed = std::string("Database error: ") + free_queries::kConnectionClosedText;
    EXPECT_EQ(answers, (std::vector<std::string>{closed, closed, closed, closed,
                                                 "Database error: " + pool::free_queries_full_text(settings)}));
}

// The rows of a reply as the sqlite3 shell prints them: a line per row, the
// values separated by tabs, NULL as nothing.
std::string shell_lines(const QueryResult& result) {
    std::string lines;
    for (const Json& row : result.rows()) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) lines += '\t';
            if (row[i].is_string()) {
                lines += row[i].get<std::string>();
            } else if (!row[i].is_null()) {
                lines += row[i].dump();
            }
        }
        lines += '\n';
    }
    return lines;
}

// A script runs whole, each statement once the one before it ran, and
// answers the rows of its last statement that returns rows, with the rows
// the script changed: what the sqlite3 shell prints last for the same script
// on a twin of the file, which ends the same. An earlier statement's rows
// are not answered.
TEST(SqliteFreeQueries, AScriptAnswersTheRowsOfItsLastStatementThatReturnsRows) {
    struct Case {
        std::string script;
        std::vector<std::string> columns;
        std::string rows;  // as the shell prints the last statement's
        std::uint64_t changed;
    };
    const std::vector<Case> cases = {
        {"PRAGMA foreign_keys = ON; SELECT * FROM t", {"id", "v"}, "1\ta\n2\tb\n3\tc\n", 0},
        {"CREATE TABLE u(x); INSERT INTO u VALUES (5); SELECT * FROM u", {"x"}, "5\n", 1},
        {"PRAGMA foreign_keys = ON; DELETE FROM t WHERE id = 3 RETURNING id, v", {"id", "v"}, "3\tc\n", 1},
        {"DELETE FROM t WHERE id = 1; SELECT * FROM t WHERE id > 9; UPDATE t SET v = 'z'", {"id", "v"}, "", 3},
        {"SELECT count(*) AS n FROM t; DELETE FROM t WHERE id < 3", {"n"}, "3\n", 2},
        {"SELECT 1 AS a, 'x' AS b; ; /* c */ SELECT 2 AS c -- d", {"c"}, "2\n", 0},
        {"UPDATE t SET v = NULL WHERE id = 2 RETURNING v; PRAGMA user_version = 3", {"v"}, "\n", 1},
    };
    const std::string setup =
        "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')";
    const std::string state = "SELECT * FROM t; SELECT name FROM sqlite_master; PRAGMA user_version";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ostrel_test::Scratch ours(sqlite_engine());
        ostrel_test::Scratch twin(sqlite_engine());
        ASSERT_TRUE(ours.ready() && twin.ready());
        ours.client(setup);
        twin.client(setup);
        const QueryResult result = ours.driver().execute_query(c.script, std::nullopt);
        std::vector<std::string> names;
        for (const auto& column : result.columns) names.push_back(column.name);
        EXPECT_EQ(names, c.columns);
        EXPECT_EQ(shell_lines(result), c.rows);
        EXPECT_EQ(result.affected_rows, c.changed);
        const std::string shell = twin.client(c.script);
        EXPECT_TRUE(shell.ends_with(c.rows)) << shell;
        EXPECT_EQ(ours.client(state), twin.client(state));
    }
}

// What follows the one statement may be white space, comments and empty
// statements.
TEST(SqliteFreeQueries, EmptyStatementsAndCommentsAfterAQueryAreNothing) {
    auto driver = SqliteDriver::connect(config_for(":memory:"));
    driver->execute_query("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2), (3)", std::nullopt);
    const std::vector<std::string> single = {
        "SELECT count(*) AS n FROM t;",
        "SELECT count(*) AS n FROM t ; -- done",
        "SELECT count(*) AS n FROM t; /* a */ ;\n\t; -- b\n",
        "SELECT count(*) AS n FROM t /* unterminated",
    };
    for (const auto& query : single) {
        SCOPED_TRACE(query);
        const auto result = driver->execute_query(query, std::nullopt);
        ASSERT_EQ(result.columns.size(), 1u);
        EXPECT_EQ(result.columns[0].name, "n");
        EXPECT_EQ(result.rows(), std::vector<Json>{Json::array({3})});
        EXPECT_EQ(result.affected_rows, 0u);
    }
}

// ---- foreign keys ------------------------------------------------------------------------------

TEST(SqliteForeignKeys, TablesWithUnquotableNamesAreSkipped) {
    auto driver = SqliteDriver::connect(config_for(":memory:"));
    driver->execute_query(
        "CREATE TABLE parent (id INTEGER PRIMARY KEY, a, b, UNIQUE (a, b));"
        "CREATE TABLE child (pid REFERENCES parent (id), x, y, FOREIGN KEY (x, y) REFERENCES parent (a, b));"
        "CREATE TABLE \"odd.name\" (pid REFERENCES parent (id));"
        "CREATE TABLE bare (pid REFERENCES parent)",
        std::nullopt);
    std::vector<std::string> seen;
    for (const auto& key : driver->list_foreign_keys("ignored"))
        seen.push_back(key.table_name + "." + key.column_name + "->" + key.referenced_table + "." +
                       key.referenced_column);
    EXPECT_EQ(seen, (std::vector<std::string>{"bare.pid->parent.", "child.x->parent.a", "child.y->parent.b",
                                              "child.pid->parent.id"}));
}

}  // namespace
