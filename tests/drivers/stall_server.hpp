#pragma once
// Loopback peers for the time-limit tests. `UnreachablePort` never completes
// a connection. `SilentServer` accepts connections and reads what arrives
// but never answers. `StallProxy` forwards
// bytes to a real server until `stall()`, after which nothing passes in either
// direction until `resume()`: a server that stopped answering mid-session,
// without stopping the shared test server that other tests use in parallel.
// After `trickle(every)` the server's bytes reach the client one at a time,
// `every` apart: a server that answers, but slower than any limit. After
// `reset_replies_after(n)` each connection is reset once the server's first
// n bytes passed, and after `garble_first_reply_byte()` the first byte each
// connection's server sends arrives with bits flipped ("-" becomes "w"): a
// link that breaks, and a peer that does not speak the protocol.
// `ClientThreads` is the listener and the threads every such peer serves its
// clients on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ostrel_test {

// A TCP connection to an IPv4 address, or -1.
inline int connect_tcp(const std::string& host, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Sends all of `size` bytes, however the kernel splits them; false once the
// peer is gone. A peer that closed must not end the test with SIGPIPE.
inline bool send_whole(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::send(fd, data, size, MSG_NOSIGNAL);
        if (wrote <= 0) return false;
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

class LoopbackListener {
public:
    LoopbackListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener() { close(); }

    std::uint16_t port() const { return port_; }
    // The next client, or -1 once closed; wakes every 50 ms to see a close.
    int accept_client() {
        while (fd_ >= 0) {
            pollfd waiting{fd_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) > 0 && (waiting.revents & POLLIN)) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client >= 0) return client;
            }
        }
        return -1;
    }
    void close() {
        const int fd = fd_.exchange(-1);
        if (fd >= 0) ::close(fd);
    }

private:
    std::atomic<int> fd_{-1};
    std::uint16_t port_ = 0;
};

// A loopback listener with a thread that accepts its clients: each one goes
// to `on_client` on that thread, which may `start` work on a thread of its
// own. At its end the listener closes, `stopping()` turns true for the work
// to see, and every thread is waited for. Declared as its owner's last
// member, it starts once the rest of the owner is built and ends first.
class ClientThreads {
public:
    using OnClient = std::function<void(int client, ClientThreads& threads)>;

    explicit ClientThreads(OnClient on_client) : on_client_(std::move(on_client)), acceptor_([this] { accept(); }) {}
    ~ClientThreads() {
        stopping_ = true;
        listener_.close();
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (auto& thread : started_) thread.join();
    }
    ClientThreads(const ClientThreads&) = delete;
    ClientThreads& operator=(const ClientThreads&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    bool stopping() const { return stopping_; }
    void start(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        started_.emplace_back(std::move(work));
    }

private:
    void accept() {
        for (int client; (client = listener_.accept_client()) >= 0;) on_client_(client, *this);
    }

    OnClient on_client_;
    LoopbackListener listener_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::thread> started_;
    std::thread acceptor_;
};

// Gives each client a connection of its own to the server at `host`:`port`
// and starts `pump(client, target)` on them; a client is closed at once when
// the server cannot be reached.
inline ClientThreads::OnClient forward_to(std::string host, std::uint16_t port,
                                          std::function<void(int client, int target)> pump) {
    return [host = std::move(host), port, pump = std::move(pump)](int client, ClientThreads& threads) {
        const int target = connect_tcp(host, port);
        if (target < 0) {
            ::close(client);
            return;
        }
        threads.start([pump, client, target] { pump(client, target); });
    };
}

// A loopback port whose accept queue is full: a connection attempt neither
// completes nor fails, as with a host that drops the packets.
class UnreachablePort {
public:
    UnreachablePort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // A backlog of 0 holds one connection; it is made here and never accepted.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 0) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(address.sin_port);
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&address), length) != 0)
            throw std::runtime_error("cannot fill the accept queue");
    }
    UnreachablePort(const UnreachablePort&) = delete;
    UnreachablePort& operator=(const UnreachablePort&) = delete;
    ~UnreachablePort() {
        ::close(filler_);
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};

class SilentServer {
public:
    std::uint16_t port() const { return threads_.port(); }
    // How many connections were accepted so far.
    int accepted() const { return accepted_; }

private:
    void read_until_closed(int client) const {
        char buffer[4096];
        while (!threads_.stopping()) {
            pollfd waiting{client, POLLIN, 0};
            if (::poll(&waiting, 1, 50) > 0 && ::read(client, buffer, sizeof buffer) <= 0) break;
        }
        ::close(client);
    }

    std::atomic<int> accepted_{0};
    ClientThreads threads_{[this](int client, ClientThreads& threads) {
        ++accepted_;
        threads.start([this, client] { read_until_closed(client); });
    }};
};

class StallProxy {
public:
    StallProxy(std::string host, std::uint16_t target_port)
        : threads_(forward_to(std::move(host), target_port, [this](int client, int target) { pump(client, target); })) {
    }
    std::uint16_t port() const { return threads_.port(); }
    // From now on no byte passes, and new connections are accepted but stay
    // silent, as with a stopped server process.
    void stall() { stalled_ = true; }
    void resume() {
        stalled_ = false;
        trickle_ms_ = 0;
    }
    void trickle(std::chrono::milliseconds every) { trickle_ms_ = static_cast<int>(every.count()); }
    void reset_replies_after(int bytes) { reset_after_ = bytes; }
    void garble_first_reply_byte() { garble_ = true; }
    // While stalled: how many connections have bytes waiting at the proxy,
    // from either side (a request held, or a new connection's opening).
    int held() const { return held_; }

private:
    // Moves bytes both ways until either side closes or the proxy ends.
    void pump(int client, int target) {
        char buffer[16384];
        pollfd ends[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
        std::size_t replied = 0;
        bool holding = false;
        const auto hold = [&](bool now) {
            if (now != holding) held_ += now ? 1 : -1;
            holding = now;
        };
        while (!threads_.stopping()) {
            if (stalled_) {
                hold(::poll(ends, 2, 0) > 0 && ((ends[0].revents | ends[1].revents) & POLLIN));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            hold(false);
            if (::poll(ends, 2, 50) <= 0) continue;
            bool closed = false;
            for (int side = 0; side < 2 && !closed; ++side) {
                if (!(ends[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const int pause_ms = side == 1 ? trickle_ms_.load() : 0;
                const ssize_t got = ::read(ends[side].fd, buffer, pause_ms > 0 ? 1 : sizeof buffer);
                if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
                if (side == 1 && got > 0 && reply_fault(client, buffer, static_cast<std::size_t>(got), replied)) {
                    closed = true;
                    break;
                }
                closed = got <= 0 || !send_whole(ends[1 - side].fd, buffer, static_cast<std::size_t>(got));
            }
            if (closed) break;
        }
        hold(false);
        ::close(client);
        ::close(target);
    }

    // Applies the faults to `got` bytes of the server's on their way to the
    // client; true once the client's side is to be reset instead.
    bool reply_fault(int client, char* data, std::size_t got, std::size_t& replied) {
        if (garble_ && replied == 0) data[0] = static_cast<char>(data[0] ^ 0x5A);
        const int reset_after = reset_after_;
        if (reset_after >= 0 && replied + got >= static_cast<std::size_t>(reset_after)) {
            send_whole(client, data, static_cast<std::size_t>(reset_after) - replied);
            // A close without lingering sends a reset, not an orderly end.
            const linger abort{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            return true;
        }
        replied += got;
        return false;
    }

    std::atomic<bool> stalled_{false};
    std::atomic<int> trickle_ms_{0};
    std::atomic<int> held_{0};
    std::atomic<int> reset_after_{-1};
    std::atomic<bool> garble_{false};
    ClientThreads threads_;
};

}  // namespace ostrel_test
