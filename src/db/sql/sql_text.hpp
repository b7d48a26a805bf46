#pragma once
// The SQL text helpers every SQL driver passes user names through.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "db/types/records.hpp"

namespace ostrel_lib::db::sql {

enum class FilterOp { Eq = 0, Neq, Gt, Gte, Lt, Lte, Like, NotLike, IsNull, IsNotNull };
FilterOp parse_filter_op(std::string_view text);  // throws AppError (InvalidInput)
std::string_view filter_op_sql(FilterOp op);

enum class PlaceholderStyle { Question, Dollar, AtP };

// All throw AppError of the invalid-input kind on refusal.
void validate_identifier(std::string_view name, std::string_view label);
std::string quote_ident(std::string_view name, char32_t open, char32_t close);
void validate_data_type(std::string_view data_type, const std::vector<std::string_view>& allowlist);

struct WhereClause {
    std::string text;                 // empty, or begins with " WHERE "
    std::vector<std::string> params;  // bound in order
    // Of each parameter, the filter it is the value of (its position in the
    // list given), so a driver can read the value as that filter's column.
    std::vector<std::size_t> param_filters;
};
WhereClause build_where_clause_params(const std::vector<types::FilterCondition>& filters, char32_t open, char32_t close,
                                      PlaceholderStyle style);

// The ORDER BY of a table's page: the key's columns in key order, quoted, so
// pages read one after another show every row once even when updates move
// rows on disk; empty for a table without a key, which keeps the order the
// server reads it in.
std::string key_order_clause(const std::vector<std::string>& key_columns, char32_t open, char32_t close);

// The caller passes the statement already upper-cased.
bool has_trailing_dml_keyword(std::string_view upper_statement);
// True when one of `words` stands as a word of its own among the last 64
// words of `upper_statement`.
bool has_trailing_keyword(std::string_view upper_statement, std::initializer_list<std::string_view> words);

// What a free query's text says about its result: `upper` is the text after
// leading white space and "--" / "/* */" comments (an unterminated block
// comment stays), fully upper-cased; `word` its first word, possibly empty.
struct LeadingKeyword {
    std::string upper;
    std::string word;
};
LeadingKeyword leading_keyword(std::string_view query);
// Full Unicode upper-casing, where one character may become several.
std::string unicode_upper(std::string_view text);
// Lower-case hexadecimal of raw bytes.
std::string blob_to_hex(std::string_view bytes);

}  // namespace ostrel_lib::db::sql
