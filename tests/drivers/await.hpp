#pragma once
// Waits in a test for the state it is about to test (a query running, a
// request held), for a bounded while, so that the test never goes on before
// it and passes without testing what it says.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace ostrel_test {

// Asks `holds` until it answers true; fails, naming `what`, once `bound` passed.
inline testing::AssertionResult eventually(const std::string& what, const std::function<bool()>& holds,
                                           std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= until)
            return testing::AssertionFailure() << "not within " << bound.count() << " ms: " << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return testing::AssertionSuccess();
}

// How many of `replies` have come.
template <class Futures>
std::size_t ready_count(Futures& replies) {
    std::size_t ready = 0;
    for (auto& reply : replies) ready += reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return ready;
}

}  // namespace ostrel_test
