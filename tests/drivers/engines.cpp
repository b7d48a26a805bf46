/*
 * Describes each database engine the tests run against as a table of expected behaviour, and gives
 * tests a throwaway database on any of them. A test takes an Engine, Scratch turns it into a
 * connection config (a temporary file for SQLite, an address from environment variables for the
 * servers) and opens a driver on it. Statements can then go through that driver or through the
 * engine's own command-line client, so one path can check the other. Setup problems are reported
 * as test failures rather than thrown, which leaves the Scratch without a driver. The destructor
 * undoes the setup in reverse: drop the namespace, close the driver, delete the directory.
 */
#include "engines.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "db/connect.hpp"
#include "db/mysql/driver.hpp"
#include "db/postgres/driver.hpp"
#include "db/sqlite/driver.hpp"

namespace ostrel_test {

namespace fs = std::filesystem;
using ostrel_lib::ErrorKind;
using ostrel_lib::db::types::QueryResult;

namespace {

// Expected text for an UPDATE lacking either columns or a key. The SQLite and MySQL-family engines
// use it for both cases, while the Postgres family expects a separate message for each.
constexpr const char* kUpdateShape = "UPDATE requires at least one column and a primary key";
constexpr const char* kMissingDdl = "Table 'no_such_table' not found";

// Expectations for SQLite, the one engine that needs no server and reports no namespaces. Booleans
// are expected back as the integers 1 and 0. The largest unsigned 64-bit value is expected as a
// double, so it is rounded: 18446744073709551615 becomes 18446744073709551616.
Engine sqlite_engine(std::string name, DriverType kind) {
    return {.name = std::move(name),
            .kind = kind,
            .server = Server::Sqlite,
            .family = Family::Sqlite,
            .quote_open = '"',
            .quote_close = '"',
            .namespace_label = "database",
            .has_namespaces = false,
            .list_databases_refused = false,
            .listed_namespaces = {},
            .hidden_namespaces = {},
            .hides_pg_pattern = false,
            .namespaces_sorted = false,
            .types = {"BOOLEAN", "REAL", "TEXT", "TEXT", "NUMERIC"},
            .listed_types = {"INTEGER", "VARCHAR(20)", "TEXT"},
            .result_types = {"INTEGER", "TEXT"},
            .base_table_type = "TABLE",
            .has_row_counts = false,
            .integer_key_is_rowid = true,
            .has_unsigned = false,
            .transactional_ddl = false,
            .modifies_columns = false,
            .constraint_names_per_table = true,
            .has_with_delete = true,
            .free_query_columns_nullable = true,
            .refuses_nul_in_catalog_names = false,
            .ddl_refuses_hostile_names = false,
            .unknown_namespace_fails = false,
            .transaction_openers = {"BEGIN", "BEGIN; INSERT INTO people (id, name) VALUES (99, 'left open')"},
            .transaction_state_query = "",
            .outside_transaction_state = nullptr,
            .true_reads_as = 1,
            .false_reads_as = 0,
            .u64_max_reads_as = static_cast<double>(std::numeric_limits<std::uint64_t>::max()),
            .uuid_is_native = false,
            .missing_table_words = "no such table",
            .update_without_columns = kUpdateShape,
            .update_without_key = kUpdateShape,
            .missing_ddl_text = kMissingDdl};
}

// Shared by the Postgres and CockroachDB driver kinds, which both run against the Postgres server.
// Only list_databases_refused depends on the kind; a change to any other field affects both
// engines. The largest unsigned 64-bit value is expected as a string here, since it is stored as
// NUMERIC(20,0) and keeps all its digits.
Engine postgres_engine(std::string name, DriverType kind) {
    return {.name = std::move(name),
            .kind = kind,
            .server = Server::Postgres,
            .family = Family::Postgres,
            .quote_open = '"',
            .quote_close = '"',
            .namespace_label = "schema",
            .has_namespaces = true,
            .list_databases_refused = kind == DriverType::CockroachDb,
            .listed_namespaces = {"public"},
            .hidden_namespaces = {"pg_catalog", "information_schema", "pg_toast"},
            .hides_pg_pattern = true,
            .namespaces_sorted = true,
            .types = {"BOOLEAN", "DOUBLE PRECISION", "UUID", "JSONB", "NUMERIC(20,0)"},
            .listed_types = {"integer", "character varying", "text"},
            .result_types = {"INT4", "VARCHAR"},
            .base_table_type = "BASE TABLE",
            .has_row_counts = false,
            .integer_key_is_rowid = false,
            .has_unsigned = false,
            .transactional_ddl = true,
            .modifies_columns = true,
            .constraint_names_per_table = true,
            .has_with_delete = true,
            .free_query_columns_nullable = false,
            .refuses_nul_in_catalog_names = true,
            .ddl_refuses_hostile_names = false,
            .unknown_namespace_fails = false,
            .transaction_openers = {"BEGIN", "START TRANSACTION ISOLATION LEVEL SERIALIZABLE"},
            .transaction_state_query = "",
            .outside_transaction_state = nullptr,
            .true_reads_as = true,
            .false_reads_as = false,
            .u64_max_reads_as = "18446744073709551615",
            .uuid_is_native = true,
            .missing_table_words = "does not exist",
            .update_without_columns = "UPDATE requires at least one column",
            .update_without_key = "UPDATE requires a primary key filter",
            .missing_ddl_text = kMissingDdl};
}

// Shared by the MySQL, MariaDB and TiDB driver kinds. The server is MariaDb for all three, so the
// expectations describe how that server answers, whichever kind opened the connection. Outside a
// transaction the state query should give 1 for autocommit and 0 for in_transaction.
Engine mysql_engine(std::string name, DriverType kind) {
    return {.name = std::move(name),
            .kind = kind,
            .server = Server::MariaDb,
            .family = Family::MySql,
            .quote_open = '`',
            .quote_close = '`',
            .namespace_label = "database",
            .has_namespaces = true,
            .list_databases_refused = false,
            .listed_namespaces = {"information_schema"},
            .hidden_namespaces = {},
            .hides_pg_pattern = false,
            .namespaces_sorted = false,
            .types = {"BOOLEAN", "DOUBLE", "UUID", "JSON", "BIGINT UNSIGNED"},
            .listed_types = {"int", "varchar", "text"},
            .result_types = {"INT", "VARCHAR"},
            .base_table_type = "BASE TABLE",
            .has_row_counts = true,
            .integer_key_is_rowid = false,
            .has_unsigned = true,
            .transactional_ddl = false,
            .modifies_columns = true,
            .constraint_names_per_table = false,
            .has_with_delete = false,
            .free_query_columns_nullable = false,
            .refuses_nul_in_catalog_names = false,
            .ddl_refuses_hostile_names = true,
            .unknown_namespace_fails = true,
            .transaction_openers = {"BEGIN", "START TRANSACTION", "SET autocommit = 0"},
            .transaction_state_query = "SELECT @@autocommit, @@in_transaction",
            .outside_transaction_state = Json::array({1, 0}),
            .true_reads_as = true,
            .false_reads_as = false,
            .u64_max_reads_as = std::numeric_limits<std::uint64_t>::max(),
            .uuid_is_native = true,
            .missing_table_words = "doesn't exist",
            .update_without_columns = kUpdateShape,
            .update_without_key = kUpdateShape,
            .missing_ddl_text = ""};
}

}  // namespace

// The list is built on the first call and lives until the program ends, so references to it stay
// valid. Building it inside the function also makes it usable while other static objects, such as
// registered test parameters, are being initialised.
const std::vector<Engine>& all_engines() {
    static const std::vector<Engine> engines = {
        sqlite_engine("sqlite", DriverType::Sqlite),
        postgres_engine("postgres", DriverType::Postgres),
        postgres_engine("cockroachdb", DriverType::CockroachDb),
        mysql_engine("mysql", DriverType::MySql),
        mysql_engine("mariadb", DriverType::MariaDb),
        mysql_engine("tidb", DriverType::TiDb),
    };
    return engines;
}

// Keeps one engine per real server, for tests where repeating the run under another driver kind on
// the same server would add nothing. The entries are copies of those in all_engines().
const std::vector<Engine>& server_engines() {
    static const std::vector<Engine> engines = [] {
        std::vector<Engine> picked;
        for (const auto& engine : all_engines())
            if (engine.kind == DriverType::Postgres || engine.kind == DriverType::MariaDb) picked.push_back(engine);
        return picked;
    }();
    return engines;
}

// Supplies the suffix for parameterised test names, so engine names have to be unique and made of
// characters GoogleTest accepts there, such as letters and digits.
std::string engine_name(const testing::TestParamInfo<Engine>& info) { return info.param.name; }

namespace {

// Any server other than Postgres gets the MariaDB prefix, Sqlite included, so callers must deal
// with SQLite before asking for an address.
const char* prefix_of(Server server) { return server == Server::Postgres ? "OSTREL_TEST_PG_" : "OSTREL_TEST_MARIADB_"; }

constexpr const char* kHowToStart =
    "start the test servers with `tests/servers.sh start` and `source build/test-servers.env` before running "
    "the driver tests";

// Looks up the five settings through `get`, so the same checks serve the process environment and
// an env file. `problem` is written only when nullopt is returned. All absent names are gathered
// before giving up: without PORT and CA for Postgres, the text starts "missing OSTREL_TEST_PG_PORT
// OSTREL_TEST_PG_CA: ".
std::optional<ServerAddress> address_from(Server server, const std::function<const char*(const std::string&)>& get,
                                          std::string& problem) {
    const std::string prefix = prefix_of(server);
    std::map<std::string, std::string> values;
    std::vector<std::string> missing;
    for (const char* field : {"HOST", "PORT", "USER", "PASSWORD", "CA"}) {
        const char* value = get(prefix + field);
        // A variable that is set but empty counts as missing, so an empty password is refused too.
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
    // from_chars stops at the first character that is not a digit and still reports success, so
    // the end pointer has to be checked as well. "5432" is accepted, while "5432x" parses 5432,
    // stops at the x and is rejected. A number too large for the port field sets the error code
    // instead.
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    if (error != std::errc() || end != port.data() + port.size()) {
        problem = prefix + "PORT is not a port number: " + port;
        return std::nullopt;
    }
    return address;
}

}  // namespace

std::optional<ServerAddress> server_address(Server server, std::string& problem) {
    return address_from(
        server, [](const std::string& name) { return std::getenv(name.c_str()); }, problem);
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
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test. Comments, blank lines and plain assignments are skipped.
        if (line.rfind(keyword, 0) != 0) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        // Splits at the first equals sign, so a value may itself contain one. For "export
        // OSTREL_TEST_PG_PORT=5432" the sign is at index 26, the name is the 19 characters from
        // index 7, and the rest is the value. A name that appears twice keeps its last value.
        values[line.substr(keyword.size(), equals - keyword.size())] = line.substr(equals + 1);
    }
    return address_from(
        server,
        [&values](const std::string& name) -> const char* {
            // The returned pointer refers to text owned by `values`, which outlives the call;
            // address_from copies it into its own map straight away.
            auto found = values.find(name);
            return found == values.end() ? nullptr : found->second.c_str();
        },
        problem);
}

// Wraps server_address for use in ASSERT_TRUE, so the reason is printed with the failure.
// `address` is left untouched when the settings are incomplete.
testing::AssertionResult configured_server(Server server, ServerAddress& address) {
    std::string problem;
    const auto found = server_address(server, problem);
    if (!found) return testing::AssertionFailure() << problem;
    address = *found;
    return testing::AssertionSuccess();
}

// Leaves the database unset. The command-line path relies on this to fall back to the "postgres"
// database.
ConnectionConfig server_connection(DriverType kind, const std::string& id, const ServerAddress& address,
                                   std::optional<std::string> ssl_mode) {
    ConnectionConfig config;
    config.id = id;
    config.name = id;
    config.driver = kind;
    config.host = address.host;
    config.port = address.port;
    config.username = address.user;
    config.password = address.password;
    config.ssl_mode = std::move(ssl_mode);
    return config;
}

// Both families ask for an encrypted connection, but each spells the mode its own way: "require"
// for Postgres, "required" for the others.
ConnectionConfig connection_config(const Engine& engine, const ServerAddress& address) {
    return server_connection(engine.kind, "suite-" + engine.name, address,
                             engine.family == Family::Postgres ? "require" : "required");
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

// Picks the driver class here because build() takes no pool settings. CockroachDB shares the
// Postgres driver, and the default branch covers the MySQL, MariaDB and TiDB kinds.
DriverHandle build_with_settings(const ConnectionConfig& config, ostrel_lib::db::pool::Settings settings) {
    using namespace ostrel_lib::db;
    switch (config.driver) {
        case DriverType::Sqlite: return sqlite::SqliteDriver::connect(config, settings);
        case DriverType::Postgres:
        case DriverType::CockroachDb: return postgres::PostgresDriver::connect(config, settings);
        default: return mysql::MySqlDriver::connect(config, settings);
    }
}

// Leaves the port at 0 when binding, which makes the kernel choose a free one, then reads the
// choice back with getsockname. The socket is closed before returning, so the port is not
// reserved: it suits tests that need an address where nothing is listening.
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

// The process id separates test processes running at the same time, and the atomic counter
// separates calls within one process. Process 4321 gets "ost_4321_1", then "ost_4321_2". The
// result holds only letters, digits and underscores, so it can be put between quotes in SQL
// without escaping.
std::string unique_name() {
    static std::atomic<int> counter{0};
    return "ost_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// Only AppError is turned into text; any other exception passes through to the test. The
// placeholder returned on success lets a comparison with the expected message fail readably.
std::string failure_text(const std::function<void()>& call) {
    try {
        call();
    } catch (const AppError& error) {
        return error.display();
    }
    return "<no error>";
}

// False covers two outcomes: the call succeeded, or it failed with a different kind.
bool fails_with_kind(const std::function<void()>& call, ErrorKind kind) {
    try {
        call();
    } catch (const AppError& error) {
        return error.kind() == kind;
    }
    return false;
}

AppError failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const AppError& error) {
        return error;
    }
    ADD_FAILURE() << "the call did not fail";
    return AppError::database("<no error>");
}

// ---- Scratch ----------------------------------------------------------------

namespace {

// A scratch namespace is a schema in the Postgres family and a database in the MySQL family, each
// with its own identifier quotes. SQLite does not come through here, as its scratch file is the
// namespace.
std::string create_statement(Family family, const std::string& name) {
    return family == Family::Postgres ? "CREATE SCHEMA \"" + name + "\"" : "CREATE DATABASE `" + name + "`";
}

// Postgres refuses to drop a schema that still holds objects unless CASCADE is given; MySQL-family
// servers remove the tables along with the database.
std::string drop_statement(Family family, const std::string& name) {
    return family == Family::Postgres ? "DROP SCHEMA IF EXISTS \"" + name + "\" CASCADE"
                                      : "DROP DATABASE IF EXISTS `" + name + "`";
}

}  // namespace

// Every failure path records a test failure and leaves driver_ empty, which the destructor reads
// as "nothing was created on the server".
Scratch::Scratch(const Engine& engine) : engine_(engine), db_(unique_name()) {
    if (engine.server == Server::Sqlite) {
        // mkdtemp overwrites the six X characters in place with a unique suffix, so it needs a
        // writable string, and `pattern` holds the real path afterwards.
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
        if (engine.server != Server::Sqlite) driver->execute_query(create_statement(engine.family, db_), std::nullopt);
        // Stored only after the CREATE statement succeeded. If that statement throws, driver_
        // stays empty and the destructor does not try to drop a namespace that was not made.
        driver_ = std::move(driver);
    } catch (const AppError& error) {
        ADD_FAILURE() << "cannot open " << engine.name << ": " << error.display();
    }
}

// The order matters: the drop needs the open driver, and the driver is released before the
// directory holding its SQLite file is removed. AppError is caught because an exception leaving a
// destructor would end the whole test process.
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
        // The error_code overload reports file system errors through its argument instead of
        // throwing, so a directory that cannot be removed does not disturb the test result.
        std::error_code ignored;
        fs::remove_all(sqlite_dir_, ignored);
    }
}

// Opens a second, independent driver on the same config, for example to watch one connection from
// another. It does not create or drop the namespace, which remains the job of this Scratch.
DriverHandle Scratch::another_driver(std::optional<ostrel_lib::db::pool::Settings> settings) const {
    return settings ? build_with_settings(config_, *settings) : build(config_);
}

QueryResult Scratch::run(const std::string& sql) const { return driver_->execute_query(sql, db_); }

// Runs the statements in order and stops at the first that throws; those before it have already
// taken effect.
void Scratch::run_all(const std::vector<std::string>& statements) const {
    for (const auto& statement : statements) run(statement);
}

// Rows are sorted by their first column, so tests can compare them without depending on the order
// the engine returns.
std::vector<Json> Scratch::rows(const std::string& table) const {
    return sorted_rows(driver_->get_rows(db_, table, 1000, 0, {}).rows());
}

namespace {

// Runs a program with extra environment entries and gives its standard
// output; the exit status goes to `status`.
std::string captured_output(const std::vector<std::string>& args, const std::vector<std::string>& env, int& status) {
    int out[2];
    if (::pipe(out) != 0) {
        status = -1;
        return {};
    }
    // Everything the child needs is built before the fork: other threads of
    // this process may hold the allocator's lock.
    std::vector<char*> argv;
    // These pointers borrow from `args`, which must stay alive and unchanged until the exec. The
    // const_cast is needed only because exec takes non-const pointers.
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    // Inherited entries go after the ones given by the caller, so a lookup that takes the first
    // match finds the caller's value when a name occurs twice.
    for (char** inherited = environ; *inherited != nullptr; ++inherited) envp.push_back(*inherited);
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    // The child sends its standard output into the pipe and becomes the client; standard error is
    // still shared with the test. _exit is reached only if the exec fails, and skips the exit
    // handlers and buffered output copied from the parent. Its status 127 is the shell's usual
    // code for a command that was not found.
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    // read returns 0 only when no write end is open, which is why the parent closed its own copy
    // first. Draining the pipe before waitpid also matters: a client with more output than the
    // pipe can hold would block, and the parent would wait for it forever.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    int wait_status = 0;
    ::waitpid(child, &wait_status, 0);
    // A client killed by a signal has no exit code and is reported as -1.
    status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return text;
}

}  // namespace

std::string Scratch::client(const std::string& sql) const { return client_as(config_, sql); }

// Runs SQL through the engine's own client with the given config, which may differ from the one
// this Scratch uses, for instance in its user. On the servers the session still starts in this
// Scratch's namespace. All three clients are set to print tab-separated rows without headings, so
// tests can compare the output the same way.
std::string Scratch::client_as(const ConnectionConfig& config, const std::string& sql) const {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const auto port = std::to_string(config.port);
    switch (engine_.server) {
        case Server::Sqlite: args = {"sqlite3", "-batch", "-separator", "\t", *config.file_path, sql}; break;
        case Server::Postgres:
            // psql runs both -c commands in one session, so the search path set by the first
            // applies to the second. ON_ERROR_STOP gives a failed statement a non-zero exit
            // status, and -q keeps the SET from adding a line to the output.
            args = {"psql",
                    "-X",
                    "-q",
                    "-A",
                    "-t",
                    "-F",
                    "\t",
                    "-v",
                    "ON_ERROR_STOP=1",
                    "-c",
                    "SET search_path TO \"" + db_ + "\"",
                    "-c",
                    sql};
            // The connection details travel in libpq's environment variables, which keeps the
            // password off the command line. The database falls back to "postgres" because db_
            // names a schema here, not a database.
            env = {"PGHOST=" + config.host,
                   "PGPORT=" + port,
                   "PGUSER=" + config.username,
                   "PGPASSWORD=" + config.password,
                   "PGDATABASE=" + config.database.value_or("postgres"),
                   "PGSSLMODE=require",
                   "PGCONNECT_TIMEOUT=10"};
            break;
        case Server::MariaDb:
            args = {"mariadb", "--batch", "--skip-column-names", "--ssl", "-h", config.host, "-P",
                    port,      "-u",      config.username,       "-D",    db_,  "-e",        sql};
            env = {"MYSQL_PWD=" + config.password};
            break;
    }
    int status = 0;
    std::string output = captured_output(args, env, status);
    // A failed client marks the test as failed but does not stop it; whatever was printed is still
    // returned.
    EXPECT_EQ(status, 0) << args.front() << " failed on: " << sql;
    return output;
}

// Orders by the first column only. The sort is stable, so rows with equal first values keep their
// incoming order: [2,"b"], [1,"x"], [2,"a"] becomes [1,"x"], [2,"b"], [2,"a"].
std::vector<Json> sorted_rows(std::vector<Json> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) { return a.at(0) < b.at(0); });
    return rows;
}

// Takes the first column of each row and sorts it, keeping duplicates: rows starting with 3, 1 and
// 3 give 1, 3, 3.
std::vector<Json> first_values(const std::vector<Json>& rows) {
    std::vector<Json> values;
    for (const auto& row : rows) values.push_back(row.at(0));
    std::sort(values.begin(), values.end());
    return values;
}

}  // namespace ostrel_test
