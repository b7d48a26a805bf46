// The one watchdog thread that shuts down the sockets of exchanges past their
// limit, shared by every driver whose client library blocks on its socket.
#include "db/pool/socket_watch.hpp"

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ostrel_lib::db::pool {

// One thread for every watch of the process, started with the first limit.
class Watchdog {
public:
    static Watchdog& shared() {
        static auto* instance = new Watchdog();  // never destroyed: its thread outlives static destruction
        return *instance;
    }

    void arm(SocketWatch& watch, Clock::time_point deadline) {
        std::lock_guard guard(mutex_);
        watch.position_ = watches_.emplace(deadline, &watch);
        watch.armed_ = true;
        if (!started_) {
            started_ = true;
            std::thread([this] { loop(); }).detach();
        }
        // Deadlines mostly come later than the one the thread sleeps toward (a
        // statement's limit counts from its start), so most watches wake nobody.
        if (deadline < sleeping_until_) changed_.notify_one();
    }

    void disarm(SocketWatch& watch) {
        std::lock_guard guard(mutex_);
        if (!watch.armed_) return;
        watches_.erase(watch.position_);
        watch.armed_ = false;
    }

private:
    void loop() {
        std::unique_lock guard(mutex_);
        for (;;) {
            if (watches_.empty()) {
                sleeping_until_ = Clock::time_point::max();
                changed_.wait(guard);
                continue;
            }
            const auto first = watches_.begin();
            // A copy: the wait lets go of the lock, and a watch that ends
            // meanwhile takes its entry, the key included, out of the map.
            const Clock::time_point deadline = first->first;
            if (Clock::now() < deadline) {
                // A watch that ends first keeps this wake-up; the thread then
                // looks again and sleeps toward the earliest one left.
                sleeping_until_ = deadline;
                changed_.wait_until(guard, deadline);
                continue;
            }
            SocketWatch& watch = *first->second;
            watches_.erase(first);
            watch.armed_ = false;
            watch.cut_ = true;  // before the shutdown wakes the exchange, which asks for it
            ::shutdown(watch.fd_, SHUT_RDWR);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<Clock::time_point, SocketWatch*> watches_;
    // When the thread wakes at the latest; it then reads the watches again.
    Clock::time_point sleeping_until_ = Clock::time_point::max();
    bool started_ = false;
};

SocketWatch::SocketWatch(int fd, std::optional<Clock::duration> limit, free_queries::Sends sends)
    : fd_(fd), closing_(free_queries::shut_down_socket(fd), sends) {
    if (limit && fd >= 0) Watchdog::shared().arm(*this, Clock::now() + *limit);
}

SocketWatch::~SocketWatch() { finish(); }

bool SocketWatch::finish() {
    Watchdog::shared().disarm(*this);
    return cut_.load() || closing_.ended();
}

}  // namespace ostrel_lib::db::pool
