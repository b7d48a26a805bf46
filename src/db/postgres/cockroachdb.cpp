#include "db/postgres/cockroachdb.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace ostrel_lib::db::postgres {
namespace {

constexpr std::array<std::string_view, 5> kSystemDatabases = {"system", "pg_catalog", "pg_extension", "crdb_internal",
                                                              "information_schema"};

}  // namespace

std::vector<std::string> database_names(const std::vector<Json>& rows) {
    std::vector<std::string> names;
    for (const Json& row : rows) {
        if (!row.is_array() || row.empty() || !row.front().is_string()) continue;
        const auto& name = row.front().get_ref<const std::string&>();
        if (std::find(kSystemDatabases.begin(), kSystemDatabases.end(), name) == kSystemDatabases.end())
            names.push_back(name);
    }
    return names;
}

std::shared_ptr<CockroachDbDriver> CockroachDbDriver::connect(const types::ConnectionConfig& config) {
    return connect(config, pool::Settings{});
}

std::shared_ptr<CockroachDbDriver> CockroachDbDriver::connect(const types::ConnectionConfig& config,
                                                              pool::Settings settings) {
    return std::make_shared<CockroachDbDriver>(open_connections(config, settings));
}

std::vector<std::string> CockroachDbDriver::list_databases() {
    return database_names(execute_query("SHOW DATABASES", std::nullopt).rows());
}

}  // namespace ostrel_lib::db::postgres
