#pragma once
// Text stepping and escaping shared by the record readers, the SQL helpers and
// the drivers' settings.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "utf8.hpp"

namespace ostrel_lib::db::text {

// Rust-style debug escaping of a text ("\"a\\\"b\"") and of one character.
std::string debug_quote_str(std::string_view text);
std::string debug_quote_char(char32_t c);

// UTF-8 stepping shared by the escaping above and the SQL name checks; it
// lives below the drivers' code, where the durable file uses it too.
using utf8::append_utf8;
using utf8::is_valid_utf8;
using utf8::next_code_point;
// Unicode White_Space cut from both ends; a malformed byte is not white space.
std::string_view trim_unicode_white_space(std::string_view text);
// 0-15 for a hexadecimal digit of either case, -1 for anything else.
int hex_digit_value(char c);
// Percent escapes decoded; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);
// The parts with `separator` between them.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace ostrel_lib::db::text
