// The invariants the core states as OSTREL_ASSERT: in the checked build a
// broken one ends the process naming it, at the line that broke it (a reply
// reader whose source claims more bytes than it was given stops there,
// before the claim is believed); in every other build its condition is
// never run.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "db/redis/resp/reader.hpp"
#include "invariant.hpp"
#include "utf8.hpp"

namespace {

namespace resp = ostrel_lib::db::redis::resp;

#ifdef OSTREL_CHECKED

TEST(InvariantTest, ABrokenInvariantEndsTheProcessNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(OSTREL_ASSERT(1 + 1 == 3, "sums add up"), "invariant broken: sums add up \\(1 \\+ 1 == 3\\)");
    // A source that answers more than it was given room for.
    resp::Reader reader([](char*, std::size_t size) { return size + 1; });
    EXPECT_DEATH(reader.read(), "a source fills at most the bytes it is given");
    std::size_t past_the_end = 3;
    EXPECT_DEATH(ostrel_lib::utf8::next_code_point("abc", past_the_end), "the code point read is inside the text");
}

#else

TEST(InvariantTest, OutsideTheCheckedBuildTheConditionIsNeverRun) {
    int runs = 0;
    OSTREL_ASSERT(++runs > 0, "never run here");
    EXPECT_EQ(runs, 0);
}

#endif

// What holds the invariants holds in both builds.
TEST(InvariantTest, HeldInvariantsPassInEveryBuild) {
    std::size_t pos = 0;
    EXPECT_EQ(ostrel_lib::utf8::next_code_point("\xC3\xA9", pos), U'\u00E9');
    EXPECT_EQ(pos, 2U);
    // A source that fills a byte at a time reads the same reply as one that
    // hands over all its bytes.
    const std::string reply = "*2\r\n$5\r\nhello\r\n:42\r\n";
    std::size_t sent = 0;
    resp::Reader reader([&](char* into, std::size_t size) -> std::size_t {
        if (sent == reply.size() || size == 0) return 0;
        *into = reply[sent++];
        return 1;
    });
    EXPECT_EQ(resp::diagnostic_text(reader.read()), resp::diagnostic_text(resp::read_from(reply)));
}

}  // namespace
