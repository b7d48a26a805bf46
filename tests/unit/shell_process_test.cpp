#include "shell/services/process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel_lib::shell::services {
namespace {

using namespace std::string_literals;

TEST(ShellProcess, CommandLineSplitsAtNulBytes) {
    // The s suffix keeps the NUL bytes; a plain literal would end at the first one.
    EXPECT_EQ(process::split_command_line("ostrel\0--automation\0"s),
              (std::vector<std::string>{"ostrel", "--automation"}));
    // Two NULs in a row hold an empty argument between them, but the closing NUL adds none.
    EXPECT_EQ(process::split_command_line("a\0\0b\0"s), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(process::split_command_line("unterminated"), std::vector<std::string>{"unterminated"});
    EXPECT_TRUE(process::split_command_line("").empty());
}

}  // namespace
}  // namespace ostrel_lib::shell::services
