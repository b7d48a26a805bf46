// The readers and writers of the records that cross the command boundary,
// with the exact wording of what a reader found instead.
#include "db/types/records.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "db/text/text.hpp"

namespace ostrel_lib::db::types {

// ---- describing found values ---------------------------------------------------

namespace {

// Shortest round-trip digits, laid out without an exponent for magnitudes
// up to 1e16 and down to 1e-5, always with a decimal point or an exponent.
std::string format_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    // Takes the magnitude only; the sign is added later from signbit, which also keeps -0.0 as
    // "-0.0". 5432.0 gives "5.432e+03", hence digits "5432" and exponent 3.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
    const auto e_pos = scientific.find('e');

    std::string digits;
    for (char ch : scientific.substr(0, e_pos))
        if (ch != '.') digits += ch;
    std::string_view exponent_text = scientific.substr(e_pos + 1);
    // from_chars accepts a leading minus but not a plus.
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    const int length = static_cast<int>(digits.size());
    const int k = exponent - length + 1;  // value = digits * 10^k
    const int kk = exponent + 1;          // 10^(kk-1) <= value < 10^kk
    std::string out = std::signbit(value) ? "-" : "";
    // Whole numbers: 5432.0 has k = 0 and kk = 4 and gives "5432.0"; 1200.0 has digits "12" and k
    // = 2, so two zeros are appended.
    if (k >= 0 && kk <= 16) {
        out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: 12.5 has digits "125" and kk = 2, giving "12.5".
        out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // 0.00125 has digits "125" and kk = -2, so two zeros go between the point and the digits.
        out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else if (length == 1) {
        // One digit needs no point: 1e16 has kk = 17 and gives "1e16"; 1.25e20 takes the next
        // branch and gives "1.25e20".
        out += digits + "e" + std::to_string(kk - 1);
    } else {
        out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
    }
    return out;
}

}  // namespace

// Supplies the "found" half of the reading errors. Floats keep a point or an exponent, so that
// `5432.0` can be told from integer `5432`.
std::string describe_unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
        case Json::value_t::string: return "string " + text::debug_quote_str(value.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::null:
        case Json::value_t::discarded: break;
    }
    return "null";
}

// ---- DriverType ----------------------------------------------------------------

namespace {

// Positions must match the DriverType values: driver_type_name indexes this table with the enum
// and find_driver casts a position back. A new kind goes at the same place in both. The names are
// also what read_driver accepts, compared exactly and with case.
constexpr std::array<std::string_view, 11> kDriverNames = {
    "mysql",   "mongodb",     "postgres", "redis",  "sqlserver", "sqlite",
    "mariadb", "cockroachdb", "tidb",     "oracle", "dynamodb",
};

}  // namespace

std::string_view driver_type_name(DriverType type) {
    const auto index = static_cast<std::size_t>(type);
    // A value outside the table gives an empty name instead of reading past its end.
    return index < kDriverNames.size() ? kDriverNames[index] : std::string_view{};
}

// ---- reading -------------------------------------------------------------------

namespace {

[[noreturn]] void fail_invalid_type(const Json& found, std::string_view expected) {
    throw ReadError("invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected));
}

[[noreturn]] void fail_invalid_value(const std::string& found, std::string_view expected) {
    throw ReadError("invalid value: " + found + ", expected " + std::string(expected));
}

[[noreturn]] void fail_invalid_length(std::size_t count, std::string_view expected) {
    throw ReadError("invalid length " + std::to_string(count) + ", expected " + std::string(expected));
}

[[noreturn]] void fail_unknown_driver(std::string_view name) {
    std::string message = "unknown variant `" + std::string(name) + "`, expected one of ";
    for (std::size_t i = 0; i < kDriverNames.size(); ++i) {
        if (i > 0) message += ", ";
        message += "`" + std::string(kDriverNames[i]) + "`";
    }
    throw ReadError(message);
}

std::string read_text(const Json& value) {
    if (!value.is_string()) fail_invalid_type(value, "a string");
    return value.get<std::string>();
}

// Null and a missing key end the same way, as an empty optional; an empty string stays a present
// value.
std::optional<std::string> read_optional_text(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return read_text(value);
}

std::optional<bool> read_optional_bool(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_boolean()) fail_invalid_type(value, "a boolean");
    return value.get<bool>();
}

std::uint16_t read_port(const Json& value) {
    constexpr std::uint64_t max_port = 65535;
    // is_number_integer is also true for unsigned values, so the unsigned case comes first; read
    // as signed, a very large number could turn negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= max_port) return static_cast<std::uint16_t>(number);
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= 0 && static_cast<std::uint64_t>(number) <= max_port) return static_cast<std::uint16_t>(number);
    } else {
        fail_invalid_type(value, "u16");
    }
    // An integer out of range is an invalid value, a non-integer an invalid type: 65536 gives
    // "invalid value: integer `65536`, expected u16", while 5432.0 is refused above as a type.
    fail_invalid_value(describe_unexpected(value), "u16");
}

std::optional<DriverType> find_driver(std::string_view name) {
    const auto found = std::find(kDriverNames.begin(), kDriverNames.end(), name);
    if (found == kDriverNames.end()) return std::nullopt;
    return static_cast<DriverType>(found - kDriverNames.begin());
}

DriverType driver_by_name(std::string_view name) {
    const auto driver = find_driver(name);
    if (!driver) fail_unknown_driver(name);
    return *driver;
}

// A kind is its name, or an object whose single key names it with a null value.
DriverType read_driver(const Json& value) {
    if (value.is_string()) return driver_by_name(value.get_ref<const std::string&>());
    if (!value.is_object()) fail_invalid_type(value, "string or map");
    if (value.size() != 1) fail_invalid_value("map", "map with a single key");
    const auto entry = value.items().begin();
    // The name is checked before the value: {"mysql": null} gives MySql, {"mysql": 1} fails with
    // "expected unit", and an unknown name is reported whatever its value.
    const DriverType driver = driver_by_name(entry.key());
    if (!entry.value().is_null()) fail_invalid_type(entry.value(), "unit");
    return driver;
}

enum class Presence {
    Required,
    Optional,     // absent when missing or null, but holds a place in the array form
    TrailingCut,  // optional, and the array form may end before it
};

// Ties one JSON key to its presence rule and its reader. `read` is a plain function pointer, so
// the lambdas in the tables must not capture; it writes its own member of the record and throws
// ReadError on a wrong type.
template <class Record>
struct FieldSpec {
    std::string_view key;
    Presence presence;
    void (*read)(const Json& value, Record& record);
};

template <class Record, std::size_t N>
struct RecordSpec {
    std::string_view name;  // "struct ConnectionConfig"
    std::array<FieldSpec<Record>, N> fields;
};

// Fields are read as the object yields them, and the missing ones are looked for only afterwards,
// so a wrong type is reported before a missing field. Unknown keys are skipped.
template <class Record, std::size_t N>
Record read_object_form(const Json& object, const RecordSpec<Record, N>& spec) {
    Record record;
    std::array<bool, N> seen{};
    for (const auto& entry : object.items()) {
        const auto field = std::find_if(spec.fields.begin(), spec.fields.end(),
                                        [&](const auto& candidate) { return candidate.key == entry.key(); });
        if (field == spec.fields.end()) continue;
        const auto index = static_cast<std::size_t>(field - spec.fields.begin());
        if (seen[index]) throw ReadError("duplicate field `" + std::string(field->key) + "`");
        field->read(entry.value(), record);
        seen[index] = true;
    }
    // Only required fields are checked here; Optional and TrailingCut differ in the array form
    // alone. A required text given as null does not get this far, as its reader has already
    // refused it.
    for (std::size_t i = 0; i < N; ++i) {
        if (spec.fields[i].presence == Presence::Required && !seen[i])
            throw ReadError("missing field `" + std::string(spec.fields[i].key) + "`");
    }
    return record;
}

template <class Record, std::size_t N>
Record read_array_form(const Json& array, const RecordSpec<Record, N>& spec) {
    Record record;
    const std::string wanted = std::string(spec.name) + " with " + std::to_string(N) + " elements";
    for (std::size_t pos = 0; pos < N; ++pos) {
        // For the connection record nine elements are the shortest array that passes: `database`
        // at position 8 must be there, even as null, and the six after it may be cut. With eight
        // the error is "invalid length 8, expected struct ConnectionConfig with 15 elements".
        if (pos < array.size()) {
            spec.fields[pos].read(array[pos], record);
        } else if (spec.fields[pos].presence != Presence::TrailingCut) {
            fail_invalid_length(pos, wanted);
        }
    }
    if (array.size() > N) fail_invalid_length(array.size(), "fewer elements in array");
    return record;
}

template <class Record, std::size_t N>
Record read_record(const Json& value, const RecordSpec<Record, N>& spec) {
    if (value.is_object()) return read_object_form(value, spec);
    if (value.is_array()) return read_array_form(value, spec);
    fail_invalid_type(value, spec.name);
}

using CC = ConnectionConfig;
// The order is part of the format: inserting, moving or removing an entry changes what the array
// form means at the positions after it. The keys are the outside names and can differ from the
// members, as with connectionString and connection_string.
const RecordSpec<CC, 15> kConnectionConfigSpec{
    "struct ConnectionConfig",
    {{
        {"id", Presence::Required, [](const Json& v, CC& r) { r.id = read_text(v); }},
        {"name", Presence::Required, [](const Json& v, CC& r) { r.name = read_text(v); }},
        {"driver", Presence::Required, [](const Json& v, CC& r) { r.driver = read_driver(v); }},
        {"connectionString", Presence::TrailingCut,
         [](const Json& v, CC& r) { r.connection_string = read_optional_text(v); }},
        {"host", Presence::Required, [](const Json& v, CC& r) { r.host = read_text(v); }},
        {"port", Presence::Required, [](const Json& v, CC& r) { r.port = read_port(v); }},
        {"username", Presence::Required, [](const Json& v, CC& r) { r.username = read_text(v); }},
        {"password", Presence::Required, [](const Json& v, CC& r) { r.password = read_text(v); }},
        {"database", Presence::Optional, [](const Json& v, CC& r) { r.database = read_optional_text(v); }},
        {"sslMode", Presence::TrailingCut, [](const Json& v, CC& r) { r.ssl_mode = read_optional_text(v); }},
        {"instanceName", Presence::TrailingCut, [](const Json& v, CC& r) { r.instance_name = read_optional_text(v); }},
        {"trustServerCertificate", Presence::TrailingCut,
         [](const Json& v, CC& r) { r.trust_server_certificate = read_optional_bool(v); }},
        {"encrypt", Presence::TrailingCut, [](const Json& v, CC& r) { r.encrypt = read_optional_text(v); }},
        {"appName", Presence::TrailingCut, [](const Json& v, CC& r) { r.app_name = read_optional_text(v); }},
        {"filePath", Presence::TrailingCut, [](const Json& v, CC& r) { r.file_path = read_optional_text(v); }},
    }},
};

using FC = FilterCondition;
// `value` is Optional, not TrailingCut, so the array form needs all four elements, with null for
// no value, while the object form may leave the key out.
const RecordSpec<FC, 4> kFilterConditionSpec{
    "struct FilterCondition",
    {{
        {"logic", Presence::Required, [](const Json& v, FC& r) { r.logic = read_text(v); }},
        {"column", Presence::Required, [](const Json& v, FC& r) { r.column = read_text(v); }},
        {"operator", Presence::Required, [](const Json& v, FC& r) { r.op = read_text(v); }},
        {"value", Presence::Optional, [](const Json& v, FC& r) { r.value = read_optional_text(v); }},
    }},
};

}  // namespace

ConnectionConfig read_connection_config(const Json& value) { return read_record(value, kConnectionConfigSpec); }

FilterCondition read_filter_condition(const Json& value) { return read_record(value, kFilterConditionSpec); }

// ---- writing -------------------------------------------------------------------

Json to_json(const TableInfo& info) {
    Json object = Json::object();
    object["name"] = info.name;
    object["tableType"] = info.table_type;
    // The key is written even without a count, as null, so a reader can tell unknown from 0.
    object["rowCount"] = info.row_count ? Json(*info.row_count) : Json(nullptr);
    return object;
}

Json to_json(const ColumnInfo& info) {
    Json object = Json::object();
    object["name"] = info.name;
    object["dataType"] = info.data_type;
    object["isNullable"] = info.is_nullable;
    object["isPrimaryKey"] = info.is_primary_key;
    // Written only when true, so a reply without it reads as before.
    if (info.has_default) object["hasDefault"] = true;
    return object;
}

Json to_json(const ForeignKey& key) {
    Json object = Json::object();
    object["tableName"] = key.table_name;
    object["columnName"] = key.column_name;
    object["referencedTable"] = key.referenced_table;
    object["referencedColumn"] = key.referenced_column;
    return object;
}

// Joins the pieces with nothing in between, so they must carry their own brackets and commas; one
// piece need not be valid JSON by itself. The first pass adds up the sizes so that the text is
// allocated once.
std::string QueryResult::rows_json() const {
    std::size_t size = 0;
    for (const std::string& piece : rows_pieces) size += piece.size();
    std::string text;
    text.reserve(size);
    for (const std::string& piece : rows_pieces) text += piece;
    return text;
}

void QueryResult::set_rows_json(std::string text) {
    rows_pieces.clear();
    rows_pieces.push_back(std::move(text));
}

// Parses the whole text anew on each call, so a caller that needs the rows more than once should
// keep the result. Throws the JSON library's exceptions when the joined text is not a valid JSON
// array.
std::vector<Json> QueryResult::rows() const { return Json::parse(rows_json()).get<std::vector<Json>>(); }

Json to_json(const QueryResult& result) {
    Json object = Json::object();
    object["columns"] = to_json(result.columns);
    // The stored text is parsed so that the rows enter the reply as JSON and not as one long
    // string.
    object["rows"] = Json::parse(result.rows_json());
    object["affectedRows"] = result.affected_rows;
    object["executionTimeMs"] = result.execution_time_ms;
    return object;
}

}  // namespace ostrel_lib::db::types
