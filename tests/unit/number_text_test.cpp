// Number tokens read as a database reads a number literal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/text/number_text.hpp"

namespace {

using ostrel_lib::db::text::exponent_token_double;
using ostrel_lib::db::text::number_of_text;
using ostrel_lib::db::text::NumberValue;

}  // namespace

// A token gives a value only when its digits are the shortest text of the double it names. The
// exponent's form is free: "1.5E+300" and "1.5e+0300" both pass as 1.5e300. The mantissa's form is
// not: "1.50e300" names the same double but is refused for its trailing zero, and "15e299" for its
// misplaced point.
TEST(NumberText, AnExponentTokenIsItsDoubleOnlyWhenWrittenAsThatDouble) {
    struct Case {
        const char* token;
        std::optional<double> value;
    };
    const std::vector<Case> cases = {
        {"1.5e300", 1.5e300},
        {"1.5E+300", 1.5e300},
        {"1.5e+0300", 1.5e300},
        {"-1.5e-300", -1.5e-300},
        {"5e-324", 5e-324},
        {"1e3", 1000.0},
        {"2.5e-10", 2.5e-10},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        // Written otherwise than the shortest text of the double they name.
        {"4.9e-324", std::nullopt},
        {"1.50e300", std::nullopt},
        {"15e299", std::nullopt},
        {"1.0e3", std::nullopt},
        {"2.2250738585072011e-308", std::nullopt},
        // Past the range, without an exponent, or not a number at all.
        {"1e400", std::nullopt},
        {"1e-400", std::nullopt},
        {"1500", std::nullopt},
        {"1.5", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"+1e5", std::nullopt},
        {"1e5 ", std::nullopt},
        {"1e99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        // Names the token in a failure, since every case shares the one assertion below.
        SCOPED_TRACE(c.token);
        EXPECT_EQ(exponent_token_double(c.token), c.value);
    }
}

// Whole numbers within int64 come back as integers, and one past INT64_MAX falls over to a double.
// The comparison also checks which alternative is held, so "6.0" must be the double 6.0 and not
// the integer 6.
TEST(NumberText, ATextIsANumberWhenWrittenAsOne) {
    struct Case {
        const char* text;
        std::optional<NumberValue> value;
    };
    const std::vector<Case> cases = {
        {"6", NumberValue(std::int64_t{6})},
        {"-9223372036854775808", NumberValue(INT64_MIN)},
        {"9223372036854775807", NumberValue(INT64_MAX)},
        {"9223372036854775808", NumberValue(9223372036854775808.0)},
        {"0.30000000000000004", NumberValue(0.30000000000000004)},
        {"5e-324", NumberValue(5e-324)},
        {"1e+300", NumberValue(1e300)},
        {"6.0", NumberValue(6.0)},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {" 6", std::nullopt},
        {"6 ", std::nullopt},
        {".5", std::nullopt},
        {"5.", std::nullopt},
        {"0x10", std::nullopt},
        {"1e400", std::nullopt},
        {"Inf", std::nullopt},
        {"NaN", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(number_of_text(c.text), c.value);
    }
    // Kept out of the table because -0.0 == 0.0 holds, so equality alone would not notice a lost
    // sign.
    const auto negative_zero = number_of_text("-0.0");
    // Fatal on purpose: the next line dereferences the optional and takes its double.
    ASSERT_TRUE(negative_zero && std::holds_alternative<double>(*negative_zero));
    EXPECT_TRUE(std::signbit(std::get<double>(*negative_zero)));
}
