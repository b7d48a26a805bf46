// The DynamoDB driver against DynamoDB Local (tables, columns, paging and
// filters beyond the first scanned batch, the description text, PartiQL,
// item edits with their conditions, refusals) and against the scripted
// stand-in for the service's failures (the five failure phrases, and what
// goes on the wire).
//
// Runs against the servers tests/servers.sh starts (source the
// test-servers.env it writes). Tables of DynamoDB Local belong to one access
// key, so every test works under an access key of its own.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <random>
#include <thread>
#include <tuple>
#include <set>
#include <string>
#include <vector>

#include "db/connect.hpp"
#include "db/dynamodb/client.hpp"
#include "db/dynamodb/driver.hpp"
#include "db/dynamodb/values.hpp"
#include "db/pool/pool.hpp"
#include "db/results/reply.hpp"
#include "engines.hpp"
#include "stall_server.hpp"

namespace {

using namespace std::chrono_literals;
using ostrel_lib::AppError;
using ostrel_lib::Json;
using ostrel_lib::db::DatabaseDriver;
using ostrel_lib::db::QueryResult;
using ostrel_lib::db::types::ConnectionConfig;
using ostrel_lib::db::types::DriverType;
using ostrel_lib::db::types::FilterCondition;
using ostrel_test::failure_text;
namespace dynamodb = ostrel_lib::db::dynamodb;

// An unset variable and an empty one both come back as an empty string, so callers need one check,
// empty(), to tell that a server was not set up.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : value;
}

// Maps the service's settings onto the general connection fields: `database` carries the region,
// `username` the access key id, and `password` the secret, derived from the key, so key "k" gives
// "secret-k". The host may be a whole endpoint URL or a bare address; tests that give a bare
// address set the port themselves, and those that need a session token put it in
// `connection_string`.
ConnectionConfig config_for(const std::string& host, std::string access_key) {
    ConnectionConfig config;
    config.id = "dynamo-test";
    config.name = "dynamo";
    config.driver = DriverType::DynamoDb;
    config.host = host;
    config.port = 0;
    config.username = std::move(access_key);
    config.password = "secret-" + config.username;
    config.database = "us-east-1";
    return config;
}

// DynamoDB Local takes access key ids of letters and digits only, and keeps
// each key's tables until it stops, across test programs. The process id
// and counter of unique_name() come round again within a run (the builds
// beside the tests start thousands of processes), and without their
// separators two of them could read alike: a random part keeps a fresh key
// from finding an earlier test's tables.
std::string access_key() {
    // The name's separators are turned into x rather than dropped, so its parts stay apart: 1 and
    // 23 read 1x23 while 12 and 3 read 12x3. The random number is set off by another x for the
    // same reason.
    std::string key = ostrel_test::unique_name();
    std::replace(key.begin(), key.end(), '_', 'x');
    return key + "x" + std::to_string(std::random_device{}());
}

// A driver (through the connection factory) and a client for setting tables
// up, both under one fresh access key.
class Local {
public:
    // Without an endpoint the constructor returns early and both pointers stay null. ready()
    // reports that state, and the other accessors must not be used in it, since they dereference
    // those pointers.
    Local() {
        endpoint_ = env("OSTREL_TEST_DYNAMODB_ENDPOINT");
        if (endpoint_.empty()) return;
        config_ = config_for(endpoint_, access_key());
        driver_ = ostrel_lib::db::build_driver(config_);
        // The client is given the same key and secret as the driver. With any other key DynamoDB
        // Local would show it a separate set of tables, and what it creates would be missing from
        // the driver's view.
        admin_ = std::make_unique<dynamodb::Client>(
            dynamodb::ClientConfig{.region = "us-east-1",
                                   .credentials = {config_.username, config_.password, std::nullopt},
                                   .endpoint = endpoint_,
                                   .limits = {}});
    }
    bool ready() const { return driver_ != nullptr; }
    DatabaseDriver& driver() const { return *driver_; }
    const ConnectionConfig& config() const { return config_; }
    // Sends a raw service operation with typed attribute values, past the driver under test. Tests
    // use it to store and read items in the service's own form, so an error in the driver's
    // conversions cannot hide itself.
    Json call(std::string_view operation, const Json& body) const { return admin_->call(operation, body); }

    // A table keyed on `hash` (type tag) and, when given, `range`; every
    // further definition becomes the key of one global index.
    void create_table(const std::string& name, std::vector<std::pair<std::string, std::string>> definitions,
                      bool with_range = false) const {
        // The position in `definitions` decides the role: the first is the partition key, the
        // second the sort key when `with_range` is set, the rest are index keys. The list needs at
        // least one entry, or two with a sort key, because those elements are read without a
        // check.
        Json attributes = Json::array();
        for (const auto& [attribute, type] : definitions)
            attributes.push_back({{"AttributeName", attribute}, {"AttributeType", type}});
        Json keys = Json::array({{{"AttributeName", definitions[0].first}, {"KeyType", "HASH"}}});
        if (with_range) keys.push_back({{"AttributeName", definitions[1].first}, {"KeyType", "RANGE"}});
        Json body = {{"TableName", name},
                     {"AttributeDefinitions", attributes},
                     {"KeySchema", keys},
                     {"BillingMode", "PAY_PER_REQUEST"}};
        Json indexes = Json::array();
        // Starts after the table's own keys. For customer, placed and status with a sort key the
        // loop begins at 2 and makes the single index by_status; without a sort key it begins at
        // 1, and placed would get an index too.
        for (std::size_t i = with_range ? 2 : 1; i < definitions.size(); ++i)
            indexes.push_back(
                {{"IndexName", "by_" + definitions[i].first},
                 {"KeySchema", Json::array({{{"AttributeName", definitions[i].first}, {"KeyType", "HASH"}}})},
                 {"Projection", {{"ProjectionType", "ALL"}}}});
        // A table whose definitions are all used up by its own keys sends no index list at all,
        // instead of an empty one.
        if (!indexes.empty()) body["GlobalSecondaryIndexes"] = indexes;
        // No wait for the table follows. The tests write to it straight away, and DescriptionText
        // expects to read its status as Active.
        call("CreateTable", body);
    }
    void put_items(const std::string& table, const std::vector<Json>& items) const {
        // The service takes at most 25 writes in one BatchWriteItem, so 1,500 items go out in 60
        // calls. A put replaces a whole item of the same key, which GridTextKeepsTheStoredType
        // relies on to reset its item between edits.
        for (std::size_t start = 0; start < items.size(); start += 25) {
            Json requests = Json::array();
            for (std::size_t i = start; i < std::min(items.size(), start + 25); ++i)
                requests.push_back({{"PutRequest", {{"Item", items[i]}}}});
            call("BatchWriteItem", {{"RequestItems", {{table, requests}}}});
        }
    }
    Json get_item(const std::string& table, const Json& key) const {
        // A consistent read sees the write made just before it. An item that does not exist comes
        // back without an "Item" member and is returned as null JSON, which the tests check with
        // is_null().
        const Json answer = call("GetItem", {{"TableName", table}, {"Key", key}, {"ConsistentRead", true}});
        return answer.value("Item", Json());
    }

private:
    std::string endpoint_;
    ConnectionConfig config_;
    // Null until the constructor has found an endpoint and built the driver; ready() rests on this
    // alone.
    ostrel_lib::db::DriverHandle driver_;
    std::unique_ptr<dynamodb::Client> admin_;
};

// This has to be a macro: FAIL() returns from the function it stands in, so inside a helper it
// would end only the helper and the test would run on with a null driver. It declares `local` in
// the test's own scope. A missing server is a failure here, not a skip, so an unprepared run
// cannot pass.
#define REQUIRE_LOCAL(local)                                                                             \
    Local local;                                                                                         \
    if (!local.ready()) {                                                                                \
        FAIL() << "OSTREL_TEST_DYNAMODB_ENDPOINT is not set: run tests/servers.sh start and source the " \
                  "test-servers.env it writes";                                                          \
    }

// Builds an item in the service's typed form, where numbers travel as text. Item 7 gets grp 1 and
// the name "item 7". The group is the id modulo 3, so ids 1 to 1500 fall into three groups of 500,
// and the expected counts below are worked out from that.
Json numbered_item(int id) {
    return {{"id", {{"N", std::to_string(id)}}},
            {"grp", {{"N", std::to_string(id % 3)}}},
            {"name", {{"S", "item " + std::to_string(id)}}}};
}

// The ids of a page, from its "id" column.
std::vector<std::int64_t> ids_of(const QueryResult& result) {
    // The column is looked up by name because its position depends on which other attributes the
    // page holds: columns are sorted by name.
    const auto column =
        std::find_if(result.columns.begin(), result.columns.end(), [](const auto& c) { return c.name == "id"; });
    std::vector<std::int64_t> ids;
    // A page that kept no items has no columns, so a missing "id" column is an ordinary case and
    // gives an empty list.
    if (column == result.columns.end()) return ids;
    const auto index = static_cast<std::size_t>(column - result.columns.begin());
    for (const Json& row : result.rows()) ids.push_back(row[index].get<std::int64_t>());
    return ids;
}

// The value is optional because operators such as is_not_null take none. `logic` joins a condition
// to the ones before it; for a first condition the tests pass either "AND" or an empty string.
FilterCondition filter(std::string logic, std::string column, std::string op, std::optional<std::string> value = {}) {
    return {std::move(logic), std::move(column), std::move(op), std::move(value)};
}

// Keeps the order of the page, so a comparison with a literal list checks the sorting of the
// columns as well as their names.
std::vector<std::string> column_names(const QueryResult& result) {
    std::vector<std::string> names;
    for (const auto& column : result.columns) names.push_back(column.name);
    return names;
}

}  // namespace

// ---- catalog ---------------------------------------------------------------------

TEST(DynamoDbLocal, TestConnectionAndTheOneDatabase) {
    REQUIRE_LOCAL(local);
    EXPECT_NO_THROW(local.driver().test_connection());
    EXPECT_EQ(local.driver().list_databases(), std::vector<std::string>{"default"});
    // The access key is new and this test creates nothing, so an empty list also shows that tables
    // of other keys do not leak into it.
    EXPECT_TRUE(local.driver().list_tables("any").empty());
    EXPECT_TRUE(local.driver().list_foreign_keys("default").empty());
}

TEST(DynamoDbLocal, ListTablesFollowsEveryPage) {
    REQUIRE_LOCAL(local);
    std::set<std::string> created;
    // 105 tables make five more than one answer can name, so the driver has to ask a second time,
    // going on from where the first answer stopped.
    for (int i = 0; i < 105; ++i) {  // the service answers at most 100 names a page
        const std::string name = "table_" + std::to_string(1000 + i);
        local.create_table(name, {{"id", "S"}});
        created.insert(name);
    }
    std::set<std::string> listed;
    for (const auto& table : local.driver().list_tables("default")) {
        EXPECT_EQ(table.table_type, "TABLE");
        // The listing leaves the row count unset, which is different from reporting zero rows.
        EXPECT_FALSE(table.row_count.has_value());
        listed.insert(table.name);
    }
    // Comparing sets ignores the order in which the service lists names. It still fails on a
    // missing table and on one too many.
    EXPECT_EQ(listed, created);
}

TEST(DynamoDbLocal, KeyAttributesAreTheColumns) {
    REQUIRE_LOCAL(local);
    // customer becomes the partition key, placed the sort key, and status the key of a global
    // index. That gives one column of each kind for the checks below.
    local.create_table("orders", {{"customer", "S"}, {"placed", "N"}, {"status", "S"}}, /*with_range=*/true);
    const auto columns = local.driver().list_columns("default", "orders");
    ASSERT_EQ(columns.size(), 3u);
    std::map<std::string, ostrel_lib::db::ColumnInfo> by_name;
    // Columns are looked up by name since their order is not part of what is checked. The size
    // check before it matters: operator[] on a missing name would quietly make a blank entry.
    for (const auto& column : columns) by_name[column.name] = column;
    EXPECT_EQ(by_name["customer"].data_type, "String");
    EXPECT_TRUE(by_name["customer"].is_primary_key);
    EXPECT_FALSE(by_name["customer"].is_nullable);
    EXPECT_EQ(by_name["placed"].data_type, "Number");
    EXPECT_TRUE(by_name["placed"].is_primary_key);
    EXPECT_FALSE(by_name["placed"].is_nullable);
    // An item may lack an index key, in which case it is simply not in the index. That is why
    // status is nullable while both table keys are not.
    EXPECT_FALSE(by_name["status"].is_primary_key);  // an index key only
    EXPECT_TRUE(by_name["status"].is_nullable);
    EXPECT_EQ(failure_text([&] { local.driver().list_columns("default", "missing_table"); }),
              "Database error: service error: ResourceNotFoundException: Cannot do operations on a non-existent table");
}

TEST(DynamoDbLocal, DescriptionText) {
    REQUIRE_LOCAL(local);
    local.create_table("orders", {{"customerId", "S"}, {"orderDate", "S"}, {"status", "S"}}, /*with_range=*/true);
    local.put_items("orders", {{{"customerId", {{"S", "c1"}}}, {"orderDate", {{"S", "2024"}}}}});
    // The database argument is a name that exists nowhere, and the text comes out all the same:
    // the description depends on the table name only.
    const std::string text = local.driver().get_table_ddl("ignored", "orders");
    // The end of the text is compared whole, with its padding and blank lines. Each index key is
    // listed under its index, and the attribute list holds the three declared attributes only.
    const std::string expected_tail = "\n\nKEY SCHEMA:\n"
                                      "  customerId                     String  HASH (Partition Key)\n"
                                      "  orderDate                      String  RANGE (Sort Key)\n"
                                      "\n"
                                      "ATTRIBUTE DEFINITIONS (key attributes only):\n"
                                      "  customerId                     String\n"
                                      "  orderDate                      String\n"
                                      "  status                         String\n"
                                      "\n"
                                      "BILLING MODE: PayPerRequest\n"
                                      "\n"
                                      "GLOBAL SECONDARY INDEXES:\n"
                                      "  by_status\n"
                                      "    status \u2192 HASH (Partition Key)";
    // The start is compared up to the item count, whose value is left open because the service
    // calls it an estimate. The table size is left open too: only its label is looked for.
    EXPECT_TRUE(text.starts_with("-- DynamoDB Table: orders\n-- Status: Active\n-- Item Count (estimated): ")) << text;
    EXPECT_TRUE(text.ends_with(expected_tail)) << text;
    EXPECT_NE(text.find("\n-- Table Size (bytes): "), std::string::npos) << text;
    EXPECT_EQ(failure_text([&] { local.driver().get_table_ddl("default", "missing_table"); }),
              "Database error: service error: ResourceNotFoundException: Cannot do operations on a non-existent table");
}

// ---- paging and filters ---------------------------------------------------------------

class DynamoDbPaging : public testing::Test {
protected:
    // Loading 1,500 items takes 60 batch writes, so it is done once for the whole suite. The tests
    // share the table and must only read it: an added or removed item would change the counts that
    // the others expect.
    static void SetUpTestSuite() {
        local_ = new Local();
        // An early return leaves an object that exists but is not ready. SetUp then reports the
        // missing endpoint for each test, and TearDownTestSuite can delete the object either way.
        if (!local_->ready()) return;
        local_->create_table("numbers", {{"id", "N"}});
        std::vector<Json> items;
        for (int id = 1; id <= 1500; ++id) items.push_back(numbered_item(id));
        local_->put_items("numbers", items);
    }
    static void TearDownTestSuite() {
        delete local_;
        local_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test reaches the null
        // driver.
        if (!local_->ready()) GTEST_FAIL() << "OSTREL_TEST_DYNAMODB_ENDPOINT is not set";
    }
    // Reads one page of the shared table. The order of a scan is not the order of the ids, so
    // callers compare sets and counts rather than sequences.
    static QueryResult page(std::uint32_t limit, std::uint32_t offset,
                            const std::vector<FilterCondition>& filters = {}) {
        return local_->driver().get_rows("default", "numbers", limit, offset, filters);
    }
    static Local* local_;
};
Local* DynamoDbPaging::local_ = nullptr;

TEST_F(DynamoDbPaging, PagesReachEveryItemOnce) {
    std::multiset<std::int64_t> seen;
    // Five pages of 300, at offsets 0, 300, 600, 900 and 1200. Each is a separate call, so the
    // pages fit together only if the scan runs in the same order each time.
    for (std::uint32_t offset = 0; offset < 1500; offset += 300) {
        const QueryResult result = page(300, offset);
        EXPECT_EQ(result.rows().size(), 300u) << "offset " << offset;
        for (std::int64_t id : ids_of(result)) seen.insert(id);
    }
    // The multiset's size counts what was read and the set's size counts distinct ids. An item
    // read twice in place of another would leave the first at 1,500 and lower the second.
    EXPECT_EQ(seen.size(), 1500u);
    EXPECT_EQ(std::set<std::int64_t>(seen.begin(), seen.end()).size(), 1500u);
    // An offset equal to the number of items is past the end and gives an empty page, not an
    // error.
    EXPECT_TRUE(page(100, 1500).rows().empty());
}

TEST_F(DynamoDbPaging, ColumnsAreSortedNamesWithKeyFlags) {
    const QueryResult result = page(5, 0);
    EXPECT_EQ(column_names(result), (std::vector<std::string>{"grp", "id", "name"}));
    for (const auto& column : result.columns) {
        // A page names its columns' type as String throughout, even for id, which is stored as a
        // number. The declared type is what list_columns tells.
        EXPECT_EQ(column.data_type, "String");
        EXPECT_EQ(column.is_primary_key, column.name == "id") << column.name;
        EXPECT_EQ(column.is_nullable, column.name != "id") << column.name;
    }
    EXPECT_EQ(result.affected_rows, 0u);
}

TEST_F(DynamoDbPaging, ZeroBudgetAnswersAnEmptyPage) {
    // A limit of 0 keeps no items, and with no items there is nothing to take column names from,
    // so the columns are empty as well.
    const QueryResult result = page(0, 0);
    EXPECT_TRUE(result.columns.empty());
    EXPECT_TRUE(result.rows().empty());
}

TEST_F(DynamoDbPaging, FiltersLookBeyondTheFirstBatch) {
    // `rows` is the exact number of items expected for the filters after the limit and offset. The
    // filters apply before the offset: it counts matching items, not scanned ones.
    struct Case {
        const char* name;
        std::vector<FilterCondition> filters;
        std::uint32_t limit, offset;
        std::size_t rows;
    };
    // Group 0 has 500 items, so offset 450 leaves 50 and offset 500 none. Ids up to 10 and above
    // 1490 make 10 + 10 = 20. In the mixed case ids 1, 4, 7 and 10 satisfy both AND conditions and
    // 1500 comes in through the OR, giving 5; grouping the OR first would give 4. In the pattern
    // an underscore stands for one character, so it matches 1409, 1419 and so on up to 1499, ten
    // names.
    const std::vector<Case> cases = {
        {"every id once", {filter("AND", "id", "gte", "1")}, 2000, 0, 1500},
        {"a third of them", {filter("AND", "grp", "eq", "0")}, 1000, 0, 500},
        {"an offset into the matches", {filter("AND", "grp", "eq", "0")}, 100, 450, 50},
        {"past the matches", {filter("AND", "grp", "eq", "0")}, 100, 500, 0},
        {"A OR B", {filter("AND", "id", "lte", "10"), filter("OR", "id", "gt", "1490")}, 100, 0, 20},
        {"A AND B OR C",
         {filter("AND", "id", "lte", "10"), filter("AND", "grp", "eq", "1"), filter("OR", "id", "eq", "1500")},
         100,
         0,
         5},
        {"like", {filter("AND", "name", "like", "item 14_9")}, 100, 0, 10},
        {"no match", {filter("AND", "id", "eq", "0")}, 100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QueryResult result = page(c.limit, c.offset, c.filters);
        EXPECT_EQ(result.rows().size(), c.rows);
        const auto ids = ids_of(result);
        // A count can be right while an item appears twice and another is missing; distinct ids
        // rule that out.
        EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), ids.size());
    }
    // One item the first thousand scanned cannot all hold.
    std::set<std::int64_t> found;
    for (int id : {1, 750, 1250, 1500}) {
        const auto ids = ids_of(page(10, 0, {filter("AND", "id", "eq", std::to_string(id))}));
        found.insert(ids.begin(), ids.end());
    }
    // Comparing with the exact set also fails when a lookup returns an item that was not asked
    // for.
    EXPECT_EQ(found, (std::set<std::int64_t>{1, 750, 1250, 1500}));
}

// A page looks at most 10,000 items deep, then answers what it found.
TEST(DynamoDbLocal, PagesStopAtTheScanBound) {
    REQUIRE_LOCAL(local);
    local.create_table("deep", {{"id", "N"}});
    std::vector<Json> items;
    // 10,100 items put 100 beyond the bound of 10,000, so a page that ran past the bound would
    // find rows and change the counts below.
    for (int id = 1; id <= 10'100; ++id) items.push_back({{"id", {{"N", std::to_string(id)}}}});
    local.put_items("deep", items);
    // Returns only the number of rows. Which items lie within the bound depends on the scan order,
    // so their ids could not be predicted.
    const auto rows = [&](std::uint32_t limit, std::uint32_t offset, std::vector<FilterCondition> filters) {
        return local.driver().get_rows("default", "deep", limit, offset, filters).rows().size();
    };
    // After skipping 9,950 items only 50 are left before the bound, although the limit is 100 and
    // 150 items remain in the table.
    EXPECT_EQ(rows(100, 9'950, {}), 50u);
    // The whole bound is used up by the offset. The page is empty although 100 items lie behind
    // it.
    EXPECT_EQ(rows(100, 10'000, {}), 0u);
    // This filter matches all items, so the result has to equal the unfiltered page: the offset
    // and the bound work alike on both roads.
    EXPECT_EQ(rows(100, 9'950, {filter("AND", "id", "gt", "0")}), 50u);
    // A filter that nothing matches would otherwise scan to the table's end. Reaching the bound is
    // an empty answer, not an error.
    EXPECT_EQ(rows(100, 0, {filter("AND", "id", "eq", "none")}), 0u);
}

TEST(DynamoDbLocal, PageColumnsComeFromKeptItems) {
    REQUIRE_LOCAL(local);
    local.create_table("mixed", {{"pk", "S"}});
    local.put_items("mixed", {{{"pk", {{"S", "a"}}}, {"only_a", {{"BOOL", true}}}},
                              {{"pk", {{"S", "b"}}}, {"only_b", {{"L", Json::array({{{"N", "1"}}})}}}},
                              {{"pk", {{"S", "c"}}}, {"nothing", {{"NULL", true}}}}});
    // The filter drops item c, the only one with the attribute "nothing", and so that column is
    // missing from the page. Columns are gathered after filtering, not from everything scanned.
    const QueryResult kept = local.driver().get_rows("default", "mixed", 10, 0, {filter("AND", "pk", "neq", "c")});
    EXPECT_EQ(column_names(kept), (std::vector<std::string>{"only_a", "only_b", "pk"}));
    std::vector<Json> rows = kept.rows();
    // Column 2 is pk, as the columns are sorted by name. The sort is needed because the scan
    // returns partition keys in an order of its own.
    std::sort(rows.begin(), rows.end(), [](const Json& l, const Json& r) { return l[2] < r[2]; });
    // An attribute that an item lacks shows as null, and a stored list shows as a plain JSON array
    // without its type tags.
    EXPECT_EQ(Json(rows), Json::parse(R"([[true,null,"a"],[null,[1],"b"]])"));
    const QueryResult none = local.driver().get_rows("default", "mixed", 10, 0, {filter("AND", "pk", "eq", "z")});
    EXPECT_TRUE(none.columns.empty());
    EXPECT_EQ(failure_text([&] { local.driver().get_rows("default", "missing_table", 10, 0, {}); }),
              "Database error: service error: ResourceNotFoundException: Cannot do operations on a non-existent table");
}

// One driver serves many operations at once over its shared connections.
TEST(DynamoDbLocal, ConcurrentOperationsOnOneDriver) {
    REQUIRE_LOCAL(local);
    local.create_table("shared", {{"id", "N"}});
    std::vector<Json> items;
    for (int id = 1; id <= 300; ++id) items.push_back(numbered_item(id));
    local.put_items("shared", items);
    // Counts the operations that did what they should; each of the eight threads adds to it, hence
    // the atomic.
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                try {
                    // The parity gives each thread five reads and five inserts, and makes threads
                    // with odd and even numbers start with different kinds, so reads and writes
                    // overlap on the one driver.
                    if ((t + i) % 2 == 0) {
                        if (local.driver()
                                .get_rows("default", "shared", 100, 0, {filter("AND", "grp", "eq", "1")})
                                .rows()
                                .size() == 100)
                            ++right;
                    } else {
                        // Thread and step make the id unique: thread 7 at step 9 writes 1709, and
                        // none falls among the 300 stored ids. A repeated id would be refused, as
                        // inserts do not replace items. The new items carry no grp, so the
                        // readers' count of 100 stays true while they arrive.
                        local.driver().insert_row("default", "shared", {{"id", 1000 + t * 100 + i}, {"writer", t}});
                        ++right;
                    }
                } catch (const AppError&) {
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 8 threads times 10 operations. A refused operation, or a read with another count, is not
    // added, so a failure inside a thread shows up here instead of ending the program.
    EXPECT_EQ(right.load(), 80);
    // Only inserted items have a writer: 8 threads with 5 inserts each make 40. This checks that
    // the inserts that reported success were stored.
    EXPECT_EQ(
        local.driver().get_rows("default", "shared", 1000, 0, {filter("AND", "writer", "is_not_null")}).rows().size(),
        40u);
}

// ---- PartiQL -----------------------------------------------------------------------------

TEST(DynamoDbLocal, PartiqlStatements) {
    REQUIRE_LOCAL(local);
    local.create_table("notes", {{"id", "S"}});
    const QueryResult insert =
        local.driver().execute_query("INSERT INTO \"notes\" VALUE {'id': 'a', 'Zeta': 1, '_id': 'x'}", std::nullopt);
    // A statement that returns no items gives no columns, and its affected count stays 0 even
    // though an item was written.
    EXPECT_TRUE(insert.columns.empty());
    EXPECT_EQ(insert.affected_rows, 0u);
    // The database argument has no effect here: the item lands in the same table as the one
    // written without it, and the SELECT below finds both.
    local.driver().execute_query("INSERT INTO \"notes\" VALUE {'id': 'b', 'alpha': true}", std::string("other"));

    const QueryResult select = local.driver().execute_query("  SELECT * FROM \"notes\"  ", std::nullopt);
    // The names are sorted by character code, where capitals come first, then the underscore, then
    // small letters. Blanks around the statement do no harm.
    EXPECT_EQ(column_names(select), (std::vector<std::string>{"Zeta", "_id", "alpha", "id"}));
    for (const auto& column : select.columns) {
        // Unlike a page of get_rows, the result of a statement flags no column as a key, not even
        // id, and marks all of them nullable.
        EXPECT_EQ(column.data_type, "String");
        EXPECT_TRUE(column.is_nullable);
        EXPECT_FALSE(column.is_primary_key);
    }
    std::vector<Json> rows = select.rows();
    // Column 3 is id. The service promises no order for a SELECT without a key condition, so the
    // rows are sorted before they are compared.
    std::sort(rows.begin(), rows.end(), [](const Json& l, const Json& r) { return l[3] < r[3]; });
    EXPECT_EQ(Json(rows), Json::parse(R"([[1,"x",null,"a"],[null,null,true,"b"]])"));

    EXPECT_TRUE(local.driver().execute_query("SELECT * FROM \"notes\" WHERE id = 'zz'", std::nullopt).columns.empty());
    // The driver puts its own PartiQL prefix in front of the service's error type and message,
    // which follow word for word.
    EXPECT_EQ(
        failure_text([&] { local.driver().execute_query("SELEKT nothing", std::nullopt); }),
        "Database error: PartiQL error: service error: ValidationException: Statement wasn't well formed, can't be "
        "processed: SELEKT nothing");
}

// ---- item edits ---------------------------------------------------------------------

TEST(DynamoDbLocal, InsertNeverReplacesAnExistingItem) {
    REQUIRE_LOCAL(local);
    local.create_table("people", {{"pk", "S"}, {"sk", "N"}}, /*with_range=*/true);
    local.driver().insert_row("default", "people", Json::parse(R"({"pk":"p1","sk":1,"name":"first"})"));
    // The same partition and sort key name the same item. A plain PutItem would overwrite it, so
    // the insert has to carry a condition, and its refusal is told as an existing key.
    EXPECT_EQ(failure_text([&] {
                  local.driver().insert_row("default", "people", Json::parse(R"({"pk":"p1","sk":1,"name":"second"})"));
              }),
              "Database error: An item with this key already exists");
    const Json key = Json::parse(R"({"pk":{"S":"p1"},"sk":{"N":"1"}})");
    // The first name is still stored, so the refused insert changed nothing.
    EXPECT_EQ(local.get_item("people", key)["name"], Json::parse(R"({"S":"first"})"));
    // Same partition key, another sort key: a different item.
    EXPECT_NO_THROW(local.driver().insert_row("default", "people", Json::parse(R"({"pk":"p1","sk":2})")));
    // An empty object is valid JSON input, so it reaches the service, which misses the keys. The
    // array below is refused as invalid input instead, with no answer of the service in its text.
    EXPECT_EQ(failure_text([&] { local.driver().insert_row("default", "people", Json::object()); }),
              "Database error: service error: ValidationException: One of the required keys was not given a value");
    EXPECT_EQ(failure_text([&] { local.driver().insert_row("default", "people", Json::parse("[1]")); }),
              "Invalid input: Expected JSON object");
}

TEST(DynamoDbLocal, UpdateSetsNamedAttributesOfAnExistingItemOnly) {
    REQUIRE_LOCAL(local);
    local.create_table("things", {{"id", "S"}});
    local.put_items(
        "things",
        {{{"id", {{"S", "t1"}}}, {"count", {{"N", "5"}}}, {"flag", {{"BOOL", true}}}, {"label", {{"S", "old"}}}}});
    // Names with spaces, dots, leading digits and reserved words travel as placeholders.
    local.driver().update_row("default", "things", Json::parse(R"({"id":"t1"})"),
                              Json::parse(R"({"name":"n","status":"s","a b.c":1,"1st":null})"));
    const Json key = Json::parse(R"({"id":{"S":"t1"}})");
    Json item = local.get_item("things", key);
    EXPECT_EQ(item["name"], Json::parse(R"({"S":"n"})"));
    EXPECT_EQ(item["status"], Json::parse(R"({"S":"s"})"));
    EXPECT_EQ(item["a b.c"], Json::parse(R"({"N":"1"})"));
    // A JSON null is stored as the service's NULL value; it does not remove the attribute. The
    // plain strings above, being new attributes, are stored as strings.
    EXPECT_EQ(item["1st"], Json::parse(R"({"NULL":true})"));

    // UpdateItem on its own creates an item when the key matches none. The edit must refuse that
    // case, and the read after it checks that no item was left behind.
    EXPECT_EQ(failure_text([&] {
                  local.driver().update_row("default", "things", Json::parse(R"({"id":"nobody"})"),
                                            Json::parse(R"({"label":"x"})"));
              }),
              "Database error: No item matched the supplied key");
    EXPECT_TRUE(local.get_item("things", Json::parse(R"({"id":{"S":"nobody"}})")).is_null());

    // An update without attributes has nothing to write and ends without an error, even for a
    // table that does not exist: with a request to the service the missing table would have been
    // reported.
    EXPECT_NO_THROW(
        local.driver().update_row("default", "missing_table", Json::parse(R"({"id":"t1"})"), Json::object()));
    // Both arguments are wrong here and the message is the one for the key, so the key is checked
    // before the data. The next case has a good key and gets the message that names the data.
    EXPECT_EQ(
        failure_text([&] { local.driver().update_row("default", "things", Json::parse("1"), Json::parse("null")); }),
        "Invalid input: Expected JSON object");
    EXPECT_EQ(failure_text([&] {
                  local.driver().update_row("default", "things", Json::parse(R"({"id":"t1"})"), Json::parse("null"));
              }),
              "Invalid input: Expected JSON object for data");
    // Key attributes cannot be written by an update, not even with the value they already have.
    // The service refuses it, and its message is passed on.
    EXPECT_EQ(failure_text([&] {
                  local.driver().update_row("default", "things", Json::parse(R"({"id":"t1"})"),
                                            Json::parse(R"({"id":"t1"})"));
              }),
              "Database error: service error: ValidationException: One or more parameter values were invalid: Cannot "
              "update attribute id. This attribute is part of the key");
}

namespace {

// Items and maps have no order of their own.
nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

// The text the grid shows for a cell of a page: a string as it is, anything
// else as its JSON text with every digit.
std::string shown_text(const Json& cell) {
    // Strings lose their quotes here, so the string "7" and the number 7 look the same to the
    // user. The stored type therefore cannot be told from the text, and the driver has to find it
    // out from the item.
    return cell.is_string() ? cell.get<std::string>() : dynamodb::exact_json_text(cell);
}

// The cells of a page's one row by column name, read as the page reads them.
std::map<std::string, Json> shown_cells(const QueryResult& page) {
    std::map<std::string, Json> cells;
    // Read with exact numbers because a usual parse turns 12345678901234567890.5 into a double and
    // loses its last digits; writing the cell back would then change the stored value.
    const Json rows = ostrel_lib::parse_keeping_exact_numbers(page.rows_json());
    if (rows.size() != 1) {
        // A non-fatal failure is used since the fatal kind returns without a value and so cannot
        // stand in a function that returns a map. The caller gets empty cells and its loop does
        // nothing.
        ADD_FAILURE() << "expected one row, got " << page.rows_json();
        return cells;
    }
    // Row cells are matched to column names by position: cell i belongs to column i.
    for (std::size_t i = 0; i < page.columns.size(); ++i) cells[page.columns[i].name] = rows[0][i];
    return cells;
}

}  // namespace

// Grid edits arrive as text: written back as shown, or edited, every stored
// attribute keeps its type; text that cannot be that type is refused.
TEST(DynamoDbLocal, GridTextKeepsTheStoredType) {
    REQUIRE_LOCAL(local);
    local.create_table("typed", {{"id", "N"}});
    // One attribute for each kind the grid can edit, among them cases that text alone would get
    // wrong: a string that looks like a number, a string that looks like JSON, sets inside a map
    // and a number with more digits than a double holds.
    const Json stored = Json::parse(R"({
        "id": {"N": "1"},
        "count": {"N": "5"},
        "ratio": {"N": "3.5"},
        "flag": {"BOOL": true},
        "label": {"S": "7"},
        "jsonish": {"S": "{\"a\":1}"},
        "meta": {"M": {"a": {"N": "1"}, "tags": {"SS": ["x"]}, "nums": {"NS": ["3"]},
                       "inner": {"M": {"ok": {"BOOL": false}}}, "big": {"N": "12345678901234567890.5"}}},
        "list": {"L": [{"N": "1"}, {"S": "two"}, {"L": [{"NULL": true}]}, {"M": {}}]}
    })");
    const Json key = Json::parse(R"({"id":{"N":"1"}})");
    const Json grid_key = Json::parse(R"({"id":1})");
    // Sends a single attribute, with its value as a JSON string whatever it looks like, as the
    // grid does.
    const auto edit = [&](const std::string& attribute, const std::string& text) {
        local.driver().update_row("default", "typed", grid_key, Json{{attribute, text}});
    };

    local.put_items("typed", {stored});
    for (const auto& [attribute, cell] : shown_cells(local.driver().get_rows("default", "typed", 10, 0, {}))) {
        // The key is shown on the page too, but an update that names it is refused, so it is left
        // out.
        if (attribute == "id") continue;
        EXPECT_NO_THROW(edit(attribute, shown_text(cell))) << attribute;
        // Members are compared without regard to their order, while the elements of a list must
        // keep theirs.
        EXPECT_EQ(unordered(local.get_item("typed", key)[attribute]), unordered(stored[attribute]))
            << attribute << " written back";
    }

    struct Edit {
        std::string attribute;
        std::string text;
        Json written;
    };
    // The stored type decides: "8" stays a string for label and "[1]" stays a string for jsonish.
    // A new attribute has no stored type and takes the text as a string. Within meta, tags remains
    // a string set, and members absent from the new text are gone. List elements follow the JSON
    // given, so "one" is stored as a string where a number stood before.
    const std::vector<Edit> edits = {
        {"count", "7.25", {{"N", "7.25"}}},
        {"count", "-12", {{"N", "-12"}}},
        {"flag", "false", {{"BOOL", false}}},
        {"label", "8", {{"S", "8"}}},
        {"jsonish", "[1]", {{"S", "[1]"}}},
        {"fresh", "9", {{"S", "9"}}},
        {"meta", R"({"a":2,"tags":["y"]})", Json::parse(R"({"M":{"a":{"N":"2"},"tags":{"SS":["y"]}}})")},
        {"list", R"(["one",{"b":true}])", Json::parse(R"({"L":[{"S":"one"},{"M":{"b":{"BOOL":true}}}]})")},
    };
    for (const Edit& e : edits) {
        // Puts the original item back before each edit, so no case sees what an earlier one wrote.
        local.put_items("typed", {stored});
        EXPECT_NO_THROW(edit(e.attribute, e.text)) << e.attribute << " " << e.text;
        EXPECT_EQ(unordered(local.get_item("typed", key)[e.attribute]), unordered(e.written))
            << e.attribute << " " << e.text;
    }

    const std::string number = "is a number: give a decimal number such as -12, 3.5 or 1e3";
    struct Refusal {
        std::string attribute;
        std::string text;
        std::string message;  // after the attribute's quoted name
    };
    // Numbers are taken strictly: a leading plus, a leading blank and NaN are refused along with
    // plain words. Booleans are case-sensitive and 1 is not one of them. For a map or a list the
    // text must be JSON of that very shape; valid JSON of the other kind is refused.
    const std::vector<Refusal> refusals = {
        {"count", "NaN", number},
        {"count", "+5", number},
        {"count", "abc", number},
        {"count", " 5", number},
        {"flag", "TRUE", "is a boolean: give true or false"},
        {"flag", "1", "is a boolean: give true or false"},
        {"meta", "[1]", "is a map: give a JSON object"},
        {"meta", "{not json", "is a map: give a JSON object"},
        {"list", R"({"a":1})", "is a list: give a JSON array"},
    };
    local.put_items("typed", {stored});
    for (const Refusal& r : refusals) {
        EXPECT_EQ(failure_text([&] { edit(r.attribute, r.text); }),
                  "Invalid input: Attribute \"" + r.attribute + "\" " + r.message)
            << r.text;
    }
    // The message names the nested attribute by its path. The service has no empty sets, so an
    // empty array cannot be stored as one.
    EXPECT_EQ(failure_text([&] { edit("meta", R"({"tags":[]})"); }),
              "Invalid input: Attribute \"meta.tags\" is a string set: give a JSON array of distinct strings, at "
              "least one");
    // Checked once after all refusals: the item is still what was put before the loop, so none of
    // them wrote anything.
    EXPECT_EQ(unordered(local.get_item("typed", key)), unordered(stored));
}

// The page sends a new row's cells as text: a number key (of the table or of
// an index) takes its defined type.
TEST(DynamoDbLocal, InsertedNumberKeysTakeTheirDefinedType) {
    REQUIRE_LOCAL(local);
    // sk is the table's number key and rank the number key of an index, so both have a declared
    // type; note below has none.
    local.create_table("ranked", {{"pk", "S"}, {"sk", "N"}, {"rank", "N"}}, /*with_range=*/true);
    // The text "9" is given twice. As sk it becomes a number, because the table declares it so; as
    // note it stays a string.
    local.driver().insert_row("default", "ranked", Json::parse(R"({"pk":"p","sk":"9","rank":"3","note":"9"})"));
    EXPECT_EQ(unordered(local.get_item("ranked", Json::parse(R"({"pk":{"S":"p"},"sk":{"N":"9"}})"))),
              nlohmann::json::parse(R"({"pk":{"S":"p"},"sk":{"N":"9"},"rank":{"N":"3"},"note":{"S":"9"}})"));
    // A JSON number is accepted for a number key just as text is, with sign and fraction kept.
    local.driver().insert_row("default", "ranked", Json::parse(R"({"pk":"q","sk":-2.5})"));
    EXPECT_EQ(local.get_item("ranked", Json::parse(R"({"pk":{"S":"q"},"sk":{"N":"-2.5"}})"))["sk"],
              Json::parse(R"({"N":"-2.5"})"));
    for (const char* data :
         {R"({"pk":"r","sk":"nine"})", R"({"pk":"r","sk":"+5"})", R"({"pk":"r","sk":"1","rank":"x"})"}) {
        // Picks the attribute the message should name: the one case that mentions rank has a good
        // sk and a bad rank, the other two have a bad sk.
        const std::string attribute = std::string(data).find("rank") != std::string::npos ? "rank" : "sk";
        EXPECT_EQ(failure_text([&] { local.driver().insert_row("default", "ranked", Json::parse(data)); }),
                  "Invalid input: Attribute \"" + attribute +
                      "\" is a number: give a decimal number such as -12, 3.5 or 1e3")
            << data;
    }
    // Only the items p and q are in the table, so the three refused inserts left nothing behind.
    EXPECT_EQ(local.call("Scan", {{"TableName", "ranked"}})["Count"], 2);
}

// A refusal of the service tells the service's own type and message, and
// leaves the item as it was.
TEST(DynamoDbLocal, RefusalsSayWhatTheServiceSaid) {
    REQUIRE_LOCAL(local);
    local.create_table("refusals", {{"id", "S"}});
    const Json stored = Json::parse(R"({"id":{"S":"r1"},"n":{"N":"7"},"ns":{"NS":["1","2"]}})");
    local.put_items("refusals", {stored});
    // Builds the call to be run later by failure_text. It holds `local` by reference and the data
    // by pointer, which works because the data are string literals and the calls run within this
    // test.
    auto update = [&](const char* data) {
        return [&local, data] {
            local.driver().update_row("default", "refusals", Json::parse(R"({"id":"r1"})"), Json::parse(data));
        };
    };
    const std::string invalid = "Database error: service error: ValidationException: ";
    // The values pass the driver's own check for a number or a set and are refused by the service:
    // 39 digits where 38 are the most, a magnitude past the supported range, and a set whose 1 and
    // 1.0 are equal as numbers. The name :v0 in the messages is the placeholder that stood for the
    // first value.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {update(R"({"n":"123456789012345678901234567890123456789"})"),
         invalid + "ExpressionAttributeValues contains invalid value: DynamoDB only supports precision up to 38 digits "
                   "for key :v0"},
        {update(R"({"n":"1e126"})"),
         invalid + "ExpressionAttributeValues contains invalid value: Number overflow. Attempting to store a number "
                   "with magnitude larger than supported range for key :v0"},
        {update(R"({"ns":"[\"1\",\"1.0\"]"})"),
         invalid +
             "ExpressionAttributeValues contains invalid value: Input collection contains duplicates for key :v0"},
        {update(R"({"id":"r2"})"),
         invalid + "One or more parameter values were invalid: Cannot update attribute id. This attribute is part of "
                   "the key"},
        {[&] { local.driver().execute_query("SELEKT * FROM \"refusals\"", std::nullopt); },
         "Database error: PartiQL error: service error: ValidationException: Statement wasn't well formed, can't be "
         "processed: SELEKT * FROM \"refusals\""},
    };
    for (const auto& [call, text] : cases) EXPECT_EQ(failure_text(call), text);
    // One comparison after all cases shows that none of the refused updates changed the item in
    // part.
    EXPECT_EQ(unordered(local.get_item("refusals", Json::parse(R"({"id":{"S":"r1"}})"))), unordered(stored));
}

TEST(DynamoDbLocal, DeleteRemovesTheItem) {
    REQUIRE_LOCAL(local);
    local.create_table("gone", {{"id", "S"}});
    local.put_items("gone", {{{"id", {{"S", "g1"}}}}});
    local.driver().delete_row("default", "gone", Json::parse(R"({"id":"g1"})"));
    EXPECT_TRUE(local.get_item("gone", Json::parse(R"({"id":{"S":"g1"}})")).is_null());
    // A key that names no item is refused, as on the other kinds, and nothing is written.
    EXPECT_EQ(failure_text([&] { local.driver().delete_row("", "gone", Json::parse(R"({"id":"never"})")); }),
              "Database error: No item matched the supplied key");
    // The same key was deleted with success above. DeleteItem by itself succeeds on a missing
    // item, so this refusal comes from a condition on the request.
    EXPECT_EQ(failure_text([&] { local.driver().delete_row("default", "gone", Json::parse(R"({"id":"g1"})")); }),
              "Database error: No item matched the supplied key");
    EXPECT_TRUE(local.get_item("gone", Json::parse(R"({"id":{"S":"never"}})")).is_null());
    // An empty object passes as a key and is refused by the service, whereas a bare string is
    // refused as invalid input.
    EXPECT_EQ(failure_text([&] { local.driver().delete_row("default", "gone", Json::object()); }),
              "Database error: service error: ValidationException: The number of conditions on the keys is invalid");
    EXPECT_EQ(failure_text([&] { local.driver().delete_row("default", "gone", Json::parse(R"("g1")")); }),
              "Invalid input: Expected JSON object");
}

// A binary sort key shows as its base64 text, and that text names the item
// for an edit, a delete and an insert; other binary values keep their placeholder.
TEST(DynamoDbLocal, BinaryKeysShowAndTakeTheirBase64Text) {
    REQUIRE_LOCAL(local);
    // The sort key is declared binary. That declaration is what lets its text be read as base64
    // later, since JSON has no binary type of its own.
    local.create_table("bin_keys", {{"id", "S"}, {"sk", "B"}}, true);
    local.put_items("bin_keys", {{{"id", {{"S", "a"}}}, {"sk", {{"B", "AQID"}}}, {"blob", {{"B", "BAUG"}}}},
                                 {{"id", {{"S", "a"}}}, {"sk", {{"B", "/wA="}}}, {"n", {{"N", "1"}}}}});
    const QueryResult page = local.driver().get_rows("default", "bin_keys", 100, 0, {});
    // Fatal on a mismatch, since the rows below are compared as texts whose cells follow this
    // order of columns.
    ASSERT_EQ(column_names(page), (std::vector<std::string>{"blob", "id", "n", "sk"}));
    std::vector<std::string> shown;
    for (const Json& row : page.rows()) shown.push_back(row.dump());
    std::sort(shown.begin(), shown.end());
    // Both rows hold binary data, but only the key shows its text. A cell that is no key shows the
    // placeholder, and an attribute the item lacks shows null. The rows were sorted as text, which
    // puts a quote before the n of null.
    EXPECT_EQ(shown, (std::vector<std::string>{R"(["[Binary]","a",null,"AQID"])", R"([null,"a",1,"/wA="])"}));

    // The key's base64 text finds the item, and the new "2" is stored as a number because n was
    // one before.
    local.driver().update_row("default", "bin_keys", Json::parse(R"({"id":"a","sk":"/wA="})"),
                              Json::parse(R"({"n":"2"})"));
    EXPECT_EQ(local.get_item("bin_keys", Json::parse(R"({"id":{"S":"a"},"sk":{"B":"/wA="}})"))["n"],
              Json::parse(R"({"N":"2"})"));
    local.driver().delete_row("default", "bin_keys", Json::parse(R"({"id":"a","sk":"AQID"})"));
    EXPECT_TRUE(local.get_item("bin_keys", Json::parse(R"({"id":{"S":"a"},"sk":{"B":"AQID"}})")).is_null());
    local.driver().insert_row("default", "bin_keys", Json::parse(R"({"id":"b","sk":"CQo="})"));
    EXPECT_FALSE(local.get_item("bin_keys", Json::parse(R"({"id":{"S":"b"},"sk":{"B":"CQo="}})")).is_null());

    // The placeholder is not base64 text, so a key copied from such a cell is refused with a hint
    // instead of being sent to the service as some other key.
    EXPECT_EQ(failure_text([&] {
                  local.driver().delete_row("default", "bin_keys", Json::parse(R"({"id":"a","sk":"[Binary]"})"));
              }),
              "Invalid input: Attribute \"sk\" is a binary key: give its base64 text");
}

TEST(DynamoDbLocal, ColumnOperationsAreRefused) {
    REQUIRE_LOCAL(local);
    DatabaseDriver& driver = local.driver();
    // The table and column names are made up, and the last call runs on a table that does not
    // exist, yet each error speaks of the operation itself: the refusal does not depend on what is
    // stored.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { driver.add_column("d", "t", "c", "S", true, std::nullopt); },
         "Database error: DynamoDB is schema-less. Columns (attributes) do not need to be declared in advance \u2014 "
         "simply include any attribute when inserting or updating an item."},
        {[&] { driver.drop_column("", "", ""); },
         "Database error: DynamoDB is schema-less. To remove an attribute, update each item individually and omit "
         "the attribute from the new value."},
        {[&] { driver.modify_column("d", "t", "c", "N", false, "1"); },
         "Database error: DynamoDB is schema-less and does not support modifying attribute types."},
        {[&] { driver.rename_column("d", "t", "a", "b"); },
         "Database error: DynamoDB is schema-less and does not support renaming attributes."},
        {[&] { driver.replace_document("d", "t", 1, Json::object()); },
         "Invalid input: replace_document is only supported for MongoDB"},
    };
    for (const auto& [call, text] : cases) EXPECT_EQ(failure_text(call), text);
}

// ---- failures ------------------------------------------------------------------------------

class DynamoDbFailures : public testing::Test {
protected:
    void SetUp() override {
        fake_ = env("OSTREL_TEST_DYNAMODB_FAKE_ENDPOINT");
        // The scripted server has its own variable, apart from that of DynamoDB Local, so either
        // can be missing without the other.
        if (fake_.empty()) GTEST_FAIL() << "OSTREL_TEST_DYNAMODB_FAKE_ENDPOINT is not set (tests/servers.sh start)";
    }
    std::shared_ptr<dynamodb::DynamoDbDriver> driver(ConnectionConfig config) const {
        // The request limit of one second is short on purpose for the slow answer in
        // EachKindHasItsPhrase, while ten seconds to connect leave room on a busy machine. Tests
        // that need other limits build their own driver.
        return dynamodb::DynamoDbDriver::connect(config, {.connect_timeout = 10s, .request_timeout = 1s});
    }
    std::string fake_;
};

TEST_F(DynamoDbFailures, EachKindHasItsPhrase) {
    ConnectionConfig unreachable = config_for("127.0.0.1", "k");
    // A port on which nothing listens, so the connection is refused at once and no time limit
    // comes into play.
    unreachable.port = ostrel_test::unused_loopback_port();
    ConnectionConfig bad_url = config_for("http://", "k");
    // With an empty host the endpoint has to be made from the region. A region with a slash and a
    // question mark, or an empty one, cannot be part of a host name, so the request cannot be
    // built.
    ConnectionConfig bad_region = config_for("", "k");
    bad_region.database = "example.org/x?";
    ConnectionConfig empty_region = config_for("", "k");
    empty_region.database = "";
    ConnectionConfig header_break = config_for(fake_, "k");
    // This field travels as the session token header. A line break in it would end that header and
    // start another, so the request must be refused before it is sent.
    header_break.connection_string = "token\r\nX-Injected: 1";

    // One driver serves the cases in their listed order, which matters: the first leaves an open
    // connection that the second then uses. The cases for bad settings each build their own
    // driver.
    const auto fake = driver(config_for(fake_, "k"));
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string text;
    };
    const std::vector<Case> cases = {
        // The slow answer comes on the connection the refusal left open.
        {"service refusal", [&] { fake->list_columns("default", "refused"); },
         "Database error: service error: ResourceNotFoundException: Requested resource not found"},
        {"slow answer", [&] { fake->list_columns("default", "slow-3"); }, "Database error: request has timed out"},
        {"garbled answer", [&] { fake->list_columns("default", "garbled"); }, "Database error: response error"},
        {"cut-off answer", [&] { fake->get_rows("default", "truncated", 10, 0, {}); },
         "Database error: response error"},
        {"bad endpoint", [&] { driver(bad_url)->test_connection(); }, "Database error: failed to construct request"},
        {"region that is no host label", [&] { driver(bad_region)->test_connection(); },
         "Database error: failed to construct request"},
        {"empty region without endpoint", [&] { driver(empty_region)->test_connection(); },
         "Database error: failed to construct request"},
        {"header with a line break", [&] { driver(header_break)->test_connection(); },
         "Database error: failed to construct request"},
        {"PartiQL wraps the phrase", [&] { fake->execute_query("refused", std::nullopt); },
         "Database error: PartiQL error: service error: ResourceNotFoundException: Requested resource not found"},
        {"condition on a plain put", [&] { fake->delete_row("default", "condition", Json::object()); },
         "Database error: service error: ConditionalCheckFailedException: The conditional request failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_text(c.call), c.text);
    }
    // What went wrong on the way follows the phrase (see FailuresOnTheWaySayWhatFailed).
    EXPECT_TRUE(failure_text([&] {
                    // Only the beginning is compared, because the rest carries the port number and
                    // the system's wording.
                    driver(unreachable)->test_connection();
                }).starts_with("Database error: dispatch failure: "));
    // The one database is a fixed answer: it comes back even though nothing listens at this
    // address.
    EXPECT_EQ(driver(unreachable)->list_databases(), std::vector<std::string>{"default"});
}

// A body changed on the way is refused by every operation, whatever its
// status said; one that gives its checksum, or comes without one, is read.
TEST_F(DynamoDbFailures, AnAnswerThatDoesNotMatchItsChecksumIsRefused) {
    const auto fake = driver(config_for(fake_, "k"));
    // Kept without the leading "Database error: " so that the PartiQL case can put its own prefix
    // between the two.
    const std::string mismatch = "response error: the answer's body does not match its x-amz-crc32 checksum";
    EXPECT_EQ(failure_text([&] { fake->get_rows("default", "crc-wrong", 10, 0, {}); }), "Database error: " + mismatch);
    EXPECT_EQ(failure_text([&] { fake->execute_query("crc-wrong", std::nullopt); }),
              "Database error: PartiQL error: " + mismatch);
    EXPECT_EQ(failure_text([&] {
                  fake->delete_row("default", "crc-wrong", Json{{"id", 1}});
              }),
              "Database error: " + mismatch);
    // The counterpart of the refusals above: a body with the right checksum and one without any
    // must both be read, or the check would be too strict. "<no error>" is what failure_text gives
    // when the call throws nothing.
    for (const char* name : {"crc-right", "crc-none"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Json(fake->get_rows("default", name, 10, 0, {}).rows()), Json::parse(R"([["sent"]])"));
        EXPECT_EQ(Json(fake->execute_query(name, std::nullopt).rows()), Json::parse(R"([["sent"]])"));
        EXPECT_EQ(failure_text([&] { fake->delete_row("default", name, Json{{"id", 1}}); }), "<no error>");
    }
}

namespace {

// A TLS server whose certificate the throw-away test CA signed, which no
// system trusts: every handshake with it fails at the certificate check.
class UntrustedTlsServer {
public:
    UntrustedTlsServer() : context_(SSL_CTX_new(TLS_server_method())) {
        const std::string ca = env("OSTREL_TEST_PG_CA");
        // The certificate and key are expected in the directory of the CA file. "/tmp/x/ca.crt"
        // gives "/tmp/x/"; a path without a slash gives an empty prefix and so the current
        // directory, since npos + 1 wraps to 0.
        const std::string dir = ca.substr(0, ca.rfind('/') + 1);
        if (ca.empty() || SSL_CTX_use_certificate_chain_file(context_, (dir + "server.crt").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, (dir + "server.key").c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("cannot load the test server certificate beside OSTREL_TEST_PG_CA");
        // The thread starts last, once the certificate is loaded and the listener exists, since
        // serve() uses both.
        serving_ = std::thread([this] { serve(); });
    }
    ~UntrustedTlsServer() {
        // The order matters. Closing the listener makes accept_client() fail, which ends the loop
        // in serve(); the thread can then be joined, and only after that is the context it used
        // freed.
        listener_.close();
        serving_.join();
        SSL_CTX_free(context_);
    }
    // The object owns the context, and its thread holds a pointer to it, so a copy would free the
    // context twice.
    UntrustedTlsServer(const UntrustedTlsServer&) = delete;
    UntrustedTlsServer& operator=(const UntrustedTlsServer&) = delete;
    std::uint16_t port() const { return listener_.port(); }

private:
    void serve() {
        // Clients are served one after the other until accept_client() gives a negative number,
        // which is what happens once the listener is closed.
        for (int client; (client = listener_.accept_client()) >= 0;) {
            // A client that connects and sends nothing would block the handshake. Five seconds
            // bound that wait, and with it the join in the destructor.
            const timeval limit{5, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            SSL* tls = SSL_new(context_);
            SSL_set_fd(tls, client);
            SSL_accept(tls);  // the client gives up at the certificate
            // SSL_free leaves the socket open, because SSL_set_fd does not hand over its
            // ownership; it is closed separately after this.
            SSL_free(tls);
            ::close(client);
        }
    }

    SSL_CTX* context_;
    ostrel_test::LoopbackListener listener_;
    std::thread serving_;
};

}  // namespace

// A request that got no answer says what went wrong on the way, as curl and
// the system tell it: the certificate check and its reason, TLS asked of a
// plain server, a refused connection.
TEST_F(DynamoDbFailures, FailuresOnTheWaySayWhatFailed) {
    UntrustedTlsServer untrusted;
    const std::string fake_address = fake_.substr(fake_.find("://") + 3);
    ConnectionConfig refused = config_for("127.0.0.1", "k");
    refused.port = ostrel_test::unused_loopback_port();
    struct Case {
        const char* name;
        ConnectionConfig config;
        std::vector<std::string> said;
    };
    // Each case lists fragments that must all occur, not the full text, since the wording around
    // them comes from curl, OpenSSL and the system.
    const std::vector<Case> cases = {
        {"a CA no system trusts",
         config_for("https://127.0.0.1:" + std::to_string(untrusted.port()), "k"),
         {"SSL certificate problem: ", "issuer certificate"}},
        {"TLS asked of a plain server", config_for("https://" + fake_address, "k"), {"SSL routines", "wrong version"}},
        {"nothing listens", refused, {"Failed to connect to 127.0.0.1 port ", "(Connection refused)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = failure_text([&] { driver(c.config)->test_connection(); });
        EXPECT_TRUE(text.starts_with("Database error: dispatch failure: ")) << text;
        for (const std::string& part : c.said) EXPECT_NE(text.find(part), std::string::npos) << text;
        const std::string partiql = failure_text([&] { driver(c.config)->execute_query("SELECT 1", std::nullopt); });
        // The free query must tell the same failure with only the PartiQL prefix added. The
        // expected text is therefore built from the first one by putting the prefix after
        // "Database error: ".
        EXPECT_EQ(partiql, "Database error: PartiQL error: " + text.substr(std::string("Database error: ").size()));
    }
}

// Out of descriptors, the text gives the system's error: curl itself says
// only that it could not connect. The descriptors run out in a child
// process, after its driver was made.
TEST_F(DynamoDbFailures, OutOfDescriptorsTheSystemErrorIsSaid) {
    ConnectionConfig refused = config_for("127.0.0.1", "k");
    refused.port = ostrel_test::unused_loopback_port();
    // The child cannot report through gtest, as its results stay in its own process. It sends the
    // error text through this pipe, and the parent does the checking.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto in_child = driver(refused);
        // The sanitizers' check of a virtual call's object needs two
        // descriptors of its own the first time it meets a type: a refused
        // connection first, while there are descriptors, lets it meet the
        // types of that road before none are left.
        failure_text([&] { in_child->test_connection(); });
        // The limit applies to descriptors opened from now on. Those already open keep working, so
        // the pipe can still carry the result while a new socket cannot be made.
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_NOFILE, &none);
        const std::string text = failure_text([&] { in_child->test_connection(); });
        // The child leaves through _exit right after this write: it must not return into the test
        // and run the remaining ones a second time. Its status is 0 only when the whole text was
        // written.
        const ssize_t written = ::write(report[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(report[1]);
    std::string text;
    std::array<char, 512> buffer{};
    // Reads until the pipe's end, which comes when no process holds the writing side any more. The
    // parent had to close its own copy first, or this loop would wait forever.
    for (ssize_t got; (got = ::read(report[0], buffer.data(), buffer.size())) > 0;)
        text.append(buffer.data(), static_cast<std::size_t>(got));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Tells a child that crashed or wrote too little from one that reported an unexpected text.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(text.starts_with("Database error: dispatch failure: ")) << text;
    EXPECT_NE(text.find("(Too many open files)"), std::string::npos) << text;
}

// A page describes its table only once its Scan was answered and read.
TEST_F(DynamoDbFailures, AFailedScanIsFollowedByNothing) {
    // Asks the scripted server for the last request it got under an access key, and picks out the
    // header that names the operation. "none" means that the recorded request had no such header.
    const auto last_target = [&](const std::string& access_key) {
        dynamodb::http::Connections connections;
        const auto reply = connections.post(dynamodb::http::parse_target(fake_ + "/last/" + access_key), {}, "", {});
        const Json last = Json::parse(reply.body);
        for (const Json& header : last["headers"]) {
            std::string name = header[0];
            // HTTP header names do not depend on case, so they are lowered before they are
            // compared.
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            if (name == "x-amz-target") return header[1].get<std::string>();
        }
        return std::string("none");
    };
    // Each case has an access key of its own, so the requests recorded for one are not mixed up
    // with another's. The last case shows that a good Scan is followed by DescribeTable, without
    // which the first three would prove nothing.
    const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
        {"refused", "AKIDREFUSED", "DynamoDB_20120810.Scan"},
        {"garbled", "AKIDGARBLED", "DynamoDB_20120810.Scan"},
        {"truncated", "AKIDTRUNCATED", "DynamoDB_20120810.Scan"},
        {"answered", "AKIDANSWERED", "DynamoDB_20120810.DescribeTable"},
    };
    for (const auto& [table, access_key, target] : cases) {
        SCOPED_TRACE(table);
        // Whether the page fails is not the point here, and EachKindHasItsPhrase covers the texts.
        // The error is swallowed so that the recorded request can be looked at.
        try {
            driver(config_for(fake_, access_key))->get_rows("default", table, 10, 0, {});
        } catch (const AppError&) {
        }
        EXPECT_EQ(last_target(access_key), target);
    }
}

// What reaches the service is what was signed, and carries the session token;
// no error text ever holds a credential.
TEST_F(DynamoDbFailures, TheWireCarriesTheSignedRequest) {
    ConnectionConfig config = config_for(fake_, "AKIDWIRE");
    config.password = "wire-secret-key";
    config.connection_string = "wire-session-token";
    config.database = "eu-west-1";
    // The result is not used: the call is made so that the server records a request under this
    // access key.
    driver(config)->list_tables("default");

    dynamodb::http::Connections connections;
    const auto reply = connections.post(dynamodb::http::parse_target(fake_ + "/last/AKIDWIRE"), {}, "", {});
    const Json last = Json::parse(reply.body);
    // Gathered under lowered names, so the lookups below work whatever case the client sent.
    std::map<std::string, std::string> headers;
    for (const Json& header : last["headers"]) {
        std::string name = header[0];
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        headers[name] = header[1];
    }
    EXPECT_EQ(headers["x-amz-target"], "DynamoDB_20120810.ListTables");
    EXPECT_EQ(headers["content-type"], "application/x-amz-json-1.0");
    EXPECT_EQ(headers["x-amz-security-token"], "wire-session-token");
    EXPECT_EQ(last["body"], "{}");

    // The signature is worked out again from what the server received: path, body and headers as
    // they came over the wire. Had any signed part been changed after signing, the two would
    // differ.
    dynamodb::sigv4::Request request;
    request.method = "POST";
    request.path = last["path"];
    request.body = last["body"];
    for (const char* name :
         {"content-length", "content-type", "host", "x-amz-date", "x-amz-security-token", "x-amz-target"})
        request.headers.emplace_back(name, headers[name]);
    // The date is taken from the received header, not from the clock. The same key, region,
    // service, date and content give the same signature, so the whole header can be compared as
    // text.
    const std::string expected = dynamodb::sigv4::authorization(request,
                                                                {"AKIDWIRE", "wire-secret-key", "wire-session-token"},
                                                                {"eu-west-1", "dynamodb"}, headers["x-amz-date"]);
    EXPECT_EQ(headers["authorization"], expected);

    // Looks at a refusal by the service, made with the same credentials: neither the secret, nor
    // the token, nor the word that introduces a signature may appear in its text.
    const std::string refused = failure_text([&] { driver(config)->list_columns("default", "refused"); });
    for (const char* secret : {"wire-secret-key", "wire-session-token", "Signature"})
        EXPECT_EQ(refused.find(secret), std::string::npos) << refused;
}

// ---- limits ----------------------------------------------------------------------------------

namespace {

const std::string kConnectTimedOut = std::string("Database error: ") + ostrel_lib::db::pool::kConnectTimeoutText;
const std::string kTooLarge = std::string("Database error: ") + ostrel_lib::db::results::kReplyTooLargeText;

// The port of DynamoDB Local, for a proxy in front of it.
std::uint16_t local_port() {
    const std::string endpoint = env("OSTREL_TEST_DYNAMODB_ENDPOINT");
    return static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
}

std::shared_ptr<dynamodb::DynamoDbDriver> driver_through(const Local& local, std::uint16_t port,
                                                         dynamodb::http::Limits limits) {
    // Starts from the configuration of `local` to keep its access key, as the tables made there
    // show under that key only. Just the address changes, to a proxy or to the server itself.
    ConnectionConfig config = local.config();
    config.host = "127.0.0.1";
    config.port = port;
    return dynamodb::DynamoDbDriver::connect(config, limits);
}

}  // namespace

// Only making the connection counts against the connect limit. A port that
// never completes one ends every operation there, the free query included;
// a server that takes the connection and never answers ends each bounded
// operation at the request limit, and a free query when the connection is closed.
TEST(DynamoDbLimits, TheConnectLimitCoversConnectingOnly) {
    ostrel_test::UnreachablePort unreachable;
    ostrel_test::SilentServer silent;
    // The two limits differ, and so do their error texts, so each case can tell which of them
    // ended the operation.
    const auto driver_on = [](std::uint16_t port) {
        ConnectionConfig config = config_for("127.0.0.1", "k");
        config.port = port;
        return dynamodb::DynamoDbDriver::connect(config, {.connect_timeout = 500ms, .request_timeout = 2s});
    };
    const auto never_connects = driver_on(unreachable.port());
    const auto never_answers = driver_on(silent.port());
    const std::string timed_out = "Database error: request has timed out";
    struct Case {
        const char* name;
        std::shared_ptr<dynamodb::DynamoDbDriver> driver;
        std::function<void(dynamodb::DynamoDbDriver&)> call;
        std::string text;
    };
    const auto ping = [](dynamodb::DynamoDbDriver& driver) { driver.test_connection(); };
    const auto page = [](dynamodb::DynamoDbDriver& driver) { driver.get_rows("default", "t", 10, 0, {}); };
    const auto query = [](dynamodb::DynamoDbDriver& driver) { driver.execute_query("SELECT * FROM t", std::nullopt); };
    // Without a connection all three calls end with the connect text. With a silent server only
    // the two bounded ones are listed; the free query would not end by itself and is handled
    // separately below.
    const std::vector<Case> cases = {
        {"no connection: test_connection", never_connects, ping, kConnectTimedOut},
        {"no connection: get_rows", never_connects, page, kConnectTimedOut},
        {"no connection: execute_query", never_connects, query,
         std::string("Database error: PartiQL error: ") + ostrel_lib::db::pool::kConnectTimeoutText},
        {"no answer: test_connection", never_answers, ping, timed_out},
        {"no answer: get_rows", never_answers, page, timed_out},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(failure_text([&] { c.call(*c.driver); }), c.text);
        // A wide bound that only catches a hang. The limits are two seconds and less, but a loaded
        // machine may take longer to get there.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    }

    auto waiting = std::async(std::launch::async, [&] { return failure_text([&] { query(*never_answers); }); });
    // Three seconds are past the request limit of two, so a query still waiting shows that this
    // limit does not apply to it.
    EXPECT_EQ(waiting.wait_for(3s), std::future_status::timeout) << "the free query ended by itself";
    never_answers->end_running();
    // The text has no PartiQL prefix, unlike the connect failure of a free query above: ending the
    // connection is not reported as an error of the statement.
    EXPECT_EQ(waiting.get(), std::string("Database error: ") + ostrel_lib::db::free_queries::kConnectionClosedText);
}

// Ending a free query wakes its wait at once: a wait left to its own poll
// would end only when the poll next looked, up to a second later. Each
// round ends the query well into that poll.
TEST(DynamoDbLimits, EndingAFreeQueryWakesItsWait) {
    ostrel_test::SilentServer silent;
    ConnectionConfig config = config_for("127.0.0.1", "k");
    config.port = silent.port();
    for (int round = 0; round < 3; ++round) {
        // Ended queries end the driver's free queries for good, as a disconnect does.
        const auto driver = dynamodb::DynamoDbDriver::connect(config, {.connect_timeout = 2s, .request_timeout = 2s});
        auto waiting = std::async(std::launch::async, [&] {
            return failure_text([&] { driver->execute_query("SELECT * FROM t", std::nullopt); });
        });
        // Gives the query 400 ms to be well into its wait. The get() in the message is evaluated
        // only when the check fails, and by then the result is there; otherwise it would block.
        ASSERT_EQ(waiting.wait_for(400ms), std::future_status::timeout) << waiting.get();
        const auto ended_at = std::chrono::steady_clock::now();
        driver->end_running();
        // With a poll of one second begun about 400 ms ago, the next look would be some 600 ms
        // away. A limit of 500 ms therefore passes only when the wait is woken.
        ASSERT_EQ(waiting.wait_for(500ms), std::future_status::ready) << "still waiting half a second after the end";
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended_at);
        // Printed so that a slow wake-up can be seen in the output even while it is still within
        // the limit.
        std::printf("free query ended %lld ms after end_running\n", static_cast<long long>(took.count()));
        EXPECT_EQ(waiting.get(), std::string("Database error: ") + ostrel_lib::db::free_queries::kConnectionClosedText);
    }
}

// A server that stops answering mid-session ends each bounded operation at
// the request limit; its connection is dropped, so once the server answers
// again the next operation gets its own answer, not a late one.
TEST(DynamoDbLimits, AStalledServerEndsBoundedOperations) {
    REQUIRE_LOCAL(local);
    local.create_table("stalled", {{"id", "N"}});
    local.put_items("stalled", {numbered_item(1), numbered_item(2)});
    ostrel_test::StallProxy proxy("127.0.0.1", local_port());
    const auto driver = driver_through(local, proxy.port(), {.connect_timeout = 5s, .request_timeout = 1s});
    // Checks the road through the proxy and leaves a connection open, so that the stall strikes in
    // mid-session and not while connecting.
    ASSERT_EQ(driver->get_rows("default", "stalled", 10, 0, {}).rows().size(), 2u);

    proxy.stall();
    // Seven bounded operations, reads and edits alike. They run one after the other against the
    // stalled server, and each has to end at its own limit.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"get_rows", [&] { driver->get_rows("default", "stalled", 10, 0, {}); }},
        {"list_tables", [&] { driver->list_tables("default"); }},
        {"list_columns", [&] { driver->list_columns("default", "stalled"); }},
        {"get_table_ddl", [&] { driver->get_table_ddl("default", "stalled"); }},
        {"insert_row", [&] { driver->insert_row("default", "stalled", Json::parse(R"({"id":3})")); }},
        {"update_row",
         [&] { driver->update_row("default", "stalled", Json::parse(R"({"id":1})"), Json::parse(R"({"n":1})")); }},
        {"delete_row", [&] { driver->delete_row("default", "stalled", Json::parse(R"({"id":2})")); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(failure_text(call), "Database error: request has timed out");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    }

    proxy.resume();
    std::vector<ostrel_lib::db::TableInfo> tables;
    // An answer left over from a timed-out request would be of another kind or fail to read. The
    // fresh access key makes the right answer exact: one table, named "stalled".
    ASSERT_NO_THROW(tables = driver->list_tables("default"));
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].name, "stalled");
    // Asks for item 1 only. An edit that timed out may still have been carried out, so items 2 and
    // 3 could be there or not, while no call above inserts or deletes item 1.
    EXPECT_EQ(ids_of(driver->get_rows("default", "stalled", 10, 0, {filter("", "id", "eq", "1")})),
              std::vector<std::int64_t>{1});
}

// A free query has no limit of its own: it waits through a stall on an open
// connection and answers once the server does.
TEST(DynamoDbLimits, AFreeQueryOutlastsTheRequestLimit) {
    REQUIRE_LOCAL(local);
    local.create_table("patient", {{"id", "N"}});
    local.put_items("patient", {numbered_item(1)});
    ostrel_test::StallProxy proxy("127.0.0.1", local_port());
    const auto driver = driver_through(local, proxy.port(), {.connect_timeout = 5s, .request_timeout = 500ms});
    ASSERT_NO_THROW(driver->list_tables("default"));  // leaves one open connection

    proxy.stall();
    auto query = std::async(std::launch::async,
                            [&] { return driver->execute_query(R"(SELECT * FROM "patient")", std::nullopt); });
    // Two seconds are four times the request limit of 500 ms, so a limit wrongly applied to the
    // free query would have ended it by now.
    EXPECT_EQ(query.wait_for(2s), std::future_status::timeout);
    proxy.resume();
    // The very query that waited is answered with its one row; it was not given up and sent by the
    // test again.
    EXPECT_EQ(query.get().rows().size(), 1u);
}

// Answers past the reply budget are refused while they arrive, with the
// budget's wording, for pages and free queries alike.
TEST(DynamoDbLimits, AnswersPastTheReplyBudgetAreRefused) {
    REQUIRE_LOCAL(local);
    local.create_table("bulky", {{"id", "N"}});
    std::vector<Json> items;
    for (int id = 0; id < 60; ++id)
        items.push_back({{"id", {{"N", std::to_string(id)}}}, {"pad", {{"S", std::string(1000, 'x')}}}});
    local.put_items("bulky", items);
    // 60 items with 1,000 characters of padding come to more than 60,000 bytes, three times this
    // budget. Five of them, somewhat over 5,000 bytes, fit. The other limits keep their defaults.
    const dynamodb::http::Limits limits{.reply_limit_bytes = 20'000};
    const auto driver = driver_through(local, local_port(), limits);
    EXPECT_EQ(failure_text([&] { driver->get_rows("default", "bulky", 60, 0, {}); }), kTooLarge);
    EXPECT_EQ(failure_text([&] { driver->execute_query(R"(SELECT * FROM "bulky")", std::nullopt); }), kTooLarge);
    // Runs last on the same driver, so it also shows that a refused answer does not spoil the
    // requests after it.
    EXPECT_EQ(driver->get_rows("default", "bulky", 5, 0, {}).rows().size(), 5u);
}

// Every answer of one page counts against one budget: answers each within it
// but past it together are refused, while a single one passes.
TEST_F(DynamoDbFailures, ThePagesAnswersShareOneReplyBudget) {
    const auto driver = dynamodb::DynamoDbDriver::connect(
        config_for(fake_, "k"), {.connect_timeout = 10s, .request_timeout = 30s, .reply_limit_bytes = 3u << 20});
    // The stand-in answers 1000 items of about 2 MiB a page, always with more to come.
    EXPECT_EQ(driver->get_rows("default", "large-2", 1000, 0, {}).rows().size(), 1000u);
    // 2,000 items take two answers of about 2 MiB each. Either one is within the 3 MiB budget, but
    // together they make about 4 MiB.
    EXPECT_EQ(failure_text([&] { driver->get_rows("default", "large-2", 2000, 0, {}); }), kTooLarge);
}

// A server that drops a kept-alive connection under a request (as a load
// balancer does with an idle one) has the request sent again on a new one,
// which gets its own connect limit rather than what was left of the first.
TEST_F(DynamoDbFailures, ARetryOnANewConnectionHasItsOwnConnectLimit) {
    const auto driver =
        dynamodb::DynamoDbDriver::connect(config_for(fake_, "k"), {.connect_timeout = 1s, .request_timeout = 30s});
    ASSERT_NO_THROW(driver->list_tables("default"));  // leaves one kept-alive connection
    // An empty result counts as success here: had the second connection been left with what
    // remained of the first one's second, the call would have thrown the connect error instead.
    EXPECT_EQ(driver->execute_query("drop-kept-2", std::nullopt).rows().size(), 0u);
}

// An answer slower than the connect limit, on a connection the request
// opened itself, is waited for: the connection was made in time.
TEST_F(DynamoDbFailures, ASlowAnswerOnANewConnectionOutlastsTheConnectLimit) {
    // The connect limit is one second and the request limit thirty, so an answer that comes later
    // than the first but well before the second must be accepted.
    const std::vector<std::pair<const char*, std::function<void(dynamodb::DynamoDbDriver&)>>> calls = {
        {"free query", [](dynamodb::DynamoDbDriver& driver) { driver.execute_query("slow-2", std::nullopt); }},
        {"page", [](dynamodb::DynamoDbDriver& driver) { driver.get_rows("default", "slow-2", 10, 0, {}); }},
    };
    for (const auto& named_call : calls) {
        SCOPED_TRACE(named_call.first);
        const auto& call = named_call.second;
        // A driver of its own, so no kept-alive connection is there to answer on.
        const auto driver =
            dynamodb::DynamoDbDriver::connect(config_for(fake_, "k"), {.connect_timeout = 1s, .request_timeout = 30s});
        EXPECT_EQ(failure_text([&] { call(*driver); }), "<no error>");
    }
}

// One deadline covers all the requests of an operation: a page's Scan and
// its DescribeTable, an edit's GetItem and its UpdateItem, each answered
// within the request limit but not both.
TEST_F(DynamoDbFailures, AnOperationsRequestsShareOneDeadline) {
    // With a limit of three seconds, an answer that takes about two fits once but not twice: 2 + 2
    // = 4. A deadline begun anew for each request would let both operations pass.
    const auto driver =
        dynamodb::DynamoDbDriver::connect(config_for(fake_, "k"), {.connect_timeout = 10s, .request_timeout = 3s});
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"page", [&] { driver->get_rows("default", "slow-2", 10, 0, {}); }},
        {"edit",
         [&] {
             driver->update_row("default", "slow-2", Json{{"id", 1}}, Json{{"name", "x"}});
         }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failure_text(call), "Database error: request has timed out");
    }
}

// Closing the connection ends a free query still waiting for its answer.
TEST_F(DynamoDbFailures, EndingFreeQueriesEndsOneThatWaits) {
    const auto driver = dynamodb::DynamoDbDriver::connect(config_for(fake_, "k"), {});
    auto query = std::async(std::launch::async, [&] { return driver->execute_query("slow-60", std::nullopt); });
    EXPECT_EQ(query.wait_for(500ms), std::future_status::timeout);
    const auto started = std::chrono::steady_clock::now();
    driver->end_running();
    // The exception thrown in the other thread is kept in the future and thrown again by get(), so
    // failure_text can read it here.
    EXPECT_EQ(failure_text([&] { query.get(); }),
              std::string("Database error: ") + ostrel_lib::db::free_queries::kConnectionClosedText);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    // Ending is lasting: a query begun afterwards on the same driver is refused with the same
    // text, so a new driver is needed to go on.
    EXPECT_EQ(failure_text([&] { driver->execute_query("slow-1", std::nullopt); }),
              std::string("Database error: ") + ostrel_lib::db::free_queries::kConnectionClosedText);
}
