// Quoted names, typed parameters and the text of dates, times and other
// cells, all the SQL Server driver's own.
#include "db/sqlserver/values.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "db/guards/guards.hpp"
#include "exact_json.hpp"
#include "db/sql/sql_text.hpp"

namespace ostrel_lib::db::sqlserver {

namespace {

using tds::Cell;
using tds::CellKind;
using Clock = std::chrono::steady_clock;

// Days from 0001-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t days_since_0001, int& year, unsigned& month, unsigned& day) {
    // The two constants net to +306, so a count from 0001-01-01 becomes one from 0000-03-01. With
    // years starting in March, the leap day falls at the end of a year and needs no case of its
    // own. Day 0 gives z = 306.
    const std::int64_t z = days_since_0001 - 719162 + 719468;  // to the 1970 epoch, then to 0000-03-01
    // An era is 400 years, or 146097 days. Division truncates towards zero, so a negative z is
    // shifted first to round down, which keeps doe within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days before the division by 365, so the last day of a leap
    // year does not spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March follow a 153-day pattern for each five. Day 0 has doy = 306, so mp
    // = 10, the day is 306 - 306 + 1 = 1 and the month is 1.
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the year that began in March, so they belong to the next civil
    // year: day 0 has yoe 0 and month 1, hence year 1.
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

std::string date_text(std::int32_t days) {
    int year;
    unsigned month, day;
    civil_from_days(days, year, month, day);
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", year, month, day);
    return out;
}

// HH:MM:SS, then the fraction with as many digits as the type keeps, as the
// server's tools show it and read it back.
std::string time_text(std::uint64_t nanos, std::uint8_t fraction_digits) {
    const std::uint64_t seconds = nanos / 1'000'000'000ull;
    char out[48];
    int n = std::snprintf(out, sizeof out, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                          static_cast<unsigned long long>(seconds / 60 % 60),
                          static_cast<unsigned long long>(seconds % 60));
    // With no fraction digits the dot is left out too, so a whole-second type reads 10:20:30.
    if (fraction_digits > 0) {
        const int digits = fraction_digits > 9 ? 9 : fraction_digits;
        std::uint64_t fraction = nanos % 1'000'000'000ull;
        // Digits the type does not keep are cut, not rounded, so the seconds never need a carry.
        // Zero padding then restores leading zeros: 5000000 ns with 3 digits is divided down to 5
        // and printed as ".005".
        for (int i = digits; i < 9; ++i) fraction /= 10;
        std::snprintf(out + n, sizeof out - n, ".%0*llu", digits, static_cast<unsigned long long>(fraction));
    }
    return out;
}

std::string offset_text(std::int16_t minutes) {
    // The sign is printed apart from the number because -30 / 60 is 0 and would lose it: -30 gives
    // "-00:30" and -330 gives "-05:30".
    const int magnitude = minutes < 0 ? -minutes : minutes;
    char out[16];
    std::snprintf(out, sizeof out, "%c%02d:%02d", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return out;
}

// Text of the cells shown as strings; empty optional for the others.
std::optional<std::string> cell_text(const Cell& cell) {
    switch (cell.kind) {
        case CellKind::DateTimeOffset:
            // Only this kind joins date and time with a T and puts the offset right after the
            // fraction; DateTime below uses a space.
            return date_text(cell.days) + "T" + time_text(cell.nanos, cell.fraction_digits) +
                   offset_text(cell.offset_minutes);
        case CellKind::DateTime: return date_text(cell.days) + " " + time_text(cell.nanos, cell.fraction_digits);
        case CellKind::Date: return date_text(cell.days);
        case CellKind::Time: return time_text(cell.nanos, cell.fraction_digits);
        case CellKind::Text:
        case CellKind::Decimal:
        case CellKind::Guid:
        case CellKind::Xml: return cell.text;
        case CellKind::Binary: return "0x" + sql::blob_to_hex(cell.text);
        // Numbers, bits and the null kinds have no text here; write_cell handles them before it
        // asks for one.
        default: return std::nullopt;
    }
}

}  // namespace

std::string q(std::string_view name, std::string_view label) {
    // The outcome is not looked at here, so a refused name can stop the quoting only by an
    // exception. The label does not enter the returned text.
    sql::validate_identifier(name, label);
    return sql::quote_ident(name, U'[', U']');
}

std::string qualified_table(std::string_view database, std::string_view table) {
    // Each part is quoted on its own so that the dots stay separators; quoting the joined text
    // would make it a single name. "shop" and "orders" give [shop].[dbo].[orders].
    std::string out = q(database, "database");
    out += "." + q("dbo", "schema");
    return out + "." + q(table, "table");
}

tds::Param text_param(std::string text) {
    tds::Param p;
    p.kind = tds::Param::Kind::String;
    p.text = std::move(text);
    return p;
}

tds::Param bytes_param(std::string bytes) {
    tds::Param p;
    p.kind = tds::Param::Kind::Bytes;
    // Bytes travel in the same member as text, so the kind alone tells the two apart.
    p.text = std::move(bytes);
    return p;
}

bool is_legacy_datetime_type(std::string_view data_type) {
    // The whole name has to match, so datetime2 and datetimeoffset are not legacy types, while
    // DATETIME is.
    return same_name(data_type, "datetime") || same_name(data_type, "smalldatetime");
}

std::optional<std::string> language_neutral_datetime(std::string_view shown) {
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd.ddd";
    // These are the lengths of a date, of a date with seconds, and of one to three fraction
    // digits. Length 20 would end in a bare dot. The upper limit of 23 also keeps the index into
    // kShape within bounds.
    if (shown.size() != 10 && shown.size() != 19 && (shown.size() < 21 || shown.size() > 23)) return std::nullopt;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const bool digit = shown[i] >= '0' && shown[i] <= '9';
        // Only the shape is checked, not the ranges: month 13 passes and is left for the server to
        // judge.
        if (kShape[i] == 'd' ? !digit : shown[i] != kShape[i]) return std::nullopt;
    }
    if (shown.size() == 10) return std::string(shown) + "T00:00:00";
    // Position 10 holds the space, which the T replaces: "2024-03-05 10:20:30.5" becomes
    // "2024-03-05T10:20:30.5".
    return std::string(shown.substr(0, 10)) + "T" + std::string(shown.substr(11));
}

bool same_name(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes are compared first because std::equal is given no end for b and would read past a
    // shorter one. Bytes outside A to Z have to match exactly, whatever the locale.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

tds::Param param_from_json(const Json& value) {
    tds::Param p;
    switch (value.type()) {
        case Json::value_t::boolean:
            p.kind = tds::Param::Kind::Bool;
            p.boolean = value.get<bool>();
            break;
        case Json::value_t::number_integer:
            p.kind = tds::Param::Kind::I64;
            p.integer = value.get<std::int64_t>();
            break;
        case Json::value_t::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            // The limit is the largest signed 64-bit value: 9223372036854775807 is still bound as
            // an integer, while 9223372036854775808 goes as a double and may lose its low digits.
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                p.kind = tds::Param::Kind::I64;
                p.integer = static_cast<std::int64_t>(number);
            } else {
                p.kind = tds::Param::Kind::F64;
                p.real = static_cast<double>(number);
            }
            break;
        }
        case Json::value_t::number_float:
            p.kind = tds::Param::Kind::F64;
            p.real = value.get<double>();
            break;
        case Json::value_t::string: return text_param(value.get<std::string>());
        case Json::value_t::array:
        case Json::value_t::object: return text_param(exact_json_text(value));
        // A number a double would round goes as its digits, which the server
        // converts to the column's type exactly or refuses.
        case Json::value_t::binary: return text_param(exact_number_text(value));
        // A JSON null ends here and keeps the parameter as it was constructed.
        default: break;
    }
    return p;
}

std::string type_name(const tds::ColumnMeta& column) {
    namespace t = tds::type;
    switch (column.type) {
        case t::Null: return "Null";
        case t::Int1: return "Int1";
        case t::Bit: return "Bit";
        case t::Int2: return "Int2";
        case t::Int4: return "Int4";
        case t::DateTim4: return "Datetime4";
        case t::Flt4: return "Float4";
        case t::Money: return "Money";
        case t::DateTime: return "Datetime";
        case t::Flt8: return "Float8";
        case t::Money4: return "Money4";
        case t::Int8: return "Int8";
        case t::Image: return "Image";
        case t::Text: return "Text";
        case t::Guid: return "Guid";
        case t::IntN:
            // IntN is one wire type for several integer widths, so the length in the metadata
            // picks the name: 4 bytes reads "Int4", just as the fixed-width type does.
            switch (column.max_length) {
                case 1: return "Int1";
                case 2: return "Int2";
                case 4: return "Int4";
                case 8: return "Int8";
                default: return "Intn";
            }
        case t::DateN: return "Daten";
        case t::TimeN: return "Timen";
        case t::DateTime2N: return "Datetime2";
        case t::DateTimeOffsetN: return "DatetimeOffsetn";
        case t::Variant: return "SSVariant";
        case t::NText: return "NText";
        case t::BitN: return "Bitn";
        case t::DecimalN:
        case t::Decimal: return "Decimaln";
        case t::NumericN:
        case t::Numeric: return "Numericn";
        case t::FltN: return column.max_length == 4 ? "Float4" : column.max_length == 8 ? "Float8" : "Floatn";
        case t::MoneyN: return "Money";
        case t::DateTimeN: return "Datetimen";
        case t::BigVarBin:
        case t::VarBinary: return "BigVarBin";
        case t::BigVarChr:
        case t::VarChar: return "BigVarChar";
        case t::BigBinary:
        case t::Binary: return "BigBinary";
        case t::BigChar:
        case t::Char: return "BigChar";
        case t::NVarChar: return "NVarchar";
        case t::NChar: return "NChar";
        case t::Udt: return "Udt";
        // Every type code without a case above is shown as "Xml", so a newly supported type needs
        // its own case.
        default: return "Xml";
    }
}

std::vector<types::ColumnInfo> result_columns(const std::vector<tds::ColumnMeta>& columns) {
    std::vector<types::ColumnInfo> out;
    out.reserve(columns.size());
    // Name and type come from the server's metadata; the two flags are false for every column.
    for (const auto& column : columns) out.push_back({column.name, type_name(column), false, false});
    return out;
}

void write_cell(results::RowsWriter& out, const Cell& cell) {
    // The null flag is tested before the kind, since a NULL cell can still carry the kind of its
    // column. Each path through this function writes exactly one value, which keeps the row in
    // line with its columns.
    if (cell.null) return out.null();
    switch (cell.kind) {
        case CellKind::Bit: return out.boolean(cell.integer != 0);
        case CellKind::TinyInt:
        case CellKind::SmallInt:
        case CellKind::Int:
        case CellKind::BigInt: return out.integer(cell.integer);
        case CellKind::Float8:
        case CellKind::Float4: return out.number(cell.real);
        case CellKind::Null:
        case CellKind::Other: return out.null();
        default: {
            const std::optional<std::string> text = cell_text(cell);
            // A kind that cell_text does not know becomes null instead of being skipped, so later
            // cells do not shift.
            return text ? out.text(*text) : out.null();
        }
    }
}

Json cell_to_json(const Cell& cell) {
    results::RowsWriter writer;
    writer.begin_row();
    // The cell goes through the same writer as a real reply, so what is read back includes the
    // writer's own formatting.
    write_cell(writer, cell);
    writer.end_row();
    return Json::parse(writer.take())[0];
}

// ---- ReplyRows ------------------------------------------------------------------

void ReplyRows::columns(const std::vector<tds::ColumnMeta>& columns) {
    // This is worked out anew for each result set. Sets with 0, 3 and 2 columns give false, true
    // and false: the empty one does not use up the choice, and the third is ignored because one is
    // already chosen.
    capturing_ = !chosen_ && !columns.empty();
    if (capturing_) {
        chosen_ = true;
        columns_ = columns;
    }
}

void ReplyRows::row(const std::vector<tds::ColumnMeta>&, std::vector<Cell>& cells) {
    // Rows of the other result sets are dropped before the clock starts, so they add nothing to
    // the conversion time.
    if (!capturing_) return;
    const auto started = Clock::now();
    writer_.begin_row();
    for (const Cell& cell : cells) write_cell(writer_, cell);
    writer_.end_row();
    conversion_time_ += Clock::now() - started;
}

void ReplyRows::done(std::uint16_t status, std::uint64_t rows) {
    // The row number counts only when the status carries the Count bit. Results of 3 with it, 5
    // without it and 2 with it add up to 5, whether or not their rows were captured.
    if (status & tds::done::Count) affected_ += rows;
}

void ReplyRows::finish(types::QueryResult& result) {
    // The row count is read before the pieces are taken out of the writer. A chosen set without
    // rows leaves the columns untouched; has_result_set still reports it.
    if (writer_.row_count() > 0) result.columns = result_columns(columns_);
    result.rows_pieces = writer_.take_pieces();
}

std::vector<std::pair<std::string, std::string>> column_types(PooledClient& client, const std::string& database,
                                                              const std::string& table) {
    TableRows rows;
    // A database name cannot be a bound parameter, so it is quoted into the statement, while the
    // table name is compared as a value and goes as @P1. A table the catalog does not list gives
    // an empty vector.
    client.execute("SELECT COLUMN_NAME, DATA_TYPE FROM " + q(database, "database") +
                       ".INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = 'dbo' AND TABLE_NAME = @P1",
                   {text_param(table)}, rows);
    std::vector<std::pair<std::string, std::string>> types;
    for (const auto& row : rows.rows())
        types.emplace_back(rows.get_str(row, "COLUMN_NAME"), rows.get_str(row, "DATA_TYPE"));
    return types;
}

// ---- TableRows ------------------------------------------------------------------

void TableRows::columns(const std::vector<tds::ColumnMeta>& columns) {
    // The old value of seen_ is needed here, so it has to be read before the next line sets it.
    // Unlike ReplyRows, the first set is taken even when it has no columns.
    capturing_ = !seen_;
    seen_ = true;
    if (capturing_) columns_ = columns;
}

void TableRows::row(const std::vector<tds::ColumnMeta>&, std::vector<Cell>& cells) {
    // The cells are copied, so the kept rows do not depend on the caller's vector.
    if (capturing_) rows_.push_back(cells);
}

const Cell* TableRows::find(const std::vector<Cell>& row, std::string_view name) const {
    // Both sizes bound the search, so a row shorter than the column list is not read past its end.
    // Names match by exact case and the first of two equal names wins. The pointer lives only as
    // long as the row.
    for (std::size_t i = 0; i < columns_.size() && i < row.size(); ++i)
        if (columns_[i].name == name) return &row[i];
    return nullptr;
}

std::string TableRows::get_str(const std::vector<Cell>& row, std::string_view name) const {
    const Cell* cell = find(row, name);
    // NULL, a missing column and a stored empty text all give the same empty result; has_text
    // tells the last one from the others.
    return cell && !cell->null && cell->kind == CellKind::Text ? cell->text : std::string();
}

bool TableRows::has_text(const std::vector<Cell>& row, std::string_view name) const {
    const Cell* cell = find(row, name);
    return cell && !cell->null && cell->kind == CellKind::Text;
}

bool TableRows::get_bit(const std::vector<Cell>& row, std::string_view name) const {
    const Cell* cell = find(row, name);
    // False also stands for a missing column, NULL and a cell that is not a bit.
    return cell && !cell->null && cell->kind == CellKind::Bit && cell->integer != 0;
}

std::optional<std::int64_t> TableRows::get_int(const std::vector<Cell>& row, std::string_view name,
                                               CellKind kind) const {
    const Cell* cell = find(row, name);
    // The kind has to match exactly, with no widening: asking for Int on a BigInt cell gives no
    // value.
    if (!cell || cell->null || cell->kind != kind) return std::nullopt;
    return cell->integer;
}

}  // namespace ostrel_lib::db::sqlserver
