#include "shell/services/dialogs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ostrel_lib::shell::services {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(ShellDialogs, TestAnswersArePoppedLineByLine) {
    std::string path = (fs::temp_directory_path() / "ostrel-answers-XXXXXX").string();
    int fd = ::mkstemp(path.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::ofstream(path, std::ios::binary) << "/tmp/a.db\n\r\n\n/tmp/with space.csv\r\n/tmp/last";

    struct Expected {
        bool present;
        std::optional<std::string> path;
    };
    for (const Expected& expected :
         {Expected{true, "/tmp/a.db"}, Expected{true, std::nullopt}, Expected{true, std::nullopt},
          Expected{true, "/tmp/with space.csv"}, Expected{true, "/tmp/last"}, Expected{false, std::nullopt}}) {
        auto answer = dialogs::pop_test_answer(path);
        EXPECT_EQ(answer.present, expected.present);
        EXPECT_EQ(answer.path, expected.path);
    }
    // Lines written after the first requests are answered too.
    std::ofstream(path, std::ios::binary) << "/tmp/later\n";
    EXPECT_EQ(dialogs::pop_test_answer(path).path, "/tmp/later");
    fs::remove(path);
    EXPECT_FALSE(dialogs::pop_test_answer(path).present) << "a missing file holds no answer";
}

TEST(ShellDialogs, ExtensionPatternsMatchAnyCase) {
    struct Case {
        const char* extension;
        const char* pattern;
    };
    for (const Case& c : {Case{"csv", "*.[cC][sS][vV]"}, Case{"DB", "*.[dD][bB]"},
                          Case{"sqlite3", "*.[sS][qQ][lL][iI][tT][eE]3"}, Case{"*", "*"}, Case{"a*", "*.[aA]\\*"}}) {
        EXPECT_EQ(dialogs::extension_pattern(c.extension), c.pattern) << c.extension;
    }
}

}  // namespace
}  // namespace ostrel_lib::shell::services
