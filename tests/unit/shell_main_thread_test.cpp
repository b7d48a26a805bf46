#include "shell/main_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel_lib::shell {
namespace {

constexpr int kPosters = 8;
constexpr int kPostsEach = 2500;
constexpr int kPosts = kPosters * kPostsEach;

// What the posted tasks saw: how many ran, how many of those ran on another
// thread than the main one, and whether each poster's tasks ran in the order
// it posted them.
struct Seen {
    std::mutex mutex;
    int ran = 0;
    int off_main = 0;
    int out_of_order = 0;
    std::vector<int> next_of_poster = std::vector<int>(kPosters, 0);

    void record(int poster, int index) {
        std::lock_guard guard(mutex);
        ++ran;
        if (!main_thread::is_current()) ++off_main;
        if (next_of_poster[poster] != index) ++out_of_order;
        next_of_poster[poster] = index + 1;
    }
    int ran_so_far() {
        std::lock_guard guard(mutex);
        return ran;
    }
};

std::vector<std::thread> start_posters(Seen& seen) {
    std::vector<std::thread> posters;
    for (int poster = 0; poster < kPosters; ++poster) {
        posters.emplace_back([&seen, poster] {
            for (int index = 0; index < kPostsEach; ++index) {
                main_thread::post([&seen, poster, index] { seen.record(poster, index); });
            }
        });
    }
    return posters;
}

// Iterates the main loop, as gtk_main does, until `expected` tasks have run
// or a generous time is up. A timer wakes the loop so it never waits forever.
void iterate_until_ran(Seen& seen, int expected) {
    guint waker = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen.ran_so_far() < expected && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(waker);
}

class MainThreadHandOver : public ::testing::Test {
protected:
    void SetUp() override { main_thread::claim(); }
};

TEST_F(MainThreadHandOver, PostsFromManyThreadsRunOnTheMainThreadInOrder) {
    Seen seen;
    std::vector<std::thread> posters = start_posters(seen);
    iterate_until_ran(seen, kPosts);
    for (auto& poster : posters) poster.join();
    iterate_until_ran(seen, kPosts);
    EXPECT_EQ(seen.ran, kPosts);
    EXPECT_EQ(seen.off_main, 0);
    EXPECT_EQ(seen.out_of_order, 0);
}

// Between two iterations nobody holds the main context, which is when a call
// that may run in place would run the task on the poster's thread.
TEST_F(MainThreadHandOver, PostsWhileTheLoopIsBetweenIterationsWaitForIt) {
    Seen seen;
    std::vector<std::thread> posters = start_posters(seen);
    for (auto& poster : posters) poster.join();
    EXPECT_EQ(seen.ran_so_far(), 0) << "a task ran before the main loop iterated";
    iterate_until_ran(seen, kPosts);
    EXPECT_EQ(seen.ran, kPosts);
    EXPECT_EQ(seen.off_main, 0);
    EXPECT_EQ(seen.out_of_order, 0);
}

// A reply made inside a WebKit signal handler must not reenter WebKit there.
TEST_F(MainThreadHandOver, APostFromTheMainThreadIsQueuedTooAndItsTaskFreedAfterRunning) {
    auto held = std::make_shared<int>(0);
    int runs = 0;
    main_thread::post([&runs, owned = std::make_unique<std::shared_ptr<int>>(held)] { runs += owned ? 1 : 0; });
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(held.use_count(), 2);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(held.use_count(), 1);
}

TEST_F(MainThreadHandOver, TheCheckStopsACallOffTheMainThreadInCheckedBuilds) {
    if (!main_thread::kChecked) GTEST_SKIP() << "the check is built in Debug and checked builds only";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    main_thread::expect("a call on the main thread");  // passes
    EXPECT_DEATH(std::thread([] { main_thread::expect("the reply"); }).join(), "the reply ran off the main thread");
}

}  // namespace
}  // namespace ostrel_lib::shell
