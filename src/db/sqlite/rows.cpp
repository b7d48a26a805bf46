// Table pages and free queries: the two operations that answer rows.
#include <chrono>

#include "db/sqlite/driver.hpp"
#include "db/sqlite/keyword.hpp"
#include "db/sqlite/values.hpp"

namespace ostrel_lib::db::sqlite {

namespace {

using Clock = std::chrono::steady_clock;

// The changes of one statement itself: sqlite3_changes keeps the count of the
// last data-changing statement, so it is read only when this one changed rows.
std::uint64_t run_counting_changes(Statement& statement) {
    sqlite3* db = statement.connection().handle();
    const auto before = sqlite3_total_changes64(db);
    statement.run();
    return sqlite3_total_changes64(db) == before ? 0 : static_cast<std::uint64_t>(sqlite3_changes64(db));
}

}  // namespace

QueryResult SqliteDriver::get_rows(const std::string& /*database*/, const std::string& table, std::uint32_t limit,
                                   std::uint32_t offset, const std::vector<FilterCondition>& filters) {
    const auto where = types::build_where_clause_params(filters, U'"', U'"', types::PlaceholderStyle::Question);
    types::validate_identifier(table, "table");
    const std::string sql = "SELECT * FROM " + quoted_name(table) + where.text + " LIMIT " + std::to_string(limit) +
                            " OFFSET " + std::to_string(offset);
    const auto started = Clock::now();
    FetchedRows fetched;
    QueryResult result;
    // One lease for the page and its column flags.
    auto lease = pool_->acquire();
    auto& connection = lease.as<SqliteConnection>();
    {
        Statement statement(connection, sql);
        for (const auto& value : where.params) statement.bind_text(value);
        fetch_rows(statement, fetched);
    }
    result.execution_time_ms = results::whole_millis(Clock::now() - started - fetched.converting);
    results::copy_column_flags(fetched.columns, table_columns(connection, table));
    fetched.finish(result);
    return result;
}

QueryResult SqliteDriver::execute_query(const std::string& query, const std::optional<std::string>& /*database*/) {
    const auto started = Clock::now();
    refuse_nul(query, "query text");
    const bool returns_rows = is_row_returning(query);
    auto lease = pool_->acquire();
    auto& connection = lease.as<SqliteConnection>();
    std::string_view rest = query;
    QueryResult result;
    if (returns_rows) {
        FetchedRows fetched;
        while (auto statement = Statement::prepare_next(connection, rest)) fetch_rows(*statement, fetched);
        result.execution_time_ms = results::whole_millis(Clock::now() - started - fetched.converting);
        fetched.finish(result);
    } else {
        while (auto statement = Statement::prepare_next(connection, rest))
            result.affected_rows += run_counting_changes(*statement);
        result.execution_time_ms = results::whole_millis(Clock::now() - started);
    }
    return result;
}

}  // namespace ostrel_lib::db::sqlite
