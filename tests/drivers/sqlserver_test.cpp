// The SQL Server driver against the scripted TDS server (there is no SQL
// Server here; tests/servers/tds is proven against tsql and pytds first):
// the statement texts and typed parameters it sends, what it makes of every
// type token, the pool, the encryption modes and certificates.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "await.hpp"
#include "db/connect.hpp"
#include "db/free_queries/free_queries.hpp"
#include "db/guards/guards.hpp"
#include "db/sqlserver/connection.hpp"
#include "db/sqlserver/driver.hpp"
#include "db/sqlserver/options.hpp"
#include "db/sqlserver/values.hpp"
#include "burst_proxy.hpp"
#include "engines.hpp"
#include "db/pool/pool.hpp"
#include "error.hpp"
#include "stall_server.hpp"
#include "tds_server.hpp"

namespace {

using ostrel_lib::AppError;
using ostrel_lib::Json;
using ostrel_lib::db::QueryResult;
using ostrel_lib::db::sqlserver::SqlServerDriver;
using ostrel_lib::db::types::ConnectionConfig;
using ostrel_lib::db::types::DriverType;
using ostrel_lib::db::types::FilterCondition;
using ostrel_test::TdsServer;
using ostrel_test::failure_text;
using ostrel_test::TdsServerOptions;
using ostrel_test::TlsFiles;
namespace sqlserver = ostrel_lib::db::sqlserver;
namespace tds = ostrel_lib::db::sqlserver::tds;

// The fixture keeps no state of its own: a test builds its scripted server and then a driver on
// that server's port, so scripts, recorded statements and pooled sessions do not carry over from
// one test to the next. What the tests do share is the process environment set below.
class SqlServerTest : public ::testing::Test {
protected:
    // gtest runs this once, before the first test of the suite, so the variable is in place before
    // a driver here opens a TLS connection. The last argument of setenv replaces a value the
    // environment may already hold; with the machine's own CA file left in place, the cases that
    // expect a verified certificate would fail.
    static void SetUpTestSuite() {
        // Verifying TLS trusts the suite's CA through the default verify paths.
        setenv("SSL_CERT_FILE", TlsFiles::get().ca.c_str(), 1);
    }
};

// The host is a name and not an address because the certificate check compares it with the
// server's certificate. The encrypt and trust settings stay unset, so a test that says nothing
// about them runs with the driver's defaults. Tests that put a proxy in front of the server pass
// the proxy's port here. Sales is the database a session belongs to until a call names another
// one.
ConnectionConfig config_for_port(std::uint16_t port, const std::string& password = "pw") {
    ConnectionConfig config;
    config.id = "mssql";
    config.name = "mssql";
    config.driver = DriverType::SqlServer;
    config.host = "localhost";
    config.port = port;
    config.username = "ostrel";
    config.password = password;
    config.database = "Sales";
    return config;
}

ConnectionConfig config_for(const TdsServer& server, const std::string& password = "pw") {
    return config_for_port(server.port(), password);
}

// A reply is a list of steps, and this one has a single step, a result set. Json::array is spelled
// out because a nested brace list of name and value pairs would otherwise become an object. Tests
// that need several steps take element [0] of the result and put it beside counts, errors or other
// sets.
Json result_set(Json columns, Json rows) { return Json::array({{{"columns", columns}, {"rows", rows}}}); }
// The type is the text the scripted server understands, for instance "nvarchar(10)", and not the
// name the driver later reports for the column. Callers may add further keys to the object, as the
// code page test does with a collation.
Json column(const std::string& name, const std::string& type) { return {{"name", name}, {"type", type}}; }
// Ties a reply to the full text of one statement. Where a test knows just the beginning of a text,
// it writes the object itself with "prefix" in place of "sql".
Json rule(const std::string& sql, Json reply) { return {{"sql", sql}, {"reply", reply}}; }
// An empty list is a valid script: many tests pass {} and rely on the server still answering the
// login's test statement and the plain operations, so a script needs rules only for the answers a
// test looks at.
Json script(std::vector<Json> rules) { return {{"rules", rules}}; }

// The parameters of a recorded statement as "type=value" texts.
std::vector<std::string> params_of(const Json& statement) {
    // Strings go in bare and other values as their JSON text, so a bigint 7 reads "bigint=7", a
    // bit reads "bit=true" and the text x reads "nvarchar=x" without quotes. The type stays in
    // front because the text "5" and the number 5 would look the same without it.
    std::vector<std::string> out;
    // A record without a "params" entry counts as having no parameters, so the helper works for
    // batches as well as for parameterised requests.
    for (const auto& p : statement.value("params", Json::array()))
        out.push_back(p["type"].get<std::string>() + "=" +
                      (p["value"].is_string() ? p["value"].get<std::string>() : p["value"].dump()));
    return out;
}

// ---- statement texts and parameters ---------------------------------------------------

struct TextCase {
    std::string name;
    // The cases pass lambdas that take auto&, and this signature fixes that parameter as the
    // driver. The return value of the call is dropped; a case is judged by what reached the
    // server.
    std::function<void(SqlServerDriver&)> call;
    std::string sql;  // the first statement sent after the login's test
    // In the order of their numbers, written as params_of writes them: the first entry belongs to
    // @P1, the second to @P2.
    std::vector<std::string> params;
    // The declaration text that goes with the parameters, for example "@P1 bigint,@P2
    // nvarchar(4000)". It is empty for a statement without parameters.
    std::string declared;
};

// Both look-up prefixes stop right before the database name, so they recognise the look-up for
// whichever database a page reads. A test that wants to answer for one database appends its quoted
// name, as the paging test does with "[Sales].".
constexpr std::string_view kFilterTypesLookup = "SELECT COLUMN_NAME, DATA_TYPE FROM ";
constexpr std::string_view kPrimaryKeyLookup = "SELECT kcu.COLUMN_NAME FROM ";

// Tells the driver's own preparatory reads from the statement a case is about. get_ref gives a
// reference into the record without copying the text, and it throws if "sql" is not a string.
bool is_page_lookup(const Json& statement) {
    const auto& sql = statement["sql"].get_ref<const std::string&>();
    return sql.starts_with(kFilterTypesLookup) || sql.starts_with(kPrimaryKeyLookup);
}

// Runs each case against one driver and checks the first parameterised
// request it sent.
void expect_sent(const std::vector<TextCase>& cases) {
    // An edit by key that reached its one row, as the server counts it.
    const Json one_row = Json::array({{{"count", 1}}});
    // An edit by key is accepted when the server counts exactly one row and is otherwise rolled
    // back with an error. Without these two rules the update and delete cases would throw before
    // their texts could be compared.
    TdsServer server(
        script({{{"prefix", "UPDATE "}, {"reply", one_row}}, {{"prefix", "DELETE "}, {"reply", one_row}}}));
    // One driver serves the whole list, so what it has learned about a table in one case is still
    // known in the next. The search below therefore accepts look-ups but does not demand them.
    auto driver = SqlServerDriver::connect(config_for(server));
    for (const auto& c : cases) {
        // The first parameterised request; transaction control goes as batches,
        // and a page's look-ups of its key and its filters' column types come
        // before it.
        std::size_t before = server.records("rpc").size();
        // The count of requests is taken right before this call, so the login's test statement and
        // the earlier cases lie before that index and cannot be mistaken for this case's
        // statement.
        c.call(*driver);
        const auto sent = server.records("rpc");
        while (before < sent.size() && is_page_lookup(sent[before])) ++before;
        // ASSERT and not EXPECT, because the next line reads sent[before], which would lie past
        // the end if the call had sent nothing but look-ups. In a helper, ASSERT leaves the helper
        // alone: the remaining cases are skipped and control returns to the test.
        ASSERT_GT(sent.size(), before) << c.name;
        const Json& first = sent[before];
        EXPECT_EQ(first["sql"], c.sql) << c.name;
        EXPECT_EQ(params_of(first), c.params) << c.name;
        EXPECT_EQ(first["declared"], c.declared) << c.name;
    }
}

// The arguments after the table are the page size and then the offset, so 100 and 200 become
// OFFSET 200 ROWS FETCH NEXT 100 ROWS. T-SQL accepts OFFSET only after an ORDER BY; as the server
// reports no key here, the driver orders by (SELECT NULL), which satisfies the grammar without
// asking for an order.
TEST_F(SqlServerTest, SendsPagesWithTheirFiltersAsParameters) {
    using F = FilterCondition;
    expect_sent({
        {"page without filters",
         [](auto& d) { d.get_rows("db", "t", 100, 200, {}); },
         "SELECT * FROM [db].[dbo].[t] ORDER BY (SELECT NULL) OFFSET 200 ROWS FETCH NEXT 100 ROWS ONLY",
         {},
         ""},
        {"page with LIKE, then OR",
         [](auto& d) {
             // The first filter's joining word is dropped because nothing stands before it, and
             // the second one's lower-case "or" is written as OR. The script names no column
             // types, so "30" travels as text although it looks like a number; with a known int
             // column it would go as a bigint.
             d.get_rows("db", "t", 10, 0, {F{"AND", "name", "like", "a%"}, F{"or", "age", "gt", "30"}});
         },
         "SELECT * FROM [db].[dbo].[t] WHERE [name] LIKE @P1 OR [age] > @P2 ORDER BY (SELECT NULL) OFFSET 0 ROWS "
         "FETCH NEXT 10 ROWS ONLY",
         {"nvarchar=a%", "nvarchar=30"},
         "@P1 nvarchar(4000),@P2 nvarchar(4000)"},
        {"an IS NULL filter takes no number",
         [](auto& d) {
             // Parameter numbers count the values and not the filters: the IS NULL filter has no
             // value, so the second filter gets @P1. Numbering by the filter's position would
             // leave a gap and refer to a parameter that is not declared.
             d.get_rows("db", "t", 1, 0, {F{"AND", "a", "is_null", std::nullopt}, F{"AND", "b", "eq", "x"}});
         },
         "SELECT * FROM [db].[dbo].[t] WHERE [a] IS NULL AND [b] = @P1 ORDER BY (SELECT NULL) OFFSET 0 ROWS FETCH "
         "NEXT 1 ROWS ONLY",
         {"nvarchar=x"},
         "@P1 nvarchar(4000)"},
    });
}

// The JSON kind of a value picks its parameter type: integers go as bigint, booleans as bit,
// fractions as float, texts as nvarchar and objects as their JSON text. NULL is written into the
// statement as a keyword, so it uses up no number. The columns follow the order in which the row
// object lists them, and in an update the numbers of the key continue after those of the data.
TEST_F(SqlServerTest, SendsRowEditsWithTypedParameters) {
    expect_sent({
        {"insert",
         [](auto& d) { d.insert_row("db", "t", Json::parse(R"({"id":1,"name":"x"})")); },
         "INSERT INTO [db].[dbo].[t] ([id], [name]) VALUES (@P1, @P2)",
         {"bigint=1", "nvarchar=x"},
         "@P1 bigint,@P2 nvarchar(4000)"},
        {"insert writes NULL as the keyword and keeps the numbers contiguous",
         [](auto& d) { d.insert_row("db", "t", Json::parse(R"({"a":1,"d":null,"u":null,"x":"y"})")); },
         "INSERT INTO [db].[dbo].[t] ([a], [d], [u], [x]) VALUES (@P1, NULL, NULL, @P2)",
         {"bigint=1", "nvarchar=y"},
         "@P1 bigint,@P2 nvarchar(4000)"},
        {"update: NULL in SET as the keyword, the key after the data",
         [](auto& d) { d.update_row("db", "t", Json::parse(R"({"id":7})"), Json::parse(R"({"a":null,"b":true})")); },
         "UPDATE [db].[dbo].[t] SET [a] = NULL, [b] = @P1 WHERE [id] = @P2",
         {"bit=true", "bigint=7"},
         "@P1 bit,@P2 bigint"},
        {"delete on two key columns",
         [](auto& d) { d.delete_row("db", "t", Json::parse(R"({"id":5,"part":"b"})")); },
         "DELETE FROM [db].[dbo].[t] WHERE [id] = @P1 AND [part] = @P2",
         {"bigint=5", "nvarchar=b"},
         "@P1 bigint,@P2 nvarchar(4000)"},
        // A table without a primary key is keyed by all its columns, NULLs too.
        {"a NULL key is found by IS NULL, without a parameter",
         [](auto& d) { d.delete_row("db", "t", Json::parse(R"({"k":null,"part":"b"})")); },
         "DELETE FROM [db].[dbo].[t] WHERE [k] IS NULL AND [part] = @P1",
         {"nvarchar=b"},
         "@P1 nvarchar(4000)"},
        {"an update by a NULL key numbers on from the data",
         [](auto& d) { d.update_row("db", "t", Json::parse(R"({"part":"b","k":null})"), Json::parse(R"({"a":1})")); },
         "UPDATE [db].[dbo].[t] SET [a] = @P1 WHERE [part] = @P2 AND [k] IS NULL",
         {"bigint=1", "nvarchar=b"},
         "@P1 bigint,@P2 nvarchar(4000)"},
        {"numbers past the signed range, fractions and objects",
         [](auto& d) {
             // The first number is the largest a signed 64-bit integer holds and goes as a bigint.
             // The second is one more, does not fit, and goes as a float, which shows as
             // 9.223372036854776e+18. The raw string is split in two only for its length; the
             // pieces join into one JSON text.
             d.insert_row("db", "t",
                          Json::parse(R"({"a":9223372036854775807,"b":9223372036854775808,"c":1.5,)"
                                      R"("d":-1,"e":{"a":[1,2]}})"));
         },
         "INSERT INTO [db].[dbo].[t] ([a], [b], [c], [d], [e]) VALUES (@P1, @P2, @P3, @P4, @P5)",
         {"bigint=9223372036854775807", "float=9.223372036854776e+18", "float=1.5", "bigint=-1",
          "nvarchar={\"a\":[1,2]}"},
         "@P1 bigint,@P2 float,@P3 float,@P4 bigint,@P5 nvarchar(4000)"},
        // As the command road reads them: the server converts the digits to
        // the column's type exactly, or refuses them.
        {"numbers a double would round go as their digits",
         [](auto& d) {
             // This parser keeps a number that a double would change as its digits.
             // 123456789012345678901234567890 and -9223372036854775809 lie outside the 64-bit
             // range, and 1.50 would come back as 1.5. Such numbers are sent as nvarchar, and the
             // one nested inside the object keeps its digits within the object's JSON text.
             d.insert_row("db", "t",
                          ostrel_lib::parse_keeping_exact_numbers(
                              R"({"n":123456789012345678901234567890,"m":-9223372036854775809,"f":1.50,)"
                              R"("e":{"x":[0.100000000000000000001]}})"));
         },
         "INSERT INTO [db].[dbo].[t] ([n], [m], [f], [e]) VALUES (@P1, @P2, @P3, @P4)",
         {"nvarchar=123456789012345678901234567890", "nvarchar=-9223372036854775809", "nvarchar=1.50",
          "nvarchar={\"x\":[0.100000000000000000001]}"},
         "@P1 nvarchar(4000),@P2 nvarchar(4000),@P3 nvarchar(4000),@P4 nvarchar(4000)"},
    });
}

// Names, types and defaults of a column change stand in the statement itself, since DDL takes no
// parameters for them. Names are put in brackets and a default becomes an N'...' literal with its
// quotes doubled, so it's turns into N'it''s'. The rename is the exception: sp_rename is a
// procedure and receives its names as values. The old name is a bracketed path, while the new one
// goes bare, because brackets would become part of the name.
TEST_F(SqlServerTest, SendsColumnChangesWithTheirTypesAsWritten) {
    // An absent default and an empty one differ: nullopt adds no DEFAULT clause, while "" gives
    // DEFAULT N''. Changing a type and adding a default takes two statements, so they share one
    // transaction; XACT_ABORT makes a run-time error in the second undo the first as well. The
    // type is sent with the user's own spaces, which explains the double spaces around
    // nvarchar(100).
    expect_sent({
        {"add column with a literal default, quotes doubled",
         [](auto& d) { d.add_column("Sales", "Orders", "Note", "NVARCHAR(200)", false, "it's"); },
         "ALTER TABLE [Sales].[dbo].[Orders] ADD [Note] NVARCHAR(200) NOT NULL DEFAULT N'it''s'",
         {},
         ""},
        {"add column as typed, with its spaces, without default",
         [](auto& d) { d.add_column("db", "t", "c", " nvarchar(100) ", true, std::nullopt); },
         "ALTER TABLE [db].[dbo].[t] ADD [c]  nvarchar(100)  NULL",
         {},
         ""},
        {"modify without default: one statement",
         [](auto& d) { d.modify_column("db", "t", "c", "INT", false, std::nullopt); },
         "ALTER TABLE [db].[dbo].[t] ALTER COLUMN [c] INT NOT NULL",
         {},
         ""},
        {"modify with default: both in one transaction",
         [](auto& d) { d.modify_column("db", "t", "c", "INT", true, ""); },
         "SET XACT_ABORT ON; BEGIN TRANSACTION; ALTER TABLE [db].[dbo].[t] ALTER COLUMN [c] INT NULL; ALTER TABLE "
         "[db].[dbo].[t] ADD DEFAULT N'' FOR [c]; COMMIT TRANSACTION;",
         {},
         ""},
        {"drop column",
         [](auto& d) { d.drop_column("db", "t", "unit price"); },
         "ALTER TABLE [db].[dbo].[t] DROP COLUMN [unit price]",
         {},
         ""},
        {"rename in the table's database with quoted parts",
         [](auto& d) { d.rename_column("Sales", "Orders", "Qty", "Quantity"); },
         "EXEC [Sales].sys.sp_rename @P1, @P2, @P3",
         {"nvarchar=[dbo].[Orders].[Qty]", "nvarchar=Quantity", "nvarchar=COLUMN"},
         "@P1 nvarchar(4000),@P2 nvarchar(4000),@P3 nvarchar(4000)"},
    });
}

// The database name has to be part of the text, in brackets, because it qualifies the catalog
// views. The table name is compared with a column and can go as a parameter, so a'b];c is accepted
// here though the same name is refused where it would be written into a statement. The column
// listing uses @P1 in two places and declares it once.
TEST_F(SqlServerTest, SendsCatalogReadsWithNamesAsParameters) {
    expect_sent({
        {"databases",
         [](auto& d) { d.list_databases(); },
         "SELECT name FROM sys.databases WHERE database_id > 4 ORDER BY name",
         {},
         ""},
        {"tables",
         [](auto& d) { d.list_tables("Sales"); },
         "SELECT TABLE_NAME, TABLE_TYPE FROM [Sales].INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = 'dbo' ORDER BY "
         "TABLE_NAME",
         {},
         ""},
        {"columns take any table name as a value",
         [](auto& d) { d.list_columns("Sales", "a'b];c"); },
         "SELECT c.COLUMN_NAME, c.DATA_TYPE, c.IS_NULLABLE, CAST(CASE WHEN pk.COLUMN_NAME IS NOT NULL THEN 1 ELSE 0 "
         "END AS BIT) AS IS_PRIMARY_KEY FROM [Sales].INFORMATION_SCHEMA.COLUMNS c LEFT JOIN ( SELECT ku.COLUMN_NAME "
         "FROM [Sales].INFORMATION_SCHEMA.TABLE_CONSTRAINTS tc JOIN [Sales].INFORMATION_SCHEMA.KEY_COLUMN_USAGE ku ON "
         "tc.CONSTRAINT_NAME = ku.CONSTRAINT_NAME WHERE tc.CONSTRAINT_TYPE = 'PRIMARY KEY' AND tc.TABLE_SCHEMA = "
         "'dbo' AND tc.TABLE_NAME = @P1 ) pk ON c.COLUMN_NAME = pk.COLUMN_NAME WHERE c.TABLE_SCHEMA = 'dbo' AND "
         "c.TABLE_NAME = @P1 ORDER BY c.ORDINAL_POSITION",
         {"nvarchar=a'b];c"},
         "@P1 nvarchar(4000)"},
        {"foreign keys paired by key column",
         [](auto& d) { d.list_foreign_keys("Sales"); },
         "SELECT tp.name AS TABLE_NAME, cp.name AS COLUMN_NAME, tr.name AS REFERENCED_TABLE, cr.name AS "
         "REFERENCED_COLUMN FROM [Sales].sys.foreign_key_columns fkc JOIN [Sales].sys.tables tp ON tp.object_id = "
         "fkc.parent_object_id JOIN [Sales].sys.schemas sp ON sp.schema_id = tp.schema_id JOIN [Sales].sys.columns "
         "cp ON cp.object_id = fkc.parent_object_id AND cp.column_id = fkc.parent_column_id JOIN [Sales].sys.tables "
         "tr ON tr.object_id = fkc.referenced_object_id JOIN [Sales].sys.columns cr ON cr.object_id = "
         "fkc.referenced_object_id AND cr.column_id = fkc.referenced_column_id WHERE sp.name = 'dbo' ORDER BY "
         "tp.name, cp.name",
         {},
         ""},
    });
}

// Leading spaces, both kinds of comment and the line break have to arrive unchanged. As
// expect_sent looks at the parameterised requests, the case also shows that a free query without
// parameters goes as such a request and not as a batch.
TEST_F(SqlServerTest, SendsAFreeQueryAsWritten) {
    expect_sent({
        {"a free query goes as sent",
         [](auto& d) { d.execute_query("  -- x\n/* y */select 1", std::nullopt); },
         "  -- x\n/* y */select 1",
         {},
         ""},
    });
}

// So the command road hands this driver numbers a double would round
// unrounded.
TEST_F(SqlServerTest, KeepsExactNumbers) {
    // The flag belongs together with the row edits above that send digits as text: a caller that
    // sees it set can hand over numbers in their exact form.
    TdsServer server(script({}));
    EXPECT_TRUE(SqlServerDriver::connect(config_for(server))->keeps_exact_numbers());
}

// Pages read one after another show every row once, in key order, however
// the server keeps the rows (here with the first two moved to the end, as
// updates can leave them); a table without a key takes the server's order.
TEST_F(SqlServerTest, PagesFollowThePrimaryKey) {
    // The rows are kept in the order 3, 4, ... 300, 1, 2. A page taken in the server's own order
    // would therefore start with 3, and a driver that did not order by the key could not pass by
    // luck.
    Json stored = Json::array();
    for (int id = 3; id <= 300; ++id) stored.push_back(Json::array({id, "v" + std::to_string(id)}));
    stored.push_back(Json::array({1, "v1"}));
    stored.push_back(Json::array({2, "v2"}));
    // With "paged" the scripted server answers one rule with different rows, according to the
    // ORDER BY and the OFFSET of the statement it received. That lets the test judge the order by
    // the rows that come back as well as by the statement's text.
    const Json table = Json::array({{{"columns", Json::array({column("id", "int"), column("v", "nvarchar(10)")})},
                                     {"rows", stored},
                                     {"paged", true}}});
    // This key is tied to the Sales database through the prefix below. The same table in another
    // database finds no key, which gives the second half of the test its case without a second
    // server.
    const Json key =
        result_set(Json::array({column("COLUMN_NAME", "nvarchar(128)")}), Json::array({Json::array({"id"})}));
    TdsServer server(script({{{"prefix", std::string(kPrimaryKeyLookup) + "[Sales]."}, {"reply", key}},
                             {{"prefix", "SELECT * FROM "}, {"reply", table}}}));
    auto driver = SqlServerDriver::connect(config_for(server));
    // Reads offsets 0, 100, 200 and 300 and gathers the first cell of the rows. The 300 rows fill
    // three pages, so the fourth must come back empty; a row repeated or lost between two pages
    // would show up in the comparison of the whole list.
    const auto walk = [&](const std::string& database) {
        std::vector<Json> walked;
        for (std::uint32_t offset = 0; offset < 400; offset += 100) {
            const auto page = driver->get_rows(database, "t", 100, offset, {}).rows();
            for (const Json& row : page) walked.push_back(row[0]);
        }
        return walked;
    };
    // Overwrites its result with each match and so ends with the latest page statement. The filter
    // on the beginning of the text skips the key look-ups and column listings that are sent along
    // with the pages.
    const auto last_page = [&] {
        std::string sql;
        for (const Json& statement : server.statements())
            if (statement["sql"].get<std::string>().starts_with("SELECT * FROM ")) sql = statement["sql"];
        return sql;
    };
    std::vector<Json> in_key_order;
    for (int id = 1; id <= 300; ++id) in_key_order.emplace_back(id);
    EXPECT_EQ(walk("Sales"), in_key_order);
    EXPECT_EQ(last_page(), "SELECT * FROM [Sales].[dbo].[t] ORDER BY [id] OFFSET 300 ROWS FETCH NEXT 100 ROWS ONLY");

    // No key in the other database: the pages come as the server keeps the rows.
    std::vector<Json> as_stored;
    for (const Json& row : stored) as_stored.push_back(row[0]);
    // The expected order is 3 to 300 followed by 1 and 2, just as stored: without a key the driver
    // must not invent an order of its own.
    EXPECT_EQ(walk("Other"), as_stored);
    EXPECT_EQ(last_page(),
              "SELECT * FROM [Other].[dbo].[t] ORDER BY (SELECT NULL) OFFSET 300 ROWS FETCH NEXT 100 ROWS ONLY");
}

// After a table's first page, a page costs one round trip, the column
// listing riding in the page's own request, and a page with a new filter
// no more; the proxy in front of the stand-in counts the driver's requests.
// The listing names the key afresh each time: when it flags other columns,
// the page after reads the key again and follows it.
TEST_F(SqlServerTest, APageAfterTheTablesFirstCostsOneRoundTrip) {
    // The two columns run against each other: id 250 has n 1, and id 1 has n 250. The first id on
    // a page thus tells which column it was ordered by: id 1 leads when ordered by id, and id 250
    // leads when ordered by n.
    Json stored = Json::array();
    for (int id = 250; id >= 1; --id) stored.push_back(Json::array({id, 251 - id}));
    const Json table = Json::array(
        {{{"columns", Json::array({column("id", "int"), column("n", "int")})}, {"rows", stored}, {"paged", true}}});
    const Json listing_columns =
        Json::array({column("COLUMN_NAME", "nvarchar(128)"), column("DATA_TYPE", "nvarchar(128)"),
                     column("IS_NULLABLE", "varchar(3)"), column("IS_PRIMARY_KEY", "bit")});
    // Exactly one of the two columns is flagged as the key, id for true and n for false, in the
    // form of the column listing that accompanies a page.
    const auto listing = [&](bool id_is_key) {
        return result_set(listing_columns, Json::array({Json::array({"id", "int", "NO", id_is_key}),
                                                        Json::array({"n", "int", "NO", !id_is_key})}));
    };
    const auto key = [&](const std::string& name) {
        return result_set(Json::array({column("COLUMN_NAME", "nvarchar(128)")}), Json::array({Json::array({name})}));
    };
    // The key look-up and the listing are built from the same argument, so they agree with each
    // other within one script. Swapping the script later moves the key in both at once, as a
    // change on a real server would.
    const auto rules = [&](bool id_is_key) {
        return script(
            {{{"prefix", std::string(kPrimaryKeyLookup)}, {"reply", key(id_is_key ? "id" : "n")}},
             {{"prefix", "SELECT c.COLUMN_NAME, c.DATA_TYPE, c.IS_NULLABLE, CAST"}, {"reply", listing(id_is_key)}},
             {{"prefix", "SELECT * FROM "}, {"reply", table}}});
    };
    TdsServer server(rules(true));
    // The driver connects to the proxy and not to the server, because round trips are counted
    // where requests pass through. The statements themselves are still read from the server's
    // records.
    ostrel_test::BurstProxy proxy("127.0.0.1", server.port());
    auto driver = SqlServerDriver::connect(config_for_port(proxy.port()));
    const FilterCondition above_50{"AND", "id", "gt", "50"};
    struct Case {
        std::string name;
        std::uint32_t offset;
        std::vector<FilterCondition> filters;
        std::size_t most_round_trips;
    };
    // The numbers are upper limits. The table's first page may take up to three trips, a page of a
    // known table one, and a filter on a column not filtered before may add one trip to learn its
    // type. The next page with that filter is back at one, so both the key and the column types
    // have to be remembered between calls.
    const std::vector<Case> cases = {
        {"the table's first page", 0, {}, 3},
        {"the same page again", 0, {}, 1},
        {"a page at another offset", 100, {}, 1},
        {"a page with a new filter", 0, {above_50}, 2},
        {"that filter's next page", 100, {above_50}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the count before each case, which also removes the traffic of the login from the
        // first one.
        proxy.reset();
        const QueryResult page = driver->get_rows("Sales", "t", 100, c.offset, c.filters);
        EXPECT_LE(proxy.bursts(), c.most_round_trips);
        ASSERT_FALSE(page.rows().empty());
        // Without a filter the ids run 1, 2, 3 in key order, so the page at offset 100 begins with
        // id 101. The filtered pages would begin with another id and are judged by their statement
        // further down.
        if (c.filters.empty()) {
            EXPECT_EQ(page.rows().front().at(0), Json(c.offset + 1));
        }
        EXPECT_TRUE(page.columns.at(0).is_primary_key);
    }
    // The loop ends with the last page statement, that of the filter's second page. Its value was
    // given as the text "50" and has to go as the number 50, which shows that the remembered
    // column type is used even when the page took no look-up.
    Json filtered;
    for (const Json& statement : server.statements())
        if (statement["sql"].get<std::string>().starts_with("SELECT * FROM ")) filtered = statement;
    EXPECT_EQ(filtered["sql"], "SELECT * FROM [Sales].[dbo].[t] WHERE [id] > @P1 ORDER BY [id] OFFSET 100 ROWS FETCH "
                               "NEXT 100 ROWS ONLY");
    EXPECT_EQ(params_of(filtered), std::vector<std::string>{"bigint=50"});

    // The key moves to n: the next page is flagged so, the one after in n's order.
    server.set_script(rules(false));
    // Two calls are needed to follow a moved key. The first page is still requested in the order
    // of the remembered key, but the listing in the same request already flags n.
    EXPECT_TRUE(driver->get_rows("Sales", "t", 100, 0, {}).columns.at(1).is_primary_key);
    // By now the driver has read the key again and orders by n. The row with n 1 comes first, and
    // that row has id 250.
    EXPECT_EQ(driver->get_rows("Sales", "t", 100, 0, {}).rows().front().at(0), Json(250));
}

// A filter's value is read as its column's type, as the page's other kinds
// read theirs: the server would convert an empty text to 0 for a number or a
// bit, and never converts the 0x… form of binary cells to their bytes.
TEST_F(SqlServerTest, FilterValuesGoAsTheirColumnsType) {
    // The catalog's answer to the driver's question for column types. It gives bare type names
    // without lengths, and the column names in lower case, while one filter below asks for N.
    const Json types = result_set(
        Json::array({column("COLUMN_NAME", "nvarchar(128)"), column("DATA_TYPE", "nvarchar(128)")}),
        Json::array({Json::array({"n", "int"}), Json::array({"flag", "bit"}), Json::array({"vb", "varbinary"}),
                     Json::array({"d", "decimal"}), Json::array({"v", "nvarchar"})}));
    TdsServer server(script({{{"prefix", std::string(kFilterTypesLookup)}, {"reply", types}}}));
    auto driver = SqlServerDriver::connect(config_for(server));
    using F = FilterCondition;
    struct Case {
        F filter;
        std::string sent;  // the parameter as "type=value"; empty when refused
    };
    // A value goes as a typed parameter when it fits its column: "5" for an int is a bigint, and
    // 0x41ff for a varbinary is bytes. A value that is valid in itself but does not fit that form
    // stays text, as 1.5 for the int, the LIKE pattern 5% and the decimal with twenty places. A
    // text that is no number or bit at all is refused, and the empty text is a plain value for an
    // nvarchar column.
    const std::vector<Case> cases = {
        {F{"AND", "n", "eq", "5"}, "bigint=5"},
        {F{"AND", "N", "gt", "1.5"}, "nvarchar=1.5"},
        {F{"AND", "n", "like", "5%"}, "nvarchar=5%"},
        {F{"AND", "n", "eq", ""}, ""},
        {F{"AND", "n", "eq", "abc"}, ""},
        {F{"AND", "flag", "eq", "true"}, "bit=true"},
        {F{"AND", "flag", "eq", "0"}, "bigint=0"},
        {F{"AND", "flag", "eq", ""}, ""},
        {F{"AND", "vb", "eq", "0x41ff"}, "varbinary=0x41ff"},
        {F{"AND", "vb", "eq", "A"}, "nvarchar=A"},
        {F{"AND", "d", "eq", "0.10000000000000000001"}, "nvarchar=0.10000000000000000001"},
        {F{"AND", "v", "eq", ""}, "nvarchar="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter.column + " " + c.filter.op + " '" + c.filter.value.value_or("") + "'");
        // Marks where this case's requests begin. One driver runs all the cases, so the earlier
        // ones have left requests of their own in the record.
        const std::size_t before = server.records("rpc").size();
        const std::string error = failure_text([&] { driver->get_rows("Sales", "t", 10, 0, {c.filter}); });
        const auto sent = server.records("rpc");
        // A refused value has to fail before the page is sent. The type look-up is the one request
        // allowed, since without it the driver could not know that the value does not fit the
        // column.
        if (c.sent.empty()) {
            EXPECT_NE(error.find("Invalid input: column " + c.filter.column + " holds "), std::string::npos) << error;
            for (std::size_t i = before; i < sent.size(); ++i)
                EXPECT_TRUE(sent[i]["sql"].get<std::string>().starts_with(kFilterTypesLookup)) << sent[i]["sql"];
            continue;
        }
        EXPECT_EQ(error, "<no error>");
        // Skips the look-ups that may come before the page. The cast is there because iterator
        // arithmetic takes a signed distance while the count is unsigned.
        const auto page =
            std::find_if(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end(),
                         [](const Json& r) { return r["sql"].get<std::string>().starts_with("SELECT *"); });
        ASSERT_NE(page, sent.end());
        EXPECT_EQ(params_of(*page), std::vector<std::string>{c.sent});
    }
}

// A datetime filter typed as the grid shows the value finds that row under a
// language that reads dates day first too, as the check for edits made
// meanwhile reads a row again by its key: the stand-in answers only the rows
// the server's reading of the value matches.
TEST_F(SqlServerTest, ADatetimeFilterFindsItsRowUnderEveryLanguage) {
    const Json types =
        result_set(Json::array({column("COLUMN_NAME", "nvarchar(128)"), column("DATA_TYPE", "nvarchar(128)")}),
                   Json::array({Json::array({"id", "int"}), Json::array({"d", "datetime"}),
                                Json::array({"s", "smalldatetime"}), Json::array({"d2", "datetime2"})}));
    // The two rows have day and month exchanged, 2024-05-01 and 2024-01-05. If the server read a
    // value day first, the filter would return the other row and not an empty page, so the test
    // sees a wrong reading as a wrong id.
    const Json rows = result_set(
        Json::array(
            {column("id", "int"), column("d", "datetime"), column("s", "smalldatetime"), column("d2", "datetime2(7)")}),
        Json::array(
            {Json::array({1, "2024-05-01 10:00:00.003", "2024-05-01 00:00:00", "2024-05-01 10:00:00.1234567"}),
             Json::array({2, "2024-01-05 10:00:00.003", "2024-01-05 00:00:00", "2024-01-05 10:00:00.1234567"})}));
    std::vector<Json> rules = {{{"prefix", std::string(kFilterTypesLookup)}, {"reply", types}}};
    // One rule for each of the three columns, as the text names the column and "match" tells the
    // scripted server which one to compare with the parameter. A driver that wrapped the column or
    // the parameter in a conversion would not fit the prefix and would get no rows from these
    // rules.
    for (const std::string name : {"d", "s", "d2"})
        rules.push_back({{"prefix", "SELECT * FROM [Sales].[dbo].[events] WHERE [" + name + "] = @P1"},
                         {"match", Json::array({{{"column", name}}})},
                         {"reply", rows}});
    struct Case {
        std::string column;
        std::string value;
        std::vector<std::int64_t> ids;
    };
    // A date without a time finds the smalldatetime at midnight. The last case asks for a day that
    // neither row has and expects no ids, which proves that the server really compares and does
    // not simply return its rows.
    const std::vector<Case> cases = {
        {"d", "2024-05-01 10:00:00.003", {1}},      {"d", "2024-01-05 10:00:00.003", {2}},
        {"s", "2024-05-01 00:00:00", {1}},          {"s", "2024-05-01", {1}},
        {"d2", "2024-05-01 10:00:00.1234567", {1}}, {"d", "2024-05-02 10:00:00.003", {}},
    };
    // The language belongs to the server's options, so each language gets its own server and
    // driver. Both use the same script and must give the same ids.
    for (const std::string language : {"us_english", "british"}) {
        TdsServerOptions options;
        options.language = language;
        TdsServer server(script(rules), options);
        auto driver = SqlServerDriver::connect(config_for(server));
        for (const Case& c : cases) {
            SCOPED_TRACE(language + ": " + c.column + " = " + c.value);
            const QueryResult page =
                driver->get_rows("Sales", "events", 2, 0, {FilterCondition{"AND", c.column, "eq", c.value}});
            std::vector<std::int64_t> ids;
            for (const auto& row : page.rows()) ids.push_back(row.at(0).get<std::int64_t>());
            EXPECT_EQ(ids, c.ids);
        }
        // A conversion the server turned down is recorded, so this catches a value it could not
        // read under its language even where the page itself came back as expected.
        EXPECT_TRUE(server.records("refused").empty()) << language;
    }
}

// The texts are compared in full and not by a part, so the cases also fix the order of the checks
// where two inputs are wrong at once. The key of an update is checked before its data, and the
// type of a new column before the names.
TEST_F(SqlServerTest, ChecksEveryNameBeforeSendingAnything) {
    struct Case {
        std::string name;
        std::function<void(SqlServerDriver&)> call;
        std::string display;
    };
    const std::string illegal_table = "Invalid input: table name contains illegal character ']': \"a]b\"";
    // The first message serves as the model: it names the kind of name, the character and the name
    // itself. A closing bracket would end the quoting of a name, and a dot would split the path
    // given to sp_rename. An empty database name is an error for a free query, while nullopt means
    // that the query stays in the connection's own database.
    const std::vector<Case> cases = {
        {"bad table in a page", [](auto& d) { d.get_rows("db", "a]b", 1, 0, {}); }, illegal_table},
        {"bad column in an insert", [](auto& d) { d.insert_row("db", "t", Json::parse(R"({"a]b":1})")); },
         "Invalid input: column name contains illegal character ']': \"a]b\""},
        {"update key checked before the data", [](auto& d) { d.update_row("db", "t", Json::array(), Json("x")); },
         "Invalid input: Expected JSON object for primary key"},
        {"type before names", [](auto& d) { d.add_column("db", "a]b", "c", "geography", true, std::nullopt); },
         "Invalid input: data_type \"GEOGRAPHY\" is not in the allowlist for this driver"},
        {"rename with a dotted table", [](auto& d) { d.rename_column("db", "a.b", "c", "d"); },
         "Invalid input: table name contains illegal character '.': \"a.b\""},
        {"empty database of a free query", [](auto& d) { d.execute_query("SELECT 1", ""); },
         "Invalid input: database name is empty"},
        {"database of the DDL text", [](auto& d) { d.get_table_ddl("a;b", "t"); },
         "Invalid input: database name contains illegal character ';': \"a;b\""},
    };
    TdsServer server(script({}));
    auto driver = SqlServerDriver::connect(config_for(server));
    // Taken after connecting, because the login sends a test statement of its own. Equal counts at
    // the end mean that none of the refused calls reached the server, not even with a look-up.
    const std::size_t before = server.statements().size();
    for (const auto& c : cases) EXPECT_EQ(failure_text([&] { c.call(*driver); }), c.display) << c.name;
    EXPECT_EQ(server.statements().size(), before);
}

// ---- values -----------------------------------------------------------------------------

TEST_F(SqlServerTest, ShowsEveryTypeTokenWithItsNameAndCell) {
    // The first two members describe the column and value to the scripted server; the last two are
    // what the driver must make of them, the reported type name and the cell. The value differs
    // from the cell where the driver chooses the form, for example money 1.5 shown as "1.5000" and
    // 0xABCD as "0xabcd".
    struct Case {
        std::string type;
        Json value;
        std::string data_type;
        Json cell;
    };
    // 9007199254740993 is 2 to the 53rd plus 1, which a double cannot hold, so it proves that a
    // bigint stays an integer on the whole way. A real has only single precision, hence the cell
    // is the double nearest to 0.1f and not 0.1. The types ending in "fixed" ask the server for
    // another token of the same type, which the driver reports under its own name: bit gives Bitn
    // and bitfixed gives Bit.
    const std::vector<Case> cases = {
        {"int", 5, "Int4", 5},
        {"int4", -7, "Int4", -7},
        {"tinyint", 255, "Int1", 255},
        {"smallint", -2, "Int2", -2},
        {"bigint", 9007199254740993LL, "Int8", 9007199254740993LL},
        {"int8", 1, "Int8", 1},
        {"bit", true, "Bitn", true},
        {"bitfixed", false, "Bit", false},
        {"float", 1.25, "Float8", 1.25},
        {"real", 0.1, "Float4", static_cast<double>(0.1f)},
        // Money is exact, with its four decimals, as the server's tools show it.
        {"money", 1.5, "Money", "1.5000"},
        {"smallmoney", -2.25, "Money", "-2.2500"},
        {"moneyfixed", 3.5, "Money", "3.5000"},
        {"smallmoneyfixed", "0.0001", "Money4", "0.0001"},
        {"money", "922337203685477.5807", "Money", "922337203685477.5807"},
        {"money", "-922337203685477.5808", "Money", "-922337203685477.5808"},
        {"moneyfixed", "-0.0001", "Money", "-0.0001"},
        {"smallmoney", "214748.3647", "Money", "214748.3647"},
        {"smallmoneyfixed", "-214748.3648", "Money4", "-214748.3648"},
        {"money", "0", "Money", "0.0000"},
        {"decimal(10,2)", "12.34", "Decimaln", "12.34"},
        {"numeric(38,10)", "-12345678901234567890123456.0000000001", "Numericn",
         "-12345678901234567890123456.0000000001"},
        {"decimal(5,3)", "0.005", "Decimaln", "0.005"},
        {"uniqueidentifier", "6F9619FF-8B86-D011-B42D-00C04FC964FF", "Guid", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {"varbinary(16)", "0x00ff10", "BigVarBin", "0x00ff10"},
        {"binary(2)", "0xABCD", "BigBinary", "0xabcd"},
        {"varbinary(max)", "0x0102", "BigVarBin", "0x0102"},
        {"image", "0x07", "Image", "0x07"},
        {"xml", "<a>ä</a>", "Xml", "<a>ä</a>"},
        {"nvarchar(10)", "Ünï 😀", "NVarchar", "Ünï 😀"},
        {"nvarchar(max)", "long", "NVarchar", "long"},
        {"nchar(3)", "abc", "NChar", "abc"},
        {"varchar(10)", "caf\u00e9", "BigVarChar", "caf\u00e9"},
        {"char(2)", "ab", "BigChar", "ab"},
        {"text", "t", "Text", "t"},
        {"ntext", "nt", "NText", "nt"},
        {"date", "2024-05-01", "Daten", "2024-05-01"},
        // Each time type with the digits it keeps, as the server's tools show it and read it back.
        {"time(7)", "10:00:00.1234567", "Timen", "10:00:00.1234567"},
        {"time(0)", "23:59:59", "Timen", "23:59:59"},
        {"time(4)", "00:00:00.0001", "Timen", "00:00:00.0001"},
        {"datetime2(7)", "2024-05-01 10:00:00", "Datetime2", "2024-05-01 10:00:00.0000000"},
        {"datetime2(7)", "9999-12-31 23:59:59.9999999", "Datetime2", "9999-12-31 23:59:59.9999999"},
        {"datetime2(3)", "2024-05-01 10:00:00.5", "Datetime2", "2024-05-01 10:00:00.500"},
        {"datetime2(6)", "2024-05-01 10:00:00.000001", "Datetime2", "2024-05-01 10:00:00.000001"},
        {"datetime2(0)", "0001-01-01 00:00:00", "Datetime2", "0001-01-01 00:00:00"},
        // datetime counts 1/300 s, shown to the millisecond: one tick .003, two .007, three .010.
        {"datetime", "2024-05-01 10:00:00.003", "Datetimen", "2024-05-01 10:00:00.003"},
        {"datetime", "2024-05-01 10:00:00.007", "Datetimen", "2024-05-01 10:00:00.007"},
        {"datetime", "2024-05-01 10:00:00", "Datetimen", "2024-05-01 10:00:00.000"},
        {"datetime", "9999-12-31 23:59:59.997", "Datetimen", "9999-12-31 23:59:59.997"},
        {"datetimefixed", "2024-05-01 10:00:00.010", "Datetime", "2024-05-01 10:00:00.010"},
        {"smalldatetime", "2024-05-01 10:07:00", "Datetimen", "2024-05-01 10:07:00"},
        {"smalldatetimefixed", "1900-01-01 00:00:00", "Datetime4", "1900-01-01 00:00:00"},
        {"datetimeoffset(7)", "2024-05-01 10:00:00+02:00", "DatetimeOffsetn", "2024-05-01T10:00:00.0000000+02:00"},
        {"datetimeoffset(7)", "2024-05-01 10:00:00.1234567-08:00", "DatetimeOffsetn",
         "2024-05-01T10:00:00.1234567-08:00"},
        {"datetimeoffset(3)", "2024-05-01 00:30:00.25-05:30", "DatetimeOffsetn", "2024-05-01T00:30:00.250-05:30"},
        {"datetimeoffset(0)", "2024-05-01 10:00:00+00:00", "DatetimeOffsetn", "2024-05-01T10:00:00+00:00"},
        // A sql_variant shows its value as a cell of the value's own type.
        {"sql_variant", 42, "SSVariant", 42},
        {"sql_variant", Json{{"type", "bigint"}, {"value", 9007199254740993LL}}, "SSVariant", 9007199254740993LL},
        {"sql_variant", Json{{"type", "nvarchar(10)"}, {"value", "Äpfel"}}, "SSVariant", "Äpfel"},
        {"sql_variant", Json{{"type", "varchar(5)"}, {"value", "abc"}}, "SSVariant", "abc"},
        {"sql_variant", Json{{"type", "decimal(10,2)"}, {"value", "-12.34"}}, "SSVariant", "-12.34"},
        {"sql_variant", Json{{"type", "money"}, {"value", "922337203685477.5807"}}, "SSVariant",
         "922337203685477.5807"},
        {"sql_variant", Json{{"type", "float"}, {"value", 1.25}}, "SSVariant", 1.25},
        {"sql_variant", Json{{"type", "bit"}, {"value", true}}, "SSVariant", true},
        {"sql_variant", Json{{"type", "varbinary(4)"}, {"value", "0x00ff"}}, "SSVariant", "0x00ff"},
        {"sql_variant", Json{{"type", "date"}, {"value", "2024-05-01"}}, "SSVariant", "2024-05-01"},
        {"sql_variant", Json{{"type", "uniqueidentifier"}, {"value", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}},
         "SSVariant", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {"sql_variant", Json{{"type", "datetime2(7)"}, {"value", "2024-05-01 10:07:00.1234567"}}, "SSVariant",
         "2024-05-01 10:07:00.1234567"},
        {"sql_variant", Json{{"type", "datetime"}, {"value", "2024-05-01 10:07:00.007"}}, "SSVariant",
         "2024-05-01 10:07:00.007"},
        {"sql_variant", Json{{"type", "time(3)"}, {"value", "10:07:00.5"}}, "SSVariant", "10:07:00.500"},
        {"sql_variant", Json{{"type", "datetimeoffset(2)"}, {"value", "2024-05-01 10:07:00.25+02:00"}}, "SSVariant",
         "2024-05-01T10:07:00.25+02:00"},
        {"sql_variant", nullptr, "SSVariant", nullptr},
        {"null", nullptr, "Null", nullptr},
        {"int", nullptr, "Int4", nullptr},
        {"decimal(10,2)", nullptr, "Decimaln", nullptr},
    };
    // All the cases travel as the columns of one row, so index i ties together the case, its
    // column and its cell. That is also a test of lengths: a value read a byte too short or too
    // long would spoil the cells that come after it.
    Json columns = Json::array();
    Json row = Json::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        columns.push_back(column("c" + std::to_string(i), cases[i].type));
        row.push_back(cases[i].value);
    }
    // The same row is sent in both row forms of the protocol. NBCROW marks its NULLs in a bitmap
    // at the front and leaves them out of the data, so the NULL cases at the end of the list take
    // a different path through the reader and still have to give the same cells.
    for (bool nbc : {false, true}) {
        Json reply = result_set(columns, Json::array({row}));
        reply[0]["nbc"] = nbc;
        TdsServer server(script({rule("SELECT everything", reply)}));
        auto driver = SqlServerDriver::connect(config_for(server));
        const QueryResult result = driver->execute_query("SELECT everything", std::nullopt);
        ASSERT_EQ(result.columns.size(), cases.size());
        const Json cells = result.rows().at(0);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(result.columns[i].data_type, cases[i].data_type) << cases[i].type;
            EXPECT_EQ(cells[i], cases[i].cell) << cases[i].type << (nbc ? " (NBCROW)" : " (ROW)");
        }
    }
}

// Character cells in the code pages of their collations, as pytds and tsql
// read them (tests/servers/tds/prove_clients.py): the bytes C3 A9 of a
// Latin1 column are two characters, though they form UTF-8; a column whose
// code page is not known says so.
TEST_F(SqlServerTest, CharacterCellsAreReadInTheirCollationsCodePage) {
    // The value is the text the column holds and the cell is what the driver must return for it.
    // They are equal in all cases but the last, where the driver puts a message in place of a text
    // it cannot decode.
    struct Case {
        std::string type;
        std::string collation;  // empty: the server's default, SQL_Latin1_General_CP1_CI_AS
        Json value;
        std::string cell;
    };
    // The pair of characters U+00C3 and U+00A9 appears twice. In a Latin1 column it is the two
    // bytes C3 A9, which must not be taken for one UTF-8 character; in a UTF-8 column the same
    // text takes four bytes, which must be decoded once and not twice. The char(6) case keeps the
    // two spaces that fill the column, and a sql_variant brings the collation along with its
    // value.
    const std::vector<Case> cases = {
        {"varchar(20)", "Latin1_General_CI_AS", "\u00c3\u00a9", "\u00c3\u00a9"},
        {"varchar(20)", "", "caf\u00e9", "caf\u00e9"},
        {"varchar(20)", "Cyrillic_General_CI_AS", "Привет", "Привет"},
        {"varchar(20)", "SQL_Latin1_General_CP1251_CI_AS", "Ёж", "Ёж"},
        {"varchar(20)", "Greek_CI_AS", "Καλημέρα", "Καλημέρα"},
        {"varchar(20)", "Japanese_CI_AS", "日本語", "日本語"},
        {"varchar(20)", "Latin1_General_100_CI_AS_SC_UTF8", "é😀", "é😀"},
        {"varchar(20)", "Latin1_General_100_CI_AS_SC_UTF8", "\u00c3\u00a9", "\u00c3\u00a9"},
        {"char(6)", "Cyrillic_General_CI_AS", "Ёлка  ", "Ёлка  "},
        {"text", "Cyrillic_General_CI_AS", "щи", "щи"},
        {"varchar(max)", "Greek_CI_AS", "αβγ", "αβγ"},
        {"sql_variant", "", Json{{"type", "varchar(10)"}, {"value", "Юг"}, {"collation", "Cyrillic_General_CI_AS"}},
         "Юг"},
        {"varchar(20)", "Unknown_Locale_CI_AS", "abc",
         "(text in an unknown code page: collation locale 0xFFFF, sort order 0; read it as nvarchar)"},
    };
    Json columns = Json::array();
    Json row = Json::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The key is left out for an empty collation, so that the server applies its default and
        // does not look for a collation without a name.
        Json c = column("c" + std::to_string(i), cases[i].type);
        if (!cases[i].collation.empty()) c["collation"] = cases[i].collation;
        columns.push_back(c);
        row.push_back(cases[i].value);
    }
    TdsServer server(script({rule("SELECT texts", result_set(columns, Json::array({row})))}));
    auto driver = SqlServerDriver::connect(config_for(server));
    const Json cells = driver->execute_query("SELECT texts", std::nullopt).rows().at(0);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cells.at(i), cases[i].cell) << cases[i].type << " " << cases[i].collation;
}

// A page of one row whose cells are written back unchanged, by an update and by a
// delete keyed by every column, with the stand-in converting each parameter into
// its column as the server does: refused where the server would refuse it,
// and stored as the same value or not. Under a language that reads dates day
// first as under one that does not.
TEST_F(SqlServerTest, CellsWrittenBackUnchangedStoreTheValuesTheyShow) {
    // The value is what the column holds before the page is read. The test sends the cell the
    // driver showed for it back as a parameter and asks the server whether the conversion gives
    // the same value again.
    struct Case {
        std::string name;
        std::string type;
        Json value;
    };
    // The values sit at the limits where a rounded or shortened cell would not convert back: the
    // largest and smallest money, the last tick of a datetime, seven decimals of a datetime2, and
    // offsets of -08:00 and +14:00. The last two columns hold texts that look like bytes and like
    // a datetime, so the driver has to go by the column's type and not by the look of the value.
    const std::vector<Case> cases = {
        {"m_high", "money", "922337203685477.5807"},
        {"m_low", "money", "-922337203685477.5808"},
        {"m_cent", "moneyfixed", "0.0001"},
        {"sm_high", "smallmoney", "214748.3647"},
        {"sm_low", "smallmoneyfixed", "-214748.3648"},
        {"dt_tick", "datetime", "2024-05-01 10:00:00.003"},
        {"dt_two", "datetime", "2024-05-01 10:00:00.007"},
        {"dt_last", "datetimefixed", "9999-12-31 23:59:59.997"},
        {"sdt", "smalldatetime", "2024-05-01 10:07:00"},
        {"d2_7", "datetime2(7)", "2024-05-01 10:00:00.1234567"},
        {"d2_3", "datetime2(3)", "2024-05-01 10:00:00.5"},
        {"d2_0", "datetime2(0)", "0001-01-01 00:00:00"},
        {"t_7", "time(7)", "23:59:59.9999999"},
        {"t_0", "time(0)", "10:00:00"},
        {"o_7", "datetimeoffset(7)", "2024-05-01 10:00:00.1234567-08:00"},
        {"o_0", "datetimeoffset(0)", "2024-05-01 00:30:00+14:00"},
        {"b_var", "varbinary(16)", "0x00ff10"},
        {"B_Fixed", "binary(4)", "0xABCDEF01"},
        {"b_max", "varbinary(max)", "0x0102"},
        {"b_empty", "varbinary(8)", "0x"},
        {"b_image", "image", "0x07"},
        // Texts that read like bytes or a datetime stay those texts.
        {"s_hex", "nvarchar(10)", "0x12"},
        {"s_when", "varchar(30)", "2024-05-01 10:00:00"},
    };
    Json columns = Json::array({column("id", "int")});
    Json row = Json::array({1});
    // The listing that goes with the page. It marks id as the key, while the delete below names
    // all the columns, as is done for a table that has no key.
    Json catalog = Json::array({Json::array({"id", "int", "NO", true})});
    // The types the catalog names, with the names in another case than the page's.
    Json types = Json::array({Json::array({"ID", "int"})});
    std::vector<std::string> sets, keys = {"[id] = @P1"};
    // These lists hold one entry for each parameter of a statement, in the order of the numbers:
    // the type and the value it must convert to, or null for a parameter that is not compared. The
    // id is @P1 in the delete, so its null comes first there.
    Json set_store = Json::array(), key_store = Json::array({nullptr});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Turns the script's type into the name the catalog would give. find returns npos when
        // there is no bracket and substr then keeps the whole text; after that a trailing "fixed"
        // goes, so smallmoneyfixed becomes smallmoney and datetime2(7) becomes datetime2.
        std::string type = c.type.substr(0, c.type.find('('));
        if (type.ends_with("fixed")) type.resize(type.size() - 5);
        columns.push_back(column(c.name, c.type));
        row.push_back(c.value);
        catalog.push_back(Json::array({c.name, type, "YES", false}));
        std::string upper = c.name;
        // toupper is undefined for negative values, which a plain char may have, so the character
        // goes through unsigned char first.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        types.push_back(Json::array({upper, type}));
        const Json stored = {{"type", c.type}, {"was", c.value}};
        // The data of the update starts at @P1, so column i gets number i + 1. In the delete the
        // id already has @P1, and the same column gets i + 2: m_high is @P1 in one statement and
        // @P2 in the other.
        sets.push_back("[" + c.name + "] = @P" + std::to_string(i + 1));
        keys.push_back("[" + c.name + "] = @P" + std::to_string(i + 2));
        set_store.push_back(stored);
        key_store.push_back(stored);
    }
    // In the update the id follows the data, so its null entry is appended after the loop. The 23
    // cases take @P1 to @P23 and the key is @P24.
    set_store.push_back(nullptr);
    // Puts the separator in front of each part except the first, which it recognises by the still
    // empty result.
    auto joined = [](const std::vector<std::string>& parts, const std::string& by) {
        std::string out;
        for (const auto& part : parts) out += (out.empty() ? "" : by) + part;
        return out;
    };
    const Json one_row = Json::array({{{"count", 1}}});
    // The statement texts are built here in full because the rules match them exactly. Should the
    // driver number or order its parameters differently, no rule would apply, and the count of
    // stored records below would reveal it.
    const std::string update_sql = "UPDATE [Sales].[dbo].[typed] SET " + joined(sets, ", ") + " WHERE [id] = @P" +
                                   std::to_string(cases.size() + 1);
    const std::string delete_sql = "DELETE FROM [Sales].[dbo].[typed] WHERE " + joined(keys, " AND ");
    // This date has the day 13, which cannot be a month. Read day first it would be refused
    // outright, so the statement succeeds under the british language only if the driver sends the
    // date in a form that does not depend on the language.
    const std::string typed_date_sql = "UPDATE [Sales].[dbo].[typed] SET [dt_tick] = @P1 WHERE [id] = @P2";
    const std::string types_sql =
        "SELECT COLUMN_NAME, DATA_TYPE FROM [Sales].INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = 'dbo' AND "
        "TABLE_NAME = @P1";
    // The rules cover the listing, the page, the look-up of column types and the three edits.
    // "store" makes the server convert the parameters into the given types and record the results,
    // and the count of one row lets the edits commit.
    const Json rules = script({
        {{"prefix", "SELECT c.COLUMN_NAME, c.DATA_TYPE, c.IS_NULLABLE, CAST"},
         {"reply", result_set(Json::array({column("COLUMN_NAME", "nvarchar(128)"), column("DATA_TYPE", "nvarchar(128)"),
                                           column("IS_NULLABLE", "varchar(3)"), column("IS_PRIMARY_KEY", "bit")}),
                              catalog)}},
        {{"prefix", "SELECT * FROM [Sales].[dbo].[typed]"}, {"reply", result_set(columns, Json::array({row}))}},
        rule(types_sql,
             result_set(Json::array({column("COLUMN_NAME", "nvarchar(128)"), column("DATA_TYPE", "nvarchar(128)")}),
                        types)),
        {{"sql", update_sql}, {"store", set_store}, {"reply", one_row}},
        {{"sql", delete_sql}, {"store", key_store}, {"reply", one_row}},
        {{"sql", typed_date_sql},
         {"store", Json::array({{{"type", "datetime"}, {"was", "2024-05-13 00:00:00"}}, nullptr})},
         {"reply", one_row}},
    });
    // The rules stay the same and just the language changes. The edits must succeed and store
    // equal values under both, since a user does not see which language the login has.
    for (const std::string language : {"us_english", "british"}) {
        TdsServerOptions options;
        options.language = language;
        TdsServer server(rules, options);
        auto driver = SqlServerDriver::connect(config_for(server));
        const QueryResult page = driver->get_rows("Sales", "typed", 100, 0, {});
        const Json shown = page.rows().at(0);
        // Both objects are filled from the page just read. Cell i + 1 belongs to case i because
        // the id is the first column. The key object begins with the id, and as the objects keep
        // their order, the driver writes the columns in the order the expected texts have.
        Json data = Json::object();
        Json key = Json::object({{"id", 1}});
        for (std::size_t i = 0; i < cases.size(); ++i) {
            data[cases[i].name] = shown.at(i + 1);
            key[cases[i].name] = shown.at(i + 1);
        }
        EXPECT_EQ(failure_text([&] {
                      driver->update_row("Sales", "typed", Json::object({{"id", 1}}), data);
                  }),
                  "<no error>")
            << language;
        EXPECT_EQ(failure_text([&] { driver->delete_row("Sales", "typed", key); }), "<no error>") << language;
        // A date typed as the page shows dates is that date, whatever the language.
        EXPECT_EQ(failure_text([&] {
                      driver->update_row("Sales", "typed", Json::object({{"id", 1}}),
                                         Json::object({{"dt_tick", "2024-05-13"}}));
                  }),
                  "<no error>")
            << language;
        // One record for each of the three edits, in the order they were sent: the update, the
        // delete and the typed date. A missing record means that a statement did not match its
        // rule, so the ASSERT stops before the indexing below.
        const auto stored = server.records("stored");
        ASSERT_EQ(stored.size(), 3u) << language;
        // The parameter that was marked null gives no entry, so the values line up with the cases
        // in both statements although the id stands at opposite ends. The message names the cell
        // as it was shown and as it was stored, which is what is needed to see where a conversion
        // went wrong.
        for (const auto& statement : {stored[0], stored[1]}) {
            ASSERT_EQ(statement["values"].size(), cases.size());
            for (std::size_t i = 0; i < cases.size(); ++i)
                EXPECT_TRUE(statement["values"][i]["unchanged"].get<bool>())
                    << language << ": " << cases[i].type << " " << cases[i].value << " shown as " << shown.at(i + 1)
                    << " stored as " << statement["values"][i]["stored"];
        }
        EXPECT_TRUE(stored[2]["values"][0]["unchanged"].get<bool>()) << language;

        // A new row's shown bytes go as bytes too, and only into the columns that hold them.
        const std::size_t before = server.records("rpc").size();
        // 18000 hex digits are 9000 bytes, more than the 8000 that varbinary(8000) can take, so
        // this value has to be declared as varbinary(max). The short one beside it keeps the
        // bounded type.
        const std::string large = "0x" + std::string(18000, 'a');
        driver->insert_row("Sales", "typed",
                           Json::object({{"b_var", "0x00ff10"}, {"s_hex", "0x12"}, {"b_max", large}}));
        const auto sent = server.records("rpc");
        // The insert costs exactly two requests: the look-up of the column types and the statement
        // itself. The types decide that 0x00ff10 goes as bytes while 0x12, bound for an nvarchar
        // column, remains text.
        ASSERT_EQ(sent.size(), before + 2);
        EXPECT_EQ(sent[before]["sql"], types_sql);
        EXPECT_EQ(params_of(sent[before]), std::vector<std::string>{"nvarchar=typed"});
        EXPECT_EQ(sent[before + 1]["sql"],
                  "INSERT INTO [Sales].[dbo].[typed] ([b_var], [s_hex], [b_max]) VALUES (@P1, @P2, @P3)");
        EXPECT_EQ(params_of(sent[before + 1]),
                  (std::vector<std::string>{"varbinary=0x00ff10", "nvarchar=0x12", "varbinary(max)=" + large}));
        EXPECT_EQ(sent[before + 1]["declared"], "@P1 varbinary(8000),@P2 nvarchar(4000),@P3 varbinary(max)");
        // Both requests use one session, so the insert needs a single client from the pool and
        // does not wait for a second one while it holds the first.
        EXPECT_EQ(sent[before + 1]["session"], sent[before]["session"]);
    }
}

// ---- free queries ---------------------------------------------------------------------

TEST_F(SqlServerTest, FreeQueriesAnswerTheFirstResultSetWithColumnsOrTheCounts) {
    // The script maps a query to a reply of one or more steps, and the other members are what the
    // driver may return of it: the column names, the rows and the number of changed rows.
    struct Case {
        std::string sql;
        Json reply;
        std::vector<std::string> columns;
        Json rows;
        std::uint64_t affected;
    };
    // Element [0] takes the bare step out of the reply, so that two result sets, or a count and a
    // result set, can be placed in one answer.
    const Json one = result_set(Json::array({column("a", "int")}), Json::array({Json::array({1})}))[0];
    const Json two = result_set(Json::array({column("b", "int")}), Json::array({Json::array({2})}))[0];
    // The first result set with rows wins, and later sets are dropped. A count of null stands for
    // a statement that reported none and does not stop the search for a set. Where there are no
    // rows, the counts are added up, so 3 and 4 give 7. The empty SELECT comes back without its
    // column, and a query that returns rows reports 0 affected.
    const std::vector<Case> cases = {
        {"SELECT 1 AS a; SELECT 2 AS b", Json::array({one, two}), {"a"}, Json::array({Json::array({1})}), 0},
        {"SET NOCOUNT ON; SELECT 1 AS a",
         Json::array({Json{{"count", nullptr}}, one}),
         {"a"},
         Json::array({Json::array({1})}),
         0},
        {"INSERT INTO t OUTPUT inserted.a VALUES (1)", Json::array({one}), {"a"}, Json::array({Json::array({1})}), 0},
        {"UPDATE t SET a = 1; DELETE FROM u",
         Json::array({Json{{"count", 3}}, Json{{"count", 4}}}),
         {},
         Json::array(),
         7},
        {"SELECT a FROM empty", result_set(Json::array({column("a", "int")}), Json::array()), {}, Json::array(), 0},
        {"EXEC proc_without_rows", Json::array({Json{{"count", 2}}}), {}, Json::array(), 2},
    };
    std::vector<Json> rules;
    for (const auto& c : cases) rules.push_back(rule(c.sql, c.reply));
    TdsServer server(script(rules));
    auto driver = SqlServerDriver::connect(config_for(server));
    for (const auto& c : cases) {
        const QueryResult result = driver->execute_query(c.sql, std::nullopt);
        std::vector<std::string> names;
        for (const auto& col : result.columns) names.push_back(col.name);
        EXPECT_EQ(names, c.columns) << c.sql;
        EXPECT_EQ(Json(result.rows()), c.rows) << c.sql;
        EXPECT_EQ(result.affected_rows, c.affected) << c.sql;
    }
}

// An error the server reports ends the statement but not the session. The user gets its text
// together with the server, the line and the code, and the later test statement must run on the
// same client, which the single login proves.
TEST_F(SqlServerTest, ServerErrorsReachTheUserAndTheClientServesOn) {
    TdsServer server(script({rule("SELECT * FROM missing",
                                  Json::array({{{"error", "Invalid object name 'missing'."}, {"number", 208}}}))}));
    auto driver = SqlServerDriver::connect(config_for(server));
    EXPECT_EQ(failure_text([&] { driver->execute_query("SELECT * FROM missing", std::nullopt); }),
              "Database error: Token error: 'Invalid object name 'missing'.' on server ostrel-tds executing  on line 1 "
              "(code: 208, state: 1, class: 16)");
    EXPECT_NO_THROW(driver->test_connection());
    EXPECT_EQ(server.records("login").size(), 1u);
}

// ---- catalog and DDL ---------------------------------------------------------------------

Json catalog_columns_reply() {
    // The row named odd has NULL in both flags. The tests use it to fix that a missing answer is
    // read as false, for nullable as well as for the key.
    return result_set(
        Json::array({column("COLUMN_NAME", "nvarchar(128)"), column("DATA_TYPE", "nvarchar(128)"),
                     column("IS_NULLABLE", "varchar(3)"), column("IS_PRIMARY_KEY", "bit")}),
        Json::array({Json::array({"id", "int", "NO", true}), Json::array({"name", "varchar", "YES", false}),
                     Json::array({"odd", "int", nullptr, nullptr})}));
}

// A column listing and a page describe types in different words: the listing passes on the
// catalog's int, while the page names the token it read, Int4. The key and nullable flags of a
// page come from the listing and are joined to the page's columns by name.
TEST_F(SqlServerTest, CatalogAndPageFlags) {
    TdsServer server(script({
        {{"prefix", "SELECT c.COLUMN_NAME, c.DATA_TYPE, c.IS_NULLABLE, CAST"}, {"reply", catalog_columns_reply()}},
        {{"prefix", "SELECT * FROM [Sales].[dbo].[People]"},
         {"reply", result_set(Json::array({column("id", "int"), column("name", "varchar(20)"), column("extra", "int")}),
                              Json::array({Json::array({1, "x", 2})}))}},
        rule("SELECT name FROM sys.databases WHERE database_id > 4 ORDER BY name",
             result_set(Json::array({column("name", "nvarchar(128)")}),
                        Json::array({Json::array({"A"}), Json::array({nullptr}), Json::array({"B"})}))),
    }));
    auto driver = SqlServerDriver::connect(config_for(server));
    const auto columns = driver->list_columns("Sales", "People");
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].data_type, "int");
    EXPECT_TRUE(columns[0].is_primary_key);
    EXPECT_FALSE(columns[0].is_nullable);
    EXPECT_TRUE(columns[1].is_nullable);
    EXPECT_FALSE(columns[2].is_nullable);
    EXPECT_FALSE(columns[2].is_primary_key);

    const QueryResult page = driver->get_rows("Sales", "People", 100, 0, {});
    ASSERT_EQ(page.columns.size(), 3u);
    EXPECT_EQ(page.columns[0].data_type, "Int4");
    EXPECT_TRUE(page.columns[0].is_primary_key);
    EXPECT_TRUE(page.columns[1].is_nullable);
    EXPECT_FALSE(page.columns[2].is_nullable);  // not listed: keeps false
    // The script holds a row with a NULL name between A and B. It is left out of the list and does
    // not turn into an empty name or an error.
    EXPECT_EQ(driver->list_databases(), (std::vector<std::string>{"A", "B"}));
}

// The length decides what is written after a character type: 200 gives NVARCHAR(200) and -1 gives
// NVARCHAR(MAX). A decimal takes precision and scale, as in DECIMAL(10,2), while an int has a
// precision in the catalog too but is written without one. NOT NULL is written out, and a nullable
// column gets no word for it.
TEST_F(SqlServerTest, DdlTextOfTheWorkedExampleWithATwoColumnKey) {
    const Json ddl_columns =
        result_set(Json::array({column("COLUMN_NAME", "nvarchar(128)"), column("DATA_TYPE", "nvarchar(128)"),
                                column("CHARACTER_MAXIMUM_LENGTH", "int"), column("NUMERIC_PRECISION", "tinyint"),
                                column("NUMERIC_SCALE", "int"), column("IS_NULLABLE", "varchar(3)"),
                                column("COLUMN_DEFAULT", "nvarchar(4000)")}),
                   Json::array({Json::array({"Id", "int", nullptr, 10, 0, "NO", nullptr}),
                                Json::array({"Note", "nvarchar", 200, nullptr, nullptr, "YES", "('none')"}),
                                Json::array({"CustomerId", "int", nullptr, 10, 0, "NO", nullptr}),
                                Json::array({"Body", "nvarchar", -1, nullptr, nullptr, "YES", nullptr}),
                                Json::array({"Price", "decimal", nullptr, 10, 2, "YES", nullptr}),
                                Json::array({"Stamp", "datetime2", nullptr, nullptr, 3, "YES", nullptr}),
                                Json::array({"Odd]Name", "varbinary", 16, nullptr, nullptr, "YES", ""})}));
    const Json key =
        result_set(Json::array({column("COLUMN_NAME", "nvarchar(128)")}), Json::array({Json::array({"Id"})}));
    // The catalog gives one row for each column of a foreign key, and rows with the same
    // constraint name belong together. The two rows of FK_Pair become one constraint from ([Id],
    // [CustomerId]) to ([A], [B]). The referenced table is taken from the first of them, which the
    // different name in the second row makes visible.
    const Json foreign =
        result_set(Json::array({column("CONSTRAINT_NAME", "nvarchar(128)"), column("COLUMN_NAME", "nvarchar(128)"),
                                column("REF_SCHEMA", "nvarchar(128)"), column("REF_TABLE", "nvarchar(128)"),
                                column("REF_COL", "nvarchar(128)")}),
                   Json::array({Json::array({"FK_Orders_Customers", "CustomerId", "dbo", "Customers", "Id"}),
                                Json::array({"FK_Pair", "Id", "dbo", "Pairs", "A"}),
                                Json::array({"FK_Pair", "CustomerId", "other", "Ignored", "B"})}));
    TdsServer server(script({
        {{"prefix", "SELECT c.COLUMN_NAME, c.DATA_TYPE, c.CHARACTER_MAXIMUM_LENGTH"}, {"reply", ddl_columns}},
        {{"prefix", "SELECT kcu.COLUMN_NAME FROM [Sales]"}, {"reply", key}},
        {{"prefix", "SELECT fk.name AS CONSTRAINT_NAME"}, {"reply", foreign}},
    }));
    auto driver = SqlServerDriver::connect(config_for(server));
    EXPECT_EQ(driver->get_table_ddl("Sales", "Orders"),
              "CREATE TABLE [Sales].[dbo].[Orders] (\n"
              "  [Id] INT NOT NULL,\n"
              "  [Note] NVARCHAR(200) DEFAULT ('none'),\n"
              "  [CustomerId] INT NOT NULL,\n"
              "  [Body] NVARCHAR(MAX),\n"
              "  [Price] DECIMAL(10,2),\n"
              "  [Stamp] DATETIME2,\n"
              "  [Odd]]Name] VARBINARY DEFAULT ,\n"
              "  PRIMARY KEY ([Id]),\n"
              "  CONSTRAINT [FK_Orders_Customers] FOREIGN KEY ([CustomerId]) REFERENCES [dbo].[Customers] ([Id]),\n"
              "  CONSTRAINT [FK_Pair] FOREIGN KEY ([Id], [CustomerId]) REFERENCES [dbo].[Pairs] ([A], [B])\n"
              ");");
    // The size is checked before 3 is subtracted from it, because the size is unsigned and a
    // smaller one would wrap round to a huge index.
    const auto sent = server.statements();
    ASSERT_GE(sent.size(), 3u);
    // The three catalog reads on one checkout, each with the table as @P1.
    for (std::size_t i = sent.size() - 3; i < sent.size(); ++i) {
        EXPECT_EQ(params_of(sent[i]), std::vector<std::string>{"nvarchar=Orders"});
        EXPECT_EQ(sent[i]["session"], sent[sent.size() - 1]["session"]);
    }
    server.set_script(script({}));
    // Without catalog rows the text is still a CREATE TABLE, just with nothing between its
    // brackets. The table name holds a closing bracket, which is accepted here: it goes to the
    // catalog reads as a value and into the text with the bracket doubled.
    EXPECT_EQ(driver->get_table_ddl("Sales", "none]here"), "CREATE TABLE [Sales].[dbo].[none]]here] (\n\n);");
}

// ---- sessions and the pool -------------------------------------------------------------

TEST_F(SqlServerTest, AReusedClientIsResetSoNoQueryRunsWhereAnEarlierUseLeftIt) {
    // The first query moves its session to another database and the client then returns to the
    // pool. The second names no database and must find Sales again. The driver gets there by
    // setting the reset flag on the next request that uses the client, which restores the session
    // as it was after the login and needs no round trip of its own.
    TdsServer server(script({}));
    auto driver = SqlServerDriver::connect(config_for(server));
    driver->execute_query("SELECT DB_NAME()", "Other");
    const QueryResult after = driver->execute_query("SELECT DB_NAME()", std::nullopt);
    EXPECT_EQ(after.rows().at(0), Json::array({"Sales"}));
    const auto sent = server.statements();
    // Counted from the end, the statements are the USE batch, the query that ran in Other and the
    // query that ran after the reset. The login's own statements come before them and are left out
    // of the comparison.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[sent.size() - 3]["kind"], "batch");
    EXPECT_EQ(sent[sent.size() - 3]["sql"], "USE [Other]");
    EXPECT_EQ(sent[sent.size() - 2]["database"], "Other");
    EXPECT_TRUE(sent.back()["reset"].get<bool>());
}

TEST_F(SqlServerTest, FiveSessionsAtMostTheSixthWaitsAndIdleClientsAreUsedInTurn) {
    // The scripted server holds a statement until this file exists, so the test decides when the
    // statements end. The process id in the name keeps test runs at the same time apart, and a
    // file left over from an earlier run is removed first because it would open the gate at once.
    const std::string gate =
        (std::filesystem::temp_directory_path() / ("ostrel-tds-gate-" + std::to_string(getpid()))).string();
    std::filesystem::remove(gate);
    TdsServer server(script({rule("HOLD", Json::array({{{"hold", gate}}, {{"count", 1}}}))}));
    sqlserver::Limits limits;
    limits.pool.max_free_query_connections = 6;  // only the pool bounds the free queries here
    auto driver = SqlServerDriver::connect(config_for(server), limits);
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    // Six threads compete for five clients. They start in no fixed order, so the test does not ask
    // which of them waits, only that five statements arrive and none has finished.
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            driver->execute_query("HOLD", std::nullopt);
            ++finished;
        });
    // Five statements reach the server; the sixth operation is still waiting.
    for (int i = 0; i < 3000 && server.records("rpc").size() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.records("rpc").size(), 5u);
    EXPECT_EQ(driver->pool().open_connections(), 5u);
    EXPECT_EQ(finished.load(), 0);
    // Writing one byte creates the file, and the temporary stream closes it at the end of the
    // statement. The five held statements then finish, and the sixth runs on a client that one of
    // them gave back, which is why the server sees five logins and not six.
    std::ofstream(gate).put('x');
    for (auto& t : threads) t.join();
    std::filesystem::remove(gate);
    EXPECT_EQ(finished.load(), 6);
    EXPECT_EQ(server.records("login").size(), 5u);
    for (const auto& login : server.records("login")) EXPECT_LE(login["active_sessions"].get<int>(), 5);
    // Taken from the front, returned to the back: five calls in a row use
    // five different sessions.
    const std::size_t before = server.statements().size();
    // Were the client returned last lent out first, these five calls would use one session again
    // and again. Five different sessions prove the turn, which also keeps idle clients from lying
    // unused for long.
    for (int i = 0; i < 5; ++i) driver->test_connection();
    std::set<int> sessions;
    const auto sent = server.statements();
    for (std::size_t i = before; i < sent.size(); ++i) sessions.insert(sent[i]["session"].get<int>());
    EXPECT_EQ(sessions.size(), 5u);
    EXPECT_EQ(server.records("login").size(), 5u);
}

// The server cuts the link in the middle of its answer. The client that was reading can no longer
// be used, so it must leave the pool at once: the count of open connections falls to 0, and the
// next operation logs in anew.
TEST_F(SqlServerTest, ADroppedLinkDiscardsItsClient) {
    TdsServer server(script({rule("SELECT broken", Json::array({{{"drop_after", 12}}, {{"count", 1}}}))}));
    auto driver = SqlServerDriver::connect(config_for(server));
    const std::string error = failure_text([&] { driver->execute_query("SELECT broken", std::nullopt); });
    // rfind with position 0 tests whether the text begins with the prefix. The rest of the message
    // comes from the failed read and is not fixed here.
    EXPECT_EQ(error.rfind("Database error: An error occured during the attempt of performing I/O: ", 0), 0u) << error;
    EXPECT_EQ(driver->pool().open_connections(), 0u);
    EXPECT_NO_THROW(driver->test_connection());
    EXPECT_EQ(server.records("login").size(), 2u);
    // The last statement ran on another session than the broken query, so the new login was really
    // used and the old client was not lent out again.
    EXPECT_NE(server.statements().back()["session"], server.records("rpc")[0]["session"]);
}

// A reader that gives up after the first row of a long result.
class FirstRowOnly : public tds::ResponseHandler {
public:
    // Throws out of the reader's callback while the client is still in the middle of the response.
    // This is how a caller gives up early, and the client has to cope with the rows that are still
    // on their way.
    void row(const std::vector<tds::ColumnMeta>&, std::vector<tds::Cell>& cells) override {
        first = cells.at(0).integer;
        throw std::runtime_error("enough");
    }
    std::int64_t first = 0;
};

TEST_F(SqlServerTest, AHalfReadResponseNeverReachesTheNextQuery) {
    // 5000 rows of 200 characters, two bytes each, come to about 2 MB. After the first row most of
    // the response has yet to be read, so the client really has something left to cancel.
    Json many = Json::array();
    for (int i = 0; i < 5000; ++i) many.push_back(Json::array({i, std::string(200, 'x')}));
    TdsServer server(script(
        {rule("SELECT many", result_set(Json::array({column("n", "int"), column("pad", "nvarchar(400)")}), many)),
         rule("SELECT other", result_set(Json::array({column("o", "int")}), Json::array({Json::array({42})})))}));
    // The client is made directly and not taken from a pool, so both statements are certain to run
    // on the same connection. The deadline of 15 seconds bounds the connecting.
    auto client = sqlserver::create_client(sqlserver::build_config(config_for(server)),
                                           std::chrono::steady_clock::now() + std::chrono::seconds(15));
    FirstRowOnly reader;
    // The reader's own exception has to reach the caller unchanged. Afterwards the client must not
    // count as broken: giving up on a result is no fault of the connection.
    EXPECT_THROW(client->execute("SELECT many", {}, reader), std::runtime_error);
    EXPECT_EQ(reader.first, 0);
    EXPECT_FALSE(client->broken());
    sqlserver::TableRows rows;
    client->execute("SELECT other", {}, rows);
    ASSERT_EQ(rows.rows().size(), 1u);
    EXPECT_EQ(rows.rows()[0][0].integer, 42);
    // An attention is the protocol's signal to cancel a running request. One of them was sent, and
    // the leftover rows were discarded before the second query, which otherwise would have read
    // rows of the first as its own.
    EXPECT_EQ(server.records("attention").size(), 1u);
}

// ---- encryption and certificates ---------------------------------------------------------

TEST_F(SqlServerTest, EncryptionModes) {
    // Each case pairs the user's setting with what the server supports, and records two things on
    // the wire: the byte offered in the pre-login and whether the login itself was encrypted.
    struct Case {
        std::optional<std::string> encrypt;
        std::string server_mode;
        int offered;        // the pre-login byte the server saw
        bool login_tls;     // the login travelled under TLS
        std::string error;  // empty: the connection works
    };
    // Only required and mandatory in lower case change the offered byte to 3. "Required" with a
    // capital, the empty text and the other words count like an absent setting, but they too send
    // the login under TLS. A server that offers no encryption is refused in either setting.
    const std::vector<Case> cases = {
        {std::nullopt, "login", 0, true, ""},
        {"optional", "login", 0, true, ""},
        {"off", "login", 0, true, ""},
        {"Required", "login", 0, true, ""},
        {"", "login", 0, true, ""},
        {"required", "login", 3, true, ""},
        {"mandatory", "login", 3, true, ""},
        {std::nullopt, "force", 0, true, ""},
        {std::nullopt, "none", 0, false,
         "Database error: SQL Server handshake failed: server does not support encryption"},
        {"required", "none", 3, false,
         "Database error: SQL Server handshake failed: server does not support encryption"},
    };
    for (const auto& c : cases) {
        TdsServerOptions options;
        options.encryption = c.server_mode;
        TdsServer server(script({}), options);
        ConnectionConfig config = config_for(server);
        config.encrypt = c.encrypt;
        const std::string label = c.encrypt.value_or("<absent>") + " against " + c.server_mode;
        // The two further tests after connecting check that the session works beyond the login,
        // when a mode may protect the login alone. They must not open another connection, as a
        // single login is expected below.
        const std::string error = failure_text([&] {
            auto driver = SqlServerDriver::connect(config);
            driver->test_connection();
            driver->test_connection();
        });
        EXPECT_EQ(error, c.error.empty() ? "<no error>" : c.error) << label;
        const auto prelogins = server.records("prelogin");
        // The pre-login comes before the decision about encryption, so it is recorded even where
        // the connection fails. The login record is the one that must be missing then.
        ASSERT_FALSE(prelogins.empty()) << label;
        EXPECT_EQ(prelogins[0]["encryption"], c.offered) << label;
        const auto logins = server.records("login");
        if (c.error.empty()) {
            ASSERT_EQ(logins.size(), 1u) << label;
            EXPECT_EQ(logins[0]["tls"], c.login_tls) << label;
        } else {
            EXPECT_TRUE(logins.empty()) << label;  // no password ever went out in clear
        }
    }
}

// An absent trust setting means the same as false: the certificate is verified against the CA and
// against the host name. Trusting the server turns off both checks, so a self-signed certificate
// and one made for another host are then accepted.
TEST_F(SqlServerTest, CertificatesAreVerifiedUnlessTrusted) {
    const TlsFiles& tls = TlsFiles::get();
    struct Case {
        std::string name;
        std::string cert, key;
        std::string host;
        std::optional<bool> trust;
        std::string error_part;  // empty: works
    };
    // The first two cases use one certificate for the name and for the address, so it has to carry
    // both, and the driver has to compare an address as well as a name. The message for the
    // self-signed certificate also tells the user which setting turns the check off.
    const std::vector<Case> cases = {
        {"CA-signed, by name", tls.cert, tls.key, "localhost", std::nullopt, ""},
        {"CA-signed, by address", tls.cert, tls.key, "127.0.0.1", false, ""},
        {"self-signed", tls.self_cert, tls.self_key, "localhost", std::nullopt,
         "SQL Server handshake failed: Error forming TLS connection: certificate verify failed: self-signed "
         "certificate (trustServerCertificate true turns this check off)"},
        {"self-signed, trusted", tls.self_cert, tls.self_key, "localhost", true, ""},
        {"another host's certificate", tls.other_cert, tls.other_key, "localhost", false,
         "certificate verify failed: hostname mismatch"},
        {"another host's certificate, trusted", tls.other_cert, tls.other_key, "localhost", true, ""},
    };
    for (const auto& c : cases) {
        // Runs each certificate with encryption absent and required. The login goes under TLS in
        // both modes, so a bad certificate must stop the connection in both, and not just where
        // the user asked for encryption.
        for (const std::optional<std::string>& encrypt :
             {std::optional<std::string>(), std::optional<std::string>("required")}) {
            TdsServerOptions options;
            options.cert = c.cert;
            options.key = c.key;
            TdsServer server(script({}), options);
            ConnectionConfig config = config_for(server);
            config.host = c.host;
            config.trust_server_certificate = c.trust;
            config.encrypt = encrypt;
            const std::string error = failure_text([&] { SqlServerDriver::connect(config)->test_connection(); });
            const std::string label = c.name + " / " + encrypt.value_or("<absent>");
            // The expected text is a part of the message, because what stands around it is the
            // same for these failures and is compared in full by other tests.
            if (c.error_part.empty())
                EXPECT_EQ(error, "<no error>") << label;
            else
                EXPECT_NE(error.find(c.error_part), std::string::npos) << label << ": " << error;
        }
    }
}

// The three failures lie on different steps: the login is refused by the server, the name cannot
// be resolved, and the port is closed. The message tells the login from the TCP connect, so a user
// can see whether to look at the password or at the address.
TEST_F(SqlServerTest, ConnectFailuresNameTheirStepAndNeverThePassword) {
    TdsServerOptions options;
    // The server accepts one password, and the first configuration sends another that is
    // distinctive enough to search for. The message must name the user but must not contain that
    // password.
    options.password = "right";
    TdsServer server(script({}), options);
    ConnectionConfig wrong = config_for(server, "Wr0ngSecret");
    const std::string refused = failure_text([&] { SqlServerDriver::connect(wrong); });
    EXPECT_EQ(refused,
              "Database error: SQL Server handshake failed: Token error: 'Login failed for user 'ostrel'.' on server "
              "ostrel-tds executing  on line 1 (code: 18456, state: 1, class: 14)");
    EXPECT_EQ(refused.find("Wr0ngSecret"), std::string::npos);

    ConnectionConfig nowhere = config_for(server);
    // Names under .invalid are reserved and do not resolve, so the case needs no network. The end
    // of the message comes from the system's resolver and differs between machines, which is why
    // the beginning alone is compared.
    nowhere.host = "no-such-host.invalid";
    EXPECT_EQ(failure_text([&] { SqlServerDriver::connect(nowhere); }).rfind("Database error: TCP connect failed: ", 0),
              0u);
    ConnectionConfig closed = config_for(server);
    closed.port = 1;
    EXPECT_EQ(failure_text([&] { SqlServerDriver::connect(closed); }),
              "Database error: TCP connect failed: Connection refused");

    // Through the factory: the connection kind is built, not refused.
    ConnectionConfig right = config_for(server, "right");
    right.database = "";  // present but empty: the login's default database
    auto driver = ostrel_lib::db::build_driver(right);
    driver->test_connection();
    EXPECT_EQ(server.records("login").back()["database"], "");
    EXPECT_EQ(server.records("login").back()["password_ok"], true);
}

// ---- guards of edits and free queries ------------------------------------------------------

// The statements a call sent, as "batch: text" and "rpc: text".
std::vector<std::string> sent_since(const TdsServer& server, std::size_t before) {
    // The index is the number of statements before the call, so a caller has to take it right
    // before. The kind is part of the text because it matters here: transaction control goes as a
    // batch and the edit itself as a parameterised request.
    std::vector<std::string> out;
    const auto sent = server.statements();
    for (std::size_t i = before; i < sent.size(); ++i)
        out.push_back(sent[i]["kind"].get<std::string>() + ": " + sent[i]["sql"].get<std::string>());
    return out;
}

// An edit by key runs in a transaction of its own, so that its row count can be checked before
// anything is final. One row commits; none or several roll back and tell the user why. The driver
// turns counting on in the same batch that begins the transaction, as a session with NOCOUNT on
// would report no count to check.
TEST_F(SqlServerTest, KeyEditsChangeOneRowOrNothing) {
    struct Case {
        std::string table;
        bool update;
        Json reply;  // the server's answer to the edit
        std::string display;
        std::string ending;  // the batch that ended the edit's transaction
    };
    const std::string many = std::string("Invalid input: ") + ostrel_lib::db::guards::kKeyMatchedManyText;
    const std::string none = std::string("Invalid input: ") + ostrel_lib::db::guards::kKeyMatchedNoneText;
    // Triggers add counts of their own ahead of the statement's, so the last count decides: 5 and
    // then 1 is one row and commits, while 1 and then 0 is none and rolls back. Adding the counts
    // or taking the first would give the wrong answer in both cases. An error from the server ends
    // in a rollback too, and its own text is the one shown.
    const std::vector<Case> cases = {
        {"t1", true, Json::array({{{"count", 1}}}), "<no error>", "COMMIT TRANSACTION"},
        {"t2", true, Json::array({{{"count", 2}}}), many, "ROLLBACK TRANSACTION"},
        {"t3", false, Json::array({{{"count", 0}}}), none, "ROLLBACK TRANSACTION"},
        {"t4", false, Json::array({{{"count", 3}}}), many, "ROLLBACK TRANSACTION"},
        // A trigger's counts arrive before the statement's own.
        {"t5", true, Json::array({{{"count", 5}}, {{"count", 1}}}), "<no error>", "COMMIT TRANSACTION"},
        {"t6", false, Json::array({{{"error", "conflict"}, {"number", 547}}}),
         "Database error: Token error: 'conflict' on server ostrel-tds executing  on line 1 (code: 547, state: 1, "
         "class: 16)",
         "ROLLBACK TRANSACTION"},
        // The statement's own count of none after a trigger's.
        {"t7", true, Json::array({{{"count", 1}}, {{"count", 0}}}), none, "ROLLBACK TRANSACTION"},
        // A server that counts nothing, though the edit turned counting on,
        // cannot show that the row was reached: the edit is undone.
        {"t8", false, Json::array({{{"count", nullptr}}}),
         "Database error: The server did not say how many rows the edit reached, so it was undone; nothing was "
         "changed",
         "ROLLBACK TRANSACTION"},
    };
    // The table name differs in each case and the rest of the text is the same, so each rule can
    // answer exactly one case with its own counts.
    auto edit_text = [](const Case& c) {
        return c.update ? "UPDATE [db].[dbo].[" + c.table + "] SET [a] = @P1 WHERE [id] = @P2"
                        : "DELETE FROM [db].[dbo].[" + c.table + "] WHERE [id] = @P1";
    };
    std::vector<Json> rules;
    for (const auto& c : cases) rules.push_back(rule(edit_text(c), c.reply));
    TdsServer server(script(rules));
    auto driver = SqlServerDriver::connect(config_for(server));
    for (const auto& c : cases) {
        const std::size_t before = server.statements().size();
        const std::string display = failure_text([&] {
            if (c.update)
                driver->update_row("db", c.table, Json::parse(R"({"id":7})"), Json::parse(R"({"a":2})"));
            else
                driver->delete_row("db", c.table, Json::parse(R"({"id":7})"));
        });
        EXPECT_EQ(display, c.display) << c.table;
        EXPECT_EQ(sent_since(server, before), (std::vector<std::string>{"batch: SET NOCOUNT OFF; BEGIN TRANSACTION",
                                                                        "rpc: " + edit_text(c), "batch: " + c.ending}))
            << c.table;
        const auto sent = server.statements();
        // Three statements and no more: the beginning, the edit and the ending. The ASSERT also
        // covers the indexing in the checks below.
        ASSERT_EQ(sent.size(), before + 3) << c.table;
        // It is not enough that the texts come in the right order. The edit must carry the
        // identity of the open transaction, and the ending must carry the same one; otherwise the
        // edit would have been committed by itself and the rollback would undo nothing.
        EXPECT_TRUE(sent[before + 1]["in_transaction"].get<bool>()) << c.table;
        EXPECT_NE(sent[before + 1]["transaction"], "") << c.table;  // the edit ran inside it
        EXPECT_EQ(sent[before + 2]["transaction"], sent[before + 1]["transaction"]) << c.table;
    }
    // Every transaction ended on the server, and the one client served on.
    EXPECT_EQ(server.records("commit").size() + server.records("rollback").size(), cases.size());
    // After commits and rollbacks alike the client goes back to the pool and serves on. The checks
    // below make sure that no session was closed with a transaction still open and that one login
    // was enough for the whole test.
    driver->test_connection();
    EXPECT_TRUE(server.records("closed_in_transaction").empty());
    EXPECT_EQ(server.records("login").size(), 1u);
}

// A transaction left open by a free query would hold its locks while the client sits in the pool,
// and its changes would be lost at the next reset without a word. The driver therefore rolls it
// back at once and reports this as an error, even though the statements themselves succeeded.
TEST_F(SqlServerTest, AFreeQueryThatLeavesATransactionOpenIsRolledBack) {
    struct Case {
        std::string sql;
        Json reply;
        std::string display;
        bool rolled_back;
    };
    // The replies mark where a transaction begins and commits. When the query also failed, the
    // server's error is shown and the rollback still happens. In the fourth case 2 rows were
    // changed before BEGIN and 1 after it, so the text speaks of 2. A SELECT before BEGIN has
    // changed nothing, so the plain text is used.
    const std::vector<Case> cases = {
        {"BEGIN TRAN; UPDATE t SET a = 1", Json::array({{{"begin", true}}, {{"count", 1}}}),
         std::string("Database error: ") + ostrel_lib::db::guards::kTransactionLeftOpenText, true},
        {"BEGIN TRAN; UPDATE t SET a = 2; COMMIT", Json::array({{{"begin", true}}, {{"count", 1}}, {{"commit", true}}}),
         "<no error>", false},
        {"BEGIN TRAN; UPDATE missing SET a = 1",
         Json::array({{{"begin", true}}, {{"error", "Invalid object name 'missing'."}, {"number", 208}}}),
         "Database error: Token error: 'Invalid object name 'missing'.' on server ostrel-tds executing  on line 1 "
         "(code: 208, state: 1, class: 16)",
         true},
        // What changed before the transaction began stays committed, and the text says so; the rows a
        // SELECT returned are no changes.
        {"UPDATE t SET a = 3; BEGIN TRAN; UPDATE t SET a = 4",
         Json::array({{{"count", 2}}, {{"begin", true}}, {{"count", 1}}}),
         "Database error: The query left a transaction open; what ran inside it was rolled back. The 2 rows its "
         "statements changed before it began had already been committed and stay. Put BEGIN and COMMIT in the "
         "same query.",
         true},
        {"SELECT a FROM t; BEGIN TRAN; UPDATE t SET a = 5",
         Json::array({result_set(Json::array({column("a", "int")}), Json::array({Json::array({1})}))[0],
                      {{"begin", true}},
                      {{"count", 1}}}),
         std::string("Database error: ") + ostrel_lib::db::guards::kTransactionLeftOpenText, true},
    };
    std::vector<Json> rules;
    for (const auto& c : cases) rules.push_back(rule(c.sql, c.reply));
    TdsServer server(script(rules));
    auto driver = SqlServerDriver::connect(config_for(server));
    for (const auto& c : cases) {
        const std::size_t before = server.statements().size();
        // Both the statement and its effect are compared: the batch must have been sent, and the
        // server must have recorded one more rollback. A ROLLBACK sent when no transaction is open
        // would be an error of its own, so the committed case must not send one.
        const std::size_t rollbacks = server.records("rollback").size();
        EXPECT_EQ(failure_text([&] { driver->execute_query(c.sql, std::nullopt); }), c.display) << c.sql;
        std::vector<std::string> expected = {"rpc: " + c.sql};
        if (c.rolled_back) expected.push_back("batch: ROLLBACK TRANSACTION");
        EXPECT_EQ(sent_since(server, before), expected) << c.sql;
        EXPECT_EQ(server.records("rollback").size(), rollbacks + (c.rolled_back ? 1 : 0)) << c.sql;
    }
    // Nothing was left to be lost with a closed client: the one client serves on.
    driver->test_connection();
    EXPECT_TRUE(server.records("closed_in_transaction").empty());
    EXPECT_EQ(server.records("login").size(), 1u);
}

// A column type is written into the DDL text as the user typed it, so each word of it has to be on
// the list and not just the first. DEFAULT after INT is refused as an unknown word, and the comma
// that would start another column is refused as a character.
TEST_F(SqlServerTest, ColumnTypesAreCheckedAsAWhole) {
    struct Case {
        std::string type;
        std::string display;  // "<no error>": sent as typed
    };
    const std::vector<Case> cases = {
        {"INT DEFAULT 1", "Invalid input: data_type \"DEFAULT\" is not in the allowlist for this driver"},
        {"INT, x AS (1)", "Invalid input: data_type contains illegal character ','"},
        {"NVARCHAR(MAX) COLLATE Latin1_General_CI_AS", "<no error>"},
        {"varbinary(max)", "<no error>"},
    };
    TdsServer server(script({}));
    auto driver = SqlServerDriver::connect(config_for(server));
    for (const auto& c : cases) {
        // Adding and changing a column take the same type text, so both calls go through the same
        // cases and must give the same message.
        for (const bool modify : {false, true}) {
            const std::size_t before = server.statements().size();
            EXPECT_EQ(failure_text([&] {
                          if (modify)
                              driver->modify_column("db", "t", "c", c.type, true, std::nullopt);
                          else
                              driver->add_column("db", "t", "c", c.type, true, std::nullopt);
                      }),
                      c.display)
                << c.type;
            const auto sent = sent_since(server, before);
            // A refused type must leave no trace on the server. The continue skips the comparison
            // of the statement, as there is none.
            if (c.display != "<no error>") {
                EXPECT_TRUE(sent.empty()) << c.type;
                continue;
            }
            // The accepted type appears exactly as typed, lower case and collation included.
            // Upper-casing is used for the check and the messages, not for the statement.
            const std::string action = modify ? " ALTER COLUMN [c] " : " ADD [c] ";
            EXPECT_EQ(sent, std::vector<std::string>{"rpc: ALTER TABLE [db].[dbo].[t]" + action + c.type + " NULL"})
                << c.type;
        }
    }
}

// ---- waits that end --------------------------------------------------------------------

sqlserver::Limits short_limits() {
    // The waits for connecting and for an answer are cut to 400 ms to keep the tests short. The
    // wait for a free client is much longer at 5 seconds, so an error within the short limits
    // comes from the server's silence and not from an exhausted pool.
    sqlserver::Limits limits;
    limits.connect_timeout = std::chrono::milliseconds(400);
    limits.request_timeout = std::chrono::milliseconds(400);
    limits.pool.acquire_timeout = std::chrono::seconds(5);
    return limits;
}

// Requests short enough to wait out on a stalled server, and the connect
// limit of every saved connection: nothing these tests stall is a connect,
// and a connection through a proxy opens only once the proxy's thread for
// it and the stand-in's have started, however late that is.
sqlserver::Limits short_request_limits() {
    sqlserver::Limits limits;
    limits.request_timeout = std::chrono::milliseconds(400);
    limits.pool.acquire_timeout = std::chrono::seconds(5);
    return limits;
}

// The server accepts the TCP connection and then says nothing. The limit therefore has to cover
// the exchange after the connect as well; a limit on the TCP connect alone would have been met,
// and the driver would wait for good.
TEST_F(SqlServerTest, ConnectingToAServerThatNeverAnswersEnds) {
    ostrel_test::SilentServer silent;
    ConnectionConfig config = config_for_port(silent.port());
    config.host = "127.0.0.1";
    const auto started = std::chrono::steady_clock::now();
    // The exact text matters because the caller sees the pool's message for a connect that took
    // too long and not a lower-level read error.
    EXPECT_EQ(failure_text([&] { SqlServerDriver::connect(config, short_limits()); }),
              std::string("Database error: ") + ostrel_lib::db::pool::kConnectTimeoutText);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // The connection did arrive, so the timeout was measured against a silent server and not
    // against a port where nothing listened. The bound of 10 seconds above is far from the 400 ms
    // on purpose, so that a slow machine does not fail the test.
    EXPECT_GE(silent.accepted(), 1);
}

// The proxy passes traffic on until it is told to stall and then holds it without closing the
// link. That is the hard case for a driver: there is no error to notice, just an answer that does
// not come.
TEST_F(SqlServerTest, AStalledServerFailsAnOperationAndTheNextOneAfterItAnswersSucceeds) {
    const std::string gate =
        (std::filesystem::temp_directory_path() / ("ostrel-tds-slow-" + std::to_string(getpid()))).string();
    std::filesystem::remove(gate);
    TdsServer server(script({rule("SELECT slow", Json::array({{{"hold", gate}}, {{"count", 1}}}))}));
    ostrel_test::StallProxy proxy("127.0.0.1", server.port());
    ConnectionConfig config = config_for(server);
    config.host = "127.0.0.1";
    config.port = proxy.port();
    const sqlserver::Limits limits = short_request_limits();
    auto driver = SqlServerDriver::connect(config, limits);
    // One operation of each kind, as they reach the server by different ways: an update sends a
    // batch first, a page may need look-ups, and the DDL text takes three reads. Whichever request
    // meets the stall, the operation has to end by the limit.
    const std::vector<std::pair<std::string, std::function<void()>>> operations = {
        {"page", [&] { driver->get_rows("Sales", "t", 10, 0, {}); }},
        {"tables", [&] { driver->list_tables("Sales"); }},
        {"columns", [&] { driver->list_columns("Sales", "t"); }},
        {"DDL text", [&] { driver->get_table_ddl("Sales", "t"); }},
        {"update", [&] { driver->update_row("Sales", "t", Json::parse(R"({"id":1})"), Json::parse(R"({"a":1})")); }},
        {"column change", [&] { driver->drop_column("Sales", "t", "c"); }},
    };
    for (const auto& [name, operation] : operations) {
        // The order matters. With the proxy open, the test call leaves a live client in the pool;
        // then the stall begins. The operation thus waits for an answer on an existing session and
        // not for a new connection, which would end with a different message.
        proxy.resume();
        driver->test_connection();  // one live client waits in the pool
        proxy.stall();
        const std::string error = failure_text(operation);
        EXPECT_NE(error.find("the server did not answer in time"), std::string::npos) << name << ": " << error;
        EXPECT_EQ(driver->pool().open_connections(), 0u) << name;  // never lent again
    }
    proxy.resume();
    EXPECT_NO_THROW(driver->list_tables("Sales"));
    // A free query waits for as long as the server takes: here, once the
    // server holds it, for several of the request limits.
    auto slow = std::async(std::launch::async,
                           [&] { return failure_text([&] { driver->execute_query("SELECT slow", std::nullopt); }); });
    EXPECT_TRUE(ostrel_test::eventually("the server holds the free query", [&] {
        const auto statements = server.statements();
        return std::any_of(statements.begin(), statements.end(),
                           [](const Json& statement) { return statement["sql"] == "SELECT slow"; });
    }));
    // Three request limits are 1.2 seconds. A query still running after that is not bound by the
    // limit that ended the operations above, as a long query is the user's own choice.
    const bool outlasted = slow.wait_for(3 * limits.request_timeout) == std::future_status::timeout;
    // The gate is opened before the results are judged. The query can then finish whatever the
    // outcome was, and get does not block on a statement the server would hold for good.
    std::ofstream(gate).put('x');
    const std::string answer = slow.get();
    std::filesystem::remove(gate);
    EXPECT_TRUE(outlasted);
    EXPECT_EQ(answer, "<no error>");
}

// Closing the connection ends a free query that waits on a server which
// stopped answering, closes its client and refuses later free queries.
TEST_F(SqlServerTest, ClosingTheConnectionEndsAFreeQueryOnAStalledServer) {
    TdsServer server(script({}));
    ostrel_test::StallProxy proxy("127.0.0.1", server.port());
    ConnectionConfig config = config_for(server);
    config.host = "127.0.0.1";
    config.port = proxy.port();
    auto driver = SqlServerDriver::connect(config, short_request_limits());
    // Connecting leaves the client it tested in the pool. The query below takes that one, so the
    // stall meets a statement and not a login.
    ASSERT_EQ(driver->pool().open_connections(), 1u);
    proxy.stall();
    auto answer = std::async(std::launch::async,
                             [&] { return failure_text([&] { driver->execute_query("SELECT 1", "Sales"); }); });
    // Waits until the proxy really holds something the query sent. Closing earlier might end the
    // query before it had reached the server, which would be another case than the one named here.
    EXPECT_TRUE(ostrel_test::eventually("the query waits on the stalled server", [&] { return proxy.held() >= 1; }));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    driver->end_running();
    // The result is kept and judged after the proxy has resumed. A query that was not ended can
    // then come back by itself, so the test reports a failure and does not hang in get.
    const bool ended = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    proxy.resume();  // so that a query that was not ended comes back
    EXPECT_TRUE(ended);
    const std::string closed = std::string("Database error: ") + ostrel_lib::db::free_queries::kConnectionClosedText;
    EXPECT_EQ(answer.get(), closed);
    EXPECT_EQ(driver->pool().open_connections(), 0u);
    // The closing is final for this driver: a later free query gets the same text at once and
    // opens no new session.
    EXPECT_EQ(failure_text([&] { driver->execute_query("SELECT 1", std::nullopt); }), closed);
}

// Five free batches that wait on the server: four run, the fifth is refused
// at once, and a page, the tree, an edit and a ping still find a client.
TEST_F(SqlServerTest, WaitingFreeQueriesLeaveAClientForEverythingElse) {
    // The file is not created until the end of the test, so the scripted statements stay with the
    // server until the driver ends them. The name holds the process id for the same reason as the
    // other gates.
    const std::string never =
        (std::filesystem::temp_directory_path() / ("ostrel-tds-never-" + std::to_string(getpid()))).string();
    std::filesystem::remove(never);
    TdsServer server(script({rule("WAITFOR DELAY '01:00:00'", Json::array({{{"hold", never}}}))}));
    // The pool's sizes stay at their defaults, as the share they leave for other work is what is
    // tested. The waiting time of 3 seconds keeps an operation that finds no client from hanging.
    sqlserver::Limits limits;
    limits.pool.acquire_timeout = std::chrono::seconds(3);
    auto driver = SqlServerDriver::connect(config_for(server), limits);
    std::vector<std::future<std::string>> waiting;
    for (int i = 0; i < 5; ++i)
        waiting.push_back(std::async(std::launch::async, [&] {
            return failure_text([&] { driver->execute_query("WAITFOR DELAY '01:00:00'", std::nullopt); });
        }));
    // Counts the free batches that arrived at the server; the comparison yields 0 or 1 and is
    // added as a number.
    const auto waits_received = [&] {
        std::size_t count = 0;
        for (const auto& statement : server.statements()) count += statement["sql"] == "WAITFOR DELAY '01:00:00'";
        return count;
    };
    // The share refuses the fifth only while the other four hold it, and
    // nothing of the fifth reaches the server once it is refused.
    EXPECT_TRUE(ostrel_test::eventually("four free batches reach the server, the share refuses a fifth", [&] {
        // Both conditions are needed. Four batches at the server mean that the share is in use,
        // and one finished future means that the refusal has come back; looking after the first
        // alone could be too early for the fifth thread.
        return waits_received() >= 4 && ostrel_test::ready_count(waiting) > 0;
    }));
    EXPECT_EQ(ostrel_test::ready_count(waiting), 1u);
    // These calls share the one client the free queries left over, one after another. Each must
    // succeed while the four batches are still waiting.
    const std::vector<std::pair<std::string, std::function<void()>>> others = {
        {"page", [&] { driver->get_rows("Sales", "t", 100, 0, {}); }},
        {"tree", [&] { driver->list_tables("Sales"); }},
        {"edit",
         [&] {
             driver->insert_row("Sales", "t", Json{{"id", 1}});
         }},
        {"ping", [&] { driver->test_connection(); }},
    };
    for (const auto& [name, call] : others) EXPECT_EQ(failure_text(call), "<no error>") << name;
    EXPECT_EQ(waits_received(), 4u) << "free batches past the share reached the server";
    // Ends the four waiting batches from outside. Without this they would wait until the file
    // appears, and the futures would not become ready within the 10 seconds allowed below.
    driver->end_running();
    std::vector<std::string> answers;
    for (auto& query : waiting) {
        ASSERT_EQ(query.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        answers.push_back(query.get());
    }
    // Which of the five threads was refused depends on chance, so the answers are sorted before
    // the comparison. The expected list has to stand in sorted order as well, which puts the four
    // closed queries before the refused one.
    std::sort(answers.begin(), answers.end());
    const std::string closed = std::string("Database error: ") + ostrel_lib::db::free_queries::kConnectionClosedText;
    EXPECT_EQ(answers, (std::vector<std::string>{closed, closed, closed, closed,
                                                 "Database error: " +
                                                     ostrel_lib::db::pool::free_queries_full_text(limits.pool)}));
    // A free query's client is reused as before when nothing stalls.
    std::ofstream(never).put('x');
    const std::size_t logins = server.records("login").size();
    // A new driver is needed, because the first one refuses free queries after end_running. Its
    // three queries run one after another on the client from its login, so the server counts a
    // single further login.
    auto calm = SqlServerDriver::connect(config_for(server), limits);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(failure_text([&] { calm->execute_query("SELECT 1", std::nullopt); }), "<no error>");
    EXPECT_EQ(server.records("login").size(), logins + 1);
    std::filesystem::remove(never);
}

// The pool holds clients whose links died with the old server, and none of them knows it yet. A
// user should not have to see an error for each of them: the dead ones are to be sorted out before
// an operation runs on them.
TEST_F(SqlServerTest, AfterAServerRestartTheFirstOperationSucceeds) {
    const std::string gate =
        (std::filesystem::temp_directory_path() / ("ostrel-tds-restart-" + std::to_string(getpid()))).string();
    std::filesystem::remove(gate);
    // Held by a pointer, so that the server can be taken down and another put in its place while
    // the driver lives on.
    auto server = std::make_unique<TdsServer>(script({rule("HOLD", Json::array({{{"hold", gate}}, {{"count", 1}}}))}));
    auto driver = SqlServerDriver::connect(config_for(*server));
    // Three clients at once, so three wait in the pool afterwards.
    std::vector<std::thread> threads;
    // The gate holds all three queries at the same time, so none can reuse the client of another
    // and the pool ends up with three. Run one after another, they would have shared a single one.
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { driver->execute_query("HOLD", std::nullopt); });
    for (int i = 0; i < 3000 && server->records("rpc").size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ofstream(gate).put('x');
    for (auto& t : threads) t.join();
    std::filesystem::remove(gate);
    ASSERT_EQ(driver->pool().open_connections(), 3u);

    // The port is read while the old server still exists. The driver knows no other address, so
    // the new server must listen on the same one.
    TdsServerOptions same_port;
    same_port.port = server->port();
    // The old server has to be gone before the new one is built, as two of them cannot listen on
    // one port.
    server.reset();
    server = std::make_unique<TdsServer>(script({}), same_port);
    // There are four operations for three dead clients, so a driver that failed once for each of
    // them would be caught, and so would one that recovers only after the last.
    for (int i = 0; i < 4; ++i) EXPECT_NO_THROW(driver->list_tables("Sales")) << "operation " << i;
    // One login on the new server covers all four operations: the dead clients were dropped
    // together or passed over, and the single new client was then used again.
    EXPECT_EQ(server->records("login").size(), 1u);
}

}  // namespace
