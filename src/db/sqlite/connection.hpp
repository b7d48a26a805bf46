#pragma once
// One SQLite connection as the pool lends it, and the prepared statement that
// runs on it. Text always travels with its length; a table lock held by
// another connection of a shared in-memory database is waited out like a
// busy file. A statement that waits for another program's lock on the file
// waits in the driver's own busy handler, which the close of the connection
// ends at once.
#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "db/free_queries/free_queries.hpp"
#include "db/pool/pool.hpp"

namespace ostrel_lib::db::sqlite {

// How long a statement waits for another connection's lock before it fails.
inline constexpr int kBusyTimeoutMs = 5000;

// How many statements of the process wait for another connection's lock on
// their file just now.
std::size_t statements_waiting_for_locks();

class SqliteConnection final : public pool::Connection {
public:
    // Opens the "file:" URI; throws AppError::database with SQLite's text.
    // Reads the schema once, so a file that is not a database fails here.
    static std::unique_ptr<SqliteConnection> open(const std::string& uri, bool read_only);
    ~SqliteConnection() override;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    bool ping() override;
    // A local file: nothing can go away between two statements.
    bool looks_open() override { return true; }
    // Outside autocommit (a user's BEGIN left open) the connection must not
    // be lent again: later edits would join that transaction and be lost.
    bool reusable() override;
    // From now on, notes each PRAGMA, ATTACH and DETACH prepared on this
    // connection: their effects last as long as the connection does.
    void watch_session_changes();
    // True when nothing was noted (the watch then ends); a connection whose
    // session was changed is closed instead of being lent again.
    bool reset_session() override;

    // Ends, from another thread, what a free query on this connection waits
    // on: its running statement, or its wait for another connection's lock.
    void interrupt();

    sqlite3* handle() const { return db_; }
    [[noreturn]] void fail() const;

private:
    explicit SqliteConnection(sqlite3* db) : db_(db) {}
    static int on_busy(void* connection, int attempts);
    // One pause before SQLite tries the lock again; false when the busy
    // timeout has passed or what waits was ended.
    bool wait_while_busy(int attempts);
    void wake();

    sqlite3* db_;
    bool session_changed_ = false;
    pool::Clock::time_point busy_since_{};
    std::mutex busy_mutex_;
    std::condition_variable busy_woken_;
};

// The free query this thread runs, for as long as this lives: its waits for
// another connection's lock (opening a connection, its statements) end once
// it is ended. A command's waits end with the command without this.
class FreeQueryOnThread {
public:
    explicit FreeQueryOnThread(const free_queries::FreeQuery& query);
    ~FreeQueryOnThread();
    FreeQueryOnThread(const FreeQueryOnThread&) = delete;
    FreeQueryOnThread& operator=(const FreeQueryOnThread&) = delete;

private:
    const free_queries::FreeQuery* outer_;
};

class Statement {
public:
    // Prepares `sql`, which must hold exactly one statement.
    Statement(SqliteConnection& connection, std::string_view sql);
    // Prepares the first statement of `script` from `position` on and moves
    // `position` past it; none when only white space and comments are left.
    static std::optional<Statement> prepare_next(SqliteConnection& connection, const std::string& script,
                                                 std::size_t& position);

    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    sqlite3_stmt* get() const { return stmt_; }
    SqliteConnection& connection() const { return *connection_; }

    // Parameters are bound in order, starting at the first.
    void bind_null();
    void bind_int64(std::int64_t value);
    void bind_double(double value);
    void bind_text(std::string_view text);
    void bind_blob(std::string_view bytes);

    // True when a row is ready, false when the statement has finished.
    bool step();
    // Runs the statement to its end, discarding any rows.
    void run();

private:
    Statement(SqliteConnection& connection, sqlite3_stmt* stmt) : connection_(&connection), stmt_(stmt) {}
    void check_bind(int rc) const;

    SqliteConnection* connection_;
    sqlite3_stmt* stmt_;
    int next_parameter_ = 1;
    bool produced_row_ = false;
};

// Refuses SQL text that a C string would cut short.
void refuse_nul(std::string_view sql, const char* what);

}  // namespace ostrel_lib::db::sqlite
