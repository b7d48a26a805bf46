#pragma once
// One connection to a Redis server: TCP, TLS when the URL asks for it (the
// system's trusted roots, host name checked), AUTH and SELECT done before it
// is handed out. Commands go as argument arrays, one at a time or pipelined.
// Every wait on the server is bounded by the limits below, but for the free
// queries' replies, which may block as long as the server lets them. The
// limits are deadlines: a server that sends a byte now and then does not
// hold an operation past them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/redis/resp/reader.hpp"
#include "db/results/reply.hpp"
#include "db/redis/url.hpp"

namespace ostrel_lib::db::redis {

// A failure to connect, to read or to write, with the client's description,
// and how far the connection had come: no link at all, a link on which the
// plain probe got no answer, or a session the server answered.
struct ClientError : std::runtime_error {
    enum class Stage { Link, Probe, Session };
    explicit ClientError(const std::string& text, Stage at = Stage::Session, bool late = false)
        : std::runtime_error(text), stage(at), timed_out(late) {}
    Stage stage;
    // The server took the bytes but did not answer within the limit.
    bool timed_out;
};

using Clock = std::chrono::steady_clock;

// How long the driver waits on a server that stops answering.
struct WaitLimits {
    // TCP connect, TLS handshake, the plain probe, AUTH and SELECT together.
    Clock::duration connect = std::chrono::seconds(15);
    // Every reply of one operation on an open connection together (each
    // operation opens its own); past it the connection is given up.
    Clock::duration reply = std::chrono::seconds(60);
    // What one console reply may hold in memory (resp::Limits); tests shrink it.
    std::uint64_t reply_bytes = results::kReplyLimitBytes;
};

inline constexpr const char* kReplyTimeoutText = "timed out: the server stopped answering";

// Ends the waits of one connection from another thread, also while it is
// still opening: a server that stops answering can hold the TCP connect, the
// TLS handshake and AUTH as long as it holds a reply. The socket the
// connection waits on now is shut down, and so is every one it opens later.
class EndSwitch {
public:
    void end();
    bool ended() const;
    // The socket the connection waits on from now; false, with the socket
    // shut down, once ended.
    bool attach(int fd);
    // Before the socket is closed, so a descriptor number used again is never shut down.
    void detach(int fd);

private:
    mutable std::mutex mutex_;
    int fd_ = -1;
    bool ended_ = false;
};

// PlainFirst sends a PING without credentials before AUTH: what answers
// without TLS can take the password in plain; what does not never sees it.
enum class Probe { None, PlainFirst };

class RedisConnection {
public:
    // Throws ClientError, also when the deadline passes first; an error reply
    // to AUTH or SELECT is one too. The connection comes back waiting at most
    // `reply_limit` for each reply. Once `end` (when given) is ended, every
    // wait fails at once, from the TCP connect on.
    static std::unique_ptr<RedisConnection> open(const ParsedUrl& url, Probe probe, Clock::time_point deadline,
                                                 Clock::duration reply_limit, std::shared_ptr<EndSwitch> end = nullptr);
    ~RedisConnection();
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;

    // Sends one command and reads its reply; error replies come back as
    // values of the kind Error. Throws ClientError when the link fails.
    resp::Value command(const std::vector<std::string>& args);
    // Sends every command at once and reads their replies in order.
    std::vector<resp::Value> pipeline(const std::vector<std::vector<std::string>>& commands);
    // Replies may take as long as the server needs (a blocking command).
    void wait_without_limit();
    // A reply whose text would pass `bytes` is refused while it is read, with
    // the reply budget's AppError, before the rest of it is taken in.
    void limit_reply_bytes(std::uint64_t bytes) { reader_.limit_reply_bytes(bytes); }

private:
    struct Link;
    explicit RedisConnection(std::unique_ptr<Link> link);
    void send(const std::string& bytes);
    resp::Value receive();
    // After a failure of the link the reply stream is out of step: every
    // later command fails at once instead of reading another's reply.
    void check_usable() const;

    std::unique_ptr<Link> link_;
    resp::Reader reader_;
    bool broken_ = false;
};

}  // namespace ostrel_lib::db::redis
