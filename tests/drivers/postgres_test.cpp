// PostgreSQL driver behaviour that only this dialect has: foreign keys that
// share a name, column changes that apply whole or not at all, defaults as
// escaped literals, NUL refusal, connections left inside a transaction,
// cells the server writes as text, integers beyond 64 bits, the reply limit,
// the TLS modes, the pool's time-out, Unix sockets and the environment the
// connection options are seeded from.
//
// Runs against the PostgreSQL that tests/servers.sh starts (source the
// build/test-servers.env it writes).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/postgres/cockroachdb.hpp"
#include "db/postgres/driver.hpp"
#include "engines.hpp"
#include "stall_server.hpp"

namespace {

using namespace std::chrono_literals;
using ostrel_lib::AppError;
using ostrel_lib::ErrorKind;
using ostrel_test::failure_of;
using ostrel_lib::Json;
using ostrel_lib::db::QueryResult;
using ostrel_lib::db::pool::Settings;
using ostrel_lib::db::postgres::PostgresDriver;
using ostrel_lib::db::types::ConnectionConfig;
using ostrel_lib::db::types::DriverType;
using ostrel_lib::db::types::FilterCondition;
namespace postgres = ostrel_lib::db::postgres;

using TestServer = ostrel_test::ServerAddress;

// The server's Unix-socket directory: named by the environment, or found
// beside the CA file in the layout tests/servers.sh creates.
std::string socket_directory(const TestServer& server) {
    // A set variable wins even over a usable CA path; getenv gives null just for an unset one, so
    // a variable set to nothing is returned as an empty directory rather than falling through to
    // the layout below.
    if (const char* named = std::getenv("OSTREL_TEST_PG_SOCKET_DIR")) return named;
    // The two parent_path calls climb from the CA file to its directory and then one level higher,
    // so a ca_file of /b/tls/ca.pem gives /b/pg/sock.
    return (std::filesystem::path(server.ca_file).parent_path().parent_path() / "pg" / "sock").string();
}

// An absent mode is handed on as absent instead of being filled in here, which lets a test check
// how the driver connects when the saved connection names no mode at all.
ConnectionConfig config_for(const TestServer& server, std::optional<std::string> ssl_mode = std::nullopt) {
    return ostrel_test::server_connection(DriverType::Postgres, "pg-test", server, std::move(ssl_mode));
}

// Changes the acquire limit and leaves the other settings at their defaults. Tests whose
// connection cannot succeed use it to bound how long they wait.
Settings short_acquire(std::chrono::milliseconds acquire) {
    Settings settings;
    settings.acquire_timeout = acquire;
    return settings;
}

Json first_cell(const QueryResult& result) {
    if (result.rows().empty() || result.rows().front().empty()) return Json("<no rows>");
    return result.rows().front().front();
}

// With a start position of 0, rfind can match at index 0 alone, so the rest of a long text is not
// searched.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// ---- fixture: one schema of its own per test ---------------------------------------------

class PostgresTest : public ::testing::Test {
protected:
    // The order matters to TearDown. A fatal failure at the first line returns before driver is
    // set, and GoogleTest then skips the test body but still runs TearDown, which therefore has to
    // cope with a null driver.
    void SetUp() override {
        ASSERT_TRUE(ostrel_test::configured_server(ostrel_test::Server::Postgres, server));
        driver = PostgresDriver::connect(config_for(server));
        // The name holds just lower-case letters, digits and underscores. It can be joined into
        // SQL without quotes and is not changed by the server's folding of unquoted names, so it
        // equals the name the driver is given and the quoted one the DDL tests expect.
        schema = "ostrel_t_" + std::to_string(std::random_device{}());
        sql("CREATE SCHEMA " + schema);
    }

    void TearDown() override {
        // CASCADE is needed because the tests leave their tables, types and rows behind in the
        // schema and rely on this drop to remove them.
        if (driver) sql("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    }

    // Runs the text with the test's own schema as its context, which is what lets the tests write
    // plain names such as parent or t and still not meet the tables of another test.
    QueryResult sql(const std::string& text) { return driver->execute_query(text, schema); }
    Json value_of(const std::string& expression) { return first_cell(sql("SELECT " + expression)); }

    TestServer server;
    std::shared_ptr<PostgresDriver> driver;
    std::string schema;
};

// ---- foreign keys ----------------------------------------------------------------------------

TEST_F(PostgresTest, ForeignKeysThatShareANameStayWithTheirOwnTables) {
    // The two-column key makes the foreign key from child a composite one, so the listing has to
    // pair x with a and y with b by position and not produce all four combinations.
    sql("CREATE TABLE parent (a int, b int, PRIMARY KEY (a, b))");
    sql("CREATE TABLE other (id int PRIMARY KEY)");
    sql("CREATE SCHEMA " + schema + "_far");
    sql("CREATE TABLE " + schema + "_far.remote (id int PRIMARY KEY)");
    // This name is used again in the next table. A lookup that joined the catalogs on schema and
    // constraint name alone would mix the two: child would appear to reference other, and second
    // would appear to reference parent.
    sql("CREATE TABLE child (x int, y int, CONSTRAINT fk_same FOREIGN KEY (x, y) REFERENCES parent (a, b))");
    sql("CREATE TABLE second (u int CONSTRAINT fk_same REFERENCES other (id), "
        "r int CONSTRAINT fk_far REFERENCES " +
        schema + "_far.remote (id))");

    // The keys are flattened to plain text rows so that one comparison covers content, count and
    // order. In the expected list r stands before u although the table declares u first, so the
    // order is not that of declaration.
    std::vector<std::vector<std::string>> listed;
    for (const auto& key : driver->list_foreign_keys(schema))
        listed.push_back({key.table_name, key.column_name, key.referenced_table, key.referenced_column});
    const std::vector<std::vector<std::string>> expected = {
        {"child", "x", "parent", "a"},
        {"child", "y", "parent", "b"},
        {"second", "r", "remote", "id"},
        {"second", "u", "other", "id"},
    };
    EXPECT_EQ(listed, expected);

    // The listing gives a composite key one row per column, while the DDL has to gather those rows
    // into a single constraint whose two column lists keep the same order.
    const std::string child = driver->get_table_ddl(schema, "child");
    EXPECT_NE(child.find("  CONSTRAINT \"fk_same\" FOREIGN KEY (\"x\", \"y\") REFERENCES \"" + schema +
                         "\".\"parent\" (\"a\", \"b\")"),
              std::string::npos)
        << child;
    const std::string second = driver->get_table_ddl(schema, "second");
    EXPECT_NE(
        second.find("CONSTRAINT \"fk_same\" FOREIGN KEY (\"u\") REFERENCES \"" + schema + "\".\"other\" (\"id\")"),
        std::string::npos)
        << second;
    // The referenced table lives in another schema than the one being described, so the text has
    // to name that schema; a bare "remote" would not resolve when the DDL is run.
    EXPECT_NE(second.find("CONSTRAINT \"fk_far\" FOREIGN KEY (\"r\") REFERENCES \"" + schema + "_far\".\"remote\""),
              std::string::npos)
        << second;
    // TearDown drops just the fixture's own schema, so this second one is dropped here. CASCADE is
    // needed because fk_far in table second still depends on the remote table.
    sql("DROP SCHEMA " + schema + "_far CASCADE");
}

TEST_F(PostgresTest, TableDdlOfAMissingTableIsRefused) {
    // The table is absent from the catalog, which the driver reports as the caller's invalid input
    // and not as a database error, since no statement of the server has failed.
    const AppError error = failure_of([&] { driver->get_table_ddl(schema, "nope"); });
    EXPECT_EQ(error.kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(error.message(), "Table 'nope' not found");

    sql("CREATE TABLE items (id integer NOT NULL, name varchar(100), PRIMARY KEY (id))");
    // The whole text is compared, so indentation, commas and the lack of a final newline are fixed
    // as well. Types appear in the server's long spelling: varchar(100) comes back as character
    // varying(100).
    EXPECT_EQ(driver->get_table_ddl(schema, "items"),
              "CREATE TABLE \"" + schema +
                  "\".\"items\" (\n  \"id\" integer NOT NULL,\n  \"name\" character varying(100),\n"
                  "  PRIMARY KEY (\"id\")\n);");
}

// ---- column changes ------------------------------------------------------------------------------

TEST_F(PostgresTest, ModifyColumnAppliesWholeOrNotAtAll) {
    // The NULL in row 2 is what makes the later NOT NULL impossible, while both values can be
    // converted to TEXT, so the two halves of the change have different outcomes.
    sql("CREATE TABLE t (id int PRIMARY KEY, v varchar(10))");
    sql("INSERT INTO t VALUES (1, '12'), (2, NULL)");

    // The type change would pass, the NOT NULL cannot: neither may stay.
    const AppError refused =
        failure_of([&] { driver->modify_column(schema, "t", "v", "TEXT", false, std::string("7")); });
    EXPECT_EQ(refused.kind(), ErrorKind::Database);
    // The listing is read back from the server after the refusal. Had the type change been
    // committed on its own, the type would now be text; had the default or the NOT NULL been half
    // applied, the later steps would start from another table.
    auto columns = driver->list_columns(schema, "t");
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[1].data_type, "character varying");
    EXPECT_TRUE(columns[1].is_nullable);

    // The same change with NULL allowed goes through, which shows that the refusal above came from
    // the NOT NULL and not from the type or the default.
    driver->modify_column(schema, "t", "v", "TEXT", true, std::string("7"));
    columns = driver->list_columns(schema, "t");
    EXPECT_EQ(columns[1].data_type, "text");
    // Leaving v out makes the server fill in the new default, so reading "7" back proves that the
    // default was stored along with the type.
    sql("INSERT INTO t (id) VALUES (3)");
    EXPECT_EQ(first_cell(sql("SELECT v FROM t WHERE id = 3")), Json("7"));
    // The next edit on the pool commits normally: nothing was left open.
    driver->insert_row(schema, "t", Json{{"id", 4}});
    // A second driver has a connection of its own and sees committed rows only. The count of 4 is
    // made up of the two first rows, the one with the default and the inserted id 4; a transaction
    // still open on the first driver would hide the last.
    auto fresh = PostgresDriver::connect(config_for(server));
    EXPECT_EQ(first_cell(fresh->execute_query("SELECT count(*) FROM t", schema)), Json(4));
}

TEST_F(PostgresTest, DefaultsAreEscapedLiterals) {
    // The table starts with id alone, so each of the other columns and its default come from
    // add_column and not from SQL written in the test.
    sql("CREATE TABLE t (id int PRIMARY KEY)");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"quoted", "O'Brien \"x\" \\ 100%"},
        {"empty", ""},
        {"dollars", "$1 $$ ); DROP TABLE t; --"},
    };
    // An empty fallback is a default of its own, not the lack of one: treated as absent it would
    // leave NULL in the row instead of the empty text expected below. The dollars case would break
    // a statement that relied on dollar quoting or on parameter markers.
    for (const auto& [column, fallback] : cases) driver->add_column(schema, "t", column, "TEXT", true, fallback);
    // The default is passed as the text "5" but is expected back as the number 5, so the server
    // converts the escaped literal to the column's type.
    driver->add_column(schema, "t", "counted", "integer", false, std::string("5"));
    driver->insert_row(schema, "t", Json{{"id", 1}});
    const QueryResult row = sql("SELECT quoted, empty, dollars, counted FROM t");
    ASSERT_EQ(row.rows().size(), 1u);
    // Just id was inserted, so these four cells are the defaults as the server evaluated them,
    // which shows that the quotes, the backslash and the dollars survived the way into the DDL and
    // back.
    EXPECT_EQ(row.rows()[0], Json::array({cases[0].second, "", cases[2].second, 5}));

    driver->modify_column(schema, "t", "quoted", "TEXT", true, std::string("it's"));
    driver->insert_row(schema, "t", Json{{"id", 2}});
    EXPECT_EQ(first_cell(sql("SELECT quoted FROM t WHERE id = 2")), Json("it's"));
}

// ---- NUL bytes -----------------------------------------------------------------------------------

TEST_F(PostgresTest, NulBytesAreRefusedBeforeAnythingIsSent) {
    sql("CREATE TABLE t (id int PRIMARY KEY, v text)");
    // The explicit length is needed: built from the pointer alone, the string would stop at the
    // NUL and hold just "a", and none of the calls below would have anything to refuse.
    const std::string with_nul("a\0b", 3);
    // Text reaches the client library as C strings, which end at the first NUL. Without the check
    // the first call would run as a plain SELECT 1, and the others would store or compare a
    // shortened "a", so the listed entry points are tried one by one.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"query text", [&] { driver->execute_query("SELECT 1" + std::string(1, '\0') + "; DROP TABLE t", schema); }},
        {"inserted value",
         [&] {
             driver->insert_row(schema, "t", Json{{"id", 1}, {"v", with_nul}});
         }},
        {"updated value",
         [&] {
             driver->update_row(schema, "t", Json{{"id", 1}}, Json{{"v", with_nul}});
         }},
        {"filter value",
         [&] {
             driver->get_rows(schema, "t", 10, 0, {FilterCondition{"AND", "v", "eq", with_nul}});
         }},
        {"column default", [&] { driver->add_column(schema, "t", "w", "TEXT", true, with_nul); }},
        {"catalog name", [&] { driver->list_tables(with_nul); }},
    };
    for (const auto& [what, call] : calls) {
        const AppError error = failure_of(call);
        EXPECT_EQ(error.kind(), ErrorKind::InvalidInput) << what;
        EXPECT_NE(error.message().find("NUL"), std::string::npos) << what << ": " << error.message();
    }
    // The error alone would not show that nothing reached the server. An empty table that still
    // exists, with its two columns, rules out the DROP, the inserted row and the added column w.
    EXPECT_EQ(first_cell(sql("SELECT count(*) FROM t")), Json(0));
    EXPECT_EQ(driver->list_columns(schema, "t").size(), 2u);
}

// ---- cells -------------------------------------------------------------------------------------

TEST_F(PostgresTest, CellsKeepTheirTypesOrTheServersText) {
    // The type is created in the test's schema, so its cell checks how a type without a built-in
    // name is reported: under its own name as written, while the built-in types are listed in
    // capitals.
    sql("CREATE TYPE mood AS ENUM ('ok', 'sad')");
    struct Case {
        std::string expression;
        std::string data_type;
        Json value;
    };
    // Numerics are texts because a double would lose the scale of 12.50 and the digits of the long
    // value. Fractions of a second have three digits, or six when three cannot hold them: .5 is
    // shown as .500 and .123456 stays. A timestamptz is moved to UTC, so 01:20:30+02 on the first
    // of May becomes 23:20:30 on the last of April.
    const std::vector<Case> cases = {
        {"5::int4", "INT4", 5},
        {"'-9223372036854775808'::int8", "INT8", std::numeric_limits<std::int64_t>::min()},
        {"true", "BOOL", true},
        {"0.1::float4", "FLOAT4", 0.1},
        {"0.1::float8", "FLOAT8", 0.1},
        {"'NaN'::float8", "FLOAT8", "NaN"},
        {"'Infinity'::float8", "FLOAT8", "Infinity"},
        {"'-Infinity'::float4", "FLOAT4", "-Infinity"},
        {"12.50::numeric", "NUMERIC", "12.50"},
        {"'NaN'::numeric", "NUMERIC", "NaN"},
        {"'1000000000000000000000000000000000000000.5'::numeric", "NUMERIC",
         "1000000000000000000000000000000000000000.5"},
        // JSON as its document's text, as the server wrote it (PostgresValues).
        {"'{\"a\": 1}'::jsonb", "JSONB", "{\"a\": 1}"},
        {"'[1,  \"x\"]'::json", "JSON", "[1,  \"x\"]"},
        {"'\"x\"'::json", "JSON", "\"x\""},
        {"'null'::jsonb", "JSONB", "null"},
        {"'12345678901234567890123'::jsonb", "JSONB", "12345678901234567890123"},
        {"'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid", "UUID", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        {"'2024-05-01'::date", "DATE", "2024-05-01"},
        {"'infinity'::date", "DATE", "infinity"},
        {"'0044-03-15 BC'::date", "DATE", "-0043-03-15"},
        {"'12345-01-01'::date", "DATE", "+12345-01-01"},
        {"'10:20:30.5'::time", "TIME", "10:20:30.500"},
        {"'10:20:30.123456'::time", "TIME", "10:20:30.123456"},
        {"'24:00:00'::time", "TIME", "24:00:00"},
        {"'2024-05-01 10:20:30.5'::timestamp", "TIMESTAMP", "2024-05-01 10:20:30.500"},
        {"'-infinity'::timestamp", "TIMESTAMP", "-infinity"},
        {"'2024-05-01 01:20:30+02'::timestamptz", "TIMESTAMPTZ", "2024-04-30T23:20:30+00:00"},
        {"'\\x00ff'::bytea", "BYTEA", "\\x00ff"},
        {"''::bytea", "BYTEA", "\\x"},
        {"'1 day 2 hours'::interval", "INTERVAL", "1 day 02:00:00"},
        {"'192.168.0.1/24'::inet", "INET", "192.168.0.1/24"},
        {"12.5::money", "MONEY", "$12.50"},
        {"ARRAY[1, 2]", "INT4[]", "{1,2}"},
        {"ARRAY['2024-05-01'::date]", "DATE[]", "{2024-05-01}"},
        {"int4range(1, 5)", "INT4RANGE", "[1,5)"},
        {"'10:20:30+02'::timetz", "TIMETZ", "10:20:30+02"},
        {"123::oid", "OID", "123"},
        {"'ok'::mood", "mood", "ok"},
        {"'x'::varchar", "VARCHAR", "x"},
        {"NULL::text", "TEXT", nullptr},
        {"NULL::date", "DATE", nullptr},
    };
    for (const Case& test : cases) {
        // The expression is selected alone, so the result has one column whose reported type can
        // be checked together with the value, even where the value is NULL.
        const QueryResult result = sql("SELECT " + test.expression + " AS v");
        ASSERT_EQ(result.columns.size(), 1u) << test.expression;
        EXPECT_EQ(result.columns[0].data_type, test.data_type) << test.expression;
        // The comparison includes the JSON kind: the number 5 and the text "5" are unequal, so a
        // cell that slipped from number to text fails here although it would look the same to a
        // reader.
        EXPECT_EQ(first_cell(result), test.value) << test.expression << " gave " << first_cell(result).dump();
    }
}

TEST_F(PostgresTest, ValuesBindToTheColumnsTypes) {
    // The columns cover the cases where the JSON kind says less than the column does: dates, UUIDs
    // and numerics arrive as JSON texts, and the server has to read them as the type of the column
    // they go to.
    sql("CREATE TABLE t (id int PRIMARY KEY, d date, u uuid, n numeric(30), big bigint, j jsonb, f float8, b bool)");
    const std::string uuid = "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11";
    driver->insert_row(schema, "t",
                       Json{{"id", 1},
                            {"d", "2024-05-01"},
                            {"u", uuid},
                            {"n", "42"},
                            {"big", 7},
                            {"j", Json{{"k", Json::array({1})}}},
                            {"f", 2.5},
                            {"b", true}});
    // The largest unsigned 64-bit value is about twice what BIGINT holds, so it cannot travel as
    // an int8 parameter, yet numeric(30) has room for it.
    driver->insert_row(schema, "t", Json{{"id", 2}, {"d", nullptr}, {"u", nullptr}, {"n", 18446744073709551615ull}});
    // The key is sent as the text "1" although id is an integer, and the nulls have to become SQL
    // NULL in a date and a uuid column, where an empty text would be refused.
    driver->update_row(schema, "t", Json{{"id", "1"}}, Json{{"d", nullptr}, {"u", nullptr}});
    EXPECT_EQ(sql("SELECT d, u FROM t WHERE id = 1").rows()[0], Json::array({nullptr, nullptr}));
    EXPECT_EQ(first_cell(sql("SELECT n FROM t WHERE id = 2")), Json("18446744073709551615"));

    // A number beyond BIGINT reaches the server exactly; its refusal is its own.
    const AppError too_big = failure_of([&] {
        driver->insert_row(schema, "t", Json{{"id", 3}, {"big", 18446744073709551615ull}});
    });
    // The kind is what tells the two refusals apart: a check made in the driver would be invalid
    // input, while this error comes from the server, which read all the digits and found them too
    // large for the column.
    EXPECT_EQ(too_big.kind(), ErrorKind::Database);
    EXPECT_NE(too_big.message().find("out of range"), std::string::npos) << too_big.message();

    // Filter values are untyped: comparing them with an integer column works.
    const QueryResult page = driver->get_rows(schema, "t", 10, 0, {FilterCondition{"AND", "id", "eq", "1"}});
    ASSERT_EQ(page.rows().size(), 1u);
    EXPECT_EQ(page.rows()[0][0], Json(1));
    // Index 5 is column j, counting from id. The cell is the document's text with the server's own
    // space after the colon, not the compact form in which the value was sent.
    EXPECT_EQ(page.rows()[0][5], Json("{\"k\": [1]}"));
    EXPECT_TRUE(page.columns[0].is_primary_key);

    driver->delete_row(schema, "t", Json{{"id", 2}, {"d", nullptr}});  // the NULL found by IS NULL
    // Both rows hold NULL in d by now, so the id in the key is what picks row 2. Comparing d with
    // = NULL would match nothing and leave a count of 2.
    EXPECT_EQ(first_cell(sql("SELECT count(*) FROM t")), Json(1));
}

TEST(PostgresBinding, EachJsonKindHasItsParameterType) {
    struct Case {
        Json value;
        Oid type;
        std::optional<std::string> text;
    };
    // The limit lies between 9223372036854775807, which still fits int8, and the next number,
    // which is sent untyped so that the server reads the digits as the type the context asks for.
    // A null has no text at all, which keeps it apart from an empty text.
    const std::vector<Case> cases = {
        {nullptr, postgres::kUntypedOid, std::nullopt},
        {true, postgres::kBoolOid, "t"},
        {false, postgres::kBoolOid, "f"},
        {-5, postgres::kInt8Oid, "-5"},
        {9223372036854775807ull, postgres::kInt8Oid, "9223372036854775807"},
        {9223372036854775808ull, postgres::kUntypedOid, "9223372036854775808"},
        {18446744073709551615ull, postgres::kUntypedOid, "18446744073709551615"},
        {2.5, postgres::kFloat8Oid, "2.5"},
        {"text", postgres::kUntypedOid, "text"},
        {Json{{"a", 1}, {"b", Json::array({true})}}, postgres::kJsonbOid, "{\"a\":1,\"b\":[true]}"},
    };
    for (const Case& test : cases) {
        // Binding starts from an empty list and gives back one with a single parameter, so the
        // type and the text can be checked without a server.
        const postgres::Params params = postgres::bind_value({}, test.value);
        ASSERT_EQ(params.size(), 1u);
        EXPECT_EQ(params[0].type, test.type) << test.value.dump();
        EXPECT_EQ(params[0].text, test.text) << test.value.dump();
    }
}

// ---- values written back, on every kind this driver serves ------------------------------------

class PostgresValues : public ostrel_test::ScratchSuite {};

// Picks the engines by family and not by name, so an engine added to that family runs through all
// the PostgresValues tests without a change here.
std::vector<ostrel_test::Engine> postgres_family() {
    std::vector<ostrel_test::Engine> engines;
    for (const auto& engine : ostrel_test::all_engines())
        if (engine.family == ostrel_test::Family::Postgres) engines.push_back(engine);
    return engines;
}

// Years the server writes with an era or five digits are shown with a sign;
// each shown value written back, and used as the key of an update and a
// delete, is what the server held.
TEST_P(PostgresValues, DatesBeyondFourDigitYearsAreWrittenBackAndKeyRows) {
    struct Case {
        std::string type;
        std::vector<std::pair<std::string, std::string>> values;  // a literal, what a page shows for it
    };
    // The era notation has no year zero, so a year n BC is shown as 1 - n: 44 BC becomes -0043 and
    // 1 BC becomes 0000. The values 0001 and 9999 are the last on either side that keep a plain
    // four-digit year, and 10000 is the first with a plus sign.
    const std::vector<Case> cases = {
        {"date",
         {{"0044-03-15 BC", "-0043-03-15"},
          {"0001-06-01 BC", "0000-06-01"},
          {"0001-01-01", "0001-01-01"},
          {"9999-12-31", "9999-12-31"},
          {"10000-01-01", "+10000-01-01"}}},
        {"timestamp",
         {{"0044-03-15 10:20:30.5 BC", "-0043-03-15 10:20:30.500"},
          {"0001-01-01 00:00:00", "0001-01-01 00:00:00"},
          {"9999-12-31 23:59:59", "9999-12-31 23:59:59"},
          {"10000-01-01 00:00:00", "+10000-01-01 00:00:00"}}},
        {"timestamptz",
         {{"0044-03-15 10:20:30.5+00 BC", "-0043-03-15T10:20:30.500+00:00"},
          {"0001-01-01 00:00:00+00", "0001-01-01T00:00:00+00:00"},
          {"9999-12-31 23:59:59+00", "9999-12-31T23:59:59+00:00"},
          {"10000-01-01 00:00:00+00", "+10000-01-01T00:00:00+00:00"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string table = "d_" + c.type;
        // The value is stored twice, as key and as plain column, so that one row tests both
        // finding by it and writing it. The column n is a marker that shows whether an update met
        // its row.
        s().run("CREATE TABLE " + table + " (k " + c.type + " PRIMARY KEY, c " + c.type + ", n INTEGER)");
        for (const auto& [literal, shown] : c.values)
            s().run("INSERT INTO " + table + " VALUES ('" + literal + "', '" + literal + "', 0)");
        // The zone is set in the same client call as the query because a timestamptz is printed in
        // the session's zone; a different setting would otherwise change the text that is
        // compared.
        const std::string held_query = "SET TIME ZONE 'UTC'; SELECT k, c, n FROM " + table + " ORDER BY k";
        const std::string held = s().client(held_query);
        std::string updated = held;
        // Builds the expected text by turning the last field of each line from 0 to 1. The tab and
        // the newline in the pattern keep zeros inside dates and times untouched, and the search
        // can go on from the same position since the replaced text no longer matches.
        for (std::size_t at = updated.find("\t0\n"); at != std::string::npos; at = updated.find("\t0\n", at))
            updated.replace(at, 3, "\t1\n");

        std::map<std::string, std::string> shown_of;
        // Looking rows up by their shown text makes the check independent of the order in which
        // the page lists them. Together with the size check it ties each row to one of the cases.
        for (const auto& [literal, shown] : c.values) shown_of[shown] = literal;
        const auto page = d().get_rows(db(), table, 100, 0, {}).rows();
        ASSERT_EQ(page.size(), c.values.size());
        for (const Json& row : page) {
            EXPECT_EQ(shown_of.count(row.at(0).get<std::string>()), 1u) << row.at(0);
            EXPECT_EQ(row.at(1), row.at(0));
            EXPECT_EQ(ostrel_test::failure_text([&] {
                          // The values come straight from the page, as they would in an edit. The
                          // change of n matters: writing c back unchanged would leave the same
                          // table even if the key had found no row.
                          d().update_row(db(), table, Json{{"k", row.at(0)}}, Json{{"c", row.at(1)}, {"n", 1}});
                      }),
                      "<no error>")
                << row.at(0);
        }
        // One comparison shows two things: n is 1 everywhere, so each key found its row, and c
        // still prints as before, so the shown text was read back as the same moment.
        EXPECT_EQ(s().client(held_query), updated);
        for (const Json& row : page)
            EXPECT_EQ(ostrel_test::failure_text([&] {
                          d().delete_row(db(), table, Json{{"k", row.at(0)}});
                      }),
                      "<no error>")
                << row.at(0);
        // The count shows that the deletes met their rows, which also empties the table for the
        // step below.
        EXPECT_EQ(s().client("SELECT count(*) FROM " + table), "0\n");
        // The table is now filled from the shown texts alone, so equality with the first output
        // proves that the signed years carry all that the server held.
        for (const Json& row : page) d().insert_row(db(), table, Json{{"k", row.at(0)}, {"c", row.at(1)}, {"n", 0}});
        EXPECT_EQ(s().client(held_query), held);
    }
    // A text column keeps such a text as it is.
    s().run("CREATE TABLE d_text (k INTEGER PRIMARY KEY, t TEXT)");
    // The sign is turned back into an era or a long year for date types only; here the column is
    // text, and changing the value would damage what the user typed.
    d().insert_row(db(), "d_text", Json{{"k", 1}, {"t", "-0043-03-15"}});
    d().insert_row(db(), "d_text", Json{{"k", 2}, {"t", "+10000-01-01"}});
    EXPECT_EQ(s().client("SELECT t FROM d_text ORDER BY k"), "-0043-03-15\n+10000-01-01\n");
}

// A constraint's name is unique per table only: another table's foreign key
// named as this table's key is no part of this table's key, for its pages,
// its flags and its DDL, as the server reads the table's own constraints.
TEST_P(PostgresValues, AKeyNamedAsAnotherTablesForeignKeyIsOnlyItsOwnTables) {
    // The server names the unnamed primary key of a a_pkey, and b gives its foreign key that very
    // name. The rows go in as 3, 1, 2 so that an ordered page can be told from insertion order.
    s().run_all({"CREATE TABLE a (id INTEGER PRIMARY KEY, v TEXT)",
                 "CREATE TABLE b (bx INTEGER, CONSTRAINT a_pkey FOREIGN KEY (bx) REFERENCES a (id))",
                 "INSERT INTO a VALUES (3, 'c'), (1, 'a'), (2, 'b')", "INSERT INTO b VALUES (2)"});
    // Confirms the premise before the driver is asked: should the server name the key otherwise,
    // the two names would not clash and the checks below would pass without testing anything.
    ASSERT_EQ(s().client("SELECT conname, pg_get_constraintdef(oid) FROM pg_constraint WHERE conrelid = 'a'::regclass"),
              "a_pkey\tPRIMARY KEY (id)\n");

    const QueryResult page = d().get_rows(db(), "a", 100, 0, {});
    ASSERT_EQ(page.columns.size(), 2u);
    EXPECT_TRUE(page.columns[0].is_primary_key);
    EXPECT_FALSE(page.columns[1].is_primary_key);
    // The rows come back as 1, 2, 3, so the page is ordered by the primary key. If the clash had
    // confused the key's columns, the order could suffer as well as the flags.
    EXPECT_EQ(page.rows(), (std::vector<Json>{Json::array({1, "a"}), Json::array({2, "b"}), Json::array({3, "c"})}));
    std::vector<bool> listed_keys;
    for (const auto& column : d().list_columns(db(), "a")) listed_keys.push_back(column.is_primary_key);
    EXPECT_EQ(listed_keys, (std::vector<bool>{true, false}));

    const std::string ddl = d().get_table_ddl(db(), "a");
    // The closing parenthesis directly after "id" shows that no second column was gathered into
    // the key through the shared name.
    EXPECT_NE(ddl.find("  PRIMARY KEY (\"id\")\n"), std::string::npos) << ddl;
    EXPECT_EQ(d().get_table_ddl(db(), "b").find("PRIMARY KEY"), std::string::npos);
    EXPECT_EQ(d().get_rows(db(), "b", 100, 0, {}).rows(), std::vector<Json>{Json::array({2})});
}

// JSON and JSONB cells are their documents' texts as the server wrote them:
// a document of JSON null is the text null, apart from SQL NULL, a string
// document keeps its quotes, and a json value its spacing, duplicate keys and
// number tokens. Written back as shown, or inserted anew, the server holds
// the same texts; the texts the page sends for an edit are JSON texts, and
// numbers and booleans from other callers are the JSON scalars they name.
TEST_P(PostgresValues, JsonCellsAreTheirServersTextsAndWriteBackUnchanged) {
    // The first four are string documents whose content looks like another kind of JSON; losing
    // the outer quotes would turn "5" into the number 5. The later ones hold what a parser would
    // alter: repeated keys, a number beyond a double, trailing zeros, spacing and an escape.
    const std::vector<std::string> documents = {
        R"("5")",
        R"("true")",
        R"("null")",
        R"("{\"a\": 1}")",
        "5",
        "true",
        "-0",
        R"("text")",
        "null",
        R"({"a": 1,  "a": 2})",
        R"({"big": 1e400})",
        "[12345678901234567890123,  1.10]",
        " {\"z\": \"\\u00e9\"}\n",
    };
    s().run("CREATE TABLE j (id INTEGER PRIMARY KEY, doc jsonb, raw json)");
    for (std::size_t i = 0; i < documents.size(); ++i) {
        // The documents can be wrapped in quotes without escaping because none of them contains a
        // single quote.
        const std::string literal = "'" + documents[i] + "'";
        s().run("INSERT INTO j VALUES (" + std::to_string(i + 1) + ", " + literal + ", " + literal + ")");
    }
    s().run("INSERT INTO j VALUES (99, NULL, NULL)");
    const auto held_of = [&](const std::string& where) {
        // The marker keeps SQL NULL apart from a JSON null, which prints as null. The id is not
        // selected, so that originals and copies under other ids can be compared as text.
        return s().client("SELECT coalesce(doc::text, '<NULL>'), coalesce(raw::text, '<NULL>') FROM j WHERE " + where +
                          " ORDER BY id");
    };
    const std::string held = held_of("id < 100");

    const auto page = ostrel_test::sorted_rows(d().get_rows(db(), "j", 100, 0, {}).rows());
    ASSERT_EQ(page.size(), documents.size() + 1);
    for (std::size_t i = 0; i < documents.size(); ++i) {
        // The raw column must match the input exactly, since json stores the text as given. The
        // doc column is compared with the server's own output instead, because jsonb rewrites its
        // input: {"a": 1,  "a": 2} is kept as {"a": 2}.
        EXPECT_EQ(page[i].at(2), Json(documents[i]));
        EXPECT_EQ(s().client("SELECT doc::text FROM j WHERE id = " + std::to_string(i + 1)),
                  page[i].at(1).get<std::string>() + "\n");
    }
    EXPECT_EQ(page.back().at(1), Json(nullptr));
    EXPECT_EQ(page.back().at(2), Json(nullptr));

    // Each row is written over itself and also copied under its id plus 100, so 1 to 13 and 99
    // gain copies at 101 to 113 and 199. The two ranges queried below do not overlap and list
    // their rows in the same order.
    for (const Json& row : page) {
        d().update_row(db(), "j", Json{{"id", row.at(0)}}, Json{{"doc", row.at(1)}, {"raw", row.at(2)}});
        d().insert_row(db(), "j", Json{{"id", row.at(0).get<int>() + 100}, {"doc", row.at(1)}, {"raw", row.at(2)}});
    }
    EXPECT_EQ(held_of("id < 100"), held);
    EXPECT_EQ(held_of("id >= 100"), held);

    // Edited: texts the page sends, then values other callers send.
    const std::vector<std::pair<Json, std::string>> edits = {
        {"43", "number 43"},
        {"\"43\"", "string \"43\""},
        {"null", "null null"},
        {nullptr, "<NULL> <NULL>"},
        {"[1e400, \"x\"]", "array [1e400, \"x\"]"},
        {5, "number 5"},
        {true, "boolean true"},
        {ostrel_lib::parse_keeping_exact_numbers("123456789012345678901234567890"),
         "number 123456789012345678901234567890"},
        {Json{{"k", "v"}}, "object {\"k\":\"v\"}"},
    };
    // The cases separate what was sent from what it means: the text 43 is a JSON number and needs
    // inner quotes to be a string, while the text null is a JSON null and a null value is SQL
    // NULL.
    for (const auto& [sent, stored] : edits) {
        SCOPED_TRACE(sent.dump());
        // Edits go to the json column because it keeps the text it receives, so the stored value
        // shows exactly what the driver sent.
        d().update_row(db(), "j", Json{{"id", 1}}, Json{{"raw", sent}});
        // Both halves need their own fallback: joining NULL to a text gives NULL, so without them
        // the SQL NULL case would print nothing that names it.
        EXPECT_EQ(s().client("SELECT coalesce(json_typeof(raw), '<NULL>') || ' ' || coalesce(raw::text, '<NULL>') "
                             "FROM j WHERE id = 1"),
                  stored + "\n");
    }
    // The word without quotes is not a JSON document. It is passed on as it is and refused by the
    // server, where quoting it silently would have stored a string the caller did not send.
    EXPECT_NE(ostrel_test::failure_text([&] {
                  d().update_row(db(), "j", Json{{"id", 1}}, Json{{"doc", "text"}});
              }).find("invalid input syntax for type json"),
              std::string::npos);
}

// The DDL text names each column's own type: arrays, enums and domains as
// psql takes them, types outside pg_catalog with their schema, so the text
// builds the same table in another schema whatever the search path.
TEST_P(PostgresValues, TableDdlNamesArrayEnumAndDomainTypesAsTheServerTakesThem) {
    // These two schemas stand beside the one the suite provides, one for a type that lives
    // elsewhere and one for the rebuilt table, so the test drops both itself.
    const std::string far = db() + "_far";
    const std::string copy = db() + "_copy";
    // The list mixes element types, domains and enums with their arrays, since an array type has
    // its own catalog entry and needs its element's schema and quoting. A name such as "Odd Mood"
    // is lost without quotes.
    s().run_all({"CREATE SCHEMA " + far, "CREATE TYPE " + far + ".kind AS ENUM ('x', 'y')",
                 "CREATE TYPE mood AS ENUM ('sad', 'happy')", "CREATE TYPE \"Odd Mood\" AS ENUM ('a')",
                 "CREATE DOMAIN posint AS integer CHECK (VALUE > 0)", "CREATE DOMAIN tag_list AS text[]",
                 "CREATE TABLE typed (id integer NOT NULL, tags text[], grid integer[][], names varchar(10)[], "
                 "m mood NOT NULL DEFAULT 'sad', ms mood[], o \"Odd Mood\", p posint, pl posint[], tl tag_list, "
                 "k " +
                     far + ".kind, ks " + far + ".kind[], PRIMARY KEY (id))"});
    const std::string ddl = d().get_table_ddl(db(), "typed");
    const std::string own = db() + ".";
    // The grid column is declared with two dimensions but expected as integer[], because the
    // server does not record the number of dimensions in a column's type. The default of m names
    // its type with the schema too.
    for (const std::string& line : std::vector<std::string>{
             "  \"tags\" text[],", "  \"grid\" integer[],", "  \"names\" character varying(10)[],",
             "  \"m\" " + own + "mood NOT NULL DEFAULT 'sad'::" + own + "mood,", "  \"ms\" " + own + "mood[],",
             "  \"o\" " + own + "\"Odd Mood\",", "  \"p\" " + own + "posint,", "  \"pl\" " + own + "posint[],",
             "  \"tl\" " + own + "tag_list,", "  \"k\" " + far + ".kind,", "  \"ks\" " + far + ".kind[],"})
        EXPECT_NE(ddl.find(line + "\n"), std::string::npos) << line << " in\n" << ddl;

    const std::string header = "CREATE TABLE \"" + db() + "\".\"typed\" (";
    ASSERT_EQ(ddl.rfind(header, 0), 0u) << ddl;
    // Replacing just the opening line moves the table to another schema and leaves the types as
    // the driver wrote them, still naming the schema they were created in.
    const std::string elsewhere = "CREATE TABLE \"" + copy + "\".\"typed\" (" + ddl.substr(header.size());
    // The search path holds the new schema alone, so a type written without its schema, such as a
    // bare mood, would not be found and the table would not be built.
    s().client("CREATE SCHEMA " + copy + "; SET search_path TO " + copy + "; " + elsewhere);
    // The server's catalog is compared instead of the text: name, full type and nullability per
    // column. The condition on attnum leaves out the system columns, whose numbers are negative.
    const auto types_of = [&](const std::string& schema) {
        return s().client(
            "SELECT attname, format_type(atttypid, atttypmod), attnotnull FROM pg_attribute WHERE attrelid = '" +
            schema + ".typed'::regclass AND attnum > 0 ORDER BY attnum");
    };
    EXPECT_EQ(types_of(copy), types_of(db()));
    s().run_all({"DROP SCHEMA " + copy + " CASCADE", "DROP SCHEMA " + far + " CASCADE"});
}

// A type's modifier (a precision, interval fields, a bit length) and a
// collation other than the type's own are part of the table: the DDL text,
// run by psql into another schema, builds columns of the same types and
// collations, so the rows copy back.
TEST_P(PostgresValues, TableDdlKeepsTypeModifiersAndCollations) {
    const std::string far = db() + "_far";
    const std::string copy = db() + "_copy";
    // The columns pair look-alikes that must not be confused: "char" in quotes is a type of its
    // own beside char(3), and dc takes its collation from the domain while dp overrides it.
    s().run_all({"CREATE SCHEMA " + far, "CREATE COLLATION " + far + ".mine FROM \"C\"",
                 "CREATE DOMAIN c_text AS text COLLATE \"C\"",
                 "CREATE TABLE typed (ts timestamp(3), tz timestamptz(0), iv interval second(2), "
                 "ym interval year to month, i3 interval(3), b bit(3), vb varbit(5), t2 time(2) with time zone, "
                 "v varchar(40) COLLATE \"C\" NOT NULL, ch \"char\", p text COLLATE \"POSIX\", "
                 "tags text[] COLLATE \"C\", m text COLLATE " +
                     far + ".mine, dc c_text, dp c_text COLLATE \"POSIX\", f float(10), n numeric(7,2), c char(3))",
                 "INSERT INTO typed VALUES ('2024-05-01 10:20:30.123', '2024-05-01 10:20:30+00', '1.25 seconds', "
                 "'1 year 2 months', '1.125 seconds', B'101', B'11', '10:20:30.25+02', 'x', 'q', 'p', '{a}', 'm', "
                 "'d', 'e', 1.5, 12.5, 'abc')"});
    const std::string ddl = d().get_table_ddl(db(), "typed");
    // The column dc is listed without a collation because C already belongs to its domain, whereas
    // v needs the clause since C is not the default of its type. A collation outside pg_catalog
    // carries its schema.
    for (const std::string& line : std::vector<std::string>{
             "  \"ts\" timestamp(3) without time zone,", "  \"iv\" interval second(2),", "  \"b\" bit(3),",
             "  \"v\" character varying(40) COLLATE \"C\" NOT NULL,", "  \"ch\" \"char\",",
             "  \"m\" text COLLATE " + far + ".mine,", "  \"dc\" " + db() + ".c_text,"})
        EXPECT_NE(ddl.find(line + "\n"), std::string::npos) << line << " in\n" << ddl;

    const std::string header = "CREATE TABLE \"" + db() + "\".\"typed\" (";
    ASSERT_EQ(ddl.rfind(header, 0), 0u) << ddl;
    const std::string elsewhere = "CREATE TABLE \"" + copy + "\".\"typed\" (" + ddl.substr(header.size());
    s().client("CREATE SCHEMA " + copy + "; SET search_path TO " + copy + "; " + elsewhere);
    // The outer joins are needed because numbers, times and bits have no collation; inner joins
    // would drop those columns from both sides and leave their types unchecked. For them the last
    // field is NULL.
    const auto columns_of = [&](const std::string& schema) {
        return s().client(
            "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, cn.nspname || '.' || co.collname "
            "FROM pg_attribute a LEFT JOIN pg_collation co ON co.oid = a.attcollation LEFT JOIN pg_namespace cn ON "
            "cn.oid = co.collnamespace WHERE a.attrelid = '" +
            schema + ".typed'::regclass AND a.attnum > 0 ORDER BY a.attnum");
    };
    EXPECT_EQ(columns_of(copy), columns_of(db()));
    // The rows copy back into the rebuilt table as they are.
    s().client("INSERT INTO " + copy + ".typed SELECT * FROM " + db() + ".typed");
    // Casting a whole row to text compares all its columns at once, including those that have no
    // equality of their own. Each table holds one row, so a count of 1 means that the copy prints
    // like the original.
    EXPECT_EQ(s().client("SELECT count(*) FROM " + copy + ".typed t JOIN " + db() + ".typed u ON t::text = u::text"),
              "1\n");
    s().run_all({"DROP SCHEMA " + copy + " CASCADE", "DROP SCHEMA " + far + " CASCADE"});
}

// The float a text reads back as: where psql writes a value otherwise than a
// reply's number does (1.6777216e+07, -0), the two name the same float.
std::optional<float> float_of(const std::string& text) {
    float value = 0;
    // from_chars rounds straight to a float and ignores the locale. Going through a double first
    // could round twice and give a neighbouring float.
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text left over counts as a failure, so a value such as 1.5x gives nothing instead of 1.5,
    // and an out-of-range number is not taken for a float.
    if (read.ec != std::errc{} || read.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

bool same_float(const std::string& a, const std::string& b) {
    const auto x = float_of(a), y = float_of(b);
    // The bytes are compared because == holds 0 and -0 to be equal, and the sign of zero is one of
    // the cases. Two texts that cannot be read do not count as the same float.
    return x && y && std::memcmp(&*x, &*y, sizeof(float)) == 0;
}

// A real holds 32 bits: a cell shows the shortest text that reads back as
// its float, on a page and in a free query, as psql shows it (not the
// digits of the double it widens to), and in a real[] the server's own text.
// Written back as shown, and used as a key, it is the float the row holds.
TEST_P(PostgresValues, RealCellsShowTheShortestTextOfTheirFloat) {
    struct Case {
        std::string literal;
        std::string shown;  // the cell in a reply, where psql's text differs
    };
    // An empty second field means that the reply's number is spelled as psql spells it. The last
    // three differ in form only: a whole number in the reply keeps a decimal point, as in
    // 16777216.0.
    const std::vector<Case> cases = {
        {"0.1", ""},
        {"1.234", ""},
        {"3.4028235e+38", ""},
        {"1e-45", ""},
        {"-1.1754944e-38", ""},
        {"16777216", "16777216.0"},
        {"123456792", "123456792.0"},
        {"-0", "-0.0"},
    };
    s().run("CREATE TABLE r (id integer PRIMARY KEY, f real, fs real[], n integer)");
    s().run("CREATE TABLE rk (k real PRIMARY KEY, n integer)");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string& literal = cases[i].literal;
        s().run("INSERT INTO r VALUES (" + std::to_string(i) + ", '" + literal + "', ARRAY['" + literal + "', '" +
                literal + "']::real[], 0)");
        // The server holds -0 equal to 0 when it compares keys, so that value would not show which
        // of the two was sent; it is left to table r, where rows are found by id.
        if (literal != "-0") s().run("INSERT INTO rk VALUES ('" + literal + "', 0)");
    }
    // The widened value is selected too because it spells out the exact float: a real 0.1 widens
    // to 0.10000000149011612, so a neighbouring float would be visible here.
    const std::string held_query = "SELECT id, f, fs, f::float8 FROM r ORDER BY id";
    const std::string held = s().client(held_query);
    const std::vector<Json> page = d().get_rows(db(), "r", 100, 0, {}).rows();
    // A page and a free query are read separately because both have to show the same cell, whether
    // or not the driver knows the table behind it.
    const std::vector<Json> free = d().execute_query("SELECT id, f, fs FROM r ORDER BY id", db()).rows();
    ASSERT_EQ(page.size(), cases.size());
    ASSERT_EQ(free.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.literal);
        const std::string client = s().client("SELECT f, fs FROM r WHERE id = " + std::to_string(i));
        // The client's output separates columns with a tab, so the text up to the first one is the
        // f cell.
        const std::string client_cell = client.substr(0, client.find('\t'));
        // dump() gives the number as it is written in the reply, which is what the reader sees;
        // comparing the numbers themselves would not notice extra digits or a missing sign of
        // zero.
        EXPECT_EQ(page[i][1].dump(), c.shown.empty() ? client_cell : c.shown);
        EXPECT_TRUE(same_float(page[i][1].dump(), client_cell)) << page[i][1].dump() << " / " << client_cell;
        EXPECT_EQ(free[i][1], page[i][1]);
        // The array cell is a text written by the server, so its elements follow psql's spelling,
        // even where the single cell above is spelled with a decimal point.
        EXPECT_EQ(page[i][2], Json("{" + client_cell + "," + client_cell + "}"));
        EXPECT_EQ(free[i][2], page[i][2]);
        // Both cells are written back as shown. The query after the loop then has to print what it
        // printed before the first update.
        d().update_row(db(), "r", Json{{"id", page[i][0]}}, Json{{"f", page[i][1]}, {"fs", page[i][2]}});
    }
    EXPECT_EQ(s().client(held_query), held);

    const std::string keyed_query = "SELECT k::float8, n FROM rk ORDER BY k";
    std::string keyed = s().client(keyed_query);
    for (std::size_t at = keyed.find("\t0\n"); at != std::string::npos; at = keyed.find("\t0\n", at))
        keyed.replace(at, 3, "\t1\n");
    // A key compared as a double would miss most rows: the double 0.1 is not the value that a real
    // 0.1 widens to. The marker turning to 1 shows that the shown number was taken as a real and
    // found its row.
    for (const Json& row : d().get_rows(db(), "rk", 100, 0, {}).rows())
        EXPECT_EQ(ostrel_test::failure_text([&] {
                      d().update_row(db(), "rk", Json{{"k", row.at(0)}}, Json{{"n", 1}});
                  }),
                  "<no error>")
            << row.at(0);
    EXPECT_EQ(s().client(keyed_query), keyed);
}

// The suite runs once for each engine in the family, and engine_name gives the instances names
// that show which engine failed.
INSTANTIATE_TEST_SUITE_P(PostgresKinds, PostgresValues, testing::ValuesIn(postgres_family()), ostrel_test::engine_name);

// ---- the reply limit -------------------------------------------------------------------------

TEST_F(PostgresTest, AResultBeyondTheReplyLimitStopsWithAnError) {
    // One row of 1 MiB is joined to 600 numbers, which asks for about 600 MiB. The error has to
    // arrive while rows are being read, and its text points the user to LIMIT as the way out.
    const AppError error =
        failure_of([&] { sql("SELECT r FROM (SELECT repeat('x', 1024 * 1024) AS r) one, generate_series(1, 600)"); });
    EXPECT_EQ(error.kind(), ErrorKind::Database);
    EXPECT_NE(error.message().find("too large"), std::string::npos) << error.message();
    EXPECT_NE(error.message().find("LIMIT"), std::string::npos) << error.message();
    // The count path does not keep rows, and the driver goes on working.
    EXPECT_EQ(sql("SELECT 1 FROM generate_series(1, 3)").rows().size(), 3u);
}

// ---- connections -----------------------------------------------------------------------------

struct TlsCase {
    std::optional<std::string> ssl_mode;
    bool encrypted;
};

TEST_F(PostgresTest, TlsModesWithoutCertificateChecks) {
    // The server accepts both kinds of connection, so the modes differ by what is tried first:
    // allow starts without TLS and stays there, prefer starts with it. The outcome of an unknown
    // spelling equals that of an absent mode.
    const std::vector<TlsCase> cases = {
        {"disable", false},   {"allow", false},    {"prefer", true},
        {std::nullopt, true}, {"verify_ca", true},  // the other family's spelling gives the default
        {"require", true},
    };
    for (const TlsCase& test : cases) {
        auto tls_driver = PostgresDriver::connect(config_for(server, test.ssl_mode));
        // The server is asked about this very session, so the answer tells how the connection in
        // use is carried, not what was configured.
        const Json encrypted =
            first_cell(tls_driver->execute_query("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()", {}));
        EXPECT_EQ(encrypted, Json(test.encrypted)) << test.ssl_mode.value_or("<absent>");
    }
}

TEST_F(PostgresTest, VerifyingModesUseTheSystemRootsWithoutPgSslRootCert) {
    // With the variable set, the modes below would check against that root and might connect, so
    // the test stops with an explicit failure instead of giving a misleading one.
    if (std::getenv("PGSSLROOTCERT") != nullptr) FAIL() << "unset PGSSLROOTCERT for this test";
    for (const char* mode : {"verify-ca", "verify-full"}) {
        // The test server's certificate comes from a CA that the system roots do not hold, so both
        // modes have to refuse it before any password or query is sent.
        const AppError error = failure_of([&] { PostgresDriver::connect(config_for(server, mode)); });
        EXPECT_TRUE(starts_with(error.display(), ostrel_test::kTlsFailureText)) << mode << ": " << error.display();
    }
}

// Answers every TLS request with "no", as a server without TLS does.
class ServerWithoutTls {
public:
    ServerWithoutTls() {
        worker_ = std::thread([this] {
            // One client is served and then the thread ends. A negative result means that no
            // client came, as when the object is destroyed unused.
            const int client = listener_.accept_client();
            if (client < 0) return;
            char request[8];
            // A PostgreSQL client asks for TLS with a message of eight bytes and waits for one
            // byte in reply, where N means no. MSG_WAITALL keeps a request that arrives in pieces
            // from being answered early.
            if (::recv(client, request, sizeof request, MSG_WAITALL) == sizeof request) ::send(client, "N", 1, 0);
            // Reads on until the client hangs up. This keeps the connection open, so the failure
            // seen by the driver comes from the N and not from a closed socket.
            char rest[256];
            while (::recv(client, rest, sizeof rest, 0) > 0) {
            }
            ::close(client);
        });
    }
    ~ServerWithoutTls() {
        // The listener is closed before the join so that a worker still waiting for a client can
        // leave; in the other order the join would wait for a client that may not come.
        listener_.close();
        worker_.join();
    }
    std::uint16_t port() const { return listener_.port(); }

private:
    // Declared before the thread, so it exists before the worker uses it and is destroyed after
    // the worker has been joined.
    ostrel_test::LoopbackListener listener_;
    std::thread worker_;
};

TEST(PostgresTls, RequiredTlsAgainstAServerWithoutItFails) {
    TestServer found;
    ASSERT_TRUE(ostrel_test::configured_server(ostrel_test::Server::Postgres, found));
    ServerWithoutTls plain_server;
    ConnectionConfig config = config_for(found, "require");
    config.host = "127.0.0.1";
    config.port = plain_server.port();
    // The limit is long enough for the refusal to come first. A driver that fell back to a plain
    // connection would find a server that says nothing more, and the exact text below would not
    // match.
    const AppError error = failure_of([&] { PostgresDriver::connect(config, short_acquire(5000ms)); });
    EXPECT_EQ(error.display(), std::string(ostrel_test::kTlsFailureText) + "server does not support TLS");
}

TEST_F(PostgresTest, AHostStartingWithASlashIsTheSocketDirectory) {
    ConnectionConfig config = config_for(server, "disable");
    // The path takes the place of the host name while the port stays, since the port is part of
    // the socket file's name inside that directory.
    config.host = socket_directory(server);
    auto local = PostgresDriver::connect(config);
    // The server reports no address for a session over a Unix socket, so NULL proves that the
    // connection did not quietly go over TCP.
    EXPECT_EQ(first_cell(local->execute_query("SELECT inet_server_addr()", {})), Json(nullptr));
    EXPECT_EQ(first_cell(local->execute_query("SELECT current_user", {})), Json(server.user));
    // A socket never carries TLS, so the modes that demand it cannot connect.
    config.ssl_mode = "require";
    EXPECT_EQ(failure_of([&] { PostgresDriver::connect(config); }).display(),
              std::string(ostrel_test::kTlsFailureText) + "server does not support TLS");
}

// A refusal is reported at once with the client's own text, not after the
// acquire limit as the pool's time-out.
TEST(PostgresPool, ARefusingPortFailsWithTheRefusal) {
    TestServer found;
    ASSERT_TRUE(ostrel_test::configured_server(ostrel_test::Server::Postgres, found));
    ConnectionConfig config = config_for(found, "disable");
    config.port = ostrel_test::unused_loopback_port();
    // No short limit is set here, so a driver that kept retrying until its acquire time ran out
    // would end with the time-out text and fail the check on the message.
    const AppError error = failure_of([&] { PostgresDriver::connect(config); });
    EXPECT_EQ(error.kind(), ErrorKind::Database);
    EXPECT_NE(error.message().find("Connection refused"), std::string::npos) << error.message();
}

TEST(PostgresPool, AServerThatNeverAnswersTimesOutWithTheConnectText) {
    TestServer found;
    ASSERT_TRUE(ostrel_test::configured_server(ostrel_test::Server::Postgres, found));
    // Accepts in the kernel's backlog and then says nothing, TLS request or not.
    ostrel_test::LoopbackListener listener;
    // The two modes wait at different points: without TLS the driver waits for the reply to its
    // start-up message, with prefer for the reply to its TLS request. Both waits have to end at
    // the acquire limit.
    for (const char* mode : {"disable", "prefer"}) {
        ConnectionConfig config = config_for(found, mode);
        config.host = "127.0.0.1";
        config.port = listener.port();
        const AppError error = failure_of([&] { PostgresDriver::connect(config, short_acquire(800ms)); });
        EXPECT_EQ(error.message(), ostrel_lib::db::pool::kConnectTimeoutText) << mode;
    }
}

TEST_F(PostgresTest, ServerErrorsCarryTheirMessageAndDetail) {
    sql("CREATE TABLE t (id int PRIMARY KEY)");
    driver->insert_row(schema, "t", Json{{"id", 1}});
    const AppError error = failure_of([&] { driver->insert_row(schema, "t", Json{{"id", 1}}); });
    // The server sends its message and its detail as separate fields; the user needs both, since
    // just the detail names the value that clashed.
    EXPECT_EQ(error.display(), "Database error: duplicate key value violates unique constraint \"t_pkey\"\n"
                               "DETAIL:  Key (id)=(1) already exists.");
}

// A server's error of megabytes reaches the user in its own words, cut
// where every error is, rather than whole at each step to the page.
TEST_F(PostgresTest, AServerErrorOfMegabytesIsCut) {
    // Four times 2 to the 20th gives 4194304 bytes; the expected note below counts what is left of
    // them after the bound.
    const std::size_t size = std::size_t{4} << 20;
    // The long text is passed through the % placeholder because the format string of RAISE is a
    // literal and cannot be computed.
    const AppError error =
        failure_of([&] { sql("DO $$BEGIN RAISE EXCEPTION '%', repeat('y', " + std::to_string(size) + "); END$$"); });
    // The free query's own note on work a procedure committed may follow.
    const std::string shown = "Database error: " + std::string(ostrel_lib::kErrorTextBound, 'y') + "\u2026 (" +
                              std::to_string(size - ostrel_lib::kErrorTextBound) + " more bytes not shown)";
    // One character more than the expected text is compared, so the newline shows that the cut
    // message ends there and is not followed by more of the y's.
    EXPECT_EQ(error.display().substr(0, shown.size() + 1), shown + "\n");
    // Leaves 200 bytes for whatever follows the cut message, which is enough for a note but would
    // expose a second copy of the long text.
    EXPECT_LT(error.display().size(), shown.size() + 200);
}

// ---- pages ---------------------------------------------------------------------------------------

// A page and its flags' listing share one round trip once the listing is
// prepared on the connection; a failed page, or a listing the user's session
// dropped, must neither lose the flags nor cost the connection.
TEST_F(PostgresTest, PagesKeepTheirFlagsAndConnectionAfterFailuresAndDroppedStatements) {
    sql("CREATE TABLE t (id int PRIMARY KEY, v text)");
    sql("INSERT INTO t VALUES (1, 'a'), (2, 'b')");
    // The server process id serves as the identity of the connection: a driver that had thrown the
    // connection away and opened another would report a different number.
    const auto backend = [&] { return first_cell(sql("SELECT pg_backend_pid()")); };
    // The flags come from the listing and the rows from the page, so both halves are checked. A
    // lost listing would leave the rows intact and show up only in the flags.
    const auto expect_page = [&](const char* after) {
        const QueryResult page = driver->get_rows(schema, "t", 10, 0, {});
        ASSERT_EQ(page.rows().size(), 2u) << after;
        ASSERT_EQ(page.columns.size(), 2u) << after;
        EXPECT_TRUE(page.columns[0].is_primary_key) << after;
        EXPECT_FALSE(page.columns[0].is_nullable) << after;
        EXPECT_FALSE(page.columns[1].is_primary_key) << after;
        EXPECT_TRUE(page.columns[1].is_nullable) << after;
    };
    expect_page("the first page");
    // Taken after the first page, so the number belongs to the connection on which the listing has
    // been prepared.
    const Json connection = backend();
    // The empty step makes the second page the first one that can reuse the listing. The next two
    // steps fail while sharing the round trip, and the last two remove the prepared statement
    // behind the driver's back.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"a page", [] {}},
        {"a page the server refused",
         [&] {
             const AppError error = failure_of([&] {
                 driver->get_rows(schema, "t", 10, 0, {FilterCondition{"AND", "id", "eq", std::string("x")}});
             });
             EXPECT_NE(error.message().find("invalid input syntax"), std::string::npos) << error.message();
         }},
        {"a page of a missing table",
         [&] {
             EXPECT_EQ(failure_of([&] { driver->get_rows(schema, "gone", 10, 0, {}); }).kind(), ErrorKind::Database);
         }},
        {"DEALLOCATE ALL", [&] { sql("DEALLOCATE ALL"); }},
        {"DISCARD ALL", [&] { sql("DISCARD ALL"); }},
    };
    // The page is fetched before the process id is compared, because the damage of a step shows
    // when the driver next tries to use the listing.
    for (const auto& [what, step] : steps) {
        step();
        expect_page(what);
        EXPECT_EQ(backend(), connection) << what;
    }
}

// ---- the environment ---------------------------------------------------------------------------

// Runs the DISABLED_ environment tests below in a child process whose
// environment holds the given variables from its start.
int run_child(const std::string& filter, const std::vector<std::string>& variables) {
    // The given variables first: the first of two same-named entries wins.
    std::vector<char*> environment;
    // The pointers refer to the caller's strings, which have to stay alive until exec has read
    // them. The cast is needed for the type that exec expects; the text is not written to.
    for (const std::string& variable : variables) environment.push_back(const_cast<char*>(variable.c_str()));
    // The parent's own variables follow, since the child needs them to find the test server.
    for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
    environment.push_back(nullptr);
    // Built before the fork because the parent may have other threads: between fork and exec the
    // child should not allocate memory, as another thread could have held the allocator's lock.
    const std::string filter_flag = "--gtest_filter=" + filter;
    const pid_t child = ::fork();
    // The child replaces itself with the same test program. _exit is reached when that fails, and
    // it ends the child without running the parent's exit handlers; 127 then fails the parent's
    // comparison with 0.
    if (child == 0) {
        ::execle("/proc/self/exe", "postgres-env-child", filter_flag.c_str(), "--gtest_also_run_disabled_tests",
                 static_cast<char*>(nullptr), environment.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit code, so -1 stands for it and is not mistaken for a
    // pass.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PostgresEnvironment, OnlyTheSeedsApplyAndSessionSettingsStayFixed) {
    TestServer found;
    ASSERT_TRUE(ostrel_test::configured_server(ostrel_test::Server::Postgres, found));
    // The list mixes variables with opposite expectations: some must show up in the session, some
    // must lose to the saved connection, and the rest hold values that would make connecting fail
    // if they were read.
    const std::vector<std::string> variables = {
        "PGSSLROOTCERT=" + found.ca_file,
        "PGAPPNAME=ostrel-seeded",
        "PGOPTIONS=-c search_path=seeded_path -c DateStyle=SQL -c IntervalStyle=sql_standard "
        "-c extra_float_digits=-15 -c bytea_output=escape -c TimeZone=Asia/Tokyo",
        // Replaced by the saved connection:
        "PGHOST=/nonexistent",
        "PGPORT=1",
        "PGUSER=nobody",
        "PGDATABASE=nowhere",
        "PGSSLMODE=disable",
        "PGHOSTADDR=192.0.2.1",
        // libpq's own for every libpq client: they give the date order and
        // the time zone, as they would the database's.
        "PGDATESTYLE=German",
        "PGTZ=Asia/Tokyo",
        // Not seeds: libpq must not read them.
        "PGCLIENTENCODING=LATIN1",
        "PGCONNECT_TIMEOUT=1",
        "PGTARGETSESSIONATTRS=read-only",
        "PGGSSENCMODE=require",
        "PGCHANNELBINDING=require",
        "PGSSLCRL=/nonexistent/crl.pem",
        "PGPASSFILE=/nonexistent/pgpass",
        "PGSSLMINPROTOCOLVERSION=bogus",
        "PGKRBSRVNAME=bogus",
        "PGSSLSNI=bogus",
    };
    // The child's exit code is 0 when its tests pass. The pattern matches both environment tests,
    // and a failure inside them is reported in the child's own output.
    EXPECT_EQ(run_child("PostgresEnvChild.*", variables), 0);
}

class PostgresEnvChild : public PostgresTest {};

// The prefix keeps the test out of ordinary runs, where the seeds are missing and the expected
// settings would not hold; run_child turns such tests on by flag.
TEST_F(PostgresEnvChild, DISABLED_SeededConnection) {
    // Plain TCP even though PGCHANNELBINDING=require and PGSSLMODE would say otherwise.
    auto plain = PostgresDriver::connect(config_for(server, "disable"));
    EXPECT_EQ(first_cell(plain->execute_query("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()", {})),
              Json(false));
    // The seeds set the application name and search path, but the output format stays fixed:
    // DateStyle keeps ISO and takes just the day-first order, so 01/02/2024 is read as the first
    // of February. The timestamptz cell is still shown in UTC although the session's zone is
    // another.
    const std::vector<std::pair<std::string, Json>> cases = {
        {"current_setting('application_name')", "ostrel-seeded"},
        {"current_setting('search_path')", "seeded_path"},
        {"current_setting('DateStyle')", "ISO, DMY"},
        {"current_setting('TimeZone')", "Asia/Tokyo"},
        {"'01/02/2024'::date", "2024-02-01"},
        {"current_setting('client_encoding')", "UTF8"},
        {"current_database()", "postgres"},
        {"'2024-05-01'::date", "2024-05-01"},
        {"'2024-05-01 10:20:30+00'::timestamptz", "2024-05-01T10:20:30+00:00"},
        {"'1 day 2 hours'::interval", "1 day 02:00:00"},
        {"0.1::float8", 0.1},
        {"'\\x00ff'::bytea", "\\x00ff"},
    };
    // No schema is passed, so the seeded search path is not replaced by one from the call.
    for (const auto& [expression, expected] : cases)
        EXPECT_EQ(first_cell(plain->execute_query("SELECT " + expression, {})), expected) << expression;
}

TEST_F(PostgresEnvChild, DISABLED_VerifyingModesUseTheSeededRoot) {
    // The same two modes fail against the system roots in the ordinary run; here the seeded CA
    // file makes both succeed, so the difference lies in the root alone.
    for (const char* mode : {"verify-ca", "verify-full"}) {
        auto verified = PostgresDriver::connect(config_for(server, mode));
        EXPECT_EQ(first_cell(verified->execute_query("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()", {})),
                  Json(true))
            << mode;
    }
    // The certificate names localhost and 127.0.0.1, not the mapped IPv6 form.
    ConnectionConfig wrong_name = config_for(server, "verify-full");
    wrong_name.host = "::ffff:" + server.host;
    const AppError error = failure_of([&] { PostgresDriver::connect(wrong_name); });
    EXPECT_TRUE(starts_with(error.display(), ostrel_test::kTlsFailureText)) << error.display();
    EXPECT_NE(error.message().find("does not match host name"), std::string::npos) << error.message();
    wrong_name.ssl_mode = "verify-ca";  // the name is not checked here
    // The same address connects once the name check is gone, which shows that the refusal above
    // was not caused by the address being unreachable.
    PostgresDriver::connect(wrong_name)->test_connection();
}

// ---- pure helpers -----------------------------------------------------------------------------------

TEST(PostgresLeadingKeyword, SkipsWhiteSpaceAndLeadingComments) {
    // An unclosed block comment is not skipped, so its opening marks become the word. Wide and
    // no-break spaces count as white space in front, while a vertical tab does not end a word and
    // stays inside it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  -- note\n/* block */ select 1", "SELECT"},
        {"\u00a0\u3000SELECT\t1", "SELECT"},
        {"-- only a comment", ""},
        {"/* open select 1", "/*"},
        {"\u017felect 1", "SELECT"},  // the long s upper-cases to S
        {"SELECT\v1", "SELECT\v1"},
        {"with x as (select 1) select * from x", "WITH"},
    };
    for (const auto& [query, word] : cases) EXPECT_EQ(postgres::leading_keyword(query).word, word) << query;
}

TEST(CockroachDatabaseNames, DropsSystemDatabasesAndNonTextRows) {
    // Just the first cell of a row is read, so the owner beside shop is ignored. Null, a number
    // and an empty row are dropped, and the comparison with system names is case-sensitive, which
    // is why System stays. Order and repeats are kept.
    const std::vector<Json> rows = {Json::array({"system"}),        Json::array({"shop", "root"}),
                                    Json::array({nullptr}),         Json::array(),
                                    Json::array({"System"}),        Json::array({5}),
                                    Json::array({"crdb_internal"}), Json::array({"shop"})};
    EXPECT_EQ(postgres::database_names(rows), (std::vector<std::string>{"shop", "System", "shop"}));
}

TEST(PostgresDataTypes, AllowlistHoldsTheFortySevenBaseWords) {
    // The exact size makes an added or removed type fail here, so the list cannot change without
    // this test being changed too.
    EXPECT_EQ(postgres::DATA_TYPES.size(), 47u);
    // A name of two words has to pass as one entry; a refusal would throw and fail the test, so no
    // further check is needed.
    ostrel_lib::db::sql::validate_data_type("double precision", postgres::DATA_TYPES);
    EXPECT_EQ(failure_of([] { ostrel_lib::db::sql::validate_data_type("STRING", postgres::DATA_TYPES); }).kind(),
              ErrorKind::InvalidInput);
}

}  // namespace
