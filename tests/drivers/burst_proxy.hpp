#pragma once
// A loopback proxy to a server that counts the client's bursts: the bytes a
// client sends before the server answers are one burst, so the count is the
// round trips the client waited for. Each burst may be held a while before it
// goes on, as a link with that latency would hold it.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include "stall_server.hpp"

namespace ostrel_test {

class BurstProxy {
public:
    BurstProxy(std::string host, std::uint16_t target_port,
               std::chrono::milliseconds hold = std::chrono::milliseconds(0))
        : hold_(hold),
          threads_(forward_to(std::move(host), target_port, [this](int client, int target) { pump(client, target); })) {
    }

    std::uint16_t port() const { return threads_.port(); }
    // The bursts since the last reset, over every connection.
    std::size_t bursts() const { return bursts_; }
    void reset() { bursts_ = 0; }

private:
    void pump(int client, int target) {
        char buffer[16384];
        pollfd ends[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
        // A connection's first bytes start a burst, as does each request
        // after an answer.
        bool answered = true;
        for (bool open = true; open && !threads_.stopping();) {
            if (::poll(ends, 2, 50) <= 0) continue;
            for (int side = 0; side < 2 && open; ++side) {
                if (!(ends[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t got = ::read(ends[side].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    open = false;
                    break;
                }
                if (side == 0 && answered) {
                    ++bursts_;
                    if (hold_.count() > 0) std::this_thread::sleep_for(hold_);
                }
                answered = side == 1;
                open = send_whole(ends[1 - side].fd, buffer, static_cast<std::size_t>(got));
            }
        }
        ::close(client);
        ::close(target);
    }

    std::chrono::milliseconds hold_;
    std::atomic<std::size_t> bursts_{0};
    ClientThreads threads_;
};

}  // namespace ostrel_test
