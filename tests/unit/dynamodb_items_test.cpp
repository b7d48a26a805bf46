// The items of a Scan answer read straight from its text: the same items,
// attributes and start key that parsing the whole answer gives, the same
// refusals, and the cells the page shows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/dynamodb/items_reader.hpp"
#include "db/results/rows_writer.hpp"

namespace {

using ostrel_lib::Json;
namespace dynamodb = ostrel_lib::db::dynamodb;

// What the answer's Items hold once parsed whole: an entry that is no object
// has no attributes.
std::vector<Json> parsed_items(const Json& answer) {
    std::vector<Json> items;
    const auto found = answer.find("Items");
    if (found == answer.end() || !found->is_array()) return items;
    for (const Json& item : *found) items.push_back(item.is_object() ? item : Json::object());
    return items;
}

Json parsed_start_key(const Json& answer) {
    const auto found = answer.find("LastEvaluatedKey");
    return found == answer.end() ? Json() : *found;
}

// What visit_items hands over, kept.
struct Visited {
    std::vector<dynamodb::ReadItem> items;
    Json last_evaluated_key;
};

std::optional<Visited> visited(std::string_view text) {
    Visited answer;
    const auto key =
        dynamodb::visit_items(text, [&](dynamodb::ReadItem& item) { answer.items.push_back(std::move(item)); });
    if (!key) return std::nullopt;
    answer.last_evaluated_key = *key;
    return answer;
}

std::string cell_of(const std::string& attribute) {
    const auto answer = visited(R"({"Items":[{"a":)" + attribute + "}]}");
    if (!answer || answer->items.size() != 1 || answer->items[0].attributes.size() != 1) return "unread";
    ostrel_lib::db::results::RowsWriter writer;
    writer.begin_row();
    dynamodb::write_attribute(writer, answer->items[0].attributes[0]);
    writer.end_row();
    return writer.take();
}

}  // namespace

TEST(DynamoDbItemsReader, ReadsWhatParsingTheWholeAnswerGives) {
    struct Case {
        const char* name;
        std::string text;
        // The items visited where they are not those of the whole answer's
        // (last) Items: an answer with two Items members has each visited.
        std::optional<Json> items = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"plain kinds", R"({"Items":[{"s":{"S":"x"},"n":{"N":"42"},"b":{"BOOL":false},"z":{"NULL":true}}],"Count":1})"},
        {"nested and sets",
         R"({"Items":[{"m":{"M":{"k":{"L":[{"N":"1"},{"M":{}},{"NULL":true}]}}},"ss":{"SS":["a","b"]},)"
         R"("ns":{"NS":["1","2.50"]},"bin":{"B":"AAE="},"bs":{"BS":["AA=="]},"odd":{"X":{"S":"y"}}}]})"},
        {"odd attribute shapes",
         R"({"Items":[{"two":{"S":"a","N":"1"},"twice":{"S":"a","S":"b"},"empty":{},"nullfalse":{"NULL":false},)"
         R"("snum":{"S":5},"nnum":{"N":1.5},"bare":5,"list":[1,{"S":"x"}],"tagnull":{"S":null},"blank":{"":"x"}}]})"},
        {"a name sent twice keeps its first place", R"({"Items":[{"a":{"S":"1"},"b":{"N":"2"},"a":{"N":"3"}}]})"},
        {"escapes and characters",
         R"({"Items":[{"e":{"S":"\u00e9\n\t\"\\\/\u0000"},"smile":{"S":"\ud83d\ude00"},"\u00fc":{"S":"\u00fc"}}]})"},
        {"entries that are no object", R"({"Items":[5,[1,{"S":"x"}],null,"s",{"a":{"S":"x"}}]})"},
        {"two Items", R"({"Items":[{"a":{"S":"1"}}],"Items":[{"b":{"S":"2"}}]})",
         Json::parse(R"([{"a":{"S":"1"}},{"b":{"S":"2"}}])")},
        {"a later Items that is no array", R"({"Items":[{"a":{"S":"1"}}],"Items":{"b":{"S":"2"}}})",
         Json::parse(R"([{"a":{"S":"1"}}])")},
        {"no Items", R"({"Count":0,"ScannedCount":0})"},
        {"start key and other members",
         R"({"Items":[],"LastEvaluatedKey":{"id":{"N":"7"},"sk":{"S":"x"}},"ConsumedCapacity":{"T":[1,{"a":2}]}})"},
        {"a later start key wins", R"({"LastEvaluatedKey":{"id":{"N":"7"}},"LastEvaluatedKey":null})"},
        {"empty answer", "{}"},
        {"white space everywhere",
         " \r\n{ \"Items\" :\t[ { \"a\" : { \"S\" : \"x\" } , \"b\":{\"BOOL\" :true }} , {} ] ,"
         " \"Count\" : 2 ,\"LastEvaluatedKey\" : { \"a\" : {\"S\":\"x\"} } }\n "},
        {"characters of two to four bytes",
         "{\"Items\":[{\"\u00fc\xc3\xbc\":{\"S\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}}]}"},
        {"brackets and quotes inside a whole value",
         R"({"Items":[{"l":{"L":[{"S":"a]\"}"},{"S":"[{,:"}]},"m":{"M":{"k}":{"S":"\\"}}}}]})"},
        {"plain tags with other values",
         R"({"Items":[{"a":{"S":true},"b":{"BOOL":"true"},"c":{"NULL":false},"d":{"N":null},"e":{"BOOL":false}}]})"},
        {"a name sent twice inside a map",
         R"({"Items":[{"m":{"M":{"a":{"S":"1"},"b":{"L":[]},"a":{"NULL":true}}},"e":{"L":[{},[],"",true,null]}}]})"},
        {"a deeply nested value",
         R"({"Items":[{"deep":{"L":)" + std::string(300, '[') + std::string(300, ']') + "}}]}"},
        {"numbers and literals beside the items",
         R"({"Count":-1.5e+3,"ScannedCount":0,"Flags":[true,false,null],"Items":[{"a":{"N":"-0"}}]})"},
    };
    for (const auto& [name, text, items] : cases) {
        SCOPED_TRACE(name);
        const Json parsed = Json::parse(text);
        const auto read = visited(text);
        ASSERT_TRUE(read.has_value());
        const std::vector<Json> expected = items ? items->get<std::vector<Json>>() : parsed_items(parsed);
        ASSERT_EQ(read->items.size(), expected.size());
        // Ordered objects compare member by member in order, so this checks the order too.
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(dynamodb::item_json(read->items[i]), expected[i]);
        EXPECT_EQ(read->last_evaluated_key, parsed_start_key(parsed));
    }
}

TEST(DynamoDbItemsReader, RefusesWhatParsingRefuses) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", R"({"Items":[)"},
        {"an array", R"([{"a":{"S":"x"}}])"},
        {"a string", R"("Items")"},
        {"a number", "5"},
        {"trailing text", R"({"Items":[]} x)"},
        {"an unpaired surrogate", R"({"Items":[{"a":{"S":"\ud800"}}]})"},
        {"a reversed surrogate pair", R"({"Items":[{"a":{"S":"\ude00\ud83d"}}]})"},
        {"bytes that are not UTF-8", "{\"Items\":[{\"a\":{\"S\":\"\xff\"}}]}"},
        {"a control character", "{\"Items\":[{\"a\":{\"S\":\"\n\"}}]}"},
        {"empty", ""},
        {"an overlong slash", "{\"Items\":[{\"a\":{\"S\":\"\xc0\xaf\"}}]}"},
        {"an overlong three-byte form", "{\"Items\":[{\"a\":{\"S\":\"\xe0\x80\xaf\"}}]}"},
        {"an encoded surrogate", "{\"Items\":[{\"\xed\xa0\x80\":{\"S\":\"x\"}}]}"},
        {"past U+10FFFF", "{\"Items\":[{\"a\":{\"S\":\"\xf4\x90\x80\x80\"}}]}"},
        {"a cut sequence", "{\"Items\":[{\"a\":{\"S\":\"\xe2\x82\"}}]}"},
        {"a lone continuation byte", "{\"Items\":[{\"a\":{\"S\":\"\x80\"}}]}"},
        {"a comma before the end", R"({"Items":[{"a":{"S":"x"},}]})"},
        {"a comma after the items", R"({"Items":[],})"},
        {"a number with a leading zero", R"({"Count":01,"Items":[]})"},
        {"a cut literal", R"({"Items":[{"a":{"BOOL":tru}}]})"},
        {"a literal run on", R"({"Items":[{"a":{"NULL":truex}}]})"},
        {"a literal run on inside a list", R"({"Items":[{"a":{"L":[truex]}}]})"},
        {"a cut map", R"({"Items":[{"a":{"M":{"k":{"S":"x"},}}}]})"},
        {"an unclosed whole value", R"({"Items":[{"a":{"L":[{"S":"x"}}}]})"},
        {"a missing colon", R"({"Items":[{"a" {"S":"x"}}]})"},
        {"two answers", R"({"Items":[]}{"Items":[]})"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Json::parse(text, nullptr, false).is_object());
        EXPECT_FALSE(visited(text).has_value());
    }
}

TEST(DynamoDbItemsReader, CellsAsThePageShowsThem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"S":"a\"b\u00e9"})", "[[\"a\\\"b\u00e9\"]]"},
        {R"({"N":"42"})", "[[42]]"},
        {R"({"N":"-9223372036854775808"})", "[[-9223372036854775808]]"},
        {R"({"N":"3.50"})", "[[3.5]]"},
        {R"({"N":"123456789012345678901234567890"})", "[[123456789012345678901234567890]]"},
        {R"({"N":"0.1000000000000000000000001"})", "[[0.1000000000000000000000001]]"},
        {R"({"N":"1e400"})", "[[null]]"},
        {R"({"N":"12abc"})", R"([["12abc"]])"},
        {R"({"BOOL":true})", "[[true]]"},
        {R"({"NULL":true})", "[[null]]"},
        {R"({"NULL":false})", "[[null]]"},
        {R"({"L":[{"N":"123456789012345678901234567890"},{"S":"x"}]})", R"([[[123456789012345678901234567890,"x"]]])"},
        {R"({"M":{"b":{"N":"1"},"a":{"BOOL":false}}})", R"([[{"b":1,"a":false}]])"},
        {R"({"NS":["1","2.50"]})", R"([[["1","2.50"]]])"},
        {R"({"B":"AAE="})", R"([["[Binary]"]])"},
        {R"({"S":"a","N":"1"})", R"([["Unknown"]])"},
        {"5", R"([["Unknown"]])"},
    };
    for (const auto& [attribute, cell] : cases) EXPECT_EQ(cell_of(attribute), cell) << attribute;
}
