// Cell conversion of the PostgreSQL driver. Every value comes as the server's
// text (the session's dates in ISO form and its float digits are fixed when
// the connection opens; its time zone is the database's, and a timestamptz
// is read from the offset it is written with); typed columns are turned into
// their JSON form, and text that does not parse stays as the server wrote it
// ('infinity', a time of 24:00:00, a DateStyle a user's SET changed). A json
// or jsonb cell is its document's text, as the server wrote it: a document of
// JSON null must stay apart from SQL NULL, and a json value keeps its
// spacing, duplicate keys and number tokens (1e400, 1.10) when it is written
// back.
#include "db/postgres/values.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "db/sql/sql_text.hpp"
#include "db/text/number_text.hpp"
#include "db/text/text.hpp"

namespace ostrel_lib::db::postgres {
namespace {

// One built-in type and its array type, each with its oid and the name that a result column shows
// for it.
struct BuiltinType {
    Oid oid;
    Oid array_oid;  // 0: no array type is reported
    std::string_view name;
    std::string_view array_name;
};

// builtin_type_name scans this table from the top, so the order of entries carries no meaning. The
// size in the type must grow with each added entry. Oid 18 keeps its quotes in the name, which
// sets it apart from oid 1042, shown as plain CHAR.
constexpr std::array<BuiltinType, 47> kBuiltinTypes = {{
    {16, 1000, "BOOL", "BOOL[]"},
    {17, 1001, "BYTEA", "BYTEA[]"},
    {18, 1002, "\"CHAR\"", "\"CHAR\"[]"},
    {19, 1003, "NAME", "NAME[]"},
    {20, 1016, "INT8", "INT8[]"},
    {21, 1005, "INT2", "INT2[]"},
    {23, 1007, "INT4", "INT4[]"},
    {25, 1009, "TEXT", "TEXT[]"},
    {26, 1028, "OID", "OID[]"},
    {114, 199, "JSON", "JSON[]"},
    {600, 1017, "POINT", "POINT[]"},
    {601, 1018, "LSEG", "LSEG[]"},
    {602, 1019, "PATH", "PATH[]"},
    {603, 1020, "BOX", "BOX[]"},
    {604, 1027, "POLYGON", "POLYGON[]"},
    {628, 629, "LINE", "LINE[]"},
    {650, 651, "CIDR", "CIDR[]"},
    {700, 1021, "FLOAT4", "FLOAT4[]"},
    {701, 1022, "FLOAT8", "FLOAT8[]"},
    {705, 0, "UNKNOWN", ""},
    {718, 719, "CIRCLE", "CIRCLE[]"},
    {774, 775, "MACADDR8", "MACADDR8[]"},
    {829, 1040, "MACADDR", "MACADDR[]"},
    {869, 1041, "INET", "INET[]"},
    {1042, 1014, "CHAR", "CHAR[]"},
    {1043, 1015, "VARCHAR", "VARCHAR[]"},
    {1082, 1182, "DATE", "DATE[]"},
    {1083, 1183, "TIME", "TIME[]"},
    {1114, 1115, "TIMESTAMP", "TIMESTAMP[]"},
    {1184, 1185, "TIMESTAMPTZ", "TIMESTAMPTZ[]"},
    {1186, 1187, "INTERVAL", "INTERVAL[]"},
    {1266, 1270, "TIMETZ", "TIMETZ[]"},
    {1560, 1561, "BIT", "BIT[]"},
    {1562, 1563, "VARBIT", "VARBIT[]"},
    {1700, 1231, "NUMERIC", "NUMERIC[]"},
    {2249, 2287, "RECORD", "RECORD[]"},
    {2950, 2951, "UUID", "UUID[]"},
    {3802, 3807, "JSONB", "JSONB[]"},
    {3904, 3905, "INT4RANGE", "INT4RANGE[]"},
    {3906, 3907, "NUMRANGE", "NUMRANGE[]"},
    {3908, 3909, "TSRANGE", "TSRANGE[]"},
    {3910, 3911, "TSTZRANGE", "TSTZRANGE[]"},
    {3912, 3913, "DATERANGE", "DATERANGE[]"},
    {3926, 3927, "INT8RANGE", "INT8RANGE[]"},
    {4072, 4073, "JSONPATH", "JSONPATH[]"},
    {790, 791, "MONEY", "MONEY[]"},
    {2278, 0, "VOID", ""},
}};

// ---- small parsers ---------------------------------------------------------------

// Reads exactly `count` digits at `pos`.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
    // Checked before the loop, so that a short text such as "7" for two digits fails without
    // reading past the view.
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char ch = text[pos + i];
        if (ch < '0' || ch > '9') return false;
        value = value * 10 + (ch - '0');
    }
    // The position moves only once all the digits are read. A failed read leaves it where it was,
    // though value may already be overwritten.
    pos += count;
    return true;
}

// Steps over the expected character only when it is there. A false return changes nothing, so
// read_offset can also use it to test for an optional part.
bool read_char(std::string_view text, std::size_t& pos, char expected) {
    if (pos >= text.size() || text[pos] != expected) return false;
    ++pos;
    return true;
}

// The parts of a date, a time or both, filled by the readers below. Parts that a reader does not
// set stay zero: render_time, for one, leaves the date alone.
struct CivilTime {
    std::int64_t year = 0;  // astronomical: 1 BC is 0
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int micros = 0;
};

// YYYY-MM-DD with four or more year digits, as DateStyle ISO writes it.
bool read_date(std::string_view text, std::size_t& pos, CivilTime& out) {
    std::size_t digits = 0;
    std::int64_t year = 0;
    // The limit of ten digits keeps the year well inside 64 bits. An eleventh digit is left
    // unread, and the '-' expected next then fails the date.
    while (pos + digits < text.size() && text[pos + digits] >= '0' && text[pos + digits] <= '9' && digits < 10)
        year = year * 10 + (text[pos + digits++] - '0');
    if (digits < 4) return false;
    pos += digits;
    out.year = year;
    // The text after the day is left to the caller: a space and a time, an era, or nothing.
    return read_char(text, pos, '-') && read_digits(text, pos, 2, out.month) && read_char(text, pos, '-') &&
           read_digits(text, pos, 2, out.day) && out.month >= 1 && out.month <= 12 && out.day >= 1 && out.day <= 31;
}

// HH:MM:SS with an optional fraction of up to six digits.
bool read_time(std::string_view text, std::size_t& pos, CivilTime& out) {
    if (!(read_digits(text, pos, 2, out.hour) && read_char(text, pos, ':') && read_digits(text, pos, 2, out.minute) &&
          read_char(text, pos, ':') && read_digits(text, pos, 2, out.second)))
        return false;
    if (out.hour > 23 || out.minute > 59 || out.second > 59) return false;
    out.micros = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        // The first fraction digit is worth 100000 microseconds and each later one a tenth of the
        // one before: ".25" adds 200000 and 50000. A seventh digit fails the read instead of being
        // rounded away.
        int scale = 100000;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (++digits > 6) return false;
            out.micros += (text[pos++] - '0') * scale;
            scale /= 10;
        }
        if (digits == 0) return false;
    }
    return true;
}

// " BC" ends the text of years before 1 AD.
bool read_era(std::string_view text, std::size_t& pos, CivilTime& out) {
    // 44 BC becomes 1 - 44 = -43 and 1 BC becomes 0, so the calendar arithmetic needs no gap at
    // the turn of the era. This also is the end-of-text check: any other remainder makes the read
    // fail.
    if (text.substr(pos) == " BC") {
        out.year = 1 - out.year;
        pos = text.size();
    }
    return pos == text.size();
}

// +HH, +HH:MM or +HH:MM:SS, in seconds east of UTC.
bool read_offset(std::string_view text, std::size_t& pos, std::int64_t& seconds) {
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return false;
    const int sign = text[pos++] == '-' ? -1 : 1;
    int hours = 0, minutes = 0, secs = 0;
    if (!read_digits(text, pos, 2, hours)) return false;
    // Without a colon the first operand is false and minutes stay zero, so "+05" passes. Only a
    // colon that lacks its two digits fails.
    if (read_char(text, pos, ':') && !read_digits(text, pos, 2, minutes)) return false;
    if (read_char(text, pos, ':') && !read_digits(text, pos, 2, secs)) return false;
    // The sign covers the whole sum: "+05:30" gives 19800 and "-03:30" gives -12600.
    seconds = std::int64_t{sign} * (hours * 3600 + minutes * 60 + secs);
    return true;
}

// Days from 1970-01-01 in the Gregorian calendar, negative before it. The year is counted from
// March, which puts the leap day last, where it cannot move the months before it. For 1970-01-01,
// y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    // Division truncates toward zero, so negative years are moved down first: year -1 belongs to
    // era -1 with yoe 399, never to era 0 with a negative yoe.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil. It writes the year, month and day only; shift_to_utc sets the
// time of day itself.
void civil_from_days(std::int64_t z, CivilTime& out) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. On the last day of an era, doe 146096, that
    // is 146096 - 100 + 4 - 1 = 145999, which gives year 399; without the last term it would round
    // up to 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    out.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the year that began in March, so they belong to the next calendar
    // year.
    out.year = yoe + era * 400 + (out.month <= 2);
}

// Turns local time into UTC by subtracting the offset, carrying into the date where needed:
// 2024-01-01 01:30:00 at +05:30 becomes 2023-12-31 20:00:00. The microseconds stay as they are,
// since offsets are whole seconds.
void shift_to_utc(CivilTime& time, std::int64_t offset_seconds) {
    if (offset_seconds == 0) return;
    std::int64_t seconds = days_from_civil(time.year, time.month, time.day) * 86400 + std::int64_t{time.hour} * 3600 +
                           std::int64_t{time.minute} * 60 + time.second - offset_seconds;
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Before 1970 the remainder can be negative. One second before the epoch gives days 0 and rest
    // -1, corrected to day -1 and rest 86399, which is 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    civil_from_days(days, time);
    time.hour = static_cast<int>(rest / 3600);
    time.minute = static_cast<int>(rest / 60 % 60);
    time.second = static_cast<int>(rest % 60);
}

// ---- renderings ----------------------------------------------------------------

void append_padded(std::string& out, std::int64_t value, int width) {
    // The buffer holds any 64-bit value with its sign, so the error code needs no check. Callers
    // pass values that are not negative, as a minus sign would land behind the padding zeros. A
    // value wider than width is written in full.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    for (auto len = end - buffer; len < width; ++len) out += '0';
    out.append(buffer, end);
}

// Years 0 to 9999 in four digits, others with a sign and at least four.
void append_date(std::string& out, const CivilTime& time) {
    // The sign is written apart from the digits, so the zeros fall between them: -43 gives "-0043"
    // and 10000 gives "+10000". server_date_text takes these forms back.
    if (time.year < 0 || time.year > 9999) out += time.year < 0 ? '-' : '+';
    append_padded(out, time.year < 0 ? -time.year : time.year, 4);
    out += '-';
    append_padded(out, time.month, 2);
    out += '-';
    append_padded(out, time.day, 2);
}

// The fraction in three digits when it is whole milliseconds, else six.
void append_time(std::string& out, const CivilTime& time) {
    append_padded(out, time.hour, 2);
    out += ':';
    append_padded(out, time.minute, 2);
    out += ':';
    append_padded(out, time.second, 2);
    if (time.micros == 0) return;
    out += '.';
    // 250000 microseconds are written as ".250", 1000 as ".001" and 123456 as ".123456". The
    // padding keeps the leading zeros that give the digits their place.
    if (time.micros % 1000 == 0) {
        append_padded(out, time.micros / 1000, 3);
    } else {
        append_padded(out, time.micros, 6);
    }
}

// Gives "-0043-03-15" for "0044-03-15 BC". Nullopt, as from the other two renderers, tells
// from_rendering to show the server's text.
std::optional<std::string> render_date(std::string_view text) {
    CivilTime time;
    std::size_t pos = 0;
    if (!read_date(text, pos, time) || !read_era(text, pos, time)) return std::nullopt;
    std::string out;
    append_date(out, time);
    return out;
}

std::optional<std::string> render_time(std::string_view text) {
    CivilTime time;
    std::size_t pos = 0;
    // No era can follow a plain time, so the end of the text is checked here.
    if (!read_time(text, pos, time) || pos != text.size()) return std::nullopt;
    std::string out;
    append_time(out, time);
    return out;
}

// Renders a timestamp, moved to UTC when it has a zone: "2024-01-01 01:30:00+05:30" becomes
// "2023-12-31T20:00:00+00:00". Without a zone the time is kept as written, with a space and no
// offset.
std::optional<std::string> render_timestamp(std::string_view text, bool with_zone) {
    CivilTime time;
    std::size_t pos = 0;
    if (!read_date(text, pos, time) || !read_char(text, pos, ' ') || !read_time(text, pos, time)) return std::nullopt;
    std::int64_t offset = 0;
    if (with_zone && !read_offset(text, pos, offset)) return std::nullopt;
    // The era stands behind the offset in the server's text but must be applied before the shift,
    // because the day count needs the astronomical year.
    if (!read_era(text, pos, time)) return std::nullopt;
    shift_to_utc(time, offset);
    std::string out;
    out.reserve(32);
    append_date(out, time);
    out += with_zone ? 'T' : ' ';
    append_time(out, time);
    if (with_zone) out += "+00:00";
    return out;
}

// Text cells: a JSON string, or null when the bytes are not UTF-8.
Json text_cell(std::string_view text) {
    if (!text::is_valid_utf8(text)) return nullptr;
    return Json(std::string(text));
}

// Succeeds only when the number takes up the whole text and fits the type. "12x" and a value out
// of range both give nullopt, and the callers then show the text itself.
template <class Number>
std::optional<Number> parse_number(std::string_view text) {
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// NaN and the infinities have no JSON number: the server's text keeps them.
Json float_cell(std::optional<double> value, std::string_view text) {
    // The finite check is needed beside the parse, since from_chars reads "NaN" and "Infinity" as
    // valid doubles.
    if (!value || !std::isfinite(*value)) return text_cell(text);
    return Json(*value);
}

// A real holds 32 bits: shown as the shortest text that reads back as the
// same float, as psql shows it, not the digits of the double it widens to.
Json single_cell(std::string_view text) {
    const auto value = parse_number<float>(text);
    if (!value || !std::isfinite(*value)) return text_cell(text);
    return Json(text::single_as_shown(*value));
}

Json bytea_cell(const char* text, std::string_view view) {
    // The hex form is already what the cell shows, so it passes through without being decoded.
    if (view.size() >= 2 && view[0] == '\\' && view[1] == 'x') return text_cell(view);
    // A session switched to bytea_output = escape.
    std::size_t length = 0;
    // This call takes no input length and reads up to the terminating NUL, which is why the raw
    // pointer is passed along with the view.
    unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
    if (bytes == nullptr) return text_cell(view);
    std::string out = "\\x" + sql::blob_to_hex({reinterpret_cast<const char*>(bytes), length});
    // The buffer belongs to libpq and is released with its own function, after the hex text has
    // been built from it.
    PQfreemem(bytes);
    return Json(std::move(out));
}

Json from_rendering(std::optional<std::string> rendered, std::string_view text) {
    if (!rendered) return text_cell(text);
    return Json(std::move(*rendered));
}

}  // namespace

// An empty result marks a type outside the table, and result_columns then asks the connection for
// the name. The views point at string literals, so they stay valid.
std::string_view builtin_type_name(Oid oid) {
    for (const BuiltinType& type : kBuiltinTypes) {
        if (type.oid == oid) return type.name;
        // Entries with array oid 0 have no array type, so their zero must not count as a match.
        if (type.array_oid == oid && type.array_oid != 0) return type.array_name;
    }
    return {};
}

// The oids are those of kBuiltinTypes. Whatever is not listed here, array types included, is Text
// and keeps the server's form.
CellKind cell_kind(Oid oid) {
    switch (oid) {
        case 20:
        case 21:
        case 23: return CellKind::Int;
        case 700: return CellKind::Float4;
        case 701: return CellKind::Float8;
        case 1700: return CellKind::Numeric;
        case 16: return CellKind::Bool;
        case 114:
        case 3802: return CellKind::Json;
        case 2950: return CellKind::Uuid;
        case 1082: return CellKind::Date;
        case 1083: return CellKind::Time;
        case 1114: return CellKind::Timestamp;
        case 1184: return CellKind::Timestamptz;
        case 17: return CellKind::Bytea;
        default: return CellKind::Text;
    }
}

// Converts a cell that is not SQL NULL; write_row deals with NULL before it calls this. Text that
// does not fit its kind falls back to text_cell instead of raising an error.
Json cell_to_json(CellKind kind, const char* text, std::size_t length) {
    const std::string_view view(text, length);
    switch (kind) {
        case CellKind::Int: {
            const auto value = parse_number<std::int64_t>(view);
            return value ? Json(*value) : text_cell(view);
        }
        case CellKind::Float4: return single_cell(view);
        case CellKind::Float8: return float_cell(parse_number<double>(view), view);
        case CellKind::Bool:
            if (view == "t") return true;
            if (view == "f") return false;
            return text_cell(view);
        case CellKind::Date: return from_rendering(render_date(view), view);
        case CellKind::Time: return from_rendering(render_time(view), view);
        case CellKind::Timestamp: return from_rendering(render_timestamp(view, false), view);
        case CellKind::Timestamptz: return from_rendering(render_timestamp(view, true), view);
        case CellKind::Bytea: return bytea_cell(text, view);
        // These kinds are JSON strings holding the server's text. A numeric thereby keeps digits
        // that a double could lose, such as the last zero of 1.10.
        case CellKind::Json:
        case CellKind::Numeric:
        case CellKind::Uuid:
        case CellKind::Text: break;
    }
    return text_cell(view);
}

std::optional<std::string> server_date_text(std::string_view shown) {
    // read_date accepts digits only at the start, so the sign is taken off here and put back into
    // the year below.
    const bool signed_year = !shown.empty() && (shown[0] == '-' || shown[0] == '+');
    const std::string_view unsigned_text = signed_year ? shown.substr(1) : shown;
    CivilTime date;
    std::size_t pos = 0;
    if (!read_date(unsigned_text, pos, date)) return std::nullopt;
    const std::string_view rest = unsigned_text.substr(pos);
    // A time of day may follow; an era word already there needs nothing.
    if (!rest.empty() && rest[0] != ' ' && rest[0] != 'T') return std::nullopt;
    if (rest.find_first_of("ABCDEFGHIJKLMNOPQRSUVWXYZabcdefghijklmnopqrstuvwxyz") != std::string_view::npos)
        return std::nullopt;
    const std::int64_t year = shown[0] == '-' ? -date.year : date.year;
    // An unsigned year is already in the server's form, except 0000: the server has no year 0, so
    // that one goes on to become 1 BC.
    if (!signed_year && year != 0) return std::nullopt;
    if (year > 0) return std::string(unsigned_text);
    std::string out;
    // The reverse of read_era: -43 becomes 44, written "0044", and 0 becomes "0001".
    append_padded(out, 1 - year, 4);
    // Copies month and day, from the first '-' up to where read_date stopped. A time of day
    // follows, and the era comes last: "-0043-03-15 10:00:00" becomes "0044-03-15 10:00:00 BC".
    out += unsigned_text.substr(unsigned_text.find('-'), pos - unsigned_text.find('-'));
    out += rest;
    out += " BC";
    return out;
}

// ---- RowCollector ----------------------------------------------------------------

void RowCollector::describe_without_rows(const PGresult* closing) {
    // Once a row has described the columns, a second description would append them all again. The
    // status check leaves out commands, whose closing result has no columns.
    if (described_ || closing == nullptr || PQresultStatus(closing) != PGRES_TUPLES_OK) return;
    describe(closing);
}

// Fills three lists that share the column's index. The kind is worked out once here, so write_row
// need not look it up for every cell.
void RowCollector::describe(const PGresult* row) {
    described_ = true;
    const int count = PQnfields(row);
    for (int column = 0; column < count; ++column) {
        names_.emplace_back(PQfname(row, column));
        oids_.push_back(PQftype(row, column));
        kinds_.push_back(cell_kind(oids_.back()));
    }
}

// Reads row 0 only, so each result passed in must hold a single row. describe must have run
// before, because the loop goes by kinds_.
void RowCollector::write_row(const PGresult* row) {
    writer_.begin_row();
    for (std::size_t column = 0; column < kinds_.size(); ++column) {
        const int position = static_cast<int>(column);
        // Tested first because PQgetvalue returns an empty string for NULL, which could not be
        // told from an empty text.
        if (PQgetisnull(row, 0, position) != 0) {
            writer_.null();
            continue;
        }
        const char* text = PQgetvalue(row, 0, position);
        const auto length = static_cast<std::size_t>(PQgetlength(row, 0, position));
        // The text kinds go straight to the writer, with no Json value built in between.
        switch (kinds_[column]) {
            case CellKind::Json:
            case CellKind::Numeric:
            case CellKind::Uuid:
            case CellKind::Text: writer_.text_or_null({text, length}); break;
            default: writer_.value(cell_to_json(kinds_[column], text, length));
        }
    }
    writer_.end_row();
}

void RowCollector::add(const PGresult* row) {
    // Rows are counted and the first one described even when they are not kept.
    if (row_count_++ == 0) describe(row);
    if (!keep_rows_) return;
    // Only the writing of the row is timed; callers subtract the sum from the statement's time.
    const auto started = pool::Clock::now();
    write_row(row);
    conversion_time_ += pool::Clock::now() - started;
}

// Called once, after the last row, since it takes the written text out of the writer. It tests
// described_ and not the row count, so columns found by describe_without_rows are included.
void RowCollector::finish(types::QueryResult& result, PgConnection& connection) {
    if (described_) result.columns = result_columns(connection);
    result.rows_pieces = writer_.take_pieces();
}

// Names missing from the table are collected and passed on in one call, before type_name is asked
// for them. Two columns of one type put its oid in the list twice.
std::vector<types::ColumnInfo> RowCollector::result_columns(PgConnection& connection) const {
    std::vector<Oid> unknown;
    for (const Oid oid : oids_)
        if (builtin_type_name(oid).empty()) unknown.push_back(oid);
    if (!unknown.empty()) connection.remember_type_names(unknown);
    std::vector<types::ColumnInfo> columns;
    columns.reserve(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const std::string_view builtin = builtin_type_name(oids_[i]);
        // Both flags start as false. For a table page, key_ordered_page runs copy_column_flags
        // over these columns afterwards.
        columns.push_back(
            {names_[i], builtin.empty() ? connection.type_name(oids_[i]) : std::string(builtin), false, false});
    }
    return columns;
}

}  // namespace ostrel_lib::db::postgres
