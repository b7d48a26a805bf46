#pragma once
// A loopback proxy to a SQL server that passes every byte both ways but, once
// armed, on one connection: it counts the server's bytes from the first
// request the client sends after `arm` (or, armed for an opening, from the
// connection's start), marks how many had passed when each of the client's
// later requests arrived, and once `after` of them have passed it cuts the
// connection (a reset, as a link or server that went away) or holds it (no
// byte passes either way, as a server that stopped answering mid-answer).
// Armed with kNever it only measures an exchange: the marks, and the bytes
// of the server's whole answer.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stall_server.hpp"

namespace ostrel_test {

class AnswerProxy {
public:
    enum class Fault { Cut, Hold };
    static constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

    AnswerProxy(std::string host, std::uint16_t target_port)
        : threads_(forward_to(std::move(host), target_port, [this](int client, int target) { pump(client, target); })) {
    }

    std::uint16_t port() const { return threads_.port(); }
    // The next connection that sends a request after this call.
    void arm(std::size_t after, Fault fault) { arm_for({after, fault, false}); }
    // The next connection opened after this call, counted from its start.
    void arm_opening(std::size_t after, Fault fault) { arm_for({after, fault, true}); }

    // Of the connection armed last: how many of the server's bytes had passed
    // when each request arrived, and how many passed in all.
    std::vector<std::size_t> marks() const {
        std::lock_guard guard(mutex_);
        return marks_;
    }
    std::size_t answered() const {
        std::lock_guard guard(mutex_);
        return answered_;
    }
    // Whether the armed connection was cut, or is held now.
    bool faulted() const { return faulted_; }
    bool holding() const { return holding_ > 0; }

private:
    struct Arming {
        std::size_t after;
        Fault fault;
        bool opening;
    };

    void arm_for(Arming arming) {
        std::lock_guard guard(mutex_);
        pending_ = arming;
        marks_.clear();
        answered_ = 0;
        faulted_ = false;
    }

    // The pending arming, taken by the connection that asks first.
    std::optional<Arming> claim(bool opening) {
        std::lock_guard guard(mutex_);
        if (!pending_ || pending_->opening != opening) return std::nullopt;
        return std::exchange(pending_, std::nullopt);
    }

    void mark_request() {
        std::lock_guard guard(mutex_);
        if (marks_.empty() || marks_.back() != answered_) marks_.push_back(answered_);
    }

    // How many of `got` server bytes may pass before the fault: all when none is due.
    std::size_t passing(std::size_t got, const Arming& armed) {
        std::lock_guard guard(mutex_);
        const std::size_t room = armed.after - std::min(armed.after, answered_);
        const std::size_t passed = std::min(got, room);
        answered_ += passed;
        return passed;
    }

    void pump(int client, int target) {
        std::optional<Arming> armed = claim(true);
        char buffer[16384];
        pollfd ends[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
        bool open = true;
        while (open && !threads_.stopping()) {
            if (::poll(ends, 2, 50) <= 0) continue;
            for (int side = 0; side < 2 && open; ++side) {
                if (!(ends[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t got = ::read(ends[side].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    open = false;
                    break;
                }
                const auto size = static_cast<std::size_t>(got);
                if (side == 0) {
                    if (!armed) armed = claim(false);
                    if (armed) mark_request();
                    open = send_whole(target, buffer, size);
                    continue;
                }
                const std::size_t passed = armed ? passing(size, *armed) : size;
                open = send_whole(client, buffer, passed);
                if (passed < size) {
                    fault(client, armed->fault);
                    open = false;
                }
            }
        }
        ::close(client);
        ::close(target);
    }

    void fault(int client, Fault fault) {
        faulted_ = true;
        if (fault == Fault::Cut) {
            // A close without lingering sends a reset, not an orderly end.
            const linger abort{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            return;
        }
        ++holding_;
        while (!threads_.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --holding_;
    }

    mutable std::mutex mutex_;
    std::optional<Arming> pending_;
    std::vector<std::size_t> marks_;
    std::size_t answered_ = 0;
    std::atomic<bool> faulted_{false};
    std::atomic<int> holding_{0};
    ClientThreads threads_;
};

}  // namespace ostrel_test
