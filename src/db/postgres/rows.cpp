// Table pages and free queries on PostgreSQL: a free statement runs unchanged
// on one held connection, rows or an affected-row count chosen by its first
// keyword.
#include "db/postgres/driver.hpp"
#include "db/postgres/values.hpp"
#include "db/results/column_flags.hpp"
#include "db/guards/guards.hpp"
#include "db/results/timing.hpp"

namespace ostrel_lib::db::postgres {
namespace {

using pool::Clock;

bool returns_rows(const LeadingKeyword& keyword) {
    const std::string& word = keyword.word;
    if (word == "WITH") return !sql::has_trailing_dml_keyword(keyword.upper);
    return word == "SELECT" || word == "VALUES" || word == "TABLE" || word == "EXPLAIN" || word == "SHOW";
}

// Ends a transaction the user's text left open; true when there was one.
bool roll_back_left_open(PgConnection& connection) {
    if (!connection.in_transaction()) return false;
    try {
        connection.exec("ROLLBACK");
    } catch (const AppError&) {
        // Still inside it, the connection is closed instead of lent again.
    }
    return true;
}

}  // namespace

QueryResult PostgresDriver::get_rows(const std::string& database, const std::string& table, std::uint32_t limit,
                                     std::uint32_t offset, const std::vector<FilterCondition>& filters) {
    sql::WhereClause where = sql::build_where_clause_params(filters, U'"', U'"', sql::PlaceholderStyle::Dollar);
    const std::string target = table_target(database, table);
    Params params;
    for (std::string& value : where.params) params.push_back(text_param(std::move(value)));
    const std::string page_text = "SELECT * FROM " + target + where.text;
    const std::string bounds = " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);

    const std::uint64_t read_at = known_keys_.generation();
    pool::Lease lease = acquire();
    auto& connection = lease.as<PgConnection>();
    const auto page = [&](const std::vector<std::string>& key) {
        return key_ordered_page(connection, database, table,
                                page_text + sql::key_order_clause(key, U'"', U'"') + bounds, params, read_at);
    };
    if (const auto known = known_keys_.find(database, table)) {
        try {
            return page(*known);
        } catch (const AppError& failure) {
            // A key changed outside since it was read (a column renamed or
            // dropped) fails the page; it is read again and the page run once
            // more, unless the link itself failed.
            known_keys_.forget(database, table);
            if (failure.kind() != ErrorKind::Database || !connection.looks_open()) throw;
        }
    }
    try {
        return page(primary_key_columns(connection, database, table));
    } catch (...) {
        known_keys_.forget(database, table);
        throw;
    }
}

QueryResult PostgresDriver::key_ordered_page(PgConnection& connection, const std::string& database,
                                             const std::string& table, const std::string& sql, const Params& params,
                                             std::uint64_t read_at) {
    QueryResult result;
    const auto started = Clock::now();
    RowCollector rows(true);
    // The flags' listing goes out behind the page, on the page's own
    // connection: one lease and one round trip a page. It also names the key
    // as it is now, which the next page is ordered by.
    StreamedThenPrepared answer = connection.stream_then_prepared(
        sql, params, [&](const PGresult* row) { rows.add(row); }, column_listing(database, table));
    result.execution_time_ms = results::whole_millis(answer.streamed_at - started - rows.conversion_time());
    rows.finish(result, connection);
    results::copy_column_flags(result.columns, listed_columns(answer.prepared));
    known_keys_.keep(database, table, listed_key(answer.prepared), read_at);
    return result;
}

QueryResult PostgresDriver::execute_query(const std::string& query, const std::optional<std::string>& database) {
    const auto started = Clock::now();
    // Refused before anything is borrowed or sent: libpq would cut the text there.
    if (query.find('\0') != std::string::npos) throw AppError::invalid_input(kNulInQueryText);
    free_queries::FreeQuery free_query(free_queries_);
    // Whatever the text changed of a table's key or columns is read afresh.
    const auto forget = known_keys_.forget_all_on_exit();
    QueryResult answer;
    {
        const free_queries::FreeQuery::Steps steps(free_query);
        const pool::Lease lease = pool_->acquire_for_free_query();
        auto& connection = lease.as<PgConnection>();
        answer = free_query.wait(connection.ender(), [&] {
            if (database) connection.exec("SET search_path = " + quoted(*database, "schema"));

            const LeadingKeyword keyword = leading_keyword(query);
            const bool row_returning = returns_rows(keyword);
            // A procedure, or an anonymous code block, may commit inside, and
            // what it committed stays.
            const bool calls_procedure = keyword.word == "CALL" || keyword.word == "DO";
            RowCollector rows(row_returning);
            Result closing;
            try {
                closing = connection.stream(query, {}, [&](const PGresult* row) { rows.add(row); });
            } catch (const AppError& failure) {
                roll_back_left_open(connection);
                if (calls_procedure) guards::fail_after_procedure(failure);
                throw;
            }
            // Each query borrows its own connection, so a transaction cannot span
            // queries: one left open would be lost, with the edits made inside it,
            // when the connection closes.
            if (roll_back_left_open(connection)) {
                if (calls_procedure) guards::refuse_open_transaction_after_procedure();
                guards::refuse_open_transaction();
            }
            QueryResult result;
            result.execution_time_ms = results::whole_millis(Clock::now() - started - rows.conversion_time());
            if (!row_returning) {
                result.affected_rows = closing.affected_rows();
                return result;
            }
            rows.describe_without_rows(closing.get());
            rows.finish(result, connection);
            return result;
        });
    }
    // The session's reset, as the connection went back, was part of the query.
    free_query.refuse_if_ended();
    return answer;
}

}  // namespace ostrel_lib::db::postgres
