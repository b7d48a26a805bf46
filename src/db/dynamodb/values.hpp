#pragma once
// DynamoDB attribute values, kept in the service's own JSON form (one type
// tag and its value: {"S": "x"}, {"N": "42"}, {"M": {...}}), and their
// conversions to and from the JSON values the UI shows and sends.
#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "exact_json.hpp"
#include "json.hpp"

namespace ostrel_lib::db::dynamodb {

// Total: an unknown tag (or a malformed value) reads as "Unknown".
Json attr_to_json(const Json& attribute);
// Total: null, boolean, number, string, array and object become NULL, BOOL,
// N, S, L and M; a string is never guessed to be a number.
Json json_val_to_attr(const Json& value);
// An object's members as an item; anything else fails with InvalidInput
// "Expected JSON object".
Json json_to_item(const Json& value);

// InvalidInput "nested too deeply" past the program's one nesting limit.
void refuse_deep(const Json& value);

// The type tag of an attribute ("S", "N", ...), empty when it has none.
std::string_view type_tag(const Json& attribute);
// The number rule of N texts: a 64-bit integer, else a finite double (null
// when not finite), else the text itself. A decimal with more digits than a
// double holds stays an exact number (json.hpp) of the text as sent, so it
// is shown, compared and written back with every digit.
Json number_to_json(const std::string& text);
// Compact JSON text of a converted value, exact numbers as their digits.
using ostrel_lib::exact_json_text;
// Two decimal texts (as parse_double reads them, without the words) by
// value, exactly; none when either is no such text.
std::optional<std::weak_ordering> compare_decimals(std::string_view left, std::string_view right);
// A decimal text as the number parser reads it: sign, digits, fraction,
// exponent, or inf / infinity / nan in any case; nothing around it.
std::optional<double> parse_double(std::string_view text);
// A text the service stores as a number: -12, 3.5, 1e3 (no '+', no words).
bool is_number_text(std::string_view text);

}  // namespace ostrel_lib::db::dynamodb
