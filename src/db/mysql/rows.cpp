// MySqlDriver: table pages and free queries. The first keyword decides
// whether a free statement returns rows; its text goes to the server
// unchanged.
#include <array>
#include <chrono>

#include "db/mysql/driver.hpp"
#include "db/mysql/column_values.hpp"
#include "db/mysql/connection.hpp"
#include "db/mysql/page_facts.hpp"
#include "db/results/column_flags.hpp"
#include "db/guards/guards.hpp"
#include "db/results/timing.hpp"

namespace ostrel_lib::db::mysql {

namespace {

using Clock = std::chrono::steady_clock;

void refuse_nul(std::string_view query) {
    if (query.find('\0') != std::string_view::npos)
        throw AppError::invalid_input(
            "the query contains a NUL character (\\0), which cannot be sent to the server; remove it and try again");
}

// Ends a transaction the user's text left open (or autocommit it turned
// off); true when there was one.
bool roll_back_left_open(Session& session) {
    if (!session.in_transaction()) return false;
    try {
        session.roll_back();
    } catch (const AppError&) {
        // Still inside it, the connection is closed instead of lent again.
    }
    return true;
}

// Each query borrows its own connection, so a transaction cannot span
// queries: one left open would be lost, with the edits made inside it, when
// the connection closes. It is rolled back and the query refused, with a
// text that says what stays.
void refuse_left_open(Session& session, bool calls_procedure) {
    if (!session.in_transaction()) return;
    const bool begun = session.transaction_begun();
    roll_back_left_open(session);
    if (!begun) guards::refuse_autocommit_left_off();
    if (calls_procedure) guards::refuse_open_transaction_after_procedure();
    guards::refuse_open_transaction();
}

// The user's statement: rows when its first keyword returns them, a CALL's
// first result set (what the procedure was called for) or, without one, the
// affected-row count; otherwise the count.
QueryResult run_statement(Session& session, std::string_view query, const LeadingKeyword& keyword,
                          Clock::time_point started) {
    QueryResult result;
    const bool rows_wanted = returns_rows(keyword);
    if (!rows_wanted && keyword.word != "CALL") {
        result.affected_rows = session.run_counting(query);
        result.execution_time_ms = results::whole_millis(Clock::now() - started);
        return result;
    }
    ReplyRows rows;
    std::uint64_t affected = 0;
    if (rows_wanted) {
        rows.keep_columns_without_rows();
        session.query_rows(query, rows);
    } else {
        affected = session.run_counting(query, &rows);
    }
    result.execution_time_ms = results::whole_millis(Clock::now() - started - rows.conversion_time());
    rows.finish(result);
    if (result.columns.empty()) result.affected_rows = affected;
    return result;
}

// The filters' values, each read as its column's type; the LIKE patterns as
// the texts they are.
MyParams filter_params(const ColumnClasses& classes, const std::vector<FilterCondition>& filters,
                       const sql::WhereClause& where) {
    MyParams params;
    for (std::size_t i = 0; i < where.params.size(); ++i) {
        const FilterCondition& filter = filters[where.param_filters[i]];
        const sql::FilterOp op = sql::parse_filter_op(filter.op);
        if (op == sql::FilterOp::Like || op == sql::FilterOp::NotLike) {
            params.text(where.params[i]);
            continue;
        }
        bind_filter_value(params, where.params[i], filter.column, class_named(classes, filter.column));
    }
    return params;
}

}  // namespace

bool has_trailing_dml_keyword(std::string_view upper) {
    return sql::has_trailing_keyword(upper, {"REPLACE", "INSERT", "UPDATE", "DELETE"});
}

bool returns_rows(const LeadingKeyword& keyword) {
    static constexpr std::array<std::string_view, 6> kRowWords = {"SELECT",   "VALUES", "EXPLAIN",
                                                                  "DESCRIBE", "SHOW",   "DESC"};
    for (std::string_view word : kRowWords)
        if (keyword.word == word) return true;
    return keyword.word == "WITH" && !has_trailing_dml_keyword(keyword.upper);
}

QueryResult MySqlDriver::get_rows(const std::string& database, const std::string& table, std::uint32_t limit,
                                  std::uint32_t offset, const std::vector<FilterCondition>& filters) {
    const sql::WhereClause where = sql::build_where_clause_params(filters, U'`', U'`', sql::PlaceholderStyle::Question);
    const std::string target = qualified(database, table);
    const PageRequest request{database, table, "SELECT * FROM " + target + where.text, filters, where, limit, offset};
    const std::uint64_t read_at = known_tables_.generation();
    pool::Lease lease = pool->acquire();
    Session& session = lease.as<Session>();
    if (auto known = known_tables_.find(database, table).value_or(nullptr)) {
        try {
            return key_ordered_page(session, request, std::move(known), read_at);
        } catch (const AppError& failure) {
            // A key changed outside since it was read (a column renamed or
            // dropped) fails the page; it is read again and the page run once
            // more, unless the link itself failed.
            known_tables_.forget(database, table);
            if (failure.kind() != ErrorKind::Database || !session.looks_open()) throw;
        }
    }
    try {
        return key_ordered_page(session, request, nullptr, read_at);
    } catch (...) {
        known_tables_.forget(database, table);
        throw;
    }
}

QueryResult MySqlDriver::key_ordered_page(Session& session, const PageRequest& request,
                                          std::shared_ptr<const PageFacts> facts, std::uint64_t read_at) {
    const auto started = Clock::now();
    const bool kept = facts != nullptr;
    if (!kept) facts = std::make_shared<const PageFacts>(read_page_facts(session, request.database, request.table));
    MyParams params = filter_params(facts->classes, request.filters, request.where);
    // The bounds as parameters: one prepared statement serves every page.
    params.unsigned_integer(request.limit);
    params.unsigned_integer(request.offset);
    const std::string sql = request.head + sql::key_order_clause(facts->key, U'`', U'`') + " LIMIT ? OFFSET ?";
    ReplyRows rows;
    session.fetch(sql, params, rows, /*keep_prepared=*/true);
    QueryResult result;
    result.execution_time_ms = results::whole_millis(Clock::now() - started - rows.conversion_time());
    // The columns changed since they were read: this page's flags come from a
    // fresh read, and the next page's order too.
    const bool hold = facts_hold(*facts, rows.described());
    if (kept && !hold)
        facts = std::make_shared<const PageFacts>(read_page_facts(session, request.database, request.table));
    rows.finish(result);
    results::copy_column_flags(result.columns, facts->columns);
    if (!kept || !hold || facts->described.empty()) {
        PageFacts checked = *facts;
        if (hold) checked.described = described_columns(rows.described());
        known_tables_.keep(request.database, request.table, std::make_shared<const PageFacts>(std::move(checked)),
                           read_at);
    }
    return result;
}

QueryResult MySqlDriver::execute_query(const std::string& query, const std::optional<std::string>& database) {
    const auto started = Clock::now();
    refuse_nul(query);
    free_queries::FreeQuery free_query(free_queries_);
    // Whatever the text changed of a table's key or columns is read afresh.
    const auto forget = known_tables_.forget_all_on_exit();
    QueryResult answer;
    {
        const free_queries::FreeQuery::Steps steps(free_query);
        const pool::Lease lease = pool->acquire_for_free_query();
        Session& session = lease.as<Session>();
        answer = free_query.wait(db::free_queries::shut_down_socket(session.socket()), [&] {
            if (database) {
                sql::validate_identifier(*database, "database");
                session.run("USE " + sql::quote_ident(*database, U'`', U'`'));
            }
            const LeadingKeyword keyword = leading_keyword(query);
            // A procedure commits what it runs outside a transaction as it goes.
            const bool calls_procedure = keyword.word == "CALL";
            QueryResult result;
            try {
                result = run_statement(session, query, keyword, started);
            } catch (const AppError& failure) {
                roll_back_left_open(session);
                if (calls_procedure) guards::fail_after_procedure(failure);
                throw;
            }
            refuse_left_open(session, calls_procedure);
            return result;
        });
    }
    // The session's reset, as the connection went back, was part of the query.
    free_query.refuse_if_ended();
    return answer;
}

}  // namespace ostrel_lib::db::mysql
