// Type names, temporal values and cell reading for both wire forms of a
// result, so a value reads the same from a free query or a page.
#include "db/mysql/values.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "db/sql/sql_text.hpp"
#include "db/text/number_text.hpp"
#include "db/text/text.hpp"
#include "error.hpp"

namespace ostrel_lib::db::mysql {

namespace {

// Character set number of binary data. By it type_name tells BINARY from CHAR and BLOB from TEXT,
// since each pair shares a wire type.
constexpr unsigned kBinaryCharset = 63;
constexpr unsigned kUnknownDecimals = 31;  // the server's "not fixed" marker

// ---- type names -------------------------------------------------------------

const char* integer_name(enum_field_types type) {
    // MYSQL_TYPE_LONG is the 32-bit INT. The 64-bit MYSQL_TYPE_LONGLONG has no case and takes the
    // default, so a caller must pass integer types only.
    switch (type) {
        case MYSQL_TYPE_TINY: return "TINYINT";
        case MYSQL_TYPE_SHORT: return "SMALLINT";
        case MYSQL_TYPE_INT24: return "MEDIUMINT";
        case MYSQL_TYPE_LONG: return "INT";
        default: return "BIGINT";
    }
}

// Blob-family columns all travel as one wire type; their size class follows
// from the length in characters (bytes for binary columns).
std::string blob_name(const MYSQL_FIELD& field, bool binary) {
    unsigned long chars = field.length;
    if (!binary) {
        const MARIADB_CHARSET_INFO* charset = mariadb_get_charset_by_nr(field.charsetnr);
        // The length counts bytes at the charset's widest character: 262140 with 4-byte characters
        // gives 65535, a plain TEXT. With an unknown charset the byte length is used undivided.
        if (charset && charset->char_maxlen > 1) chars /= charset->char_maxlen;
    }
    const char* size = chars <= 255 ? "TINY" : chars <= 65535 ? "" : chars <= 16777215 ? "MEDIUM" : "LONG";
    return std::string(size) + (binary ? "BLOB" : "TEXT");
}

// Keyed by the exact texts type_name produces, so a name changed there must change here too. A
// name without an entry, such as VARCHAR, ENUM or SET, silently becomes Text.
CellKind kind_of(std::string_view name) {
    struct Entry {
        std::string_view name;
        CellKind kind;
    };
    static constexpr Entry kKinds[] = {
        {"BOOLEAN", CellKind::Bool},
        {"TINYINT", CellKind::Signed},
        {"SMALLINT", CellKind::Signed},
        {"MEDIUMINT", CellKind::Signed},
        {"INT", CellKind::Signed},
        {"BIGINT", CellKind::Signed},
        {"TINYINT UNSIGNED", CellKind::Unsigned},
        {"SMALLINT UNSIGNED", CellKind::Unsigned},
        {"MEDIUMINT UNSIGNED", CellKind::Unsigned},
        {"INT UNSIGNED", CellKind::Unsigned},
        {"BIGINT UNSIGNED", CellKind::Unsigned},
        {"FLOAT", CellKind::Float},
        {"DOUBLE", CellKind::Double},
        {"DECIMAL", CellKind::Decimal},
        {"DATE", CellKind::Date},
        {"TIME", CellKind::Time},
        {"DATETIME", CellKind::DateTime},
        {"TIMESTAMP", CellKind::Timestamp},
        {"JSON", CellKind::JsonDoc},
        {"BLOB", CellKind::Bytes},
        {"TINYBLOB", CellKind::Bytes},
        {"MEDIUMBLOB", CellKind::Bytes},
        {"LONGBLOB", CellKind::Bytes},
        {"BINARY", CellKind::Bytes},
        {"VARBINARY", CellKind::Bytes},
        {"BIT", CellKind::Bit},
        {"YEAR", CellKind::Year},
        {"GEOMETRY", CellKind::Geometry},
    };
    for (const Entry& entry : kKinds)
        if (entry.name == name) return entry.kind;
    return CellKind::Text;
}

// ---- temporal values -----------------------------------------------------------

bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, unsigned& out) {
    // Both `pos` and `out` change only on success, so a failed read leaves the caller's position
    // where it was.
    if (pos + count > text.size()) return false;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char ch = text[pos + i];
        if (ch < '0' || ch > '9') return false;
        value = value * 10 + static_cast<unsigned>(ch - '0');
    }
    pos += count;
    out = value;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char ch) {
    if (pos >= text.size() || text[pos] != ch) return false;
    ++pos;
    return true;
}

// ".ffffff" (any number of digits) into microseconds.
bool read_fraction(std::string_view text, std::size_t& pos, unsigned long& micros) {
    micros = 0;
    if (pos == text.size()) return true;
    if (!expect(text, pos, '.')) return false;
    std::size_t digits = 0;
    for (; pos < text.size(); ++pos, ++digits) {
        const char ch = text[pos];
        if (ch < '0' || ch > '9') return false;
        // Digits past the sixth must still be digits but are dropped without rounding: ".1234567"
        // gives 123456.
        if (digits < 6) micros = micros * 10 + static_cast<unsigned long>(ch - '0');
    }
    // A short fraction is scaled up to microseconds: ".5" is read as 5 with one digit counted, and
    // five more rounds make it 500000.
    for (; digits < 6; ++digits) micros *= 10;
    return true;
}

// Checks the shape only, not the ranges: "0000-00-00" passes here, and normal_temporal turns it
// down later through is_calendar_date.
bool parse_date_part(std::string_view text, std::size_t& pos, MYSQL_TIME& out) {
    return read_digits(text, pos, 4, out.year) && expect(text, pos, '-') && read_digits(text, pos, 2, out.month) &&
           expect(text, pos, '-') && read_digits(text, pos, 2, out.day);
}

// Starts at the colon after the hours, because the callers read the hours themselves: a TIME may
// have more than two hour digits, a DATETIME has exactly two.
bool parse_clock_part(std::string_view text, std::size_t& pos, MYSQL_TIME& out) {
    return expect(text, pos, ':') && read_digits(text, pos, 2, out.minute) && expect(text, pos, ':') &&
           read_digits(text, pos, 2, out.second) && read_fraction(text, pos, out.second_part);
}

// Reads a text cell into the same struct the binary form delivers, so normal_temporal serves both.
// The whole text must match; anything left over gives nullopt, and temporal_to_json then shows the
// text as it came.
std::optional<MYSQL_TIME> parse_temporal(CellKind kind, std::string_view text) {
    MYSQL_TIME out{};
    std::size_t pos = 0;
    if (kind == CellKind::Date) {
        if (!parse_date_part(text, pos, out) || pos != text.size()) return std::nullopt;
        return out;
    }
    if (kind == CellKind::Time) {
        // `expect` moves on only when the sign is there, so one call both records and skips it.
        out.neg = expect(text, pos, '-');
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        // One to four hour digits are taken, so "838:59:59" parses with hour 838 and day 0.
        if (pos == start || pos - start > 4) return std::nullopt;
        std::size_t hour_pos = start;
        if (!read_digits(text, hour_pos, pos - start, out.hour)) return std::nullopt;
        if (!parse_clock_part(text, pos, out) || pos != text.size()) return std::nullopt;
        return out;
    }
    if (!parse_date_part(text, pos, out) || !expect(text, pos, ' ') || !read_digits(text, pos, 2, out.hour) ||
        !parse_clock_part(text, pos, out) || pos != text.size())
        return std::nullopt;
    return out;
}

// Only the last two digits are written, so the result is two characters wide whatever the value
// is.
void append_two(std::string& out, unsigned value) {
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

// Pads with zeros on the left but never cuts: 7 with min_digits 3 gives "007", and 838 with
// min_digits 2 stays "838". The buffer has room for the 20 digits of the largest 64-bit value.
void append_number(std::string& out, unsigned long value, int min_digits) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    for (int pad = min_digits - static_cast<int>(end - buffer); pad > 0; --pad) out += '0';
    out.append(buffer, end);
}

void append_date(std::string& out, const MYSQL_TIME& t) {
    append_number(out, t.year, 4);
    out += '-';
    append_two(out, t.month);
    out += '-';
    append_two(out, t.day);
}

// The hours come separately from `t`, because server_text folds whole days into them.
void append_clock(std::string& out, unsigned long hours, const MYSQL_TIME& t) {
    append_number(out, hours, 2);
    out += ':';
    append_two(out, t.minute);
    out += ':';
    append_two(out, t.second);
}

// Three digits for whole milliseconds, six otherwise, none for whole seconds.
void append_fraction(std::string& out, unsigned long micros) {
    if (micros == 0) return;
    out += '.';
    // 120000 is written as ".120" and 120500 as ".120500"; the padding keeps the leading zeros, so
    // 5000 becomes ".005".
    if (micros % 1000 == 0)
        append_number(out, micros / 1000, 3);
    else
        append_number(out, micros, 6);
}

// What the server's text protocol would have sent for a binary value.
std::string server_text(CellKind kind, const MYSQL_TIME& t, unsigned decimals) {
    std::string out;
    if (kind != CellKind::Time) {
        append_date(out, t);
        if (kind == CellKind::Date) return out;
        out += ' ';
        append_clock(out, t.hour, t);
    } else {
        if (t.neg) out += '-';
        // Whole days count as hours: day 34 with hour 22 gives 34 * 24 + 22 = 838.
        append_clock(out, static_cast<unsigned long>(t.day) * 24 + t.hour, t);
    }
    // Without a fixed number of decimals the fraction is shown in full when there is one and left
    // out when it is zero.
    if (decimals == kUnknownDecimals) decimals = t.second_part ? 6 : 0;
    if (decimals > 0) {
        std::string digits;
        append_number(digits, t.second_part, 6);
        out += '.';
        // The fraction is padded to six digits before it is cut, so 120000 with 2 decimals gives
        // ".12" and 5000 gives ".00".
        out.append(digits, 0, std::min<std::size_t>(decimals, 6));
    }
    return out;
}

// Zero dates (and dates with a zero month or day) have no calendar form.
bool is_calendar_date(const MYSQL_TIME& t) { return t.month >= 1 && t.day >= 1; }

// The one spelling used for values that are a plain date or time of day; nullopt for the rest,
// which temporal_to_json shows in the server's own spelling instead.
std::optional<std::string> normal_temporal(CellKind kind, const MYSQL_TIME& t) {
    std::string out;
    switch (kind) {
        case CellKind::Date:
            if (!is_calendar_date(t)) return std::nullopt;
            append_date(out, t);
            return out;
        case CellKind::Time:
            // A TIME may also be a duration. The excess can sit in either field: parse_temporal
            // leaves 25 hours in `hour`, while a binary value may carry whole days in `day`, so
            // both are tested.
            if (t.neg || t.day != 0 || t.hour >= 24) return std::nullopt;
            append_clock(out, t.hour, t);
            append_fraction(out, t.second_part);
            return out;
        default:
            if (!is_calendar_date(t)) return std::nullopt;
            // A TIMESTAMP as the server gives it, in the session's time zone
            // (the server's own), as its client shows it: written back as
            // shown, it is the same instant.
            append_date(out, t);
            out += ' ';
            append_clock(out, t.hour, t);
            append_fraction(out, t.second_part);
            return out;
    }
}

Json text_or_null(std::string_view text) {
    // Text that is not valid UTF-8 turns into null here, so a JSON string never carries broken
    // bytes.
    if (!text::is_valid_utf8(text)) return nullptr;
    return Json(text);  // one allocation: the JSON string itself
}

// Both wire forms try normal_temporal first, which makes an ordinary value read the same from
// each. What it refuses is rebuilt by server_text for a binary cell and passed on unchanged for a
// text cell.
Json temporal_to_json(const ResultColumn& column, const RawCell& cell) {
    if (cell.form == RawCell::Form::Temporal) {
        if (auto normal = normal_temporal(column.kind, *cell.temporal)) return Json(std::move(*normal));
        return Json(server_text(column.kind, *cell.temporal, column.decimals));
    }
    if (auto parsed = parse_temporal(column.kind, cell.text))
        if (auto normal = normal_temporal(column.kind, *parsed)) return Json(std::move(*normal));
    return text_or_null(cell.text);
}

// ---- numbers ---------------------------------------------------------------------

template <class T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "12abc", a leading space and a value out of range for T
    // all give nullopt, and the callers then fall back to the text.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// JSON has no infinity or NaN, so these become null.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json integer_to_json(const RawCell& cell) {
    switch (cell.form) {
        case RawCell::Form::Signed: return Json(cell.signed_value);
        case RawCell::Form::Unsigned: return Json(cell.unsigned_value);
        default: break;
    }
    // Text without a minus sign is read as unsigned, which keeps BIGINT UNSIGNED values up to
    // 18446744073709551615 exact; only negative text needs the signed type. Empty text goes to the
    // second branch, fails to parse there and stays an empty string.
    if (!cell.text.empty() && cell.text[0] != '-') {
        if (auto value = parse_number<std::uint64_t>(cell.text)) return Json(*value);
    } else if (auto value = parse_number<std::int64_t>(cell.text)) {
        return Json(*value);
    }
    return text_or_null(cell.text);
}

// A TINYINT(1) can hold any byte: only 0 and 1 are shown as booleans, so an
// edit of the cell never turns 2 into 1.
Json small_to_bool(std::int64_t value) {
    if (value == 0 || value == 1) return Json(value == 1);
    return Json(value);
}

// Handles each integer form by itself, as type_name calls an unsigned TINYINT(1) a BOOLEAN as
// well. In all of them 1 gives true and 2 stays the number 2.
Json bool_to_json(const RawCell& cell) {
    switch (cell.form) {
        case RawCell::Form::Signed: return small_to_bool(cell.signed_value);
        case RawCell::Form::Unsigned:
            return cell.unsigned_value <= 1 ? Json(cell.unsigned_value == 1) : Json(cell.unsigned_value);
        default: break;
    }
    if (auto value = parse_number<std::int64_t>(cell.text)) return small_to_bool(*value);
    return text_or_null(cell.text);
}

// A FLOAT holds 32 bits: shown as the shortest text that reads back as the
// same float, and written back it stores the same float.
Json single_to_json(float value) {
    if (!std::isfinite(value)) return Json(nullptr);
    return Json(text::single_as_shown(value));
}

Json real_to_json(const ResultColumn& column, const RawCell& cell) {
    switch (cell.form) {
        case RawCell::Form::Float: return single_to_json(cell.float_value);
        case RawCell::Form::Double: return finite_or_null(cell.double_value);
        default: break;
    }
    // The text of a FLOAT is parsed as float, not double, so it goes through single_to_json just
    // as the binary form does and both show the same digits.
    if (column.kind == CellKind::Float) {
        if (auto value = parse_number<float>(cell.text)) return single_to_json(*value);
    } else if (auto value = parse_number<double>(cell.text)) {
        return finite_or_null(*value);
    }
    return text_or_null(cell.text);
}

// A year is a string, not a number. The binary form is padded to four digits, so year 0 reads
// "0000".
Json year_to_json(const RawCell& cell) {
    if (cell.form == RawCell::Form::Text) return text_or_null(cell.text);
    std::string out;
    const auto value = cell.form == RawCell::Form::Unsigned ? cell.unsigned_value
                                                            : static_cast<std::uint64_t>(cell.signed_value);
    append_number(out, value, 4);
    return Json(std::move(out));
}

// ---- bytes, bits, geometry ----------------------------------------------------------

Json bytes_to_json(std::string_view bytes) { return Json("0x" + sql::blob_to_hex(bytes)); }

// BIT(M) as the literal the server writes for it: b'0101', M digits.
Json bits_to_json(const ResultColumn& column, std::string_view bytes) {
    const std::size_t available = bytes.size() * 8;
    // The declared bit count drops the unused high bits of the first byte. A missing length, or
    // one larger than the bytes hold, falls back to all the bits there are.
    const std::size_t count = column.length == 0 || column.length > available ? available : column.length;
    std::string out = "b'";
    out.reserve(count + 3);
    // Runs from the highest bit down, with the last byte holding the lowest bits. In a BIT(10) of
    // two bytes, bit 9 is position 1 of the first byte and bit 0 is position 0 of the second.
    for (std::size_t bit = count; bit-- > 0;) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - 1 - bit / 8]);
        out += (byte >> (bit % 8)) & 1 ? '1' : '0';
    }
    out += '\'';
    return Json(std::move(out));
}

// Walks a WKB value once from front to back and appends its WKT as it goes. Each method returns
// false at the first thing that does not fit and may leave half-written text in `out`, so the
// caller must discard `out` on failure. `pos_` never passes the end of `bytes_`.
class WkbReader {
public:
    explicit WkbReader(std::string_view bytes) : bytes_(bytes) {}

    bool geometry(std::string& out, int depth, bool bare_point = false) {
        // Collections may nest, and the stored bytes decide how deep; the limit bounds the
        // recursion. The outermost geometry has depth 0.
        if (depth > 32 || !byte_order()) return false;
        std::uint32_t type = 0;
        if (!u32(type)) return false;
        static constexpr const char* kNames[] = {"",           "POINT",           "LINESTRING",   "POLYGON",
                                                 "MULTIPOINT", "MULTILINESTRING", "MULTIPOLYGON", "GEOMETRYCOLLECTION"};
        if (type < 1 || type > 7) return false;
        const bool bare = bare_point && type == 1;  // MULTIPOINT(1 2,3 4)
        if (!bare) out += kNames[type];
        switch (type) {
            case 1: return wrap(out, bare, [&] { return point(out); });
            case 2: return wrap(out, false, [&] { return points(out); });
            case 3: return wrap(out, false, [&] { return rings(out); });
            default: return collection(out, type, depth);
        }
    }

    // Checked after the outermost geometry, since `geometry` itself stops at the end of what it
    // understood and ignores what follows.
    bool at_end() const { return pos_ == bytes_.size(); }

private:
    template <class F>
    bool wrap(std::string& out, bool bare, F body) {
        if (!bare) out += '(';
        if (!body()) return false;
        if (!bare) out += ')';
        return true;
    }

    // Every geometry, nested ones included, names its own byte order and overwrites `little_`.
    // That is harmless to the parent, because `collection` has read its count before the first
    // member and reads no number of its own afterwards.
    bool byte_order() {
        if (pos_ >= bytes_.size()) return false;
        const auto order = static_cast<unsigned char>(bytes_[pos_++]);
        if (order > 1) return false;
        little_ = order == 1;
        return true;
    }

    bool take(unsigned char* out, std::size_t size) {
        // Subtracting from the size cannot wrap, as `pos_` is at most the size, whereas adding
        // `size` to `pos_` would need an overflow check of its own.
        if (bytes_.size() - pos_ < size) return false;
        for (std::size_t i = 0; i < size; ++i)
            out[little_ ? i : size - 1 - i] = static_cast<unsigned char>(bytes_[pos_ + i]);
        pos_ += size;
        return true;
    }

    bool u32(std::uint32_t& value) {
        unsigned char raw[4];
        if (!take(raw, 4)) return false;
        // `take` has already put the lowest byte first, whichever order the value was stored in.
        value = static_cast<std::uint32_t>(raw[0]) | static_cast<std::uint32_t>(raw[1]) << 8 |
                static_cast<std::uint32_t>(raw[2]) << 16 | static_cast<std::uint32_t>(raw[3]) << 24;
        return true;
    }

    bool coordinate(std::string& out) {
        unsigned char raw[8];
        if (!take(raw, 8)) return false;
        double value = 0;
        std::memcpy(&value, raw, 8);  // `take` left the bytes little-endian, as on this host
        append_coordinate(out, value);
        return true;
    }

    static void append_coordinate(std::string& out, double value) {
        char buffer[64];
        const double magnitude = std::fabs(value);
        // Between 1e-7 and 1e17 a coordinate is written without an exponent; the bounds also keep
        // the fixed form well within the buffer. Beyond them to_chars picks the shorter form.
        const bool plain = magnitude == 0 || (magnitude >= 1e-7 && magnitude < 1e17);
        auto result = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                            : std::to_chars(buffer, buffer + sizeof buffer, value);
        std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
        const auto plus = text.find("e+");
        if (plus != std::string_view::npos) {
            // Drops the plus sign of the exponent: "1e+20" becomes "1e20".
            out.append(text.substr(0, plus + 1)).append(text.substr(plus + 2));
        } else {
            out.append(text);
        }
    }

    bool point(std::string& out) {
        if (!coordinate(out)) return false;
        out += ' ';
        return coordinate(out);
    }

    // Refuses a count that the remaining bytes cannot hold, before any loop trusts it: with 40
    // bytes left and 16 for each point, at most 2 pass. A minimum of 0 skips the check and with it
    // a division by zero.
    bool count(std::uint32_t& n, std::size_t min_bytes_each) {
        if (!u32(n)) return false;
        return min_bytes_each == 0 || n <= (bytes_.size() - pos_) / min_bytes_each;
    }

    bool points(std::string& out) {
        std::uint32_t n = 0;
        // A point takes two coordinates of 8 bytes each.
        if (!count(n, 16)) return false;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (i) out += ',';
            if (!point(out)) return false;
        }
        return true;
    }

    bool rings(std::string& out) {
        std::uint32_t n = 0;
        // The smallest ring is its 4-byte point count alone.
        if (!count(n, 4)) return false;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (i) out += ',';
            out += '(';
            if (!points(out)) return false;
            out += ')';
        }
        return true;
    }

    bool collection(std::string& out, std::uint32_t type, int depth) {
        std::uint32_t n = 0;
        // The smallest member is a byte order mark and a 4-byte type, 5 bytes together.
        if (!count(n, 5)) return false;
        if (n == 0 && type == 7) {
            out += " EMPTY";
            return true;
        }
        out += '(';
        for (std::uint32_t i = 0; i < n; ++i) {
            if (i) out += ',';
            if (!geometry(out, depth + 1, type == 4)) return false;
        }
        out += ')';
        return true;
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
    bool little_ = true;
};

// geometry_to_wkt reports failure as an empty text. The cell is then shown as hex of all its
// stored bytes, including the four that come before the WKB, so nothing is lost.
Json geometry_cell(std::string_view bytes) {
    std::string wkt = geometry_to_wkt(bytes);
    if (wkt.empty()) return bytes_to_json(bytes);
    return Json(std::move(wkt));
}

// Sizes a cell's JSON from its raw length, without converting it. Escapes in text are not counted,
// and cells that arrive as numbers or temporal structs get a flat 32.
std::size_t estimated_reply_bytes(const ResultColumn& column, const RawCell& cell) {
    if (cell.form == RawCell::Form::Null) return 5;
    if (cell.form != RawCell::Form::Text) return 32;
    switch (column.kind) {
        case CellKind::Bytes:
        // Two hex digits a byte, plus "0x", two quotes and a comma: 10 bytes count as 25.
        case CellKind::Geometry: return cell.text.size() * 2 + 5;
        case CellKind::Bit: return cell.text.size() * 8 + 5;
        default: return cell.text.size() + 3;
    }
}

}  // namespace

// ---- public -------------------------------------------------------------------------

std::string type_name(const MYSQL_FIELD& field) {
    const bool binary = field.charsetnr == kBinaryCharset;
    const bool is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
    switch (field.type) {
        case MYSQL_TYPE_TINY:
            // Decided before the sign is looked at, so an unsigned TINYINT(1) is a BOOLEAN too.
            if (field.length == 1) return "BOOLEAN";
            [[fallthrough]];
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG: return std::string(integer_name(field.type)) + (is_unsigned ? " UNSIGNED" : "");
        case MYSQL_TYPE_FLOAT: return "FLOAT";
        case MYSQL_TYPE_DOUBLE: return "DOUBLE";
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL: return "DECIMAL";
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE: return "DATE";
        case MYSQL_TYPE_TIME: return "TIME";
        case MYSQL_TYPE_DATETIME: return "DATETIME";
        case MYSQL_TYPE_TIMESTAMP: return "TIMESTAMP";
        case MYSQL_TYPE_YEAR: return "YEAR";
        case MYSQL_TYPE_BIT: return "BIT";
        case MYSQL_TYPE_ENUM: return "ENUM";
        case MYSQL_TYPE_SET: return "SET";
        case MYSQL_TYPE_GEOMETRY: return "GEOMETRY";
        case MYSQL_TYPE_JSON: return "JSON";
        case MYSQL_TYPE_NULL: return "NULL";
        case MYSQL_TYPE_STRING:
            // ENUM and SET columns can arrive as plain strings with only a flag to tell them
            // apart, so the flags are tested before the character set.
            if (field.flags & ENUM_FLAG) return "ENUM";
            if (field.flags & SET_FLAG) return "SET";
            return binary ? "BINARY" : "CHAR";
        case MYSQL_TYPE_VARCHAR:
        case MYSQL_TYPE_VAR_STRING: return binary ? "VARBINARY" : "VARCHAR";
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB: return blob_name(field, binary);
        default: return binary ? "BLOB" : "TEXT";
    }
}

// Copies what later steps need out of the client library's field, the name by its length. `kind`
// is derived from `type_name`, so the name has to be set first.
ResultColumn describe_column(const MYSQL_FIELD& field) {
    ResultColumn column;
    column.name.assign(field.name, field.name_length);
    column.type_name = type_name(field);
    column.kind = kind_of(column.type_name);
    column.wire_type = field.type;
    column.is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
    column.decimals = field.decimals;
    column.length = field.length;
    column.not_null = (field.flags & NOT_NULL_FLAG) != 0;
    column.in_primary_key = (field.flags & PRI_KEY_FLAG) != 0;
    return column;
}

// The one place where a column's kind picks the conversion. The conversions that can fail fall
// back to the cell's text, so an unexpected value does not fail the whole result.
Json cell_to_json(const ResultColumn& column, const RawCell& cell) {
    if (cell.form == RawCell::Form::Null) return nullptr;
    switch (column.kind) {
        case CellKind::Signed:
        case CellKind::Unsigned: return integer_to_json(cell);
        case CellKind::Bool: return bool_to_json(cell);
        case CellKind::Float:
        case CellKind::Double: return real_to_json(column, cell);
        case CellKind::Date:
        case CellKind::Time:
        case CellKind::DateTime:
        case CellKind::Timestamp: return temporal_to_json(column, cell);
        case CellKind::Year: return year_to_json(cell);
        case CellKind::Bytes: return bytes_to_json(cell.text);
        case CellKind::Bit: return bits_to_json(column, cell.text);
        case CellKind::Geometry: return geometry_cell(cell.text);
        case CellKind::JsonDoc: {
            // A document nested past the limit stays text: written out as a
            // value it would recurse once per level.
            if (!json_text_depth_within(cell.text)) return text_or_null(cell.text);
            // The last argument turns exceptions off: a text that does not parse gives a discarded
            // value, and the cell is shown as text.
            Json document = Json::parse(cell.text.begin(), cell.text.end(), nullptr, false);
            if (!document.is_discarded()) return document;
            return text_or_null(cell.text);
        }
        // A DECIMAL stays text, since a trip through double could change its digits.
        case CellKind::Decimal:
        case CellKind::Text: break;
    }
    return text_or_null(cell.text);
}

std::vector<types::ColumnInfo> result_columns(std::span<const ResultColumn> columns) {
    std::vector<types::ColumnInfo> infos;
    infos.reserve(columns.size());
    // The two flags are only placeholders. For a table page key_ordered_page overwrites them
    // through copy_column_flags once `finish` has filled the columns; for a free query they stay
    // false.
    for (const ResultColumn& column : columns) infos.push_back({column.name, column.type_name, false, false});
    return infos;
}

Json row_to_values(std::span<const ResultColumn> columns, std::span<const RawCell> cells) {
    Json row = Json::array();
    // The Json type itself has no reserve, so the underlying array is taken out by reference to
    // allocate once for the row.
    auto& values = row.get_ref<Json::array_t&>();
    values.reserve(cells.size());
    for (std::size_t i = 0; i < cells.size() && i < columns.size(); ++i)
        values.push_back(cell_to_json(columns[i], cells[i]));
    return row;
}

namespace {

// The reply limit counted before a row is converted, so one huge row fails
// before its text is built.
std::uint64_t estimated_row_bytes(std::span<const ResultColumn> columns, std::span<const RawCell> cells) {
    // The two brackets of the row's array; the cells' estimates bring their own commas.
    std::uint64_t estimate = 2;
    for (std::size_t i = 0; i < cells.size() && i < columns.size(); ++i)
        estimate += estimated_reply_bytes(columns[i], cells[i]);
    return estimate;
}

// The fast path of ReplyRows: cells that are plain text go straight to the writer without a Json
// value in between. Its result has to agree with cell_to_json, which handles every other kind.
void write_cell(results::RowsWriter& writer, const ResultColumn& column, const RawCell& cell) {
    if (cell.form == RawCell::Form::Null) return writer.null();
    if (column.kind == CellKind::Text || column.kind == CellKind::Decimal) return writer.text_or_null(cell.text);
    writer.value(cell_to_json(column, cell));
}

}  // namespace

// The description must arrive before the first row, because `row` pairs cells with `columns_` by
// position and ignores cells that have no column.
void JsonRows::columns(std::span<const ResultColumn> columns) { columns_.assign(columns.begin(), columns.end()); }

void JsonRows::row(std::span<const RawCell> cells) {
    reply_bytes_ += estimated_row_bytes(columns_, cells);
    // The total grows over all rows of the result. The test comes before row_to_values, so the row
    // that crosses the limit is never converted; a total exactly at the limit still passes.
    if (reply_bytes_ > results::kReplyLimitBytes) throw AppError::database(results::kReplyTooLargeText);
    rows_.push_back(row_to_values(columns_, cells));
}

void ReplyRows::columns(std::span<const ResultColumn> columns) { columns_.assign(columns.begin(), columns.end()); }

void ReplyRows::row(std::span<const RawCell> cells) {
    const auto started = std::chrono::steady_clock::now();
    // Announces the row's estimated size to the writer before any of its cells is written.
    writer_.reserve(estimated_row_bytes(columns_, cells));
    writer_.begin_row();
    for (std::size_t i = 0; i < cells.size() && i < columns_.size(); ++i) write_cell(writer_, columns_[i], cells[i]);
    writer_.end_row();
    // Added up over the rows so that run_statement and key_ordered_page can take it off the
    // elapsed time, leaving the query's own time without the conversion.
    conversion_time_ += std::chrono::steady_clock::now() - started;
}

void ReplyRows::finish(types::QueryResult& result) {
    // Columns of a result without rows are reported only on request. A CALL that returned no
    // result set thus leaves them empty, which run_statement takes as the sign to report the
    // affected-row count. `columns_` is copied, not moved, as key_ordered_page asks for the
    // described columns again afterwards.
    if (writer_.row_count() != 0 || columns_without_rows_) result.columns = result_columns(columns_);
    result.rows_pieces = writer_.take_pieces();
}

std::string geometry_to_wkt(std::string_view stored) {
    // MySQL stores a four-byte SRID ahead of the WKB, whose header takes five more bytes, so
    // anything under 9 bytes cannot be a geometry. The SRID is skipped and does not appear in the
    // text.
    if (stored.size() < 4 + 5) return {};
    WkbReader reader(stored.substr(4));
    std::string out;
    // Bytes left over after a readable geometry count as failure too. Either way the partial text
    // is dropped, and the empty result tells geometry_cell to show hex.
    if (!reader.geometry(out, 0) || !reader.at_end()) return {};
    return out;
}

}  // namespace ostrel_lib::db::mysql
