#include <chrono>
#include <cstdint>

#include "../db/cockroachdb.hpp"
#include "../db/mariadb.hpp"
#include "../db/mysql.hpp"
#include "../db/postgres.hpp"
#include "../db/sqlite.hpp"
#include "../db/tidb.hpp"
#include "commands.hpp"

namespace ostrel_lib::commands::connection {

namespace {
constexpr const char* kOracleRefusal =
    "Oracle support is not available in this build. Oracle requires the Oracle Instant Client (OCI), a "
    "proprietary native library that must be installed separately. This feature may be added in a future release.";
}  // namespace

db::DriverHandle build_driver(const db::types::ConnectionConfig& config) {
    using db::types::DriverType;
    switch (config.driver) {
        case DriverType::MySql: return db::mysql::MySqlDriver::connect(config);
        case DriverType::Postgres: return db::postgres::PostgresDriver::connect(config);
        case DriverType::Sqlite: return db::sqlite::SqliteDriver::connect(config);
        case DriverType::MariaDb: return db::mariadb::MariaDbDriver::connect(config);
        case DriverType::CockroachDb: return db::cockroachdb::CockroachDbDriver::connect(config);
        case DriverType::TiDb: return db::tidb::TiDbDriver::connect(config);
        case DriverType::Oracle: throw AppError::database(kOracleRefusal);
        case DriverType::MongoDb:
        case DriverType::Redis:
        case DriverType::SqlServer:
        case DriverType::DynamoDb: break;
    }
    throw AppError::database("No driver for " + std::string(db::types::driver_type_name(config.driver)) +
                             " connections is available in this build yet");
}

Json test_connection(AppState&, const Args& args) {
    auto config = args.config("config");
    auto driver = build_driver(config);
    driver->test_connection();
    return "Connection successful";
}

Json connect(AppState& state, const Args& args) {
    auto config = args.config("config");
    std::string id = config.id;
    auto driver = build_driver(config);
    driver->test_connection();
    // The displaced driver (if any) is dropped here, after the lock is gone.
    auto displaced = state.insert(id, std::move(driver));
    displaced.reset();
    return id;
}

Json ping_connection(AppState& state, const Args& args) {
    auto id = args.text("connectionId");
    auto driver = state.get_connection(id);
    if (!driver) throw AppError::connection_not_found(id);
    auto started = std::chrono::steady_clock::now();
    driver->test_connection();
    auto elapsed = std::chrono::steady_clock::now() - started;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds).count();
    // Whole milliseconds in unsigned 32-bit arithmetic, wrapping like the page expects.
    std::uint32_t millis = static_cast<std::uint32_t>(seconds.count()) * 1000u + static_cast<std::uint32_t>(nanos / 1000000);
    return millis;
}

Json disconnect(AppState& state, const Args& args) {
    auto id = args.text("connectionId");
    auto removed = state.remove(id);
    if (!removed) throw AppError::connection_not_found(id);
    removed.reset();
    return nullptr;
}

}  // namespace ostrel_lib::commands::connection
