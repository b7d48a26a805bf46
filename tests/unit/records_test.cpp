/*
 * Checks how connection settings and filter conditions are read from JSON, and how result records
 * are written back as JSON. Many tests are tables of JSON text with the outcome expected: the text
 * is parsed, passed to a reader, and the resulting fields or the exact error text are compared.
 * Refusals go through read_error, which turns a thrown ReadError into its message. Tests of single
 * fields start from a fresh valid object and alter one key, so the outcome can be traced to that
 * key. The writing tests compare dumped text, so key order counts there as well as content.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "db/results/reply.hpp"
#include "db/results/rows_writer.hpp"
#include "db/types/records.hpp"
#include "db/text/text.hpp"
#include "json.hpp"

namespace {

using ostrel_lib::Json;
using namespace ostrel_lib::db::types;
using ostrel_lib::db::text::debug_quote_char;
using ostrel_lib::db::text::debug_quote_str;
namespace results = ostrel_lib::db::results;

// The reading error's text, or a test failure when the read succeeds.
template <class Read>
std::string read_error(Read read, const Json& value) {
    // Only ReadError is caught. An exception of another type escapes to the test framework and
    // fails the test there, so it cannot pass for a refusal.
    try {
        read(value);
    } catch (const ReadError& error) {
        return error.what();
    }
    // A non-fatal failure is used because the fatal macros return without a value and do not
    // compile in a function that returns a string. The caller then goes on with an empty text.
    ADD_FAILURE() << "read succeeded for " << value.dump();
    return {};
}

// Parsing happens while the argument is built, before the try block in read_error is entered, so a
// malformed JSON literal in a test surfaces as a parse exception and not as a message.
std::string config_error(const std::string& text) { return read_error(read_connection_config, Json::parse(text)); }
std::string filter_error(const std::string& text) { return read_error(read_filter_condition, Json::parse(text)); }

// Holds the seven required keys and none of the optional ones. Each call parses a new object, so a
// test may change or erase keys without touching another test.
Json minimal_config() {
    return Json::parse(R"({"id":"c1","name":"Local","driver":"postgres","host":"localhost","port":5432,)"
                       R"("username":"admin","password":""})");
}

// The end of every message about an unknown driver. The names stand in enum order, the same order
// as the list in NamesFollowDiscriminantsAndReadBack, so a change to the drivers touches both
// places.
const std::string kUnknownVariantTail =
    "expected one of `mysql`, `mongodb`, `postgres`, `redis`, `sqlserver`, `sqlite`, `mariadb`, "
    "`cockroachdb`, `tidb`, `oracle`, `dynamodb`";

// ---- describing found values ---------------------------------------------------

struct DescribeCase {
    // Kept as source text because the spelling decides the kind: 5432 is an integer while 5432.0
    // is floating point.
    const char* json_text;
    const char* description;
};

// Scalars are shown with their value, containers by kind alone, so [] and [1,2] read the same. The
// two long integers are the largest uint64 and the smallest int64, the ends of what is still
// described as an integer.
TEST(DescribeUnexpected, ScalarsAndContainers) {
    const DescribeCase cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-1", "integer `-1`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"-9223372036854775808", "integer `-9223372036854775808`"},
        {"[1,2]", "sequence"},
        {"[]", "sequence"},
        {R"({"a":1})", "map"},
        {"{}", "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_unexpected(Json::parse(c.json_text)), c.description) << c.json_text;
}

TEST(DescribeUnexpected, FloatsUseShortestDigitsWithPointOrExponent) {
    const DescribeCase cases[] = {
        {"5432.0", "floating point `5432.0`"},
        {"1.5", "floating point `1.5`"},
        {"-2.5", "floating point `-2.5`"},
        {"0.0", "floating point `0.0`"},
        {"-0.0", "floating point `-0.0`"},
        {"1e20", "floating point `1e20`"},
        {"1.5e-7", "floating point `1.5e-7`"},
        {"0.0001", "floating point `0.0001`"},
        {"0.00001", "floating point `0.00001`"},
        {"0.000001", "floating point `1e-6`"},
        {"1e15", "floating point `1000000000000000.0`"},
        {"1e16", "floating point `1e16`"},
        {"1234567890123456.0", "floating point `1234567890123456.0`"},
        {"12345678901234567.0", "floating point `1.2345678901234568e16`"},
        {"0.1", "floating point `0.1`"},
        {"123.456", "floating point `123.456`"},
        {"18446744073709551616", "floating point `1.8446744073709552e19`"},
        {"-1.5e300", "floating point `-1.5e300`"},
        {"5e-324", "floating point `5e-324`"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_unexpected(Json::parse(c.json_text)), c.description) << c.json_text;
}

TEST(DescribeUnexpected, StringsAreDebugEscaped) {
    const DescribeCase cases[] = {
        {R"("text")", R"(string "text")"},
        {R"("")", R"(string "")"},
        {R"("say \"hi\"")", R"(string "say \"hi\"")"},
        {R"("it's")", R"(string "it's")"},
        {R"("a\\b")", R"(string "a\\b")"},
        {R"("l1\nl2\r\t")", R"(string "l1\nl2\r\t")"},
        {R"("nul\u0000")", R"(string "nul\0")"},
        {R"("\u0001\u001f\u007f")", R"(string "\u{1}\u{1f}\u{7f}")"},
        {R"("caf\u00e9")", "string \"caf\u00e9\""},
        {R"("e\u0301")", R"(string "e\u{301}")"},
        {R"("a\u00a0b")", R"(string "a\u{a0}b")"},
        {R"("zw\u200b")", R"(string "zw\u{200b}")"},
        {R"("\ud83d\ude00")", "string \"\U0001F600\""},
        {R"("\ue000")", R"(string "\u{e000}")"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_unexpected(Json::parse(c.json_text)), c.description) << c.json_text;
}

// Just the quote that encloses the text needs a backslash: ' inside a quoted character, " inside a
// quoted string. The other one is left bare in each form.
TEST(DebugQuote, CharFormEscapesSingleQuoteStringFormEscapesDoubleQuote) {
    EXPECT_EQ(debug_quote_char(U'\''), R"('\'')");
    EXPECT_EQ(debug_quote_char(U'"'), R"('"')");
    EXPECT_EQ(debug_quote_char(U';'), "';'");
    EXPECT_EQ(debug_quote_char(U'\\'), R"('\\')");
    EXPECT_EQ(debug_quote_char(U'\n'), R"('\n')");
    EXPECT_EQ(debug_quote_char(U'\0'), R"('\0')");
    EXPECT_EQ(debug_quote_char(U'\u00e4'), "'\u00e4'");
    EXPECT_EQ(debug_quote_char(U'\u2028'), R"('\u{2028}')");
    EXPECT_EQ(debug_quote_str("a'b\"c"), R"("a'b\"c")");
    // The length is given because a string built from the literal alone would end at the NUL and
    // lose the b.
    EXPECT_EQ(debug_quote_str(std::string("a\0b", 3)), R"("a\0b")");
}

TEST(DebugQuote, MalformedUtf8ShowsReplacementCharacter) {
    // The literal is split because a hex escape takes as many hex digits as follow, and b is one:
    // "\xffb" would be a single oversized escape.
    EXPECT_EQ(debug_quote_str("a\xff"
                              "b"),
              "\"a\uFFFDb\"");
    // E2 82 opens a three-byte sequence whose last byte never comes. The two bytes together yield
    // one replacement character, not one each.
    EXPECT_EQ(debug_quote_str("\xe2\x82"), "\"\uFFFD\"");  // sequence cut short at the end
}

// ---- DriverType ------------------------------------------------------------------

TEST(DriverType, NamesFollowDiscriminantsAndReadBack) {
    // The position in this list is the enum value, so reordering either side breaks the loop
    // below.
    const std::vector<std::string> names = {"mysql",   "mongodb",     "postgres", "redis",  "sqlserver", "sqlite",
                                            "mariadb", "cockroachdb", "tidb",     "oracle", "dynamodb"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto type = static_cast<DriverType>(i);
        EXPECT_EQ(driver_type_name(type), names[i]);
        Json config = minimal_config();
        config["driver"] = names[i];
        // Closes the round trip: value to name above, and here the same name back to the value
        // through the reader.
        EXPECT_EQ(read_connection_config(config).driver, type) << names[i];
    }
    // The loop works on casts of the index and never mentions an enumerator, so these two lines
    // tie the last two enumerators to their numbers.
    EXPECT_EQ(static_cast<int>(DriverType::Oracle), 9);
    EXPECT_EQ(static_cast<int>(DriverType::DynamoDb), 10);
}

// A driver may also be given as an object whose only key is the driver name and whose value is
// null. It reads the same as the plain string "sqlite".
TEST(DriverType, SingleKeyObjectWithNullNamesTheKind) {
    Json config = minimal_config();
    config["driver"] = Json::parse(R"({"sqlite":null})");
    EXPECT_EQ(read_connection_config(config).driver, DriverType::Sqlite);
}

// One key of the minimal config, the JSON text put in its place, and the message that must result.
// The message is a std::string because some are joined with kUnknownVariantTail.
struct FieldErrorCase {
    const char* key;
    const char* value_json;
    std::string message;
};

// In the object form the number of keys is judged first, so {} and two keys get the same message.
// The name comes before its value: {"Postgres":1} is wrong in both, and the unknown name is what
// gets reported.
TEST(DriverType, Refusals) {
    const FieldErrorCase cases[] = {
        {"driver", R"("MySQL")", "unknown variant `MySQL`, " + kUnknownVariantTail},
        {"driver", R"("")", "unknown variant ``, " + kUnknownVariantTail},
        {"driver", "5", "invalid type: integer `5`, expected string or map"},
        {"driver", "null", "invalid type: null, expected string or map"},
        {"driver", R"(["mysql"])", "invalid type: sequence, expected string or map"},
        {"driver", "{}", "invalid value: map, expected map with a single key"},
        {"driver", R"({"mysql":null,"redis":null})", "invalid value: map, expected map with a single key"},
        {"driver", R"({"postgres":1})", "invalid type: integer `1`, expected unit"},
        {"driver", R"({"postgres":{}})", "invalid type: map, expected unit"},
        {"driver", R"({"Postgres":1})", "unknown variant `Postgres`, " + kUnknownVariantTail},
    };
    for (const auto& c : cases) {
        Json config = minimal_config();
        config[c.key] = Json::parse(c.value_json);
        EXPECT_EQ(read_error(read_connection_config, config), c.message) << c.value_json;
    }
}

// ---- ConnectionConfig, object form -------------------------------------------------

TEST(ConnectionConfigObject, MinimalObjectReadsWithOptionalsAbsent) {
    // The seven required keys are enough. Each optional member must then be empty rather than hold
    // a default.
    const ConnectionConfig config = read_connection_config(minimal_config());
    EXPECT_EQ(config.id, "c1");
    EXPECT_EQ(config.name, "Local");
    EXPECT_EQ(config.driver, DriverType::Postgres);
    EXPECT_EQ(config.host, "localhost");
    EXPECT_EQ(config.port, 5432);
    EXPECT_EQ(config.username, "admin");
    // A required string has to be there but may be empty.
    EXPECT_EQ(config.password, "");
    EXPECT_FALSE(config.connection_string);
    EXPECT_FALSE(config.database);
    EXPECT_FALSE(config.ssl_mode);
    EXPECT_FALSE(config.instance_name);
    EXPECT_FALSE(config.trust_server_certificate);
    EXPECT_FALSE(config.encrypt);
    EXPECT_FALSE(config.app_name);
    EXPECT_FALSE(config.file_path);
}

// The JSON keys are camelCase and the members snake_case, so each pair is checked by giving a
// value and finding it in its member.
TEST(ConnectionConfigObject, EveryOptionalFieldReads) {
    Json value = minimal_config();
    value["connectionString"] = "postgres://x";
    value["database"] = "app";
    value["sslMode"] = "require";
    value["instanceName"] = "SQLEXPRESS";
    value["trustServerCertificate"] = false;
    value["encrypt"] = "strict";
    value["appName"] = "me";
    value["filePath"] = "/tmp/db.sqlite";
    const ConnectionConfig config = read_connection_config(value);
    EXPECT_EQ(config.connection_string, "postgres://x");
    EXPECT_EQ(config.database, "app");
    EXPECT_EQ(config.ssl_mode, "require");
    EXPECT_EQ(config.instance_name, "SQLEXPRESS");
    // Compared with false instead of using EXPECT_FALSE, which would also pass if the value had
    // been dropped and the optional were empty.
    EXPECT_EQ(config.trust_server_certificate, false);
    EXPECT_EQ(config.encrypt, "strict");
    EXPECT_EQ(config.app_name, "me");
    EXPECT_EQ(config.file_path, "/tmp/db.sqlite");
}

// Null counts as absent for an optional field, just like a missing key, while an empty string is a
// value of its own. Code using the config can therefore tell "no database" from "a database named
// by an empty text".
TEST(ConnectionConfigObject, NullAndMissingAreAbsentEmptyIsPresent) {
    Json value = minimal_config();
    EXPECT_FALSE(read_connection_config(value).database);
    value["database"] = nullptr;
    value["trustServerCertificate"] = nullptr;
    EXPECT_FALSE(read_connection_config(value).database);
    EXPECT_FALSE(read_connection_config(value).trust_server_certificate);
    value["database"] = "";
    EXPECT_EQ(read_connection_config(value).database, std::optional<std::string>(""));
}

// 0 and 65535 are the ends of the 16-bit range and both are accepted; the refusals below start at
// -1 and 65536.
TEST(ConnectionConfigObject, PortBounds) {
    for (const char* accepted : {"0", "65535", "5432"}) {
        Json value = minimal_config();
        value["port"] = Json::parse(accepted);
        EXPECT_EQ(read_connection_config(value).port, std::stoi(accepted));
    }
}

// Two wordings are kept apart. An integer outside the range is an "invalid value", while anything
// of another kind is an "invalid type". So 65536 gets the first, and 5432.0 the second although it
// is a whole number within range. Text is not converted: "5432" is refused.
TEST(ConnectionConfigObject, FieldRefusals) {
    const FieldErrorCase cases[] = {
        {"port", "70000", "invalid value: integer `70000`, expected u16"},
        {"port", "65536", "invalid value: integer `65536`, expected u16"},
        {"port", "-1", "invalid value: integer `-1`, expected u16"},
        {"port", "18446744073709551615", "invalid value: integer `18446744073709551615`, expected u16"},
        {"port", R"("5432")", R"(invalid type: string "5432", expected u16)"},
        {"port", "5432.0", "invalid type: floating point `5432.0`, expected u16"},
        {"port", "null", "invalid type: null, expected u16"},
        {"port", "true", "invalid type: boolean `true`, expected u16"},
        {"trustServerCertificate", R"("yes")", R"(invalid type: string "yes", expected a boolean)"},
        {"trustServerCertificate", "1", "invalid type: integer `1`, expected a boolean"},
        {"name", "null", "invalid type: null, expected a string"},
        {"id", "7", "invalid type: integer `7`, expected a string"},
        {"password", "{}", "invalid type: map, expected a string"},
        {"database", "5", "invalid type: integer `5`, expected a string"},
        {"filePath", "[]", "invalid type: sequence, expected a string"},
    };
    for (const auto& c : cases) {
        Json value = minimal_config();
        value[c.key] = Json::parse(c.value_json);
        EXPECT_EQ(read_error(read_connection_config, value), c.message) << c.key << " = " << c.value_json;
    }
}

// Just one missing field is reported, the first in the order id, name, driver, host, port,
// username, password.
TEST(ConnectionConfigObject, MissingFieldsReportedInDeclaredOrder) {
    EXPECT_EQ(config_error("{}"), "missing field `id`");
    for (const char* key : {"id", "name", "driver", "host", "port", "username", "password"}) {
        // Rebuilt for each key, so exactly one field is missing per round.
        Json value = minimal_config();
        value.erase(key);
        EXPECT_EQ(read_error(read_connection_config, value), "missing field `" + std::string(key) + "`");
    }
    Json without_host_and_username = minimal_config();
    // Username is erased before host, yet host is reported: the declared order decides, not the
    // order of removal.
    without_host_and_username.erase("username");
    without_host_and_username.erase("host");
    EXPECT_EQ(read_error(read_connection_config, without_host_and_username), "missing field `host`");
}

// Values are read in the order the object lists them, and missing fields are looked for only
// afterwards. The first object lacks id but is refused for its port. Swapping port and driver,
// both bad, swaps which error appears, so the JSON object must keep its keys in written order.
TEST(ConnectionConfigObject, FirstBadValueInKeyOrderWinsOverMissingFields) {
    EXPECT_EQ(config_error(R"({"port":"x","name":"n"})"), R"(invalid type: string "x", expected u16)");
    EXPECT_EQ(config_error(R"({"port":"x","driver":"bad"})"), R"(invalid type: string "x", expected u16)");
    EXPECT_EQ(config_error(R"({"driver":"bad","port":"x"})"), "unknown variant `bad`, " + kUnknownVariantTail);
}

// Keys match by exact case: "Port" is an unknown key here, so its text value is not read as a port
// and 5432 stays in force.
TEST(ConnectionConfigObject, UnknownKeysIgnoredWhateverTheirValue) {
    Json value = minimal_config();
    value["Port"] = "not a port";
    value["extra"] = Json::parse(R"({"nested":{"deep":[1,2,3]}})");
    value["savedAt"] = nullptr;
    EXPECT_EQ(read_connection_config(value).port, 5432);
}

// A value that is neither object nor array is refused as a whole, with the struct named as the
// expected thing instead of a field type.
TEST(ConnectionConfig, NeitherObjectNorArrayRefused) {
    EXPECT_EQ(config_error(R"("c1")"), R"(invalid type: string "c1", expected struct ConnectionConfig)");
    EXPECT_EQ(config_error("null"), "invalid type: null, expected struct ConnectionConfig");
    EXPECT_EQ(config_error("3"), "invalid type: integer `3`, expected struct ConnectionConfig");
    EXPECT_EQ(config_error("true"), "invalid type: boolean `true`, expected struct ConnectionConfig");
}

// ---- ConnectionConfig, array form ----------------------------------------------

const char* const kNineElements = R"(["id","name","mysql",null,"host",3306,"user","password",null)";

// kNineElements has no closing bracket, so the tail must be empty or begin with a comma. The nine
// fill positions 0 to 8, from id to database; the tail starts at position 9, the SSL mode.
std::string array_of(const std::string& tail) { return std::string(kNineElements) + tail + "]"; }

// Nine is the shortest array accepted. The nulls at positions 3 and 8 leave the connection string
// and database empty, and the members from the SSL mode on are empty because the array ends before
// them.
TEST(ConnectionConfigArray, NineElementsReadWithOptionalsAbsent) {
    const ConnectionConfig config = read_connection_config(Json::parse(array_of("")));
    EXPECT_EQ(config.id, "id");
    EXPECT_EQ(config.driver, DriverType::MySql);
    EXPECT_EQ(config.port, 3306);
    EXPECT_EQ(config.password, "password");
    EXPECT_FALSE(config.connection_string);
    EXPECT_FALSE(config.database);
    EXPECT_FALSE(config.ssl_mode);
    EXPECT_FALSE(config.file_path);
}

// Elements are matched by position alone, so a later optional can be given only if the ones before
// it are filled, with null if need be. Ten elements stop after the SSL mode; the full form has
// fifteen.
TEST(ConnectionConfigArray, TrailingOptionalsMayBeCutOff) {
    const ConnectionConfig ten = read_connection_config(Json::parse(array_of(R"(,"require")")));
    EXPECT_EQ(ten.ssl_mode, "require");
    EXPECT_FALSE(ten.instance_name);

    const ConnectionConfig full =
        read_connection_config(Json::parse(array_of(R"(,"require","inst",true,"on","app","/f.db")")));
    EXPECT_EQ(full.instance_name, "inst");
    EXPECT_EQ(full.trust_server_certificate, true);
    EXPECT_EQ(full.encrypt, "on");
    EXPECT_EQ(full.app_name, "app");
    EXPECT_EQ(full.file_path, "/f.db");
}

// For a short array the number is the position of the first element that could not be done
// without, which can exceed the actual length: three elements give "length 4", because position 3
// may be missing and 4 may not. Eight elements are refused at 8, since the database position must
// be present even if null. For a long array the number is its real length, here 9 + 7 = 16.
TEST(ConnectionConfigArray, LengthRefusals) {
    const std::string too_short = "expected struct ConnectionConfig with 15 elements";
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"[]", "invalid length 0, " + too_short},
        {R"(["id"])", "invalid length 1, " + too_short},
        {R"(["id","name"])", "invalid length 2, " + too_short},
        // position 3 is optional, so the first missing one is 4
        {R"(["id","name","mysql"])", "invalid length 4, " + too_short},
        {R"(["id","name","mysql",null])", "invalid length 4, " + too_short},
        {R"(["id","name","mysql",null,"h",1,"u"])", "invalid length 7, " + too_short},
        {R"(["id","name","mysql",null,"h",1,"u","p"])", "invalid length 8, " + too_short},
        {array_of(R"(,null,null,null,null,null,null,"extra")"), "invalid length 16, expected fewer elements in array"},
    };
    for (const auto& c : cases) EXPECT_EQ(config_error(c.text), c.message) << c.text;
}

// Elements are read from left to right and their errors win. The first array ends after six
// elements, but its text port at position 5 is reported. The second has sixteen, one too many, yet
// the "yes" at position 11 is reported.
TEST(ConnectionConfigArray, ElementErrorsComeBeforeLengthChecks) {
    EXPECT_EQ(config_error(R"(["id","name","mysql",null,"h","3306"])"), R"(invalid type: string "3306", expected u16)");
    EXPECT_EQ(config_error(array_of(R"(,null,null,"yes",null,null,null,"extra")")),
              R"(invalid type: string "yes", expected a boolean)");
}

// ---- FilterCondition -------------------------------------------------------------

TEST(FilterConditionRead, ObjectForm) {
    // The value may be left out in the object form, which leaves the optional empty.
    const FilterCondition without_value =
        read_filter_condition(Json::parse(R"({"logic":"AND","column":"id","operator":"eq"})"));
    EXPECT_EQ(without_value.logic, "AND");
    EXPECT_EQ(without_value.column, "id");
    EXPECT_EQ(without_value.op, "eq");
    EXPECT_FALSE(without_value.value);

    // The reader checks that the fields are strings, not what they say: an unknown operator and
    // logic word pass through unchanged. Code that acts on the condition has to judge them. Key
    // order is free and the extra key is ignored.
    const FilterCondition unchecked = read_filter_condition(
        Json::parse(R"({"value":"%x%","operator":"bogus","column":"a.b","logic":"xor","other":1})"));
    EXPECT_EQ(unchecked.op, "bogus");
    EXPECT_EQ(unchecked.column, "a.b");
    EXPECT_EQ(unchecked.value, "%x%");
}

// Positions are logic, column, operator, value. An operator without a value still needs a null in
// the last place, because an array of three is refused below.
TEST(FilterConditionRead, ArrayForm) {
    const FilterCondition null_value = read_filter_condition(Json::parse(R"(["AND","id","is_null",null])"));
    EXPECT_EQ(null_value.op, "is_null");
    EXPECT_FALSE(null_value.value);
    EXPECT_EQ(read_filter_condition(Json::parse(R"(["OR","id","eq","5"])")).value, "5");
}

// The value must be a string or null, so a bare 5 is refused while "5" would be read. A null logic
// is a type error rather than a missing field, since the key is there and required fields do not
// take null.
TEST(FilterConditionRead, Refusals) {
    const std::string too_short = "expected struct FilterCondition with 4 elements";
    struct Case {
        const char* text;
        std::string message;
    };
    const Case cases[] = {
        {R"({"column":"id","operator":"eq"})", "missing field `logic`"},
        {R"({"logic":"AND","operator":"eq"})", "missing field `column`"},
        {R"({"logic":"AND","column":"id"})", "missing field `operator`"},
        {"{}", "missing field `logic`"},
        {R"({"logic":"AND","column":"id","operator":"eq","value":5})", "invalid type: integer `5`, expected a string"},
        {R"({"logic":null,"column":"id","operator":"eq"})", "invalid type: null, expected a string"},
        {"[]", "invalid length 0, " + too_short},
        {R"(["AND","id","eq"])", "invalid length 3, " + too_short},
        {R"(["AND","id","eq","1","extra"])", "invalid length 5, expected fewer elements in array"},
        {R"("AND")", R"(invalid type: string "AND", expected struct FilterCondition)"},
        {"null", "invalid type: null, expected struct FilterCondition"},
    };
    for (const auto& c : cases) EXPECT_EQ(filter_error(c.text), c.message) << c.text;
}

// ---- the JSON value model ---------------------------------------------------------

TEST(JsonModel, RepeatedKeyKeepsLastValueAtFirstPlace) {
    // The later value replaces the earlier one, but the key keeps its first position, so a stays
    // ahead of b in the dump.
    const Json object = Json::parse(R"({"a":1,"b":2,"a":3})");
    EXPECT_EQ(object.size(), 2u);
    EXPECT_EQ(object.dump(), R"({"a":3,"b":2})");
}

// The repeated key is settled during parsing, so the reader never meets "bad", which it would
// otherwise refuse as a port.
TEST(JsonModel, RepeatedConfigKeyReadsTheLastValue) {
    const Json value = Json::parse(R"({"id":"c1","name":"n","driver":"redis","host":"h","port":"bad",)"
                                   R"("username":"u","password":"p","port":6379})");
    EXPECT_EQ(read_connection_config(value).port, 6379);
}

// The way a number is written decides its kind, not its value: 5.0 and 1e2 are floating point
// though whole. The refusal of 5432.0 as a port rests on this.
TEST(JsonModel, IntegerKindsFollowTheLiteral) {
    EXPECT_TRUE(Json::parse("5").is_number_unsigned());
    EXPECT_TRUE(Json::parse("-5").is_number_integer());
    EXPECT_FALSE(Json::parse("-5").is_number_unsigned());
    EXPECT_TRUE(Json::parse("5.0").is_number_float());
    EXPECT_TRUE(Json::parse("1e2").is_number_float());
}

// ---- writing ----------------------------------------------------------------------

TEST(RecordWriters, TableInfoAlwaysWritesRowCount) {
    // An unknown row count is written as null and its key is kept. A count of -1 is written as it
    // stands and is not taken to mean unknown.
    EXPECT_EQ(to_json(TableInfo{"users", "BASE TABLE", std::nullopt}).dump(),
              R"({"name":"users","tableType":"BASE TABLE","rowCount":null})");
    EXPECT_EQ(to_json(TableInfo{"v", "VIEW", -1}).dump(), R"({"name":"v","tableType":"VIEW","rowCount":-1})");
}

TEST(RecordWriters, ColumnAndForeignKeyKeysInOrder) {
    // Four initialisers leave the fifth member at its default, and then hasDefault is left out
    // altogether instead of being written as false.
    EXPECT_EQ(to_json(ColumnInfo{"id", "integer", false, true}).dump(),
              R"({"name":"id","dataType":"integer","isNullable":false,"isPrimaryKey":true})");
    // Written only where the database fills the column.
    EXPECT_EQ(to_json(ColumnInfo{"id", "integer", false, true, true}).dump(),
              R"({"name":"id","dataType":"integer","isNullable":false,"isPrimaryKey":true,"hasDefault":true})");
    EXPECT_EQ(to_json(ForeignKey{"orders", "user_id", "users", "id"}).dump(),
              R"({"tableName":"orders","columnName":"user_id","referencedTable":"users","referencedColumn":"id"})");
}

// Checks the two ways of writing a result against the same text: a JSON value that is dumped, and
// a list of string pieces that are joined.
TEST(RecordWriters, QueryResultWithNestedRowsAndUnsignedCounters) {
    QueryResult result;
    result.columns = {{"id", "INT4", false, true}, {"note", "TEXT", true, false}};
    results::RowsWriter rows;
    // Cells belong between begin_row and end_row and appear in the order they are added, which
    // must match the order of the columns.
    rows.begin_row();
    rows.integer(1);
    rows.text("a \"q\"");
    rows.end_row();
    rows.begin_row();
    rows.integer(2);
    rows.null();
    rows.end_row();
    result.rows_pieces = rows.take_pieces();
    // The largest uint64 would show as -1 if the counter passed through a signed integer on its
    // way out.
    result.affected_rows = std::numeric_limits<std::uint64_t>::max();
    result.execution_time_ms = 12;
    const std::string expected =
        R"({"columns":[{"name":"id","dataType":"INT4","isNullable":false,"isPrimaryKey":true},)"
        R"({"name":"note","dataType":"TEXT","isNullable":true,"isPrimaryKey":false}],)"
        R"("rows":[[1,"a \"q\""],[2,null]],"affectedRows":18446744073709551615,"executionTimeMs":12})";
    // Has to come before the pieces are made, because the result is moved from there and must not
    // be read again.
    EXPECT_EQ(to_json(result).dump(), expected);
    std::string written;
    // Joined before comparing, so the test fixes the whole text and leaves open where it is cut
    // into pieces.
    for (const std::string& piece : results::reply_pieces(std::move(result))) written += piece;
    EXPECT_EQ(written, expected);
}

// Empty lists must come out as [] and not null. That includes the rows of a default QueryResult,
// to which no row pieces were ever given.
TEST(RecordWriters, ListsAreArrays) {
    EXPECT_EQ(to_json(std::vector<TableInfo>{}).dump(), "[]");
    EXPECT_EQ(to_json(std::vector<std::string>{"public", "app"}).dump(), R"(["public","app"])");
    EXPECT_EQ(to_json(std::vector<ForeignKey>{{"a", "b", "c", "d"}}).size(), 1u);
    EXPECT_EQ(to_json(QueryResult{}).dump(), R"({"columns":[],"rows":[],"affectedRows":0,"executionTimeMs":0})");
}

}  // namespace
