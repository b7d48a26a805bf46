// Redis driver: the numbered databases, the key types as tables, their fixed
// columns, and the DDL and foreign keys a key-value store has none of.
#include "db/redis/driver.hpp"
#include "error.hpp"

namespace ostrel_lib::db::redis {

using resp::Kind;
using resp::Value;

const std::vector<std::string> KEY_TYPES = {"string", "hash", "list", "set", "zset"};

namespace {

// A type is looked for this many scan steps at most before it is listed
// anyway: a large keyspace must not hide a type that has keys.
constexpr int kTypeScanSteps = 16;

enum class Found { Yes, No, Unknown };

Found type_has_keys(RedisConnection& connection, const std::string& type) {
    std::string cursor = "0";
    for (int step = 0; step < kTypeScanSteps; ++step) {
        Value reply;
        try {
            reply = connection.command({"SCAN", cursor, "MATCH", "*", "COUNT", "1000", "TYPE", type});
        } catch (const ClientError& error) {
            // A lost or silent server is no answer about the type.
            throw AppError::database(error.what());
        }
        if (reply.kind != Kind::Array || reply.items.size() < 2) return Found::No;
        const Value& keys = reply.items[1];
        if (keys.kind == Kind::Array && !keys.items.empty()) return Found::Yes;
        const Value& next = reply.items[0];
        if (next.kind != Kind::Bulk || next.text.empty() || next.text == "0") return Found::No;
        cursor = next.text;
    }
    return Found::Unknown;
}

// The count of CONFIG GET databases, where the reply holds a usable one.
std::optional<std::uint8_t> database_count(const resp::Value& reply) {
    const bool shaped = (reply.kind == resp::Kind::Array || reply.kind == resp::Kind::Map) && reply.items.size() >= 2;
    if (!shaped || reply.items[1].kind != resp::Kind::Bulk) return std::nullopt;
    return read_db_index(resp::lossy_utf8(reply.items[1].text));
}

}  // namespace

std::vector<std::string> RedisDriver::list_databases() {
    auto connection = get_conn(0);
    std::uint8_t count = 16;
    // A server that forbids CONFIG (an error reply) still has databases: the
    // usual 16. A lost or silent server fails the listing.
    try {
        const resp::Value reply = connection->command({"CONFIG", "GET", "databases"});
        if (auto found = database_count(reply)) count = *found;
    } catch (const ClientError& error) {
        throw AppError::database(error.what());
    }
    std::vector<std::string> names;
    for (unsigned index = 0; index < count; ++index) names.push_back(std::to_string(index));
    return names;
}

std::vector<TableInfo> RedisDriver::list_tables(const std::string& database) {
    auto connection = get_conn(parse_db_index(database));
    std::vector<TableInfo> tables;
    for (const std::string& type : KEY_TYPES)
        if (type_has_keys(*connection, type) != Found::No) tables.push_back(TableInfo{type, "key_type", std::nullopt});
    if (tables.empty())
        for (const std::string& type : KEY_TYPES) tables.push_back(TableInfo{type, "key_type", std::nullopt});
    return tables;
}

std::vector<ColumnInfo> RedisDriver::list_columns(const std::string&, const std::string&) {
    return {
        ColumnInfo{"key", "String", false, true},
        ColumnInfo{"value", "String", true, false},
        ColumnInfo{"ttl", "Integer", false, false},
    };
}

std::vector<ForeignKey> RedisDriver::list_foreign_keys(const std::string&) { return {}; }

std::string RedisDriver::get_table_ddl(const std::string&, const std::string&) {
    throw AppError::invalid_input("DDL is not supported for Redis");
}

}  // namespace ostrel_lib::db::redis
