// The response token reader and the decoding of every cell type, apart from
// the client so the same code reads test bytes and the fuzzer's.
#include "db/sqlserver/tds/tokens.hpp"

#include <array>
#include <cstdio>
#include <cstring>

#include "error.hpp"

namespace ostrel_lib::db::sqlserver::tds {

namespace {

// 0001-01-01 to 1900-01-01, the epoch of datetime and smalldatetime.
constexpr std::int32_t kDays1900 = 693595;
constexpr std::uint64_t kNanosPerDay = 86'400'000'000'000ull;

namespace token {
// Tokens follow one another with no common length field, so read_response has to know the layout
// of every one it accepts to find where the next begins.
inline constexpr std::uint8_t ColMetadata = 0x81, Row = 0xD1, NbcRow = 0xD2, Done = 0xFD, DoneProc = 0xFE,
                              DoneInProc = 0xFF, Error = 0xAA, Info = 0xAB, EnvChange = 0xE3, LoginAck = 0xAD,
                              ReturnStatus = 0x79, ReturnValue = 0xAC, Order = 0xA9, ColInfo = 0xA5, TabName = 0xA4,
                              Sspi = 0xED, SessionState = 0xE4, FedAuthInfo = 0xEE, FeatureExtAck = 0xAE;
}

// Bytes in the code page of the column's collation. These are the types for which read_type_info
// may have to keep a collation, because decode_value passes it to collated_text.
bool is_char_type(std::uint8_t t) {
    return t == type::BigChar || t == type::BigVarChr || t == type::Text || t == type::Char || t == type::VarChar;
}
bool is_nchar_type(std::uint8_t t) { return t == type::NChar || t == type::NVarChar || t == type::NText; }
bool is_binary_type(std::uint8_t t) {
    return t == type::BigBinary || t == type::BigVarBin || t == type::Image || t == type::Binary ||
           t == type::VarBinary;
}
// Decimal and Numeric belong here rather than in fixed_length, since they too carry a length, a
// precision and a scale.
bool is_decimal_type(std::uint8_t t) {
    return t == type::DecimalN || t == type::NumericN || t == type::Decimal || t == type::Numeric;
}

// The byte count of types whose size follows from the type alone. They carry no length in the
// metadata or before the value, and so cannot be null in a row. 0xFFFFFFFF means the length has to
// be read; zero could not serve for that, as it is the real length of type Null.
std::uint32_t fixed_length(std::uint8_t t) {
    switch (t) {
        case type::Null: return 0;
        case type::Int1:
        case type::Bit: return 1;
        case type::Int2: return 2;
        case type::Int4:
        case type::DateTim4:
        case type::Flt4:
        case type::Money4: return 4;
        case type::Money:
        case type::DateTime:
        case type::Flt8:
        case type::Int8: return 8;
        default: return 0xFFFFFFFF;
    }
}

// Walks from the last byte down, so {0x34, 0x12} gives 0x1234, and an empty view gives 0. Beyond 8
// bytes the highest ones are shifted out, so callers bound the size. The cast to unsigned char
// keeps a byte above 0x7F from sign-extending over the bytes already gathered.
std::uint64_t little_endian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// Reads the first four bytes and ignores the rest; a shorter view is read without sign extension,
// so callers check the size first.
std::int32_t signed32(std::string_view b) { return static_cast<std::int32_t>(little_endian(b.substr(0, 4))); }

// The width of the value picks the kind, which lets the fixed types and the nullable IntN and BitN
// share this code. One byte is ambiguous, so there the column type separates a bit from a tinyint.
// Tinyint is unsigned (0xFF is 255), while the wider ones go through a signed type of their own
// width to extend the sign: 0xFFFF as smallint is -1.
void decode_integer(const ColumnMeta& column, std::string_view b, Cell& cell) {
    switch (b.size()) {
        case 1:
            cell.kind = column.type == type::Bit || column.type == type::BitN ? CellKind::Bit : CellKind::TinyInt;
            cell.integer = static_cast<unsigned char>(b[0]);
            if (cell.kind == CellKind::Bit) cell.integer = cell.integer != 0;
            return;
        case 2:
            cell.kind = CellKind::SmallInt;
            cell.integer = static_cast<std::int16_t>(little_endian(b));
            return;
        case 4:
            cell.kind = CellKind::Int;
            cell.integer = signed32(b);
            return;
        case 8:
            cell.kind = CellKind::BigInt;
            cell.integer = static_cast<std::int64_t>(little_endian(b));
            return;
        default: throw TdsError::protocol("an integer value of " + std::to_string(b.size()) + " bytes");
    }
}

// The bits are assembled as an integer and then copied into the floating type, which keeps the
// byte order independent of the host and avoids reading one type through a pointer to another.
void decode_float(std::string_view b, Cell& cell) {
    if (b.size() == 4) {
        const auto bits = static_cast<std::uint32_t>(little_endian(b));
        float f;
        std::memcpy(&f, &bits, 4);
        cell.kind = CellKind::Float4;
        cell.real = f;
    } else if (b.size() == 8) {
        const std::uint64_t bits = little_endian(b);
        double d;
        std::memcpy(&d, &bits, 8);
        cell.kind = CellKind::Float8;
        cell.real = d;
    } else {
        throw TdsError::protocol("a float value of " + std::to_string(b.size()) + " bytes");
    }
}

// Money counts ten-thousandths in a signed integer: shown exactly, with its
// four decimals, as a double would lose the cents above about 900 billion.
void decode_money(std::string_view b, Cell& cell) {
    std::int64_t units = 0;
    if (b.size() == 4) {
        units = signed32(b);
    } else if (b.size() == 8) {
        // The 8-byte form sends its high half first, each half little-endian, so it is not one
        // 64-bit little-endian number. Both halves pass through uint32_t because a low half with
        // its top bit set would otherwise sign-extend and overwrite the high half.
        const auto high = static_cast<std::uint64_t>(static_cast<std::uint32_t>(signed32(b)));
        const auto low = static_cast<std::uint64_t>(static_cast<std::uint32_t>(signed32(b.substr(4))));
        units = static_cast<std::int64_t>((high << 32) | low);
    } else {
        throw TdsError::protocol("a money value of " + std::to_string(b.size()) + " bytes");
    }
    // Negating in unsigned arithmetic keeps the smallest 64-bit value defined, where -units would
    // overflow.
    const std::uint64_t magnitude = units < 0 ? 0 - static_cast<std::uint64_t>(units)
                                              : static_cast<std::uint64_t>(units);
    // decimal_text takes its magnitude as little-endian bytes. Units of -1 become magnitude 1 with
    // scale 4, shown as -0.0001.
    std::string magnitude_le(8, '\0');
    for (std::size_t i = 0; i < 8; ++i) magnitude_le[i] = static_cast<char>((magnitude >> (8 * i)) & 0xFF);
    cell.kind = CellKind::Decimal;
    cell.text = decimal_text(units >= 0, magnitude_le, 4);
}

// Both forms count days from 1900, while Cell::days counts from 0001-01-01 as the newer types do,
// hence the added kDays1900. The 4-byte form holds unsigned 16-bit days and minutes; the 8-byte
// form holds signed days, so dates before 1900 work, and then the ticks.
void decode_datetime(std::string_view b, Cell& cell) {
    cell.kind = CellKind::DateTime;
    cell.fraction_digits = 0;
    if (b.size() == 4) {
        cell.days = kDays1900 + static_cast<std::int32_t>(little_endian(b.substr(0, 2)));
        cell.nanos = little_endian(b.substr(2, 2)) * 60'000'000'000ull;
    } else if (b.size() == 8) {
        // Ticks of 1/300 s, shown to the nearest millisecond as the server's
        // tools show them (.003, .007, .010), which is also what it reads back.
        cell.days = kDays1900 + signed32(b);
        // A tick is 10/3 ms, and adding 1 before the integer division rounds to the nearest: 1
        // tick gives 11/3 = 3, 2 give 21/3 = 7, 3 give 31/3 = 10. The multiplication to
        // nanoseconds comes last so that the result stays a whole millisecond.
        cell.nanos = (little_endian(b.substr(4, 4)) * 10 + 1) / 3 * 1'000'000ull;
        cell.fraction_digits = 3;
    } else {
        throw TdsError::protocol("a datetime value of " + std::to_string(b.size()) + " bytes");
    }
}

// The time of day as a count of 10^-scale seconds in 3 to 5 bytes, turned into nanoseconds. The
// scale is checked here as well as in read_type_info, since the factor depends on it.
std::uint64_t time_nanos(std::string_view b, std::uint8_t scale) {
    if (scale > 7) throw TdsError::protocol("a time scale above 7");
    if (b.size() < 3 || b.size() > 5)
        throw TdsError::protocol("a time value of " + std::to_string(b.size()) + " bytes");
    // The factor is 10^(9 - scale): scale 7 gives 100, so a stored count of 15 is 1500 ns; scale 0
    // gives a full second per count.
    std::uint64_t factor = 1;
    for (int i = scale; i < 9; ++i) factor *= 10;
    return little_endian(b) * factor;
}

// The composite types put the time first and have no length for it, so the time is what remains
// once the fixed tail is taken off: 3 bytes of date for datetime2, 3 of date and 2 of offset for
// datetimeoffset. Days already count from 0001-01-01 and need no shift.
void decode_temporal(const ColumnMeta& column, std::string_view b, Cell& cell) {
    cell.fraction_digits = column.scale;
    switch (column.type) {
        case type::DateN:
            if (b.size() != 3) throw TdsError::protocol("a date value of " + std::to_string(b.size()) + " bytes");
            cell.kind = CellKind::Date;
            cell.days = static_cast<std::int32_t>(little_endian(b));
            return;
        case type::TimeN:
            cell.kind = CellKind::Time;
            cell.nanos = time_nanos(b, column.scale);
            return;
        case type::DateTime2N:
            // Three bytes of date and at least three of time; without this check the subtraction
            // below could wrap around. time_nanos checks the upper bound.
            if (b.size() < 6) throw TdsError::protocol("a datetime2 value that is too short");
            cell.kind = CellKind::DateTime;
            cell.nanos = time_nanos(b.substr(0, b.size() - 3), column.scale);
            cell.days = static_cast<std::int32_t>(little_endian(b.substr(b.size() - 3)));
            return;
        default: {  // datetimeoffset: stored in UTC, shown in its own offset
            if (b.size() < 8) throw TdsError::protocol("a datetimeoffset value that is too short");
            cell.kind = CellKind::DateTimeOffset;
            const std::uint64_t utc_nanos = time_nanos(b.substr(0, b.size() - 5), column.scale);
            const auto utc_days = static_cast<std::int64_t>(little_endian(b.substr(b.size() - 5, 3)));
            cell.offset_minutes = static_cast<std::int16_t>(little_endian(b.substr(b.size() - 2)));
            // Nanoseconds since year 1 do not fit 64 bits: a signed one overflows after about
            // 106,751 days, before the year 300. The offset is added to the whole sum so that it
            // can carry into the date: 23:30 UTC at +60 minutes becomes 00:30 on the next day.
            const __int128 local = static_cast<__int128>(utc_days) * kNanosPerDay + utc_nanos +
                                   static_cast<__int128>(cell.offset_minutes) * 60'000'000'000ll;
            __int128 days = local / kNanosPerDay;
            __int128 rest = local % kNanosPerDay;
            // Division truncates toward zero, so a local time before day 0 leaves a negative rest.
            // 00:30 UTC on day 0 at -60 minutes gives days 0 and rest -30 minutes, corrected here
            // to day -1 at 23:30.
            if (rest < 0) {
                rest += kNanosPerDay;
                --days;
            }
            cell.days = static_cast<std::int32_t>(days);
            cell.nanos = static_cast<std::uint64_t>(rest);
            return;
        }
    }
}

// Turns the bytes of a non-null value into the cell; read_cell and decode_variant have already
// removed lengths and null marks. The decoders set just the fields their kind uses, and cells are
// reused from row to row, so the kind tells which fields count. Taking the bytes by rvalue lets a
// binary value be moved instead of copied.
void decode_value(const ColumnMeta& column, std::string&& b, Cell& cell) {
    cell.null = false;
    const std::uint8_t t = column.type;
    if (t == type::Int1 || t == type::Bit || t == type::Int2 || t == type::Int4 || t == type::Int8 || t == type::IntN ||
        t == type::BitN) {
        decode_integer(column, b, cell);
    } else if (t == type::Flt4 || t == type::Flt8 || t == type::FltN) {
        decode_float(b, cell);
    } else if (t == type::Money || t == type::Money4 || t == type::MoneyN) {
        decode_money(b, cell);
    } else if (t == type::DateTime || t == type::DateTim4 || t == type::DateTimeN) {
        decode_datetime(b, cell);
    } else if (t == type::DateN || t == type::TimeN || t == type::DateTime2N || t == type::DateTimeOffsetN) {
        decode_temporal(column, b, cell);
    } else if (t == type::Guid) {
        if (b.size() != 16) throw TdsError::protocol("a uniqueidentifier of " + std::to_string(b.size()) + " bytes");
        cell.kind = CellKind::Guid;
        cell.text = guid_text(b);
    } else if (is_decimal_type(t)) {
        // One sign byte, nonzero for positive, then up to 16 bytes of magnitude. The empty case
        // must be refused before b[0] is read.
        if (b.empty() || b.size() > 17)
            throw TdsError::protocol("a decimal value of " + std::to_string(b.size()) + " bytes");
        cell.kind = CellKind::Decimal;
        cell.text = decimal_text(b[0] != 0, b.substr(1), column.scale);
    } else if (is_char_type(t)) {
        cell.kind = CellKind::Text;
        cell.text = collated_text(b, column.collation);
    } else if (is_nchar_type(t)) {
        cell.kind = CellKind::Text;
        cell.text = from_utf16(b);
    } else if (is_binary_type(t)) {
        cell.kind = CellKind::Binary;
        cell.text = std::move(b);
    } else if (t == type::Xml) {
        cell.kind = CellKind::Xml;
        cell.text = from_utf16(b);
        // The encoding mark would otherwise become part of the document's text; it is looked for
        // after the conversion, in its UTF-8 form.
        if (cell.text.starts_with("\xEF\xBB\xBF")) cell.text.erase(0, 3);
    } else {
        // Reached by types with no decoding here, such as Udt. Their bytes have been consumed by
        // then, so the stream stays in step.
        cell.kind = CellKind::Other;
    }
}

// The type a sql_variant names for its value, read from the properties that
// follow it; none for a type a variant cannot hold.
std::optional<ColumnMeta> variant_base(std::uint8_t base, std::string_view props) {
    // Leaving the switch by break means the properties do not fit the type. The result is then
    // none and the cell is shown as Other, rather than the whole response failing; the value's
    // length is known from outside, so nothing is lost track of.
    ColumnMeta c;
    c.type = base;
    switch (base) {
        case type::Int1:
        case type::Bit:
        case type::Int2:
        case type::Int4:
        case type::Int8:
        case type::Flt4:
        case type::Flt8:
        case type::Money:
        case type::Money4:
        case type::DateTime:
        case type::DateTim4:
        case type::Guid:
        case type::DateN: return c;
        case type::TimeN:
        case type::DateTime2N:
        case type::DateTimeOffsetN:
            if (props.size() != 1 || static_cast<unsigned char>(props[0]) > 7) break;
            c.scale = static_cast<std::uint8_t>(props[0]);
            return c;
        case type::DecimalN:
        case type::NumericN:
            if (props.size() != 2) break;
            c.precision = static_cast<std::uint8_t>(props[0]);
            c.scale = static_cast<std::uint8_t>(props[1]);
            return c;
        case type::BigVarChr:
        case type::BigChar:
            // With fewer than five property bytes the collation stays unset, and collated_text
            // falls back to its rule for text without one.
            if (props.size() >= 5) c.collation = read_collation(props.substr(0, 5));  // then the length
            return c;
        case type::BigVarBin:
        case type::BigBinary:
        case type::NVarChar:
        case type::NChar: return c;  // the length and collation are not needed
        default: break;
    }
    return std::nullopt;
}

// A sql_variant: its value's type, that type's properties, then the value.
void decode_variant(std::string&& b, Cell& cell) {
    // The two header bytes are tested first, as b.size() - 2 would wrap around for a shorter
    // value. A bigint, for example, takes 10 bytes: type, a property count of 0, and 8 of value.
    if (b.size() < 2 || static_cast<unsigned char>(b[1]) > b.size() - 2)
        throw TdsError::protocol("a sql_variant that is too short");
    const auto prop_count = static_cast<unsigned char>(b[1]);
    const std::optional<ColumnMeta> base =
        variant_base(static_cast<std::uint8_t>(b[0]), std::string_view(b).substr(2, prop_count));
    if (!base) {
        cell.kind = CellKind::Other;
        cell.null = false;
        return;
    }
    // The value has no length of its own: it is all that follows the properties. The decoder for
    // the base type checks that the size suits it.
    decode_value(*base, b.substr(2 + prop_count), cell);
}

// Reads a value sent in chunks: a 64-bit total, then chunks each led by a 32-bit length, ended by
// a chunk of length zero. All ones in the total mean null, and no chunks follow. Any other total
// is disregarded, because the zero chunk alone marks the end. An empty value comes back as an
// empty string with is_null false.
std::string read_plp(Source& source, bool& is_null) {
    const std::uint64_t total = source.u64();
    is_null = total == 0xFFFFFFFFFFFFFFFFull;
    std::string out;
    if (is_null) return out;
    for (;;) {
        const std::uint32_t chunk = source.u32();
        if (chunk == 0) break;
        out += source.bytes(chunk);
    }
    return out;
}

// Clears the text as well, since the cell may still hold that of an earlier row.
void set_null(Cell& cell) {
    cell.kind = CellKind::Null;
    cell.null = true;
    cell.text.clear();
}

// The body is taken whole by its length and parsed from a buffer of its own, so fields left unread
// at its end cannot put the outer stream out of step. The fields must be read in this order.
ServerMessage read_message(Source& source) {
    const std::uint16_t length = source.u16();
    const std::string body = source.bytes(length);
    BufferSource in(body);
    ServerMessage m;
    m.number = in.u32();
    m.state = in.u8();
    m.severity = in.u8();
    m.text = in.us_varchar();
    m.server = in.b_varchar();
    m.procedure = in.b_varchar();
    m.line = in.u32();
    return m;
}

std::string b_varbyte(Source& in) { return in.bytes(in.u8()); }

// Returns the kind of change.
std::uint8_t read_env_change(Source& source, ResponseState& state) {
    // Bounding the body lets the cases read just the new value: whatever follows it, or the whole
    // body of an unhandled kind, is dropped with the buffer.
    const std::uint16_t length = source.u16();
    const std::string body = source.bytes(length);
    BufferSource in(body);
    const std::uint8_t kind = in.u8();
    switch (kind) {
        case 1: state.database = in.b_varchar(); break;
        case 4: {
            const std::string size = in.b_varchar();
            std::uint32_t value = 0;
            for (char c : size) {
                // Testing the value before the multiplication bounds it to 10,000,009, so a long
                // run of digits cannot overflow. An empty string passes the loop as 0 and is
                // refused by the range check below.
                if (c < '0' || c > '9' || value > 1'000'000)
                    throw TdsError::protocol("a packet size that is not a number");
                value = value * 10 + static_cast<std::uint32_t>(c - '0');
            }
            if (value < 512 || value > 32767) throw TdsError::protocol("a packet size out of range: " + size);
            state.packet_size = value;
            break;
        }
        // The transaction's descriptor is kept as raw bytes. Non-empty means a transaction is
        // open, which is why the kinds below clear it.
        case 8: state.transaction = b_varbyte(in); break;
        case 9:
        case 10:
        case 17: state.transaction = std::string(); break;
        case 20: {
            in.u16();  // routing data length
            if (in.u8() != 0) throw TdsError::protocol("a routing change of an unknown protocol");
            // The port precedes the name on the wire. It is read in its own statement because the
            // order in which function arguments are evaluated is not fixed.
            const std::uint16_t port = in.u16();
            state.routing = std::make_pair(in.us_varchar(), port);
            break;
        }
        default: break;
    }
    return kind;
}

// Reads the column list in the order sent: type information, the table name where there is one,
// then the column name. Later rows carry no types, so a column misread here would misalign every
// row after it.
std::vector<ColumnMeta> read_columns(Source& source) {
    const std::uint16_t count = source.u16();
    std::vector<ColumnMeta> columns;
    // This count stands for no metadata at all, and is not a number of columns.
    if (count == 0xFFFF) return columns;
    columns.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        source.u32();  // user type
        source.u16();  // flags
        ColumnMeta column = read_type_info(source);
        // These three types put the parts of their table name between the type and the column
        // name; they are read just to get past them.
        if (column.type == type::Text || column.type == type::NText || column.type == type::Image) {
            const std::uint8_t parts = source.u8();
            for (std::uint8_t p = 0; p < parts; ++p) source.us_varchar();
        }
        column.name = source.b_varchar();
        columns.push_back(std::move(column));
    }
    return columns;
}

// An output parameter has no overall length, so the way past it is to read its type and decode its
// value as a cell, which is then discarded.
void skip_return_value(Source& source) {
    source.u16();
    source.b_varchar();
    source.u8();
    source.u32();
    source.u16();
    const ColumnMeta column = read_type_info(source);
    Cell cell;
    read_cell(source, column, cell);
}

}  // namespace

// The message text goes through bounded_error_text, as it can be long; the server and procedure
// names were read with one-byte lengths and go in as they are.
std::string token_error_text(const ServerMessage& m) {
    return "Token error: '" + bounded_error_text(m.text) + "' on server " + m.server + " executing " + m.procedure +
           " on line " + std::to_string(m.line) + " (code: " + std::to_string(m.number) +
           ", state: " + std::to_string(m.state) + ", class: " + std::to_string(m.severity) + ")";
}

// Writes the magnitude in decimal and then places the point by scale, all in integers, so no digit
// is lost to rounding. An empty magnitude counts as 0. Money values come through here too, with
// scale 4.
std::string decimal_text(bool positive, const std::string& magnitude_le, std::uint8_t scale) {
    // Sixteen bytes are what the 128-bit accumulator holds; more would push the high bytes out
    // unnoticed.
    if (magnitude_le.size() > 16) throw TdsError::protocol("a decimal value wider than 16 bytes");
    unsigned __int128 value = 0;
    for (std::size_t i = magnitude_le.size(); i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(magnitude_le[i]);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    // Settled before the padding below changes the digits, so that a negative zero is shown
    // without a sign.
    const bool zero = digits == "0";
    if (scale > 0) {
        // Pads so that at least one digit stands before the point: 5 at scale 2 becomes 005 and
        // then 0.05.
        if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
        digits.insert(digits.size() - scale, 1, '.');
    }
    return (!positive && !zero ? "-" : "") + digits;
}

// Expects at least 16 bytes, which decode_value has checked. A value starting with the bytes 78 56
// 34 12 begins with the text 12345678.
std::string guid_text(std::string_view b) {
    // The first three groups are stored little-endian, the last two as they read.
    static constexpr std::array<int, 16> kOrder = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        const auto byte = static_cast<unsigned char>(b[static_cast<std::size_t>(kOrder[i])]);
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
    }
    return out;
}

// Reads a type as it stands in column metadata and before a return value. How many bytes follow
// the type byte depends on the type, so an unknown one has to end the parse. What is set here,
// above all plp, scale and collation, steers read_cell for each value of the column.
ColumnMeta read_type_info(Source& source) {
    ColumnMeta c;
    c.type = source.u8();
    const std::uint32_t fixed = fixed_length(c.type);
    if (fixed != 0xFFFFFFFF) {
        c.max_length = fixed;
        return c;
    }
    switch (c.type) {
        case type::Guid:
        case type::IntN:
        case type::BitN:
        case type::FltN:
        case type::MoneyN:
        case type::DateTimeN:
        case type::VarBinary:
        case type::VarChar:
        case type::Binary:
        case type::Char: c.max_length = source.u8(); break;
        case type::DecimalN:
        case type::NumericN:
        case type::Decimal:
        case type::Numeric:
            c.max_length = source.u8();
            c.precision = source.u8();
            c.scale = source.u8();
            break;
        // A date sends no length in its metadata, though its values in a row do have a length
        // byte.
        case type::DateN: c.max_length = 3; break;
        case type::TimeN:
        case type::DateTime2N:
        case type::DateTimeOffsetN:
            c.scale = source.u8();
            if (c.scale > 7) throw TdsError::protocol("a time scale above 7");
            break;
        case type::BigVarBin:
        case type::BigBinary:
        case type::BigVarChr:
        case type::BigChar:
        case type::NVarChar:
        case type::NChar:
            c.max_length = source.u16();
            if (c.type == type::BigVarChr || c.type == type::BigChar) c.collation = read_collation(source.bytes(5));
            if (c.type == type::NVarChar || c.type == type::NChar) source.skip(5);  // UTF-16 whatever the collation
            // 0xFFFF marks the (max) form of the variable-length types, whose values come in
            // chunks. The fixed-width BigBinary, BigChar and NChar are left out and keep their
            // two-byte length.
            c.plp = c.max_length == 0xFFFF &&
                    (c.type == type::BigVarBin || c.type == type::BigVarChr || c.type == type::NVarChar);
            break;
        case type::Text:
        case type::NText:
        case type::Image:
            c.max_length = source.u32();
            if (c.type == type::Text) c.collation = read_collation(source.bytes(5));
            if (c.type == type::NText) source.skip(5);
            break;
        case type::Xml:
            // A nonzero byte says that the names of a schema follow; they are read to get past
            // them. The values are chunked whether or not there is a schema.
            if (source.u8() != 0) {
                source.b_varchar();
                source.b_varchar();
                source.us_varchar();
            }
            c.plp = true;
            break;
        case type::Udt:
            c.max_length = source.u16();
            source.b_varchar();
            source.b_varchar();
            source.b_varchar();
            source.us_varchar();
            c.plp = true;
            break;
        case type::Variant: c.max_length = source.u32(); break;
        default: {
            char text[8];
            std::snprintf(text, sizeof text, "0x%02X", c.type);
            throw TdsError::protocol(std::string("unknown data type ") + text);
        }
    }
    return c;
}

// Strips the length and null mark, whose form depends on the type, and passes on the bare value.
// The order of the tests matters: chunked columns must be caught before the two-byte lengths,
// because the same types use both forms.
void read_cell(Source& source, const ColumnMeta& column, Cell& cell) {
    const std::uint8_t t = column.type;
    // Must come before the fixed lengths: Null has length 0 there and would be decoded as an Other
    // cell that is not null.
    if (t == type::Null) return set_null(cell);
    const std::uint32_t fixed = fixed_length(t);
    if (fixed != 0xFFFFFFFF) return decode_value(column, source.bytes(fixed), cell);
    if (column.plp) {
        bool is_null = false;
        std::string bytes = read_plp(source, is_null);
        if (is_null) return set_null(cell);
        return decode_value(column, std::move(bytes), cell);
    }
    if (t == type::Text || t == type::NText || t == type::Image) {
        const std::uint8_t pointer = source.u8();
        // A zero pointer length is the null mark, and neither timestamp nor data follows.
        // Otherwise a pointer of 16 bytes, for example, means 24 to skip before the 32-bit data
        // length.
        if (pointer == 0) return set_null(cell);
        source.skip(pointer + 8u);  // text pointer and timestamp
        return decode_value(column, source.bytes(source.u32()), cell);
    }
    if (t == type::Variant) {
        const std::uint32_t length = source.u32();
        if (length == 0) return set_null(cell);
        return decode_variant(source.bytes(length), cell);
    }
    if (t == type::BigVarBin || t == type::BigBinary || t == type::BigVarChr || t == type::BigChar ||
        t == type::NVarChar || t == type::NChar) {
        // Null has its own mark, 0xFFFF, so a length of 0 is an empty value and is decoded as
        // such.
        const std::uint16_t length = source.u16();
        if (length == 0xFFFF) return set_null(cell);
        return decode_value(column, source.bytes(length), cell);
    }
    // What is left has a one-byte length, and 0 means null. For IntN, say, a length of 4 makes
    // decode_integer read an int.
    const std::uint8_t length = source.u8();
    const bool legacy_text = t == type::VarChar || t == type::Char || t == type::Binary || t == type::VarBinary;
    if (length == 0 && !legacy_text) return set_null(cell);
    if (length == 0 && legacy_text) return set_null(cell);
    decode_value(column, source.bytes(length), cell);
}

// Reads tokens until the response ends, filling state and calling the handler as they arrive.
// Columns and cells live in state because rows depend on the last ColMetadata. A server error is
// recorded rather than thrown, so the rest of the response is still consumed; a malformed token
// throws at once and leaves the source mid-stream. With until_attention set, only a DONE that
// acknowledges the attention ends the loop.
void read_response(Source& source, ResponseHandler& handler, ResponseState& state, bool until_attention) {
    std::vector<ColumnMeta>& columns = state.columns;
    std::vector<Cell>& cells = state.cells;
    for (;;) {
        const std::uint8_t t = source.u8();
        switch (t) {
            case token::ColMetadata:
                columns = read_columns(source);
                // Rows index both vectors together, so their sizes must match; assigning also
                // clears what the previous result set left.
                cells.assign(columns.size(), Cell{});
                handler.columns(columns);
                break;
            case token::Row:
                for (std::size_t i = 0; i < columns.size(); ++i) read_cell(source, columns[i], cells[i]);
                handler.row(columns, cells);
                break;
            case token::NbcRow: {
                // One bit per column, lowest bit first, and a set bit means null with nothing sent
                // for that column. Ten columns take 2 bytes, and column 10, counted from 0, would
                // be bit 2 of the second byte. Columns that are not marked still go through
                // read_cell, which may find a null of its own.
                const std::string bitmap = source.bytes((columns.size() + 7) / 8);
                for (std::size_t i = 0; i < columns.size(); ++i) {
                    if ((static_cast<unsigned char>(bitmap[i / 8]) >> (i % 8)) & 1)
                        set_null(cells[i]);
                    else
                        read_cell(source, columns[i], cells[i]);
                }
                handler.row(columns, cells);
                break;
            }
            case token::Done:
            case token::DoneProc:
            case token::DoneInProc: {
                const std::uint16_t status = source.u16();
                source.u16();  // current command
                const std::uint64_t rows = source.u64();
                if (status & done::Attention) state.attention_acknowledged = true;
                // The count flag is removed for DoneProc so that the handler does not take its row
                // count as that of a statement.
                handler.done(t == token::DoneProc ? static_cast<std::uint16_t>(status & ~done::Count) : status, rows);
                // DoneInProc closes a statement inside a procedure, so more always follows it,
                // whatever its flags say.
                const bool final = t != token::DoneInProc && !(status & done::More);
                // After an attention, the ordinary final DONE of the interrupted request may still
                // arrive first. Stopping there would leave the acknowledgement in the stream, to
                // be taken for the start of the next response.
                if (until_attention ? (status & done::Attention) != 0 : final) return;
                break;
            }
            case token::Error: {
                ServerMessage m = read_message(source);
                // Later errors are often consequences of the first, so they are read and dropped.
                if (!state.first_error) state.first_error = std::move(m);
                break;
            }
            case token::Info: read_message(source); break;
            case token::EnvChange:
                // read_env_change has updated state by the time the handler is told, so both agree
                // on whether a transaction is open.
                switch (read_env_change(source, state)) {
                    case 8: handler.transaction_changed(true); break;
                    case 9:
                    case 10:
                    case 17: handler.transaction_changed(false); break;
                    default: break;
                }
                break;
            case token::LoginAck:
                source.skip(source.u16());
                state.login_acknowledged = true;
                break;
            case token::ReturnStatus: source.u32(); break;
            case token::ReturnValue: skip_return_value(source); break;
            case token::Order:
            case token::ColInfo:
            case token::TabName:
            case token::Sspi: source.skip(source.u16()); break;
            case token::SessionState:
            case token::FedAuthInfo: source.skip(source.u32()); break;
            case token::FeatureExtAck:
                // This token has no overall length: it is a list of an id, a 32-bit length and the
                // data, ended by the id 0xFF, which has no length after it.
                for (std::uint8_t id = source.u8(); id != 0xFF; id = source.u8()) source.skip(source.u32());
                break;
            // Without its layout there is no telling where the next token starts, so reading on is
            // impossible.
            default: {
                char text[8];
                std::snprintf(text, sizeof text, "0x%02X", t);
                throw TdsError::protocol(std::string("unknown token ") + text);
            }
        }
    }
}

}  // namespace ostrel_lib::db::sqlserver::tds
