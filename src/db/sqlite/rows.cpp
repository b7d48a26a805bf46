// Table pages and free queries: the two operations that answer rows.
#include <chrono>

#include "db/sqlite/driver.hpp"
#include "db/sqlite/keyword.hpp"
#include "db/sqlite/values.hpp"

namespace ostrel_lib::db::sqlite {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t whole_millis(Clock::duration elapsed) {
    if (elapsed < Clock::duration::zero()) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Nullability and key flags come from the table, matched by exact name.
void copy_column_flags(std::vector<ColumnInfo>& result_columns, const std::vector<ColumnInfo>& table_columns) {
    for (auto& column : result_columns) {
        for (const auto& listed : table_columns) {
            if (listed.name == column.name) {
                column.is_nullable = listed.is_nullable;
                column.is_primary_key = listed.is_primary_key;
                break;
            }
        }
    }
}

// The changes of one statement itself: sqlite3_changes keeps the count of the
// last data-changing statement, so it is read only when this one changed rows.
std::uint64_t run_counting_changes(Statement& statement) {
    sqlite3* db = statement.connection().handle();
    const auto before = sqlite3_total_changes64(db);
    statement.run();
    return sqlite3_total_changes64(db) == before ? 0 : static_cast<std::uint64_t>(sqlite3_changes64(db));
}

}  // namespace

QueryResult SqliteDriver::get_rows(const std::string& database, const std::string& table, std::uint32_t limit,
                                   std::uint32_t offset, const std::vector<FilterCondition>& filters) {
    const auto where = types::build_where_clause_params(filters, U'"', U'"', types::PlaceholderStyle::Question);
    types::validate_identifier(table, "table");
    const std::string sql = "SELECT * FROM " + quoted_name(table) + where.text + " LIMIT " +
                            std::to_string(limit) + " OFFSET " + std::to_string(offset);
    const auto started = Clock::now();
    FetchedRows fetched;
    ReplyBudget budget;
    {
        auto lease = pool_->acquire();
        Statement statement(lease.as<SqliteConnection>(), sql);
        for (const auto& value : where.params) statement.bind_text(value);
        fetch_rows(statement, fetched, budget);
    }
    QueryResult result;
    result.execution_time_ms = whole_millis(Clock::now() - started - fetched.converting);
    const auto table_columns = list_columns(database, table);
    copy_column_flags(fetched.columns, table_columns);
    result.columns = std::move(fetched.columns);
    result.rows = std::move(fetched.rows);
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
        ReplyBudget budget;
        while (auto statement = Statement::prepare_next(connection, rest)) fetch_rows(*statement, fetched, budget);
        result.execution_time_ms = whole_millis(Clock::now() - started - fetched.converting);
        result.columns = std::move(fetched.columns);
        result.rows = std::move(fetched.rows);
    } else {
        while (auto statement = Statement::prepare_next(connection, rest))
            result.affected_rows += run_counting_changes(*statement);
        result.execution_time_ms = whole_millis(Clock::now() - started);
    }
    return result;
}

}  // namespace ostrel_lib::db::sqlite
