// A MySQL-family table's key, column flags and value classes from one catalog
// statement, and their check against the columns a page's answer describes.
#include "db/mysql/page_facts.hpp"

#include <algorithm>
#include <utility>

#include "db/mysql/connection.hpp"

namespace ostrel_lib::db::mysql {

namespace {

// The key's positions come from a derived table with the names as constants,
// which the server answers from the one table's definition rather than from
// every table it holds. The names go as literals escaped for the session: a
// prepared statement would cost a round trip more, the first time on each
// connection.
std::string page_facts_sql(Session& session, const std::string& database, const std::string& table) {
    const std::string schema_is = "TABLE_SCHEMA = " + session.quote_literal(database);
    const std::string table_is = "TABLE_NAME = " + session.quote_literal(table);
    return "SELECT c.COLUMN_NAME, c.DATA_TYPE, c.IS_NULLABLE, c.COLUMN_KEY, IF((c.COLUMN_DEFAULT IS NOT NULL AND "
           "c.COLUMN_DEFAULT <> 'NULL') OR c.EXTRA LIKE '%auto_increment%' OR c.EXTRA LIKE '%GENERATED%', 'YES', "
           "'NO'), c.COLUMN_TYPE, k.ORDINAL_POSITION FROM INFORMATION_SCHEMA.COLUMNS c LEFT JOIN (SELECT "
           "COLUMN_NAME, ORDINAL_POSITION FROM INFORMATION_SCHEMA.KEY_COLUMN_USAGE WHERE " +
           schema_is + " AND " + table_is + " AND CONSTRAINT_NAME = 'PRIMARY') k ON k.COLUMN_NAME = c.COLUMN_NAME " +
           "WHERE c." + schema_is + " AND c." + table_is + " ORDER BY c.ORDINAL_POSITION";
}

std::string text_at(const Json& row, std::size_t index) {
    if (index < row.size() && row[index].is_string()) return row[index].get<std::string>();
    return {};
}

char lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

// Column names are compared as the server compares them, in any letter case.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

PageFacts read_page_facts(Session& session, const std::string& database, const std::string& table) {
    JsonRows rows;
    session.query(page_facts_sql(session, database, table), rows);
    PageFacts facts;
    std::vector<std::pair<std::uint64_t, std::string>> key;
    for (const Json& row : rows.take_rows()) {
        const std::string name = text_at(row, 0);
        const bool nullable = row.size() < 3 || !row[2].is_string() || row[2].get<std::string>() == "YES";
        facts.columns.push_back({name, text_at(row, 1), nullable, text_at(row, 3) == "PRI", text_at(row, 4) == "YES"});
        facts.classes.push_back(column_class(name, text_at(row, 1), text_at(row, 5)));
        if (row.size() > 6 && row[6].is_number_integer()) key.emplace_back(row[6].get<std::uint64_t>(), name);
    }
    std::sort(key.begin(), key.end());
    for (auto& [position, name] : key) facts.key.push_back(std::move(name));
    return facts;
}

bool facts_hold(const PageFacts& facts, const std::vector<ResultColumn>& answered) {
    if (answered.size() != facts.columns.size()) return false;
    for (std::size_t i = 0; i < answered.size(); ++i) {
        const types::ColumnInfo& read = facts.columns[i];
        if (!same_name(answered[i].name, read.name) || answered[i].not_null == read.is_nullable ||
            answered[i].in_primary_key != read.is_primary_key)
            return false;
    }
    return facts.described.empty() || facts.described == described_columns(answered);
}

std::vector<std::string> described_columns(const std::vector<ResultColumn>& answered) {
    std::vector<std::string> described;
    described.reserve(answered.size());
    for (const ResultColumn& column : answered)
        described.push_back(column.name + '\n' + column.type_name + '\n' + std::to_string(column.length));
    return described;
}

}  // namespace ostrel_lib::db::mysql
