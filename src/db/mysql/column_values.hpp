#pragma once
// Values read as the column they are meant for: what a text typed or shown
// for a cell is, by the column's type, so the server never converts the
// column's values to compare them with it ('abc' = 0 holds, and so does
// 1 = '1 OR 1=1'). Row edits and page filters read them alike.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/mysql/connection.hpp"

namespace ostrel_lib::db::mysql {

// What the server makes of a value bound for a column, by the column's type.
enum class ColumnClass { Other, Integer, Boolean, Number, Text, Binary, Bit };

// Column names (lower case: the server compares them so) with their classes.
using ColumnClasses = std::vector<std::pair<std::string, ColumnClass>>;

ColumnClasses column_classes(Session& session, std::string_view database, std::string_view table);
// One column's entry of that list, from its DATA_TYPE and COLUMN_TYPE.
std::pair<std::string, ColumnClass> column_class(std::string_view name, std::string_view data_type,
                                                 std::string_view column_type);
ColumnClass class_named(const ColumnClasses& classes, std::string_view column);
// A BIT cell's value from the text typed or shown for it: b'0101' as the page
// shows it, 0x1f, or a decimal number; at most 64 bits. A text is otherwise
// stored by its character codes (5 as 53), so nothing else is taken.
std::optional<std::uint64_t> bits_of_text(std::string_view text);
[[noreturn]] void refuse_bits(std::string_view column, std::string_view text);
// The words BOOLEAN cells are shown as, in any case, as the numbers they show.
std::optional<std::int64_t> boolean_word(std::string_view text);
// A whole number of 64 bits, signed or not; false for any other text.
bool bind_exact_integer(MyParams& params, std::string_view text);
// A number token as the number it writes: without an exponent as its exact
// decimal, with one as the double it names when that double is written the
// same, and otherwise as its text.
void bind_exact_number(MyParams& params, const std::string& token);

// A page filter's value for a comparison with `column`, read as the column's
// type: a number for numeric columns (and true or false for BOOLEAN ones),
// BIT's three forms, binary's shown form; text for the others. A value that
// is not of the column's type is refused with a text naming the column.
void bind_filter_value(MyParams& params, const std::string& value, std::string_view column, ColumnClass kind);

}  // namespace ostrel_lib::db::mysql
