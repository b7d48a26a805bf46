#pragma once
// The one owner of a free query's life. A free query has no time limit (a
// blocking pop, a subscription, a long sleep, a recursion without end): it
// holds a worker, a server session and, where the driver has a pool, a
// pooled connection for as long as the server lets it. Each one holds a seat
// among the process's free queries and, where the driver has a pool, the
// pool's free-query share, so the commands that end by themselves always find
// a worker and a connection; and closing its connection ends it. Every
// driver's `execute_query` runs as a FreeQuery, and supplies only how its own
// wait is ended (its socket shut down, its loop woken, its statement
// interrupted).
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <type_traits>

#include "db/pool/pool.hpp"
#include "error.hpp"
#include "runtime.hpp"

namespace ostrel_lib::db::free_queries {

// What a free query ended by its connection's close answers.
inline constexpr const char* kConnectionClosedText = "the connection was closed while the query was running";

class FreeQuery;

// The free queries of one open connection (one driver).
class FreeQueries {
public:
    // Ends every running free query and refuses every later one.
    void end_all();

private:
    friend class FreeQuery;
    std::mutex mutex_;
    std::set<FreeQuery*> running_;
    bool closed_ = false;
};

// One free query, from the start of `execute_query` to its answer. Whatever
// road it leaves by, its seat and its share of the pool are given back.
class FreeQuery {
public:
    // Takes a seat among the process's free queries: throws
    // AppError::database(runtime::kTooManyFreeQueriesText) when none is
    // left, and AppError::database(kConnectionClosedText) once the
    // connection is closed.
    explicit FreeQuery(FreeQueries& owner);
    ~FreeQuery();
    FreeQuery(const FreeQuery&) = delete;
    FreeQuery& operator=(const FreeQuery&) = delete;

    // A connection of `pool` within its free-query share
    // (pool::PoolCore::acquire_for_free_query); the share goes back with
    // the lease. An `end` is only registered during `wait`, so none reaches
    // the connection once it is given back and lent to another operation.
    pool::Lease lease(pool::PoolCore& pool) const { return pool.acquire_for_free_query(); }

    // True once the connection's close ended this query; it stays true. Cheap
    // enough to ask between statements and from a library's progress callback.
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    // Throws AppError::database(kConnectionClosedText) once ended.
    void refuse_if_ended() const;

    // Runs `work`, which waits on what `end` ends: the connection's close
    // calls `end` (at most once, from another thread, and never after this
    // returns). Once the query is ended, whatever `work` answered or threw,
    // the answer is kConnectionClosedText: a statement that went on after the
    // close must not report success on a closed connection.
    template <class Work>
    decltype(auto) wait(std::function<void()> end, Work&& work) {
        const Ender ender(*this, std::move(end));
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                refuse_if_ended();
            } else {
                decltype(auto) answer = work();
                refuse_if_ended();
                return answer;
            }
        } catch (...) {
            refuse_if_ended();
            throw;
        }
    }

private:
    friend class FreeQueries;
    // `end` registered for the length of one wait; refuses when already ended.
    class Ender {
    public:
        Ender(FreeQuery& query, std::function<void()> end);
        ~Ender();
        Ender(const Ender&) = delete;
        Ender& operator=(const Ender&) = delete;

    private:
        FreeQuery& query_;
    };

    // Called by FreeQueries::end_all under its lock.
    void end();

    FreeQueries& owner_;
    const runtime::FreeQuerySeat seat_;
    std::atomic<bool> ended_{false};
    std::function<void()> end_;  // under owner_.mutex_
};

// An `end` for a query that waits on a socket: shuts it down both ways.
std::function<void()> shut_down_socket(int fd);

}  // namespace ostrel_lib::db::free_queries
