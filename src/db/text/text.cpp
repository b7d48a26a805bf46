// Debug quoting, white space, joining and percent escapes: text helpers the
// drivers, the record readers and the shell share.
#include "db/text/text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>

namespace ostrel_lib::db::text {

// ---- debug escaping ------------------------------------------------------------

namespace {

// Separators other than the plain space, controls, format characters,
// surrogates, private use and unassigned code points are shown escaped.
bool is_printable(char32_t c) {
    // The plain space is itself a space separator, so it has to be let through before the category
    // is looked up.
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

// Says which quote mark encloses the text, since only that one needs a backslash.
enum class QuoteContext { InString, InChar };

void append_escaped(std::string& out, char32_t c, QuoteContext context) {
    switch (c) {
        case U'\0': out += "\\0"; return;
        case U'\t': out += "\\t"; return;
        case U'\r': out += "\\r"; return;
        case U'\n': out += "\\n"; return;
        case U'\\': out += "\\\\"; return;
        case U'"': out += context == QuoteContext::InString ? "\\\"" : "\""; return;
        case U'\'': out += context == QuoteContext::InChar ? "\\'" : "'"; return;
        default: break;
    }
    const bool valid = c <= 0x10FFFF;
    // Values past the last code point are caught first, so they reach neither the property lookups
    // nor the UTF-8 encoder. A combining mark such as U+0301 is escaped because it would otherwise
    // attach to the character or quote before it.
    if (!valid || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) || !is_printable(c)) {
        append_unicode_escape(out, c);
        return;
    }
    append_utf8(out, c);
}

}  // namespace

std::string debug_quote_str(std::string_view text) {
    std::string out = "\"";
    // The loop has no step of its own: next_code_point moves pos forward.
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
    // These starting values mean nothing found yet. If every character is white space they stay
    // crossed and the result is empty.
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(text, pos);
        if (u_isUWhiteSpace(static_cast<UChar32>(c))) continue;
        // One pass finds both ends: begin stays at the first visible character, while end moves
        // past each later one. "  a b " gives 2 and 5, so the inner space is kept. The result is a
        // view into the caller's text.
        begin = std::min(begin, start);
        end = pos;
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Empty parts still get their separator: "a", "" and "b" joined by a comma give "a,,b".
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
        // An escape needs two more characters, so a percent sign near the end stays as it is, as
        // in "100%".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit_value(text[i + 1]);
            const int low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                // The loop's own step covers the third character. Decoded output is not scanned
                // again, so "%2541" gives "%41". The resulting bytes are not checked to be UTF-8.
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace ostrel_lib::db::text
