// A page filter's value is read as its column's type: the rows a filter
// returns are the ones the server's own client returns for the WHERE with
// the typed literal, and a value that is not of the column's type is refused
// (naming the column where the driver reads it), never compared as something
// else: a text the server would convert to 0, the words of a BOOLEAN, BIT's
// three forms and the shown form of binary cells.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engines.hpp"

namespace ostrel_test {
namespace {

using ostrel_lib::db::types::FilterCondition;

struct FilterCase {
    std::string column;
    std::string op;
    std::string value;
    // The client's condition with the typed literal; empty when the value
    // is refused.
    std::string typed_where;
};

// The table every case filters: three rows of each kind's types.
std::vector<std::string> filter_table(Family family) {
    switch (family) {
        case Family::MySql:
            return {"CREATE TABLE ft (id INT PRIMARY KEY, n INT, flag TINYINT(1), bits BIT(8), vb VARBINARY(4), "
                    "d DECIMAL(30,20), v VARCHAR(10))",
                    "INSERT INTO ft VALUES (1, 0, 0, b'0', 0x00, 0.1, 'a'), (2, 1, 1, b'101', 0x41, 1.5, 'b'), "
                    "(3, 5, 1, b'1', 0x4142, 0.10000000000000000001, 'c')"};
        case Family::Postgres:
            return {"CREATE TABLE ft (id INT PRIMARY KEY, n INT, flag BOOLEAN, vb BYTEA, d NUMERIC, v VARCHAR(10))",
                    "INSERT INTO ft VALUES (1, 0, false, '\\x00', 0.1, 'a'), (2, 1, true, '\\x41', 1.5, 'b'), "
                    "(3, 5, true, '\\x4142', 0.10000000000000000001, 'c')"};
        case Family::Sqlite: break;
    }
    return {"CREATE TABLE ft (id INTEGER PRIMARY KEY, n INTEGER, b BLOB, d NUMERIC, v TEXT)",
            "INSERT INTO ft VALUES (1, 0, X'00', 0.1, 'a'), (2, 1, X'41', 1.5, 'b'), (3, 5, X'4142', 7, 'c')"};
}

std::vector<FilterCase> filter_cases(Family family) {
    std::vector<FilterCase> cases = {
        {"n", "eq", "1", "n = 1"},
        {"n", "gte", "1", "n >= 1"},
        {"v", "eq", "b", "v = 'b'"},
        {"d", "eq", "0.1", "d = 0.1"},
    };
    switch (family) {
        case Family::MySql:
            cases.insert(cases.end(), {
                                          {"flag", "eq", "true", "flag = TRUE"},
                                          {"flag", "eq", "FALSE", "flag = FALSE"},
                                          {"flag", "neq", "1", "flag <> 1"},
                                          {"flag", "eq", "yes", ""},
                                          {"n", "eq", "abc", ""},
                                          {"n", "eq", "", ""},
                                          {"n", "eq", "1 OR 1=1", ""},
                                          {"n", "gt", "1.5", "n > 1.5"},
                                          {"n", "like", "5%", "n LIKE '5%'"},
                                          {"bits", "eq", "b'101'", "bits = b'101'"},
                                          {"bits", "eq", "5", "bits = 5"},
                                          {"bits", "eq", "0x05", "bits = 0x05"},
                                          {"bits", "eq", "five", ""},
                                          {"vb", "eq", "0x41", "vb = 0x41"},
                                          {"vb", "eq", "A", "vb = 'A'"},
                                          {"d", "eq", "1e-1", "d = 1e-1"},
                                          {"d", "eq", "0.1x", ""},
                                      });
            break;
        case Family::Postgres:
            cases.insert(cases.end(), {
                                          {"flag", "eq", "true", "flag = true"},
                                          {"flag", "eq", "FALSE", "flag = false"},
                                          {"n", "eq", "abc", ""},
                                          {"n", "eq", "", ""},
                                          {"n", "eq", "1 OR 1=1", ""},
                                          {"vb", "eq", "\\x41", "vb = '\\x41'"},
                                      });
            break;
        case Family::Sqlite:
            cases.insert(cases.end(), {
                                          // Text in an INTEGER column stays text there, as the
                                          // client's literal does.
                                          {"n", "eq", "abc", "n = 'abc'"},
                                          {"b", "eq", "X'41'", "b = X'41'"},
                                          {"b", "eq", "x'4142'", "b = X'4142'"},
                                          {"b", "eq", "A", "b = 'A'"},
                                          {"b", "like", "X'41'", "b LIKE 'X''41'''"},
                                      });
            break;
    }
    return cases;
}

std::vector<Json> ids_of(const std::string& lines) {
    std::vector<Json> ids;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) ids.emplace_back(std::stoll(line));
    return ids;
}

class FilterSuite : public ScratchSuite {};

TEST_P(FilterSuite, FilterValuesAreReadAsTheirColumnsType) {
    s().run_all(filter_table(s().family()));
    for (const FilterCase& c : filter_cases(s().family())) {
        SCOPED_TRACE(c.column + " " + c.op + " '" + c.value + "'");
        const std::vector<FilterCondition> filters = {{"AND", c.column, c.op, c.value}};
        if (c.typed_where.empty()) {
            const std::string refusal = failure_text([&] { d().get_rows(db(), "ft", 100, 0, filters); });
            EXPECT_NE(refusal, "<no error>");
            if (s().family() == Family::MySql) {
                EXPECT_NE(refusal.find("column " + c.column), std::string::npos) << refusal;
            }
            continue;
        }
        std::vector<Json> found;
        EXPECT_EQ(failure_text([&] { found = first_values(d().get_rows(db(), "ft", 100, 0, filters).rows()); }),
                  "<no error>");
        EXPECT_EQ(found, ids_of(s().client("SELECT id FROM ft WHERE " + c.typed_where + " ORDER BY id")));
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, FilterSuite, testing::ValuesIn(all_engines()), engine_name);

}  // namespace
}  // namespace ostrel_test
