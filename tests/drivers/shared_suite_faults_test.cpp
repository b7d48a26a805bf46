// Inputs that used to reach further than asked, run on every SQL engine:
// column types carrying more ALTER TABLE actions, keys matching several
// rows, transactions spread over queries, and values that did not survive
// being read and written back. What the server holds afterwards is asked of
// the server's own client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/guards/guards.hpp"
#include "engines.hpp"

namespace ostrel_test {
namespace {

using ostrel_lib::ErrorKind;
using ostrel_lib::db::guards::kAutocommitLeftOffText;
using ostrel_lib::db::guards::kKeyMatchedManyText;
using ostrel_lib::db::guards::kKeyMatchedNoneText;
using ostrel_lib::db::guards::kTransactionLeftOpenText;

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

class SharedFaults : public ScratchSuite {
protected:
    Family family() const { return GetParam().family; }
};

// ---- column types
// -------------------------------------------------------------------

struct TypeCase {
    bool modify;  // through modify_column, else add_column
    std::string type;
};

std::vector<TypeCase> hostile_types(Family family) {
    std::vector<TypeCase> common = {
        {false, "INTEGER; DROP TABLE victim_t"},
        {false, "INTEGER -- x"},
        {false, "INTEGER /* x */"},
    };
    std::vector<TypeCase> own;
    switch (family) {
        case Family::Postgres:
            own = {
                {false, "INT , DROP COLUMN victim"},
                {false, "INT , DROP CONSTRAINT victim_t_pkey"},
                {false, "TEXT , ALTER COLUMN victim TYPE text USING NULL"},
                {true, "TEXT USING version()"},
                {true, "TEXT USING NULL"},
                {true, "VARCHAR(20), DROP COLUMN id"},
            };
            break;
        case Family::MySql:
            own = {
                {false, "INT , DROP COLUMN victim, ADD COLUMN z INT"},
                {false, "INT , DROP PRIMARY KEY, ADD COLUMN z INT"},
                {false, "INT AFTER id, DROP COLUMN victim"},
                {true, "VARCHAR(20), DROP COLUMN id"},
                {true, "ENUM('a'), DROP PRIMARY KEY"},
            };
            break;
        case Family::Sqlite:
            own = {
                {false, "INT, x INT"},
                {false, "INT REFERENCES victim_t (id)"},
                {false, "INT GENERATED ALWAYS AS (victim) VIRTUAL"},
                {false, "INT CHECK (0)"},
            };
            break;
    }
    common.insert(common.end(), own.begin(), own.end());
    return common;
}

TEST_P(SharedFaults, HostileColumnTypesAreRefusedAndTheTableStaysAsItWas) {
    s().run_all({"CREATE TABLE victim_t (id INTEGER NOT NULL PRIMARY KEY, victim "
                 "VARCHAR(20))",
                 "INSERT INTO victim_t VALUES (1, 'keep'), (2, 'also')"});
    const std::string held = s().client("SELECT * FROM victim_t ORDER BY id");
    ASSERT_EQ(held, "1\tkeep\n2\talso\n");
    for (const auto& c : hostile_types(family())) {
        SCOPED_TRACE(c.type);
        if (c.modify && !e().modifies_columns) continue;
        const std::string text = failure_text([&] {
            if (c.modify)
                d().modify_column(db(), "victim_t", "victim", c.type, true, std::nullopt);
            else
                d().add_column(db(), "victim_t", "added", c.type, true, std::nullopt);
        });
        EXPECT_TRUE(starts_with(text, "Invalid input: data_type ")) << text;
    }
    EXPECT_EQ(s().client("SELECT * FROM victim_t ORDER BY id"), held);
    const auto columns = d().list_columns(db(), "victim_t");
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_TRUE(columns[0].is_primary_key);
    EXPECT_TRUE(starts_with(failure_text([&] {
                                d().insert_row(db(), "victim_t", Json{{"id", 1}});
                            }),
                            "Database error: "));
}

struct AcceptedType {
    std::string type;
    std::string catalog_query;  // what the server then reports for the column
    std::string reported;
};

std::vector<AcceptedType> accepted_types(Family family, const std::string& db) {
    switch (family) {
        case Family::Postgres: {
            const std::string type_of = "SELECT format_type(atttypid, atttypmod) FROM "
                                        "pg_attribute WHERE attrelid = "
                                        "'t'::regclass AND attname = ";
            return {
                {"numeric(10, 2)", type_of + "'c0'", "numeric(10,2)\n"},
                {"timestamp(3) with time zone", type_of + "'c1'", "timestamp(3) with time zone\n"},
                {"int[]", type_of + "'c2'", "integer[]\n"},
                {"character varying(7)", type_of + "'c3'", "character varying(7)\n"},
            };
        }
        case Family::MySql: {
            const std::string type_of = "SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA "
                                        "= '" +
                                        db + "' AND TABLE_NAME = 't' AND COLUMN_NAME = ";
            return {
                // The catalog writes a backslash twice, and the client's batch output
                // each of those twice.
                {"ENUM('a','it''s','back\\slash')", type_of + "'c0'", "enum('a','it''s','back\\\\\\\\slash')\n"},
                {"VARCHAR(20) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin", type_of + "'c1'", "varchar(20)\n"},
                {"INT UNSIGNED ZEROFILL", type_of + "'c2'", "int(10) unsigned zerofill\n"},
                {"decimal(10,2) unsigned", type_of + "'c3'", "decimal(10,2) unsigned\n"},
            };
        }
        case Family::Sqlite: break;
    }
    const std::string type_of = "SELECT type FROM pragma_table_info('t') WHERE name = ";
    return {
        {"VARCHAR(255)", type_of + "'c0'", "VARCHAR(255)\n"},
        {"DOUBLE PRECISION", type_of + "'c1'", "DOUBLE PRECISION\n"},
        {"decimal(10, 2)", type_of + "'c2'", "decimal(10, 2)\n"},
    };
}

TEST_P(SharedFaults, TypesWithParametersAndModifiersStillPass) {
    s().run("CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY)");
    const auto cases = accepted_types(family(), db());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].type);
        d().add_column(db(), "t", "c" + std::to_string(i), cases[i].type, true, std::nullopt);
        EXPECT_EQ(s().client(cases[i].catalog_query), cases[i].reported);
    }
}

// ---- key edits
// ------------------------------------------------------------------------

struct KeyCase {
    std::string what;
    std::function<void(ostrel_lib::db::DatabaseDriver&, const std::string&)> call;
    std::string refusal;  // empty: succeeds
};

// A table whose key column does not make rows unique: an edit by "key"
// must not change two rows at once, nor answer success for none.
TEST_P(SharedFaults, AKeyThatMatchesSeveralRowsOrNoneChangesNothing) {
    s().run_all({"CREATE TABLE dup (k INTEGER, v VARCHAR(10))", "INSERT INTO dup VALUES (1, 'a'), (1, 'b'), (2, 'c')"});
    const std::string many = std::string("Invalid input: ") + kKeyMatchedManyText;
    const std::string none = std::string("Invalid input: ") + kKeyMatchedNoneText;
    const std::vector<KeyCase> cases = {
        {"update of two",
         [](auto& d, auto& db) {
             d.update_row(db, "dup", Json{{"k", 1}}, Json{{"v", "z"}});
         },
         many},
        {"delete of two",
         [](auto& d, auto& db) {
             d.delete_row(db, "dup", Json{{"k", 1}});
         },
         many},
        {"update of none",
         [](auto& d, auto& db) {
             d.update_row(db, "dup", Json{{"k", 3}}, Json{{"v", "z"}});
         },
         none},
        {"delete of none",
         [](auto& d, auto& db) {
             d.delete_row(db, "dup", Json{{"k", 3}});
         },
         none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure_text([&] { c.call(d(), db()); }), c.refusal.empty() ? "<no error>" : c.refusal);
        EXPECT_EQ(s().client("SELECT k, v FROM dup ORDER BY k, v"), "1\ta\n1\tb\n2\tc\n");
    }
    // One row: changed, and the connection is not left inside the transaction.
    d().update_row(db(), "dup", Json{{"k", 2}}, Json{{"v", "d"}});
    d().delete_row(db(), "dup", Json{{"k", 2}, {"v", "d"}});
    EXPECT_EQ(s().client("SELECT k, v FROM dup ORDER BY k, v"), "1\ta\n1\tb\n");
}

// A table without a primary key is keyed by all its columns, NULL cells
// too: a NULL in the key finds its row, never a row holding a value there,
// and a key that two rows share is still refused.
TEST_P(SharedFaults, AKeyHoldingNullFindsItsRow) {
    s().run_all({"CREATE TABLE loose (a INTEGER, b VARCHAR(10), c VARCHAR(10))",
                 "INSERT INTO loose VALUES (1, NULL, 'x'), (2, 'b', NULL), "
                 "(NULL, NULL, 'y'), (NULL, NULL, 'y'), "
                 "(NULL, NULL, 'v'), (3, 'b', 'z')"});
    const std::string many = std::string("Invalid input: ") + kKeyMatchedManyText;
    const std::string none = std::string("Invalid input: ") + kKeyMatchedNoneText;
    struct Case {
        std::string what;
        std::function<void()> call;
        std::string refusal;  // empty: succeeds
        std::string held;     // the table afterwards, NULL as 0 or "-"
    };
    const std::string edited = "0\t-\tv\n0\t-\ty\n0\t-\ty\n1\tset\tx\n2\tb\tw\n3\tb\tz\n";
    const std::vector<Case> cases = {
        {"update by a NULL",
         [&] {
             d().update_row(db(), "loose", Json{{"a", 1}, {"b", nullptr}, {"c", "x"}}, Json{{"b", "set"}});
         },
         "", "0\t-\tv\n0\t-\ty\n0\t-\ty\n1\tset\tx\n2\tb\t-\n3\tb\tz\n"},
        {"update of the NULL itself",
         [&] {
             d().update_row(db(), "loose", Json{{"a", 2}, {"b", "b"}, {"c", nullptr}}, Json{{"c", "w"}});
         },
         "", edited},
        {"a NULL where the row holds a value",
         [&] {
             d().delete_row(db(), "loose", Json{{"a", 3}, {"b", nullptr}, {"c", "z"}});
         },
         none, edited},
        {"two rows of the same NULLs",
         [&] {
             d().delete_row(db(), "loose", Json{{"a", nullptr}, {"b", nullptr}, {"c", "y"}});
         },
         many, edited},
        {"delete by NULLs",
         [&] {
             d().delete_row(db(), "loose", Json{{"a", nullptr}, {"b", nullptr}, {"c", "v"}});
         },
         "", "0\t-\ty\n0\t-\ty\n1\tset\tx\n2\tb\tw\n3\tb\tz\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure_text(c.call), c.refusal.empty() ? "<no error>" : c.refusal);
        EXPECT_EQ(s().client("SELECT COALESCE(a, 0), COALESCE(b, '-'), COALESCE(c, "
                             "'-') FROM loose ORDER BY 1, 2, 3"),
                  c.held);
    }
}

// Writing the values a row already holds matched the row: no refusal, also
// where the server would count only the rows whose values changed.
TEST_P(SharedFaults, WritingTheValuesARowHoldsIsNoRefusal) {
    s().run_all({"CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, v "
                 "VARCHAR(10), n INTEGER)",
                 "INSERT INTO t VALUES (1, 'same', NULL)"});
    EXPECT_EQ(failure_text([&] { d().update_row(db(), "t", Json{{"id", 1}}, Json{{"v", "same"}}); }), "<no error>");
    EXPECT_EQ(failure_text([&] {
                  d().update_row(db(), "t", Json{{"id", 1}, {"v", "same"}}, Json{{"v", "same"}, {"n", nullptr}});
              }),
              "<no error>");
    EXPECT_EQ(s().client("SELECT id, v, COALESCE(n, -1) FROM t"), "1\tsame\t-1\n");
}

// Values the server would compare by converting the column's text ('abc' =
// 0 holds on MySQL, as does 1 = '1 OR 1=1'): bound as the column's kind
// they find only their own row, or none and are refused. PostgreSQL refuses
// the mismatched kinds itself.
TEST_P(SharedFaults, KeyValuesOfTheWrongKindFindOnlyTheirOwnRow) {
    s().run_all({"CREATE TABLE codes (code VARCHAR(10) NOT NULL PRIMARY KEY, v INTEGER)",
                 "INSERT INTO codes VALUES ('abc', 1), ('def', 2), ('7', 3)",
                 "CREATE TABLE nums (id INTEGER NOT NULL PRIMARY KEY, v INTEGER)",
                 "INSERT INTO nums VALUES (1, 1), (2, 2)"});
    struct Case {
        std::string what;
        std::function<void()> call;
        std::string codes_after;
        std::string nums_after;
        bool finds_row;
    };
    const std::string codes = "7\t3\nabc\t1\ndef\t2\n";
    const std::string nums = "1\t1\n2\t2\n";
    const std::vector<Case> cases = {
        {"number for a text key",
         [&] {
             d().delete_row(db(), "codes", Json{{"code", 0}});
         },
         codes, nums, false},
        {"update with a number for a text key",
         [&] {
             d().update_row(db(), "codes", Json{{"code", 0}}, Json{{"v", 9}});
         },
         codes, nums, false},
        {"text that reads as a condition",
         [&] {
             d().delete_row(db(), "nums", Json{{"id", "1 OR 1=1"}});
         },
         codes, nums, false},
        {"text with a number in front",
         [&] {
             d().delete_row(db(), "nums", Json{{"id", "1abc"}});
         },
         codes, nums, false},
        {"an integer key as text",
         [&] {
             d().delete_row(db(), "nums", Json{{"id", "2"}});
         },
         codes, "1\t1\n", true},
        {"the number that is the text",
         [&] {
             d().delete_row(db(), "codes", Json{{"code", 7}});
         },
         "abc\t1\ndef\t2\n", "1\t1\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = failure_text(c.call);
        // PostgreSQL's own refusal of a text = bigint comparison, or of '1 OR 1=1'
        // as an integer.
        const bool refused_by_server = family() == Family::Postgres && starts_with(text, "Database error: ");
        if (refused_by_server) continue;
        EXPECT_EQ(text, c.finds_row ? "<no error>" : std::string("Invalid input: ") + kKeyMatchedNoneText);
        EXPECT_EQ(s().client("SELECT code, v FROM codes ORDER BY code"), c.codes_after);
        EXPECT_EQ(s().client("SELECT id, v FROM nums ORDER BY id"), c.nums_after);
    }
    EXPECT_EQ(s().client("SELECT id, v FROM nums ORDER BY id"), "1\t1\n");
}

// ---- transactions in free queries
// ------------------------------------------------------

TEST_P(SharedFaults, TransactionsCannotSpanFreeQueries) {
    s().run_all({"CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, v INTEGER)", "INSERT INTO t VALUES (8, 1)"});
    const std::string left_open = std::string("Database error: ") + kTransactionLeftOpenText;
    // BEGIN alone is refused (and undone); what follows is committed on its own.
    EXPECT_EQ(failure_text([&] { s().run("BEGIN"); }), left_open);
    EXPECT_EQ(s().run("UPDATE t SET v = 2 WHERE id = 8").affected_rows, 1u);
    EXPECT_EQ(s().client("SELECT v FROM t"), "2\n");

    struct Case {
        std::string query;
        std::string text;  // the refusal, empty for success
        std::string held;  // v afterwards
    };
    // The server engines take one statement per query, so there a
    // transaction can only be left open, never finished in the same query.
    std::vector<Case> cases;
    switch (family()) {
        case Family::Postgres: cases = {{"START TRANSACTION ISOLATION LEVEL SERIALIZABLE", left_open, "2\n"}}; break;
        case Family::MySql:
            // With autocommit off a session is always inside a transaction.
            cases = {{"START TRANSACTION", left_open, "2\n"},
                     {"SET autocommit = 0", std::string("Database error: ") + kAutocommitLeftOffText, "2\n"}};
            break;
        case Family::Sqlite:
            cases = {
                {"BEGIN; UPDATE t SET v = 904 WHERE id = 8", left_open, "2\n"},
                {"BEGIN; UPDATE t SET v = 905 WHERE id = 8; COMMIT", "", "905\n"},
                {"BEGIN; UPDATE t SET v = 906 WHERE id = 8; ROLLBACK", "", "905\n"},
                {"SAVEPOINT a; UPDATE t SET v = 907 WHERE id = 8", left_open, "905\n"},
                // What committed before the transaction, or before a failure, stays,
                // and the text says so.
                {"UPDATE t SET v = 908 WHERE id = 8; BEGIN",
                 "Database error: The query left a transaction open; what ran inside "
                 "it was rolled back. Statement 1 "
                 "of the query had already been committed and stays. Put BEGIN and "
                 "COMMIT in the same query.",
                 "908\n"},
                {"UPDATE t SET v = 909 WHERE id = 8; BEGIN; COMMIT; BEGIN; UPDATE t "
                 "SET v = 910 WHERE id = 8",
                 "Database error: The query left a transaction open; what ran inside "
                 "it was rolled back. Statements "
                 "1 to 3 of the query had already been committed and stay. Put BEGIN "
                 "and COMMIT in the same query.",
                 "909\n"},
                {"UPDATE t SET v = 911 WHERE id = 8; UPDATE missing SET v = 1; UPDATE "
                 "t SET v = 912 WHERE id = 8",
                 "Database error: no such table: missing\nStatement 1 of the query had "
                 "already been committed and "
                 "stays; statement 2 failed and nothing after it ran.",
                 "911\n"},
                {"BEGIN; UPDATE t SET v = 913 WHERE id = 8; UPDATE missing SET v = 1",
                 "Database error: no such table: missing", "911\n"},
            };
            break;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(failure_text([&] { s().run(c.query); }), c.text.empty() ? "<no error>" : c.text);
        EXPECT_EQ(s().client("SELECT v FROM t"), c.held);
    }
    // The one pooled connection comes back outside any transaction, autocommit
    // on.
    ostrel_lib::db::pool::Settings one;
    one.max_connections = 1;
    auto driver = s().another_driver(one);
    EXPECT_EQ(failure_text([&] { driver->execute_query("BEGIN", db()); }), left_open);
    driver->update_row(db(), "t", Json{{"id", 8}}, Json{{"v", 3}});
    EXPECT_EQ(s().client("SELECT v FROM t"), "3\n");
}

// A procedure commits what it runs outside a transaction as it goes; how much
// of it did is not known from outside, so the texts say that it may stay.
TEST_P(SharedFaults, ProcedureTextsSayWhatMayStayCommitted) {
    if (family() == Family::Sqlite) GTEST_SKIP() << "SQLite has no procedures";
    s().run_all({"CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, v INTEGER)", "INSERT INTO t VALUES (1, 0), (2, 0)"});
    const std::string stays_open =
        "Database error: The query left a transaction open; what ran inside it was rolled back. Work committed "
        "inside the procedure before the transaction began may stay. Put BEGIN and COMMIT in the same query.";
    const std::string stays_failed = "\nWork committed inside the procedure before the failure may stay.";
    struct Case {
        std::string procedure;  // run first
        std::string call;
        std::string text_begins;  // of the refusal
        std::string text_ends;
        std::string held;  // id and v of t afterwards
    };
    std::vector<Case> cases;
    if (family() == Family::MySql) {
        cases = {
            {"CREATE PROCEDURE p() BEGIN UPDATE t SET v = 1 WHERE id = 1; START TRANSACTION; "
             "UPDATE t SET v = 1 WHERE id = 2; END",
             "CALL p()", stays_open, "", "1\t1\n2\t0\n"},
            {"CREATE PROCEDURE p2() BEGIN UPDATE t SET v = 2 WHERE id = 1; INSERT INTO missing VALUES (1); END",
             "CALL p2()", "Database error: ", e().missing_table_words + stays_failed, "1\t2\n2\t0\n"},
        };
    } else {
        cases = {
            {"CREATE PROCEDURE p() LANGUAGE plpgsql AS $$ BEGIN UPDATE t SET v = 1 WHERE id = 1; COMMIT; "
             "UPDATE t SET v = 1 WHERE id = 2; RAISE EXCEPTION 'boom'; END $$",
             "CALL p()", "Database error: ", "boom" + stays_failed, "1\t1\n2\t0\n"},
            {"SELECT 1",
             "DO $$ BEGIN UPDATE t SET v = 3 WHERE id = 1; COMMIT; UPDATE t SET v = 3 WHERE id = 2; "
             "RAISE EXCEPTION 'bang'; END $$",
             "Database error: ", "bang" + stays_failed, "1\t3\n2\t0\n"},
        };
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        s().run(c.procedure);
        const std::string text = failure_text([&] { s().run(c.call); });
        EXPECT_TRUE(starts_with(text, c.text_begins)) << text;
        EXPECT_TRUE(text.size() >= c.text_ends.size() && text.ends_with(c.text_ends)) << text;
        EXPECT_EQ(s().client("SELECT id, v FROM t ORDER BY id"), c.held);
    }
}

// ---- round trips
// -------------------------------------------------------------------------

struct RoundTrip {
    std::string type;     // of the column c
    std::string literal;  // what the server is given first
    Json shown;           // what a page shows for it
    std::string held;     // what the server's client shows for `held_as`
    std::string held_as;  // an expression of c
};

std::vector<RoundTrip> round_trips(Family family) {
    switch (family) {
        case Family::Postgres:
            return {
                {"float8", "'NaN'", "NaN", "NaN", "c::text"},
                {"float8", "'Infinity'", "Infinity", "Infinity", "c::text"},
                {"float4", "'-Infinity'", "-Infinity", "-Infinity", "c::text"},
                // JSON cells are their documents' texts, which a json
                // column keeps byte for byte: spacing, 1.10, every digit.
                {"jsonb", "'{\"n\": 12345678901234567890123}'", "{\"n\": 12345678901234567890123}",
                 "{\"n\": 12345678901234567890123}", "c::text"},
                {"json", "'[12345678901234567890123,  1.10]'", "[12345678901234567890123,  1.10]",
                 "[12345678901234567890123,  1.10]", "c::text"},
                {"jsonb", "'{\"a\": [1, \"x\", null]}'", "{\"a\": [1, \"x\", null]}", "{\"a\": [1, \"x\", null]}",
                 "c::text"},
                {"jsonb", "'\"5\"'", "\"5\"", "string", "jsonb_typeof(c)"},
                {"jsonb", "'null'", "null", "null", "jsonb_typeof(c)"},
                {"bytea", "'\\x00ff'", "\\x00ff", "00ff", "encode(c, 'hex')"},
            };
        case Family::MySql:
            return {
                {"TINYINT(1)", "2", 2, "2", "c"},
                {"TINYINT(1)", "1", true, "1", "c"},
                {"TINYINT(1)", "-1", -1, "-1", "c"},
                {"TIMESTAMP(3) NULL", "'2038-01-19 03:14:07.999'", "2038-01-19 03:14:07.999", "2147483647.999",
                 "UNIX_TIMESTAMP(c)"},
                {"DATETIME(3)", "'2024-05-01 10:20:30.5'", "2024-05-01 10:20:30.500", "2024-05-01 10:20:30.500", "c"},
                {"BIT(8)", "b'10000001'", "b'10000001'", "129", "c + 0"},
                {"VARBINARY(4)", "0x00ff", "0x00ff", "00FF", "HEX(c)"},
                {"BLOB", "0x00ff41", "0x00ff41", "00FF41", "HEX(c)"},
            };
        case Family::Sqlite: break;
    }
    return {
        {"BLOB", "X'00ff'", "X'00ff'", "blob:00FF", "typeof(c) || ':' || hex(c)"},
        {"BLOB", "X''", "X''", "blob:", "typeof(c) || ':' || hex(c)"},
        {"TEXT", "'X''41'''", "X'41'", "text:X'41'", "typeof(c) || ':' || c"},
        {"REAL", "1e999", "Inf", "real:Inf", "typeof(c) || ':' || c"},
        {"DOUBLE", "-1e999", "-Inf", "real:-Inf", "typeof(c) || ':' || c"},
        {"TEXT", "'Inf'", "Inf", "text:Inf", "typeof(c) || ':' || c"},
    };
}

// Read, written back through update_row, inserted through insert_row: the
// server holds what it held, and the page shows it the same again.
TEST_P(SharedFaults, ShownValuesSurviveBeingWrittenBack) {
    int table = 0;
    for (const auto& c : round_trips(family())) {
        SCOPED_TRACE(c.type + " " + c.literal);
        const std::string name = "rt" + std::to_string(table++);
        s().run_all({"CREATE TABLE " + name + " (id INTEGER NOT NULL PRIMARY KEY, c " + c.type + ")",
                     "INSERT INTO " + name + " VALUES (1, " + c.literal + ")"});
        const auto read = d().get_rows(db(), name, 10, 0, {}).rows();
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].at(1), c.shown);
        const Json& sent = read[0].at(1);
        d().update_row(db(), name, Json{{"id", 1}}, Json{{"c", sent}});
        d().insert_row(db(), name, Json{{"id", 2}, {"c", sent}});
        EXPECT_EQ(s().client("SELECT " + c.held_as + " FROM " + name + " ORDER BY id"), c.held + "\n" + c.held + "\n");
        const auto again = d().get_rows(db(), name, 10, 0, {}).rows();
        ASSERT_EQ(again.size(), 2u);
        for (const auto& row : again) EXPECT_EQ(row.at(1), c.shown);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, SharedFaults, testing::ValuesIn(all_engines()), engine_name);

}  // namespace
}  // namespace ostrel_test
