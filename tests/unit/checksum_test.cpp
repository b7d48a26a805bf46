// CRC-32 against the values zlib gives, at lengths that end inside and on
// the eight-byte steps, from a start that is not aligned.
#include "db/checksum/crc32.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using ostrel_lib::db::checksum::crc32;

TEST(Crc32, GivesZlibsValues) {
    EXPECT_EQ(crc32(""), 0u);
    EXPECT_EQ(crc32("a"), 0xE8B7BE43u);
    EXPECT_EQ(crc32("12345678"), 0x9AE0DAAFu);
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    std::string every_byte;
    for (int n = 0; n < 1001; ++n) every_byte.push_back(static_cast<char>(n % 256));
    EXPECT_EQ(crc32(std::string_view(every_byte).substr(1)), 0x44CB6700u);
}

}  // namespace
