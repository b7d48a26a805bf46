/*
 * Decodes, checks, escapes and cuts UTF-8 text, and holds small byte-level helpers for joining and
 * percent escapes. Debug quoting and trimming both walk the text with next_code_point, which
 * carries its place in the caller's position variable. Quoting then either writes an escape or
 * hands the code point back to append_utf8, so malformed input comes out as U+FFFD. The validity
 * check does not use that decoder: it applies its own ranges to the raw bytes and stops at the
 * first bad one.
 */
#include "db/types/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace ostrel_lib::db::types {

// ---- UTF-8 -------------------------------------------------------------------

char32_t next_code_point(std::string_view text, std::size_t& pos) {
    // Decode from a window of at most four bytes so the offsets stay within
    // ICU's 32-bit range however long the text is.
    const auto window = static_cast<std::int32_t>(std::min<std::size_t>(4, text.size() - pos));
    // The caller must keep pos below text.size(), because U8_NEXT reads the first byte without
    // checking the window.
    std::int32_t offset = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data() + pos), offset, window, c);
    pos += static_cast<std::size_t>(offset);
    // ICU reports a malformed sequence as a negative value, but the offset has still moved by at
    // least one byte, so loops over bad text end.
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
    // Surrogates and values past U+10FFFF have no UTF-8 form; the replacement takes the three-byte
    // branch below.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = U'\uFFFD';
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9 becomes C3 A9: the top bits 3 go into the lead byte, the low six bits 0x29 into
        // the second.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII eight bytes at a time: the common case for cell text.
        while (i + 8 <= n) {
            std::uint64_t chunk;
            std::memcpy(&chunk, s + i, 8);
            // The mask tests the top bit of each of the eight bytes, so byte order does not
            // matter. A hit only ends the fast run; the code below then finds the exact byte.
            if (chunk & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        // These bounds apply to the second byte only. E0 and F0 raise the lower bound to refuse
        // overlong forms, ED lowers the upper one to refuse surrogates, and F4 lowers it to stop
        // at U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            // Reached by a stray continuation byte, by C0 and C1, which could only start overlong
            // forms, and by F5 and above.
            return false;
        }
        // The sequence needs extra + 1 bytes: a three-byte lead with two bytes left gives 2 <= 2
        // and fails before anything past the end is read.
        if (n - i <= extra) return false;
        if (s[i + 1] < low || s[i + 1] > high) return false;
        for (std::size_t k = 2; k <= extra; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += extra + 1;
    }
    return true;
}

// ---- debug escaping ------------------------------------------------------------

namespace {

// Separators other than the plain space, controls, format characters,
// surrogates, private use and unassigned code points are shown escaped.
bool is_printable(char32_t c) {
    // The plain space is itself a U_SPACE_SEPARATOR, so it has to be let through before the
    // switch.
    if (c == U' ') return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED: return false;
        default: return true;
    }
}

void append_unicode_escape(std::string& out, char32_t c) {
    char hex[16];
    const int length = std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
    out.append(hex, static_cast<std::size_t>(length));
}

enum class QuoteContext { InString, InChar };

void append_escaped(std::string& out, char32_t c, QuoteContext context) {
    switch (c) {
        case U'\0': out += "\\0"; return;
        case U'\t': out += "\\t"; return;
        case U'\r': out += "\\r"; return;
        case U'\n': out += "\\n"; return;
        case U'\\': out += "\\\\"; return;
        // Only the quote that would close the surrounding literal is escaped; the other kind stays
        // bare.
        case U'"': out += context == QuoteContext::InString ? "\\\"" : "\""; return;
        case U'\'': out += context == QuoteContext::InChar ? "\\'" : "'"; return;
        default: break;
    }
    const bool valid = c <= 0x10FFFF;
    // Combining marks such as U+0301 are escaped because they would otherwise attach to the
    // character or quote before them. The range test comes first, so ICU is not asked about values
    // outside Unicode.
    if (!valid || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) || !is_printable(c)) {
        append_unicode_escape(out, c);
        return;
    }
    append_utf8(out, c);
}

}  // namespace

std::string debug_quote_str(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();)
        append_escaped(out, next_code_point(text, pos), QuoteContext::InString);
    out += '"';
    return out;
}

std::string debug_quote_char(char32_t c) {
    std::string out = "'";
    append_escaped(out, c, QuoteContext::InChar);
    out += '\'';
    return out;
}

// ---- white space ---------------------------------------------------------------

std::string_view trim_unicode_white_space(std::string_view text) {
    // Starting with begin at the end and end at zero makes text that is empty or all white space
    // fail the final test and give an empty view. For " a b " the loop ends with begin 1 and end
    // 4, leaving "a b".
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(text, pos);
        if (u_isUWhiteSpace(static_cast<UChar32>(c))) continue;
        begin = std::min(begin, start);
        end = pos;
    }
    // The result points into the caller's text and is valid only as long as that storage is.
    return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined += separator;
        joined += parts[i];
    }
    return joined;
}

// ---- percent escapes ---------------------------------------------------------

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit_value(text[i + 1]);
            const int low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                // Together with the loop's own step this passes all three characters. Decoded
                // output is not scanned again: "%2541" gives "%41", not "A".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace ostrel_lib::db::types
