#pragma once
// What a MySQL-family page needs of its table, read in one catalog statement
// and kept between pages: the key's columns in key order, the columns' flags
// and the classes filter values are read as; and whether the columns the
// server described with a page's answer still are the ones that were read.
#include <cstdint>
#include <string>
#include <vector>

#include "db/mysql/column_values.hpp"
#include "db/mysql/values.hpp"
#include "db/sql/sql_text.hpp"
#include "db/types/records.hpp"

namespace ostrel_lib::db::mysql {

struct PageFacts {
    std::vector<std::string> key;
    std::vector<types::ColumnInfo> columns;
    ColumnClasses classes;
    // The columns as the first page after the read described them, names
    // and types included; empty until then.
    std::vector<std::string> described;
};

// A page as asked for: its table, its statement up to the ORDER BY, its
// filters and bounds.
struct PageRequest {
    const std::string& database;
    const std::string& table;
    std::string head;
    const std::vector<types::FilterCondition>& filters;
    const sql::WhereClause& where;
    std::uint32_t limit;
    std::uint32_t offset;
};

PageFacts read_page_facts(Session& session, const std::string& database, const std::string& table);

// True when a page's columns are the facts' columns: the same names in order
// with the same nullable and key flags, and, once a page described them, the
// same types.
bool facts_hold(const PageFacts& facts, const std::vector<ResultColumn>& answered);
// The description `facts_hold` compares later pages with.
std::vector<std::string> described_columns(const std::vector<ResultColumn>& answered);

}  // namespace ostrel_lib::db::mysql
