// The worker pool behind every command body: tasks that block do not hold
// back the others, workers that went idle take new tasks, and many workers
// share a few allocator arenas.
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime.hpp"

namespace {

using namespace std::chrono_literals;

// Counts the tasks that started; each waits until `needed` have, so all of
// them meet only when that many ran at the same time.
class Gathering {
public:
    explicit Gathering(int needed) : needed_(needed) {}

    void arrive_and_wait() {
        std::unique_lock guard(mutex_);
        ++arrived_;
        changed_.notify_all();
        if (!changed_.wait_for(guard, 10s, [this] { return arrived_ >= needed_; })) ++lonely_;
        ++finished_;
        changed_.notify_all();
    }
    // True when every task finished and each saw all the others start.
    bool all_met_within(std::chrono::seconds limit) {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, limit, [this] { return finished_ == needed_; }) && lonely_ == 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int needed_;
    int arrived_ = 0;
    int finished_ = 0;
    int lonely_ = 0;  // tasks that gave up waiting for the others
};

TEST(Runtime, BlockedTasksRunSideBySideAndIdleWorkersTakeTheNextOnes) {
    // More than the workers kept idle, so the pool must grow; the second round
    // runs on workers of the first that went idle, and on new ones beside them.
    const int wide = static_cast<int>(ostrel_lib::runtime::core_workers()) + 8;
    for (const int tasks : {wide, 3, wide}) {
        // Shared, so a task still leaving the gathering never outlives it.
        auto gathering = std::make_shared<Gathering>(tasks);
        for (int i = 0; i < tasks; ++i) ostrel_lib::runtime::spawn([gathering] { gathering->arrive_and_wait(); });
        EXPECT_TRUE(gathering->all_met_within(30s)) << tasks << " tasks";
    }
}

// The allocator's arenas, as its own report lists them.
int allocator_arenas() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* report = open_memstream(&text, &size);
    malloc_info(0, report);
    std::fclose(report);
    int arenas = 0;
    for (std::string rest(text, size); rest.find("<heap nr=") != std::string::npos;) {
        rest.erase(0, rest.find("<heap nr=") + 1);
        ++arenas;
    }
    std::free(text);
    return arenas;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREL_TEST_OWN_ALLOCATOR 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define OSTREL_TEST_OWN_ALLOCATOR 1
#endif

TEST(Runtime, WorkersThatAllocateSideBySideShareAFewArenas) {
#ifdef OSTREL_TEST_OWN_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator has no arenas to count";
#endif
    // Each arena keeps what was freed in it, so one per worker made every
    // burst of failures leave memory in dozens of them.
    const int tasks = static_cast<int>(ostrel_lib::runtime::core_workers()) + 8;
    auto gathering = std::make_shared<Gathering>(tasks);
    for (int i = 0; i < tasks; ++i) {
        ostrel_lib::runtime::spawn([gathering] {
            std::vector<std::string> texts(200, std::string(300, 'x'));
            gathering->arrive_and_wait();
        });
    }
    ASSERT_TRUE(gathering->all_met_within(30s));
    EXPECT_LE(allocator_arenas(), 2);
}

}  // namespace
