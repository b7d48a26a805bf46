#pragma once
// What the SQL drivers refuse to leave behind: an edit whose key matched
// several rows or none, a free query that left its transaction open (and
// what of its work stays committed all the same); and the reading
// of the hexadecimal form binary cells are shown in, so an edit can send it back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace ostrel_lib::db::guards {

inline constexpr const char* kKeyMatchedManyText = "The key matched more than one row; nothing was changed";
inline constexpr const char* kKeyMatchedNoneText =
    "The key matched no row; nothing was changed. The row may have been changed or deleted since it was shown.";
inline constexpr const char* kTransactionLeftOpenText =
    "The query left a transaction open; it was rolled back. Put BEGIN and COMMIT in the same query.";

// Throws the invalid-input error with kKeyMatchedManyText.
[[noreturn]] void refuse_many_rows();
// Throws the invalid-input error with kKeyMatchedNoneText.
[[noreturn]] void refuse_no_row();
// An edit by key stands only when its statement matched exactly one row: a
// success for none would tell the user a change was stored that never was.
// `matched` counts the rows the key found, whether or not their values changed.
void check_one_row_matched(std::uint64_t matched);
// Throws the database error with kTransactionLeftOpenText.
[[noreturn]] void refuse_open_transaction();

// For a query of several statements, each committed on its own outside a
// transaction, whose run failed later: the first `committed` statements stay
// committed, and the error says so (an error with none is left as it is).
// The left-open refusal then says that only the statements after them were
// rolled back.
[[noreturn]] void refuse_open_transaction(std::size_t committed);
// The same where the statements are not counted one by one, only the rows
// they changed outside the transaction before it began.
[[noreturn]] void refuse_open_transaction_after_rows(std::uint64_t committed_rows);
// `failure` (of statement `failed_at`, counted from 1) with those committed.
[[noreturn]] void fail_after_commits(const AppError& failure, std::size_t committed, std::size_t failed_at);

// A query of several statements ended by its connection's close: the
// closed text, with the first `committed` statements that stay committed.
[[noreturn]] void fail_closed_after_commits(std::size_t committed);

// For a query that called a procedure: what the procedure committed on its
// own stays whatever becomes of the query, and how much that was cannot be
// told from outside, so the texts say that it may stay.
[[noreturn]] void refuse_open_transaction_after_procedure();
[[noreturn]] void fail_after_procedure(const AppError& failure);

// A session left with autocommit off but no transaction begun: nothing ran
// inside one, so there was nothing to roll back.
inline constexpr const char* kAutocommitLeftOffText =
    "The query turned autocommit off; it was turned on again, as a transaction cannot span queries, and no "
    "transaction had begun. Put BEGIN and COMMIT in the same query.";
[[noreturn]] void refuse_autocommit_left_off();

// A page filter's value that is not of its column's type: `holds` says what
// the column holds ("numbers"), so the user sees what to type instead.
[[noreturn]] void refuse_filter_value(std::string_view column, std::string_view holds, std::string_view value);

// The bytes written as hexadecimal digits (either case); none when the count
// is odd or a character is no hexadecimal digit.
std::optional<std::string> bytes_from_hex(std::string_view digits);

// The bytes a binary cell shows as `0x` and hexadecimal digits; none for any
// other text.
std::optional<std::string> bytes_from_shown_hex(std::string_view text);

}  // namespace ostrel_lib::db::guards
