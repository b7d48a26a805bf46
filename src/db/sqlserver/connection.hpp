#pragma once
// Logged-in TDS clients and the driver's pool of them, on the shared pool
// core: five clients, waiters served in arrival order, idle clients used in
// turn (taken from the front, returned to the back) and checked before they
// are lent. A client that failed below the level of a server error, or that
// sits inside a transaction, is closed instead of being returned; a returned
// client resets its session on its next request, so no checkout inherits
// another's current database. Every wait has an end, except a free query's
// wait for the server to finish the user's statements.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "db/free_queries/free_queries.hpp"
#include "db/pool/pool.hpp"
#include "db/sqlserver/tds/client.hpp"

namespace ostrel_lib::db::sqlserver {

// The driver's time limits, in one place; the tests shorten them.
struct Limits {
    // Five clients, the 30 s acquire limit, the idle check before lending.
    pool::Settings pool = [] {
        pool::Settings settings;
        settings.lend_oldest_idle = true;
        return settings;
    }();
    // TCP connect, TLS, login and its reply; also a ping before lending.
    pool::Clock::duration connect_timeout = std::chrono::seconds(15);
    // Each exchange of an operation other than a free query.
    pool::Clock::duration request_timeout = std::chrono::seconds(60);
};

// Resolves, connects with no-delay and logs in before the deadline;
// AppError (Database) with the texts "TCP connect failed: {}",
// "set_nodelay failed: {}", "SQL Server handshake failed: {}", or
// pool::kConnectTimeoutText when the server did not answer in time.
std::unique_ptr<tds::Client> create_client(const tds::Settings& settings, pool::Clock::time_point deadline);

// One pooled client as the pool core sees it.
class PoolClient : public pool::Connection {
public:
    PoolClient(std::unique_ptr<tds::Client> client, pool::Clock::duration ping_limit)
        : client_(std::move(client)), ping_limit_(ping_limit) {}

    bool ping() override;
    bool reusable() override;
    bool looks_open() override;
    // The server resets the session at the start of the client's next request.
    bool reset_session() override {
        client_->reset_on_next_request();
        return true;
    }
    tds::Client& client() { return *client_; }

private:
    std::unique_ptr<tds::Client> client_;
    pool::Clock::duration ping_limit_;
};

// How long a request of a checkout may wait for the server.
enum class Wait { Limited, Unlimited };

// One checkout: the client is this operation's alone until the checkout ends.
class PooledClient {
public:
    PooledClient(pool::Lease lease, pool::Clock::duration request_limit);
    PooledClient(PooledClient&& other) noexcept
        : lease_(std::move(other.lease_)),
          request_limit_(other.request_limit_),
          held_(std::exchange(other.held_, false)) {}
    PooledClient& operator=(PooledClient&&) = delete;
    ~PooledClient();

    // The client's calls, with its errors as AppError (Database). A limited
    // request that is not answered in time leaves the client broken, so it
    // is closed when the checkout ends.
    void execute(std::string_view sql, const std::vector<tds::Param>& params, tds::ResponseHandler& handler,
                 Wait wait = Wait::Limited);
    void batch(std::string_view sql, tds::ResponseHandler& handler, Wait wait = Wait::Limited);
    bool in_transaction();
    // The link answered every request so far and holds nothing unread.
    bool looks_open() { return lease_.as<PoolClient>().looks_open(); }
    // What ends the client's wait from another thread: its socket is shut
    // down, and the client is closed when the checkout ends.
    std::function<void()> ender() { return free_queries::shut_down_socket(client().fd()); }
    // Gives the client back now rather than at the end of the scope.
    void release();

private:
    tds::Client& client() { return lease_.as<PoolClient>().client(); }
    void limit(Wait wait);

    pool::Lease lease_;
    pool::Clock::duration request_limit_;
    bool held_ = true;
};

// Builds the pool and proves it with its first login.
pool::Pool open_clients(const tds::Settings& settings, const Limits& limits);

}  // namespace ostrel_lib::db::sqlserver
