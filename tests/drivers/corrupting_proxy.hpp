#pragma once
// A loopback proxy to a MongoDB server that passes every wire message on
// whole, but for the reply to the first request that holds `marker`: that
// reply is changed once by `change` (bytes flipped, cut, lengths that lie)
// before it goes on, and the connection is closed after a changed reply
// when `close_after` says so, as a server that cut a reply short would.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "stall_server.hpp"

namespace ostrel_test {

using WireBytes = std::vector<std::uint8_t>;

class CorruptingProxy {
public:
    CorruptingProxy(std::string host, std::uint16_t target_port, std::string marker,
                    std::function<void(WireBytes&)> change, bool close_after)
        : marker_(std::move(marker)),
          change_(std::move(change)),
          close_after_(close_after),
          threads_(forward_to(std::move(host), target_port, [this](int client, int target) { pump(client, target); })) {
    }

    std::uint16_t port() const { return threads_.port(); }
    // Whether the marked reply went on changed, and how long it was before.
    bool changed() const { return changed_; }
    std::size_t original_size() const { return original_size_; }

private:
    // The messages whole in `pending`, taken out of it.
    static std::vector<WireBytes> whole_messages(WireBytes& pending) {
        std::vector<WireBytes> messages;
        while (pending.size() >= 4) {
            std::uint32_t length = 0;
            std::memcpy(&length, pending.data(), sizeof length);
            if (length < 4 || pending.size() < length) break;
            messages.emplace_back(pending.begin(), pending.begin() + length);
            pending.erase(pending.begin(), pending.begin() + length);
        }
        return messages;
    }

    bool holds_marker(const WireBytes& message) const {
        const std::string text(message.begin(), message.end());
        return text.find(marker_) != std::string::npos;
    }

    // A reply that goes on; false when the connection is to close after it.
    bool reply(int client, WireBytes message, bool& armed) {
        if (!armed) return send_all(client, message);
        armed = false;
        original_size_ = message.size();
        const WireBytes before = message;
        change_(message);
        changed_ = message != before;
        // A reply left whole leaves the connection as it was.
        return send_all(client, message) && !(close_after_ && changed_);
    }

    void pump(int client, int target) {
        WireBytes requests;
        WireBytes replies;
        bool armed = false;
        std::uint8_t buffer[16384];
        pollfd ends[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
        for (bool open = true; open && !threads_.stopping();) {
            if (::poll(ends, 2, 50) <= 0) continue;
            for (int side = 0; side < 2 && open; ++side) {
                if (!(ends[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t got = ::read(ends[side].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    open = false;
                    break;
                }
                WireBytes& pending = side == 0 ? requests : replies;
                pending.insert(pending.end(), buffer, buffer + got);
                for (WireBytes& message : whole_messages(pending)) {
                    if (side == 1) {
                        open = open && reply(client, std::move(message), armed);
                        continue;
                    }
                    if (!used_ && holds_marker(message)) armed = !used_.exchange(true);
                    open = open && send_all(target, message);
                }
            }
        }
        ::close(client);
        ::close(target);
    }

    static bool send_all(int fd, const WireBytes& bytes) {
        return send_whole(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    std::string marker_;
    std::function<void(WireBytes&)> change_;
    bool close_after_;
    std::atomic<bool> used_{false};
    std::atomic<bool> changed_{false};
    std::atomic<std::size_t> original_size_{0};
    ClientThreads threads_;
};

}  // namespace ostrel_test
