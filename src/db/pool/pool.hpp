#pragma once
// One connection pool for every SQL dialect: at most five connections, FIFO
// waiters, a 30 s acquire limit that covers opening, a ping before lending a
// connection that was idle a while or does not look open, idle and lifetime
// limits. A connection that comes back unusable (broken, or
// left inside a transaction) is closed instead of being lent again; one that
// ran a free query has its session reset first, so no later operation runs
// under what the user's statements left on it. Free queries, which may wait
// on the server without end, hold at most a share of the connections.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace ostrel_lib::db::pool {

using Clock = std::chrono::steady_clock;

struct Settings {
    std::size_t max_connections = 5;
    Clock::duration acquire_timeout = std::chrono::seconds(30);
    Clock::duration idle_timeout = std::chrono::seconds(600);
    Clock::duration max_lifetime = std::chrono::seconds(1800);
    // A connection idle for less than this is lent without a round trip when
    // it looks open; past it, or when it does not, it is pinged first.
    Clock::duration ping_after_idle = std::chrono::seconds(30);
    // Which idle connection is lent: the one returned last (it is the most
    // likely to be alive), or the one returned longest ago, so that idle
    // connections are used in turn.
    bool lend_oldest_idle = false;
    // One attempt at opening a connection (TCP connect, TLS handshake, login,
    // the first reply) ends by then; the acquire limit still bounds retries.
    Clock::duration connect_timeout = std::chrono::seconds(15);
    // A statement of any operation but a free query that has no answer by
    // then fails with kStatementTimeoutText, and its connection is closed;
    // the connection test's by the connect limit, when that is shorter.
    // Free queries run as long as the server runs them.
    Clock::duration statement_timeout = std::chrono::seconds(60);
    // At most this many connections run free queries at once. A free query
    // may wait on the server for as long as the user's statement says; the
    // connections past this share stay for pages, the tree, edits and pings.
    std::size_t max_free_query_connections = 4;
};

inline constexpr const char* kTimeoutText = "pool timed out while waiting for an open connection";
// An opener's own time-out: the server took the connection attempt but never
// answered before the acquire limit.
inline constexpr const char* kConnectTimeoutText =
    "timed out while connecting: the server did not answer the connection attempt in time";
// A free query past the settings' share; says how many run and why no more may.
std::string free_queries_full_text(const Settings& settings);
// A statement on an open connection that the server never answered.
inline constexpr const char* kStatementTimeoutText =
    "timed out waiting for the server: it did not answer in time, and the connection was closed";

// What a dialect's connection offers the pool.
class Connection {
public:
    virtual ~Connection() = default;
    // A round trip to the server; false when the connection is unusable.
    virtual bool ping() = 0;
    // Cheap local check when the connection comes back: false when it must not
    // be lent again (lost, or inside an open transaction).
    virtual bool reusable() = 0;
    // Local check before lending without a ping: true when nothing has arrived
    // on the connection since it went idle (a server that went away leaves its
    // end of the socket readable). The default asks for a ping every time.
    virtual bool looks_open() { return false; }
    // Brings the session back to the settings it had when it was opened
    // (character set, current database or search path, locks, session
    // variables); false when that failed or cannot be done, and the
    // connection must be closed instead. Runs under the statement limit.
    virtual bool reset_session() { return false; }

    // How long a statement on this connection may wait for the server; none
    // for a free query. The pool sets it each time it lends the connection.
    std::optional<Clock::duration> statement_limit() const { return statement_limit_; }
    void set_statement_limit(std::optional<Clock::duration> limit) { statement_limit_ = limit; }

private:
    std::optional<Clock::duration> statement_limit_;
};

// True when the socket has nothing to read and no error: an idle client
// connection that the server has not closed.
bool socket_is_quiet(int fd);

// Opens a new connection before the deadline; throws AppError on failure (a
// refusal by the server at once, in its words).
using Opener = std::function<std::unique_ptr<Connection>(Clock::time_point deadline)>;

class PoolCore;

// A borrowed connection; goes back to the pool when the lease ends.
class Lease {
public:
    Lease() = default;
    Lease(std::shared_ptr<PoolCore> pool, std::unique_ptr<Connection> connection, Clock::time_point opened);
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept;
    ~Lease();

    Connection& connection() const { return *connection_; }
    template <class T>
    T& as() const {
        return static_cast<T&>(*connection_);
    }
    // Closes the connection instead of returning it (after a failure that may
    // have left it in an unknown state).
    void discard() { discard_ = true; }
    // For a free query: its statements wait for the server as long as it
    // works on them. Ends with the lease.
    void without_statement_limit() { connection_->set_statement_limit(std::nullopt); }
    // For a free query: the session is reset when the connection comes back,
    // before anything else may borrow it.
    void reset_session_on_return() { reset_on_return_ = true; }
    // For the connection test: its statements wait no longer than the connect
    // limit (or the statement limit, when shorter), as the test ends the
    // opening of a connect, which the connect limit bounds whole. Ends with
    // the lease.
    void for_connection_test();

private:
    friend class PoolCore;
    void give_back();

    std::shared_ptr<PoolCore> pool_;
    std::unique_ptr<Connection> connection_;
    Clock::time_point opened_{};
    bool discard_ = false;
    bool reset_on_return_ = false;
    bool holds_free_query_share_ = false;
};

class PoolCore : public std::enable_shared_from_this<PoolCore> {
public:
    PoolCore(Opener opener, Settings settings);
    ~PoolCore();

    // Throws AppError::database(kTimeoutText) when no connection could be had
    // in time, or the opener's error.
    Lease acquire();
    // For a free query: refuses at once, with free_queries_full_text, when
    // the free queries' share of the connections is taken; otherwise as
    // acquire, with no statement limit and the session reset on return.
    Lease acquire_for_free_query();
    // Closes idle connections past their idle time or lifetime.
    void sweep();

    const Settings& settings() const { return settings_; }
    std::size_t open_connections() const;

private:
    friend class Lease;
    struct Idle {
        std::unique_ptr<Connection> connection;
        Clock::time_point opened;
        Clock::time_point idle_since;
    };

    void give_back(std::unique_ptr<Connection> connection, Clock::time_point opened, bool discard, bool reset);
    void leave_free_query_share();
    bool my_turn(std::uint64_t ticket) const;

    Opener opener_;
    Settings settings_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Idle> idle_;
    std::deque<std::uint64_t> waiting_;
    std::uint64_t next_ticket_ = 0;
    std::size_t open_ = 0;
    std::size_t free_queries_ = 0;  // leases acquire_for_free_query handed out, or is getting
};

using Pool = std::shared_ptr<PoolCore>;

// Builds a pool and proves it by opening one connection and giving it back.
Pool open_pool(Opener opener, Settings settings = {});

// Closes connections on a worker thread so no caller waits on the network.
void close_in_background(std::vector<std::unique_ptr<Connection>> connections);
// The same for a client that is no pool::Connection: `close` runs on a worker.
void close_in_background(std::function<void()> close);

}  // namespace ostrel_lib::db::pool
