// Opening PostgreSQL connections under a deadline, and the statement helpers
// of one pooled connection.
#include "db/postgres/connection.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "db/free_queries/free_queries.hpp"
#include "db/pool/socket_watch.hpp"
#include "error.hpp"
#include "runtime.hpp"

namespace ostrel_lib::db::postgres {
namespace {

using pool::Clock;

// Replaces libpq's default notice processor, which prints server notices and warnings to stderr.
void ignore_notice(void*, const char*) {}

// libpq ends its messages with a newline, which would otherwise show up inside the texts that
// open_connection joins and the prefixes that tls_failure adds.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

bool contains_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

void refuse_nul_in_values(const Params& params) {
    for (const Param& param : params) {
        if (param.text && contains_nul(*param.text)) throw AppError::invalid_input(kNulInValue);
    }
}

// A statement's parameters as libpq takes them. A value holding NUL is
// refused: libpq would end it there.
struct ParamArrays {
    std::vector<Oid> types;
    std::vector<const char*> values;
};

// The value pointers borrow the strings inside the given params, so those must stay alive and
// unchanged until the libpq send call has returned. An absent text becomes a null pointer, which
// libpq sends as SQL NULL; an empty string stays an empty string.
ParamArrays param_arrays(const Params& params) {
    refuse_nul_in_values(params);
    ParamArrays arrays;
    arrays.types.reserve(params.size());
    arrays.values.reserve(params.size());
    for (const Param& param : params) {
        arrays.types.push_back(param.type);
        arrays.values.push_back(param.text ? param.text->c_str() : nullptr);
    }
    return arrays;
}

// Rounding up keeps the last fraction of a millisecond from becoming a zero wait, which would make
// wait_socket spin: 0.3 ms left gives 1. The clamp keeps a distant deadline within poll's int: 90
// s left gives 60000, and the caller's loop then waits for the rest.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

enum class Readiness { Ready, TimedOut, Failed };

// Waits until the socket can be read (or written) or the deadline passes.
Readiness wait_socket(int socket, bool for_writing, Clock::time_point deadline) {
    if (socket < 0) return Readiness::Failed;
    for (;;) {
        const int wait = remaining_ms(deadline);
        // Only the deadline itself ends the wait as timed out. A poll that returns 0 after the
        // 60-second cap goes round again with the time still left.
        if (wait == 0 && Clock::now() >= deadline) return Readiness::TimedOut;
        pollfd entry{socket, static_cast<short>(for_writing ? POLLOUT : POLLIN), 0};
        const int polled = ::poll(&entry, 1, wait);
        // A positive count also covers a hang-up or socket error; the libpq call that follows
        // reads the socket and reports what went wrong.
        if (polled > 0) return Readiness::Ready;
        // A signal that interrupts poll is no failure: the loop works out the remaining time
        // afresh, so interruptions do not lengthen the wait.
        if (polled < 0 && errno != EINTR) return Readiness::Failed;
    }
}

// ---- opening -----------------------------------------------------------------

struct Attempt {
    PGconn* connection = nullptr;  // set on success
    std::string message;
    bool timed_out = false;
};

// libpq's "connection to server at ... failed: " prefix, dropped when the
// failure is reported as a TLS failure of its own.
std::string without_server_prefix(const std::string& message) {
    const auto line_end = message.find('\n');
    // The prefix counts only when it stands in the first line; a "failed: " further down belongs
    // to the reason itself. Without a line break, line_end is npos and the whole message is
    // searched.
    const auto failed = message.find("failed: ");
    if (failed == std::string::npos || failed > line_end) return message;
    return message.substr(failed + std::strlen("failed: "));
}

// For example, a message ending in "failed: server does not support SSL, but SSL was required" is
// first cut after "failed: " and then replaced as a whole by "server does not support TLS", before
// the common TLS text goes in front.
std::string tls_failure(const std::string& message) {
    std::string reason = without_server_prefix(message);
    if (reason.find("does not support SSL") != std::string::npos) reason = "server does not support TLS";
    return "error occurred while attempting to establish a TLS connection: " + reason;
}

// Takes over the connection and closes it. The message must be copied before PQfinish, because
// PQerrorMessage points into memory that PQfinish frees.
Attempt failed_attempt(PGconn* connection, bool tls_phase, const ConnectOptions& options) {
    Attempt attempt;
    attempt.message = bounded_error_text(trimmed(PQerrorMessage(connection)));
    PQfinish(connection);
    // The TLS wording is kept for modes that demand TLS and for failures during the TLS phase; a
    // refused login after a completed handshake keeps its own text.
    if (options.tls_required && tls_phase) attempt.message = tls_failure(attempt.message);
    return attempt;
}

// Drives libpq's non-blocking connect by hand so that the deadline covers every step. The caller
// gets an open connection it must close, or an attempt with no connection and either a message or
// the timed_out mark; on those returns the handle has already been finished.
Attempt attempt_connect(const ConnectOptions& options, const std::string* hostaddr, Clock::time_point deadline) {
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const auto& [keyword, value] : options.keywords) {
        keywords.push_back(keyword.c_str());
        values.push_back(value.c_str());
    }
    keywords.push_back("host");
    values.push_back(options.host.c_str());
    if (hostaddr != nullptr) {
        // With hostaddr set, libpq connects to that address without a lookup of its own, while
        // host still serves as the name for certificate checks and password lookup.
        keywords.push_back("hostaddr");
        values.push_back(hostaddr->c_str());
    }
    // libpq reads both arrays up to the null keyword, so this pair must come last.
    keywords.push_back(nullptr);
    values.push_back(nullptr);

    PGconn* connection = PQconnectStartParams(keywords.data(), values.data(), 0);
    if (connection == nullptr) throw AppError::database("out of memory");
    PQsetNoticeProcessor(connection, ignore_notice, nullptr);
    // The start call can fail before any network exchange, for instance on an invalid option, so
    // this is never reported as a TLS failure.
    if (PQstatus(connection) == CONNECTION_BAD) return failed_attempt(connection, false, options);

    // libpq requires the first wait to be for writing, as if PQconnectPoll had just asked for it.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    // After a failure PQstatus gives only CONNECTION_BAD, so the last good status is kept to tell
    // whether the attempt ended in the TLS handshake.
    ConnStatusType last_status = PQstatus(connection);
    for (;;) {
        if (state == PGRES_POLLING_OK) return Attempt{connection, {}, false};
        if (state == PGRES_POLLING_FAILED)
            return failed_attempt(connection, last_status == CONNECTION_SSL_STARTUP, options);
        // The socket is read anew in each round because libpq may replace it between polls, and
        // the closing watch is rebuilt with it so that it holds the current descriptor.
        const int fd = PQsocket(connection);
        const free_queries::CommandWait closing(free_queries::shut_down_socket(fd), free_queries::Sends::Nothing);
        const Readiness ready = wait_socket(fd, state == PGRES_POLLING_WRITING, deadline);
        if (closing.ended()) {
            // The raw handle has no owner yet, so it is released here before the closing is
            // reported.
            PQfinish(connection);
            closing.fail_closed();
        }
        if (ready == Readiness::TimedOut) {
            PQfinish(connection);  // not yet logged in: closing sends nothing
            Attempt attempt;
            attempt.timed_out = true;
            return attempt;
        }
        state = PQconnectPoll(connection);
        if (PQstatus(connection) != CONNECTION_BAD) last_status = PQstatus(connection);
    }
}

// Numeric addresses of a TCP host, so that libpq never falls back to
// PGHOSTADDR and never splits the name into a host list itself.
std::vector<std::string> resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would list each address once per type. Duplicates that
    // still come through are dropped below, so each address is tried once, in the resolver's
    // order.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0) {
        throw AppError::database("could not translate host name \"" + host +
                                 "\" to address: " + ::gai_strerror(status));
    }
    std::vector<std::string> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[NI_MAXHOST];
        if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
    }
    ::freeaddrinfo(found);
    if (addresses.empty())
        throw AppError::database("could not translate host name \"" + host + "\" to address: no address");
    return addresses;
}

// Dates and times come in ISO form, whatever output form the database's
// DateStyle names: only the form is set, so its field order (DMY, MDY, YMD),
// which decides how a typed date is read, stays the database's.
void settle_session(PgConnection& connection, PGconn* raw) {
    // The server reports DateStyle by itself, so reading it costs no round trip. "German, DMY"
    // leads to the SET and becomes "ISO, DMY"; "ISO, MDY" is left alone.
    const char* style = PQparameterStatus(raw, "DateStyle");
    if (style != nullptr && !std::string_view(style).starts_with("ISO")) connection.exec("SET DateStyle = 'ISO'");
}

}  // namespace

// Addresses are tried in order until one gives a connection. A failed attempt adds its message and
// moves on, while a timed-out one ends the whole opening. When every address fails, the error
// holds all messages, one after another on separate lines.
std::unique_ptr<PgConnection> open_connection(const ConnectOptions& options, Clock::time_point deadline,
                                              const pool::Settings& settings) {
    // libpq never asks for TLS on a Unix socket and the server would refuse
    // it there, so a mode that demands TLS cannot be met.
    if (options.socket_directory && options.tls_required)
        throw AppError::database(tls_failure("server does not support SSL"));
    std::vector<std::string> addresses;
    if (!options.socket_directory) addresses = resolve(options.host);
    // A server that answers the start-up with an error (too many clients,
    // starting up, a refused login) has said why in its own words: waiting
    // for it to change its mind would only hide them.
    std::string message;
    const std::size_t tries = options.socket_directory ? 1 : addresses.size();
    for (std::size_t i = 0; i < tries; ++i) {
        // Each attempt has its own time-out but never outlives the overall deadline: with a 5 s
        // time-out and 2 s left overall, the attempt gets 2 s.
        const auto attempt_deadline = std::min(deadline, Clock::now() + settings.connect_timeout);
        Attempt attempt =
            attempt_connect(options, options.socket_directory ? nullptr : &addresses[i], attempt_deadline);
        if (attempt.timed_out) throw AppError::database(pool::kConnectTimeoutText);
        if (attempt.connection != nullptr) {
            // Ownership passes to the PgConnection here, so an error from settle_session closes
            // the connection. The statement limit is set first because settle_session may already
            // run a statement.
            auto connection = std::make_unique<PgConnection>(attempt.connection, settings.acquire_timeout);
            connection->set_statement_limit(settings.statement_timeout);
            settle_session(*connection, attempt.connection);
            return connection;
        }
        message += (message.empty() ? "" : "\n") + attempt.message;
    }
    throw AppError::database(message);
}

// ---- errors ------------------------------------------------------------------

std::string result_error_text(const PGresult* result, PGconn* connection) {
    if (result != nullptr) {
        const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        if (primary != nullptr) {
            BoundedErrorText text;
            text.append(primary);
            if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
                text.append("\nDETAIL:  ");
                text.append(detail);
            }
            if (const char* hint = PQresultErrorField(result, PG_DIAG_MESSAGE_HINT)) {
                text.append("\nHINT:  ");
                text.append(hint);
            }
            return std::move(text).take();
        }
        std::string text = bounded_error_text(trimmed(PQresultErrorMessage(result)));
        if (!text.empty()) return text;
    }
    std::string text = connection != nullptr ? bounded_error_text(trimmed(PQerrorMessage(connection))) : std::string{};
    return text.empty() ? "unknown PostgreSQL client error" : text;
}

// ---- Result ------------------------------------------------------------------

Result& Result::operator=(Result&& other) noexcept {
    // Moving a result onto itself must not clear the PGresult it still holds; otherwise the old
    // one is freed before the new one is taken over.
    if (this != &other) {
        if (result_ != nullptr) PQclear(result_);
        result_ = std::exchange(other.result_, nullptr);
    }
    return *this;
}

Result::~Result() {
    if (result_ != nullptr) PQclear(result_);
}

// The -1 that column() gives for an unknown name counts as NULL here, and so does any column of an
// empty Result, since libpq reports no fields for a null result. text and optional_text rely on
// this check before they touch a cell.
bool Result::is_null(int row, int column) const {
    return column < 0 || column >= PQnfields(result_) || PQgetisnull(result_, row, column) != 0;
}

// The view points into the PGresult and is valid only while this Result holds it. NULL and an
// empty string look alike here; optional_text keeps them apart and returns a copy.
std::string_view Result::text(int row, int column) const {
    if (is_null(row, column)) return {};
    return {PQgetvalue(result_, row, column), static_cast<std::size_t>(PQgetlength(result_, row, column))};
}

std::optional<std::string> Result::optional_text(int row, int column) const {
    if (is_null(row, column)) return std::nullopt;
    return std::string(text(row, column));
}

std::uint64_t Result::affected_rows() const {
    // libpq gives the count as text: "3" after an UPDATE of three rows, and an empty string for
    // commands without a count, in which case nothing is parsed and 0 is returned.
    const char* tuples = PQcmdTuples(result_);
    std::uint64_t count = 0;
    std::from_chars(tuples, tuples + std::strlen(tuples), count);
    return count;
}

// ---- PgConnection --------------------------------------------------------------

PgConnection::PgConnection(PGconn* connection, Clock::duration ping_limit)
    : connection_(connection), ping_limit_(ping_limit) {}

PgConnection::~PgConnection() {
    // Non-blocking, so the goodbye message never waits on a dead server.
    PQsetnonblocking(connection_, 1);
    PQfinish(connection_);
}

// Requires an idle session as well as a live connection: an open transaction block or a statement
// whose results are still unread makes the connection unfit for the next user.
bool PgConnection::reusable() {
    return !broken_ && PQstatus(connection_) == CONNECTION_OK && PQtransactionStatus(connection_) == PQTRANS_IDLE;
}

// A failed block counts too, because it stays open on the server until it is rolled back.
bool PgConnection::in_transaction() const {
    const PGTransactionStatusType status = PQtransactionStatus(connection_);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}

// A local check that sends no query, unlike ping, which waits for the server's answer.
bool PgConnection::looks_open() { return reusable() && pool::socket_is_quiet(PQsocket(connection_)); }

bool PgConnection::reset_session() {
    try {
        exec("DISCARD ALL");
        // The server has just dropped its prepared statements. If the names stayed here,
        // send_prepared would skip the prepare step and the next use would fail.
        prepared_.clear();
        // DISCARD ALL also puts DateStyle back to the session's default, so the ISO form has to be
        // set again.
        settle_session(*this, connection_);
    } catch (const AppError&) {
        return false;
    }
    return reusable();
}

// Sends an empty query, the cheapest one that still needs the server's reply, and waits at most
// ping_limit_ for it.
bool PgConnection::ping() {
    if (!reusable()) return false;
    const free_queries::CommandWait closing(free_queries::shut_down_socket(PQsocket(connection_)),
                                            free_queries::Sends::Nothing);
    if (PQsendQuery(connection_, "") == 0) return false;
    const auto deadline = Clock::now() + ping_limit_;
    while (PQisBusy(connection_) != 0) {
        if (wait_socket(PQsocket(connection_), false, deadline) != Readiness::Ready ||
            PQconsumeInput(connection_) == 0) {
            // An answer that comes after the deadline would be taken for the next statement's, so
            // the connection is given up.
            broken_ = true;
            return false;
        }
    }
    bool answered = false;
    // Results are read up to the closing null even once the reply is seen, because libpq accepts
    // no new command before that.
    while (PGresult* result = PQgetResult(connection_)) {
        answered = answered || PQresultStatus(result) == PGRES_EMPTY_QUERY;
        PQclear(result);
    }
    return answered && reusable();
}

// Only hands the statement to libpq; collect must follow to read its results. Both NUL checks come
// before the send, so a refused text leaves the connection untouched.
void PgConnection::send(const std::string& sql, const Params& params) {
    if (contains_nul(sql)) throw AppError::invalid_input(kNulInQueryText);
    const ParamArrays arrays = param_arrays(params);
    const int sent = PQsendQueryParams(connection_, sql.c_str(), static_cast<int>(params.size()), arrays.types.data(),
                                       arrays.values.data(), nullptr, nullptr, 0);
    if (sent == 0) fail_with_connection_error();
}

void PgConnection::fail_with_connection_error() {
    // A send can fail while the connection itself is still good, for example when libpq rejects
    // the arguments; only a lost connection is marked broken.
    if (PQstatus(connection_) != CONNECTION_OK) broken_ = true;
    throw AppError::database(result_error_text(nullptr, connection_));
}

// The return type is deduced from the exchange, so this definition has to stand ahead of the
// methods that use it.
template <class Exchange>
auto PgConnection::limited(Exchange&& exchange) {
    return pool::within_limit(PQsocket(connection_), statement_limit(), broken_, exchange);
}

Result PgConnection::exec(const std::string& sql, const Params& params) {
    return limited([&] {
        send(sql, params);
        return collect(nullptr);
    });
}

// The SQL and parameter types count only on a name's first use; later calls send just the name and
// the values. One name must therefore always go with the same SQL and types.
void PgConnection::send_prepared(const std::string& name, const std::string& sql, const Params& params) {
    const ParamArrays arrays = param_arrays(params);
    if (!prepared_.contains(name)) {
        if (PQsendPrepare(connection_, name.c_str(), sql.c_str(), static_cast<int>(arrays.types.size()),
                          arrays.types.data()) == 0)
            fail_with_connection_error();
        // The prepare's answer is read to its end before the execution is sent, and the name is
        // recorded only after success, so a failed prepare is tried again next time.
        collect(nullptr);
        prepared_.insert(name);
    }
    const int sent = PQsendQueryPrepared(connection_, name.c_str(), static_cast<int>(arrays.values.size()),
                                         arrays.values.data(), nullptr, nullptr, 0);
    if (sent == 0) fail_with_connection_error();
}

Result PgConnection::exec_prepared(const std::string& name, const std::string& sql, const Params& params) {
    return limited([&] {
        try {
            send_prepared(name, sql, params);
            return collect(nullptr);
        } catch (const AppError&) {
            // A user's DISCARD or DEALLOCATE in a free query drops our statements.
            if (broken_ || last_sqlstate_ != "26000" || !prepared_.contains(name)) throw;
        }
        // All names are forgotten, since the same command may have dropped the others as well. The
        // statement is prepared and run once more, and a second failure goes to the caller.
        prepared_.clear();
        send_prepared(name, sql, params);
        return collect(nullptr);
    });
}

Result PgConnection::stream(const std::string& sql, const Params& params, const RowHandler& on_row) {
    return limited([&] {
        send(sql, params);
        // Single-row mode can be chosen only between the send and the first PQgetResult. The
        // statement is already under way by then, so a refusal has to abandon it.
        if (PQsetSingleRowMode(connection_) == 0) {
            abandon_statement();
            throw AppError::database("could not switch the connection to single-row mode");
        }
        return collect(&on_row);
    });
}

StreamedThenPrepared PgConnection::stream_then_prepared(const std::string& sql, const Params& params,
                                                        const RowHandler& on_row, const PreparedStatement& next) {
    // Refused before anything is queued, so no half-sent pipeline is left behind.
    if (contains_nul(sql)) throw AppError::invalid_input(kNulInQueryText);
    refuse_nul_in_values(params);
    refuse_nul_in_values(next.params);
    StreamedThenPrepared answer = limited([&] { return pipelined(sql, params, on_row, next); });
    if (answer.prepared.get() != nullptr) return answer;
    // Our statement was dropped by the user's DISCARD or DEALLOCATE.
    prepared_.clear();
    // The streamed rows have already reached the handler, so only the second statement runs again,
    // in an exchange with a limit of its own.
    answer.prepared = exec_prepared(next.name, next.sql, next.params);
    return answer;
}

// The two statements and one sync point: a failed first statement makes the
// server skip the second. The first use on a connection prepares the second
// in the same pipeline. Leaves `answer.prepared` empty when the second found
// its prepared statement gone, for the caller to prepare it again.
StreamedThenPrepared PgConnection::pipelined(const std::string& sql, const Params& params, const RowHandler& on_row,
                                             const PreparedStatement& next) {
    const ParamArrays first = param_arrays(params);
    const ParamArrays second = param_arrays(next.params);
    const bool prepare = !prepared_.contains(next.name);
    if (PQenterPipelineMode(connection_) == 0) fail_with_connection_error();
    if (PQsendQueryParams(connection_, sql.c_str(), static_cast<int>(params.size()), first.types.data(),
                          first.values.data(), nullptr, nullptr, 0) == 0 ||
        (prepare && PQsendPrepare(connection_, next.name.c_str(), next.sql.c_str(),
                                  static_cast<int>(second.types.size()), second.types.data()) == 0) ||
        PQsendQueryPrepared(connection_, next.name.c_str(), static_cast<int>(second.values.size()),
                            second.values.data(), nullptr, nullptr, 0) == 0 ||
        PQpipelineSync(connection_) == 0) {
        broken_ = true;  // some of it may have been sent
        fail_with_connection_error();
    }
    // In a pipeline this covers only the statement whose results are read next, the streamed one;
    // the prepared statement's rows still arrive as one whole result.
    if (PQsetSingleRowMode(connection_) == 0) {
        abandon_statement();
        throw AppError::database("could not switch the connection to single-row mode");
    }
    StreamedThenPrepared answer;
    // Counts the queued statements whose results are still unread. It drops before each collect,
    // because collect reads its statement to the end even when it throws for a server error. On a
    // first use, a failing streamed statement leaves 2, the prepare and the execution, for
    // end_pipeline to read.
    int unread = prepare ? 3 : 2;
    try {
        --unread;
        answer.streamed = collect(&on_row);
        answer.streamed_at = Clock::now();
        if (prepare) {
            --unread;
            collect(nullptr);
            prepared_.insert(next.name);
        }
        --unread;
        answer.prepared = collect(nullptr);
    } catch (const AppError&) {
        if (broken_) throw;
        if (!end_pipeline(unread)) broken_ = true;
        // An empty answer is returned only when the last statement failed as unknown although its
        // name was recorded earlier. Any other failure, including one of a statement prepared in
        // this same pipeline, goes to the caller.
        if (broken_ || unread != 0 || prepare || last_sqlstate_ != "26000") throw;
        return answer;
    }
    if (!end_pipeline(0)) {
        broken_ = true;
        fail_with_connection_error();
    }
    return answer;
}

// Reads the statements' results not read yet and the sync point, then leaves
// pipeline mode; false when the connection cannot be used any more.
bool PgConnection::end_pipeline(int unread_statements) {
    while (unread_statements > 0) {
        PGresult* result = PQgetResult(connection_);
        // In a pipeline a null result closes one statement, so nulls are what is counted. The sync
        // point's own result has no null after it and is read separately below.
        if (result == nullptr) {
            --unread_statements;
            continue;
        }
        PQclear(result);
        if (PQstatus(connection_) == CONNECTION_BAD) return false;
    }
    PGresult* sync = PQgetResult(connection_);
    const bool synced = sync != nullptr && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
    PQclear(sync);
    return synced && PQexitPipelineMode(connection_) == 1;
}

// Reads every result of the statement sent last. With a handler, rows come
// one at a time (single-row mode); without, they stay in the closing result.
Result PgConnection::collect(const RowHandler* on_row) {
    // Cleared so that an earlier statement's 26000 cannot set off the retry in exec_prepared or
    // pipelined.
    last_sqlstate_.clear();
    Result closing;
    std::optional<std::string> error;
    // Reading goes on after an error, since libpq takes no further command until the results are
    // used up; the error is thrown once the loop is done.
    while (PGresult* raw = PQgetResult(connection_)) {
        Result result(raw);
        switch (PQresultStatus(raw)) {
            case PGRES_SINGLE_TUPLE:
                // Each row lives only for the length of the handler call, because its Result frees
                // it at the end of this round. A handler must copy what it wants to keep.
                if (error || on_row == nullptr) break;
                try {
                    (*on_row)(raw);
                } catch (...) {
                    abandon_statement();
                    throw;
                }
                break;
            case PGRES_TUPLES_OK:
            case PGRES_COMMAND_OK:
            // After single rows, libpq ends with a result of no rows that carries the command tag;
            // that one becomes the return value.
            case PGRES_EMPTY_QUERY: closing = std::move(result); break;
            // COPY data is read and thrown away, because the statement's final result comes only
            // after it.
            case PGRES_COPY_OUT: {
                char* data = nullptr;
                while (PQgetCopyData(connection_, &data, 0) > 0) PQfreemem(data);
                break;
            }
            // Ending the copy with an error text makes the server fail the statement, and that
            // failure arrives as the next result in this loop.
            case PGRES_COPY_IN: PQputCopyEnd(connection_, "COPY FROM STDIN is not supported by this client"); break;
            case PGRES_COPY_BOTH:
                abandon_statement();
                throw AppError::database("COPY BOTH is not supported by this client");
            default:
                // The first error is kept; later ones are usually its consequences.
                if (!error) {
                    error = result_error_text(raw, connection_);
                    const char* state = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
                    last_sqlstate_ = state ? state : "";
                }
                break;
        }
        if (PQstatus(connection_) == CONNECTION_BAD) {
            broken_ = true;
            if (!error) error = result_error_text(nullptr, connection_);
            break;
        }
    }
    if (error) throw AppError::database(*error);
    if (closing.get() == nullptr) fail_with_connection_error();
    return closing;
}

// Marks the connection as broken so that it is not reused, then asks the server to stop the
// statement. The cancel object is independent of the connection and may outlive it. PQcancel
// blocks while it opens a connection of its own, so it runs in a spawned task, which also frees
// the object.
void PgConnection::abandon_statement() {
    broken_ = true;
    PGcancel* cancel = PQgetCancel(connection_);
    if (cancel == nullptr) return;
    runtime::spawn([cancel] {
        char reason[256];
        PQcancel(cancel, reason, sizeof reason);
        PQfreeCancel(cancel);
    });
}

// The cancel data is taken now, so the returned function never touches this object or the PGconn,
// which another thread may be using. Shared ownership lets the function be copied and keeps the
// cancel data alive until the spawned task has finished.
std::function<void()> PgConnection::ender() {
    std::shared_ptr<PGcancel> cancel(PQgetCancel(connection_), PQfreeCancel);
    return [fd = PQsocket(connection_), cancel = std::move(cancel)] {
        ::shutdown(fd, SHUT_RDWR);
        if (!cancel) return;
        runtime::spawn([cancel] {
            char reason[256];
            PQcancel(cancel.get(), reason, sizeof reason);
        });
    };
}

// The literal comes back with its quotes, so O'Neil becomes 'O''Neil' and goes into a statement as
// it is. The escaped buffer belongs to libpq and is copied before it is freed.
std::string PgConnection::escape_literal(std::string_view text) {
    if (contains_nul(text)) throw AppError::invalid_input(kNulInValue);
    char* escaped = PQescapeLiteral(connection_, text.data(), text.size());
    if (escaped == nullptr) throw AppError::database(result_error_text(nullptr, connection_));
    std::string literal(escaped);
    PQfreemem(escaped);
    return literal;
}

// Asks for all unknown types in one query, passing them as a single array text such as
// {16385,16402}. The connection must be free, so this cannot run from inside a row handler. A type
// the catalog does not list is not stored and is asked for again next time.
void PgConnection::remember_type_names(const std::vector<Oid>& oids) {
    std::string list;
    for (const Oid oid : oids) {
        if (type_names_.count(oid) != 0) continue;
        list += (list.empty() ? "{" : ",") + std::to_string(oid);
    }
    if (list.empty()) return;
    list += "}";
    Result names =
        exec("SELECT oid::int8, typname::text FROM pg_catalog.pg_type WHERE oid = ANY($1::oid[])", {text_param(list)});
    for (int row = 0; row < names.rows(); ++row) {
        Oid oid = 0;
        const std::string_view text = names.text(row, 0);
        std::from_chars(text.data(), text.data() + text.size(), oid);
        type_names_[oid] = std::string(names.text(row, 1));
    }
}

// Never queries the server: a type not fetched earlier by remember_type_names is shown as its
// number.
std::string PgConnection::type_name(Oid oid) {
    const auto found = type_names_.find(oid);
    return found != type_names_.end() ? found->second : std::to_string(oid);
}

}  // namespace ostrel_lib::db::postgres
