// The refusal texts the SQL drivers throw, worded once so every dialect says
// the same, and the hexadecimal reading of binary cells.
#include "db/guards/guards.hpp"

#include "db/free_queries/free_queries.hpp"
#include "db/text/text.hpp"
#include "error.hpp"

namespace ostrel_lib::db::guards {

void refuse_many_rows() { throw AppError::invalid_input(kKeyMatchedManyText); }

void refuse_no_row() { throw AppError::invalid_input(kKeyMatchedNoneText); }

// Returns only for exactly 1. run_key_edit calls this before its commit, so either throw makes
// run_in_transaction roll the edit back.
void check_one_row_matched(std::uint64_t matched) {
    if (matched == 0) refuse_no_row();
    if (matched > 1) refuse_many_rows();
}

void refuse_open_transaction() { throw AppError::database(kTransactionLeftOpenText); }

namespace {

// "Statement 1 of the query had already been committed and stays", or the
// plural for statements 1 to `committed`.
std::string committed_text(std::size_t committed) {
    if (committed == 1) return "Statement 1 of the query had already been committed and stays";
    return "Statements 1 to " + std::to_string(committed) + " of the query had already been committed and stay";
}

// The left-open refusal of a query some of whose work was committed before
// the transaction began: `stays` says which.
[[noreturn]] void refuse_open_transaction_after(const std::string& stays) {
    // `stays` comes without a closing full stop, because the text that follows it supplies one.
    throw AppError::database("The query left a transaction open; what ran inside it was rolled back. " + stays +
                             ". Put BEGIN and COMMIT in the same query.");
}

}  // namespace

// Zero takes the fixed text, since committed_text(0) would read "Statements 1 to 0".
void refuse_open_transaction(std::size_t committed) {
    if (committed == 0) refuse_open_transaction();
    refuse_open_transaction_after(committed_text(committed));
}

void refuse_open_transaction_after_rows(std::uint64_t committed_rows) {
    if (committed_rows == 0) refuse_open_transaction();
    refuse_open_transaction_after(committed_rows == 1
                                      ? "The 1 row its statements changed before it began had already been "
                                        "committed and stays"
                                      : "The " + std::to_string(committed_rows) +
                                            " rows its statements changed before it began had already been "
                                            "committed and stay");
}

// The failure's kind is kept and only its message grows. With `committed` 2 and `failed_at` 3, the
// added line says that statements 1 to 2 stay, and that statement 3 failed and nothing after it
// ran.
void fail_after_commits(const AppError& failure, std::size_t committed, std::size_t failed_at) {
    if (committed == 0) throw failure;
    throw AppError(failure.kind(), failure.message() + "\n" + committed_text(committed) + "; statement " +
                                       std::to_string(failed_at) + " failed and nothing after it ran.");
}

// The closed text stays first, on its own line, and the count follows it; with none committed it
// stands alone.
void fail_closed_after_commits(std::size_t committed) {
    if (committed == 0) throw AppError::database(free_queries::kConnectionClosedText);
    throw AppError::database(std::string(free_queries::kConnectionClosedText) + "\n" + committed_text(committed) +
                             "; nothing after " + (committed == 1 ? "it" : "them") + " ran.");
}

void refuse_open_transaction_after_procedure() {
    refuse_open_transaction_after("Work committed inside the procedure before the transaction began may stay");
}

// No count is passed in, so the note is added to every failure, worded as a possibility.
void fail_after_procedure(const AppError& failure) {
    throw AppError(failure.kind(),
                   failure.message() + "\nWork committed inside the procedure before the failure may stay.");
}

void refuse_autocommit_left_off() { throw AppError::database(kAutocommitLeftOffText); }

// `holds` must be a plural noun for the sentence to read well: "numbers" with the value abc ends
// in "holds numbers: the filter value 'abc' is not one".
void refuse_filter_value(std::string_view column, std::string_view holds, std::string_view value) {
    throw AppError::invalid_input("column " + std::string(column) + " holds " + std::string(holds) +
                                  ": the filter value '" + std::string(value) + "' is not one");
}

std::optional<std::string> bytes_from_hex(std::string_view digits) {
    // An odd count would leave the last digit without a partner, and the loop would read past the
    // end at i + 1. Empty input passes and gives an empty string, which differs from none.
    if (digits.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = text::hex_digit_value(digits[i]);
        const int low = text::hex_digit_value(digits[i + 1]);
        // One bad digit drops the whole result, so a caller gets no partly read value.
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

std::optional<std::string> bytes_from_shown_hex(std::string_view text) {
    // The length is tested first because the next tests index characters 0 and 1. "0x" alone
    // passes and gives empty bytes, while "4f" without the prefix gives none.
    if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
    return bytes_from_hex(text.substr(2));
}

}  // namespace ostrel_lib::db::guards
