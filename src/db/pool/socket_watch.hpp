#pragma once
// A time limit for one exchange with a server whose client library blocks on
// its socket: when the limit passes, the socket is shut down, so the blocked
// read or write returns with an error instead of waiting for a server that
// stopped answering. The caller then reports the time-out and closes the
// connection, which no longer has a usable socket. The connection's close
// shuts it down the same way, at once, for the command the exchange is part
// of (free_queries::Command).
#include <atomic>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>

#include "db/free_queries/free_queries.hpp"
#include "db/pool/pool.hpp"
#include "error.hpp"

namespace ostrel_lib::db::pool {

class SocketWatch {
public:
    // No limit: nothing is timed (a free query runs as long as the server
    // runs it). `sends` says whether the exchange carries the command's
    // requests, or only opens or checks the connection.
    SocketWatch(int fd, std::optional<Clock::duration> limit,
                free_queries::Sends sends = free_queries::Sends::Requests);
    // Once it returns, the socket is never shut down by this watch.
    ~SocketWatch();
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

    // True once the limit passed and the socket was shut down.
    bool cut() const { return cut_.load(); }
    // True once the connection's close shut the socket down.
    bool closed() const { return closing_.ended(); }
    // Throws the closed error of the command the exchange is part of.
    [[noreturn]] void fail_closed() const { closing_.fail_closed(); }
    // Ends the watch; true when the socket was shut down before it ended,
    // by the limit or by the close.
    bool finish();

private:
    friend class Watchdog;
    int fd_;
    free_queries::CommandWait closing_;
    bool armed_ = false;  // guarded by the watchdog's lock
    std::multimap<Clock::time_point, SocketWatch*>::iterator position_;
    std::atomic<bool> cut_{false};
};

// Runs `exchange` on a connection's socket under `limit`. When the limit cut
// it, `broken` is set and the failure becomes kStatementTimeoutText, whatever
// the client library made of the closed socket; when the connection's close
// cut it, the command's closed text. A failure that leaves the connection
// broken (cut, lost, or its answer garbled) carries the current edit's note
// on whether its change may have been stored. The drivers that run here say
// themselves which request may store an edit (free_queries::request_may_store).
template <class Exchange>
decltype(auto) within_limit(int fd, std::optional<Clock::duration> limit, bool& broken, Exchange&& exchange) {
    SocketWatch watch(fd, limit, free_queries::Sends::MarkedRequests);
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Exchange&>>) {
            exchange();
            if (watch.finish()) broken = true;
        } else {
            auto result = exchange();
            if (watch.finish()) broken = true;
            return result;
        }
    } catch (const AppError& failure) {
        if (!watch.finish()) {
            if (broken && failure.kind() == ErrorKind::Database) free_queries::fail_connection_lost(failure);
            throw;
        }
        broken = true;
        if (watch.closed()) watch.fail_closed();
        free_queries::fail_connection_lost(AppError::database(kStatementTimeoutText));
    } catch (...) {
        if (!watch.finish()) throw;
        broken = true;
        if (watch.closed()) watch.fail_closed();
        free_queries::fail_connection_lost(AppError::database(kStatementTimeoutText));
    }
}

}  // namespace ostrel_lib::db::pool
