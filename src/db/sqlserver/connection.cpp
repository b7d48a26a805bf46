// TCP connects under a deadline and the pooled TDS clients, apart from the
// protocol so the pool's rules read on their own.
#include "db/sqlserver/connection.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "error.hpp"

namespace ostrel_lib::db::sqlserver {

namespace {

using pool::Clock;

[[noreturn]] void refuse_connect(const std::string& error) { throw AppError::database("TCP connect failed: " + error); }

// Waits for a non-blocking connect to finish; the socket's error (0 when
// connected), or ETIMEDOUT at the deadline.
int finish_connect(int fd, Clock::time_point deadline) {
    for (;;) {
        // Recomputed on each pass, so a signal that interrupts poll does not extend the wait.
        // Rounding up keeps a remainder such as 0.4 ms as 1 ms; rounded down it would be 0 and
        // report a timeout before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return ETIMEDOUT;
        pollfd entry{fd, POLLOUT, 0};
        // The cap keeps the count within int, since a far deadline could overflow the cast and a
        // negative timeout would make poll wait forever.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return errno;
        if (ready == 0) return ETIMEDOUT;
        int error = 0;
        socklen_t length = sizeof error;
        // A socket turns ready on a failed connect as well as a finished one, so readiness alone
        // proves nothing; SO_ERROR tells the two apart.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
        return error;
    }
}

// A connected socket to one address, or -1 with `error` set.
int connect_address(const addrinfo& at, Clock::time_point deadline, int& error) {
    const int fd = ::socket(at.ai_family, at.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    error = ::connect(fd, at.ai_addr, at.ai_addrlen) == 0 ? 0 : errno;
    // An interrupted connect goes on in the background just like one in progress, so both are
    // waited for instead of calling connect again.
    if (error == EINPROGRESS || error == EINTR) error = finish_connect(fd, deadline);
    if (error != 0) {
        ::close(fd);
        return -1;
    }
    // The client's reads wait on the socket itself; its limits come from poll.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int connect_tcp(const tds::Settings& settings, Clock::time_point deadline) {
    const std::string host = settings.host == "." ? "localhost" : settings.host;
    const std::string port = std::to_string(settings.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    // EAI_SYSTEM means the reason is in errno; the other codes have their own texts.
    if (status != 0) refuse_connect(status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status));
    std::string last_error = "could not resolve to any address";
    bool timed_out = false;
    int fd = -1;
    // The addresses are tried in the resolver's order and share one deadline, so a silent first
    // address can use up the time of those after it.
    for (addrinfo* at = found; at && fd < 0 && !timed_out; at = at->ai_next) {
        int error = 0;
        fd = connect_address(*at, deadline, error);
        if (fd < 0) last_error = std::strerror(error);
        // Judged by the clock, not by the error: an ETIMEDOUT from the system before the deadline
        // still lets the next address be tried.
        timed_out = fd < 0 && Clock::now() >= deadline;
    }
    // Freed ahead of the throws below, which would otherwise leak the list.
    freeaddrinfo(found);
    if (timed_out) throw AppError::database(pool::kConnectTimeoutText);
    if (fd < 0) refuse_connect(last_error);
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        // The text is taken before close, which may overwrite errno.
        const std::string error = std::strerror(errno);
        ::close(fd);
        throw AppError::database("set_nodelay failed: " + error);
    }
    return fd;
}

}  // namespace

std::unique_ptr<tds::Client> create_client(const tds::Settings& settings, Clock::time_point deadline) {
    const int fd = connect_tcp(settings, deadline);
    // The pool answers an opening the close cut short with the closed text.
    const free_queries::CommandWait closing(free_queries::shut_down_socket(fd), free_queries::Sends::Nothing);
    try {
        return tds::Client::login(fd, settings, deadline);
    } catch (const tds::TdsError& e) {
        // The same text as a timeout while connecting, so callers see one message whichever phase
        // ran out of time.
        if (e.kind() == tds::ErrorKind::Timeout) throw AppError::database(pool::kConnectTimeoutText);
        throw AppError::database(std::string("SQL Server handshake failed: ") + e.what());
    }
}

// ---- PoolClient -----------------------------------------------------------------

bool PoolClient::ping() {
    if (client_->broken()) return false;
    // This limit stays on the client after the ping; PooledClient::limit replaces it before each
    // request of a checkout.
    client_->set_request_limit(ping_limit_);
    const free_queries::CommandWait closing(free_queries::shut_down_socket(client_->fd()),
                                            free_queries::Sends::Nothing);
    try {
        tds::ResponseHandler none;
        client_->execute("SELECT 1", {}, none);
        return true;
    } catch (const tds::TdsError&) {
        return false;
    }
}

bool PoolClient::reusable() { return !client_->broken() && !client_->in_transaction(); }

bool PoolClient::looks_open() { return !client_->broken() && pool::socket_is_quiet(client_->fd()); }

// ---- PooledClient ---------------------------------------------------------------

PooledClient::PooledClient(pool::Lease lease, Clock::duration request_limit)
    : lease_(std::move(lease)), request_limit_(request_limit) {}

PooledClient::~PooledClient() { release(); }

void PooledClient::release() {
    if (!held_) return;
    // Cleared first, so the destructor does nothing after an explicit release. A moved-from
    // checkout has it false already and never touches its lease.
    held_ = false;
    // Must precede the next line: the client is reached through the lease, which is replaced there
    // by an empty one.
    client().reset_on_next_request();
    lease_ = pool::Lease();
}

void PooledClient::limit(Wait wait) {
    // nullopt lifts the limit, including one left by a ping or an earlier request.
    client().set_request_limit(wait == Wait::Limited ? std::optional(request_limit_) : std::nullopt);
}

void PooledClient::execute(std::string_view sql, const std::vector<tds::Param>& params, tds::ResponseHandler& handler,
                           Wait wait) {
    limit(wait);
    const free_queries::CommandWait closing(ender(), free_queries::Sends::Requests);
    try {
        client().execute(sql, params, handler);
    } catch (const tds::TdsError& e) {
        // Checked before the error is translated, because a wait ended from another thread
        // surfaces here as an ordinary TdsError.
        if (closing.ended()) closing.fail_closed();
        throw AppError::database(e.what());
    }
}

void PooledClient::batch(std::string_view sql, tds::ResponseHandler& handler, Wait wait) {
    limit(wait);
    const free_queries::CommandWait closing(ender(), free_queries::Sends::Requests);
    try {
        client().batch(sql, handler);
    } catch (const tds::TdsError& e) {
        if (closing.ended()) closing.fail_closed();
        throw AppError::database(e.what());
    }
}

bool PooledClient::in_transaction() { return client().in_transaction(); }

// ---- the pool -------------------------------------------------------------------

pool::Pool open_clients(const tds::Settings& settings, const Limits& limits) {
    // The opener outlives this call and may be copied, so it shares ownership of a copy instead of
    // referring to the caller's settings.
    auto shared = std::make_shared<const tds::Settings>(settings);
    const Clock::duration connect_timeout = limits.connect_timeout;
    pool::Opener opener = [shared, connect_timeout](Clock::time_point deadline) -> std::unique_ptr<pool::Connection> {
        // Counted from each opening, not from the pool's creation. With a 15 s connect timeout, a
        // caller's deadline 30 s away gives 15 s, and one 5 s away gives 5 s.
        const auto own = Clock::now() + connect_timeout;
        return std::make_unique<PoolClient>(create_client(*shared, std::min(deadline, own)), connect_timeout);
    };
    return pool::open_pool(std::move(opener), limits.pool);
}

}  // namespace ostrel_lib::db::sqlserver
