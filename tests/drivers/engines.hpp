#pragma once
// The engines the shared driver suite runs on, the servers behind them
// (started by tests/servers.sh) and a scratch database per test.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "db/driver.hpp"
#include "db/pool/pool.hpp"
#include "db/types/records.hpp"
#include "error.hpp"
#include "json.hpp"

namespace ostrel_test {

using ostrel_lib::AppError;
using ostrel_lib::Json;
using ostrel_lib::db::DriverHandle;
using ostrel_lib::db::types::ConnectionConfig;
using ostrel_lib::db::types::DriverType;

// The SQL dialect an engine speaks; what differs between engines follows it.
enum class Family { MySql, Postgres, Sqlite };
// The process that answers.
enum class Server { Sqlite, Postgres, MariaDb };

// Column types written the way the dialect spells them in CREATE TABLE.
struct TypeWords {
    std::string boolean, real, uuid, json, unsigned_big;
};

// An engine and what the shared suite expects of it: a new engine is one
// more of these, not one more branch in every test.
struct Engine {
    std::string name;  // also the test name suffix
    DriverType kind;
    Server server;
    Family family;

    char quote_open;  // around a name in the dialect's own SQL
    char quote_close;
    // The label the `database` argument is validated and refused with.
    std::string namespace_label;
    // False where the `database` argument is ignored (one file per connection).
    bool has_namespaces;
    // list_databases: refused by the server the kind speaks to; the names it
    // lists and hides besides the scratch one; names matching pg_ hidden; in order.
    bool list_databases_refused;
    std::vector<std::string> listed_namespaces;
    std::vector<std::string> hidden_namespaces;
    bool hides_pg_pattern;
    bool namespaces_sorted;
    TypeWords types;
    // As list_columns names INTEGER, VARCHAR(20) and TEXT columns.
    std::vector<std::string> listed_types;
    // As a page's columns name INTEGER and VARCHAR columns.
    std::vector<std::string> result_types;
    std::string base_table_type;  // list_tables' kind of a table
    bool has_row_counts;          // list_tables gives a table's row statistic
    bool integer_key_is_rowid;    // a lone INTEGER PRIMARY KEY is filled by the database
    bool has_unsigned;            // BIGINT UNSIGNED, exact above the signed range
    // A failing ALTER leaves the column as it was.
    bool transactional_ddl;
    bool modifies_columns;              // modify_column is supported at all
    bool constraint_names_per_table;    // two tables may use one constraint name
    bool has_with_delete;               // WITH ... DELETE
    bool free_query_columns_nullable;   // a free SELECT's columns are reported nullable
    bool refuses_nul_in_catalog_names;  // a NUL in a bound catalog name is refused
    bool ddl_refuses_hostile_names;     // get_table_ddl validates the table name itself
    bool unknown_namespace_fails;       // a free query into a missing namespace is an error
    // Statements that leave a connection inside a transaction (one of
    // SQLite's writes the row 99 inside it, which must not stay).
    std::vector<std::string> transaction_openers;
    // Asks a connection whether it is inside a transaction, and the answer
    // outside one; empty where the suite has no such question.
    std::string transaction_state_query;
    Json outside_transaction_state;

    // How the kinds table reads back: booleans, a u64 maximum, a UUID
    // written in capitals.
    Json true_reads_as;
    Json false_reads_as;
    Json u64_max_reads_as;
    bool uuid_is_native;  // read back in lower case

    // Texts of the engine's errors and refusals.
    std::string missing_table_words;  // inside the server's text for an unknown table
    std::string update_without_columns;
    std::string update_without_key;
    // get_table_ddl of an unknown table; empty where it is the server's
    // error (holding missing_table_words).
    std::string missing_ddl_text;

    std::string quoted(const std::string& name) const { return quote_open + name + quote_close; }
};

// sqlite, postgres, cockroachdb (over PostgreSQL), mysql, mariadb and tidb
// (over MariaDB).
const std::vector<Engine>& all_engines();
// The two engines with a real server, for the pool and crash tests.
const std::vector<Engine>& server_engines();
std::string engine_name(const testing::TestParamInfo<Engine>& info);
// gtest's description of a parameter in failure messages.
inline void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.name; }

struct ServerAddress {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::string ca_file;
};

// Reads OSTREL_TEST_PG_* or OSTREL_TEST_MARIADB_* (or, for a private
// server, the env file tests/servers.sh wrote). On failure `problem` says
// what is missing and how to get it.
std::optional<ServerAddress> server_address(Server server, std::string& problem);
std::optional<ServerAddress> address_from_env_file(Server server, const std::filesystem::path& env_file,
                                                   std::string& problem);
// Sets `address` to the server's; otherwise fails, saying what is missing
// and how to start it (for ASSERT_TRUE).
testing::AssertionResult configured_server(Server server, ServerAddress& address);

// A saved connection of `kind` under `id` to that server, in the TLS mode
// given (none: the driver's own default), with no database.
ConnectionConfig server_connection(DriverType kind, const std::string& id, const ServerAddress& address,
                                   std::optional<std::string> ssl_mode = std::nullopt);
// A saved connection of the engine's kind for that server (TLS on, no
// database: the tests name theirs in every call).
ConnectionConfig connection_config(const Engine& engine, const ServerAddress& address);
// What a failed TLS set-up says before its reason, on either client library.
inline constexpr const char* kTlsFailureText =
    "Database error: error occurred while attempting to establish a TLS connection: ";
ConnectionConfig sqlite_config(const std::string& file_path);

// Through the connection factory, as the app builds it.
DriverHandle build(const ConnectionConfig& config);
// The base driver of the engine's family with test pool settings.
DriverHandle build_with_settings(const ConnectionConfig& config, ostrel_lib::db::pool::Settings settings);

// "ost_<pid>_<n>": unique across the test processes that run side by side.
std::string unique_name();

// Under the sanitizers a TLS connection set-up takes several times longer
// (the MariaDB client library loads the system's root certificates for each,
// and set-ups at once queue on the TLS library's locks). A test's shortened
// limit that must also cover opening connections is this many times longer
// in that build.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_TEST_SANITIZED 1
#endif
#endif
#ifdef OSTREL_TEST_SANITIZED
inline constexpr int kConnectSlowdown = 4;
#else
inline constexpr int kConnectSlowdown = 1;
#endif

// A loopback port nothing listens on (the kernel's pick, released again).
std::uint16_t unused_loopback_port();

// The text a call fails with ("<no error>" when it succeeds).
std::string failure_text(const std::function<void()>& call);
bool fails_with_kind(const std::function<void()>& call, ostrel_lib::ErrorKind kind);
// The error a call fails with; fails the running test (going on) when it
// succeeds.
AppError failure_of(const std::function<void()>& call);

// A database (MySQL family), schema (PostgreSQL family) or file (SQLite) of
// one test, dropped at the end, and a driver onto it.
class Scratch {
public:
    // Fails the running test (fatally) when the server is not configured.
    explicit Scratch(const Engine& engine);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    bool ready() const { return driver_ != nullptr; }
    const Engine& engine() const { return engine_; }
    Family family() const { return engine_.family; }
    // The name to pass as `database` to the driver operations.
    const std::string& db() const { return db_; }
    ostrel_lib::db::DatabaseDriver& driver() const { return *driver_; }
    const DriverHandle& handle() const { return driver_; }
    const ConnectionConfig& config() const { return config_; }
    // A second driver (its own pool) onto the same database.
    DriverHandle another_driver(std::optional<ostrel_lib::db::pool::Settings> settings = std::nullopt) const;

    // Free SQL run inside the scratch database.
    ostrel_lib::db::types::QueryResult run(const std::string& sql) const;
    void run_all(const std::vector<std::string>& statements) const;
    // Rows of a table (first column ascending), through get_rows.
    std::vector<Json> rows(const std::string& table) const;
    // What the server itself answers to `sql` inside the scratch database,
    // asked through its own command-line client (psql, mariadb, sqlite3):
    // one line per row, the values separated by tabs. Fails the test when
    // the client fails.
    std::string client(const std::string& sql) const;
    // The same, as another login or in another database of the server.
    std::string client_as(const ConnectionConfig& config, const std::string& sql) const;

private:
    Engine engine_;
    ConnectionConfig config_;
    std::string db_;
    std::filesystem::path sqlite_dir_;
    DriverHandle driver_;
};

// A test run once for each engine, in a scratch database of its own.
class ScratchSuite : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<Scratch>(GetParam());
        ASSERT_TRUE(scratch_->ready()) << "no driver for " << GetParam().name;
    }
    void TearDown() override { scratch_.reset(); }

    Scratch& s() const { return *scratch_; }
    ostrel_lib::db::DatabaseDriver& d() const { return scratch_->driver(); }
    const std::string& db() const { return scratch_->db(); }
    const Engine& e() const { return GetParam(); }

private:
    std::unique_ptr<Scratch> scratch_;
};

// Sorts rows by their first value (the order paging gives is the server's).
std::vector<Json> sorted_rows(std::vector<Json> rows);
// The first value of each row, sorted.
std::vector<Json> first_values(const std::vector<Json>& rows);

}  // namespace ostrel_test
