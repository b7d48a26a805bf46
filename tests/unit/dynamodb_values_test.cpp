// DynamoDB attribute conversions, the rows view's filters and the table
// description text: pure functions, checked on tables of cases.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "db/dynamodb/driver.hpp"
#include "db/dynamodb/filter.hpp"
#include "db/dynamodb/values.hpp"
#include "error.hpp"

namespace {

using ostrel_lib::AppError;
using ostrel_lib::Json;
using ostrel_lib::db::types::FilterCondition;
namespace dynamodb = ostrel_lib::db::dynamodb;

Json parse(const std::string& text) { return Json::parse(text); }

}  // namespace

TEST(DynamoDbValues, AttributesReadAsJson) {
    // Number texts become JSON numbers when they can: "+7" and "007" both read as 7, while "1e400"
    // is beyond a double and gives null. Text that is no number, such as "12abc", is kept as a
    // string. Members of a number set stay strings, unlike numbers inside a list, and binary
    // values are replaced by a fixed label.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"({"S":"x"})", R"("x")"},
        {R"({"N":"42"})", "42"},
        {R"({"N":"-7"})", "-7"},
        {R"({"N":"+7"})", "7"},
        {R"({"N":"007"})", "7"},
        {R"({"N":"3.50"})", "3.5"},
        {R"({"N":"1E+3"})", "1000.0"},
        {R"({"N":"1e400"})", "null"},
        {R"({"N":"NaN"})", "null"},
        {R"({"N":"12abc"})", R"("12abc")"},
        {R"({"N":""})", R"("")"},
        {R"({"N":"+-5"})", R"("+-5")"},
        {R"({"BOOL":true})", "true"},
        {R"({"NULL":true})", "null"},
        {R"({"L":[{"N":"1"},{"S":"a"}]})", R"([1,"a"])"},
        {R"({"M":{}})", "{}"},
        {R"({"M":{"a":{"N":"1"}}})", R"({"a":1})"},
        {R"({"SS":["a","b"]})", R"(["a","b"])"},
        {R"({"NS":["1","2"]})", R"(["1","2"])"},
        {R"({"B":"AAE="})", R"("[Binary]")"},
        {R"({"BS":["AAE="]})", R"("[Binary Set]")"},
        {R"({"XX":1})", R"("Unknown")"},
    };
    for (const auto& [attribute, expected] : cases) {
        SCOPED_TRACE(attribute);
        const Json value = dynamodb::attr_to_json(parse(attribute));
        EXPECT_EQ(value, parse(expected));
        // JSON equality treats 1000 and 1000.0 as the same value, so the kind of number is
        // compared separately. It also catches an integer such as 42 coming back as a float.
        EXPECT_EQ(value.is_number_float(), parse(expected).is_number_float());  // 1000.0 is no integer
    }
}

// Digits a double cannot hold stay exact; what a double holds stays a number.
TEST(DynamoDbValues, LongNumbersKeepEveryDigit) {
    // The flag says whether the value must be held as exact text. 9007199254740993 is one more
    // than 2^53, which a double would round, yet it needs no exact text because a 64-bit integer
    // holds it. "3.50" loses only a trailing zero, not any of its value.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"12345678901234567890.123456789", true},
        {"12345678901234567890", true},  // past the signed 64-bit range
        {"-12345678901234567890", true},
        {"123456789012345678901234567890", true},
        {"0.000000000000000000012345678901234567890", true},
        {"1.2345678901234567e+19", false},  // a double's own text
        {"3.50", false},
        {"0.1", false},
        {"9007199254740993", false},  // a 64-bit integer
    };
    for (const auto& [text, exact] : cases) {
        SCOPED_TRACE(text);
        const Json value = dynamodb::attr_to_json({{"N", text}});
        // The expected flag also decides the way back: an exact value must return its original
        // text, and any other returns the number's own JSON text, so "3.50" is written back as
        // "3.5".
        EXPECT_EQ(ostrel_lib::is_exact_number(value), exact);
        if (exact) {
            EXPECT_EQ(ostrel_lib::exact_number_text(value), text);
        }
        // Written back, the same digits.
        EXPECT_EQ(dynamodb::json_val_to_attr(value), Json({{"N", exact ? text : ostrel_lib::dump_json(value)}}));
    }
    // An exact number inside a list must come out as a bare number, neither quoted nor rounded,
    // and its ordinary neighbours must be unaffected.
    const Json list = dynamodb::attr_to_json(parse(R"({"L":[{"N":"12345678901234567890.5"},{"M":{"x":{"N":"1"}}}]})"));
    EXPECT_EQ(dynamodb::exact_json_text(list), R"([12345678901234567890.5,{"x":1}])");
    EXPECT_EQ(dynamodb::json_as_str(list), R"([12345678901234567890.5,{"x":1}])");
}

TEST(DynamoDbValues, DecimalsCompareByEveryDigit) {
    using std::weak_ordering;
    // The first pair differs only in the 29th digit, where doubles would call the two equal.
    // Spelling must not count, so "1e3" equals "1000" and "0" equals "-0.0". For negatives the
    // larger magnitude is the smaller value: -2 is greater than -10.
    const std::vector<std::tuple<const char*, const char*, weak_ordering>> cases = {
        {"12345678901234567890.123456789", "12345678901234567890.123456788", weak_ordering::greater},
        {"12345678901234567890", "12345678901234567890.000000001", weak_ordering::less},
        {"1.50", "1.5", weak_ordering::equivalent},
        {"1e3", "1000", weak_ordering::equivalent},
        {"0.001", "1E-3", weak_ordering::equivalent},
        {"0", "-0.0", weak_ordering::equivalent},
        {"-1", "1", weak_ordering::less},
        {"-2", "-10", weak_ordering::greater},
        {"9", "10", weak_ordering::less},
        {"007", "7", weak_ordering::equivalent},
    };
    for (const auto& [left, right, order] : cases) {
        SCOPED_TRACE(std::string(left) + " vs " + right);
        EXPECT_EQ(dynamodb::compare_decimals(left, right), order);
        const Json exact = ostrel_lib::exact_number(left);
        // The same order must hold when an exact number is compared with a plain text, which is
        // the form a filter's value arrives in.
        EXPECT_EQ(dynamodb::compare_json(exact, right), order);
    }
    // Text that is no decimal has no order here, hence nullopt. compare_json has to answer
    // something and answers equivalent, which is why the filter cases below have "nan" pass gte
    // but fail gt.
    EXPECT_EQ(dynamodb::compare_decimals("abc", "1"), std::nullopt);
    EXPECT_EQ(dynamodb::compare_decimals("1", "nan"), std::nullopt);
    EXPECT_EQ(dynamodb::compare_json(ostrel_lib::exact_number("12345678901234567890.5"), "nan"),
              weak_ordering::equivalent);
}

TEST(DynamoDbValues, JsonBecomesAttributesByItsOwnType) {
    // The JSON type alone decides the attribute type: the string "42" stays a string although it
    // looks like a number. An array becomes a list, never a set, so a string set read by
    // attr_to_json and written back through here would come out as a list.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"null", R"({"NULL":true})"},
        {"true", R"({"BOOL":true})"},
        {"1.5", R"({"N":"1.5"})"},
        {"-3", R"({"N":"-3"})"},
        {R"("42")", R"({"S":"42"})"},
        {R"(["a","b"])", R"({"L":[{"S":"a"},{"S":"b"}]})"},
        {R"({"a":[1,null]})", R"({"M":{"a":{"L":[{"N":"1"},{"NULL":true}]}}})"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(dynamodb::json_val_to_attr(parse(value)), parse(expected));
    }
}

TEST(DynamoDbValues, OnlyObjectsBecomeItems) {
    EXPECT_EQ(dynamodb::json_to_item(Json::object()), Json::object());
    EXPECT_EQ(dynamodb::json_to_item(parse(R"({"id":1})")), parse(R"({"id":{"N":"1"}})"));
    // Each of these is valid JSON of another kind, and all must be refused with the same text.
    // ADD_FAILURE is reached only if the call returned, and as it does not throw, the catch cannot
    // swallow it.
    for (const char* text : {"[1]", R"("x")", "null", "3"}) {
        SCOPED_TRACE(text);
        try {
            dynamodb::json_to_item(parse(text));
            ADD_FAILURE() << "accepted";
        } catch (const AppError& error) {
            EXPECT_EQ(error.display(), "Invalid input: Expected JSON object");
        }
    }
}

// A value nested past the program's one limit is refused before any
// conversion recurses into it.
TEST(DynamoDbValues, DeepValuesAreRefused) {
    Json deep = Json::array();
    // Each round wraps the value in one more array, so the nest ends up deeper than the limit
    // whatever its number is. Moving passes the nest on instead of copying all of it every round.
    for (std::size_t i = 0; i < ostrel_lib::kMaxJsonDepth + 1; ++i) deep = Json::array({std::move(deep)});
    try {
        dynamodb::json_to_item({{"a", deep}});
        ADD_FAILURE() << "accepted";
    } catch (const AppError& error) {
        EXPECT_EQ(error.display(), "Invalid input: nested too deeply");
    }
    // Ordinary nesting of an object and an array must still pass, so the refusal above comes from
    // the depth and not from nesting as such.
    EXPECT_NO_THROW(dynamodb::json_to_item({{"a", {{"b", Json::array({1, 2})}}}}));
}

TEST(DynamoDbValues, NumberTextsTheServiceStores) {
    // A half-written decimal such as ".5" or "5." is accepted.
    for (const char* text : {"0", "-12", "3.5", "1e3", "1E-3", ".5", "5."})
        EXPECT_TRUE(dynamodb::is_number_text(text)) << text;
    // Stricter than reading: attr_to_json takes "+7" as 7, but a leading plus is refused here.
    // Spaces around the number are not trimmed away, and an exponent needs its digits, so "1e"
    // fails.
    for (const char* text : {"", "+1", "abc", "1e", "inf", "nan", " 1", "1 ", "--1", "0x10"})
        EXPECT_FALSE(dynamodb::is_number_text(text)) << text;
}

namespace {

// Leaving out the value gives an absent one, which is not the same as an empty text. is_null and
// is_not_null are used that way, and eq without a value looks for missing or NULL attributes.
FilterCondition filter(std::string logic, std::string column, std::string op, std::optional<std::string> value = {}) {
    return {std::move(logic), std::move(column), std::move(op), std::move(value)};
}

// item is the text of an item in DynamoDB's typed attribute form, parsed only when the case runs.
// Both the operator test and the logic test use this shape.
struct FilterCase {
    const char* name;
    std::vector<FilterCondition> filters;
    const char* item;
    bool passes;
};

}  // namespace

TEST(DynamoDbFilter, OperatorsOnItems) {
    // eq compares texts after conversion: the stored "1.50" reads as 1.5, so the filter "1.5"
    // matches and "1.50" does not. Ordering depends on the attribute's type: 9 is not above 10 as
    // a number, but "9" is above "10" as a string. An operator in the wrong case, such as "EQ",
    // lets nothing through rather than being ignored.
    const std::vector<FilterCase> cases = {
        {"no filters", {}, R"({})", true},
        {"eq text", {filter("AND", "s", "eq", "abc")}, R"({"s":{"S":"abc"}})", true},
        {"eq absent value keeps a missing attribute", {filter("AND", "s", "eq")}, R"({})", true},
        {"eq absent value keeps NULL", {filter("AND", "s", "eq")}, R"({"s":{"NULL":true}})", true},
        {"eq number text form", {filter("AND", "n", "eq", "1.5")}, R"({"n":{"N":"1.50"}})", true},
        {"eq number other spelling", {filter("AND", "n", "eq", "1.50")}, R"({"n":{"N":"1.50"}})", false},
        {"eq boolean", {filter("AND", "b", "eq", "true")}, R"({"b":{"BOOL":true}})", true},
        {"eq list compact", {filter("AND", "l", "eq", "[1,\"a\"]")}, R"({"l":{"L":[{"N":"1"},{"S":"a"}]}})", true},
        {"neq", {filter("AND", "s", "neq", "x")}, R"({"s":{"S":"y"}})", true},
        {"gt numeric", {filter("AND", "n", "gt", "10")}, R"({"n":{"N":"9"}})", false},
        {"gt bytes for strings", {filter("AND", "s", "gt", "10")}, R"({"s":{"S":"9"}})", true},
        {"lt keeps missing", {filter("AND", "n", "lt", "5")}, R"({})", true},
        {"gte nan equal", {filter("AND", "n", "gte", "nan")}, R"({"n":{"N":"3"}})", true},
        {"gt nan equal", {filter("AND", "n", "gt", "nan")}, R"({"n":{"N":"3"}})", false},
        {"lte", {filter("AND", "n", "lte", "3")}, R"({"n":{"N":"3"}})", true},
        {"like case counts", {filter("AND", "s", "like", "a%")}, R"({"s":{"S":"Abc"}})", false},
        {"like number text", {filter("AND", "n", "like", "12%")}, R"({"n":{"N":"123"}})", true},
        {"like percent keeps missing", {filter("AND", "s", "like", "%")}, R"({})", true},
        {"not_like", {filter("AND", "s", "not_like", "a_c")}, R"({"s":{"S":"abc"}})", false},
        {"is_null missing", {filter("AND", "s", "is_null")}, R"({})", true},
        {"is_null NULL", {filter("AND", "s", "is_null")}, R"({"s":{"NULL":true}})", true},
        {"is_null empty string", {filter("AND", "s", "is_null")}, R"({"s":{"S":""}})", false},
        {"is_not_null empty string", {filter("AND", "s", "is_not_null")}, R"({"s":{"S":""}})", true},
        {"operator case counts", {filter("AND", "s", "EQ", "x")}, R"({"s":{"S":"x"}})", false},
        {"column case counts", {filter("AND", "S", "eq", "x")}, R"({"s":{"S":"x"}})", false},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dynamodb::dynamo_item_matches(c.filters, parse(c.item)), c.passes);
    }
}

// AND binds tighter than OR, as on the SQL kinds.
TEST(DynamoDbFilter, LogicReadsWithSqlPrecedence) {
    // The item holds 1 in every attribute, so comparing with "1" gives a condition that holds and
    // comparing with "0" one that fails. Each case can then pick its truth values without needing
    // an item of its own.
    const auto a = [](bool holds) { return filter("AND", "a", "eq", holds ? "1" : "0"); };
    const auto b = [](std::string logic, bool holds) { return filter(std::move(logic), "b", "eq", holds ? "1" : "0"); };
    const char* item = R"({"a":{"N":"1"},"b":{"N":"1"},"c":{"N":"1"}})";
    // Each OR starts a new group of conditions, and the item passes when every condition of some
    // group holds. In "A OR B AND C" the groups are A alone and B with C, so a true A is enough
    // even when B fails. The first condition's logic has nothing to its left to join. "Or" counts
    // as OR, but "or " with a trailing space is read as AND, giving false AND true.
    const std::vector<FilterCase> cases = {
        {"A OR B, only B holds", {a(false), b("OR", true)}, item, true},
        {"A OR B, only A holds", {a(true), b("OR", false)}, item, true},
        {"A OR B, neither", {a(false), b("OR", false)}, item, false},
        {"first logic OR is ignored", {filter("OR", "a", "eq", "0"), b("AND", true)}, item, false},
        {"mixed case Or", {a(false), b("Or", true)}, item, true},
        {"or with a space is AND", {a(false), b("or ", true)}, item, false},
        {"A AND B OR C: C alone", {a(false), b("AND", true), filter("OR", "c", "eq", "1")}, item, true},
        {"A OR B AND C: B AND C fails, A holds", {a(true), b("OR", false), filter("AND", "c", "eq", "1")}, item, true},
        {"A OR B AND C: A fails, C fails", {a(false), b("OR", true), filter("AND", "c", "eq", "0")}, item, false},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dynamodb::dynamo_item_matches(c.filters, parse(c.item)), c.passes);
    }
}

TEST(DynamoDbFilter, LikeMatchesAnchoredOverCodePoints) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    };
    // The pattern must cover the whole text, so "ab" does not match "abc". A percent sign takes
    // any run, even an empty one, and an underscore takes exactly one character, so the two bytes
    // of "é" count once. "%ab_" on "abcabd" needs a second try: the first "ab" leaves "abd" over
    // after the underscore, and only the later one reaches the end.
    const std::vector<Case> cases = {
        {"", "", true},
        {"", "%", true},
        {"", "_", false},
        {"abc", "abc", true},
        {"abc", "ab", false},
        {"abc", "a%", true},
        {"abc", "%c", true},
        {"abc", "%b%", true},
        {"abc", "a_c", true},
        {"abc", "a__c", false},
        {"abc", "%%%", true},
        {"abcabd", "%ab_", true},
        {"aaab", "%a%b", true},
        {"mississippi", "m%iss%pi", true},
        {"mississippi", "m%iss%px", false},
        {"é", "_", true},
        {"日本語", "日_語", true},
        {"a%b", "a%b", true},
        {"ab", "a%%b%", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dynamodb::like_match(c.text, c.pattern), c.matches) << c.text << " / " << c.pattern;
}

// A long text against many wildcards: answered without trying every split.
TEST(DynamoDbFilter, LikeOnLongTextWithManyWildcards) {
    // With no b in the text, the match can fail only at the final letter. A matcher that then
    // retried every place for every earlier wildcard would face a number of splits that grows with
    // each wildcard.
    const std::string text(200'000, 'a');
    EXPECT_FALSE(dynamodb::like_match(text, "%a%a%a%a%a%a%a%a%a%a%b"));
    // One b at the end turns the same text into a match, so the quick refusal above is not simply
    // a limit on length.
    EXPECT_TRUE(dynamodb::like_match(text + "b", "%a%a%a%a%a%a%a%a%a%a%b"));
}

TEST(DynamoDbFilter, TextFormsAndComparisons) {
    // JSON null becomes an empty text, and a string comes back without quotes, while an object is
    // written as compact JSON.
    EXPECT_EQ(dynamodb::json_as_str(nullptr), "");
    EXPECT_EQ(dynamodb::json_as_str("x"), "x");
    EXPECT_EQ(dynamodb::json_as_str(parse(R"({"a":1})")), R"({"a":1})");
    // The left value's type picks the comparison: the number 9 is below "10", whereas the string
    // "9" is above it because its first byte is larger.
    EXPECT_EQ(dynamodb::compare_json(9, "10"), std::weak_ordering::less);
    EXPECT_EQ(dynamodb::compare_json("9", "10"), std::weak_ordering::greater);
    EXPECT_EQ(dynamodb::compare_json("ab", "abc"), std::weak_ordering::less);
    // The first byte, 0xC3, is 195 and so above the 122 of "z". Read as a signed char it would be
    // -61 and the order would flip.
    EXPECT_EQ(dynamodb::compare_json("\xC3\xA9", "z"), std::weak_ordering::greater);  // bytes as unsigned
}

TEST(DynamoDbDescription, TextOfAFullDescription) {
    // The status attribute is in no key of the table itself, only in the index's key, yet its
    // definition must be listed with the others.
    const Json description = parse(R"({
        "TableName": "Orders", "TableStatus": "ACTIVE", "ItemCount": 42, "TableSizeBytes": 2048,
        "KeySchema": [{"AttributeName": "customerId", "KeyType": "HASH"},
                      {"AttributeName": "orderDate", "KeyType": "RANGE"}],
        "AttributeDefinitions": [{"AttributeName": "customerId", "AttributeType": "S"},
                                 {"AttributeName": "orderDate", "AttributeType": "S"},
                                 {"AttributeName": "status", "AttributeType": "S"}],
        "BillingModeSummary": {"BillingMode": "PAY_PER_REQUEST"},
        "GlobalSecondaryIndexes": [{"IndexName": "byStatus",
                                    "KeySchema": [{"AttributeName": "status", "KeyType": "HASH"}]}]})");
    // The whole text is compared, so spacing and blank lines matter, and there is no newline at
    // the end. Codes are reworded: PAY_PER_REQUEST becomes PayPerRequest, type S becomes String,
    // and HASH and RANGE gain their roles in brackets.
    const std::string expected = "-- DynamoDB Table: Orders\n"
                                 "-- Status: Active\n"
                                 "-- Item Count (estimated): 42\n"
                                 "-- Table Size (bytes): 2048\n"
                                 "\n"
                                 "KEY SCHEMA:\n"
                                 "  customerId                     String  HASH (Partition Key)\n"
                                 "  orderDate                      String  RANGE (Sort Key)\n"
                                 "\n"
                                 "ATTRIBUTE DEFINITIONS (key attributes only):\n"
                                 "  customerId                     String\n"
                                 "  orderDate                      String\n"
                                 "  status                         String\n"
                                 "\n"
                                 "BILLING MODE: PayPerRequest\n"
                                 "\n"
                                 "GLOBAL SECONDARY INDEXES:\n"
                                 "  byStatus\n"
                                 "    status \u2192 HASH (Partition Key)";
    EXPECT_EQ(dynamodb::describe_text(description, "Orders"), expected);
}

TEST(DynamoDbDescription, AbsentFieldsDropTheirLines) {
    // At 34 characters the name is wider than the padded name column. It must be printed whole,
    // with a single space before the type, rather than cut.
    const std::string long_name(34, 'k');
    const Json description = parse(R"({
        "KeySchema": [{"AttributeName": ")" +
                                   long_name + R"(", "KeyType": "HASH"},
                      {"AttributeName": "orphan", "KeyType": "RANGE"}],
        "AttributeDefinitions": [{"AttributeName": ")" +
                                   long_name + R"(", "AttributeType": "N"}],
        "GlobalSecondaryIndexes": [{"KeySchema": []}],
        "TableStatus": "INACCESSIBLE_ENCRYPTION_CREDENTIALS"})");
    // With no TableName in the description, the heading falls back to the name passed in. A key
    // attribute without a definition is shown as type Unknown, and an index without a name as
    // "(unnamed)". The item count, size and billing lines vanish instead of showing empty values.
    const std::string expected = "-- DynamoDB Table: asked\n"
                                 "-- Status: InaccessibleEncryptionCredentials\n"
                                 "\n"
                                 "KEY SCHEMA:\n"
                                 "  " +
                                 long_name +
                                 " Number  HASH (Partition Key)\n"
                                 "  orphan                         Unknown  RANGE (Sort Key)\n"
                                 "\n"
                                 "ATTRIBUTE DEFINITIONS (key attributes only):\n"
                                 "  " +
                                 long_name +
                                 " Number\n"
                                 "\n"
                                 "GLOBAL SECONDARY INDEXES:\n"
                                 "  (unnamed)";
    EXPECT_EQ(dynamodb::describe_text(description, "asked"), expected);
    // The key schema and attribute headings stay even with no rows under them, but an empty index
    // list drops its heading altogether.
    EXPECT_EQ(dynamodb::describe_text(parse(R"({"GlobalSecondaryIndexes": []})"), "t"),
              "-- DynamoDB Table: t\n\nKEY SCHEMA:\n\nATTRIBUTE DEFINITIONS (key attributes only):");
}
