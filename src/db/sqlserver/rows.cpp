// SqlServerDriver: table pages and free queries.
#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "db/guards/guards.hpp"
#include "db/text/number_text.hpp"
#include "db/sql/sql_text.hpp"
#include "db/sqlserver/driver.hpp"
#include "db/sqlserver/values.hpp"
#include "db/results/timing.hpp"
#include "db/results/column_flags.hpp"

namespace ostrel_lib::db::sqlserver {

namespace {
using Clock = std::chrono::steady_clock;

// Ends a transaction the user's text left open; true when there was one.
bool roll_back_left_open(PooledClient& client) {
    if (!client.in_transaction()) return false;
    try {
        NoRows none;
        client.batch("ROLLBACK TRANSACTION", none);
    } catch (const AppError&) {
        // Still inside it, the client is closed instead of lent again.
    }
    return true;
}

// Hands a free query's answer on, adding up the rows its statements changed
// outside any transaction: those are committed, whatever comes after.
class CommittedRows : public tds::ResponseHandler {
public:
    explicit CommittedRows(tds::ResponseHandler& answer) : answer_(answer) {}

    void columns(const std::vector<tds::ColumnMeta>& columns) override {
        after_result_set_ = !columns.empty();
        answer_.columns(columns);
    }
    void row(const std::vector<tds::ColumnMeta>& columns, std::vector<tds::Cell>& cells) override {
        answer_.row(columns, cells);
    }
    // The count of a DONE that closes a result set is of the rows it returned.
    void done(std::uint16_t status, std::uint64_t rows) override {
        const bool changed = (status & tds::done::Count) != 0 && (status & tds::done::Error) == 0;
        if (changed && !in_transaction_ && !after_result_set_) committed_ += rows;
        after_result_set_ = false;
        answer_.done(status, rows);
    }
    void transaction_changed(bool open) override { in_transaction_ = open; }

    std::uint64_t committed() const { return committed_; }

private:
    tds::ResponseHandler& answer_;
    bool in_transaction_ = false;
    bool after_result_set_ = false;
    std::uint64_t committed_ = 0;
};

bool is_one_of(std::string_view type, std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return same_name(type, name); });
}

// A filter's value for a comparison with a column of `type`. The server
// converts a text to the column's type, and an empty one to 0 for numbers
// and bits, so a value a number column compares with must be a number (a
// whole one goes as one, others as text the server reads exactly, or refuses
// for an integer column); a bit also takes true and false; binary columns
// take the 0x… form their cells are shown in as those bytes; a datetime
// shown as the page shows it goes in the form every language reads alike.
tds::Param filter_param(const std::string& value, std::string_view column, std::string_view type) {
    const bool integer = is_one_of(type, {"tinyint", "smallint", "int", "bigint"});
    const bool number = integer || is_one_of(type, {"decimal", "numeric", "float", "real", "money", "smallmoney"});
    const bool bit = same_name(type, "bit");
    if (number || bit) {
        tds::Param p;
        if (bit && (same_name(value, "true") || same_name(value, "false"))) {
            p.kind = tds::Param::Kind::Bool;
            p.boolean = same_name(value, "true");
            return p;
        }
        const auto read = text::number_of_text(value);
        if (!read) guards::refuse_filter_value(column, bit ? "true, false or a number" : "numbers", value);
        if (const auto* whole = std::get_if<std::int64_t>(&*read)) {
            p.kind = tds::Param::Kind::I64;
            p.integer = *whole;
            return p;
        }
        return text_param(value);
    }
    if (is_one_of(type, {"binary", "varbinary", "image"}))
        if (auto bytes = guards::bytes_from_shown_hex(value)) return bytes_param(std::move(*bytes));
    if (is_legacy_datetime_type(type))
        if (auto neutral = language_neutral_datetime(value)) return text_param(std::move(*neutral));
    return text_param(value);
}

using ColumnTypes = std::vector<std::pair<std::string, std::string>>;

// The filters' values, each read as its column's type; LIKE patterns as the
// texts they are.
std::vector<tds::Param> filter_params(const ColumnTypes& types_of, const std::vector<FilterCondition>& filters,
                                      const sql::WhereClause& where) {
    std::vector<tds::Param> params;
    for (std::size_t i = 0; i < where.params.size(); ++i) {
        const FilterCondition& filter = filters[where.param_filters[i]];
        const sql::FilterOp op = sql::parse_filter_op(filter.op);
        const auto column = std::find_if(types_of.begin(), types_of.end(),
                                         [&](const auto& entry) { return same_name(entry.first, filter.column); });
        if (op == sql::FilterOp::Like || op == sql::FilterOp::NotLike || column == types_of.end()) {
            params.push_back(text_param(where.params[i]));
            continue;
        }
        params.push_back(filter_param(where.params[i], filter.column, column->second));
    }
    return params;
}

ColumnTypes catalog_types(const std::vector<ColumnInfo>& columns) {
    ColumnTypes types;
    for (const ColumnInfo& column : columns) types.emplace_back(column.name, column.data_type);
    return types;
}

// A page needs an order to be cut from; a table without a key takes none
// in particular.
std::string page_sql(const std::string& target, const sql::WhereClause& where, const std::vector<std::string>& key,
                     std::uint32_t limit, std::uint32_t offset) {
    const std::string by_key = sql::key_order_clause(key, U'[', U']');
    return "SELECT * FROM " + target + where.text + (by_key.empty() ? " ORDER BY (SELECT NULL)" : by_key) + " OFFSET " +
           std::to_string(offset) + " ROWS FETCH NEXT " + std::to_string(limit) + " ROWS ONLY";
}

// The page's rows, then the column listing sent behind it in one request.
class PageThenListing : public tds::ResponseHandler {
public:
    PageThenListing(ReplyRows& page, TableRows& listing) : page_(page), listing_(listing) {}

    void columns(const std::vector<tds::ColumnMeta>& columns) override {
        if (!columns.empty()) ++result_sets_;
        target().columns(columns);
    }
    void row(const std::vector<tds::ColumnMeta>& columns, std::vector<tds::Cell>& cells) override {
        target().row(columns, cells);
    }
    void done(std::uint16_t status, std::uint64_t rows) override { target().done(status, rows); }

private:
    tds::ResponseHandler& target() { return result_sets_ <= 1 ? static_cast<tds::ResponseHandler&>(page_) : listing_; }

    ReplyRows& page_;
    TableRows& listing_;
    int result_sets_ = 0;
};

std::vector<std::string> key_of(const std::vector<ColumnInfo>& columns) {
    std::vector<std::string> key;
    for (const ColumnInfo& column : columns)
        if (column.is_primary_key) key.push_back(column.name);
    return key;
}

// The kept key's columns are the ones the listing flags, in any order.
bool same_key_columns(std::vector<std::string> kept, std::vector<std::string> listed) {
    std::sort(kept.begin(), kept.end());
    std::sort(listed.begin(), listed.end());
    return kept == listed;
}

}  // namespace

QueryResult SqlServerDriver::get_rows(const std::string& database, const std::string& table, std::uint32_t limit,
                                      std::uint32_t offset, const std::vector<FilterCondition>& filters) {
    const std::uint64_t read_at = known_tables_.generation();
    if (const auto known = known_tables_.find(database, table)) {
        if (auto page = kept_facts_page(database, table, limit, offset, filters, *known, read_at))
            return std::move(*page);
        known_tables_.forget(database, table);
    }
    try {
        return first_page(database, table, limit, offset, filters, read_at);
    } catch (...) {
        known_tables_.forget(database, table);
        throw;
    }
}

std::optional<QueryResult> SqlServerDriver::kept_facts_page(const std::string& database, const std::string& table,
                                                            std::uint32_t limit, std::uint32_t offset,
                                                            const std::vector<FilterCondition>& filters,
                                                            const PageFacts& facts, std::uint64_t read_at) {
    sql::WhereClause where = sql::build_where_clause_params(filters, U'[', U']', sql::PlaceholderStyle::AtP);
    const std::string sql = page_sql(qualified_table(database, table), where, facts.key, limit, offset) + ";\n" +
                            column_listing_sql(database, table);
    const std::vector<tds::Param> params = filter_params(catalog_types(facts.columns), filters, where);
    const auto started = Clock::now();
    ReplyRows rows;
    TableRows listing;
    {
        PooledClient client = acquire();
        PageThenListing answer(rows, listing);
        try {
            client.execute(sql, params, answer);
        } catch (const AppError& failure) {
            // A key changed outside since it was read (a column renamed or
            // dropped) fails the page: the caller reads it again and runs the
            // page once more, unless the link itself failed.
            if (failure.kind() == ErrorKind::Database && client.looks_open()) return std::nullopt;
            known_tables_.forget(database, table);
            throw;
        }
    }
    QueryResult result;
    result.execution_time_ms = results::whole_millis(Clock::now() - started - rows.conversion_time());
    rows.finish(result);
    std::vector<ColumnInfo> columns = listed_columns(listing);
    results::copy_column_flags(result.columns, columns);
    // The listing flags the key as it is now: when its columns are others,
    // the next page reads the key again.
    if (!columns.empty() && same_key_columns(facts.key, key_of(columns)))
        known_tables_.keep(database, table, PageFacts{facts.key, std::move(columns)}, read_at);
    else
        known_tables_.forget(database, table);
    return result;
}

QueryResult SqlServerDriver::first_page(const std::string& database, const std::string& table, std::uint32_t limit,
                                        std::uint32_t offset, const std::vector<FilterCondition>& filters,
                                        std::uint64_t read_at) {
    sql::WhereClause where = sql::build_where_clause_params(filters, U'[', U']', sql::PlaceholderStyle::AtP);
    const std::string target = qualified_table(database, table);
    const auto started = Clock::now();
    ReplyRows rows;
    PageFacts facts;
    {
        PooledClient client = acquire();
        // The columns are looked up first only for a value to read.
        const std::vector<tds::Param> params =
            filter_params(where.params.empty() ? ColumnTypes{} : column_types(client, database, table), filters, where);
        facts.key = primary_key_columns(client, database, table);
        client.execute(page_sql(target, where, facts.key, limit, offset), params, rows);
        client.release();
    }
    QueryResult result;
    result.execution_time_ms = results::whole_millis(Clock::now() - started - rows.conversion_time());
    rows.finish(result);
    {
        PooledClient client = acquire();
        facts.columns = table_columns(client, database, table);
    }
    results::copy_column_flags(result.columns, facts.columns);
    // Nothing listed, nothing to check later pages by.
    if (!facts.columns.empty()) known_tables_.keep(database, table, std::move(facts), read_at);
    return result;
}

QueryResult SqlServerDriver::execute_query(const std::string& query, const std::optional<std::string>& database) {
    const auto started = Clock::now();
    free_queries::FreeQuery free_query(free_queries_);
    // Whatever the text changed of a table's key or columns is read afresh.
    const auto forget = known_tables_.forget_all_on_exit();
    PooledClient client(pool_->acquire_for_free_query(), limits_.request_timeout);
    // Whatever the first word says, a batch that yields a result set with
    // columns answers it, and one that yields none answers its counts
    // (SET NOCOUNT ON before a SELECT, INSERT ... OUTPUT).
    ReplyRows rows;
    CommittedRows answer(rows);
    // The user's statements run as long as the server runs them, or until
    // the connection is closed.
    free_query.wait(client.ender(), [&] {
        if (database) {
            NoRows none;
            client.batch("USE " + q(*database, "database"), none, Wait::Unlimited);
        }
        try {
            client.execute(query, {}, answer, Wait::Unlimited);
        } catch (const AppError&) {
            roll_back_left_open(client);
            throw;
        }
    });
    // Each query borrows its own client, so a transaction cannot span
    // queries: one left open would be lost, with the edits made inside it,
    // when the client is closed.
    if (roll_back_left_open(client)) guards::refuse_open_transaction_after_rows(answer.committed());
    QueryResult result;
    result.execution_time_ms = results::whole_millis(Clock::now() - started - rows.conversion_time());
    client.release();
    rows.finish(result);
    if (!rows.has_result_set()) result.affected_rows = rows.affected_rows();
    return result;
}

}  // namespace ostrel_lib::db::sqlserver
