// The factory's one switch from a connection's kind to its driver, and the
// only file above the drivers that includes their headers.
#include "db/connect.hpp"

#include <string>

#include "db/dynamodb/driver.hpp"
#include "db/mongo/driver.hpp"
#include "db/mysql/driver.hpp"
#include "db/postgres/cockroachdb.hpp"
#include "db/postgres/driver.hpp"
#include "db/redis/driver.hpp"
#include "db/sqlite/driver.hpp"
#include "db/sqlserver/driver.hpp"
#include "error.hpp"

namespace ostrel_lib::db {

namespace {
// Thrown for Oracle in place of the general text at the end of build_driver, so the user learns
// which client library is needed.
constexpr const char* kOracleRefusal =
    "Oracle support is not available in this build. Oracle requires the Oracle Instant Client (OCI), a "
    "proprietary native library that must be installed separately. This feature may be added in a future release.";
}  // namespace

// The module's table points at this definition. connect_loader.cpp defines the same function for
// the program, so the two files cannot be linked into one image.
DriverHandle build_driver(const types::ConnectionConfig& config) {
    using types::DriverType;
    // There is no default label, which lets a compiler warn when a new kind has no case here.
    switch (config.driver) {
        // Three kinds share one driver; it receives the whole config, so config.driver still tells
        // them apart.
        case DriverType::MySql:
        case DriverType::MariaDb:
        case DriverType::TiDb: return mysql::MySqlDriver::connect(config);
        case DriverType::Postgres: return postgres::PostgresDriver::connect(config);
        case DriverType::Sqlite: return sqlite::SqliteDriver::connect(config);
        case DriverType::CockroachDb: return postgres::CockroachDbDriver::connect(config);
        case DriverType::Oracle: throw AppError::database(kOracleRefusal);
        case DriverType::DynamoDb: return dynamodb::DynamoDbDriver::connect(config);
        case DriverType::MongoDb: return mongo::MongoDriver::connect(config);
        case DriverType::SqlServer: return sqlserver::SqlServerDriver::connect(config);
        case DriverType::Redis: return redis::RedisDriver::create(config);
    }
    // Reached only when config.driver matches none of the cases above.
    throw AppError::database("No driver for " + std::string(types::driver_type_name(config.driver)) +
                             " connections is available in this build");
}

}  // namespace ostrel_lib::db
