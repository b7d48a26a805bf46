/*
 * Throws two fixed refusals, invalid input for a key that matched several rows and a database
 * error for an open transaction, and reads hexadecimal text into bytes, answering none when it is
 * malformed.
 */
#include "db/guards.hpp"

#include "db/text.hpp"
#include "error.hpp"

namespace ostrel_lib::db::guards {

void refuse_many_rows() { throw AppError::invalid_input(kKeyMatchedManyText); }

void refuse_open_transaction() { throw AppError::database(kTransactionLeftOpenText); }

std::optional<std::string> bytes_from_hex(std::string_view digits) {
    if (digits.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = types::hex_digit_value(digits[i]);
        const int low = types::hex_digit_value(digits[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // The first digit is the high half: "4f" gives 4 * 16 + 15 = 79.
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

}  // namespace ostrel_lib::db::guards
