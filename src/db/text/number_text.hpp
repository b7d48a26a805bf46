#pragma once
// Number tokens read the way a database reads a number literal, for the
// drivers that choose how to bind a value by the number it writes.
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace ostrel_lib::db::text {

// The double a token with an exponent ("1.5e300", "5E-324") names, when the
// shortest text of that double is the same token: the same sign and
// mantissa digits, an exponent of the same value however it is written
// ("e300", "E+300", "e+0300"). None for a token without an exponent, one
// past the double range, or one a double holds only rounded ("4.9e-324"
// reads as 5e-324), which the caller keeps as its text.
std::optional<double> exponent_token_double(std::string_view token);

// A text that is one number written as SQL and JSON write them: an optional
// minus, digits, an optional fraction and exponent ("-0.0", "1e+300",
// ".5" is not). An integer without fraction or exponent that fits 64 bits is
// that integer; any other is the nearest double, when it is finite.
using NumberValue = std::variant<std::int64_t, double>;
std::optional<NumberValue> number_of_text(std::string_view text);

// A single-precision value as the double of its shortest text (0.1 for the
// float nearest 0.1, not the 0.10000000149011612 it widens to): a reply
// writes that double as that text, which reads back as the same float. The
// digits past the float's were never stored. `value` is finite.
double single_as_shown(float value);

}  // namespace ostrel_lib::db::text
