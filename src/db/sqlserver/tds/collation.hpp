#pragma once
// What the bytes of a char, varchar or text value mean: the column's
// collation names the code page they are in, by its locale (the Windows
// collations), by its sort order (the older SQL collations), or as UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel_lib::db::sqlserver::tds {

struct Collation {
    std::uint32_t locale = 0;  // the locale id, with its sort variant in bits 16 to 19
    bool utf8 = false;
    std::uint8_t sort_id = 0;  // a SQL collation's sort order; 0 for the Windows collations
};

// The five bytes a collation travels as.
Collation read_collation(std::string_view five_bytes);

// 65001 for UTF-8; none when the collation names a code page this table
// does not know (or none at all, as the Unicode-only locales).
std::optional<unsigned> code_page_of(const Collation& collation);

// The value as UTF-8, converted from the collation's code page; a byte the
// code page has no character for becomes U+FFFD. A value whose code page is
// unknown, or cannot be converted here, gives a text that says so rather
// than a guess. Without a collation (the short legacy types carry none),
// bytes that form UTF-8 are taken as such, others as Windows-1252.
std::string collated_text(std::string_view bytes, const std::optional<Collation>& collation);

}  // namespace ostrel_lib::db::sqlserver::tds
