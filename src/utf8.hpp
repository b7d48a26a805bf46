#pragma once
// UTF-8 stepping, below everything that reads text: the durable file names a
// path's bytes with it, the drivers' text helpers (db/text/text.hpp) step and
// check cell text with it.
#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel_lib::utf8 {

// Decodes the code point at `pos`, which is inside the text, and moves `pos`
// past it; a malformed sequence gives U+FFFD and is passed over as one unit.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);
// Well-formed UTF-8: no overlong form, surrogate or code point past U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace ostrel_lib::utf8
