// How much of a server's error text reaches the user, and where it is cut.
#include <gtest/gtest.h>

#include <string>

#include "error.hpp"

namespace {

using ostrel_lib::BoundedErrorText;
using ostrel_lib::bounded_error_text;
using ostrel_lib::kErrorTextBound;

std::string note(std::size_t left_out) { return "\u2026 (" + std::to_string(left_out) + " more bytes not shown)"; }

TEST(ErrorText, CutAtTheBoundBetweenCharactersWithANote) {
    const std::string two = "\u00e9";       // two bytes
    const std::string four = "\U0001F600";  // four bytes
    const std::string at_bound(kErrorTextBound, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"short", "ERR unknown command", "ERR unknown command"},
        {"empty", "", ""},
        {"exactly at the bound", at_bound, at_bound},
        {"one byte over", at_bound + "y", at_bound + note(1)},
        {"a megabyte", std::string(1 << 20, 'x'), at_bound + note((1 << 20) - kErrorTextBound)},
        // The bound falls after the first byte of a two-byte character.
        {"inside a two-byte character", std::string(kErrorTextBound - 1, 'x') + two + "z",
         std::string(kErrorTextBound - 1, 'x') + note(3)},
        {"a two-byte character ending at the bound", std::string(kErrorTextBound - 2, 'x') + two + "z",
         std::string(kErrorTextBound - 2, 'x') + two + note(1)},
        {"inside a four-byte character", std::string(kErrorTextBound - 3, 'x') + four,
         std::string(kErrorTextBound - 3, 'x') + note(4)},
        {"a four-byte character at the bound", std::string(kErrorTextBound, 'x') + four,
         std::string(kErrorTextBound, 'x') + note(4)},
        // Bytes that are no UTF-8 are cut at the bound itself.
        {"stray continuation bytes", std::string(kErrorTextBound + 8, '\x80'),
         std::string(kErrorTextBound, '\x80') + note(8)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bounded_error_text(c.text), c.shown) << c.name;
        // Handed over in pieces, it comes out the same.
        BoundedErrorText pieces;
        for (std::size_t at = 0; at < c.text.size(); at += 1000)
            pieces.append(std::string_view(c.text).substr(at, 1000));
        EXPECT_EQ(std::move(pieces).take(), c.shown) << c.name << ", in pieces";
    }
}

}  // namespace
