// PostgreSQL driver: construction, the name helpers and the one-statement
// road, and the connection test.
#include "db/postgres/driver.hpp"

#include "db/postgres/options.hpp"

namespace ostrel_lib::db::postgres {

using pool::Clock;
using types::ColumnInfo;

// Connecting turns the saved configuration into options once and gives the pool a callback that
// opens connections from them. Each statement here then borrows its own lease for the length of
// one call. Nothing ties two calls to the same connection, so a transaction cannot be spread over
// them.
std::shared_ptr<PostgresDriver> PostgresDriver::connect(const types::ConnectionConfig& config) {
    return connect(config, pool::Settings{});
}

std::shared_ptr<PostgresDriver> PostgresDriver::connect(const types::ConnectionConfig& config,
                                                        pool::Settings settings) {
    return std::make_shared<PostgresDriver>(open_connections(config, settings));
}

pool::Pool PostgresDriver::open_connections(const types::ConnectionConfig& config, pool::Settings settings) {
    // The opener captures this shared pointer by value, so the options outlive this call for as
    // long as the pool keeps the opener.
    auto options = std::make_shared<const ConnectOptions>(build_connect_options(config));
    pool::Opener opener = [options, settings](Clock::time_point deadline) -> std::unique_ptr<pool::Connection> {
        return open_connection(*options, deadline, settings);
    };
    return pool::open_pool(std::move(opener), settings);
}

std::string quoted(std::string_view name, std::string_view label) {
    sql::validate_identifier(name, label);
    return sql::quote_ident(name, U'"', U'"');
}

// Each name is quoted separately, leaving the dot outside the quotes: public and users give
// "public"."users".
std::string table_target(const std::string& database, const std::string& table) {
    std::string target = quoted(database, "schema");
    target += ".";
    target += quoted(table, "table");
    return target;
}

Result PostgresDriver::run(const std::string& sql, const Params& params) {
    pool::Lease lease = acquire();
    return lease.as<PgConnection>().exec(sql, params);
}

void PostgresDriver::run_storing(const std::string& sql, const Params& params) {
    pool::Lease lease = acquire();
    // Comes after acquire, so failing to get a connection marks nothing, and before exec, which
    // may store the change and still throw.
    free_queries::request_may_store();
    lease.as<PgConnection>().exec(sql, params);
}

void PostgresDriver::test_connection() {
    pool::Lease lease = acquire();
    lease.for_connection_test();
    lease.as<PgConnection>().exec("SELECT 1");
}

}  // namespace ostrel_lib::db::postgres
