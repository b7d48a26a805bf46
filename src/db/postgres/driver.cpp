// PostgreSQL driver: construction, the name and value helpers, row paging and
// row edits.
#include "db/postgres/driver.hpp"

#include <charconv>
#include <limits>

#include "db/edit_shapes.hpp"
#include "db/guards.hpp"
#include "db/postgres/values.hpp"
#include "db/text.hpp"
#include "db/timing.hpp"
#include "db/column_flags.hpp"

namespace ostrel_lib::db::postgres {

using pool::Clock;
using types::ColumnInfo;

std::shared_ptr<PostgresDriver> PostgresDriver::connect(const types::ConnectionConfig& config) {
    return connect(config, pool::Settings{});
}

std::shared_ptr<PostgresDriver> PostgresDriver::connect(const types::ConnectionConfig& config,
                                                        pool::Settings settings) {
    return std::make_shared<PostgresDriver>(open_connections(config, settings));
}

pool::Pool PostgresDriver::open_connections(const types::ConnectionConfig& config, pool::Settings settings) {
    auto options = std::make_shared<const ConnectOptions>(build_connect_options(config));
    pool::Opener opener = [options, settings](Clock::time_point deadline) -> std::unique_ptr<pool::Connection> {
        return open_connection(*options, deadline, settings);
    };
    return pool::open_pool(std::move(opener), settings);
}

std::string quoted(std::string_view name, std::string_view label) {
    types::validate_identifier(name, label);
    return types::quote_ident(name, U'"', U'"');
}

Params bind_value(Params params, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: params.push_back({kUntypedOid, std::nullopt}); break;
        case Json::value_t::boolean: params.push_back({kBoolOid, value.get<bool>() ? "t" : "f"}); break;
        case Json::value_t::number_integer:
            params.push_back({kInt8Oid, std::to_string(value.get<std::int64_t>())});
            break;
        case Json::value_t::number_unsigned: {
            // Beyond INT8 the exact digits go untyped; the server fits them to
            // the column (NUMERIC, or an error it words itself).
            const auto number = value.get<std::uint64_t>();
            const bool fits = number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            params.push_back({fits ? kInt8Oid : kUntypedOid, std::to_string(number)});
            break;
        }
        case Json::value_t::number_float: {
            char buffer[32];
            const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
            params.push_back({kFloat8Oid, std::string(buffer, end)});
            break;
        }
        case Json::value_t::string: params.push_back(text_param(value.get<std::string>())); break;
        default: params.push_back({kJsonbOid, dump_json(value)}); break;
    }
    return params;
}

Result PostgresDriver::run(const std::string& sql, const Params& params) {
    pool::Lease lease = acquire();
    return lease.as<PgConnection>().exec(sql, params);
}

// ---- paging --------------------------------------------------------------------

std::string table_target(const std::string& database, const std::string& table) {
    std::string target = quoted(database, "schema");
    target += ".";
    target += quoted(table, "table");
    return target;
}

QueryResult PostgresDriver::get_rows(const std::string& database, const std::string& table, std::uint32_t limit,
                                     std::uint32_t offset, const std::vector<FilterCondition>& filters) {
    types::WhereClause where = types::build_where_clause_params(filters, U'"', U'"', types::PlaceholderStyle::Dollar);
    const std::string sql = "SELECT * FROM " + table_target(database, table) + where.text + " LIMIT " +
                            std::to_string(limit) + " OFFSET " + std::to_string(offset);
    Params params;
    for (std::string& value : where.params) params.push_back(text_param(std::move(value)));

    QueryResult result;
    {
        pool::Lease lease = acquire();
        auto& connection = lease.as<PgConnection>();
        const auto started = Clock::now();
        RowCollector rows(true);
        connection.stream(sql, params, [&](const PGresult* row) { rows.add(row); });
        result.execution_time_ms = results::whole_millis(Clock::now() - started - rows.conversion_time());
        rows.finish(result, connection);
        // The flags are read on the page's own connection: one lease a page.
        results::copy_column_flags(result.columns, table_columns(connection, database, table));
    }
    return result;
}

// ---- row edits -----------------------------------------------------------------

namespace {

struct Assignments {
    std::vector<std::string> parts;
    Params params;
};

// "col" = $n for every key, numbering on from the parameters already bound.
void add_assignments(Assignments& into, const Json& object) {
    for (const auto& [key, value] : object.items()) {
        std::string part = quoted(key, "column");
        part += " = $" + std::to_string(into.params.size() + 1);
        into.parts.push_back(std::move(part));
        into.params = bind_value(std::move(into.params), value);
    }
}

}  // namespace

void PostgresDriver::run_key_edit(const std::string& sql, const Params& params) {
    pool::Lease lease = acquire();
    auto& connection = lease.as<PgConnection>();
    connection.exec("BEGIN");
    try {
        const Result done = connection.exec(sql, params);
        if (done.affected_rows() > 1) {
            connection.exec("ROLLBACK");
            guards::refuse_many_rows();
        }
        connection.exec("COMMIT");
    } catch (const AppError&) {
        if (connection.in_transaction()) {
            try {
                connection.exec("ROLLBACK");
            } catch (const AppError&) {
                // Still inside it, the connection is closed instead of lent again.
            }
        }
        throw;
    }
}

void PostgresDriver::insert_row(const std::string& database, const std::string& table, Json data) {
    results::check_insert_shape(data);
    std::vector<std::string> columns;
    std::vector<std::string> placeholders;
    Params params;
    for (const auto& [key, value] : data.items()) {
        columns.push_back(quoted(key, "column"));
        placeholders.push_back("$" + std::to_string(columns.size()));
        params = bind_value(std::move(params), value);
    }
    const std::string sql = "INSERT INTO " + table_target(database, table) + " (" + types::join(columns, ", ") +
                            ") VALUES (" + types::join(placeholders, ", ") + ")";
    run(sql, params);
}

void PostgresDriver::update_row(const std::string& database, const std::string& table, Json primary_key, Json data) {
    results::check_update_shape(primary_key, data, /*apart=*/true);
    Assignments set;
    add_assignments(set, data);
    const std::size_t set_count = set.parts.size();
    add_assignments(set, primary_key);
    const std::vector<std::string> set_parts(set.parts.begin(), set.parts.begin() + set_count);
    const std::vector<std::string> where_parts(set.parts.begin() + set_count, set.parts.end());
    const std::string sql = "UPDATE " + table_target(database, table) + " SET " + types::join(set_parts, ", ") +
                            " WHERE " + types::join(where_parts, " AND ");
    run_key_edit(sql, set.params);
}

void PostgresDriver::delete_row(const std::string& database, const std::string& table, Json primary_key) {
    results::check_delete_shape(primary_key);
    Assignments where;
    add_assignments(where, primary_key);
    const std::string sql =
        "DELETE FROM " + table_target(database, table) + " WHERE " + types::join(where.parts, " AND ");
    run_key_edit(sql, where.params);
}

}  // namespace ostrel_lib::db::postgres
