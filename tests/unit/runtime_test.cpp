// The worker pool behind every command body: tasks that block do not hold
// back the others, and workers that went idle take new tasks.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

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

}  // namespace
