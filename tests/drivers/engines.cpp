#include "engines.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>

#include "db/connect.hpp"
#include "db/mysql/driver.hpp"
#include "db/postgres/driver.hpp"
#include "db/sqlite/driver.hpp"

namespace ostrel_test {

namespace fs = std::filesystem;
using ostrel_lib::ErrorKind;
using ostrel_lib::db::types::QueryResult;

const std::vector<Engine>& all_engines() {
    static const std::vector<Engine> engines = {
        {"sqlite", DriverType::Sqlite, Server::Sqlite, Family::Sqlite},
        {"postgres", DriverType::Postgres, Server::Postgres, Family::Postgres},
        {"cockroachdb", DriverType::CockroachDb, Server::Postgres, Family::Postgres},
        {"mysql", DriverType::MySql, Server::MariaDb, Family::MySql},
        {"mariadb", DriverType::MariaDb, Server::MariaDb, Family::MySql},
        {"tidb", DriverType::TiDb, Server::MariaDb, Family::MySql},
    };
    return engines;
}

const std::vector<Engine>& server_engines() {
    static const std::vector<Engine> engines = [] {
        std::vector<Engine> picked;
        for (const auto& engine : all_engines())
            if (engine.kind == DriverType::Postgres || engine.kind == DriverType::MariaDb) picked.push_back(engine);
        return picked;
    }();
    return engines;
}

std::string engine_name(const testing::TestParamInfo<Engine>& info) { return info.param.name; }

namespace {

const char* prefix_of(Server server) { return server == Server::Postgres ? "OSTREL_TEST_PG_" : "OSTREL_TEST_MARIADB_"; }

constexpr const char* kHowToStart =
    "start the test servers with `tests/servers.sh start` and `source build/test-servers.env` before running "
    "the driver tests";

std::optional<ServerAddress> address_from(Server server, const std::function<const char*(const std::string&)>& get,
                                          std::string& problem) {
    const std::string prefix = prefix_of(server);
    std::map<std::string, std::string> values;
    std::vector<std::string> missing;
    for (const char* field : {"HOST", "PORT", "USER", "PASSWORD", "CA"}) {
        const char* value = get(prefix + field);
        if (value == nullptr || *value == '\0')
            missing.push_back(prefix + field);
        else
            values[field] = value;
    }
    if (!missing.empty()) {
        problem = "missing";
        for (const auto& name : missing) problem += " " + name;
        problem += std::string(": ") + kHowToStart;
        return std::nullopt;
    }
    ServerAddress address{values["HOST"], 0, values["USER"], values["PASSWORD"], values["CA"]};
    const auto& port = values["PORT"];
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    if (error != std::errc() || end != port.data() + port.size()) {
        problem = prefix + "PORT is not a port number: " + port;
        return std::nullopt;
    }
    return address;
}

}  // namespace

std::optional<ServerAddress> server_address(Server server, std::string& problem) {
    return address_from(server, [](const std::string& name) { return std::getenv(name.c_str()); }, problem);
}

std::optional<ServerAddress> address_from_env_file(Server server, const fs::path& env_file, std::string& problem) {
    std::ifstream in(env_file);
    if (!in) {
        problem = "cannot read " + env_file.string();
        return std::nullopt;
    }
    // Lines of the form `export NAME=value` (the values the script writes
    // need no unquoting).
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        const std::string keyword = "export ";
        if (line.rfind(keyword, 0) != 0) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        values[line.substr(keyword.size(), equals - keyword.size())] = line.substr(equals + 1);
    }
    return address_from(
        server,
        [&values](const std::string& name) -> const char* {
            auto found = values.find(name);
            return found == values.end() ? nullptr : found->second.c_str();
        },
        problem);
}

ConnectionConfig connection_config(const Engine& engine, const ServerAddress& address) {
    ConnectionConfig config;
    config.id = "suite-" + engine.name;
    config.name = config.id;
    config.driver = engine.kind;
    config.host = address.host;
    config.port = address.port;
    config.username = address.user;
    config.password = address.password;
    config.ssl_mode = engine.family == Family::Postgres ? "require" : "required";
    return config;
}

ConnectionConfig sqlite_config(const std::string& file_path) {
    ConnectionConfig config;
    config.id = "suite-sqlite";
    config.name = config.id;
    config.driver = DriverType::Sqlite;
    config.file_path = file_path;
    return config;
}

DriverHandle build(const ConnectionConfig& config) { return ostrel_lib::db::build_driver(config); }

DriverHandle build_with_settings(const ConnectionConfig& config, ostrel_lib::db::pool::Settings settings) {
    using namespace ostrel_lib::db;
    switch (config.driver) {
        case DriverType::Sqlite: return sqlite::SqliteDriver::connect(config, settings);
        case DriverType::Postgres:
        case DriverType::CockroachDb: return postgres::PostgresDriver::connect(config, settings);
        default: return mysql::MySqlDriver::connect(config, settings);
    }
}

std::uint16_t unused_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string unique_name() {
    static std::atomic<int> counter{0};
    return "ost_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

std::string failure_text(const std::function<void()>& call) {
    try {
        call();
    } catch (const AppError& error) {
        return error.display();
    }
    return "<no error>";
}

bool fails_with_kind(const std::function<void()>& call, ErrorKind kind) {
    try {
        call();
    } catch (const AppError& error) {
        return error.kind() == kind;
    }
    return false;
}

// ---- Scratch ----------------------------------------------------------------

namespace {

std::string create_statement(Family family, const std::string& name) {
    return family == Family::Postgres ? "CREATE SCHEMA \"" + name + "\"" : "CREATE DATABASE `" + name + "`";
}

std::string drop_statement(Family family, const std::string& name) {
    return family == Family::Postgres ? "DROP SCHEMA IF EXISTS \"" + name + "\" CASCADE"
                                      : "DROP DATABASE IF EXISTS `" + name + "`";
}

}  // namespace

Scratch::Scratch(const Engine& engine) : engine_(engine), db_(unique_name()) {
    if (engine.server == Server::Sqlite) {
        std::string pattern = (fs::temp_directory_path() / "ostrel-suite-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        sqlite_dir_ = pattern;
        config_ = sqlite_config((sqlite_dir_ / (db_ + ".db")).string());
    } else {
        std::string problem;
        auto address = server_address(engine.server, problem);
        if (!address) {
            ADD_FAILURE() << problem;
            return;
        }
        config_ = connection_config(engine, *address);
    }
    try {
        auto driver = build(config_);
        if (engine.server != Server::Sqlite)
            driver->execute_query(create_statement(engine.family, db_), std::nullopt);
        driver_ = std::move(driver);
    } catch (const AppError& error) {
        ADD_FAILURE() << "cannot open " << engine.name << ": " << error.display();
    }
}

Scratch::~Scratch() {
    if (driver_ && engine_.server != Server::Sqlite) {
        try {
            driver_->execute_query(drop_statement(engine_.family, db_), std::nullopt);
        } catch (const AppError& error) {
            ADD_FAILURE() << "could not drop " << db_ << ": " << error.display();
        }
    }
    driver_.reset();
    if (!sqlite_dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(sqlite_dir_, ignored);
    }
}

DriverHandle Scratch::another_driver(std::optional<ostrel_lib::db::pool::Settings> settings) const {
    return settings ? build_with_settings(config_, *settings) : build(config_);
}

QueryResult Scratch::run(const std::string& sql) const { return driver_->execute_query(sql, db_); }

void Scratch::run_all(const std::vector<std::string>& statements) const {
    for (const auto& statement : statements) run(statement);
}

std::vector<Json> Scratch::rows(const std::string& table) const {
    return sorted_rows(driver_->get_rows(db_, table, 1000, 0, {}).rows());
}

std::vector<Json> sorted_rows(std::vector<Json> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) { return a.at(0) < b.at(0); });
    return rows;
}

std::vector<Json> first_values(const std::vector<Json>& rows) {
    std::vector<Json> values;
    for (const auto& row : rows) values.push_back(row.at(0));
    std::sort(values.begin(), values.end());
    return values;
}

}  // namespace ostrel_test
