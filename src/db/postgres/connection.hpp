#pragma once
// The libpq side of the PostgreSQL driver: opening a connection with a
// deadline, and one pooled connection with its statement helpers.
#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/pool/pool.hpp"
#include "db/postgres/options.hpp"
#include "db/types/records.hpp"

namespace ostrel_lib::db::postgres {

// Type OIDs the binder declares; 0 lets the server infer the type.
inline constexpr Oid kUntypedOid = 0;
inline constexpr Oid kBoolOid = 16;
inline constexpr Oid kInt8Oid = 20;
inline constexpr Oid kFloat8Oid = 701;
inline constexpr Oid kJsonbOid = 3802;

// One statement parameter in text form; no text is SQL NULL.
struct Param {
    Oid type = kUntypedOid;
    std::optional<std::string> text;
};
using Params = std::vector<Param>;

inline Param text_param(std::string text) { return Param{kUntypedOid, std::move(text)}; }

// libpq cuts texts at a NUL byte, so such texts are refused before sending.
inline constexpr const char* kNulInQueryText = "query text contains a NUL byte, which PostgreSQL does not accept";
inline constexpr const char* kNulInValue = "a text value contains a NUL byte, which PostgreSQL does not accept";

// A finished result; owns the PGresult.
class Result {
public:
    Result() = default;
    explicit Result(PGresult* result) : result_(result) {}
    Result(Result&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
    Result& operator=(Result&& other) noexcept;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ~Result();

    PGresult* get() const { return result_; }
    int rows() const { return PQntuples(result_); }
    // Column position by name, -1 when absent.
    int column(const char* name) const { return PQfnumber(result_, name); }
    bool is_null(int row, int column) const;
    // The cell's text; empty when NULL or the column is missing.
    std::string_view text(int row, int column) const;
    std::optional<std::string> optional_text(int row, int column) const;
    std::uint64_t affected_rows() const;

private:
    PGresult* result_ = nullptr;
};

// Called for every row of a streamed statement with a one-row result.
using RowHandler = std::function<void(const PGresult* row)>;

// A fixed statement of the driver's, prepared once per connection under its name.
struct PreparedStatement {
    std::string name;
    std::string sql;
    Params params;
};

// What a streamed statement and the prepared one sent behind it gave.
struct StreamedThenPrepared {
    Result streamed;                      // the closing result of the streamed statement
    pool::Clock::time_point streamed_at;  // when its last row had arrived
    Result prepared;
};

class PgConnection : public pool::Connection {
public:
    PgConnection(PGconn* connection, pool::Clock::duration ping_limit);
    ~PgConnection() override;
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    bool ping() override;
    bool reusable() override;
    bool looks_open() override;
    // DISCARD ALL: settings back to the start-up ones, advisory locks
    // released, listening ended, temporary tables and prepared statements
    // dropped (ours are prepared again on their next use).
    bool reset_session() override;
    // Inside a transaction block, failed or not.
    bool in_transaction() const;

    // Runs one statement (extended protocol, text results) and returns its
    // whole result. Throws AppError: invalid input for NUL bytes, database for
    // everything the client or server reports.
    Result exec(const std::string& sql, const Params& params = {});
    // Runs a fixed statement of the driver's, prepared under `name` the first
    // time this connection runs it, so the server plans it once per connection.
    Result exec_prepared(const std::string& name, const std::string& sql, const Params& params);
    // Runs one statement and hands its rows over one at a time, so a large
    // result never sits in memory twice. Returns the closing result (command
    // tag, affected rows). A handler that throws abandons the statement; the
    // connection is then closed instead of going back to the pool.
    Result stream(const std::string& sql, const Params& params, const RowHandler& on_row);
    // `stream`, then `exec_prepared` of `next`, with `next` sent before the
    // first answer arrives, so the two cost one round trip. `next` runs only
    // when the streamed statement succeeded; the first failure is thrown.
    StreamedThenPrepared stream_then_prepared(const std::string& sql, const Params& params, const RowHandler& on_row,
                                              const PreparedStatement& next);
    // What ends a free query on this connection from another thread: the
    // socket is shut down, and the server is asked to cancel the statement,
    // which it would otherwise run to its end (a sleep does not read the socket).
    std::function<void()> ender();
    // A string literal for statement text, escaped for this connection.
    std::string escape_literal(std::string_view text);
    // Catalog names of types not known built in, looked up once per connection.
    std::string type_name(Oid oid);
    void remember_type_names(const std::vector<Oid>& oids);

private:
    void send(const std::string& sql, const Params& params);
    void send_prepared(const std::string& name, const std::string& sql, const Params& params);
    StreamedThenPrepared pipelined(const std::string& sql, const Params& params, const RowHandler& on_row,
                                   const PreparedStatement& next);
    bool end_pipeline(int unread_statements);
    Result collect(const RowHandler* on_row);
    void abandon_statement();
    // Runs one exchange with the server under the statement limit.
    template <class Exchange>
    auto limited(Exchange&& exchange);
    [[noreturn]] void fail_with_connection_error();

    PGconn* connection_;
    pool::Clock::duration ping_limit_;
    bool broken_ = false;
    std::unordered_map<Oid, std::string> type_names_;
    std::unordered_set<std::string> prepared_;
    std::string last_sqlstate_;  // of the last failed result
};

// Opens one connection before the deadline, trying each address of the
// host once; a refusal by the server fails at once with its text. Each
// attempt ends after the settings' connect time-out with kConnectTimeoutText.
std::unique_ptr<PgConnection> open_connection(const ConnectOptions& options, pool::Clock::time_point deadline,
                                              const pool::Settings& settings);

// The user-facing text of a failed result or connection.
std::string result_error_text(const PGresult* result, PGconn* connection);

}  // namespace ostrel_lib::db::postgres
