#pragma once
// One MySQL-protocol connection over MariaDB Connector/C, as the pool lends
// it: opening it, session set-up, and the two ways of running a statement
// (text protocol for statements without parameters, prepared statements for
// bound ones). Every result set a statement produces is read or skipped
// before the next one starts, so a CALL never leaves the connection out of
// step.
#include <mysql.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/mysql/options.hpp"
#include "db/mysql/values.hpp"
#include "db/pool/pool.hpp"
#include "db/types/records.hpp"

namespace ostrel_lib::db::mysql {

// The character set the cell conversions rely on, set on every new
// connection. The SQL mode and time zone stay the server's, as its other
// clients get them: a user's statement means there what it means here.
inline constexpr std::string_view kSessionSetup = "SET NAMES utf8mb4";
// The session's SQL mode and time zone as the server gave them, read once
// the connection is open and set again after each reset (which takes the
// global values, and would lose what a start-up script gave the session).
inline constexpr std::string_view kServerSettings = "SELECT @@SESSION.sql_mode, @@SESSION.time_zone";

// The parameters of one prepared statement, in placeholder order.
class MyParams {
public:
    void null();
    void boolean(bool value);
    void signed_integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void real(double value);
    void text(std::string value);
    // A number's exact decimal text, which the server reads as a DECIMAL.
    void decimal(std::string digits);
    // Raw bytes, sent as binary so no character set applies to them.
    void bytes(std::string value);

    std::size_t size() const { return params_.size(); }
    // Valid while this object lives and no parameter is added.
    std::vector<MYSQL_BIND> binds() const;

private:
    struct Param {
        enum_field_types type = MYSQL_TYPE_NULL;
        bool is_unsigned = false;
        my_bool is_null = 0;
        unsigned char tiny = 0;
        std::int64_t integer = 0;
        double real = 0;
        std::string text;
        unsigned long length = 0;
    };
    std::vector<Param> params_;
};

class Session : public pool::Connection {
public:
    // Opens a connection before the deadline; a refusal by the server fails
    // at once with its text. The attempt ends after the settings' connect
    // time-out with kConnectTimeoutText.
    static std::unique_ptr<Session> open(const ConnectOptions& options, pool::Clock::time_point deadline,
                                         const pool::Settings& settings);

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() override;

    bool ping() override;
    bool looks_open() override;
    // False when the link is lost or out of step, or when the session sits in
    // an open transaction or has autocommit off: later edits lent this
    // connection would stay uncommitted and vanish with it.
    bool reusable() override;
    // mysql_reset_connection (session variables, table and named locks,
    // temporary tables, prepared statements), then the session set-up with
    // the SQL mode and time zone the server gave the session, and the saved
    // connection's database again. A session that has a current
    // database while the saved connection names none cannot go back to
    // having none, so it is closed.
    bool reset_session() override;
    // Inside a transaction, or with autocommit off, which keeps one open.
    bool in_transaction();
    // Inside a transaction that has begun; autocommit off alone begins none.
    bool transaction_begun();
    // Ends either: rolls back and turns autocommit on again. Throws
    // AppError when the link is lost.
    void roll_back();

    // Text protocol. `run` drops result sets; `run_counting` adds up the
    // affected rows of every statement result, and streams the first result
    // set's rows into `first_rows` when given one (a CALL's); `query` streams
    // the first result set's rows.
    void run(std::string_view sql);
    std::uint64_t run_counting(std::string_view sql, RowConsumer* first_rows = nullptr);
    void query(std::string_view sql, RowConsumer& rows);

    // Prepared statements. `keep_prepared` keeps the statement for the next
    // use of the same text on this connection (a few are kept, the ones used
    // last; one that fails is closed and prepared again next time).
    void fetch(std::string_view sql, const MyParams& params, RowConsumer& rows, bool keep_prepared = false);
    bool keeps_statement(std::string_view sql) const;
    // The rows of a free statement, in binary rows where the server prepares
    // it (its text rows write a FLOAT with six digits, another float), else
    // as `query` reads them: a statement the server does not prepare, or one
    // holding a placeholder.
    void query_rows(std::string_view sql, RowConsumer& rows);
    // Answers the count of the warnings the statement left.
    unsigned int execute(std::string_view sql, const MyParams& params);
    // The count of the warnings the last text-protocol statement left.
    unsigned int warning_count();

    // The socket, for ending a free query from another thread.
    int socket() const;

    // A string literal for this session's character set and escaping mode.
    std::string quote_literal(std::string_view text);

private:
    Session(MYSQL* mysql, pool::Clock::duration ping_limit, std::string database, std::string restore_sql)
        : mysql_(mysql),
          ping_limit_(ping_limit),
          database_(std::move(database)),
          restore_sql_(std::move(restore_sql)) {}

    // Runs one exchange with the server under the statement limit.
    template <class Exchange>
    decltype(auto) limited(Exchange&& exchange);

    class Statement;
    Statement statement(std::string_view sql, bool keep_prepared);
    void forget_statement(MYSQL_STMT* stmt);
    // Closes a statement at once, kept or not, reading the rest of its answer.
    void close_now(Statement& stmt);
    // Binds and executes; false, instead of failing, when the library refused
    // the answer for a column count other than the statement's.
    bool execute_statement(MYSQL_STMT* stmt, const MyParams& params);
    // False when the answer just received describes other columns than the
    // statement was prepared with (a kept statement whose table changed).
    bool answer_matches_statement(MYSQL_STMT* stmt) const;
    void read_text_rows(MYSQL_RES* result, RowConsumer& rows);
    void read_binary_rows(MYSQL_STMT* stmt, RowConsumer& rows);
    void skip_remaining_results();
    bool has_current_database();
    [[noreturn]] void fail();
    [[noreturn]] void fail(MYSQL_STMT* stmt);
    // Cuts the link at once (the rest of a large reply is not read); the pool
    // closes the connection when it comes back.
    void abandon();

    MYSQL* mysql_;
    pool::Clock::duration ping_limit_;
    std::string database_;     // of the saved connection; empty for none
    std::string restore_sql_;  // the session set-up with the server's own settings
    bool broken_ = false;
    std::vector<std::pair<std::string, MYSQL_STMT*>> kept_statements_;
};

}  // namespace ostrel_lib::db::mysql
