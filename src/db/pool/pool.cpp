// The pool's leases, waiters and sweeps, and the background closes that
// must finish before the libraries' exit handlers run.
#include "db/pool/pool.hpp"

#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "db/free_queries/free_queries.hpp"
#include "invariant.hpp"
#include "runtime.hpp"

namespace ostrel_lib::db::pool {
namespace {

// One background sweeper for every pool: pools register weakly, so the
// sweeper never keeps a pool alive.
class Sweeper {
public:
    // The thread starts with the first pool and is detached; `started_`, guarded by the mutex,
    // keeps it to one.
    void watch(const std::shared_ptr<PoolCore>& pool) {
        std::lock_guard guard(mutex_);
        pools_.push_back(pool);
        if (!started_) {
            started_ = true;
            std::thread([this] { loop(); }).detach();
        }
    }

private:
    void loop() {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(30));
            std::vector<std::shared_ptr<PoolCore>> alive;
            {
                // The lock covers only the list: expired pools are dropped and live ones pinned in
                // `alive`. Sweeping happens after it is released, so a slow sweep does not block
                // `watch`.
                std::lock_guard guard(mutex_);
                std::erase_if(pools_, [&](const std::weak_ptr<PoolCore>& weak) {
                    auto pool = weak.lock();
                    if (!pool) return true;
                    alive.push_back(std::move(pool));
                    return false;
                });
            }
            for (auto& pool : alive) pool->sweep();
        }
    }

    std::mutex mutex_;
    std::vector<std::weak_ptr<PoolCore>> pools_;
    bool started_ = false;
};

// Never deleted, because the detached thread may still use it while the process exits.
Sweeper& sweeper() {
    static Sweeper* instance = new Sweeper();
    return *instance;
}

// Closes still running when the process ends must finish before the
// libraries' exit handlers tear down what a close still uses (OpenSSL's
// cleanup under a TLS shutdown crashed the process on its way out). The wait
// is registered after OpenSSL has registered its own handler, so it runs
// first; it gives up after a while so a hung server cannot hold the exit.
constexpr auto kExitCloseLimit = std::chrono::seconds(5);

class BackgroundCloses {
public:
    void started() {
        // Exit handlers run in reverse order of registration, so OpenSSL has to be initialised
        // before this one is added.
        std::call_once(registered_, [] {
            OPENSSL_init_ssl(0, nullptr);
            std::atexit([] { background_closes().wait_for_all(); });
        });
        std::lock_guard guard(mutex_);
        ++running_;
    }

    void finished() {
        std::lock_guard guard(mutex_);
        --running_;
        idle_.notify_all();
    }

    static BackgroundCloses& background_closes() {
        static auto* instance = new BackgroundCloses();
        return *instance;
    }

private:
    void wait_for_all() {
        std::unique_lock guard(mutex_);
        // Returns at once when nothing is running, otherwise when the count reaches zero or the
        // limit passes.
        idle_.wait_for(guard, kExitCloseLimit, [this] { return running_ == 0; });
    }

    std::once_flag registered_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

}  // namespace

void close_in_background(std::vector<std::unique_ptr<Connection>> connections) {
    if (connections.empty()) return;
    // std::function needs a callable that can be copied, and a vector of unique_ptr cannot be,
    // hence the shared pointer. `clear` destroys the connections inside the task, before it is
    // counted as finished.
    auto shared = std::make_shared<std::vector<std::unique_ptr<Connection>>>(std::move(connections));
    close_in_background([shared] { shared->clear(); });
}

void close_in_background(std::function<void()> close) {
    auto& closes = BackgroundCloses::background_closes();
    // Counted before the task is spawned, so the exit wait also sees a close that is queued but
    // has not begun.
    closes.started();
    runtime::spawn([close = std::move(close), &closes] {
        close();
        closes.finished();
    });
}

std::string free_queries_full_text(const Settings& settings) {
    return "too many queries are running on this connection: at most " +
           std::to_string(settings.max_free_query_connections) +
           " run at once, so that its other pooled connections stay free for browsing and editing; wait until one "
           "ends, or disconnect to end them";
}

// ---- Lease ------------------------------------------------------------------

Lease::Lease(std::shared_ptr<PoolCore> pool, std::unique_ptr<Connection> connection, Clock::time_point opened)
    : pool_(std::move(pool)), connection_(std::move(connection)), opened_(opened) {}

// Whatever this lease still holds goes back first. The moved-from lease has a null `pool_`, so its
// destructor returns nothing, although its flags stay set.
Lease& Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        give_back();
        pool_ = std::move(other.pool_);
        connection_ = std::move(other.connection_);
        opened_ = other.opened_;
        discard_ = other.discard_;
        reset_on_return_ = other.reset_on_return_;
        holds_free_query_share_ = other.holds_free_query_share_;
    }
    return *this;
}

Lease::~Lease() { give_back(); }

void Lease::for_connection_test() {
    const Settings& settings = pool_->settings();
    // The shorter limit wins: 30 s for statements and 10 s for connecting give 10 s. It lasts
    // until `acquire` sets the usual limit for the next borrower.
    connection_->set_statement_limit(std::min(settings.statement_timeout, settings.connect_timeout));
}

// Does nothing on an empty or moved-from lease. The connection goes back before the free query's
// share is left, and `pool_` is released last, as that may destroy the pool.
void Lease::give_back() {
    if (pool_ && connection_) pool_->give_back(std::move(connection_), opened_, discard_, reset_on_return_);
    if (pool_ && holds_free_query_share_) pool_->leave_free_query_share();
    pool_.reset();
}

// ---- PoolCore ---------------------------------------------------------------

bool socket_is_quiet(int fd) {
    if (fd < 0) return false;
    pollfd entry{fd, POLLIN | POLLPRI, 0};
    // A zero timeout makes this a glance, not a wait. Pending bytes, end of stream or a hang-up
    // give 1 and a failed poll gives -1; neither counts as quiet.
    return ::poll(&entry, 1, 0) == 0;
}

PoolCore::PoolCore(Opener opener, Settings settings) : opener_(std::move(opener)), settings_(settings) {}

// A lease holds a shared pointer to the pool, so none is out when this runs and the idle
// connections are all that is left to close.
PoolCore::~PoolCore() {
    std::vector<std::unique_ptr<Connection>> closing;
    for (auto& idle : idle_) closing.push_back(std::move(idle.connection));
    close_in_background(std::move(closing));
}

std::size_t PoolCore::open_connections() const {
    std::lock_guard guard(mutex_);
    // `open_` counts idle and lent connections and also those still being opened.
    return open_;
}

// Call with `mutex_` held. Tickets are served in order: the front one may go once a connection is
// idle or there is room to open another.
bool PoolCore::my_turn(std::uint64_t ticket) const {
    return !waiting_.empty() && waiting_.front() == ticket && (!idle_.empty() || open_ < settings_.max_connections);
}

Lease PoolCore::acquire() {
    // One deadline covers both waiting and opening: with a 10 s timeout, 4 s spent in the queue
    // leave 6 s for the opener.
    const auto deadline = Clock::now() + settings_.acquire_timeout;
    // Registered before the pool's lock is taken: the close takes its own
    // lock first, then this one to wake the waiters.
    const free_queries::CommandWait closing(
        [this] {
            std::lock_guard guard(mutex_);
            changed_.notify_all();
        },
        free_queries::Sends::Nothing);
    std::unique_lock guard(mutex_);
    std::uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    for (;;) {
        // The predicate is tested once more at the deadline, so a turn that comes just then is
        // still taken.
        const bool turn = changed_.wait_until(guard, deadline, [&] { return closing.ended() || my_turn(ticket); });
        if (!turn || closing.ended()) {
            // A ticket left in the queue would block those behind it for good. Waiters are all
            // woken because only the new front one can proceed, and a single wake-up might reach
            // another.
            std::erase(waiting_, ticket);
            changed_.notify_all();
            if (closing.ended()) {
                // Unlocked first, so that `fail_closed` does not run under the pool's mutex.
                guard.unlock();
                closing.fail_closed();
            }
            throw AppError::database(kTimeoutText);
        }
        if (!idle_.empty()) {
            Idle idle;
            if (settings_.lend_oldest_idle) {
                // Returned connections join at the back, so the front has been idle longest.
                // Lending from the back lets the surplus ones age until the sweep closes them.
                idle = std::move(idle_.front());
                idle_.pop_front();
            } else {
                idle = std::move(idle_.back());
                idle_.pop_back();
            }
            // The check may wait on the network, so it runs unlocked. The ticket stays at the
            // front meanwhile and the connection stays counted in `open_`, so nobody overtakes and
            // the limit holds.
            guard.unlock();
            const bool fresh = Clock::now() - idle.idle_since < settings_.ping_after_idle;
            // With `ping_after_idle` at 30 s, a connection idle for 5 s passes on `looks_open`
            // alone; one idle for 45 s, or one that looks closed, must answer a ping.
            if ((fresh && idle.connection->looks_open()) || idle.connection->ping()) {
                guard.lock();
                std::erase(waiting_, ticket);
                changed_.notify_all();
                idle.connection->set_statement_limit(settings_.statement_timeout);
                // The original opening time travels along, so lending does not extend
                // `max_lifetime`.
                return Lease(shared_from_this(), std::move(idle.connection), idle.opened);
            }
            idle.connection.reset();  // a dead connection: closing it costs no wait
            guard.lock();
            --open_;
            continue;  // still first in line
        }
        // The place is reserved before unlocking, or two threads could both see the last free one.
        // A failed opening gives it back below.
        ++open_;
        OSTREL_ASSERT(open_ <= settings_.max_connections, "a pool opens at most its settings' connections");
        // The ticket leaves before the slow opening, so the next waiter can open at the same time:
        // with a limit of 5 and 3 open, two may connect side by side.
        std::erase(waiting_, ticket);
        changed_.notify_all();
        guard.unlock();
        try {
            auto connection = opener_(deadline);
            connection->set_statement_limit(settings_.statement_timeout);
            return Lease(shared_from_this(), std::move(connection), Clock::now());
        } catch (...) {
            guard.lock();
            --open_;
            changed_.notify_all();
            guard.unlock();
            // The opening failed because the close cut it short.
            if (closing.ended()) closing.fail_closed();
            throw;
        }
    }
}

Lease PoolCore::acquire_for_free_query() {
    {
        std::lock_guard guard(mutex_);
        // The share is taken before queueing, so free queries still waiting for a connection count
        // too, and one over the limit is refused at once.
        if (free_queries_ >= settings_.max_free_query_connections)
            throw AppError::database(free_queries_full_text(settings_));
        ++free_queries_;
    }
    Lease lease;
    try {
        lease = acquire();
    } catch (...) {
        leave_free_query_share();
        throw;
    }
    // Set first: from here the lease's destructor leaves the share, even if a later step throws.
    lease.holds_free_query_share_ = true;
    lease.without_statement_limit();
    lease.reset_session_on_return();
    return lease;
}

void PoolCore::leave_free_query_share() {
    std::lock_guard guard(mutex_);
    OSTREL_ASSERT(free_queries_ > 0, "a free query's share is left only by the lease that took it");
    --free_queries_;
}

void PoolCore::give_back(std::unique_ptr<Connection> connection, Clock::time_point opened, bool discard, bool reset) {
    // `reusable` is asked last, only for a connection that is neither discarded nor past its
    // lifetime.
    bool keep = !discard && Clock::now() - opened < settings_.max_lifetime && connection->reusable();
    if (keep && reset) {
        // A free query ran without a limit; restoring it first keeps the reset from running
        // unbounded.
        connection->set_statement_limit(settings_.statement_timeout);
        try {
            keep = connection->reset_session();
        } catch (...) {
            keep = false;  // given back from a destructor: the failure only closes it
        }
    }
    // Taken after the reset, so idle time starts when the connection is really free.
    const auto now = Clock::now();
    if (!keep) {
        std::vector<std::unique_ptr<Connection>> closing;
        closing.push_back(std::move(connection));
        close_in_background(std::move(closing));
    }
    std::lock_guard guard(mutex_);
    if (keep) {
        idle_.push_back({std::move(connection), opened, now});
    } else {
        // The place is free as soon as the close is handed over, without waiting for it to end.
        --open_;
    }
    changed_.notify_all();
}

void PoolCore::sweep() {
    const auto now = Clock::now();
    std::vector<std::unique_ptr<Connection>> closing;
    {
        std::lock_guard guard(mutex_);
        for (auto it = idle_.begin(); it != idle_.end();) {
            // Both ages are tested, so a connection in frequent use is still retired here once it
            // is found idle past `max_lifetime`.
            if (now - it->idle_since > settings_.idle_timeout || now - it->opened > settings_.max_lifetime) {
                closing.push_back(std::move(it->connection));
                it = idle_.erase(it);
                --open_;
            } else {
                ++it;
            }
        }
        if (!closing.empty()) changed_.notify_all();
    }
    // Closing is started outside the lock; an empty list is ignored there.
    close_in_background(std::move(closing));
}

Pool open_pool(Opener opener, Settings settings) {
    // Leases call `shared_from_this`, so the pool has to live in a shared pointer.
    auto pool = std::make_shared<PoolCore>(std::move(opener), settings);
    { Lease first = pool->acquire(); }
    // Reached only if the first connection opened: a failure throws from `acquire`, and the pool
    // is never watched. Otherwise that connection is already back for the first caller.
    sweeper().watch(pool);
    return pool;
}

}  // namespace ostrel_lib::db::pool
