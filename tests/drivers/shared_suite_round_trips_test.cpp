// What a table's pages cost on the link, counted by a proxy in front of the
// server (each burst of the client's is one round trip it waited for), and
// what they show when the table's key changes between two pages: the key a
// page learned is kept for the next page, and never outlives a change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "burst_proxy.hpp"
#include "engines.hpp"

namespace ostrel_test {
namespace {

using ostrel_lib::db::types::FilterCondition;
using ostrel_lib::db::types::QueryResult;

class RoundTripSuite : public ScratchSuite {
protected:
    // A driver of its own whose every connection goes through `proxy`.
    DriverHandle through(const BurstProxy& proxy) const {
        ConnectionConfig config = s().config();
        config.host = "127.0.0.1";
        config.port = proxy.port();
        return build(config);
    }
    BurstProxy proxy_to_server() const { return BurstProxy(s().config().host, s().config().port); }
};

std::vector<Json> first_cells(const QueryResult& page) {
    std::vector<Json> cells;
    for (const Json& row : page.rows()) cells.push_back(row.at(0));
    return cells;
}

std::vector<std::string> key_columns(const QueryResult& page) {
    std::vector<std::string> key;
    for (const auto& column : page.columns)
        if (column.is_primary_key) key.push_back(column.name);
    return key;
}

struct PageCase {
    std::string name;
    std::uint32_t offset;
    std::vector<FilterCondition> filters;
    std::size_t most_round_trips;
    std::vector<Json> first_ids;  // of the page's rows, in its order
};

// 250 rows stored against their key's order; the filter keeps the ids above 50.
TEST_P(RoundTripSuite, APageAfterTheTablesFirstCostsOneRoundTrip) {
    if (!e().has_namespaces) GTEST_SKIP() << "a file, no link to count";
    std::string values;
    for (int id = 250; id >= 1; --id) values += (id < 250 ? ", (" : "(") + std::to_string(id) + ", 'v')";
    s().run_all({"CREATE TABLE rt (id INTEGER PRIMARY KEY, v VARCHAR(10))", "INSERT INTO rt VALUES " + values});
    BurstProxy proxy = proxy_to_server();
    const DriverHandle driver = through(proxy);
    const FilterCondition above_50{"AND", "id", "gt", "50"};
    const std::vector<PageCase> cases = {
        {"the table's first page", 0, {}, 3, {1, 2}},
        {"the same page again", 0, {}, 1, {1, 2}},
        {"a page at another offset", 100, {}, 1, {101, 102}},
        {"a page with a new filter", 0, {above_50}, 2, {51, 52}},
        {"that filter's next page", 100, {above_50}, 1, {151, 152}},
        {"the first page again", 0, {}, 1, {1, 2}},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        proxy.reset();
        const QueryResult page = driver->get_rows(db(), "rt", 100, c.offset, c.filters);
        EXPECT_LE(proxy.bursts(), c.most_round_trips);
        const std::vector<Json> ids = first_cells(page);
        ASSERT_GE(ids.size(), 2u);
        EXPECT_EQ(std::vector<Json>(ids.begin(), ids.begin() + 2), c.first_ids);
        EXPECT_EQ(key_columns(page), std::vector<std::string>{"id"});
    }
}

// The key the table had when its first page was read is moved to another
// column by the server's own client: at most the next page comes in the old
// key's order, the one after in the new key's, with the new key's flags; an
// edit by a key shown before the change reaches its one row or none.
TEST_P(RoundTripSuite, AKeyChangedOutsideIsFollowedFromTheNextPage) {
    if (!e().has_namespaces) GTEST_SKIP() << "one program at a time in a file";
    s().run_all({"CREATE TABLE kc (a INTEGER NOT NULL, b INTEGER NOT NULL, v VARCHAR(10), PRIMARY KEY (a))",
                 "INSERT INTO kc VALUES (2, 20, 'y'), (1, 30, 'x'), (3, 10, 'z')"});
    const auto page = [&] { return d().get_rows(db(), "kc", 100, 0, {}); };
    EXPECT_EQ(first_cells(page()), (std::vector<Json>{1, 2, 3}));

    s().client(e().family == Family::Postgres ? "ALTER TABLE kc DROP CONSTRAINT kc_pkey, ADD PRIMARY KEY (b)"
                                              : "ALTER TABLE kc DROP PRIMARY KEY, ADD PRIMARY KEY (b)");
    const QueryResult next = page();
    EXPECT_EQ(key_columns(next), std::vector<std::string>{"b"});
    const QueryResult after = page();
    EXPECT_EQ(first_cells(after), (std::vector<Json>{3, 2, 1}));
    EXPECT_EQ(key_columns(after), std::vector<std::string>{"b"});

    // Shown before the change, a = 1 still names one row: the edit is stored there.
    d().update_row(db(), "kc", Json{{"a", 1}}, Json{{"v", "edited"}});
    EXPECT_EQ(s().client("SELECT a, v FROM kc ORDER BY a"), "1\tedited\n2\ty\n3\tz\n");
    // Now it names two, and the edit is refused with nothing changed.
    s().client("INSERT INTO kc VALUES (1, 40, 'w')");
    EXPECT_NE(failure_text([&] { d().update_row(db(), "kc", Json{{"a", 1}}, Json{{"v", "twice"}}); }), "<no error>");
    EXPECT_EQ(s().client("SELECT a, b, v FROM kc ORDER BY b"), "3\t10\tz\n2\t20\ty\n1\t30\tedited\n1\t40\tw\n");
}

// What a page kept of a table goes with a change made through the driver, a
// refresh of the tree and a failed page: the page after each is right at once.
TEST_P(RoundTripSuite, WhatAPageKeptGoesWithAChangeARefreshAndAFailure) {
    if (!e().has_namespaces) GTEST_SKIP() << "nothing kept for a file";
    s().run_all(
        {"CREATE TABLE fk (id INTEGER PRIMARY KEY, v VARCHAR(10))", "INSERT INTO fk VALUES (2, 'b'), (1, 'a')"});
    const auto page = [&] { return first_cells(d().get_rows(db(), "fk", 100, 0, {})); };
    const std::vector<Json> in_order = {1, 2};
    ASSERT_EQ(page(), in_order);

    d().rename_column(db(), "fk", "id", "ident");
    EXPECT_EQ(page(), in_order) << "after a rename through the driver";

    s().client("ALTER TABLE fk RENAME COLUMN ident TO num");
    d().list_columns(db(), "fk");
    EXPECT_EQ(page(), in_order) << "after a refresh of the table's columns";

    s().client("ALTER TABLE fk RENAME COLUMN num TO n2");
    d().list_tables(db());
    EXPECT_EQ(page(), in_order) << "after a refresh of the tables";

    s().client("ALTER TABLE fk RENAME COLUMN n2 TO n3");
    EXPECT_EQ(page(), in_order) << "after a rename outside, the kept key is read again";
    EXPECT_EQ(page(), in_order);
}

INSTANTIATE_TEST_SUITE_P(Engines, RoundTripSuite, testing::ValuesIn(all_engines()), engine_name);

}  // namespace
}  // namespace ostrel_test
