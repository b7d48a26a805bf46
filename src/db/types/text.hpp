#pragma once
// Text stepping and escaping shared by the record readers, the SQL helpers and
// the drivers' settings.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel_lib::db::types {

// Rust-style debug escaping of a text ("\"a\\\"b\"") and of one character.
std::string debug_quote_str(std::string_view text);
std::string debug_quote_char(char32_t c);

// UTF-8 stepping shared by the escaping above and the SQL name checks.
// Decodes the code point at `pos` and moves `pos` past it; a malformed
// sequence gives U+FFFD and is passed over as one unit.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);
// Well-formed UTF-8: no overlong form, surrogate or code point past U+10FFFF.
bool is_valid_utf8(std::string_view text);
// Unicode White_Space cut from both ends; a malformed byte is not white space.
std::string_view trim_unicode_white_space(std::string_view text);
// 0-15 for a hexadecimal digit of either case, -1 for anything else.
int hex_digit_value(char c);
// Percent escapes decoded; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);
// The parts with `separator` between them.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace ostrel_lib::db::types
