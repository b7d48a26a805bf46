// Numbers a double would round, kept as their digits by the request parser
// and given back as doubles to everyone who does not ask for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json.hpp"

namespace {

using ostrel_lib::Json;

}  // namespace

TEST(JsonExactNumbers, TheParserKeepsWhatADoubleWouldChange) {
    struct Case {
        const char* text;
        const char* exact;  // the kept digits, or nullptr for a plain value
    };
    const std::vector<Case> cases = {
        {"1.5", nullptr},
        {"0.1", nullptr},
        {"-3", nullptr},
        {"18446744073709551615", nullptr},  // unsigned 64-bit: exact already
        {"12345678901234567890.123456789", "12345678901234567890.123456789"},
        {"-12345678901234567890", "-12345678901234567890"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"1.50", "1.50"},
        {"1e3", "1e3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = std::string(R"({"a":[)") + c.text + "]}";
        const Json kept = ostrel_lib::parse_keeping_exact_numbers(text);
        const Json& value = kept["a"][0];
        EXPECT_EQ(ostrel_lib::is_exact_number(value), c.exact != nullptr);
        if (c.exact) {
            EXPECT_EQ(ostrel_lib::exact_number_text(value), c.exact);
        }
        EXPECT_EQ(ostrel_lib::has_exact_numbers(kept), c.exact != nullptr);
        // Rounded, it is what the plain parser reads.
        EXPECT_EQ(ostrel_lib::round_exact_numbers(kept), Json::parse(text));
    }
}

TEST(JsonExactNumbers, NothingElsePosesAsOne) {
    const Json kept =
        ostrel_lib::parse_keeping_exact_numbers(R"(["\u0000exact1", "12345678901234567890.5", {"k": true}])");
    EXPECT_FALSE(ostrel_lib::has_exact_numbers(kept));
    EXPECT_EQ(kept, Json::parse(R"(["\u0000exact1", "12345678901234567890.5", {"k": true}])"));
    for (const char* bad : {"", "{", "[1,]", "[01]", "12345678901234567890.5x"})
        EXPECT_TRUE(ostrel_lib::parse_keeping_exact_numbers(bad).is_discarded()) << bad;
    EXPECT_EQ(ostrel_lib::exact_number_text(Json("1.5")), "");
}
