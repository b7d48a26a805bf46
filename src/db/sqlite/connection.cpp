// The SQLite connection and statement the pool lends, with the waits for
// shared-cache locks and the notes of what a statement leaves behind.
#include "db/sqlite/connection.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <utility>

#include "error.hpp"

namespace ostrel_lib::db::sqlite {

namespace {

// Connections of one shared-cache memory database lock tables rather than a
// file; SQLite reports that as SQLITE_LOCKED_SHAREDCACHE at once, without the
// busy handler. The unlock notification lets the statement wait instead.
struct UnlockWait {
    std::mutex mutex;
    std::condition_variable unlocked;
    bool fired = false;
};

void on_unlock(void** args, int count) {
    for (int i = 0; i < count; ++i) {
        auto* wait = static_cast<UnlockWait*>(args[i]);
        std::lock_guard guard(wait->mutex);
        wait->fired = true;
        wait->unlocked.notify_all();
    }
}

// SQLite's own pauses between two tries of a busy lock, so a lock let go is
// noticed as soon as with its busy timeout.
constexpr std::chrono::milliseconds kBusyPauses[] = {
    std::chrono::milliseconds(1),  std::chrono::milliseconds(2),  std::chrono::milliseconds(5),
    std::chrono::milliseconds(10), std::chrono::milliseconds(15), std::chrono::milliseconds(20),
    std::chrono::milliseconds(25), std::chrono::milliseconds(25), std::chrono::milliseconds(25),
    std::chrono::milliseconds(50), std::chrono::milliseconds(50), std::chrono::milliseconds(100)};

std::atomic<std::size_t> waiting_for_locks{0};
thread_local const free_queries::FreeQuery* thread_free_query = nullptr;

struct CountedWait {
    CountedWait() { waiting_for_locks.fetch_add(1); }
    ~CountedWait() { waiting_for_locks.fetch_sub(1); }
    CountedWait(const CountedWait&) = delete;
    CountedWait& operator=(const CountedWait&) = delete;
};

bool locked_by_other_connection(sqlite3* db) { return sqlite3_extended_errcode(db) == SQLITE_LOCKED_SHAREDCACHE; }

// False when waiting would deadlock or the lock outlasts the busy timeout.
bool wait_for_unlock(sqlite3* db) {
    UnlockWait wait;
    if (sqlite3_unlock_notify(db, on_unlock, &wait) != SQLITE_OK) return false;
    std::unique_lock guard(wait.mutex);
    if (wait.unlocked.wait_for(guard, std::chrono::milliseconds(kBusyTimeoutMs), [&] { return wait.fired; }))
        return true;
    // The callback takes SQLite's lock before ours; cancel without holding ours.
    guard.unlock();
    sqlite3_unlock_notify(db, nullptr, nullptr);
    return false;
}

// What a statement can leave on its connection for later commands to find.
// A temporary table or view of a table's name hides that table from every
// later page and edit, and a temporary trigger fires on their writes; only
// closing the connection takes them away.
bool outlives_statement(int action) {
    switch (action) {
        case SQLITE_PRAGMA:
        case SQLITE_ATTACH:
        case SQLITE_DETACH:
        case SQLITE_CREATE_TEMP_TABLE:
        case SQLITE_CREATE_TEMP_VIEW:
        case SQLITE_CREATE_TEMP_TRIGGER:
        case SQLITE_CREATE_TEMP_INDEX: return true;
        default: return false;
    }
}

// An authorizer that allows everything and notes what outlives a statement.
// The third text names the schema an object is made in: a virtual table made
// in "temp" outlives it as well.
int note_session_change(void* changed, int action, const char*, const char*, const char* schema, const char*) {
    const bool temp_module = action == SQLITE_CREATE_VTABLE && schema != nullptr && std::string_view(schema) == "temp";
    if (outlives_statement(action) || temp_module) *static_cast<bool*>(changed) = true;
    return SQLITE_OK;
}

int checked_length(std::string_view sql) {
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) throw AppError::invalid_input("SQL text is too long");
    return static_cast<int>(sql.size());
}

// Prepares the first statement of `sql`; `consumed` tells how far it reached.
// With `terminated`, the byte after `sql` is a NUL: SQLite is given the text
// with it and parses in place; otherwise it copies the whole of `sql` first.
sqlite3_stmt* prepare(SqliteConnection& connection, std::string_view sql, bool terminated, std::size_t& consumed) {
    sqlite3* db = connection.handle();
    const int length = checked_length(sql) + (terminated ? 1 : 0);
    for (;;) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql.data(), length, &stmt, &tail);
        if (rc == SQLITE_OK) {
            consumed = tail ? std::min(static_cast<std::size_t>(tail - sql.data()), sql.size()) : sql.size();
            return stmt;
        }
        const std::string message = bounded_error_text(sqlite3_errmsg(db));
        if (!locked_by_other_connection(db) || !wait_for_unlock(db)) throw AppError::database(message);
    }
}

}  // namespace

std::size_t statements_waiting_for_locks() { return waiting_for_locks.load(); }

void refuse_nul(std::string_view sql, const char* what) {
    if (sql.find('\0') != std::string_view::npos)
        throw AppError::invalid_input(std::string(what) + " contains a NUL byte, which SQLite does not accept");
}

// ---- SqliteConnection ---------------------------------------------------------

std::unique_ptr<SqliteConnection> SqliteConnection::open(const std::string& uri, bool read_only) {
    const int access = read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(uri.c_str(), &db, access | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? bounded_error_text(sqlite3_errmsg(db)) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw AppError::database(std::move(message));
    }
    std::unique_ptr<SqliteConnection> connection(new SqliteConnection(db));
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_handler(db, &SqliteConnection::on_busy, connection.get());
    // A double-quoted name that matches no column must be an error, never a
    // text literal: otherwise a key naming a missing column deletes every row.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    Statement(*connection, "SELECT 1 FROM sqlite_master LIMIT 0").run();
    return connection;
}

SqliteConnection::~SqliteConnection() { sqlite3_close_v2(db_); }

bool SqliteConnection::ping() { return sqlite3_exec(db_, "SELECT 1", nullptr, nullptr, nullptr) == SQLITE_OK; }

bool SqliteConnection::reusable() { return sqlite3_get_autocommit(db_) != 0; }

void SqliteConnection::watch_session_changes() { sqlite3_set_authorizer(db_, note_session_change, &session_changed_); }

bool SqliteConnection::reset_session() {
    sqlite3_set_authorizer(db_, nullptr, nullptr);
    return !session_changed_;
}

int SqliteConnection::on_busy(void* connection, int attempts) {
    return static_cast<SqliteConnection*>(connection)->wait_while_busy(attempts) ? 1 : 0;
}

// SQLite's own busy timeout sleeps through the close of the connection: a
// page, an edit or a free query behind another program's transaction would
// answer only when the timeout has passed.
bool SqliteConnection::wait_while_busy(int attempts) {
    const auto now = pool::Clock::now();
    if (attempts == 0) busy_since_ = now;
    const auto until = busy_since_ + std::chrono::milliseconds(kBusyTimeoutMs);
    if (now >= until) return false;
    const auto pause =
        kBusyPauses[std::min<std::size_t>(static_cast<std::size_t>(attempts), std::size(kBusyPauses) - 1)];
    const CountedWait counted;
    const free_queries::CommandWait closing([this] { wake(); }, free_queries::Sends::Nothing);
    const auto ended = [&] { return closing.ended() || (thread_free_query != nullptr && thread_free_query->ended()); };
    std::unique_lock guard(busy_mutex_);
    busy_woken_.wait_until(guard, std::min(until, now + pause), ended);
    return !ended();
}

void SqliteConnection::wake() {
    std::lock_guard guard(busy_mutex_);
    busy_woken_.notify_all();
}

void SqliteConnection::interrupt() {
    sqlite3_interrupt(db_);
    wake();
}

void SqliteConnection::fail() const { throw AppError::database(bounded_error_text(sqlite3_errmsg(db_))); }

FreeQueryOnThread::FreeQueryOnThread(const free_queries::FreeQuery& query) : outer_(thread_free_query) {
    thread_free_query = &query;
}

FreeQueryOnThread::~FreeQueryOnThread() { thread_free_query = outer_; }

// ---- Statement ------------------------------------------------------------------

Statement::Statement(SqliteConnection& connection, std::string_view sql) : connection_(&connection) {
    refuse_nul(sql, "SQL text");
    std::size_t consumed = 0;
    stmt_ = prepare(connection, sql, false, consumed);
    if (!stmt_) throw AppError::database("SQL text holds no statement");
}

std::optional<Statement> Statement::prepare_next(SqliteConnection& connection, const std::string& script,
                                                 std::size_t& position) {
    // Each statement is prepared from the rest of the script in place: a copy
    // of the rest per statement would make a long script cost the square of
    // its length.
    while (position < script.size()) {
        const std::string_view rest = std::string_view(script).substr(position);
        std::size_t consumed = 0;
        sqlite3_stmt* stmt = prepare(connection, rest, true, consumed);
        position += consumed;
        if (stmt) return Statement(connection, stmt);
        if (consumed == 0) break;
    }
    return std::nullopt;
}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      next_parameter_(other.next_parameter_),
      produced_row_(other.produced_row_) {}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::check_bind(int rc) const {
    if (rc != SQLITE_OK) connection_->fail();
}

void Statement::bind_null() { check_bind(sqlite3_bind_null(stmt_, next_parameter_++)); }

void Statement::bind_int64(std::int64_t value) { check_bind(sqlite3_bind_int64(stmt_, next_parameter_++, value)); }

void Statement::bind_double(double value) { check_bind(sqlite3_bind_double(stmt_, next_parameter_++, value)); }

void Statement::bind_text(std::string_view text) {
    check_bind(sqlite3_bind_text64(stmt_, next_parameter_++, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind_blob(std::string_view bytes) {
    check_bind(sqlite3_bind_blob64(stmt_, next_parameter_++, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

bool Statement::step() {
    sqlite3* db = connection_->handle();
    for (;;) {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            produced_row_ = true;
            return true;
        }
        if (rc == SQLITE_DONE) return false;
        const std::string message = bounded_error_text(sqlite3_errmsg(db));
        // Table locks are taken when a statement starts, so only a statement
        // that has produced nothing yet is started again.
        if (produced_row_ || !locked_by_other_connection(db) || !wait_for_unlock(db)) throw AppError::database(message);
        sqlite3_reset(stmt_);
    }
}

void Statement::run() {
    while (step()) {
    }
}

}  // namespace ostrel_lib::db::sqlite
