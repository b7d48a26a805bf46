#pragma once
// The token stream of a server response: column descriptions, rows with
// their cells decoded, completion counts, server messages and environment
// changes. The reader stops at the final DONE of a response and only ever
// hands complete tokens to its handler, so a handler that gives up leaves
// the stream at a token boundary, from which it can be drained.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlserver/tds/collation.hpp"
#include "db/sqlserver/tds/wire.hpp"

namespace ostrel_lib::db::sqlserver::tds {

// Data type tokens, valued as they travel.
namespace type {
inline constexpr std::uint8_t Null = 0x1F, Int1 = 0x30, Bit = 0x32, Int2 = 0x34, Int4 = 0x38, DateTim4 = 0x3A,
                              Flt4 = 0x3B, Money = 0x3C, DateTime = 0x3D, Flt8 = 0x3E, Money4 = 0x7A, Int8 = 0x7F,
                              Image = 0x22, Text = 0x23, Guid = 0x24, IntN = 0x26, DateN = 0x28, TimeN = 0x29,
                              DateTime2N = 0x2A, DateTimeOffsetN = 0x2B, Variant = 0x62, NText = 0x63, BitN = 0x68,
                              DecimalN = 0x6A, NumericN = 0x6C, FltN = 0x6D, MoneyN = 0x6E, DateTimeN = 0x6F,
                              BigVarBin = 0xA5, BigVarChr = 0xA7, BigBinary = 0xAD, BigChar = 0xAF, NVarChar = 0xE7,
                              NChar = 0xEF, Udt = 0xF0, Xml = 0xF1,
                              // Legacy short forms some servers still send.
    VarBinary = 0x25, VarChar = 0x27, Binary = 0x2D, Char = 0x2F, Decimal = 0x37, Numeric = 0x3F;
}

struct ColumnMeta {
    std::string name;
    std::uint8_t type = type::Null;
    std::uint32_t max_length = 0;  // the declared length; 0xFFFF for the max forms
    std::uint8_t precision = 0;
    std::uint8_t scale = 0;
    bool plp = false;                    // values travel in chunks (the max forms, xml, udt)
    std::optional<Collation> collation;  // of the character types that carry one
};

// How a cell reached us, decoded; `null` may hold for any kind.
enum class CellKind : std::uint8_t {
    Null,
    Bit,
    TinyInt,
    SmallInt,
    Int,
    BigInt,
    Float8,  // float
    Float4,
    DateTime,  // datetime, datetime2, smalldatetime
    Date,
    Time,
    DateTimeOffset,
    Text,     // every character type, as UTF-8 (char, varchar and text from their collation's code page)
    Decimal,  // exact decimal text in `text`: decimal, numeric, money
    Guid,     // canonical text in `text`
    Binary,   // raw bytes in `text`
    Xml,      // UTF-8 in `text`
    Other,    // user-defined types, and a sql_variant of a type it cannot hold: not decoded
};

struct Cell {
    CellKind kind = CellKind::Null;
    bool null = true;
    std::int64_t integer = 0;  // bit, the integers
    double real = 0;           // the floats and money
    std::string text;
    // Dates count days from 0001-01-01; times nanoseconds from midnight,
    // both in the stored local time; the offset is in minutes.
    std::int32_t days = 0;
    std::uint64_t nanos = 0;
    std::int16_t offset_minutes = 0;
    // The digits of a second's fraction the type keeps: its scale, 3 for
    // datetime, none for smalldatetime.
    std::uint8_t fraction_digits = 0;
};

// Status bits of DONE, DONEPROC and DONEINPROC.
namespace done {
inline constexpr std::uint16_t More = 0x01, Error = 0x02, Count = 0x10, Attention = 0x20;
}

struct ServerMessage {
    std::uint32_t number = 0;
    std::uint8_t state = 0;
    std::uint8_t severity = 0;
    std::string text;
    std::string server;
    std::string procedure;
    std::uint32_t line = 0;
};

// The "Token error: ..." text users see for a server's ERROR token.
std::string token_error_text(const ServerMessage& message);

class ResponseHandler {
public:
    virtual ~ResponseHandler() = default;
    virtual void columns(const std::vector<ColumnMeta>& /*columns*/) {}
    virtual void row(const std::vector<ColumnMeta>& /*columns*/, std::vector<Cell>& /*cells*/) {}
    virtual void done(std::uint16_t /*status*/, std::uint64_t /*rows*/) {}
    // A transaction began (true) or ended (false) at this point of the response.
    virtual void transaction_changed(bool /*open*/) {}
};

// What a response changed on the connection, and what went wrong in it.
struct ResponseState {
    std::optional<ServerMessage> first_error;
    std::optional<std::string> database;
    std::optional<std::uint32_t> packet_size;
    std::optional<std::string> transaction;  // new descriptor bytes; empty when a transaction ended
    std::optional<std::pair<std::string, std::uint16_t>> routing;
    bool login_acknowledged = false;
    bool attention_acknowledged = false;
    // The current result set's columns: a drain resumes inside its rows.
    std::vector<ColumnMeta> columns;
    std::vector<Cell> cells;
};

// Reads tokens until the final DONE of one response (or, when
// `until_attention`, until the DONE that acknowledges an attention).
// Throws TdsError of the protocol kind on malformed input; exceptions of the
// handler pass through with the stream at a token boundary.
void read_response(Source& source, ResponseHandler& handler, ResponseState& state, bool until_attention = false);

// Exposed for the tests: one column description and one cell.
ColumnMeta read_type_info(Source& source);
void read_cell(Source& source, const ColumnMeta& column, Cell& cell);

// The cells' decoded texts.
std::string decimal_text(bool positive, const std::string& magnitude_le, std::uint8_t scale);
std::string guid_text(std::string_view bytes);

}  // namespace ostrel_lib::db::sqlserver::tds
