// The MongoDB driver's conversions between BSON and JSON, its filter, column
// and row building, and the edits that keep stored types, checked against
// libbson's own canonical extended JSON as the independent reading.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "db/mongo/connection.hpp"
#include "db/mongo/documents.hpp"
#include "db/mongo/extended_json.hpp"
#include "db/mongo/values.hpp"
#include "error.hpp"

namespace {

using namespace ostrel_lib;
using namespace ostrel_lib::db::mongo;
using db::types::FilterCondition;

// libbson's canonical extended JSON of a document, read back as JSON.
Json canonical(const bson_t* doc) {
    char* text = bson_as_canonical_extended_json(doc, nullptr);
    Json parsed = Json::parse(text);
    bson_free(text);
    return parsed;
}

Json canonical_value(const Value& value) { return canonical(value.holder())["v"]; }

// The plain reading of a JSON value, as append_json writes it.
Value json_to_bson(const Json& value) {
    check_depth(value);
    Document holder;
    append_json(holder.get(), "v", value);
    return Value(std::move(holder));
}

// A document from canonical extended JSON, as libbson reads it.
Document from_extended(const std::string& text) {
    bson_error_t error;
    bson_t* doc = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(text.data()),
                                     static_cast<ssize_t>(text.size()), &error);
    if (!doc) throw std::runtime_error(error.message);
    return Document(doc);
}

// The JSON form of the one field "v" of a canonical extended JSON document.
Json json_of_field(const std::string& extended_v) {
    const Document doc = from_extended("{\"v\": " + extended_v + "}");
    bson_iter_t iter;
    bson_iter_init_find(&iter, doc.get(), "v");
    return bson_to_json(iter);
}

std::string error_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const AppError& error) {
        return error.display();
    }
    return "(no error)";
}

// ---- BSON to JSON ----------------------------------------------------------------------

TEST(MongoBsonToJson, EveryType) {
    struct Case {
        std::string extended;
        Json json;
    };
    const std::vector<Case> cases = {
        {R"({"$numberDouble": "1.5"})", 1.5},
        {R"({"$numberDouble": "-0.0"})", -0.0},
        {R"({"$numberDouble": "NaN"})", nullptr},
        {R"({"$numberDouble": "Infinity"})", nullptr},
        {R"({"$numberDouble": "-Infinity"})", nullptr},
        {R"("text é")", "text é"},
        {R"([{"$numberInt": "1"}, "a"])", Json::array({1, "a"})},
        {R"({"b": {"$numberInt": "2"}, "a": true})", Json::parse(R"({"b": 2, "a": true})")},
        {"true", true},
        {"null", nullptr},
        {R"({"$numberInt": "-2147483648"})", std::numeric_limits<std::int32_t>::min()},
        {R"({"$numberLong": "9007199254740993"})", 9007199254740993LL},
        {R"({"$numberLong": "-9223372036854775808"})", std::numeric_limits<std::int64_t>::min()},
        {R"({"$oid": "507F1F77BCF86CD799439011"})", Json{{"$oid", "507f1f77bcf86cd799439011"}}},
        {R"({"$date": {"$numberLong": "1714566896500"}})", Json{{"$date", "2024-05-01T12:34:56.5Z"}}},
        {R"({"$date": {"$numberLong": "1714564800000"}})", Json{{"$date", "2024-05-01T12:00:00Z"}}},
        {R"({"$date": {"$numberLong": "-1"}})", Json{{"$date", "1969-12-31T23:59:59.999Z"}}},
        {R"({"$date": {"$numberLong": "-2208988800000"}})", Json{{"$date", "1900-01-01T00:00:00Z"}}},
        {R"({"$date": {"$numberLong": "2147483648000"}})", Json{{"$date", "2038-01-19T03:14:08Z"}}},
        {R"({"$date": {"$numberLong": "253402300800000"}})", Json{{"$date", "+10000-01-01T00:00:00Z"}}},
        {R"({"$date": {"$numberLong": "-62167219200001"}})", Json{{"$date", "-0001-12-31T23:59:59.999Z"}}},
        {R"({"$numberDecimal": "1.50"})", Json{{"$numberDecimal", "1.50"}}},
        {R"({"$numberDecimal": "-Infinity"})", Json{{"$numberDecimal", "-Infinity"}}},
        {R"({"$regularExpression": {"pattern": "a\"b", "options": "i"}})",
         R"(Regex { pattern: "a\"b", options: "i" })"},
        {R"~({"$code": "f()"})~", R"~(JavaScriptCode("f()"))~"},
        {R"~({"$code": "f(x)", "$scope": {"x": {"$numberInt": "1"}}})~",
         R"~(JavaScriptCodeWithScope { code: "f(x)", scope: Document({"x": Int32(1)}) })~"},
        {R"({"$timestamp": {"t": 4294967295, "i": 7}})", "Timestamp { time: 4294967295, increment: 7 }"},
        {R"({"$binary": {"base64": "AQI=", "subType": "00"}})", "Binary { subtype: Generic, bytes: [1, 2] }"},
        {R"({"$binary": {"base64": "", "subType": "04"}})", "Binary { subtype: Uuid, bytes: [] }"},
        {R"({"$binary": {"base64": "/w==", "subType": "80"}})", "Binary { subtype: UserDefined(128), bytes: [255] }"},
        {R"({"$binary": {"base64": "", "subType": "0a"}})", "Binary { subtype: Reserved(10), bytes: [] }"},
        {R"~({"$symbol": "sym"})~", R"~(Symbol("sym"))~"},
        {R"({"$undefined": true})", "Undefined"},
        {R"({"$maxKey": 1})", "MaxKey"},
        {R"({"$minKey": 1})", "MinKey"},
        {R"({"$dbPointer": {"$ref": "db.c", "$id": {"$oid": "507f1f77bcf86cd799439011"}}})",
         R"~(DbPointer { namespace: "db.c", id: ObjectId("507f1f77bcf86cd799439011") })~"},
    };
    for (const Case& c : cases) {
        const Json json = json_of_field(c.extended);
        EXPECT_EQ(json, c.json) << c.extended;
        EXPECT_EQ(json.type(), c.json.type()) << c.extended;
    }
    EXPECT_TRUE(std::signbit(json_of_field(R"({"$numberDouble": "-0.0"})").get<double>()));
}

TEST(MongoBsonToJson, InvalidUtf8IsReplacedInTheReply) {
    Document doc;
    const char bad[] = {'a', static_cast<char>(0xff), 'b'};
    bson_append_utf8(doc.get(), "s", 1, bad, 3);
    const std::vector<Document> page = [&] {
        std::vector<Document> documents;
        documents.push_back(std::move(doc));
        return documents;
    }();
    const auto columns = docs_to_columns(page);
    EXPECT_EQ(mongo_docs_to_rows(page, columns), "[[\"a\xEF\xBF\xBD"
                                                 "b\"]]");
}

TEST(MongoDates, RoundTripAcrossEras) {
    const std::vector<std::int64_t> instants = {0,
                                                -1,
                                                1,
                                                -86'400'000,
                                                951'782'400'000,
                                                -2'208'988'800'000,
                                                4'102'444'800'123,
                                                253'402'300'799'999,
                                                253'402'300'800'000,
                                                -62'135'596'800'000,
                                                -62'167'219'200'001,
                                                9'000'000'000'000'000'000};
    for (std::int64_t millis : instants) EXPECT_EQ(parse_rfc3339(format_rfc3339(millis)), millis) << millis;
}

TEST(MongoDates, ReadsRfc3339AndRefusesTheRest) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> millis;
    };
    const std::vector<Case> cases = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01t00:00:00.1239z", 123},
        {"1970-01-01T01:00:00+01:00", 0},
        {"1969-12-31T19:00:00-05:00", 0},
        {"2000-02-29T00:00:00Z", 951'782'400'000},
        {"2001-02-29T00:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T12:00:00", std::nullopt},
        {"2024-05-01", std::nullopt},
        {"2024-05-01T12:00:00.Z", std::nullopt},
        {"2024-05-01T12:00:00Z ", std::nullopt},
        {"+10000-01-01T00:00:00Z", 253'402'300'800'000},
        {"-0001-12-31T23:59:59.999Z", -62'167'219'200'001},
        {"+999-01-01T00:00:00Z", std::nullopt},
        {"+1234567890-01-01T00:00:00Z", std::nullopt},
        {"+999999999-01-01T00:00:00Z", std::nullopt},
        {"10000-01-01T00:00:00Z", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.millis) << c.text;
}

// ---- JSON to BSON ----------------------------------------------------------------------

TEST(MongoJsonToBson, EveryJsonValue) {
    struct Case {
        std::string json;
        std::string extended;  // libbson's canonical form of the result
    };
    const std::vector<Case> cases = {
        {"null", "null"},
        {"true", "true"},
        {"42", R"({"$numberLong": "42"})"},
        {"-9223372036854775808", R"({"$numberLong": "-9223372036854775808"})"},
        {"9223372036854775807", R"({"$numberLong": "9223372036854775807"})"},
        {"18446744073709551615", R"({"$numberDouble": "18446744073709551616.0"})"},
        {"-9223372036854775809", R"({"$numberDouble": "-9223372036854775808.0"})"},
        {"42.0", R"({"$numberDouble": "42.0"})"},
        {"1e3", R"({"$numberDouble": "1000.0"})"},
        {R"("x")", R"("x")"},
        {R"([1, "a"])", R"([{"$numberLong": "1"}, "a"])"},
        {R"({"$oid": "507F1F77BCF86CD799439011"})", R"({"$oid": "507f1f77bcf86cd799439011"})"},
        {R"({"$oid": "zz"})", R"({"$oid": "zz"})"},
        {R"({"$oid": 5})", R"({"$oid": {"$numberLong": "5"}})"},
        {R"({"$date": "2024-05-01T12:34:56.5Z"})", R"({"$date": {"$numberLong": "1714566896500"}})"},
        {R"({"$date": "yesterday"})", R"({"$date": "yesterday"})"},
        {R"({"$date": "2024-05-01T12:34:56Z", "x": 1})",
         R"({"$date": "2024-05-01T12:34:56Z", "x": {"$numberLong": "1"}})"},
        {R"({"$numberDecimal": "1.50"})", R"({"$numberDecimal": "1.50"})"},
        {R"({"$numberDecimal": "one"})", R"({"$numberDecimal": "one"})"},
        {R"({"$undefined": true})", R"({"$undefined": true})"},
        {R"({"b": 1, "a": {"c": null}})", R"({"b": {"$numberLong": "1"}, "a": {"c": null}})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canonical_value(json_to_bson(Json::parse(c.json))), Json::parse(c.extended)) << c.json;
}

TEST(MongoJsonToBson, TypedValuesAreTheOneKeyObjectsWhoseTextParses) {
    for (const char* text : {R"({"a": 1})", "{}", R"({"$oid": "zz"})", "null", "[1]", "\"x\"", "3"})
        EXPECT_FALSE(is_typed_value(Json::parse(text))) << text;
    for (const char* text : {R"({"$oid": "507f1f77bcf86cd799439011"})", R"({"$date": "2024-05-01T00:00:00Z"})",
                             R"({"$numberDecimal": "1"})"})
        EXPECT_TRUE(is_typed_value(Json::parse(text))) << text;
}

TEST(MongoJsonToBson, NulInFieldNameIsRefused) {
    EXPECT_EQ(error_text([] {
                  Document doc;
                  append_json(doc.get(), "v", Json{{std::string("a\0b", 3), 1}});
              }),
              "Invalid input: a field name contains a NUL byte, which BSON cannot hold");
}

TEST(MongoFilterValue, ObjectIdOnlyForUnderscoreIdWithHexText) {
    struct Case {
        std::string field;
        Json value;
        std::string extended;
    };
    const std::vector<Case> cases = {
        {"_id", "507f1f77bcf86cd799439011", R"({"$oid": "507f1f77bcf86cd799439011"})"},
        {"_id", "507F1F77BCF86CD799439011", R"({"$oid": "507f1f77bcf86cd799439011"})"},
        {"id", "507f1f77bcf86cd799439011", R"("507f1f77bcf86cd799439011")"},
        {"_id", "507f1f77bcf86cd79943901g", R"("507f1f77bcf86cd79943901g")"},
        {"_id", "507f1f77bcf86cd79943901", R"("507f1f77bcf86cd79943901")"},
        {"_id", 5, R"({"$numberLong": "5"})"},
        {"_id", Json{{"$oid", "507f1f77bcf86cd799439011"}}, R"({"$oid": "507f1f77bcf86cd799439011"})"},
    };
    for (const Case& c : cases) {
        Document holder;
        append_filter_value(holder.get(), "v", c.field, c.value);
        EXPECT_EQ(canonical_value(Value(std::move(holder))), Json::parse(c.extended)) << c.value;
    }
}

// ---- filters -----------------------------------------------------------------------------

FilterCondition filter(std::string logic, std::string column, std::string op, std::optional<std::string> value = {}) {
    return FilterCondition{std::move(logic), std::move(column), std::move(op), std::move(value)};
}

TEST(MongoFilter, EveryOperator) {
    struct Case {
        FilterCondition condition;
        std::string extended;
    };
    const std::vector<Case> cases = {
        {filter("AND", "a", "eq", "x"), R"({"a": "x"})"},
        {filter("AND", "a", "eq", "5"), R"({"a": {"$in": ["5", {"$numberLong": "5"}]}})"},
        {filter("AND", "a", "eq", "-2.5"), R"({"a": {"$in": ["-2.5", {"$numberDouble": "-2.5"}]}})"},
        {filter("AND", "a", "eq", "05"), R"({"a": "05"})"},
        {filter("AND", "a", "eq", " 5"), R"({"a": " 5"})"},
        {filter("AND", "a", "eq"), R"({"a": ""})"},
        {filter("AND", "_id", "eq", "507f1f77bcf86cd799439011"), R"({"_id": {"$oid": "507f1f77bcf86cd799439011"}})"},
        {filter("AND", "a.b", "neq", "x"), R"({"a.b": {"$ne": "x"}})"},
        {filter("AND", "a", "neq", "7"), R"({"a": {"$nin": ["7", {"$numberLong": "7"}]}})"},
        {filter("AND", "a", "gt", "x"), R"({"a": {"$gt": "x"}})"},
        {filter("AND", "a", "gt", "5"), R"({"$or": [{"a": {"$gt": "5"}}, {"a": {"$gt": {"$numberLong": "5"}}}]})"},
        {filter("AND", "a", "gte", "1e2"),
         R"({"$or": [{"a": {"$gte": "1e2"}}, {"a": {"$gte": {"$numberDouble": "100.0"}}}]})"},
        {filter("AND", "a", "lt", "x"), R"({"a": {"$lt": "x"}})"},
        {filter("AND", "a", "lte", "x"), R"({"a": {"$lte": "x"}})"},
        {filter("AND", "a", "like", "a.b%_"), R"({"a": {"$regex": "^a\\.b.*.$", "$options": "i"}})"},
        {filter("AND", "a", "not_like", "5"), R"({"a": {"$not": {"$regex": "^5$", "$options": "i"}}})"},
        {filter("AND", "a", "is_null", "ignored"), R"({"a": {"$eq": null}})"},
        {filter("AND", "a", "is_not_null"), R"({"a": {"$ne": null}})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canonical(build_filter({c.condition}).get()), Json::parse(c.extended))
            << c.condition.op << " " << c.condition.value.value_or("");
}

TEST(MongoFilter, AndBindsTighterThanOr) {
    const auto a = filter("AND", "a", "eq", "x");
    const auto b = filter("and", "b", "eq", "y");
    const auto c = filter("Or", "c", "eq", "z");
    const auto d = filter(" or", "d", "eq", "w");  // blanks: not "or"
    struct Case {
        std::vector<FilterCondition> filters;
        std::string extended;
    };
    const std::vector<Case> cases = {
        {{}, "{}"},
        {{filter("OR", "a", "eq", "x")}, R"({"a": "x"})"},
        {{a, b}, R"({"$and": [{"a": "x"}, {"b": "y"}]})"},
        {{a, b, c}, R"({"$or": [{"$and": [{"a": "x"}, {"b": "y"}]}, {"c": "z"}]})"},
        {{c, a}, R"({"$and": [{"c": "z"}, {"a": "x"}]})"},
        {{a, c, b}, R"({"$or": [{"a": "x"}, {"$and": [{"c": "z"}, {"b": "y"}]}]})"},
        {{filter("or", "a", "eq", "x"), filter("oR", "b", "eq", "y")}, R"({"$or": [{"a": "x"}, {"b": "y"}]})"},
        {{a, d}, R"({"$and": [{"a": "x"}, {"d": "w"}]})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canonical(build_filter(c.filters).get()), Json::parse(c.extended)) << c.extended;
}

TEST(MongoFilter, RefusalsNameTheFirstBadFilter) {
    struct Case {
        std::vector<FilterCondition> filters;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{filter("AND", "", "EQ", "x")}, "Invalid input: Filter column name is empty"},
        {{filter("AND", "a", "EQ", "x")}, "Invalid input: Unknown filter operator: EQ"},
        {{filter("AND", "$where", "eq", "sleep(1000)")},
         "Invalid input: Filter column name cannot begin with \"$\": $where"},
        {{filter("AND", "a", "eq", "x"), filter("OR", "$expr", "eq", "x")},
         "Invalid input: Filter column name cannot begin with \"$\": $expr"},
        {{filter("AND", "a", "bad"), filter("AND", "", "eq")}, "Invalid input: Unknown filter operator: bad"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_text([&] { build_filter(c.filters); }), c.error) << c.error;
}

TEST(MongoFilter, LikeToRegex) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "^$"},          {"abc", "^abc$"},
        {"ab%_", "^ab.*.$"}, {"$()*+.?[\\]^{|}", "^\\$\\(\\)\\*\\+\\.\\?\\[\\\\\\]\\^\\{\\|\\}$"},
        {"é%", "^é.*$"},
    };
    for (const auto& [pattern, regex] : cases) EXPECT_EQ(like_to_regex(pattern), regex) << pattern;
}

// ---- columns, rows and keys ------------------------------------------------------------------

std::vector<Document> documents(const std::vector<std::string>& extended) {
    std::vector<Document> page;
    for (const std::string& text : extended) page.push_back(from_extended(text));
    return page;
}

Json columns_json(const std::vector<db::types::ColumnInfo>& columns) {
    Json out = Json::array();
    for (const auto& column : columns)
        out.push_back(Json::array({column.name, column.data_type, column.is_nullable, column.is_primary_key}));
    return out;
}

TEST(MongoColumns, PageKeepsFirstSeenOrderAndUpgradesNull) {
    const auto page = documents(
        {R"({"_id": 1, "name": null, "z": {"$numberInt": "1"}})",
         R"({"name": "x", "a": [], "z": "text", "r": {"$regularExpression": {"pattern": "a", "options": ""}}})"});
    EXPECT_EQ(columns_json(docs_to_columns(page)), Json::parse(R"([["_id", "Int32", true, true],
        ["name", "String", true, false], ["z", "Int32", true, false], ["a", "Array", true, false],
        ["r", "Unknown", true, false]])"));
    EXPECT_EQ(columns_json(sample_columns(page)), Json::parse(R"([["_id", "Int32", true, true],
        ["a", "Array", true, false], ["name", "Null", true, false], ["r", "Unknown", true, false],
        ["z", "Int32", true, false]])"));
}

TEST(MongoColumns, SampleOrdersUnderscoreIdThenBytes) {
    const auto sample = documents({R"({"b": 1, "_id": 2, "B": 3, "a": 4, "ab": 5, "_ID": 6, "é": 7})"});
    Json names = Json::array();
    for (const auto& column : sample_columns(sample)) names.push_back(column.name);
    EXPECT_EQ(names, Json::parse(R"(["_id", "B", "_ID", "a", "ab", "b", "é"])"));
}

TEST(MongoRows, AbsentFieldsAreMarkedAndNullStaysNull) {
    const auto page = documents({R"({"a": 1, "b": null})", R"({"c": {"$numberLong": "9007199254740993"}, "a": "x"})"});
    const auto columns = docs_to_columns(page);
    EXPECT_EQ(Json::parse(mongo_docs_to_rows(page, columns)),
              Json::parse(R"([[1, null, {"$undefined": true}], ["x", {"$undefined": true}, 9007199254740993]])"));
}

TEST(MongoKeys, PrimaryKeyFilter) {
    // A text is the text it is; every value is compared with $eq.
    EXPECT_EQ(canonical(build_pk_filter(Json::parse(R"({"_id": "507f1f77bcf86cd799439011", "n": 2})")).get()),
              Json::parse(R"({"_id": {"$eq": "507f1f77bcf86cd799439011"}, "n": {"$eq": {"$numberLong": "2"}}})"));
    for (const char* key : {"null", "\"x\"", "5", "[1]", "true"})
        EXPECT_EQ(error_text([&] { build_pk_filter(Json::parse(key)); }),
                  "Invalid input: Expected JSON object for primary key")
            << key;
    EXPECT_EQ(error_text([] { build_pk_filter(Json::object()); }), "Invalid input: Primary key filter is empty");
}

// Every _id form a page shows reads back as the very value it was made from.
TEST(MongoKeys, ShownIdsReadBackExactly) {
    const std::vector<std::string> ids = {
        R"({"$numberDouble": "NaN"})",
        R"({"$numberDouble": "Infinity"})",
        R"({"$numberDouble": "-Infinity"})",
        R"({"$numberDouble": "-0.0"})",
        R"({"$numberDouble": "2.5"})",
        R"({"$numberLong": "9007199254740993"})",
        R"({"$binary": {"base64": "c//SZESzTGmQ6OfR38A11A==", "subType": "04"}})",
        R"({"$binary": {"base64": "", "subType": "80"}})",
        R"({"$timestamp": {"t": 4294967295, "i": 1}})",
        R"({"$minKey": 1})",
        R"({"$maxKey": 1})",
        R"({"$regularExpression": {"pattern": "^a\\.b", "options": "im"}})",
        R"({"$symbol": "sym"})",
        R"({"$code": "return 1"})",
        R"({"$code": "return x", "$scope": {"x": {"$numberInt": "1"}}})",
        R"({"$dbPointer": {"$ref": "db.c", "$id": {"$oid": "507f1f77bcf86cd799439011"}}})",
        R"({"$oid": "507f1f77bcf86cd799439011"})",
        R"({"$date": {"$numberLong": "253402300800000"}})",
        R"({"$date": {"$numberLong": "-62167219200001"}})",
        R"({"$numberDecimal": "1.50"})",
        R"("Binary { subtype: Uuid, bytes: [1] }")",
        R"({"a": {"$binary": {"base64": "AQI=", "subType": "00"}}, "b": [{"$minKey": 1}, {"$numberDouble": "NaN"}]})",
    };
    for (const std::string& id : ids) {
        const auto page = documents({"{\"_id\": " + id + "}"});
        const Json shown = Json::parse(mongo_docs_to_rows(page, docs_to_columns(page)))[0][0];
        const Json filter = canonical(build_pk_filter(Json{{"_id", shown}}).get());
        const Json expected = Json{{"_id", Json{{"$eq", canonical(page[0].get())["_id"]}}}};
        EXPECT_EQ(filter, expected) << id << " shown as " << shown;
    }
}

// A key that cannot be read back as exactly one value is refused, never
// matched as another.
TEST(MongoKeys, UnreadableKeysAreRefused) {
    struct Case {
        std::string key;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"({"_id": {"$oid": "zz"}})", R"(Primary key value is not a valid $oid: {"$oid":"zz"})"},
        {R"({"_id": {"$date": "tomorrow"}})", R"(Primary key value is not a valid $date: {"$date":"tomorrow"})"},
        {R"({"_id": {"$binary": "AQI="}})", R"(Primary key value is not a valid $binary: {"$binary":"AQI="})"},
        {R"({"_id": {"$numberDouble": "many"}})",
         R"(Primary key value is not a valid $numberDouble: {"$numberDouble":"many"})"},
        {R"({"_id": {"$undefined": true}})", R"(Primary key field names cannot begin with "$": $undefined)"},
        {R"({"_id": {"$minKey": 1, "x": 2}})", R"(Primary key field names cannot begin with "$": $minKey)"},
        {R"({"_id": {"a": {"$gt": 1}}})", R"(Primary key field names cannot begin with "$": $gt)"},
        {R"({"$where": "true"})", R"(Primary key field names cannot begin with "$": $where)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_text([&] { build_pk_filter(Json::parse(c.key)); }), "Invalid input: " + c.error) << c.key;
}

// ---- edits that keep stored types -------------------------------------------------------------

// The field "v" written from `incoming` over the stored field "v".
Json edited(const std::string& stored_extended, const Json& incoming, bool grid) {
    const Document stored = from_extended("{\"v\": " + stored_extended + "}");
    bson_iter_t iter;
    bson_iter_init_find(&iter, stored.get(), "v");
    Document out;
    if (grid)
        append_edited_cell(out.get(), "v", incoming, &iter);
    else
        append_keeping_stored(out.get(), "v", incoming, &iter);
    return canonical(out.get())["v"];
}

TEST(MongoEdits, UnchangedValuesKeepTheirStoredType) {
    struct Case {
        std::string stored;
        Json incoming;
        std::string extended;
    };
    const std::vector<Case> cases = {
        {R"({"$numberInt": "5"})", 5, R"({"$numberInt": "5"})"},
        {R"({"$numberInt": "5"})", 6, R"({"$numberInt": "6"})"},
        {R"({"$numberInt": "5"})", 3000000000, R"({"$numberLong": "3000000000"})"},
        {R"({"$numberDouble": "1.5"})", 3, R"({"$numberDouble": "3.0"})"},
        {R"({"$numberDouble": "5.0"})", 5, R"({"$numberDouble": "5.0"})"},
        {R"({"$binary": {"base64": "AQI=", "subType": "00"}})", "Binary { subtype: Generic, bytes: [1, 2] }",
         R"({"$binary": {"base64": "AQI=", "subType": "00"}})"},
        {R"({"$timestamp": {"t": 1, "i": 2}})", "Timestamp { time: 1, increment: 2 }",
         R"({"$timestamp": {"t": 1, "i": 2}})"},
        {R"({"$regularExpression": {"pattern": "a", "options": "i"}})", R"(Regex { pattern: "a", options: "i" })",
         R"({"$regularExpression": {"pattern": "a", "options": "i"}})"},
        {R"({"$date": {"$numberLong": "253402300800000"}})", Json{{"$date", "+10000-01-01T00:00:00Z"}},
         R"({"$date": {"$numberLong": "253402300800000"}})"},
        {R"({"keep": {"$numberInt": "1"}, "change": {"$numberInt": "1"}})", Json{{"keep", 1}, {"change", 2}},
         R"({"keep": {"$numberInt": "1"}, "change": {"$numberInt": "2"}})"},
        {R"([{"$numberInt": "1"}, {"$numberInt": "2"}])", Json::array({1, 3, 4}),
         R"([{"$numberInt": "1"}, {"$numberInt": "3"}, {"$numberLong": "4"}])"},
        {R"("text")", "other", R"("other")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edited(c.stored, c.incoming, false), Json::parse(c.extended)) << c.stored << " <- " << c.incoming;
}

// The text a grid cell shows, written back, is read as the stored type; a
// text that cannot be that type is refused ("!" before the expected text).
TEST(MongoEdits, GridTextTakesTheStoredType) {
    struct Case {
        std::string stored;
        Json incoming;
        std::string extended;
    };
    const std::string sub = R"({"big": {"$numberLong": "9007199254740993"}, "bin": {"$binary": {"base64": "AQI=",
        "subType": "04"}}, "ts": {"$timestamp": {"t": 5, "i": 6}}, "n": {"$numberInt": "1"}})";
    const std::vector<Case> cases = {
        {R"({"$numberInt": "5"})", "42", R"({"$numberInt": "42"})"},
        {R"({"$numberInt": "5"})", "3000000000", R"({"$numberLong": "3000000000"})"},
        {R"({"$numberInt": "5"})", R"({"$numberInt":"7"})", R"({"$numberInt": "7"})"},
        {R"({"$numberInt": "5"})", "4.5", "!Int32"},
        {R"({"$numberInt": "5"})", 7, R"({"$numberInt": "7"})"},
        {R"({"$numberLong": "5"})", "-9223372036854775808", R"({"$numberLong": "-9223372036854775808"})"},
        {R"({"$numberLong": "5"})", "9223372036854775808", "!Int64"},
        {R"({"$numberDouble": "1.5"})", "2", R"({"$numberDouble": "2.0"})"},
        {R"({"$numberDouble": "1.5"})", "abc", "!Double"},
        {R"({"$numberDouble": "1.5"})", "1e400", "!Double"},
        {R"({"$numberDecimal": "1.5"})", "2.50", R"({"$numberDecimal": "2.50"})"},
        {R"({"$numberDecimal": "1.5"})", R"({"$numberDecimal":"2.75"})", R"({"$numberDecimal": "2.75"})"},
        {R"({"$numberDecimal": "1.5"})", "two", "!Decimal128"},
        {R"(true)", "false", R"(false)"},
        {R"(true)", "TRUE", "!Boolean"},
        {R"({"$date": {"$numberLong": "0"}})", "1960-01-01T00:00:00Z",
         R"({"$date": {"$numberLong": "-315619200000"}})"},
        {R"({"$date": {"$numberLong": "0"}})", R"({"$date":"2024-05-01T12:34:56.5Z"})",
         R"({"$date": {"$numberLong": "1714566896500"}})"},
        {R"({"$date": {"$numberLong": "0"}})", R"({"$date":"+20000-01-01T00:00:00Z"})",
         R"({"$date": {"$numberLong": "568971820800000"}})"},
        {R"({"$date": {"$numberLong": "0"}})", "tomorrow", "!DateTime"},
        {R"({"$date": {"$numberLong": "0"}})", R"({"$oid":"507f1f77bcf86cd799439012"})", "!DateTime"},
        {R"({"$oid": "507f1f77bcf86cd799439011"})", "507f1f77bcf86cd799439012",
         R"({"$oid": "507f1f77bcf86cd799439012"})"},
        {R"({"$oid": "507f1f77bcf86cd799439011"})", R"({"$oid":"507f1f77bcf86cd799439012"})",
         R"({"$oid": "507f1f77bcf86cd799439012"})"},
        {sub,
         R"({"big":9007199254740993,"bin":"Binary { subtype: Uuid, bytes: [1, 2] }",)"
         R"("ts":"Timestamp { time: 5, increment: 6 }","n":2})",
         R"({"big": {"$numberLong": "9007199254740993"}, "bin": {"$binary": {"base64": "AQI=", "subType": "04"}},
             "ts": {"$timestamp": {"t": 5, "i": 6}}, "n": {"$numberInt": "2"}})"},
        {sub, "[1]", "!Document"},
        {sub, R"({"$date":"2024-05-01T00:00:00Z"})", "!Document"},
        {R"([{"$numberLong": "9007199254740993"}, {"$binary": {"base64": "AQI=", "subType": "00"}}])",
         R"([9007199254740993,"Binary { subtype: Generic, bytes: [1, 2] }",3])",
         R"([{"$numberLong": "9007199254740993"}, {"$binary": {"base64": "AQI=", "subType": "00"}},
             {"$numberLong": "3"}])"},
        {R"([1])", "{}", "!Array"},
        {R"({"$binary": {"base64": "AQI=", "subType": "04"}})", "Binary { subtype: Uuid, bytes: [1, 2] }",
         R"({"$binary": {"base64": "AQI=", "subType": "04"}})"},
        {R"({"$binary": {"base64": "AQI=", "subType": "04"}})", R"({"$binary":{"base64":"AQM=","subType":"04"}})",
         R"({"$binary": {"base64": "AQM=", "subType": "04"}})"},
        {R"({"$binary": {"base64": "AQI=", "subType": "04"}})", "Binary { subtype: Uuid, bytes: [1, 3] }", "!Binary"},
        {R"({"$timestamp": {"t": 1, "i": 2}})", R"({"$timestamp":{"t":3,"i":4}})",
         R"({"$timestamp": {"t": 3, "i": 4}})"},
        {R"({"$minKey": 1})", "MaxKey", "!MinKey"},
        {R"("12")", "13", R"("13")"},
        {R"("12")", R"({"$date":"2024-05-01T00:00:00Z"})", R"("{\"$date\":\"2024-05-01T00:00:00Z\"}")"},
        {R"(null)", "5", R"("5")"},
        {R"({"$numberInt": "5"})", nullptr, "null"},
    };
    for (const Case& c : cases) {
        if (c.extended.front() != '!') {
            EXPECT_EQ(edited(c.stored, c.incoming, true), Json::parse(c.extended)) << c.stored << " <- " << c.incoming;
            continue;
        }
        const std::string type = c.extended.substr(1);
        EXPECT_EQ(error_text([&] { edited(c.stored, c.incoming, true); }),
                  "Invalid input: Field \"v\" holds " + type + ": the edited text cannot be read as " + type)
            << c.stored << " <- " << c.incoming;
    }
}

TEST(MongoEdits, AbsentMarker) {
    EXPECT_TRUE(is_absent_marker(Json{{"$undefined", true}}));
    EXPECT_FALSE(is_absent_marker(Json{{"$undefined", false}}));
    EXPECT_FALSE(is_absent_marker(Json{{"$undefined", true}, {"x", 1}}));
}

// ---- values sent to be stored, and free queries -------------------------------------------

// Every typed form the page shows, as sent and as libbson's canonical form of
// the value it must become.
struct TypedForm {
    std::string sent;
    std::string extended;
};

const std::vector<TypedForm>& typed_forms() {
    static const std::vector<TypedForm> forms = {
        {R"({"$numberLong": "5"})", R"({"$numberLong": "5"})"},
        {R"({"$numberInt": "6"})", R"({"$numberInt": "6"})"},
        {R"({"$numberDouble": "NaN"})", R"({"$numberDouble": "NaN"})"},
        {R"({"$numberDouble": "-Infinity"})", R"({"$numberDouble": "-Infinity"})"},
        {R"({"$numberDecimal": "1.50"})", R"({"$numberDecimal": "1.50"})"},
        {R"({"$oid": "507f1f77bcf86cd799439011"})", R"({"$oid": "507f1f77bcf86cd799439011"})"},
        {R"({"$date": "2024-05-01T12:34:56.5Z"})", R"({"$date": {"$numberLong": "1714566896500"}})"},
        {R"({"$date": {"$numberLong": "253402300800000"}})", R"({"$date": {"$numberLong": "253402300800000"}})"},
        {R"({"$binary": {"base64": "AAI=", "subType": "00"}})", R"({"$binary": {"base64": "AAI=", "subType": "00"}})"},
        {R"({"$timestamp": {"t": 7, "i": 8}})", R"({"$timestamp": {"t": 7, "i": 8}})"},
        {R"({"$minKey": 1})", R"({"$minKey": 1})"},
        {R"({"$maxKey": 1})", R"({"$maxKey": 1})"},
        {R"({"$regularExpression": {"pattern": "^a", "options": "i"}})",
         R"({"$regularExpression": {"pattern": "^a", "options": "i"}})"},
        {R"({"$symbol": "s"})", R"({"$symbol": "s"})"},
        {R"~({"$code": "f()"})~", R"~({"$code": "f()"})~"},
        {R"~({"$code": "f(x)", "$scope": {"x": {"$numberInt": "1"}}})~",
         R"~({"$code": "f(x)", "$scope": {"x": {"$numberInt": "1"}}})~"},
        {R"({"$dbPointer": {"$ref": "db.c", "$id": {"$oid": "507f1f77bcf86cd799439011"}}})",
         R"({"$dbPointer": {"$ref": "db.c", "$id": {"$oid": "507f1f77bcf86cd799439011"}}})"},
    };
    return forms;
}

// A document holding `value` at the top, at depth two in a sub-document and
// in an array.
std::string at_every_depth(const std::string& value) {
    return R"({"top": )" + value + R"(, "sub": {"x": )" + value + R"(}, "list": ["a", )" + value + "]}";
}

TEST(MongoStoredValues, EveryShownTypedFormIsItsValueAtEveryDepth) {
    for (const TypedForm& form : typed_forms()) {
        const Json expected = Json::parse(at_every_depth(form.extended));
        const Json sent = Json::parse(at_every_depth(form.sent));
        const auto stored = document_to_store(sent);
        ASSERT_TRUE(stored) << form.sent;
        EXPECT_EQ(canonical(stored->get()), expected) << form.sent;
        EXPECT_EQ(canonical(query_document(sent)->get()), expected) << form.sent;
        // An edited field the stored document lacks, and one stored as text.
        Document edit;
        append_keeping_stored(edit.get(), "v", sent, nullptr);
        EXPECT_EQ(canonical(edit.get())["v"], expected) << form.sent;
        const Json over_text = edited(R"({"sub": {"x": "old"}})", Json{{"sub", sent["sub"]}}, false);
        EXPECT_EQ(over_text, (Json{{"sub", expected["sub"]}})) << form.sent;
        // The whole document being one typed value is no document.
        EXPECT_FALSE(document_to_store(Json::parse(form.sent))) << form.sent;
    }
}

// A member beginning with "$" that is no typed form, or a typed form that
// does not parse, is refused wherever a value is stored; the document's own
// field names are its columns and may begin with "$".
TEST(MongoStoredValues, OtherDollarMembersAreRefused) {
    const std::string dollar_name =
        R"(Invalid input: Field names inside a value cannot begin with "$" unless they spell an Extended JSON type )"
        R"(such as {"$numberLong": "5"}: )";
    struct Case {
        std::string document;
        std::string error;  // empty: stored as sent
    };
    const std::vector<Case> cases = {
        {R"({"a": {"$foo": 1}})", dollar_name + "$foo"},
        {R"({"a": {"x": 1, "$gt": 2}})", dollar_name + "$gt"},
        {R"({"a": [{"b": {"$where": "1"}}]})", dollar_name + "$where"},
        {R"({"a": {"$undefined": true}})", dollar_name + "$undefined"},
        {R"({"a": {"$binary": "AAI=", "$type": "00"}})", dollar_name + "$binary"},
        {R"({"a": {"$numberLong": 5}})", R"(Invalid input: Value is not a valid $numberLong: {"$numberLong":5})"},
        {R"({"a": {"$numberInt": "05"}})", R"(Invalid input: Value is not a valid $numberInt: {"$numberInt":"05"})"},
        {R"({"a": [{"$oid": "zz"}]})", R"(Invalid input: Value is not a valid $oid: {"$oid":"zz"})"},
        {R"({"a": {"$date": "tomorrow"}})", R"(Invalid input: Value is not a valid $date: {"$date":"tomorrow"})"},
        {R"({"a": {"$binary": "AAI="}})", R"(Invalid input: Value is not a valid $binary: {"$binary":"AAI="})"},
        {R"({"$numberLong": 5})", R"(Invalid input: Value is not a valid $numberLong: {"$numberLong":5})"},
        {R"({"a.b": {"c": {"$numberLong": "2"}}, "$p": {"$numberLong": "1"}})", ""},
    };
    for (const Case& c : cases) {
        const Json sent = Json::parse(c.document);
        const std::string error = error_text([&] {
            const auto stored = document_to_store(sent);
            ASSERT_TRUE(stored);
            EXPECT_EQ(canonical(stored->get()), canonical(from_extended(c.document).get())) << c.document;
        });
        EXPECT_EQ(error, c.error.empty() ? "(no error)" : c.error) << c.document;
        if (c.error.empty()) continue;
        // An edit refuses the same, over a stored value of another type
        // or over a sub-document that lacks the member.
        EXPECT_EQ(error_text([&] { edited(R"("text")", sent, false); }), c.error) << c.document;
        EXPECT_EQ(error_text([&] { edited(R"({"a": {"kept": 1}})", sent, false); }), c.error) << c.document;
    }
}

TEST(MongoStoredValues, AStoredDollarFieldStaysEditable) {
    EXPECT_EQ(edited(R"({"$p": {"$numberInt": "1"}, "k": "a"})", Json::parse(R"({"$p": 2, "k": "b"})"), false),
              Json::parse(R"({"$p": {"$numberInt": "2"}, "k": "b"})"));
}

// In a free query the typed forms are values and every other "$" member is
// the operator it names.
TEST(MongoQueryDocuments, TypedFormsAreValuesAndOperatorsStay) {
    struct Case {
        std::string sent;
        std::string extended;
    };
    const std::vector<Case> cases = {
        {R"({"n": {"$numberLong": "5"}})", R"({"n": {"$numberLong": "5"}})"},
        {R"({"ts": {"$gte": {"$timestamp": {"t": 7, "i": 8}}}, "$or": [{"b": {"$in": [{"$minKey": 1}, 2]}}]})",
         R"({"ts": {"$gte": {"$timestamp": {"t": 7, "i": 8}}}, "$or": [{"b": {"$in": [{"$minKey": 1},
             {"$numberLong": "2"}]}}]})"},
        {R"({"$set": {"a.b": {"$binary": {"base64": "AAI=", "subType": "00"}}}, "$unset": {"c": ""}})",
         R"({"$set": {"a.b": {"$binary": {"base64": "AAI=", "subType": "00"}}}, "$unset": {"c": ""}})"},
        {R"({"s": {"$regex": "^a", "$options": "i"}, "$expr": {"$eq": ["$a", "$b"]}})",
         R"({"s": {"$regex": "^a", "$options": "i"}, "$expr": {"$eq": ["$a", "$b"]}})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canonical(query_document(Json::parse(c.sent))->get()), Json::parse(c.extended)) << c.sent;
    EXPECT_FALSE(query_document(Json::parse(R"({"$numberLong": "5"})")));
    EXPECT_EQ(error_text([] { query_document(Json::parse(R"({"n": {"$numberLong": 5}})")); }),
              R"(Invalid input: Value is not a valid $numberLong: {"$numberLong":5})");
}

// ---- connection strings ------------------------------------------------------------------------

TEST(MongoConnection, ErrorsOfABadUrlNeverShowThePassword) {
    const std::vector<std::string> urls = {
        "mongodb://user:s3cr%2Ft@127.0.0.1:1/?tls=maybe",
        "mongodb://user:s3cr/t@127.0.0.1:1",
        "mongo://user:s3cr/t@127.0.0.1:1",
        "mongodb://user:s3cr/t@",
        "mongodb://user:s3cr/t@host:notaport",
        "mongodb://user:s3cr/t@127.0.0.1:1/?authMechanism=WHAT",
    };
    for (const std::string& url : urls) {
        db::types::ConnectionConfig config;
        config.connection_string = url;
        const std::string url_copy = url;
        const std::string text = error_text([&] {
            ClientPool pool(url_copy, std::nullopt, secrets_of(url_copy, config), {}, Limits{}.operation_timeout);
        });
        EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
        EXPECT_NE(text, "(no error)") << url;
    }
}

TEST(MongoConnection, RedactsEveryFormOfThePassword) {
    db::types::ConnectionConfig config;
    config.password = "p@ss";
    const Secrets secrets = secrets_of("mongodb://u:p%40ss@h:1", config);
    EXPECT_EQ(secrets.redact("a p@ss b p%40ss c"), "a **** b **** c");
}

}  // namespace
