#pragma once
// Logged-in TDS clients and the driver's pool of them: five permits served
// in arrival order, idle clients taken from the front and returned to the
// back, no test before use and no time limits. A client that failed below
// the level of a server error, or that sits inside a transaction, is closed
// instead of being returned; a returned client resets its session on its
// next request, so no checkout inherits another's current database.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "db/sqlserver/tds/client.hpp"

namespace ostrel_lib::db::sqlserver {

inline constexpr std::size_t kPoolPermits = 5;

// Resolves, connects with no-delay and logs in; AppError (Database) with the
// texts "TCP connect failed: {}", "set_nodelay failed: {}" or
// "SQL Server handshake failed: {}".
std::unique_ptr<tds::Client> create_client(const tds::Settings& settings);

class ClientPool;

// One checkout: the client is this operation's alone until the checkout ends.
class PooledClient {
public:
    PooledClient(std::shared_ptr<ClientPool> pool, std::unique_ptr<tds::Client> client);
    PooledClient(PooledClient&&) noexcept = default;
    PooledClient& operator=(PooledClient&&) = delete;
    ~PooledClient();

    // The client's calls, with its errors as AppError (Database).
    void execute(std::string_view sql, const std::vector<tds::Param>& params, tds::ResponseHandler& handler);
    void batch(std::string_view sql, tds::ResponseHandler& handler);
    // Gives the client back now rather than at the end of the scope.
    void release();

private:
    std::shared_ptr<ClientPool> pool_;
    std::unique_ptr<tds::Client> client_;
};

class ClientPool : public std::enable_shared_from_this<ClientPool> {
public:
    ClientPool(tds::Settings settings, std::unique_ptr<tds::Client> first);

    PooledClient acquire();
    // How many clients exist now (idle and lent), for the tests.
    std::size_t open_clients() const;

private:
    friend class PooledClient;
    void give_back(std::unique_ptr<tds::Client> client);
    void release_permit();

    const tds::Settings settings_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<tds::Client>> idle_;
    std::deque<std::uint64_t> waiting_;
    std::uint64_t next_ticket_ = 0;
    std::size_t permits_ = kPoolPermits;
    std::size_t open_ = 0;
};

}  // namespace ostrel_lib::db::sqlserver
