// Time limits on blocked socket reads: the one watchdog thread of the process
// cuts each socket at its own limit, whatever other watches were armed or
// ended before it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "db/pool/pool.hpp"
#include "db/pool/socket_watch.hpp"
#include "error.hpp"

namespace {

using namespace std::chrono_literals;
using ostrel_lib::db::pool::Clock;
using ostrel_lib::AppError;
using ostrel_lib::db::pool::SocketWatch;
using ostrel_lib::db::pool::within_limit;

struct SocketPair {
    int ends[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    ~SocketPair() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
};

struct Case {
    const char* name;
    std::optional<Clock::duration> still_armed;  // a watch on another socket, armed first and kept
    std::optional<Clock::duration> ended;        // a watch armed and ended at once, just before
    Clock::duration limit;
};

TEST(SocketWatchTest, BlockedReadEndsAtItsOwnLimit) {
    const Case cases[] = {
        {"alone", std::nullopt, std::nullopt, 100ms},
        {"shorter than a watch still armed", 30s, std::nullopt, 100ms},
        {"longer than a watch that ended", std::nullopt, 150ms, 300ms},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SocketPair other;
        SocketPair blocked;
        std::optional<SocketWatch> kept;
        if (test.still_armed) kept.emplace(other.ends[0], test.still_armed);
        if (test.ended) {
            EXPECT_FALSE(SocketWatch(other.ends[0], test.ended).finish());
        }

        const auto started = Clock::now();
        SocketWatch watch(blocked.ends[0], test.limit);
        char byte = 0;
        EXPECT_LE(::recv(blocked.ends[0], &byte, 1, 0), 0);
        const auto waited = Clock::now() - started;
        EXPECT_TRUE(watch.finish());
        EXPECT_GE(waited, test.limit);
        EXPECT_LT(waited, test.limit + 5s);
        if (kept) {
            EXPECT_FALSE(kept->finish());
        }
    }
}

TEST(SocketWatchTest, ExchangeThatEndsInTimeKeepsItsSocket) {
    SocketPair pair;
    {
        SocketWatch watch(pair.ends[0], 200ms);
        ASSERT_EQ(::send(pair.ends[1], "x", 1, 0), 1);
        char byte = 0;
        EXPECT_EQ(::recv(pair.ends[0], &byte, 1, 0), 1);
        EXPECT_FALSE(watch.finish());
    }
    {
        // The watchdog takes deadlines in order: once a later one has cut its
        // socket, the ended watch's deadline is behind it.
        SocketPair later;
        SocketWatch after(later.ends[0], 300ms);
        char byte = 0;
        EXPECT_LE(::recv(later.ends[0], &byte, 1, 0), 0);
        EXPECT_TRUE(after.finish());
    }
    EXPECT_EQ(::send(pair.ends[0], "y", 1, 0), 1);
    char byte = 0;
    EXPECT_EQ(::recv(pair.ends[1], &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'y');
}

// The watchdog sleeps toward the deadline of the earliest watch; that watch
// ending meanwhile takes its entry out of the map under the sleeping thread.
TEST(SocketWatchTest, AWatchEndedWhileTheWatchdogWaitsForItLeavesLaterWatchesWorking) {
    SocketPair ended;
    {
        SocketWatch watch(ended.ends[0], 30s);
        {
            // The watchdog cuts this one and, without letting go of its lock,
            // goes on to wait for the first watch's deadline; the cut socket's
            // watch ends only once it waits there.
            SocketPair sooner;
            SocketWatch cut(sooner.ends[0], 10ms);
            char byte = 0;
            EXPECT_LE(::recv(sooner.ends[0], &byte, 1, 0), 0);
            EXPECT_TRUE(cut.finish());
        }
        EXPECT_FALSE(watch.finish());
    }
    SocketPair blocked;
    SocketWatch later(blocked.ends[0], 20ms);
    char byte = 0;
    EXPECT_LE(::recv(blocked.ends[0], &byte, 1, 0), 0);
    EXPECT_TRUE(later.finish());
}

TEST(SocketWatchTest, AnExchangeCutByItsLimitFailsWithTheStatementTimeoutText) {
    SocketPair stalled;
    bool broken = false;
    std::string error;
    try {
        within_limit(stalled.ends[0], 20ms, broken, [&] {
            char byte = 0;
            if (::recv(stalled.ends[0], &byte, 1, 0) <= 0) throw std::runtime_error("connection lost");
        });
    } catch (const AppError& failure) {
        error = failure.display();
    }
    EXPECT_TRUE(broken);
    EXPECT_EQ(error, std::string("Database error: ") + ostrel_lib::db::pool::kStatementTimeoutText);
}

}  // namespace
