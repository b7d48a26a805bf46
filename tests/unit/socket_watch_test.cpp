#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "db/pool.hpp"
#include "db/socket_watch.hpp"
#include "error.hpp"

namespace {

using namespace std::chrono_literals;
using ostrel_lib::AppError;
using ostrel_lib::db::pool::SocketWatch;
using ostrel_lib::db::pool::within_limit;

// Both ends of a connected local socket, closed at the end of the test.
struct SocketPair {
    SocketPair() {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair failed");
    }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int ours() const { return fds[0]; }
    int peer() const { return fds[1]; }
    // True when one byte still goes from the peer to our end.
    bool passes_a_byte() const {
        const char sent = 'x';
        char received = 0;
        return ::send(peer(), &sent, 1, MSG_NOSIGNAL) == 1 && ::recv(ours(), &received, 1, 0) == 1 && received == sent;
    }
    int fds[2] = {-1, -1};
};

// Waits for the watch to cut its socket, with a generous bound for a loaded machine.
bool cut_within(const SocketWatch& watch, std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!watch.cut() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return watch.cut();
}

TEST(SocketWatchTest, AWatchEndedWhileTheWatchdogWaitsForItLeavesItsSocketAndLaterWatchesWork) {
    SocketPair ended;
    {
        SocketWatch watch(ended.ours(), 30s);
        std::this_thread::sleep_for(50ms);  // the watchdog now waits for this watch's deadline
        EXPECT_FALSE(watch.finish());
    }
    EXPECT_TRUE(ended.passes_a_byte());

    SocketPair stalled;
    SocketWatch later(stalled.ours(), 20ms);
    EXPECT_TRUE(cut_within(later, 10s));
    EXPECT_FALSE(stalled.passes_a_byte());
}

TEST(SocketWatchTest, AnExchangeCutByItsLimitFailsWithTheStatementTimeoutText) {
    SocketPair stalled;
    bool broken = false;
    std::string error;
    try {
        within_limit(stalled.ours(), 20ms, broken, [&] {
            char byte = 0;
            if (::recv(stalled.ours(), &byte, 1, 0) <= 0) throw std::runtime_error("connection lost");
        });
    } catch (const AppError& failure) {
        error = failure.display();
    }
    EXPECT_TRUE(broken);
    EXPECT_EQ(error, std::string("Database error: ") + ostrel_lib::db::pool::kStatementTimeoutText);

    SocketPair answered;
    broken = false;
    EXPECT_EQ(within_limit(answered.ours(), std::nullopt, broken, [] { return 7; }), 7);
    EXPECT_FALSE(broken);
}

}  // namespace
