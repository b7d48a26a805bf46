// Running statements on one connection and streaming their rows.
#include <algorithm>
#include <cstring>
#include <utility>

#include <errmsg.h>

#include "db/mysql/connection.hpp"
#include "db/pool/socket_watch.hpp"

namespace ostrel_lib::db::mysql {

namespace {

// Most statements the session keeps prepared. The check in statement() closes the front entry
// before adding another, so the list never grows past this size.
constexpr std::size_t kKeptStatements = 16;
// Only the starting size for cells of variable length. A longer cell makes the fetch report
// truncation, and read_binary_rows grows the buffer then.
constexpr std::size_t kInitialCellBuffer = 256;
// The table changed again between preparing a page afresh and running it.
constexpr const char* kTableChangedText = "the table changed while its rows were read; try again";

// Tells errors raised by the client library from errors the server sent. 2013 (connection lost)
// answers true and the callers give up the link; 1064 (syntax error) answers false and the
// connection stays usable.
bool is_client_error(unsigned int code) { return (code >= 2000 && code < 3000) || (code >= 5000 && code < 6000); }

// Buffers for one binary-protocol row; binds point into them, so the vector
// holding them is sized once and never grows.
struct BoundCell {
    std::string buffer;
    MYSQL_TIME temporal{};
    std::int64_t integer = 0;
    double real = 0;
    float single = 0;
    unsigned long length = 0;
    my_bool is_null = 0;
    my_bool error = 0;
};

// bind_for picks BLOB for exactly the cells whose size is not known beforehand, so the type alone
// marks the cells that may need a larger buffer.
bool is_variable(const MYSQL_BIND& bind) { return bind.buffer_type == MYSQL_TYPE_BLOB; }

// The bind stores addresses of the cell's members, so the cell must stay where it is and outlive
// every fetch made with the bind. The buffer type need not match the wire type: the library
// converts while fetching, which lets several kinds share one integer member.
MYSQL_BIND bind_for(const ResultColumn& column, BoundCell& cell) {
    MYSQL_BIND bind;
    // The library reads more members of the bind than are set below, and they have to be zero
    // rather than stack garbage.
    std::memset(&bind, 0, sizeof bind);
    bind.length = &cell.length;
    bind.is_null = &cell.is_null;
    bind.error = &cell.error;
    switch (column.kind) {
        case CellKind::Signed:
        case CellKind::Unsigned:
        case CellKind::Bool:
        case CellKind::Year:
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = &cell.integer;
            // Signed and unsigned values share the same 64-bit member. This flag tells the library
            // how to fill it and raw_cell how to read it back.
            bind.is_unsigned = column.is_unsigned;
            return bind;
        // A FLOAT is fetched as a float and not widened to double, so the consumer gets the very
        // value the server holds.
        case CellKind::Float:
            bind.buffer_type = MYSQL_TYPE_FLOAT;
            bind.buffer = &cell.single;
            return bind;
        case CellKind::Double:
            bind.buffer_type = MYSQL_TYPE_DOUBLE;
            bind.buffer = &cell.real;
            return bind;
        case CellKind::Date:
        case CellKind::Time:
        case CellKind::DateTime:
        case CellKind::Timestamp:
            bind.buffer_type = column.wire_type == MYSQL_TYPE_NEWDATE ? MYSQL_TYPE_DATE : column.wire_type;
            bind.buffer = &cell.temporal;
            bind.buffer_length = sizeof cell.temporal;
            return bind;
        // Every other kind arrives as bytes with its length, in a buffer the cell owns.
        default:
            cell.buffer.resize(kInitialCellBuffer);
            bind.buffer_type = MYSQL_TYPE_BLOB;
            bind.buffer = cell.buffer.data();
            bind.buffer_length = cell.buffer.size();
            return bind;
    }
}

// Text and temporal results borrow from the cell and hold only until the next fetch overwrites it
// or its buffer is resized.
RawCell raw_cell(const MYSQL_BIND& bind, const BoundCell& cell) {
    RawCell raw;
    // For a NULL the other members may still hold an earlier row's value, so the flag is tested
    // before any of them is read.
    if (cell.is_null) return raw;
    switch (bind.buffer_type) {
        case MYSQL_TYPE_LONGLONG:
            if (bind.is_unsigned) {
                raw.form = RawCell::Form::Unsigned;
                // Undoes the signed storage: 18446744073709551615 lies in the member as -1 and the
                // cast gives the large value back.
                raw.unsigned_value = static_cast<std::uint64_t>(cell.integer);
            } else {
                raw.form = RawCell::Form::Signed;
                raw.signed_value = cell.integer;
            }
            return raw;
        case MYSQL_TYPE_FLOAT:
            raw.form = RawCell::Form::Float;
            raw.float_value = cell.single;
            return raw;
        case MYSQL_TYPE_DOUBLE:
            raw.form = RawCell::Form::Double;
            raw.double_value = cell.real;
            return raw;
        case MYSQL_TYPE_BLOB:
            raw.form = RawCell::Form::Text;
            // The length is the cell's full size on the server, which can exceed what the buffer
            // holds; the smaller of the two keeps the view inside the buffer. A 10-byte value in a
            // 256-byte buffer gives a view of 10 bytes.
            raw.text = std::string_view(cell.buffer.data(), std::min<std::size_t>(cell.length, cell.buffer.size()));
            return raw;
        default:
            raw.form = RawCell::Form::Temporal;
            raw.temporal = &cell.temporal;
            return raw;
    }
}

// Names are compared by content because the two descriptions may live in separate arrays. A change
// of type, flags, length, decimals or character set counts as a different column even when the
// name is the same.
bool same_column(const MYSQL_FIELD& kept, const MYSQL_FIELD& answered) {
    return std::string_view(kept.name, kept.name_length) == std::string_view(answered.name, answered.name_length) &&
           kept.type == answered.type && kept.flags == answered.flags && kept.length == answered.length &&
           kept.decimals == answered.decimals && kept.charsetnr == answered.charsetnr;
}

}  // namespace

// ---- parameters ---------------------------------------------------------------

void MyParams::null() {
    Param param;
    param.type = MYSQL_TYPE_STRING;
    // binds() points the bind at this flag, and with it set the empty text beside it is not taken
    // as a value.
    param.is_null = 1;
    params_.push_back(std::move(param));
}

void MyParams::boolean(bool value) {
    Param param;
    param.type = MYSQL_TYPE_TINY;
    param.is_unsigned = true;
    param.tiny = value ? 1 : 0;
    params_.push_back(std::move(param));
}

void MyParams::signed_integer(std::int64_t value) {
    Param param;
    param.type = MYSQL_TYPE_LONGLONG;
    param.integer = value;
    params_.push_back(std::move(param));
}

void MyParams::unsigned_integer(std::uint64_t value) {
    Param param;
    param.type = MYSQL_TYPE_LONGLONG;
    param.is_unsigned = true;
    // Keeps the 64 bits unchanged in the signed member; is_unsigned makes the library read 2^64-1
    // as that and not as -1.
    param.integer = static_cast<std::int64_t>(value);
    params_.push_back(std::move(param));
}

void MyParams::real(double value) {
    Param param;
    param.type = MYSQL_TYPE_DOUBLE;
    param.real = value;
    params_.push_back(std::move(param));
}

void MyParams::text(std::string value) {
    Param param;
    param.type = MYSQL_TYPE_STRING;
    // The length has to be taken before the next line moves the string away.
    param.length = static_cast<unsigned long>(value.size());
    param.text = std::move(value);
    params_.push_back(std::move(param));
}

// Stores the digits as text() does and then changes only the type, so binds() sends them through
// its default branch with their length.
void MyParams::decimal(std::string digits) {
    text(std::move(digits));
    params_.back().type = MYSQL_TYPE_NEWDECIMAL;
}

void MyParams::bytes(std::string value) {
    text(std::move(value));
    params_.back().type = MYSQL_TYPE_BLOB;
}

// Each bind points into an element of params_. Adding a parameter can move the elements, and a
// short string's characters move with its element, which is why the binds have to be built after
// the last parameter.
std::vector<MYSQL_BIND> MyParams::binds() const {
    std::vector<MYSQL_BIND> binds(params_.size());
    for (std::size_t i = 0; i < params_.size(); ++i) {
        // The client library only reads through these pointers.
        auto& param = const_cast<Param&>(params_[i]);
        MYSQL_BIND& bind = binds[i];
        std::memset(&bind, 0, sizeof bind);
        bind.buffer_type = param.type;
        bind.is_unsigned = param.is_unsigned;
        bind.is_null = &param.is_null;
        switch (param.type) {
            case MYSQL_TYPE_TINY: bind.buffer = &param.tiny; break;
            case MYSQL_TYPE_LONGLONG: bind.buffer = &param.integer; break;
            case MYSQL_TYPE_DOUBLE: bind.buffer = &param.real; break;
            // Text, decimals, bytes and NULL all take this branch: they are sent from the string,
            // with an explicit length so zero bytes inside do not end the value.
            default:
                bind.buffer = param.text.data();
                bind.buffer_length = param.length;
                bind.length = &param.length;
                break;
        }
    }
    return binds;
}

// ---- statements -----------------------------------------------------------------

// A prepared statement for one use: closed afterwards unless the session keeps it.
class Session::Statement {
public:
    // With owned false the handle is borrowed from kept_statements_, and the destructor leaves it
    // open.
    Statement(MYSQL_STMT* stmt, bool owned) : stmt_(stmt), owned_(owned) {}
    // The source is left with a null handle, so only one of the two objects closes the statement.
    Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)), owned_(other.owned_) {}
    Statement(const Statement&) = delete;
    ~Statement() {
        if (owned_ && stmt_) mysql_stmt_close(stmt_);
    }
    MYSQL_STMT* get() const { return stmt_; }
    MYSQL_STMT* release() { return std::exchange(stmt_, nullptr); }

private:
    MYSQL_STMT* stmt_;
    bool owned_;
};

Session::~Session() {
    // The kept handles belong to the connection, so they are closed while it still exists.
    for (auto& kept : kept_statements_) mysql_stmt_close(kept.second);
    mysql_close(mysql_);
}

bool Session::looks_open() { return !broken_ && pool::socket_is_quiet(static_cast<int>(mysql_get_socket(mysql_))); }

int Session::socket() const { return static_cast<int>(mysql_get_socket(mysql_)); }

// Passes the exchange's own result on, so a lambda may return a count, a flag or nothing. Methods
// that use it are not nested in one another here: each exchange ends before another method's
// begins.
template <class Exchange>
decltype(auto) Session::limited(Exchange&& exchange) {
    return pool::within_limit(static_cast<int>(mysql_get_socket(mysql_)), statement_limit(), broken_, exchange);
}

bool Session::ping() {
    if (broken_) return false;
    pool::SocketWatch watch(static_cast<int>(mysql_get_socket(mysql_)), ping_limit_, free_queries::Sends::Nothing);
    // The watch is asked only after the ping succeeded, and a true answer from finish() turns that
    // success into a failure. Every failure marks the connection broken, and nothing here clears
    // that mark again.
    if (mysql_ping(mysql_) == 0 && !watch.finish()) return true;
    broken_ = true;
    return false;
}

bool Session::reusable() { return !broken_ && !in_transaction(); }

// An AppError in any step becomes false, so the caller sees one plain answer: the session is back
// in its starting state or it is not to be lent again.
bool Session::reset_session() {
    if (broken_) return false;
    try {
        // The reset closes them on the server; the handles would be stale.
        for (auto& kept : kept_statements_) mysql_stmt_close(kept.second);
        kept_statements_.clear();
        limited([&] {
            if (mysql_reset_connection(mysql_) != 0) fail();
        });
        // Has to follow the reset, which would otherwise overwrite these settings with the global
        // ones.
        run(restore_sql_);
        if (database_.empty()) {
            if (has_current_database()) return false;
        } else {
            limited([&] {
                if (mysql_select_db(mysql_, database_.c_str()) != 0) fail();
            });
        }
    } catch (const AppError&) {
        return false;
    }
    // The settings just restored may themselves leave autocommit off, so the transaction state is
    // checked again at the end.
    return reusable();
}

bool Session::has_current_database() {
    return limited([&] {
        static constexpr std::string_view kAsk = "SELECT DATABASE() IS NOT NULL";
        if (mysql_real_query(mysql_, kAsk.data(), kAsk.size()) != 0) fail();
        MYSQL_RES* result = mysql_store_result(mysql_);
        if (result == nullptr) fail();
        MYSQL_ROW row = mysql_fetch_row(result);
        // Only a clear "0" counts as having no database. A missing row or a NULL answers true,
        // which makes reset_session refuse the connection instead of lending it in a doubtful
        // state.
        const bool named = row == nullptr || row[0] == nullptr || std::string_view(row[0]) != "0";
        // The row points into the result, so the answer is worked out before the result is freed.
        mysql_free_result(result);
        return named;
    });
}

bool Session::in_transaction() {
    unsigned int status = 0;
    // Reads the status flags kept from the server's last reply, without asking the server again.
    // When they cannot be read the answer is true, the cautious one, which keeps the connection
    // from being reused.
    if (mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return true;
    return (status & SERVER_STATUS_IN_TRANS) != 0 || (status & SERVER_STATUS_AUTOCOMMIT) == 0;
}

bool Session::transaction_begun() {
    unsigned int status = 0;
    if (mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return true;
    // Differs from in_transaction() in one case: with autocommit off and no statement run yet,
    // this answers false and the other true.
    return (status & SERVER_STATUS_IN_TRANS) != 0;
}

void Session::roll_back() {
    if (broken_) throw AppError::database("the server connection failed");
    run("ROLLBACK");
    // Read after the ROLLBACK so the flags come from its reply. A session that already has
    // autocommit on is spared the second statement.
    unsigned int status = 0;
    if (mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_STATUS, &status) == 0 &&
        (status & SERVER_STATUS_AUTOCOMMIT) == 0)
        run("SET autocommit = 1");
}

// Must be called before any other library call on the connection, since it reads the error that
// the last one left. A failure without a code counts as a lost link; a server error such as 1146
// (no such table) leaves the connection usable.
void Session::fail() {
    const unsigned int code = mysql_errno(mysql_);
    if (code == 0 || is_client_error(code)) broken_ = true;
    throw AppError::database(code == 0 ? std::string("the server connection failed") : mysql_error(mysql_));
}

// Some statement failures leave their code on the connection, not on the
// statement; the connection's error is then the one to report.
void Session::fail(MYSQL_STMT* stmt) {
    if (mysql_stmt_errno(stmt) == 0 && mysql_errno(mysql_) != 0) fail();
    const unsigned int code = mysql_stmt_errno(stmt);
    if (code == 0 || is_client_error(code)) broken_ = true;
    throw AppError::database(code == 0 ? std::string("the server connection failed") : mysql_stmt_error(stmt));
}

// With the link cut, freeing a half-read result or closing a statement does not first pull in the
// rows still on their way. Callers therefore call this before they free anything.
void Session::abandon() {
    broken_ = true;
    mariadb_cancel(mysql_);
}

void Session::skip_remaining_results() {
    while (mysql_more_results(mysql_)) {
        // 0 means another result is ready, a positive value an error, and -1 that there are no
        // more.
        const int status = mysql_next_result(mysql_);
        if (status > 0) fail();
        if (status < 0) break;
        // Freeing an unbuffered result reads its remaining rows off the link, which the next
        // result needs. A result without rows gives a null pointer and has nothing to free.
        if (MYSQL_RES* result = mysql_use_result(mysql_)) mysql_free_result(result);
    }
}

void Session::run(std::string_view sql) { run_counting(sql); }

// Walks every result of the text. For a CALL whose statements change 3 and 2 rows and report each
// count, the sum is 5.
std::uint64_t Session::run_counting(std::string_view sql, RowConsumer* first_rows) {
    return limited([&] {
        if (mysql_real_query(mysql_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) fail();
        std::uint64_t affected = 0;
        for (;;) {
            if (MYSQL_RES* result = mysql_use_result(mysql_)) {
                if (first_rows != nullptr) {
                    read_text_rows(result, *first_rows);  // frees it
                    // Cleared so that only the first result set reaches the consumer; later ones
                    // are dropped by the branch below.
                    first_rows = nullptr;
                } else {
                    mysql_free_result(result);  // rows of a count-path statement are dropped
                    // The free has just read the remaining rows, so an error that came in the
                    // middle of them shows only now.
                    if (mysql_errno(mysql_) != 0) fail();
                }
            } else if (mysql_field_count(mysql_) != 0) {
                // No result although the reply has columns means reading it failed. Without
                // columns the statement simply returns no rows and is counted below.
                fail();
            } else {
                const auto rows = mysql_affected_rows(mysql_);
                // -1 is the library's mark for "no count". Added as an unsigned number it would
                // lower the sum by one.
                if (rows != static_cast<my_ulonglong>(-1)) affected += rows;
            }
            if (!mysql_more_results(mysql_)) break;
            const int status = mysql_next_result(mysql_);
            if (status > 0) fail();
            if (status < 0) break;
        }
        return affected;
    });
}

void Session::query(std::string_view sql, RowConsumer& rows) {
    limited([&] {
        if (mysql_real_query(mysql_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) fail();
        if (MYSQL_RES* result = mysql_use_result(mysql_)) {
            // Reads to the last row and frees the result, which has to happen before the following
            // results can be asked for.
            read_text_rows(result, rows);
        } else if (mysql_field_count(mysql_) != 0) {
            fail();
        }
        skip_remaining_results();
    });
}

// Takes over the result: it is freed after the last row and also when the consumer throws. The
// consumer hears the columns once, before any row, even if there are no rows.
void Session::read_text_rows(MYSQL_RES* result, RowConsumer& rows) {
    const unsigned int count = mysql_num_fields(result);
    const MYSQL_FIELD* fields = mysql_fetch_fields(result);
    std::vector<ResultColumn> columns;
    columns.reserve(count);
    for (unsigned int i = 0; i < count; ++i) columns.push_back(describe_column(fields[i]));
    std::vector<RawCell> cells(count);
    try {
        rows.columns(columns);
        while (MYSQL_ROW row = mysql_fetch_row(result)) {
            // The lengths belong to the row just fetched. They are needed because a value may hold
            // zero bytes.
            const unsigned long* lengths = mysql_fetch_lengths(result);
            for (unsigned int i = 0; i < count; ++i) {
                // A null pointer is SQL NULL; an empty string has a pointer and length 0, so the
                // two stay apart.
                cells[i].form = row[i] ? RawCell::Form::Text : RawCell::Form::Null;
                // These views point into the library's row and end with the next fetch, so a
                // consumer that keeps a value has to copy it.
                cells[i].text = row[i] ? std::string_view(row[i], lengths[i]) : std::string_view{};
            }
            rows.row(cells);
        }
    } catch (...) {
        // Rows may still be unread when the consumer throws. Cutting the link first keeps the free
        // below from reading them all.
        abandon();
        mysql_free_result(result);
        throw;
    }
    // A null row means either the end or an error, and only the error code tells which. An error
    // here always breaks the connection, since the reply was not read to its end.
    const bool failed = mysql_errno(mysql_) != 0;
    if (failed) broken_ = true;
    std::string error = failed ? mysql_error(mysql_) : std::string{};
    mysql_free_result(result);
    if (failed) throw AppError::database(error);
}

// Kept statements are ordered by last use; when the room is full the one
// unused longest is closed for the new one.
Session::Statement Session::statement(std::string_view sql, bool keep_prepared) {
    if (keep_prepared) {
        auto kept = std::find_if(kept_statements_.begin(), kept_statements_.end(),
                                 [&](const auto& entry) { return entry.first == sql; });
        if (kept != kept_statements_.end()) {
            // Moves the used entry to the back: A, B, C becomes B, C, A when A is used. The
            // iterator then points at B, so the handle is taken from back().
            std::rotate(kept, kept + 1, kept_statements_.end());
            return Statement(kept_statements_.back().second, false);
        }
    }
    MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
    if (!stmt) fail();
    // Takes ownership before the prepare, so a statement the server refuses is closed when fail()
    // throws.
    Statement owned(stmt, true);
    if (mysql_stmt_prepare(stmt, sql.data(), static_cast<unsigned long>(sql.size())) != 0) fail(stmt);
    if (!keep_prepared) return owned;
    // Room is made only after the prepare succeeded, so a faulty text does not cost a kept
    // statement.
    if (kept_statements_.size() >= kKeptStatements) {
        mysql_stmt_close(kept_statements_.front().second);
        kept_statements_.erase(kept_statements_.begin());
    }
    // From here the list owns the handle, and the caller gets a borrowed one that its destructor
    // does not close.
    kept_statements_.emplace_back(std::string(sql), owned.release());
    return Statement(stmt, false);
}

// A kept statement that failed may be out of step with the server; the next
// use prepares it afresh.
void Session::forget_statement(MYSQL_STMT* stmt) {
    // Looks for the handle, not the text. One that is not in the list belongs to its Statement,
    // which closes it, so nothing is done here.
    auto kept = std::find_if(kept_statements_.begin(), kept_statements_.end(),
                             [&](const auto& entry) { return entry.second == stmt; });
    if (kept == kept_statements_.end()) return;
    mysql_stmt_close(kept->second);
    kept_statements_.erase(kept);
}

void Session::close_now(Statement& stmt) {
    // Takes the handle even from a borrowed Statement, so the destructor does not touch it
    // afterwards.
    MYSQL_STMT* closing = stmt.release();
    // The entry goes before the close, so the list does not hold a dead handle even if the close
    // fails.
    std::erase_if(kept_statements_, [&](const auto& entry) { return entry.second == closing; });
    // The statement is gone after the close, so the error is read from the connection.
    if (mysql_stmt_close(closing) != 0) fail();
}

bool Session::execute_statement(MYSQL_STMT* stmt, const MyParams& params) {
    // The binds point into params, and both have to live until the execute below has sent the
    // values.
    std::vector<MYSQL_BIND> binds = params.binds();
    // Checked before anything is sent, so a wrong count throws while the connection is still in
    // step. With fewer binds than placeholders the library would read past the end of the vector.
    if (mysql_stmt_param_count(stmt) != binds.size())
        throw AppError::database("the statement expects " + std::to_string(mysql_stmt_param_count(stmt)) +
                                 " parameters, " + std::to_string(binds.size()) + " were given");
    if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data())) fail(stmt);
    if (mysql_stmt_execute(stmt) != 0) {
        if (mysql_stmt_errno(stmt) == CR_NEW_STMT_METADATA) return false;
        fail(stmt);
    }
    return true;
}

// The library keeps a statement's columns as they were when it was prepared:
// it refuses an answer with another column count, and of one with the same
// count it takes the new types but not the new names. The columns the server
// described for this answer are on the connection (the statement's own when
// the server sent none because they did not change).
bool Session::answer_matches_statement(MYSQL_STMT* stmt) const {
    const unsigned int count = mysql_stmt_field_count(stmt);
    // Also covers an answer that has no columns where the statement had some, or the reverse.
    if (mysql_field_count(mysql_) != count) return false;
    // The library has no call that hands out the columns of the answer just
    // read (only the statement's), so those are read off the connection.
    const MYSQL_FIELD* answered = mysql_->fields;
    if (count == 0 || answered == nullptr) return true;
    MYSQL_RES* metadata = mysql_stmt_result_metadata(stmt);
    if (metadata == nullptr) return false;
    const MYSQL_FIELD* kept = mysql_fetch_fields(metadata);
    bool same = true;
    // The same array on both sides means there is no newer description, and nothing to compare.
    if (kept != answered) {
        for (unsigned int i = 0; same && i < count; ++i) same = same_column(kept[i], answered[i]);
    }
    mysql_free_result(metadata);
    return same;
}

void Session::fetch(std::string_view sql, const MyParams& params, RowConsumer& rows, bool keep_prepared) {
    limited([&] {
        // A kept statement whose table changed since it was prepared is closed
        // (which reads what is left of its answer) and prepared afresh, before
        // any of its rows is handed on.
        for (int attempt = 1;; ++attempt) {
            // Declared inside the loop so each attempt has its own handle. After close_now() the
            // text is no longer in the list, and the second attempt prepares it again.
            Statement stmt = statement(sql, keep_prepared);
            try {
                // The columns can be compared only once the execute has brought the answer's
                // description, and before the first row reaches the consumer, which could not take
                // it back.
                if (execute_statement(stmt.get(), params) && answer_matches_statement(stmt.get())) {
                    read_binary_rows(stmt.get(), rows);
                    return;
                }
            } catch (...) {
                // A kept statement is closed and dropped here; one that was not kept is closed by
                // its destructor as the exception leaves.
                forget_statement(stmt.get());
                throw;
            }
            close_now(stmt);
            // One mismatch is put right by preparing again. A second in a row ends the loop with
            // an error, so a table that keeps changing cannot hold it here.
            if (attempt == 2) throw AppError::database(kTableChangedText);
        }
    });
}

void Session::query_rows(std::string_view sql, RowConsumer& rows) {
    const bool prepared = limited([&] {
        MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
        if (!stmt) fail();
        Statement owned(stmt, true);
        if (mysql_stmt_prepare(stmt, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
            // A refusal by the server is said again, in its own words, when
            // the text runs; a lost link is not.
            const unsigned int code = mysql_stmt_errno(stmt) != 0 ? mysql_stmt_errno(stmt) : mysql_errno(mysql_);
            // Only a lost link, or a failure without a code, is reported from here. After any
            // other refusal the link still works and the text protocol gets its turn.
            if (code == 0 || is_client_error(code)) fail(stmt);
            return false;
        }
        // No values are given for placeholders here, so such a text goes to the text protocol as
        // it stands.
        if (mysql_stmt_param_count(stmt) != 0) return false;
        // An error at this point is reported and not tried again as text, so a statement that
        // reached execution is not run twice.
        if (mysql_stmt_execute(stmt) != 0) fail(stmt);
        read_binary_rows(stmt, rows);
        return true;
    });
    // Runs after the first exchange has ended: the prepared handle is closed by then, and the text
    // gets an exchange and a limit of its own.
    if (!prepared) query(sql, rows);
}

// Only looks; unlike statement(), it does not move the entry to the back, so asking does not
// change which one is closed next.
bool Session::keeps_statement(std::string_view sql) const {
    return std::any_of(kept_statements_.begin(), kept_statements_.end(),
                       [&](const auto& entry) { return entry.first == sql; });
}

unsigned int Session::execute(std::string_view sql, const MyParams& params) {
    return limited([&] {
        Statement stmt = statement(sql, false);
        // False leaves the library's error on the statement, and since nothing is prepared again
        // here, that error is reported.
        if (!execute_statement(stmt.get(), params)) fail(stmt.get());
        // Read before moving on, because each further result brings its own count.
        const auto warnings = static_cast<unsigned int>(mysql_stmt_warning_count(stmt.get()));
        // Discards any rows, so that the next result of a CALL can be read.
        mysql_stmt_free_result(stmt.get());
        while (mysql_stmt_more_results(stmt.get())) {
            const int status = mysql_stmt_next_result(stmt.get());
            if (status > 0) fail(stmt.get());
            if (status < 0) break;
            mysql_stmt_free_result(stmt.get());
        }
        return warnings;
    });
}

unsigned int Session::warning_count() { return mysql_warning_count(mysql_); }

void Session::read_binary_rows(MYSQL_STMT* stmt, RowConsumer& rows) {
    MYSQL_RES* metadata = mysql_stmt_result_metadata(stmt);
    if (!metadata) {
        // No description is normal for a statement without columns, and the consumer is then not
        // called at all. With columns it is an error.
        if (mysql_stmt_field_count(stmt) != 0) fail(stmt);
        return;
    }
    const unsigned int count = mysql_num_fields(metadata);
    const MYSQL_FIELD* fields = mysql_fetch_fields(metadata);
    std::vector<ResultColumn> columns;
    columns.reserve(count);
    for (unsigned int i = 0; i < count; ++i) columns.push_back(describe_column(fields[i]));
    mysql_free_result(metadata);

    std::vector<BoundCell> bound(count);
    std::vector<MYSQL_BIND> binds(count);
    for (unsigned int i = 0; i < count; ++i) binds[i] = bind_for(columns[i], bound[i]);
    if (count > 0 && mysql_stmt_bind_result(stmt, binds.data())) fail(stmt);

    std::vector<RawCell> cells(count);
    try {
        rows.columns(columns);
        for (;;) {
            const int status = mysql_stmt_fetch(stmt);
            if (status == MYSQL_NO_DATA) break;
            if (status == 1) fail(stmt);
            if (status == MYSQL_DATA_TRUNCATED) {
                // Cells longer than their buffer: grow it, read the cell again,
                // and keep the larger buffer for the rows after.
                for (unsigned int i = 0; i < count; ++i) {
                    if (!bound[i].error || !is_variable(binds[i])) continue;
                    // For a 1000-byte cell in a 256-byte buffer, length says 1000 and the buffer
                    // grows to that. Resizing can move it, so the bind gets the new address and
                    // size before the cell is read again from offset 0.
                    bound[i].buffer.resize(bound[i].length);
                    binds[i].buffer = bound[i].buffer.data();
                    binds[i].buffer_length = bound[i].buffer.size();
                    if (mysql_stmt_fetch_column(stmt, &binds[i], i, 0) != 0) fail(stmt);
                }
                // The library works on its own copy of the binds, so without this the next fetch
                // would write to the old buffers.
                if (mysql_stmt_bind_result(stmt, binds.data())) fail(stmt);
            }
            // Built after the buffers have grown, so the views handed on point at their final
            // place.
            for (unsigned int i = 0; i < count; ++i) cells[i] = raw_cell(binds[i], bound[i]);
            rows.row(cells);
        }
    } catch (const AppError&) {
        // An error from the consumer or the server can leave rows unread, so the link is cut
        // unless fail() already marked it broken.
        if (!broken_) abandon();
        throw;
    }
    mysql_stmt_free_result(stmt);
}

std::string Session::quote_literal(std::string_view text) {
    // Room for the worst case, each byte escaped into two, plus the closing zero byte the library
    // writes: 4 bytes of text need 9.
    std::string escaped(text.size() * 2 + 1, '\0');
    const unsigned long length =
        mysql_real_escape_string(mysql_, escaped.data(), text.data(), static_cast<unsigned long>(text.size()));
    if (length == static_cast<unsigned long>(-1)) fail();
    // Cuts the string to what was written. The text it's gives 5 characters once its quote is
    // escaped, and 7 with the quotes around it.
    escaped.resize(length);
    return "'" + escaped + "'";
}

}  // namespace ostrel_lib::db::mysql
