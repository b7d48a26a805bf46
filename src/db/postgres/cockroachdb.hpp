#pragma once
// CockroachDB speaks the PostgreSQL protocol: every operation is the
// PostgreSQL driver's, except the database listing, which names databases
// rather than schemas.
#include <memory>

#include "db/postgres/driver.hpp"

namespace ostrel_lib::db::postgres {

// Names from the first column of "SHOW DATABASES" rows, system databases dropped.
std::vector<std::string> database_names(const std::vector<Json>& rows);

class CockroachDbDriver final : public PostgresDriver {
public:
    static std::shared_ptr<CockroachDbDriver> connect(const types::ConnectionConfig& config);
    static std::shared_ptr<CockroachDbDriver> connect(const types::ConnectionConfig& config, pool::Settings settings);

    using PostgresDriver::PostgresDriver;

    std::vector<std::string> list_databases() override;
};

}  // namespace ostrel_lib::db::postgres
