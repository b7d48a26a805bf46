// The growing worker pool that runs command bodies, its arena limit, and the
// seats of the process's free queries.
#include "runtime.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "error.hpp"

namespace ostrel_lib::runtime {
namespace {

constexpr auto kIdleRetirement = std::chrono::seconds(60);

// The allocator gives each thread that allocates an arena of its own, up to
// eight per core, and an arena keeps the pages that frees leave scattered
// in it. With dozens of workers, every fault (a reconnect, a TLS handshake,
// an error text on each waiting command) left a few more MiB in each arena,
// resident for good. Workers wait on the network far more than they
// allocate, so they share a few arenas. The limit holds for the whole
// process, the GTK and WebKit threads in it too, which allocate little. Set
// before main, ahead of any thread: the limit is read when the arenas first
// run short.
constexpr int kAllocatorArenas = 2;
[[maybe_unused]] const bool arenas_shared = mallopt(M_ARENA_MAX, kAllocatorArenas) == 1;

class Pool {
public:
    void spawn(std::function<void()> task) {
        std::unique_lock guard(mutex_);
        queue_.push_back(std::move(task));
        if (idle_ > queue_.size() - 1) {
            guard.unlock();
            wake_.notify_one();
            return;
        }
        if (workers_ < kMaxWorkers) {
            ++workers_;
            std::thread([this] { work(); }).detach();
        }
    }

private:
    void work() {
        std::unique_lock guard(mutex_);
        for (;;) {
            ++idle_;
            bool got = wake_.wait_for(guard, kIdleRetirement, [this] { return !queue_.empty(); });
            --idle_;
            if (!got && workers_ > core_workers()) break;
            if (queue_.empty()) continue;
            auto task = std::move(queue_.front());
            queue_.pop_front();
            guard.unlock();
            try {
                task();
            } catch (...) {
            }
            task = nullptr;  // drop captures (driver handles) before waiting again
            guard.lock();
        }
        --workers_;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::size_t workers_ = 0;
    std::size_t idle_ = 0;
};

// Never destroyed: detached workers may still wait on it while the process exits.
Pool& pool() {
    static Pool* instance = new Pool();
    return *instance;
}

static_assert(kMaxFreeQueries == 256, "kTooManyFreeQueriesText names the share");
std::atomic<std::size_t> free_queries_running{0};

}  // namespace

FreeQuerySeat::FreeQuerySeat() {
    if (free_queries_running.fetch_add(1) >= kMaxFreeQueries) {
        free_queries_running.fetch_sub(1);
        throw AppError::database(kTooManyFreeQueriesText);
    }
}

FreeQuerySeat::~FreeQuerySeat() { free_queries_running.fetch_sub(1); }

std::size_t core_workers() {
    static const std::size_t count =
        std::max<std::size_t>(8, std::size_t{4} * std::max(1u, std::thread::hardware_concurrency()));
    return count;
}

void spawn(std::function<void()> task) { pool().spawn(std::move(task)); }

}  // namespace ostrel_lib::runtime
