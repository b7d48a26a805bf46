// One set of behaviours run on every SQL engine through the driver interface:
// SQLite, PostgreSQL and MariaDB, and the kinds that wrap them (CockroachDB
// over PostgreSQL; MySQL, MariaDB and TiDB over MariaDB). What differs
// between dialects stands in the expectation tables next to each behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "db/guards/guards.hpp"
#include "engines.hpp"

namespace ostrel_test {
namespace {

using ostrel_lib::ErrorKind;
using namespace std::string_literals;
using ostrel_lib::db::types::ColumnInfo;
using ostrel_lib::db::types::FilterCondition;
using ostrel_lib::db::types::ForeignKey;
using ostrel_lib::db::types::QueryResult;

// Keeps the order in which the columns were listed, so comparing the result with a written list
// checks the position of the columns as well as their names.
std::vector<std::string> names_of(const std::vector<ColumnInfo>& columns) {
    std::vector<std::string> names;
    for (const auto& column : columns) names.push_back(column.name);
    return names;
}

// Searching backwards from position 0 leaves position 0 as the one place a match may begin, so
// rfind tests the prefix without scanning the rest of the text. An empty prefix matches any text.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The value is optional because a missing value and an empty text are different conditions.
// Leaving out the last argument gives no value at all, as the is_null and is_not_null cases do.
FilterCondition filter(std::string logic, std::string column, std::string op, std::optional<std::string> value = {}) {
    return FilterCondition{std::move(logic), std::move(column), std::move(op), std::move(value)};
}

// The people table is not made by the fixture itself. A test that needs it calls make_people()
// first, and tests about other tables begin with an empty scratch namespace.
class SharedSuite : public ScratchSuite {
protected:
    // The paging table: four people, two of them without a note.
    void make_people() const {
        // The column order id, name, score, note matters, because tests index into rows by
        // position, such as at(1) for the name, and columns added later start at index 4. The
        // doubled quote in the last row is SQL's way to write one, so the stored name is o'neil.
        s().run_all({"CREATE TABLE people (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40) NOT NULL, "
                     "score INTEGER, note VARCHAR(20))",
                     "INSERT INTO people VALUES (1, 'alpha', 10, NULL), (2, 'beta', 20, 'x'), "
                     "(3, 'gamma', 30, NULL), (4, 'o''neil', 40, 'y')"});
    }
    // The limit of 100 is far above the four rows, so the filters alone decide what comes back.
    // Callers compare the list including its order, which therefore relies on pages following the
    // primary key.
    std::vector<Json> people_ids(const std::vector<FilterCondition>& filters) const {
        return first_values(d().get_rows(db(), "people", 100, 0, filters).rows());
    }
};

// The id of a row written inside a transaction that is left open.
constexpr int kLeftOpenId = 99;

// Builds Json numbers, so the list compares equal to the first cells of rows read from a driver. A
// key that came back as text, "1" instead of 1, would not match.
std::vector<Json> ids(std::initializer_list<int> values) {
    std::vector<Json> out;
    for (int v : values) out.emplace_back(v);
    return out;
}

// ---- catalog -------------------------------------------------------------------

TEST_P(SharedSuite, ListDatabasesNamesTheScratchNamespace) {
    // An engine without namespaces has one database, its file. The listing must then be exactly
    // one entry, the path from the configuration.
    if (!e().has_namespaces) {
        EXPECT_EQ(d().list_databases(), std::vector<std::string>{*s().config().file_path});
        return;
    }
    if (e().list_databases_refused) {
        // Its own listing asks for SHOW DATABASES, which PostgreSQL itself refuses.
        const auto text = failure_text([&] { d().list_databases(); });
        // Only the prefix and one word are checked, because the rest of the sentence is the
        // server's own wording.
        EXPECT_TRUE(starts_with(text, "Database error: ")) << text;
        EXPECT_NE(text.find("databases"), std::string::npos) << text;
        return;
    }
    // In an SQL LIKE pattern an underscore stands for any one character, so pg_ at the start of a
    // pattern takes in "pgx" too. The schema is named to show that effect: it exists, and the
    // listing still leaves it out.
    const std::string hidden = "pgx" + db();  // dropped by the pg_ pattern where it applies
    if (e().hides_pg_pattern) s().run("CREATE SCHEMA " + hidden);
    // The listing is a copy taken while the extra schema exists. The schema is dropped right
    // afterwards, and the checks below work on the copy, so a failed expectation does not keep the
    // schema from being removed.
    const auto names = d().list_databases();
    if (e().hides_pg_pattern) s().run("DROP SCHEMA " + hidden);
    auto has = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    EXPECT_TRUE(has(db()));
    for (const auto& listed : e().listed_namespaces) EXPECT_TRUE(has(listed)) << listed;
    for (const auto& system : e().hidden_namespaces) EXPECT_FALSE(has(system)) << system;
    if (e().hides_pg_pattern) {
        EXPECT_FALSE(has(hidden));
    }
    // The order is checked only where the engine's table promises it. is_sorted compares the names
    // byte by byte, so a listing sorted by a language's own rules could differ from it.
    if (e().namespaces_sorted) {
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    }
}

TEST_P(SharedSuite, ListTablesGivesTablesAndViewsWithTheirKinds) {
    // The view is created last because it selects from the table. The names also sort in that
    // order, t_a before v_b, which lets the checks below use fixed positions.
    s().run_all({"CREATE TABLE t_a (id INTEGER PRIMARY KEY)", "INSERT INTO t_a VALUES (1)",
                 "CREATE VIEW v_b AS SELECT id FROM t_a"});
    const auto tables = d().list_tables(db());
    // This is an ASSERT because the following lines index entries 0 and 1. With a shorter list the
    // test has to stop here instead of reading past the end.
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].name, "t_a");
    EXPECT_EQ(tables[1].name, "v_b");
    EXPECT_EQ(tables[0].table_type, e().base_table_type);
    EXPECT_EQ(tables[1].table_type, "VIEW");
    // Only the MySQL family has a row statistic, and only for tables.
    EXPECT_EQ(tables[0].row_count.has_value(), e().has_row_counts);
    EXPECT_FALSE(tables[1].row_count.has_value());
    // An unknown database lists nothing; SQLite has only its one file.
    EXPECT_EQ(d().list_tables(db() + "_none").size(), e().has_namespaces ? 0u : 2u);
}

TEST_P(SharedSuite, ListColumnsFlagsEveryKeyColumn) {
    s().run("CREATE TABLE cols (a INTEGER NOT NULL, b VARCHAR(20) NOT NULL, c TEXT, PRIMARY KEY (a, b))");
    const auto& types = e().listed_types;
    // The fields stand in the order name, type, nullable, primary key. Both a and b belong to the
    // key and are NOT NULL, so each has false and then true; c is the reverse. A reader that
    // flagged only the first key column would fail on b.
    const std::vector<ColumnInfo> expected = {
        {"a", types[0], false, true}, {"b", types[1], false, true}, {"c", types[2], true, false}};
    const auto columns = d().list_columns(db(), "cols");
    ASSERT_EQ(columns.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(columns[i].name, expected[i].name);
        EXPECT_EQ(columns[i].data_type, expected[i].data_type);
        EXPECT_EQ(columns[i].is_nullable, expected[i].is_nullable);
        EXPECT_EQ(columns[i].is_primary_key, expected[i].is_primary_key);
    }
    // A table that does not exist gives an empty column list and no error. This differs from
    // get_rows, which reports the server's error for such a table.
    EXPECT_TRUE(d().list_columns(db(), "no_such_table").empty());
}

// What an insert may leave out: a column with a default, and on SQLite the
// rowid key; a key without one, and a DEFAULT NULL, are for the user to fill.
TEST_P(SharedSuite, ListColumnsSaysWhichColumnsTheDatabaseFills) {
    s().run(
        "CREATE TABLE gen (k INTEGER NOT NULL PRIMARY KEY, d INTEGER DEFAULT 5, n INTEGER, nd INTEGER DEFAULT NULL)");
    // The key's flag depends on the engine: an INTEGER PRIMARY KEY in SQLite is an alias of the
    // rowid and gets a number when it is left out, while elsewhere a plain integer key has to be
    // given. The nd column shows that a DEFAULT clause alone is not enough, since its default is
    // NULL.
    const std::vector<std::pair<std::string, bool>> expected = {
        {"k", e().integer_key_is_rowid}, {"d", true}, {"n", false}, {"nd", false}};
    // The row is needed for the page below. A page without rows carries no column descriptions, so
    // with an empty table the size check on the paged columns would fail.
    s().run("INSERT INTO gen (k) VALUES (1)");
    const auto listed = d().list_columns(db(), "gen");
    const auto paged = d().get_rows(db(), "gen", 100, 0, {}).columns;
    ASSERT_EQ(listed.size(), expected.size());
    ASSERT_EQ(paged.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(listed[i].name, expected[i].first);
        EXPECT_EQ(listed[i].has_default, expected[i].second);
        EXPECT_EQ(paged[i].has_default, expected[i].second) << "a page carries the table's flag";
    }
}

TEST_P(SharedSuite, ListForeignKeysPairsColumnsByPosition) {
    // Two constraints share a name on PostgreSQL and SQLite (allowed there);
    // their columns must not be mixed up.
    const std::string other_name = e().constraint_names_per_table ? "fk_parent" : "fk_other";
    // Where names may repeat, fk_parent exists on both child and other. Matching key columns to
    // their targets by constraint name alone would then also pair child.pid with owner.id. The
    // two-column key fk_pair tests position: a goes with x and b with y, and a plain cross join
    // would add a to y and b to x.
    s().run_all({"CREATE TABLE parent (id INTEGER PRIMARY KEY)",
                 "CREATE TABLE pair (x INTEGER NOT NULL, y INTEGER NOT NULL, PRIMARY KEY (x, y))",
                 "CREATE TABLE owner (id INTEGER PRIMARY KEY)",
                 "CREATE TABLE child (id INTEGER PRIMARY KEY, pid INTEGER, a INTEGER, b INTEGER, "
                 "CONSTRAINT fk_parent FOREIGN KEY (pid) REFERENCES parent (id), "
                 "CONSTRAINT fk_pair FOREIGN KEY (a, b) REFERENCES pair (x, y))",
                 "CREATE TABLE other (id INTEGER PRIMARY KEY, q INTEGER, CONSTRAINT " + other_name +
                     " FOREIGN KEY (q) REFERENCES owner (id))"});
    auto keys = d().list_foreign_keys(db());
    auto key_text = [](const ForeignKey& k) {
        return k.table_name + "." + k.column_name + "->" + k.referenced_table + "." + k.referenced_column;
    };
    std::vector<std::string> texts;
    for (const auto& key : keys) texts.push_back(key_text(key));
    // SQLite walks tables in name order but keys in its own order.
    if (!e().has_namespaces) std::sort(texts.begin(), texts.end());
    // The expected list is in plain text order, which is what the sort above produces. Engines
    // whose result is not sorted here must deliver this order themselves: child before other, and
    // within child the columns of fk_pair before that of fk_parent.
    EXPECT_EQ(texts, (std::vector<std::string>{"child.a->pair.x", "child.b->pair.y", "child.pid->parent.id",
                                               "other.q->owner.id"}));
}

// ---- paging ---------------------------------------------------------------------

TEST_P(SharedSuite, GetRowsAppliesEveryFilterOperator) {
    make_people();
    struct Case {
        std::vector<FilterCondition> filters;
        std::vector<Json> ids;
    };
    // The precedence case is chosen so that grouping shows. Score 10, or score 20 with a note,
    // gives rows 1 and 2. Read from left to right as (10 or 20) and a note, it would lose row 1,
    // whose note is NULL, and give only row 2.
    const std::vector<Case> cases = {
        {{}, ids({1, 2, 3, 4})},
        {{filter("AND", "name", "eq", "beta")}, ids({2})},
        {{filter("AND", "name", "eq", "o'neil")}, ids({4})},
        {{filter("AND", "score", "neq", "20")}, ids({1, 3, 4})},
        {{filter("AND", "score", "gt", "20")}, ids({3, 4})},
        {{filter("AND", "score", "gte", "20")}, ids({2, 3, 4})},
        {{filter("AND", "score", "lt", "20")}, ids({1})},
        {{filter("AND", "score", "lte", "20")}, ids({1, 2})},
        {{filter("AND", "name", "like", "%a")}, ids({1, 2, 3})},
        {{filter("AND", "name", "like", "g%")}, ids({3})},
        {{filter("AND", "name", "not_like", "%a")}, ids({4})},
        {{filter("AND", "note", "is_null", "ignored")}, ids({1, 3})},
        {{filter("AND", "note", "is_not_null")}, ids({2, 4})},
        // A value on a numeric column is sent as text; the server compares.
        {{filter("AND", "id", "eq", "3")}, ids({3})},
        {{filter("AND", "score", "gte", "20"), filter("AND", "note", "is_null")}, ids({3})},
        // The first condition's logic is never read.
        {{filter("OR", "score", "eq", "10"), filter("and", "note", "is_null")}, ids({1})},
        // No parentheses: a OR b AND c is a OR (b AND c).
        {{filter("", "score", "eq", "10"), filter("OR", "score", "eq", "20"), filter("AND", "note", "is_not_null")},
         ids({1, 2})},
        {{filter("", "score", "eq", "10"), filter("oR", "score", "eq", "30")}, ids({1, 3})},
        // Anything but the two letters o and r joins with AND.
        {{filter("", "score", "gt", "10"), filter("OR ", "note", "is_null")}, ids({3})},
        {{filter("", "score", "gt", "10"), filter("xor", "note", "is_null")}, ids({3})},
        {{filter("", "score", "eq", "999")}, {}},
    };
    // In the cases joined by "OR " and "xor", the conditions are score above 10 and note NULL.
    // Joined with AND they leave row 3 alone. Had either word been taken for OR, rows 1 to 4 would
    // all match, so the two outcomes cannot be confused.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(people_ids(cases[i].filters), cases[i].ids);
    }
}

TEST_P(SharedSuite, GetRowsDescribesColumnsWithCatalogFlags) {
    make_people();
    // A limit of 2 at offset 1 cuts a page from the middle of the table, rows 2 and 3. The column
    // flags have to be right although the page holds only part of the rows.
    const auto page = d().get_rows(db(), "people", 2, 1, {});
    EXPECT_EQ(page.rows().size(), 2u);
    EXPECT_EQ(page.affected_rows, 0u);
    ASSERT_EQ(names_of(page.columns), (std::vector<std::string>{"id", "name", "score", "note"}));
    // The type words of a page come from their own table, result_types, and not from listed_types,
    // because an engine may name a type differently in a result than in its catalog. Word 0 is for
    // the integer columns and word 1 for the VARCHAR columns.
    const auto& words = e().result_types;
    const std::vector<std::string> types = {words[0], words[1], words[0], words[1]};
    const bool nullable[] = {false, false, true, true};
    for (std::size_t i = 0; i < types.size(); ++i) {
        SCOPED_TRACE(page.columns[i].name);
        EXPECT_EQ(page.columns[i].data_type, types[i]);
        EXPECT_EQ(page.columns[i].is_nullable, nullable[i]);
        EXPECT_EQ(page.columns[i].is_primary_key, i == 0);
    }
    for (const auto& row : page.rows()) ASSERT_EQ(row.size(), 4u);
}

TEST_P(SharedSuite, GetRowsPageBoundsAndEmptyPages) {
    make_people();
    s().run("CREATE TABLE empty_t (id INTEGER PRIMARY KEY)");
    EXPECT_EQ(d().get_rows(db(), "people", 3, 0, {}).rows().size(), 3u);
    EXPECT_EQ(d().get_rows(db(), "people", 3, 3, {}).rows().size(), 1u);
    // 4294967295 is the largest value of a 32-bit unsigned limit. Read as a signed 32-bit number
    // it would be -1, so the four rows show that the limit keeps its unsigned meaning on the way
    // to the server.
    EXPECT_EQ(d().get_rows(db(), "people", 4294967295u, 0, {}).rows().size(), 4u);
    struct Empty {
        std::string table;
        std::uint32_t limit, offset;
    };
    // These reach an empty page in different ways: a zero limit, an offset just past the fourth
    // row, the largest offset together with a zero limit, and a table without rows. In each case
    // the columns are empty too, so a caller cannot take headers from such a page.
    for (const auto& empty :
         {Empty{"people", 0, 0}, Empty{"people", 10, 4}, Empty{"people", 0, 4294967295u}, Empty{"empty_t", 10, 0}}) {
        SCOPED_TRACE(empty.table + " " + std::to_string(empty.limit) + " " + std::to_string(empty.offset));
        const auto page = d().get_rows(db(), empty.table, empty.limit, empty.offset, {});
        EXPECT_TRUE(page.columns.empty());
        EXPECT_TRUE(page.rows().empty());
        EXPECT_EQ(page.affected_rows, 0u);
    }
}

// Pages read one after another show every row once, in key order, whatever
// order the rows were written in and however updates moved them on disk; a
// key of several columns orders by them as the key names them, not as the
// table does.
TEST_P(SharedSuite, PagesFollowThePrimaryKey) {
    // The formula writes each id from 1 to 300 once, starting in the middle. For i = 0 it gives
    // 151, for i = 149 it gives 300, for i = 150 it wraps to 1, and for i = 299 it ends at 150.
    // Reading in insertion order would therefore start at 151.
    std::string values;
    for (int i = 0; i < 300; ++i) values += (i ? ", (" : "(") + std::to_string((i + 150) % 300 + 1) + ", 0)";
    s().run_all({"CREATE TABLE walk (id INT NOT NULL PRIMARY KEY, v INT)", "INSERT INTO walk VALUES " + values});
    // PostgreSQL stores an updated row as a new version, usually in another place. Without an
    // ordering by key, rows 1 and 2 could then turn up late in the walk or move between pages.
    d().update_row(db(), "walk", Json{{"id", 1}}, Json{{"v", 1}});
    d().update_row(db(), "walk", Json{{"id", 2}}, Json{{"v", 2}});
    std::vector<Json> walked;
    // The offsets are 0, 100, 200 and 300. The last page lies just past the final row and has to
    // be empty, which is how a reader going page by page learns that the table has ended.
    for (std::uint32_t offset = 0; offset < 400; offset += 100) {
        const auto page = first_values(d().get_rows(db(), "walk", 100, offset, {}).rows());
        EXPECT_EQ(page.size(), offset < 300 ? 100u : 0u) << offset;
        walked.insert(walked.end(), page.begin(), page.end());
    }
    std::vector<Json> expected;
    for (int id = 1; id <= 300; ++id) expected.emplace_back(id);
    EXPECT_EQ(walked, expected);

    s().run_all({"CREATE TABLE pairs (k1 INT NOT NULL, k2 INT NOT NULL, PRIMARY KEY (k2, k1))",
                 "INSERT INTO pairs VALUES (1, 2), (2, 1), (1, 1), (2, 2)"});
    // In key order, k2 before k1, the rows written as (k1, k2) are (1,1), (2,1), (1,2), (2,2), so
    // two rows from offset 1 are (2,1) and (1,2). Ordering by the table's columns would swap those
    // two. The filter matches all four rows and shows that the ordering stays when there is a
    // condition.
    EXPECT_EQ(d().get_rows(db(), "pairs", 2, 1, {{"AND", "k1", "gt", "0"}}).rows(),
              (std::vector<Json>{Json::array({2, 1}), Json::array({1, 2})}));
}

TEST_P(SharedSuite, GetRowsRefusesBadFiltersBeforeTheTable) {
    make_people();
    struct Case {
        std::vector<FilterCondition> filters;
        std::string table;
        std::string text;
    };
    // Two cases pair a bad filter with an empty table name and still expect the filter's text,
    // which fixes the order of the checks. The operator is matched exactly: "EQ" and " eq" are
    // unknown, although the joining word may be in any case. The space kept from " eq" is why that
    // message has two spaces in a row.
    const std::vector<Case> cases = {
        {{filter("", "a;b", "eq", "1")},
         "",
         "Invalid input: filter column name contains illegal character ';': \"a;b\""},
        {{filter("", "a.b", "eq", "1")},
         "people",
         "Invalid input: filter column name contains illegal character '.': \"a.b\""},
        {{filter("", "", "eq", "1")}, "people", "Invalid input: filter column name is empty"},
        {{filter("", "id", "eq", "1"), filter("or", "id", "EQ", "2")},
         "",
         "Invalid input: Unknown filter operator: EQ"},
        {{filter("", "id", " eq", "1")}, "people", "Invalid input: Unknown filter operator:  eq"},
        {{}, "", "Invalid input: table name is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(failure_text([&] { d().get_rows(db(), c.table, 10, 0, c.filters); }), c.text);
    }
    // A missing table passes the name checks, since its spelling is allowed, so the refusal comes
    // from the server. It must be an error and not an empty page, which would look like a table
    // without rows.
    const auto missing = failure_text([&] { d().get_rows(db(), "no_such_table", 10, 0, {}); });
    EXPECT_TRUE(starts_with(missing, "Database error: ")) << missing;
    // A column that does not exist is the server's error, never a quoted
    // text that SQLite would otherwise compare as a string literal.
    for (const auto& op : {"eq", "neq"}) {
        // Both operators are tried because a fallback to a text literal would show differently in
        // each. Comparing 'nope' with '1' for equality would give no rows, and for inequality all
        // of them. Neither would raise an error.
        const auto bad_column =
            failure_text([&] { d().get_rows(db(), "people", 10, 0, {filter("", "nope", op, "1")}); });
        EXPECT_TRUE(starts_with(bad_column, "Database error: ")) << op << ": " << bad_column;
    }
}

TEST_P(SharedSuite, AKeyNamingAMissingColumnChangesNothing) {
    make_people();
    // On SQLite "nope" = 'nope' would be true for every row if an unknown
    // double-quoted name fell back to a string literal.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] {
                 d().delete_row(db(), "people", Json{{"nope", "nope"}});
             },
             [&] {
                 d().update_row(db(), "people", Json{{"nope", "nope"}}, Json{{"name", "changed"}});
             },
         }) {
        // The calls are stored as functions so that both edits go through the same check. The
        // delete runs first; had it removed rows, the comparison of ids after the loop would show
        // it.
        const auto text = failure_text(call);
        EXPECT_TRUE(starts_with(text, "Database error: ")) << text;
    }
    const auto rows = s().rows("people");
    EXPECT_EQ(first_values(rows), ids({1, 2, 3, 4}));
    for (const auto& row : rows) EXPECT_NE(row.at(1), Json("changed"));
}

// ---- row edits ------------------------------------------------------------------------

class KindsTable {
public:
    // The column types come from the engine's own table, since a boolean, UUID, JSON or unsigned
    // type is spelled differently on each. The object keeps a reference to the scratch, which has
    // to outlive it, and the column order written here must match the list in cell().
    explicit KindsTable(const Scratch& scratch) : s_(scratch) {
        const auto& w = scratch.engine().types;
        scratch.run("CREATE TABLE kinds (id BIGINT NOT NULL PRIMARY KEY, b " + w.boolean + ", i BIGINT, f " + w.real +
                    ", t VARCHAR(200), d DATE, u " + w.uuid + ", j " + w.json + ", big " + w.unsigned_big + ")");
    }
    // The row with that id, through a filtered page.
    Json row(std::int64_t id) const {
        // Reading goes through the driver under test, so these checks cover its decoding as well
        // as its writing. Anything but exactly one matching row gives a null value, which cell()
        // recognises because it is not an array.
        auto rows = s_.driver().get_rows(s_.db(), "kinds", 10, 0, {filter("", "id", "eq", std::to_string(id))}).rows();
        return rows.size() == 1 ? rows[0] : Json();
    }
    // One cell of that row by column name.
    Json cell(std::int64_t id, const std::string& column) const {
        // This list has to follow the CREATE TABLE above, because the position found here is used
        // as the index into the row. A name that is not in the list gives the position one past
        // the last column, and at() then throws instead of returning a wrong cell.
        static const std::vector<std::string> order = {"id", "b", "i", "f", "t", "d", "u", "j", "big"};
        auto r = row(id);
        // A missing row is answered with a text and not with null. Otherwise the checks that a
        // cell is NULL would also pass when the row itself was never written.
        if (!r.is_array()) return Json("<no such row>");
        return r.at(static_cast<std::size_t>(std::find(order.begin(), order.end(), column) - order.begin()));
    }

private:
    const Scratch& s_;
};

TEST_P(SharedSuite, InsertBindsEveryJsonKind) {
    KindsTable kinds(s());
    const Json object = Json::parse(R"({"a":1,"b":[true,null],"c":"x"})");
    const Json array = Json::parse(R"([1,"two",{"k":null}])");
    const std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
    // The first row takes the smallest signed 64-bit number and the second the largest, so both
    // ends of the range are bound. The UUID is written with capital letters on purpose: an engine
    // with a native UUID type gives it back in lower case, and one that stores text gives it back
    // unchanged.
    d().insert_row(db(), "kinds",
                   Json{{"id", 1},
                        {"b", true},
                        {"i", std::numeric_limits<std::int64_t>::min()},
                        {"f", 2.5},
                        {"t", "plain"},
                        {"d", "2024-05-01"},
                        {"u", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                        {"j", object},
                        {"big", u64_max}});
    d().insert_row(db(), "kinds",
                   Json{{"id", 2},
                        {"b", false},
                        {"i", std::numeric_limits<std::int64_t>::max()},
                        {"f", -0.125},
                        {"t", nullptr},
                        {"d", nullptr},
                        {"u", nullptr},
                        {"j", array},
                        {"big", nullptr}});
    // The third row names only its key. The columns left out must come back as NULL, just like
    // those in row 2 that were given an explicit null.
    d().insert_row(db(), "kinds", Json{{"id", 3}});

    // Booleans: a PostgreSQL bool, MySQL's TINYINT(1) reported as BOOLEAN, SQLite's stored integer.
    EXPECT_EQ(kinds.cell(1, "b"), e().true_reads_as);
    EXPECT_EQ(kinds.cell(2, "b"), e().false_reads_as);
    EXPECT_EQ(kinds.cell(1, "i"), Json(std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(kinds.cell(2, "i"), Json(std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(kinds.cell(1, "f"), Json(2.5));
    EXPECT_EQ(kinds.cell(2, "f"), Json(-0.125));
    EXPECT_EQ(kinds.cell(1, "t"), Json("plain"));
    EXPECT_EQ(kinds.cell(1, "d"), Json("2024-05-01"));
    EXPECT_EQ(kinds.cell(1, "u"), Json(e().uuid_is_native ? "6f9619ff-8b86-d011-b42d-00c04fc964ff"
                                                          : "6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    // JSON values come back as the text the engine holds, which reads as the
    // document written: PostgreSQL's jsonb as its own text (JSON null must stay
    // apart from NULL), MariaDB's JSON is a text column, SQLite has none.
    for (const auto& [id, document] : {std::pair{1, object}, std::pair{2, array}}) {
        // The cell and the original are compared as parsed documents, because an engine may store
        // other spacing or another order of keys. Requiring a string first makes sure that the
        // driver passes the document on as text and not already decoded.
        const Json cell = kinds.cell(id, "j");
        ASSERT_TRUE(cell.is_string()) << cell.dump();
        EXPECT_EQ(Json::parse(cell.get<std::string>()), document);
    }
    // Above the signed range: exact on MySQL (unsigned) and PostgreSQL
    // (numeric text); SQLite binds the nearest double.
    EXPECT_EQ(kinds.cell(1, "big"), e().u64_max_reads_as);
    // Column j is missing from this list because row 2 holds the array there. Columns b, i and f
    // have values in that row as well.
    for (const auto& column : {"t", "d", "u", "big"}) EXPECT_TRUE(kinds.cell(2, column).is_null()) << column;
    for (const auto& column : {"b", "i", "f", "t", "d", "u", "j", "big"})
        EXPECT_TRUE(kinds.cell(3, column).is_null()) << column;
}

TEST_P(SharedSuite, UpdateAndDeleteByKeyWithEveryKind) {
    KindsTable kinds(s());
    // Each row is written with only part of its columns, so the updates below work on cells that
    // hold a value as well as on cells that are still NULL.
    d().insert_row(db(), "kinds", Json{{"id", 1}, {"d", "2024-05-01"}, {"u", "6f9619ff-8b86-d011-b42d-00c04fc964ff"}});
    d().insert_row(db(), "kinds", Json{{"id", 2}, {"i", 5}});

    // NULL into date and uuid columns, and back to values given as text.
    d().update_row(db(), "kinds", Json{{"id", 1}}, Json{{"d", nullptr}, {"u", nullptr}, {"b", true}});
    EXPECT_TRUE(kinds.cell(1, "d").is_null());
    EXPECT_TRUE(kinds.cell(1, "u").is_null());
    d().update_row(db(), "kinds", Json{{"id", 1}},
                   Json{{"d", "1999-12-31"}, {"u", "00000000-0000-0000-0000-000000000001"}, {"f", 1e300}});
    EXPECT_EQ(kinds.cell(1, "d"), Json("1999-12-31"));
    EXPECT_EQ(kinds.cell(1, "u"), Json("00000000-0000-0000-0000-000000000001"));
    EXPECT_EQ(kinds.cell(1, "f"), Json(1e300));

    // A key given as text still finds the numeric key column; keys of other kinds too.
    d().update_row(db(), "kinds", Json{{"id", "2"}}, Json{{"i", -7}});
    EXPECT_EQ(kinds.cell(2, "i"), Json(-7));
    // With two columns in the key, both conditions have to hold for a row to match. The value -7
    // was written by the update just before, so this call depends on that one.
    d().update_row(db(), "kinds", Json{{"id", 2}, {"i", -7}}, Json{{"t", "both keys"}});
    EXPECT_EQ(kinds.cell(2, "t"), Json("both keys"));
    // The key object need not name the primary key. Here a date given as text picks out row 1,
    // since row 2 has no date.
    d().update_row(db(), "kinds", Json{{"d", "1999-12-31"}}, Json{{"t", "by date"}});
    EXPECT_EQ(kinds.cell(1, "t"), Json("by date"));

    // Matching no row (a NULL key where every key holds a value, too) is refused.
    const std::string none = "Invalid input: "s + ostrel_lib::db::guards::kKeyMatchedNoneText;
    // An edit that matches nothing raises an error instead of passing quietly, so a caller learns
    // that the row is gone. The NULL key ends the same way because id is NOT NULL in this table.
    EXPECT_EQ(failure_text([&] { d().update_row(db(), "kinds", Json{{"id", 99}}, Json{{"t", "nobody"}}); }), none);
    EXPECT_EQ(failure_text([&] { d().update_row(db(), "kinds", Json{{"id", nullptr}}, Json{{"t", "nobody"}}); }), none);
    EXPECT_EQ(failure_text([&] { d().delete_row(db(), "kinds", Json{{"id", 99}}); }), none);
    EXPECT_EQ(s().rows("kinds").size(), 2u);

    d().delete_row(db(), "kinds", Json{{"id", 1}});
    EXPECT_EQ(first_values(s().rows("kinds")), ids({2}));
    // The key is sent as text once more, this time for a delete, to show that both kinds of edit
    // compare it with the numeric column in the same way.
    d().delete_row(db(), "kinds", Json{{"id", "2"}});
    EXPECT_TRUE(s().rows("kinds").empty());
}

TEST_P(SharedSuite, UnsignedExtremesWhereTheEngineHasThem) {
    if (!e().has_unsigned) GTEST_SKIP() << "no BIGINT UNSIGNED on this engine";
    s().run("CREATE TABLE u (id BIGINT UNSIGNED NOT NULL PRIMARY KEY, v BIGINT UNSIGNED)");
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // This is 2 to the power of 63, one more than the largest signed 64-bit number. Together with
    // the unsigned maximum it covers both ends of the range that a signed binding cannot express.
    const std::uint64_t above_signed = 9223372036854775808ull;
    d().insert_row(db(), "u", Json{{"id", max}, {"v", 0}});
    d().insert_row(db(), "u", Json{{"id", above_signed}, {"v", max}});
    // The largest value is used here as a key. Bound as a signed number it would turn into -1 and
    // find no row, and the update would be refused.
    d().update_row(db(), "u", Json{{"id", max}}, Json{{"v", above_signed}});
    const auto rows = s().rows("u");
    ASSERT_EQ(rows.size(), 2u);
    // The rows come back in key order, the reverse of how they were inserted. Each carries the
    // other's key as its value, so swapped or rounded numbers would show at once.
    EXPECT_EQ(rows[0], Json::array({above_signed, max}));
    EXPECT_EQ(rows[1], Json::array({max, above_signed}));
    EXPECT_EQ(d().get_rows(db(), "u", 10, 0, {}).columns.at(0).data_type, "BIGINT UNSIGNED");
    d().delete_row(db(), "u", Json{{"id", max}});
    EXPECT_EQ(s().rows("u").size(), 1u);
}

// Numbers as the command road reads them: a token a double would round
// stays its digits, bound so the server reads those digits.
struct ExactNumbers {
    std::string number_type;  // a column that holds 30 digits exactly
    std::string held_big;     // 123456789012345678901234567890 as the client shows it
    // Words to look for in the server's error when a number does not fit a BIGINT. Empty means
    // that the engine accepts the number, and the test then expects no error.
    std::string bigint_refusal;
};

ExactNumbers exact_numbers(Family family) {
    switch (family) {
        case Family::MySql:
            // DECIMAL(65,30) leaves 65 - 30 = 35 digits before the point, enough for the 30 digits
            // used here. The client prints the full scale, which is why thirty zeros follow the
            // point.
            return {"DECIMAL(65,30)", "123456789012345678901234567890.000000000000000000000000000000",
                    "Out of range value for column 'i'"};
        // NUMERIC without a precision keeps the scale a value was sent with, so a whole number is
        // shown without a decimal point.
        case Family::Postgres: return {"NUMERIC", "123456789012345678901234567890", "out of range for type bigint"};
        case Family::Sqlite: break;
    }
    // No declared type: the column keeps the digits as they were sent.
    return {"", "123456789012345678901234567890", ""};
}

TEST_P(SharedSuite, NumbersADoubleWouldRoundAreWrittenExactly) {
    EXPECT_TRUE(d().keeps_exact_numbers());
    const ExactNumbers expected = exact_numbers(e().family);
    s().run("CREATE TABLE exact (id INTEGER NOT NULL PRIMARY KEY, n " + expected.number_type +
            ", i BIGINT, t VARCHAR(60))");
    // An ordinary parse would turn such a token into a double before the driver ever saw it. This
    // parser keeps the digits, so whatever the test finds rounded was rounded on the way to the
    // server.
    const auto exact = [](const char* text) { return ostrel_lib::parse_keeping_exact_numbers(text); };
    d().insert_row(db(), "exact", exact(R"({"id":1,"n":123456789012345678901234567890})"));
    // The two numbers differ only in their thirtieth digit. A double holds about seventeen
    // significant digits, so both would become the same double, and a key rounded that way would
    // match both rows.
    d().insert_row(db(), "exact", exact(R"({"id":2,"n":123456789012345678901234567891})"));
    // Keyed by the exact number, only its own row: a double matches both.
    d().update_row(db(), "exact", exact(R"({"n":123456789012345678901234567890})"),
                   exact(R"({"t":0.100000000000000000000000000001})"));
    // The second number is built from the first by replacing the character at index 29, the last
    // digit before any point, with 1. That keeps the trailing zeros some clients print. The t
    // column of row 2 was never set, and the clients show NULL differently, as the word or as
    // nothing.
    EXPECT_EQ(s().client("SELECT id, n, t FROM exact ORDER BY id"),
              "1\t" + expected.held_big + "\t0.100000000000000000000000000001\n2\t" + expected.held_big.substr(0, 29) +
                  "1" + expected.held_big.substr(30) + (e().server == Server::MariaDb ? "\tNULL\n" : "\t\n"));
    d().delete_row(db(), "exact", exact(R"({"n":123456789012345678901234567891})"));
    EXPECT_EQ(s().client("SELECT id FROM exact"), "1\n");

    // Past the 64-bit range a BIGINT refuses the number rather than hold its nearest.
    const std::string refused = failure_text([&] {
        // The number is one below the smallest signed 64-bit value, -9223372036854775808, so it is
        // the nearest one that no longer fits. Storing the neighbour without a word would look
        // like success.
        d().update_row(db(), "exact", Json{{"id", 1}}, exact(R"({"i":-9223372036854775809})"));
    });
    if (expected.bigint_refusal.empty()) {
        EXPECT_EQ(refused, "<no error>");
    } else {
        EXPECT_NE(refused.find(expected.bigint_refusal), std::string::npos) << refused;
        // The refused update must leave the cell as it was, which is NULL because no insert above
        // filled it.
        EXPECT_EQ(s().client("SELECT i FROM exact"), e().server == Server::MariaDb ? "NULL\n" : "\n");
    }
}

TEST_P(SharedSuite, EditShapesAreRefusedWithTheirTexts) {
    make_people();
    // The wording for an update without data or without a key differs between engines, so both
    // texts come from the engine's table. The other texts are the same everywhere and are written
    // out below.
    const std::string& update_empty = e().update_without_columns;
    const std::string& update_no_key = e().update_without_key;
    struct Case {
        std::string what;
        std::function<void()> call;
        std::string text;
    };
    // The shape of the key is checked before that of the data: the case that passes an array for
    // both expects the message about the key. An empty object counts as the right shape but is
    // refused for having no columns, with a message of its own.
    const std::vector<Case> cases = {
        {"insert array", [&] { d().insert_row(db(), "people", Json::array({1})); }, "Expected JSON object"},
        {"insert null", [&] { d().insert_row(db(), "people", nullptr); }, "Expected JSON object"},
        {"insert empty", [&] { d().insert_row(db(), "people", Json::object()); },
         "INSERT requires at least one column"},
        {"update key not object", [&] { d().update_row(db(), "people", Json::array(), Json::array()); },
         "Expected JSON object for primary key"},
        {"update data not object",
         [&] {
             d().update_row(db(), "people", Json{{"id", 1}}, nullptr);
         },
         "Expected JSON object for data"},
        {"update empty data",
         [&] {
             d().update_row(db(), "people", Json{{"id", 1}}, Json::object());
         },
         update_empty},
        {"update empty key",
         [&] {
             d().update_row(db(), "people", Json::object(), Json{{"name", "z"}});
         },
         update_no_key},
        {"delete key not object", [&] { d().delete_row(db(), "people", Json("1")); },
         "Expected JSON object for primary key"},
        {"delete empty key", [&] { d().delete_row(db(), "people", Json::object()); },
         "DELETE requires a primary key filter"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_text(c.call), "Invalid input: " + c.text) << c.what;
    EXPECT_EQ(first_values(s().rows("people")), ids({1, 2, 3, 4}));
    // A statement the server rejects changes nothing of its own.
    const auto duplicate = failure_text([&] { d().insert_row(db(), "people", Json{{"id", 1}, {"name", "again"}}); });
    EXPECT_TRUE(starts_with(duplicate, "Database error: ")) << duplicate;
    EXPECT_EQ(s().rows("people").size(), 4u);
}

TEST_P(SharedSuite, QuotesAndBackslashesRoundTripExactly) {
    s().run("CREATE TABLE texts (id INTEGER NOT NULL PRIMARY KEY, v VARCHAR(100))");
    // The texts mix quotes, backslashes, comment marks, parameter marks and line breaks, each of
    // which means something to at least one SQL dialect. Several have to stay two characters long:
    // "\\n" is a backslash and an n, which must not come back as a line break.
    const std::vector<std::string> values = {"it's",        "say \"hi\"", "back\\slash", "\\'",  "\\\"", "''",
                                             "`tick`",      "a;b -- c",   "/* x */",     "%_",   "\\0",  "\\n",
                                             "line\nbreak", "tab\there",  "ünïcødé ✓",   "$1 ?", "E'x'", "]"};
    for (std::size_t i = 0; i < values.size(); ++i)
        d().insert_row(db(), "texts", Json{{"id", static_cast<int>(i)}, {"v", values[i]}});
    // The ids run from 0 upwards without a gap and the rows are read in key order, so row i
    // belongs to values[i].
    const auto rows = s().rows("texts");
    ASSERT_EQ(rows.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i]);
        EXPECT_EQ(rows[i].at(1), Json(values[i]));
        // The same text as a filter value and as a key finds that row alone.
        const auto found = d().get_rows(db(), "texts", 10, 0, {filter("", "v", "eq", values[i])}).rows();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].at(0), Json(static_cast<int>(i)));
        // The value is used as the key and then doubled. No doubled text equals another entry of
        // the list, so the lookups for later values still find exactly one row. An update that
        // reached more rows would spoil them and show in the final loop.
        d().update_row(db(), "texts", Json{{"v", values[i]}}, Json{{"v", values[i] + values[i]}});
    }
    const auto updated = s().rows("texts");
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(updated[i].at(1), Json(values[i] + values[i]));
}

// ---- column DDL ---------------------------------------------------------------------

TEST_P(SharedSuite, AddColumnWithDefaultsWrittenAsLiterals) {
    make_people();
    struct Case {
        std::string column, type;
        bool nullable;
        std::optional<std::string> default_value;
        Json expected;  // the value a new row gets
    };
    // The default is written into the ALTER statement as a literal, as the test's name says. The
    // text therefore carries both kinds of quotes, a backslash, a backtick, a semicolon and a
    // comment mark, any of which could end or change a badly written literal.
    const std::string tricky = "it's \"q\" \\ `b` ; -- $1 ?";
    // An empty default and no default are separate cases: a new row gets the empty text from the
    // first and NULL from the second. The column that is not nullable has to bring a default,
    // because the table already holds four rows that need a value.
    const std::vector<Case> cases = {
        {"c_quote", "VARCHAR(60)", true, tricky, Json(tricky)},
        {"c_empty", "VARCHAR(10)", true, "", Json("")},
        {"c_none", "VARCHAR(10)", true, std::nullopt, Json()},
        {"c_zero", "INTEGER", false, "0", Json(0)},
        {"c_num", "integer", true, "42", Json(42)},
    };
    for (const auto& c : cases) d().add_column(db(), "people", c.column, c.type, c.nullable, c.default_value);
    // Only the two NOT NULL columns of the original table are given, so what the new row holds in
    // the added columns comes from their defaults.
    d().insert_row(db(), "people", Json{{"id", 5}, {"name", "new"}});
    const auto page = d().get_rows(db(), "people", 10, 0, {filter("", "id", "eq", "5")});
    ASSERT_EQ(page.rows().size(), 1u);
    const auto columns = d().list_columns(db(), "people");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].column);
        // The table starts with four columns and each added one goes to the end, so case i stands
        // at index 4 + i. This is an ASSERT because the checks after it mean nothing when the
        // column is a different one.
        ASSERT_EQ(page.columns.at(4 + i).name, cases[i].column);
        EXPECT_EQ(page.rows()[0].at(4 + i), cases[i].expected);
        EXPECT_EQ(columns.at(4 + i).is_nullable, cases[i].nullable);
    }
    // Existing rows of a NOT NULL column take its default.
    EXPECT_EQ(d().get_rows(db(), "people", 10, 0, {filter("", "id", "eq", "1")}).rows().at(0).at(7), Json(0));
}

TEST_P(SharedSuite, DropAndRenameColumns) {
    make_people();
    d().rename_column(db(), "people", "note", "remark");
    d().drop_column(db(), "people", "score");
    EXPECT_EQ(names_of(d().list_columns(db(), "people")), (std::vector<std::string>{"id", "name", "remark"}));
    // Filtering by the new name proves that the rename kept the data: rows 2 and 4 are the ones
    // that had a note.
    EXPECT_EQ(people_ids({filter("", "remark", "is_not_null")}), ids({2, 4}));
    const auto missing = failure_text([&] { d().drop_column(db(), "people", "score"); });
    EXPECT_TRUE(starts_with(missing, "Database error: ")) << missing;
    // The target name already belongs to another column. The driver lets it through because its
    // spelling is allowed, and the server refuses it.
    const auto taken = failure_text([&] { d().rename_column(db(), "people", "remark", "name"); });
    EXPECT_TRUE(starts_with(taken, "Database error: ")) << taken;
}

TEST_P(SharedSuite, ModifyColumnChangesTypeNullabilityAndDefault) {
    make_people();
    if (!e().modifies_columns) {
        EXPECT_EQ(failure_text([&] { d().modify_column(db(), "people", "name", "TEXT", true, std::nullopt); }),
                  "Invalid input: SQLite does not support modifying existing column types. Recreate the table to "
                  "change a column definition.");
        // The second call has an empty database, an illegal column name and an empty type, and it
        // gets the same text. The refusal therefore comes before any check of the arguments.
        EXPECT_EQ(failure_text([&] { d().modify_column("", "bad;name", "", "", false, ""); }),
                  "Invalid input: SQLite does not support modifying existing column types. Recreate the table to "
                  "change a column definition.");
        return;
    }
    d().modify_column(db(), "people", "name", "VARCHAR(80)", false, "it's");
    d().modify_column(db(), "people", "score", "BIGINT", true, std::nullopt);
    const auto columns = d().list_columns(db(), "people");
    // The catalog word for this type carries no length, so it reads the same for 40 and 80
    // characters. This line shows only that the column is still of that type.
    EXPECT_EQ(columns.at(1).data_type, e().listed_types[1]);
    EXPECT_FALSE(columns.at(1).is_nullable);
    EXPECT_EQ(columns.at(2).data_type, "bigint");
    EXPECT_TRUE(columns.at(2).is_nullable);
    // The row leaves out the name, which is NOT NULL. The insert succeeds only because the new
    // default was stored, and the value read back shows that its quote survived.
    d().insert_row(db(), "people", Json{{"id", 9}});
    EXPECT_EQ(d().get_rows(db(), "people", 10, 0, {filter("", "id", "eq", "9")}).rows().at(0).at(1), Json("it's"));
}

TEST_P(SharedSuite, ModifyColumnThatFailsLeavesTheColumnAsItWas) {
    if (!e().transactional_ddl) GTEST_SKIP() << "one statement on this engine";
    make_people();
    // The type change works, the NOT NULL cannot (two notes are NULL): nothing stays.
    const auto text =
        failure_text([&] { d().modify_column(db(), "people", "note", "VARCHAR(30)", false, std::string("n")); });
    EXPECT_TRUE(starts_with(text, "Database error: ")) << text;
    const auto note = d().list_columns(db(), "people").at(3);
    // This word would be the same for a length of 20 or 30, so it cannot show that the type change
    // was undone. The check of the DDL text below does, because it looks for the original length
    // of 20.
    EXPECT_EQ(note.data_type, "character varying");
    EXPECT_TRUE(note.is_nullable);
    EXPECT_NE(d().get_table_ddl(db(), "people").find("\"note\" character varying(20),"), std::string::npos);
    // The connection is usable afterwards (no transaction left open on it).
    d().insert_row(db(), "people", Json{{"id", 8}, {"name", "after"}});
    EXPECT_EQ(s().rows("people").size(), 5u);
}

TEST_P(SharedSuite, DataTypesAreCheckedAgainstTheAllowlist) {
    make_people();
    struct Case {
        std::string type, text;
    };
    // The refusals follow different steps. Surrounding blanks are dropped, so a type of spaces
    // counts as empty. The word before the parenthesis is what the allowlist is asked about, so
    // "(10)" asks for an empty word. The last case has 65 characters, one more than the limit.
    const std::vector<Case> cases = {
        {"STRING", "data_type \"STRING\" is not in the allowlist for this driver"},
        {"VARCHAR(20); DROP TABLE people", "data_type contains illegal character ';'"},
        {"   ", "data_type is empty"},
        {"(10)", "data_type \"\" is not in the allowlist for this driver"},
        // Quoted values only in a MySQL ENUM or SET list.
        {e().family == Family::MySql ? "INT('a')" : "ENUM('a')", "data_type contains illegal character '\\''"},
        {std::string(65, 'A'), "data_type is too long (>64 chars)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(failure_text([&] { d().add_column(db(), "people", "c", c.type, true, std::nullopt); }),
                  "Invalid input: " + c.text);
    }
    EXPECT_EQ(names_of(d().list_columns(db(), "people")), (std::vector<std::string>{"id", "name", "score", "note"}));
    // Only the base word is looked up; the rest goes to the server as written.
    d().add_column(db(), "people", "price", " decimal(10,2) ", true, "1.50");
    EXPECT_EQ(d().list_columns(db(), "people").size(), 5u);
}

// ---- DDL text -----------------------------------------------------------------------

TEST_P(SharedSuite, TableDdlText) {
    // The referenced tables are created before items, and items before its view, since each
    // statement needs what it names. The foreign keys are declared with fk_parent first, so a
    // listing in another order stands out in the expected texts.
    s().run_all({"CREATE TABLE parent (id INTEGER PRIMARY KEY)",
                 "CREATE TABLE pair (x INTEGER NOT NULL, y INTEGER NOT NULL, PRIMARY KEY (x, y))",
                 "CREATE TABLE items (id INTEGER NOT NULL DEFAULT 7, name VARCHAR(100), price NUMERIC(10,2), "
                 "pid INTEGER, a INTEGER, b INTEGER, PRIMARY KEY (id), "
                 "CONSTRAINT fk_parent FOREIGN KEY (pid) REFERENCES parent (id), "
                 "CONSTRAINT fk_pair FOREIGN KEY (a, b) REFERENCES pair (x, y))",
                 "CREATE VIEW items_view AS SELECT id FROM items"});
    const auto ddl = d().get_table_ddl(db(), "items");
    switch (e().family) {
        case Family::Postgres: {
            const std::string schema = "\"" + db() + "\"";
            // PostgreSQL stores no CREATE TABLE text, so the statement is put together from the
            // catalog and compared as a whole. Types appear in the server's own spelling, integer
            // and character varying. The foreign keys are listed with fk_pair first, not in the
            // order they were declared.
            EXPECT_EQ(ddl, "CREATE TABLE " + schema +
                               ".\"items\" (\n"
                               "  \"id\" integer NOT NULL DEFAULT 7,\n"
                               "  \"name\" character varying(100),\n"
                               "  \"price\" numeric(10,2),\n"
                               "  \"pid\" integer,\n"
                               "  \"a\" integer,\n"
                               "  \"b\" integer,\n"
                               "  PRIMARY KEY (\"id\"),\n"
                               "  CONSTRAINT \"fk_pair\" FOREIGN KEY (\"a\", \"b\") REFERENCES " +
                               schema +
                               ".\"pair\" (\"x\", \"y\"),\n"
                               "  CONSTRAINT \"fk_parent\" FOREIGN KEY (\"pid\") REFERENCES " +
                               schema + ".\"parent\" (\"id\")\n);");
            break;
        }
        case Family::MySql:
            // The server writes this text itself and adds table options that depend on its
            // settings, so only the parts that are fixed are checked.
            EXPECT_TRUE(starts_with(ddl, "CREATE TABLE `items` (\n")) << ddl;
            EXPECT_NE(ddl.find("PRIMARY KEY (`id`)"), std::string::npos) << ddl;
            EXPECT_NE(ddl.find("FOREIGN KEY (`a`, `b`) REFERENCES `pair` (`x`, `y`)"), std::string::npos) << ddl;
            // The server names the view's database, as no connection keeps a current one.
            EXPECT_NE(d().get_table_ddl(db(), "items_view").find("VIEW `" + db() + "`.`items_view`"),
                      std::string::npos);
            break;
        case Family::Sqlite:
            // SQLite keeps the statement as it was typed, so the expected text is the one sent
            // above with a semicolon added at the end.
            EXPECT_EQ(ddl, "CREATE TABLE items (id INTEGER NOT NULL DEFAULT 7, name VARCHAR(100), price NUMERIC(10,2), "
                           "pid INTEGER, a INTEGER, b INTEGER, PRIMARY KEY (id), "
                           "CONSTRAINT fk_parent FOREIGN KEY (pid) REFERENCES parent (id), "
                           "CONSTRAINT fk_pair FOREIGN KEY (a, b) REFERENCES pair (x, y));");
            // On this engine a view does not count as a table for the DDL call, although
            // list_tables shows it. It is reported as not found.
            EXPECT_EQ(failure_text([&] { d().get_table_ddl(db(), "items_view"); }),
                      "Invalid input: Table 'items_view' not found");
            break;
    }
}

TEST_P(SharedSuite, TableDdlOfAMissingTable) {
    const auto text = failure_text([&] { d().get_table_ddl(db(), "no_such_table"); });
    // An empty text in the engine's table means that the server's own error is passed on, and then
    // only its key words are compared. Otherwise the driver notices the missing table itself and
    // its message is fixed.
    if (e().missing_ddl_text.empty()) {
        EXPECT_TRUE(starts_with(text, "Database error: ")) << text;
        EXPECT_NE(text.find(e().missing_table_words), std::string::npos) << text;
    } else {
        EXPECT_EQ(text, "Invalid input: " + e().missing_ddl_text);
    }
}

// ---- free queries -------------------------------------------------------------------

TEST_P(SharedSuite, FreeQueriesReturnRowsOrCounts) {
    make_people();
    // The statement starts with two kinds of comment and a lower-case keyword. The driver must
    // still treat it as one that returns rows.
    const auto selected = s().run("  -- leading comment\n/* block */ select id, name from people where id <= 2");
    EXPECT_EQ(names_of(selected.columns), (std::vector<std::string>{"id", "name"}));
    for (const auto& column : selected.columns) {
        EXPECT_EQ(column.is_nullable, e().free_query_columns_nullable);
        // The id is the key of its table, but a free query may draw on any expression, and its
        // result does not claim key columns. Only pages from get_rows carry that flag.
        EXPECT_FALSE(column.is_primary_key);
    }
    // The query has no ORDER BY, so the server may return the rows in any order. They are sorted
    // before the comparison.
    EXPECT_EQ(sorted_rows(selected.rows()), (std::vector<Json>{Json::array({1, "alpha"}), Json::array({2, "beta"})}));
    EXPECT_EQ(selected.affected_rows, 0u);

    // A query without rows still names its columns, for the page's headers.
    const auto none = s().run("SELECT id, name FROM people WHERE id > 100");
    EXPECT_EQ(names_of(none.columns), (std::vector<std::string>{"id", "name"}));
    EXPECT_TRUE(none.rows().empty());

    // Scores 30 and 40 match the condition, so the count is 2. A changing statement gives neither
    // columns nor rows, only this count.
    const auto updated = s().run("UPDATE people SET score = score + 1 WHERE score >= 30");
    EXPECT_TRUE(updated.columns.empty());
    EXPECT_TRUE(updated.rows().empty());
    EXPECT_EQ(updated.affected_rows, 2u);

    const auto with_select = s().run("WITH x AS (SELECT 2 AS k) SELECT name FROM people WHERE id IN (SELECT k FROM x)");
    EXPECT_EQ(with_select.rows(), (std::vector<Json>{Json::array({"beta"})}));
}

TEST_P(SharedSuite, WithStatementsEndingInAChangeTakeTheCountPath) {
    make_people();
    // On these engines the spaced form gives no rows, as the first check shows, while the same
    // call without the space gives them. Replacing b with x in 'abc' gives "axc".
    if (!e().has_with_delete) {
        // MariaDB has no WITH ... DELETE; the MySQL family's own trailing word
        // is REPLACE, which a spaced function call also spells.
        const auto spaced = s().run("WITH x AS (SELECT 'abc' AS v) SELECT REPLACE (v, 'b', 'x') FROM x");
        EXPECT_TRUE(spaced.rows().empty());
        EXPECT_EQ(s().run("WITH x AS (SELECT 'abc' AS v) SELECT REPLACE(v, 'b', 'x') AS r FROM x").rows(),
                  (std::vector<Json>{Json::array({"axc"})}));
        return;
    }
    // The statement begins with WITH but deletes, so its first word does not tell which path it
    // needs. The subquery yields 1, one row goes, and the count has to say so.
    const auto deleted = s().run("WITH x AS (SELECT 1 AS k) DELETE FROM people WHERE id IN (SELECT k FROM x)");
    EXPECT_TRUE(deleted.rows().empty());
    EXPECT_EQ(deleted.affected_rows, 1u);
    EXPECT_EQ(first_values(s().rows("people")), ids({2, 3, 4}));
    // The same spaced REPLACE is an ordinary row-returning WITH here.
    EXPECT_EQ(s().run("WITH x AS (SELECT 'abc' AS v) SELECT REPLACE (v, 'b', 'x') AS r FROM x").rows(),
              (std::vector<Json>{Json::array({"axc"})}));
}

TEST_P(SharedSuite, DatabaseSettingEndsWithItsFreeQuery) {
    if (!e().has_namespaces) GTEST_SKIP() << "SQLite ignores the database argument";
    make_people();
    // One connection, so the next call surely draws the one the first set up.
    ostrel_lib::db::pool::Settings one;
    one.max_connections = 1;
    auto driver = s().another_driver(one);
    // This query changes nothing in the tables. Its purpose is to have the only connection set to
    // the scratch database, so that the next call shows whether that setting lasts.
    driver->execute_query("SELECT 1", db());
    // The connection went back to its saved settings, which name no database.
    EXPECT_TRUE(fails_with_kind([&] { driver->execute_query("SELECT name FROM people WHERE id = 3", std::nullopt); },
                                ErrorKind::Database));
    // The same connection works again once the database is named, so the failure just before came
    // from the missing setting and not from a broken connection.
    EXPECT_EQ(driver->execute_query("SELECT name FROM people WHERE id = 3", db()).rows(),
              (std::vector<Json>{Json::array({"gamma"})}));
    // A row edit drawing that connection is unaffected: its names are qualified.
    driver->update_row(db(), "people", Json{{"id", 3}}, Json{{"score", 33}});
    EXPECT_EQ(driver->execute_query("SELECT score FROM people WHERE id = 3", db()).rows(),
              (std::vector<Json>{Json::array({33})}));
}

// Each way of leaving the one pooled connection inside a transaction is
// refused and undone: the edits after it are committed, and the connection
// is no longer in one.
TEST_P(SharedSuite, AConnectionLeftInATransactionIsNotLentAgain) {
    make_people();
    ostrel_lib::db::pool::Settings one;
    one.max_connections = 1;
    // Some openings need more than one statement. last_fails marks those whose final statement is
    // itself expected to fail, and that one gets a looser check, since the wording is the
    // server's.
    struct Opening {
        std::vector<std::string> statements;
        bool last_fails;  // a failed statement aborts a PostgreSQL transaction
    };
    std::vector<Opening> openings;
    for (const auto& opener : e().transaction_openers) openings.push_back({{opener}, false});
    openings.push_back({{"BEGIN", "SELECT * FROM no_such_table"}, true});
    // The observer has its own pool, so it reads through another connection. Rows written in a
    // transaction that is still open would not be visible to it, which is what has_row() relies
    // on.
    auto observer = s().another_driver();
    auto has_row = [&](int id, const std::string& name) {
        const auto rows =
            observer->get_rows(db(), "people", 10, 0, {filter("", "id", "eq", std::to_string(id))}).rows();
        return rows.size() == 1 && rows[0].at(1) == Json(name);
    };
    // The ids are counted up before use, so the first opening writes 11 and 12 and the next 13 and
    // 14. They stay clear of the four people, and a few openings do not come near kLeftOpenId.
    int id = 10;
    for (const auto& opening : openings) {
        SCOPED_TRACE(opening.statements.back());
        // A new driver for each opening means a new pool with one connection, so what one opening
        // leaves behind cannot affect the next. Within one opening, all calls share that
        // connection.
        auto driver = s().another_driver(one);
        for (std::size_t i = 0; i < opening.statements.size(); ++i) {
            const bool fails = opening.last_fails && i + 1 == opening.statements.size();
            const auto& statement = opening.statements[i];
            const auto text = failure_text([&] { driver->execute_query(statement, db()); });
            if (fails)
                EXPECT_TRUE(starts_with(text, "Database error: ")) << text;
            else if (statement == "SET autocommit = 0")  // no transaction begun: nothing to roll back
                EXPECT_EQ(text, "Database error: The query turned autocommit off; it was turned on again, as a "
                                "transaction cannot span queries, and no transaction had begun. Put BEGIN and COMMIT "
                                "in the same query.");
            else
                EXPECT_EQ(text, "Database error: The query left a transaction open; it was rolled back. Put BEGIN "
                                "and COMMIT in the same query.");
        }
        const int edited = ++id;
        // An insert, an update and a free query each draw the connection after it was put right.
        // The update can only find its row if the insert took effect.
        driver->insert_row(db(), "people", Json{{"id", edited}, {"name", "inserted"}});
        driver->update_row(db(), "people", Json{{"id", edited}}, Json{{"name", "updated"}});
        const int queried = ++id;
        driver->execute_query("INSERT INTO people (id, name) VALUES (" + std::to_string(queried) + ", 'queried')",
                              db());
        if (!e().transaction_state_query.empty()) {
            EXPECT_EQ(driver->execute_query(e().transaction_state_query, db()).rows(),
                      std::vector<Json>{e().outside_transaction_state});
        }
        // Another pool sees the rows: the edits did not run inside the open transaction.
        EXPECT_TRUE(has_row(edited, "updated"));
        EXPECT_TRUE(has_row(queried, "queried"));
    }
    // Only the rows written after the opening stay; what was written inside it does not.
    EXPECT_EQ(observer->get_rows(db(), "people", 100, 0, {}).rows().size(), 4u + 2 * openings.size());
    EXPECT_FALSE(has_row(kLeftOpenId, "left open"));
}

TEST_P(SharedSuite, FreeQueryErrorTexts) {
    make_people();
    const auto missing = failure_text([&] { s().run("SELECT * FROM no_such_table"); });
    EXPECT_TRUE(starts_with(missing, "Database error: ")) << missing;
    EXPECT_NE(missing.find(e().missing_table_words), std::string::npos) << missing;
    const auto syntax = failure_text([&] { s().run("SELEKT 1"); });
    EXPECT_TRUE(starts_with(syntax, "Database error: ")) << syntax;

    // Without namespaces the database argument is ignored, so even an empty name runs the query.
    // On the other engines an empty name is refused, because it is not the same as passing no name
    // at all.
    if (!e().has_namespaces) {
        EXPECT_EQ(d().execute_query("SELECT 1", std::string()).rows(), (std::vector<Json>{Json::array({1})}));
    } else {
        const std::string& label = e().namespace_label;
        EXPECT_EQ(failure_text([&] { d().execute_query("SELECT 1", std::string()); }),
                  "Invalid input: " + label + " name is empty");
        EXPECT_EQ(failure_text([&] { d().execute_query("SELECT 1", std::string("a`b")); }),
                  "Invalid input: " + label + " name contains illegal character '`': \"a`b\"");
        const auto unknown = failure_text([&] { d().execute_query("SELECT 1", db() + "_none"); });
        // Not every engine rejects an unknown namespace when it is merely selected. The result is
        // checked only where the engine's table says that it fails.
        if (e().unknown_namespace_fails) {
            EXPECT_TRUE(starts_with(unknown, "Database error: ")) << unknown;
        }
    }
    // A NUL would cut the statement short in the client library.
    EXPECT_TRUE(fails_with_kind([&] { s().run("SELECT 1\0; DROP TABLE people"s); }, ErrorKind::InvalidInput));
    // The four columns show that the table is still there, so the text after the NUL was not run.
    EXPECT_EQ(d().list_columns(db(), "people").size(), 4u);
    EXPECT_EQ(failure_text([&] { d().replace_document(db(), "people", Json(1), Json::object()); }),
              "Invalid input: replace_document is only supported for MongoDB");
}

// ---- hostile names --------------------------------------------------------------------

struct HostileName {
    std::string name;
    // The escaping depends on the surrounding quotes. A single quote is escaped here but appears
    // bare in shown_name, and a double quote the other way round. A backslash and a NUL are
    // escaped in both.
    std::string shown_char;  // as the refusal shows it, between single quotes
    std::string shown_name;  // as the refusal shows it, between double quotes
};

const std::vector<HostileName>& hostile_names() {
    // The entry with a NUL passes its length of 3, because the constructor would otherwise stop at
    // the NUL and leave just "t". In the last entry the spaces and dashes are allowed characters,
    // so the semicolon is the one reported.
    static const std::vector<HostileName> names = {
        {"t\"x", "\"", "t\\\"x"},
        {"t'x", "\\'", "t'x"},
        {"t`x", "`", "t`x"},
        {"t[x", "[", "t[x"},
        {"t]x", "]", "t]x"},
        {"t;x", ";", "t;x"},
        {std::string("t\0x", 3), "\\0", "t\\0x"},
        {"a.b", ".", "a.b"},
        {"t\\x", "\\\\", "t\\\\x"},
        {"x; DROP TABLE people; --", ";", "x; DROP TABLE people; --"},
    };
    return names;
}

std::string refusal(const std::string& label, const HostileName& hostile) {
    // For the name t'x and the label table this gives: table name contains illegal character '\'':
    // "t'x".
    return "Invalid input: " + label + " name contains illegal character '" + hostile.shown_char + "': \"" +
           hostile.shown_name + "\"";
}

TEST_P(SharedSuite, HostileNamesAreRefusedAndNothingChanges) {
    make_people();
    // The counts and rows are taken before any hostile call and compared after the loop, so a call
    // that was refused but still changed something would show there.
    const auto tables_before = d().list_tables(db()).size();
    const auto rows_before = s().rows("people");
    const std::string ns = db();
    for (const auto& hostile : hostile_names()) {
        SCOPED_TRACE(hostile.shown_name);
        const std::string& bad = hostile.name;
        struct Call {
            std::string label;
            std::function<void()> call;
        };
        // Each call has one bad name in an otherwise valid request, and the label says which
        // argument it was. A column can be refused in the data or in the key, so both places are
        // tried. The functions hold references to this turn's name and must run before the turn
        // ends.
        const std::vector<Call> calls = {
            {"table", [&] { d().get_rows(ns, bad, 10, 0, {}); }},
            {"filter column", [&] { d().get_rows(ns, "people", 10, 0, {filter("", bad, "is_null")}); }},
            {"table",
             [&] {
                 d().insert_row(ns, bad, Json{{"id", 50}});
             }},
            {"column",
             [&] {
                 d().insert_row(ns, "people", Json{{"id", 50}, {bad, 1}});
             }},
            {"column",
             [&] {
                 d().update_row(ns, "people", Json{{"id", 1}}, Json{{bad, 1}});
             }},
            {"column",
             [&] {
                 d().update_row(ns, "people", Json{{bad, 1}}, Json{{"name", "z"}});
             }},
            {"table",
             [&] {
                 d().update_row(ns, bad, Json{{"id", 1}}, Json{{"name", "z"}});
             }},
            {"column",
             [&] {
                 d().delete_row(ns, "people", Json{{bad, 1}});
             }},
            {"table",
             [&] {
                 d().delete_row(ns, bad, Json{{"id", 1}});
             }},
            {"table", [&] { d().add_column(ns, bad, "c", "INTEGER", true, std::nullopt); }},
            {"column", [&] { d().add_column(ns, "people", bad, "INTEGER", true, std::nullopt); }},
            {"column", [&] { d().drop_column(ns, "people", bad); }},
            {"table", [&] { d().drop_column(ns, bad, "note"); }},
            {"column", [&] { d().rename_column(ns, "people", bad, "c"); }},
            {"column", [&] { d().rename_column(ns, "people", "note", bad); }},
        };
        for (const auto& c : calls) EXPECT_EQ(failure_text(c.call), refusal(c.label, hostile)) << c.label;
        // Engines that cannot modify columns answer with their fixed refusal before looking at the
        // names, so the text about the name is expected only on the others.
        if (e().modifies_columns) {
            EXPECT_EQ(failure_text([&] { d().modify_column(ns, "people", bad, "INTEGER", true, std::nullopt); }),
                      refusal("column", hostile));
        }
        // This is skipped where there are no namespaces, since the database argument is ignored
        // there and a hostile name in it would not be refused.
        if (e().has_namespaces) {
            // A hostile database or schema name is refused with its own label.
            const std::string& label = e().namespace_label;
            EXPECT_EQ(failure_text([&] { d().get_rows(bad, "people", 10, 0, {}); }), refusal(label, hostile));
            EXPECT_EQ(failure_text([&] { d().insert_row(bad, "people", Json{{"id", 50}}); }), refusal(label, hostile));
            EXPECT_EQ(failure_text([&] { d().drop_column(bad, "people", "note"); }), refusal(label, hostile));
            EXPECT_EQ(failure_text([&] { d().execute_query("SELECT 1", bad); }), refusal(label, hostile));
        }
        // Catalog reads bind names as parameters on the server engines, so a
        // hostile name simply matches nothing; SQLite splices and refuses.
        // (PostgreSQL refuses a NUL in any text value it is sent.)
        if (!e().has_namespaces)
            EXPECT_EQ(failure_text([&] { d().list_columns(ns, bad); }), refusal("table", hostile));
        else if (e().refuses_nul_in_catalog_names && bad.find('\0') != std::string::npos)
            EXPECT_TRUE(fails_with_kind([&] { d().list_columns(ns, bad); }, ErrorKind::InvalidInput));
        else
            EXPECT_TRUE(d().list_columns(ns, bad).empty());
        if (e().ddl_refuses_hostile_names) {
            EXPECT_EQ(failure_text([&] { d().get_table_ddl(ns, bad); }), refusal("table", hostile));
        }
    }
    // Tables, columns and rows are compared separately, because a stray statement could have
    // dropped a table, added a column or changed a cell.
    EXPECT_EQ(d().list_tables(db()).size(), tables_before);
    EXPECT_EQ(names_of(d().list_columns(db(), "people")), (std::vector<std::string>{"id", "name", "score", "note"}));
    EXPECT_EQ(s().rows("people"), rows_before);
}

TEST_P(SharedSuite, NamesThatNeedQuotingButAreAllowed) {
    // Spaces, '#', '$', '-' and letters of any script pass and are quoted.
    const std::string table = "my table-#1";
    const std::string column = "prix $ ünit";
    // This statement does not go through the driver's own building of names, so the test quotes
    // them itself. The calls that follow pass the bare names and leave the quoting to the driver.
    s().run("CREATE TABLE " + e().quoted(table) + " (id INTEGER NOT NULL PRIMARY KEY, " + e().quoted(column) +
            " VARCHAR(20))");
    d().insert_row(db(), table, Json{{"id", 1}, {column, "v"}});
    d().update_row(db(), table, Json{{"id", 1}}, Json{{column, "w"}});
    EXPECT_EQ(d().get_rows(db(), table, 10, 0, {filter("", column, "eq", "w")}).rows(),
              (std::vector<Json>{Json::array({1, "w"})}));
    // The steps build on each other: the renamed column keeps its place, the added one goes to the
    // end, and the list of names below checks both.
    d().rename_column(db(), table, column, "renamed col");
    d().add_column(db(), table, "added-$", "INTEGER", true, "3");
    EXPECT_EQ(names_of(d().list_columns(db(), table)), (std::vector<std::string>{"id", "renamed col", "added-$"}));
    d().delete_row(db(), table, Json{{"id", 1}});
    EXPECT_TRUE(s().rows(table).empty());
}

// Runs each TEST_P above once for every engine in the list, with engine_name making the part of
// the test's name that tells the engines apart. Tests that do not apply to an engine skip or
// branch on its expectation table.
INSTANTIATE_TEST_SUITE_P(Engines, SharedSuite, testing::ValuesIn(all_engines()), engine_name);

}  // namespace
}  // namespace ostrel_test
