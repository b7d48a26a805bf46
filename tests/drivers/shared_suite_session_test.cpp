// What a free query leaves on its pooled connection never reaches a later
// command. Each case changes the session of the pool's only connection; then
// an edit, a page and a query without a database run on that connection, and
// the server's own client reads back what was stored and whether a lock is
// still held.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engines.hpp"

namespace ostrel_test {
namespace {

using ostrel_lib::db::pool::Settings;

struct SessionCase {
    std::string sets;  // the free query that changes the session
    bool in_database;  // run with the scratch database as its `database`
    // A statement the server's own client runs afterwards, and its answer;
    // empty for none.
    std::string other_client;
    std::string other_answer;
};

std::vector<SessionCase> session_cases(const Scratch& s) {
    const std::string& db = s.db();
    switch (s.family()) {
        case Family::Postgres:
            return {
                {"SET client_encoding = 'LATIN1'", false, "", ""},
                {"SET search_path = " + s.engine().quoted(db), false, "", ""},
                {"SELECT 1", true, "", ""},
                {"SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY", false, "", ""},
                {"SET extra_float_digits = 0", false, "", ""},
                {"SELECT pg_advisory_lock(4242)", false, "SELECT pg_try_advisory_lock(4242)", "t\n"},
            };
        case Family::MySql:
            return {
                {"SET NAMES latin1", false, "", ""},
                {"LOCK TABLES t WRITE", true, "", ""},
                {"USE " + s.engine().quoted(db), false, "", ""},
                {"SELECT 1", true, "", ""},
                {"SET SESSION TRANSACTION READ ONLY", false, "", ""},
                {"SELECT GET_LOCK('" + db + "', 0)", false, "SELECT GET_LOCK('" + db + "', 0)", "1\n"},
            };
        case Family::Sqlite: {
            const std::string aux = s.config().file_path.value() + ".aux";
            return {
                {"PRAGMA query_only = ON", false, "", ""},
                {"ATTACH DATABASE '" + aux + "' AS aux", false, "", ""},
                // Temporary objects of the tables' own names hide them, or
                // fire on their writes, on the connection that made them.
                {"CREATE TEMP TRIGGER moved AFTER UPDATE ON t BEGIN UPDATE other SET v = 'moved'; END", false, "", ""},
                {"CREATE TEMP VIEW other AS SELECT 9 AS id, 'temp' AS v", false, "", ""},
                {"CREATE TEMP TABLE t (id INTEGER PRIMARY KEY, v TEXT, r REAL)", false, "", ""},
            };
        }
    }
    return {};
}

// The bytes the server holds for t.v of row 1, in lower-case hexadecimal.
std::string stored_bytes_query(Family family) {
    switch (family) {
        case Family::Postgres: return "SELECT encode(convert_to(v, 'UTF8'), 'hex') FROM t WHERE id = 1";
        // A table lock left on the pool's connection fails the read at once.
        case Family::MySql: return "SET SESSION lock_wait_timeout = 2; SELECT LOWER(HEX(v)) FROM t WHERE id = 1";
        case Family::Sqlite: break;
    }
    return "SELECT lower(hex(v)) FROM t WHERE id = 1";
}

// Where a query without a database runs.
std::string namespace_query(Family family) {
    switch (family) {
        case Family::Postgres: return "SELECT current_schema()";
        case Family::MySql: return "SELECT DATABASE()";
        case Family::Sqlite: break;
    }
    return "SELECT count(*) FROM pragma_database_list";
}

std::string hex_of(const std::string& bytes) {
    std::string hex;
    for (unsigned char byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

class SessionSuite : public ScratchSuite {};

TEST_P(SessionSuite, NoCommandInheritsWhatAFreeQueryLeftOnItsConnection) {
    const std::string real = GetParam().types.real;
    s().run_all({"CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, v VARCHAR(20), r " + real + ")",
                 "CREATE TABLE other (id INTEGER NOT NULL PRIMARY KEY, v VARCHAR(20))",
                 "INSERT INTO t (id, v, r) VALUES (1, 'a', 0.1234567890123456789)",
                 "INSERT INTO other (id, v) VALUES (1, 'b')"});
    // One connection, so every command below is lent the one the case changed.
    Settings one;
    one.max_connections = 1;
    auto driver = s().another_driver(one);
    const std::string& db = s().db();
    const std::string probe = namespace_query(s().family());
    const Json home = driver->execute_query(probe, std::nullopt).rows();
    const Json other_page = driver->get_rows(db, "other", 100, 0, {}).rows();
    const auto cases = session_cases(s());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const SessionCase& c = cases[i];
        SCOPED_TRACE(c.sets);
        EXPECT_EQ(
            failure_text([&] { driver->execute_query(c.sets, c.in_database ? std::optional(db) : std::nullopt); }),
            "<no error>");
        const std::string text = "é" + std::to_string(i);
        EXPECT_EQ(failure_text([&] { driver->update_row(db, "t", Json{{"id", 1}}, Json{{"v", text}}); }), "<no error>");
        EXPECT_EQ(s().client(stored_bytes_query(s().family())), hex_of(text) + "\n");
        Json page;
        EXPECT_EQ(failure_text([&] { page = driver->get_rows(db, "t", 100, 0, {}).rows(); }), "<no error>");
        EXPECT_EQ(page, Json::array({Json::array({1, text, 0.12345678901234568})}));
        EXPECT_EQ(failure_text([&] { page = driver->get_rows(db, "other", 100, 0, {}).rows(); }), "<no error>");
        EXPECT_EQ(page, other_page);
        EXPECT_EQ(driver->execute_query(probe, std::nullopt).rows(), home);
        if (!c.other_client.empty()) {
            EXPECT_EQ(s().client(c.other_client), c.other_answer);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, SessionSuite, testing::ValuesIn(all_engines()), engine_name);

}  // namespace
}  // namespace ostrel_test
