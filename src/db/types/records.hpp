#pragma once
// Records that cross the command boundary, with their JSON readers and writers.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.hpp"

namespace ostrel_lib::db::types {

// The discriminant is the position; the connection factory switches on it.
enum class DriverType {
    MySql = 0,
    MongoDb,
    Postgres,
    Redis,
    SqlServer,
    Sqlite,
    MariaDb,
    CockroachDb,
    TiDb,
    Oracle,
    DynamoDb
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
    // The database fills the column when an insert leaves it out: a default,
    // an identity or auto-increment, SQLite's rowid key, MongoDB's _id.
    bool has_default = false;
};

struct ForeignKey {
    std::string table_name;
    std::string column_name;
    std::string referenced_table;
    std::string referenced_column;
};

struct QueryResult {
    std::vector<ColumnInfo> columns;
    // The rows as one JSON array text, each row an array in column order:
    // written once as they stream from the client and sent as they stand. A
    // large text stays in the pieces it was written in (their concatenation,
    // in order, is the array), so no buffer ever holds all of it twice.
    std::vector<std::string> rows_pieces{"[]"};
    std::uint64_t affected_rows = 0;
    std::uint64_t execution_time_ms = 0;

    // The rows text in one string.
    std::string rows_json() const;
    void set_rows_json(std::string text);

    // The rows read back into values, for the few callers that look inside.
    std::vector<Json> rows() const;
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

}  // namespace ostrel_lib::db::types
