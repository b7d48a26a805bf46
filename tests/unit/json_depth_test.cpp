#include <gtest/gtest.h>

#include <string>

#include "json.hpp"

using ostrel_lib::Json;
using ostrel_lib::json_depth_within;
using ostrel_lib::json_text_depth_within;

namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonDepth, TextScanCountsOnlyBracketsOutsideStrings) {
    struct Case {
        std::string text;
        std::size_t limit;
        bool within;
    };
    const Case cases[] = {
        {"1", 0, true},
        {"[]", 0, false},
        {"[]", 1, true},
        {R"({"a":[{"b":[]}]})", 4, true},
        {R"({"a":[{"b":[]}]})", 3, false},
        {R"(["[[[[", "\"[[[["])", 1, true},  // brackets and escaped quotes inside strings
        {R"(["\\", [[]]])", 3, true},        // an escaped backslash ends before the quote
        {R"(["\\", [[]]])", 2, false},
        {"]]]][", 1, true},  // malformed text is the parser's to refuse
        {nested(512), 512, true},
        {nested(513), 512, false},
    };
    for (const auto& c : cases) EXPECT_EQ(json_text_depth_within(c.text, c.limit), c.within) << c.text;
}

TEST(JsonDepth, ParsedValueAgreesWithTheTextScan) {
    for (std::size_t depth : {0u, 1u, 2u, 100u, 512u, 513u, 10000u}) {
        const Json value = Json::parse(nested(depth) + (depth == 0 ? "null" : ""));
        EXPECT_EQ(json_depth_within(value), depth <= ostrel_lib::kMaxJsonDepth) << depth;
    }
    EXPECT_TRUE(json_depth_within(Json::parse(R"({"a":1,"b":[1,{"c":null}]})"), 3));
    EXPECT_FALSE(json_depth_within(Json::parse(R"({"a":1,"b":[1,{"c":{}}]})"), 3));
}

}  // namespace
