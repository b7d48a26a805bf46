#pragma once
// Records that cross the command boundary, their JSON readers and writers,
// and the SQL text helpers every SQL driver passes user names through.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../json.hpp"

namespace ostrel_lib::db::types {

// ---- records -------------------------------------------------------------

// The discriminant is the position; the connection factory switches on it.
enum class DriverType {
    MySql = 0, MongoDb, Postgres, Redis, SqlServer, Sqlite, MariaDb, CockroachDb, TiDb, Oracle, DynamoDb
};
std::string_view driver_type_name(DriverType type);

struct ConnectionConfig {
    std::string id;
    std::string name;
    DriverType driver = DriverType::MySql;
    std::optional<std::string> connection_string;
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string password;
    std::optional<std::string> database;
    std::optional<std::string> ssl_mode;
    std::optional<std::string> instance_name;
    std::optional<bool> trust_server_certificate;
    std::optional<std::string> encrypt;
    std::optional<std::string> app_name;
    std::optional<std::string> file_path;
};

struct FilterCondition {
    std::string logic;
    std::string column;
    std::string op;  // JSON key "operator"
    std::optional<std::string> value;
};

struct TableInfo {
    std::string name;
    std::string table_type;
    std::optional<std::int64_t> row_count;
};

struct ColumnInfo {
    std::string name;
    std::string data_type;
    bool is_nullable = false;
    bool is_primary_key = false;
};

struct ForeignKey {
    std::string table_name;
    std::string column_name;
    std::string referenced_table;
    std::string referenced_column;
};

struct QueryResult {
    std::vector<ColumnInfo> columns;
    std::vector<Json> rows;  // each a JSON array in column order
    std::uint64_t affected_rows = 0;
    std::uint64_t execution_time_ms = 0;
};

// A reading failure: the plain text of the JSON reader ("missing field `id`"),
// which the command road wraps into its argument error.
struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

ConnectionConfig read_connection_config(const Json& value);  // throws ReadError
FilterCondition read_filter_condition(const Json& value);    // throws ReadError

// How the JSON reader describes a found value inside its messages:
// null, boolean `true`, integer `5`, floating point `5432.0`, string "x",
// sequence, map.
std::string describe_unexpected(const Json& value);
// Rust-style debug escaping of a text ("\"a\\\"b\"") and of one character.
std::string debug_quote_str(std::string_view text);
std::string debug_quote_char(char32_t c);

// UTF-8 stepping shared by the escaping above and the name checks below.
// Decodes the code point at `pos` and moves `pos` past it; a malformed
// sequence gives U+FFFD and is passed over as one unit.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);
// Unicode White_Space cut from both ends; a malformed byte is not white space.
std::string_view trim_unicode_white_space(std::string_view text);

Json to_json(const TableInfo& info);
Json to_json(const ColumnInfo& info);
Json to_json(const ForeignKey& key);
Json to_json(const QueryResult& result);
template <class T>
Json to_json(const std::vector<T>& items) {
    Json array = Json::array();
    for (const auto& item : items) array.push_back(to_json(item));
    return array;
}
inline Json to_json(const std::vector<std::string>& names) { return Json(names); }

// ---- SQL text helpers ----------------------------------------------------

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
};
WhereClause build_where_clause_params(const std::vector<FilterCondition>& filters, char32_t open,
                                      char32_t close, PlaceholderStyle style);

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
std::string blob_to_hex(std::string_view bytes);

}  // namespace ostrel_lib::db::types
