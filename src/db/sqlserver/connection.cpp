#include "db/sqlserver/connection.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "error.hpp"

namespace ostrel_lib::db::sqlserver {

namespace {

int connect_tcp(const tds::Settings& settings) {
    const std::string host = settings.host == "." ? "localhost" : settings.host;
    const std::string port = std::to_string(settings.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (status != 0)
        throw AppError::database(std::string("TCP connect failed: ") +
                                 (status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status)));
    std::string last_error = "could not resolve to any address";
    int fd = -1;
    for (addrinfo* at = found; at && fd < 0; at = at->ai_next) {
        fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) {
            last_error = std::strerror(errno);
            continue;
        }
        int result;
        do result = ::connect(fd, at->ai_addr, at->ai_addrlen);
        while (result != 0 && errno == EINTR);
        if (result != 0) {
            last_error = std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) throw AppError::database("TCP connect failed: " + last_error);
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        const std::string error = std::strerror(errno);
        ::close(fd);
        throw AppError::database("set_nodelay failed: " + error);
    }
    return fd;
}

}  // namespace

std::unique_ptr<tds::Client> create_client(const tds::Settings& settings) {
    const int fd = connect_tcp(settings);
    try {
        return tds::Client::login(fd, settings);
    } catch (const tds::TdsError& e) {
        throw AppError::database(std::string("SQL Server handshake failed: ") + e.what());
    }
}

// ---- PooledClient ---------------------------------------------------------------

PooledClient::PooledClient(std::shared_ptr<ClientPool> pool, std::unique_ptr<tds::Client> client)
    : pool_(std::move(pool)), client_(std::move(client)) {}

PooledClient::~PooledClient() { release(); }

void PooledClient::release() {
    if (pool_) pool_->give_back(std::move(client_));
    pool_.reset();
}

void PooledClient::execute(std::string_view sql, const std::vector<tds::Param>& params, tds::ResponseHandler& handler) {
    try {
        client_->execute(sql, params, handler);
    } catch (const tds::TdsError& e) {
        throw AppError::database(e.what());
    }
}

void PooledClient::batch(std::string_view sql, tds::ResponseHandler& handler) {
    try {
        client_->batch(sql, handler);
    } catch (const tds::TdsError& e) {
        throw AppError::database(e.what());
    }
}

// ---- ClientPool -----------------------------------------------------------------

ClientPool::ClientPool(tds::Settings settings, std::unique_ptr<tds::Client> first)
    : settings_(std::move(settings)), open_(1) {
    idle_.push_back(std::move(first));
}

std::size_t ClientPool::open_clients() const {
    std::lock_guard guard(mutex_);
    return open_;
}

PooledClient ClientPool::acquire() {
    std::unique_ptr<tds::Client> client;
    {
        std::unique_lock guard(mutex_);
        const std::uint64_t ticket = next_ticket_++;
        waiting_.push_back(ticket);
        changed_.wait(guard, [&] { return permits_ > 0 && waiting_.front() == ticket; });
        waiting_.pop_front();
        --permits_;
        if (!idle_.empty()) {
            client = std::move(idle_.front());
            idle_.pop_front();
        } else {
            ++open_;
        }
        changed_.notify_all();
    }
    if (client) return PooledClient(shared_from_this(), std::move(client));
    try {
        return PooledClient(shared_from_this(), create_client(settings_));
    } catch (...) {
        {
            std::lock_guard guard(mutex_);
            --open_;
        }
        release_permit();
        throw;
    }
}

void ClientPool::give_back(std::unique_ptr<tds::Client> client) {
    const bool keep = client && !client->broken() && !client->in_transaction();
    if (keep) client->reset_on_next_request();
    std::unique_ptr<tds::Client> closing;
    {
        std::lock_guard guard(mutex_);
        if (keep) {
            idle_.push_back(std::move(client));
        } else {
            closing = std::move(client);
            --open_;
        }
    }
    closing.reset();  // closes the socket; nothing waits on the server
    release_permit();
}

void ClientPool::release_permit() {
    std::lock_guard guard(mutex_);
    ++permits_;
    changed_.notify_all();
}

}  // namespace ostrel_lib::db::sqlserver
