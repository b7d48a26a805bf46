// Table pages and free queries: the two operations that answer rows.
#include <algorithm>
#include <chrono>
#include <optional>

#include "db/guards/guards.hpp"
#include "db/sqlite/driver.hpp"
#include "db/sqlite/values.hpp"
#include "db/results/timing.hpp"
#include "db/results/column_flags.hpp"

namespace ostrel_lib::db::sqlite {

namespace {

using Clock = std::chrono::steady_clock;

// The changes of one statement itself: sqlite3_changes keeps the count of the
// last data-changing statement, so it is read only when this one changed rows.
template <class Step>
std::uint64_t counting_changes(Statement& statement, Step step) {
    sqlite3* db = statement.connection().handle();
    const auto before = sqlite3_total_changes64(db);
    step();
    return sqlite3_total_changes64(db) == before ? 0 : static_cast<std::uint64_t>(sqlite3_changes64(db));
}

// Ends a transaction the user's text left open; true when there was one.
bool roll_back_left_open(SqliteConnection& connection) {
    if (sqlite3_get_autocommit(connection.handle()) != 0) return false;
    try {
        Statement(connection, "ROLLBACK").run();
    } catch (const AppError&) {
        // Still inside it, the connection is closed instead of lent again.
    }
    return true;
}

// An interrupt that comes while no statement runs is lost (the next step
// clears it): while a free query runs, SQLite itself asks now and then
// whether the query was ended, and stops the statement if so.
class StopOnceEnded {
public:
    StopOnceEnded(sqlite3* handle, const free_queries::FreeQuery& query) : handle_(handle) {
        sqlite3_progress_handler(handle, kInstructionsBetweenChecks, &ended,
                                 const_cast<free_queries::FreeQuery*>(&query));
    }
    ~StopOnceEnded() { sqlite3_progress_handler(handle_, 0, nullptr, nullptr); }
    StopOnceEnded(const StopOnceEnded&) = delete;
    StopOnceEnded& operator=(const StopOnceEnded&) = delete;

private:
    // Often enough that a statement stops within a millisecond, rarely
    // enough that asking costs nothing measurable.
    static constexpr int kInstructionsBetweenChecks = 1000;
    static int ended(void* query) { return static_cast<const free_queries::FreeQuery*>(query)->ended() ? 1 : 0; }

    sqlite3* handle_;
};

// The rows of one statement that answers columns (a SELECT, a PRAGMA that
// reads, a RETURNING); one without rows still names its columns, so the page
// shows their headers.
void fetch_statement(Statement& statement, FetchedRows& fetched) {
    fetch_rows(statement, fetched);
    if (fetched.columns.empty()) fetched.columns = declared_columns(statement.get());
}

// How far a script of statements got: how many ran to their end, and how
// many of the first ones are committed (each one that ended outside a
// transaction committed all before it, which no later failure undoes).
struct ScriptRun {
    std::size_t ran = 0;
    std::size_t committed = 0;
};

// Every statement of the query in turn, each prepared once the one before it
// ran (it may name a table that one made), counting the rows they change;
// none starts once the query was ended. The query answers the rows of its
// last statement that answers columns, as the sqlite3 shell ends on them:
// a later one's rows replace an earlier one's.
void run_free_query(SqliteConnection& connection, const std::string& text, const free_queries::FreeQuery& query,
                    Clock::time_point started, QueryResult& result, ScriptRun& script) {
    std::size_t position = 0;
    std::optional<FetchedRows> answer;
    Clock::duration converting{};
    query.refuse_if_ended();
    std::optional<Statement> statement = Statement::prepare_next(connection, text, position);
    while (statement) {
        if (sqlite3_column_count(statement->get()) > 0) {
            if (answer) converting += answer->converting;
            answer.emplace();
            result.affected_rows += counting_changes(*statement, [&] { fetch_statement(*statement, *answer); });
        } else {
            result.affected_rows += counting_changes(*statement, [&] { statement->run(); });
        }
        ++script.ran;
        if (sqlite3_get_autocommit(connection.handle()) != 0) script.committed = script.ran;
        statement.reset();
        query.refuse_if_ended();
        if (auto next = Statement::prepare_next(connection, text, position)) statement.emplace(std::move(*next));
    }
    if (answer) converting += answer->converting;
    result.execution_time_ms = results::whole_millis(Clock::now() - started - converting);
    if (answer) answer->finish(result);
}

// SQLite compares names without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b) {
    const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// A filter's value as its column takes it: in a column declared BLOB, the
// X'…' form its cells are shown in is the bytes it shows, as that literal
// would be in the server's own WHERE; every other value (and a LIKE
// pattern) is its text, which the column's affinity converts as it does.
void bind_filter_values(Statement& statement, const std::vector<FilterCondition>& filters,
                        const sql::WhereClause& where, const std::vector<ColumnInfo>& columns) {
    for (std::size_t i = 0; i < where.params.size(); ++i) {
        const FilterCondition& filter = filters[where.param_filters[i]];
        const sql::FilterOp op = sql::parse_filter_op(filter.op);
        const bool pattern = op == sql::FilterOp::Like || op == sql::FilterOp::NotLike;
        const auto column = std::find_if(columns.begin(), columns.end(),
                                         [&](const ColumnInfo& info) { return same_name(info.name, filter.column); });
        const bool blob_column = column != columns.end() && declares_blob(column->data_type);
        if (!pattern && blob_column) {
            if (auto bytes = shown_blob_bytes(where.params[i])) {
                statement.bind_blob(*bytes);
                continue;
            }
        }
        statement.bind_text(where.params[i]);
    }
}

// Opening a connection may wait for another program's lock on the file; a
// close that ended that wait answers the closed text, not the lock's.
pool::Lease free_query_lease(pool::PoolCore& pool, const free_queries::FreeQuery& query) {
    try {
        return pool.acquire_for_free_query();
    } catch (const AppError&) {
        query.refuse_if_ended();
        throw;
    }
}

}  // namespace

QueryResult SqliteDriver::get_rows(const std::string& /*database*/, const std::string& table, std::uint32_t limit,
                                   std::uint32_t offset, const std::vector<FilterCondition>& filters) {
    const auto where = sql::build_where_clause_params(filters, U'"', U'"', sql::PlaceholderStyle::Question);
    sql::validate_identifier(table, "table");
    const auto started = Clock::now();
    FetchedRows fetched;
    QueryResult result;
    // One lease for the page, its order and its column flags.
    auto lease = pool_->acquire();
    auto& connection = lease.as<SqliteConnection>();
    const TableShape shape = table_shape(connection, table);
    const std::vector<ColumnInfo>& columns = shape.columns;
    const std::string sql = "SELECT * FROM " + quoted_name(table) + where.text +
                            sql::key_order_clause(shape.key, U'"', U'"') + " LIMIT " + std::to_string(limit) +
                            " OFFSET " + std::to_string(offset);
    {
        Statement statement(connection, sql);
        bind_filter_values(statement, filters, where, columns);
        fetch_rows(statement, fetched);
    }
    result.execution_time_ms = results::whole_millis(Clock::now() - started - fetched.converting);
    results::copy_column_flags(fetched.columns, columns);
    fetched.finish(result);
    return result;
}

QueryResult SqliteDriver::execute_query(const std::string& query, const std::optional<std::string>& /*database*/) {
    const auto started = Clock::now();
    refuse_nul(query, "query text");
    free_queries::FreeQuery free_query(free_queries_);
    const FreeQueryOnThread on_thread(free_query);
    const pool::Lease lease = free_query_lease(*pool_, free_query);
    auto& connection = lease.as<SqliteConnection>();
    connection.watch_session_changes();
    QueryResult result;
    ScriptRun script;
    // A statement may run for good (a recursive query without an end);
    // closing the connection interrupts it, and the script stops before its
    // next statement.
    try {
        const StopOnceEnded stop(connection.handle(), free_query);
        free_query.wait([&connection] { connection.interrupt(); },
                        [&] { run_free_query(connection, query, free_query, started, result, script); });
    } catch (const AppError& failure) {
        roll_back_left_open(connection);
        if (free_query.ended()) guards::fail_closed_after_commits(script.committed);
        guards::fail_after_commits(failure, script.committed, script.ran + 1);
    }
    // The pool lends each query its own connection: a transaction left open
    // would be lost, with what was written inside it, when that one closes.
    if (roll_back_left_open(connection)) guards::refuse_open_transaction(script.committed);
    return result;
}

}  // namespace ostrel_lib::db::sqlite
