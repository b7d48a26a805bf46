// The one operation CockroachDB answers apart from PostgreSQL: its
// databases, with its system databases left out.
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

// A statement of the tree, not a free query: it must find a connection
// while free queries hold their share of the pool.
std::vector<std::string> CockroachDbDriver::list_databases() {
    known_keys_.forget_all();
    const Result listed = run("SHOW DATABASES");
    std::vector<Json> rows;
    rows.reserve(static_cast<std::size_t>(listed.rows()));
    for (int row = 0; row < listed.rows(); ++row)
        rows.push_back(listed.is_null(row, 0) ? Json::array({nullptr})
                                              : Json::array({std::string(listed.text(row, 0))}));
    return database_names(rows);
}

}  // namespace ostrel_lib::db::postgres
