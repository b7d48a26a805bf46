// Construction and the connection test.
#include "db/sqlite/driver.hpp"

#include <atomic>
#include <utility>

#include "db/sqlite/options.hpp"

namespace ostrel_lib::db::sqlite {

namespace {

// Each driver's memory database gets a name of its own: connections opened
// with the same shared-cache name share one database.
std::string next_memory_uri() {
    // Static and atomic, so drivers connecting at once on different threads still draw different
    // numbers; fetch_add returns the old value, so the first name ends in 1.
    static std::atomic<std::uint64_t> next{0};
    return "file:ostrel-mem-" + std::to_string(next.fetch_add(1) + 1) + "?mode=memory&cache=shared";
}

}  // namespace

std::string quoted_name(std::string_view name) { return sql::quote_ident(name, U'"', U'"'); }

std::shared_ptr<SqliteDriver> SqliteDriver::connect(const types::ConnectionConfig& config) {
    return connect(config, pool::Settings{});
}

std::shared_ptr<SqliteDriver> SqliteDriver::connect(const types::ConnectionConfig& config, pool::Settings settings) {
    // Only two absent fields are refused here: a present but empty string passes, and file_path
    // wins when both are set.
    if (!config.file_path && !config.database) throw AppError::invalid_input("SQLite file path is required");
    std::string path = config.file_path ? *config.file_path : *config.database;
    OpenTarget target = parse_connection_text("sqlite:" + path);
    std::unique_ptr<SqliteConnection> keeper;
    if (target.in_memory) {
        // Must come before the opener below copies the URI, or pooled connections would open a
        // different database from the keeper's.
        target.uri = next_memory_uri();
        keeper = SqliteConnection::open(target.uri, false);
    }
    // Captures copies, since the pool calls this after `target` is gone; the time point is unused.
    pool::Opener opener = [uri = target.uri, read_only = target.read_only](pool::Clock::time_point) {
        return std::unique_ptr<pool::Connection>(SqliteConnection::open(uri, read_only));
    };
    pool::Pool pool = pool::open_pool(std::move(opener), settings);
    return std::shared_ptr<SqliteDriver>(new SqliteDriver(std::move(path), std::move(keeper), std::move(pool)));
}

// pool_ is declared after memory_keeper_, so it is destroyed first and the keeper outlasts it.
SqliteDriver::SqliteDriver(std::string db_path, std::unique_ptr<SqliteConnection> memory_keeper, pool::Pool pool)
    : db_path_(std::move(db_path)), memory_keeper_(std::move(memory_keeper)), pool_(std::move(pool)) {}

SqliteDriver::~SqliteDriver() = default;

void SqliteDriver::test_connection() {
    auto lease = pool_->acquire();
    // The temporary Statement is destroyed when this line ends, before the lease it borrows from.
    Statement(lease.as<SqliteConnection>(), "SELECT 1").run();
}

}  // namespace ostrel_lib::db::sqlite
