// The Redis socket under deadlines: connect, TLS through a BIO that never
// raises SIGPIPE, AUTH and SELECT, and commands sent one or many at a time.
#include "db/redis/connection.hpp"

#include "db/pool/pool.hpp"
#include "db/pool/socket_watch.hpp"
#include "db/results/reply.hpp"
#include "db/tls_client.hpp"
#include "error.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ostrel_lib::db::redis {

namespace {

std::string endpoint(const ParsedUrl& url) {
    const bool v6 = url.host.find(':') != std::string::npos;
    return (v6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
}

std::string os_error(int code) { return std::strerror(code); }

[[noreturn]] void connect_timed_out(ClientError::Stage stage) {
    throw ClientError(pool::kConnectTimeoutText, stage, true);
}

// What is left of the connect deadline; throws once it has passed.
Clock::duration time_left(Clock::time_point deadline, ClientError::Stage stage) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) connect_timed_out(stage);
    return left;
}

// What an attempt ended from another thread fails with; the caller that
// ended it answers its own text instead.
constexpr const char* kEndedText = "the connection was ended";

bool would_block(int code) { return code == EAGAIN || code == EWOULDBLOCK; }

// The first byte of a TLS alert record.
constexpr unsigned char kTlsAlertRecord = 0x15;

// A TCP connect that gives up at the deadline: the socket is non-blocking
// while the handshake runs. Answers 0 or the error number.
int connect_before(int fd, const addrinfo& at, Clock::time_point deadline) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int code = ::connect(fd, at.ai_addr, at.ai_addrlen) == 0 ? 0 : errno;
    while (code == EINPROGRESS || code == EINTR) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(time_left(deadline, ClientError::Stage::Link));
        pollfd waiting{fd, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) connect_timed_out(ClientError::Stage::Link);
        socklen_t size = sizeof code;
        if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0) code = errno;
    }
    ::fcntl(fd, F_SETFL, flags);
    return code;
}

// Closes a socket the connection no longer waits on.
void release(int fd, EndSwitch* end) {
    if (end != nullptr) end->detach(fd);
    ::close(fd);
}

int open_socket(const ParsedUrl& url, Clock::time_point deadline, EndSwitch* end) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(url.port);
    if (const int rc = getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found); rc != 0)
        throw ClientError("could not resolve " + url.host + ": " + gai_strerror(rc), ClientError::Stage::Link);
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);
    int last_error = 0;
    int fd = -1;
    for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
        fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        if (end != nullptr && !end->attach(fd)) {
            release(fd, end);
            throw ClientError(kEndedText, ClientError::Stage::Link);
        }
        try {
            last_error = connect_before(fd, *at, deadline);
        } catch (const ClientError&) {
            release(fd, end);
            throw;
        }
        if (last_error != 0) {
            release(fd, end);
            fd = -1;
        }
    }
    if (fd < 0)
        throw ClientError("could not connect to " + endpoint(url) + ": " + os_error(last_error),
                          ClientError::Stage::Link);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// ---- a socket BIO that never raises SIGPIPE -------------------------------------

int bio_write(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t sent = ::send(BIO_get_fd(bio, nullptr), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int bio_read(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t got = ::recv(BIO_get_fd(bio, nullptr), data, static_cast<std::size_t>(size), 0);
    if (got < 0 && errno == EINTR) BIO_set_retry_read(bio);
    return static_cast<int>(got);
}

int bio_puts(BIO* bio, const char* text) { return bio_write(bio, text, static_cast<int>(std::strlen(text))); }

BIO_METHOD* quiet_socket_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOCKET | BIO_get_new_index(), "ostrel redis socket");
        const BIO_METHOD* base = BIO_s_socket();
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_puts(m, bio_puts);
        BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
        BIO_meth_set_create(m, BIO_meth_get_create(base));
        BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
        return m;
    }();
    return method;
}

// The queued errors, then why the certificate was refused, if it was.
std::string tls_error_text(SSL* ssl) {
    std::string text = take_tls_errors();
    if (ssl != nullptr) {
        if (const std::string refused = tls_verify_failure(ssl); !refused.empty())
            text += (text.empty() ? "" : ": ") + refused;
    }
    return text.empty() ? "the server closed the connection" : text;
}

}  // namespace

struct RedisConnection::Link {
    int fd = -1;
    std::shared_ptr<EndSwitch> end;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    // What a read or write that ran out of time reports.
    std::string timeout_text = pool::kConnectTimeoutText;
    // Shuts the socket down at the deadline of what the connection does now,
    // however the bytes trickle in; none while a free query waits.
    std::unique_ptr<pool::SocketWatch> watch;
    // How many bytes the server sent, and the first of them: what tells a
    // plain server that failed from a TLS one that dropped the plain probe.
    std::uint64_t received = 0;
    unsigned char first_byte = 0;

    ~Link() {
        watch.reset();  // before the socket goes, so it is never shut down after
        if (ssl != nullptr) SSL_free(ssl);
        if (context != nullptr) SSL_CTX_free(context);
        if (fd >= 0) release(fd, end.get());
    }

    void start_tls(const ParsedUrl& url) {
        ERR_clear_error();
        context = new_tls_client_context(true);
        if (context == nullptr) throw ClientError("TLS set-up failed: " + tls_error_text(nullptr));
        ssl = SSL_new(context);
        BIO* bio = BIO_new(quiet_socket_method());
        if (ssl == nullptr || bio == nullptr) throw ClientError("TLS set-up failed: " + tls_error_text(nullptr));
        BIO_set_fd(bio, fd, BIO_NOCLOSE);
        SSL_set_bio(ssl, bio, bio);
        if (!set_tls_server_name(ssl, url.host, true))
            throw ClientError("TLS set-up failed: the server name cannot be checked: " + url.host);
        errno = 0;
        if (SSL_connect(ssl) != 1) {
            if (would_block(errno)) throw ClientError(timeout_text, ClientError::Stage::Session, true);
            throw ClientError("TLS handshake failed: " + tls_error_text(ssl));
        }
    }

    // `sends`: whether what the connection does now carries the operation's
    // commands, or only opens the session.
    void watch_until(Clock::time_point deadline, free_queries::Sends sends) {
        watch.reset();
        watch =
            std::make_unique<pool::SocketWatch>(fd, std::max(deadline - Clock::now(), Clock::duration::zero()), sends);
    }
    // True once a deadline passed and the socket was shut down.
    bool cut() const { return watch != nullptr && watch->cut(); }
    // A failure caused by the deadline's shutdown reads as the time-out it is.
    [[noreturn]] void rethrow_failure() const {
        if (cut()) throw ClientError(timeout_text, ClientError::Stage::Session, true);
        throw;
    }

    // Each blocking read or write of the socket returns after `limit` at
    // most (zero: no limit); a timed-out call fails with EAGAIN.
    void limit_waits(Clock::duration limit) {
        const auto micros = std::chrono::ceil<std::chrono::microseconds>(std::max(limit, Clock::duration::zero()));
        timeval wait{};
        wait.tv_sec = static_cast<time_t>(micros.count() / 1000000);
        wait.tv_usec = static_cast<suseconds_t>(micros.count() % 1000000);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    }

    // `code` is errno as the failed call left it, taken before anything else
    // may change it.
    [[noreturn]] void fail(const char* what, int code, const std::string& why) const {
        if (would_block(code)) throw ClientError(timeout_text, ClientError::Stage::Session, true);
        throw ClientError(std::string(what) + why);
    }

    void write_all(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const std::size_t left = bytes.size() - done;
            if (ssl != nullptr) {
                std::size_t written = 0;
                ERR_clear_error();
                errno = 0;
                if (SSL_write_ex(ssl, bytes.data() + done, left, &written) != 1) {
                    const int code = errno;
                    fail("could not write to the server: ", code, tls_error_text(nullptr));
                }
                done += written;
                continue;
            }
            const ssize_t sent = ::send(fd, bytes.data() + done, left, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0) fail("could not write to the server: ", errno, os_error(errno));
            done += static_cast<std::size_t>(sent);
        }
    }

    // A TLS server may answer a plain request with an alert record; any
    // other byte comes from a server that speaks in plain.
    bool answered_in_plain() const { return received > 0 && first_byte != kTlsAlertRecord; }

    std::size_t read_counted(char* into, std::size_t size) {
        const std::size_t got = read_some(into, size);
        if (got > 0 && received == 0) first_byte = static_cast<unsigned char>(into[0]);
        received += got;
        return got;
    }

    std::size_t read_some(char* into, std::size_t size) {
        for (;;) {
            if (ssl != nullptr) {
                std::size_t got = 0;
                ERR_clear_error();
                errno = 0;
                if (SSL_read_ex(ssl, into, size, &got) == 1) return got;
                const int reason = SSL_get_error(ssl, 0);
                if (reason == SSL_ERROR_ZERO_RETURN) return 0;
                if (reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0) return 0;
                const int code = errno;
                fail("could not read from the server: ", code, tls_error_text(nullptr));
            }
            const ssize_t got = ::recv(fd, into, size, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) fail("could not read from the server: ", errno, os_error(errno));
            return static_cast<std::size_t>(got);
        }
    }
};

RedisConnection::RedisConnection(std::unique_ptr<Link> link)
    : link_(std::move(link)),
      reader_([raw = link_.get()](char* into, std::size_t size) { return raw->read_counted(into, size); }) {}

RedisConnection::~RedisConnection() = default;

std::unique_ptr<RedisConnection> RedisConnection::open(const ParsedUrl& url, Probe probe, Clock::time_point deadline,
                                                       Clock::duration reply_limit, std::shared_ptr<EndSwitch> end) {
    auto link = std::make_unique<Link>();
    link->end = std::move(end);
    link->fd = open_socket(url, deadline, link->end.get());
    link->watch_until(deadline, free_queries::Sends::Nothing);
    Link& raw = *link;
    // Every step of the set-up waits at most what is left of the deadline.
    const auto bounded = [&raw, deadline](ClientError::Stage stage) { raw.limit_waits(time_left(deadline, stage)); };
    if (url.tls) {
        bounded(ClientError::Stage::Session);
        try {
            link->start_tls(url);
        } catch (const ClientError&) {
            link->rethrow_failure();
        }
    }
    std::unique_ptr<RedisConnection> connection(new RedisConnection(std::move(link)));
    if (probe == Probe::PlainFirst) {
        // Any reply at all proves a plain server; a TLS server drops a
        // connection that does not start with a handshake. A plain server
        // whose answer broke off or is no reply at all is reported as it
        // failed: a TLS hello would only leave it waiting to the deadline.
        try {
            bounded(ClientError::Stage::Probe);
            connection->command({"PING"});
        } catch (const ClientError& error) {
            if (error.timed_out) throw ClientError(error.what(), ClientError::Stage::Probe, true);
            if (raw.answered_in_plain()) throw ClientError(error.what(), ClientError::Stage::Session);
            throw ClientError("the server does not answer without TLS", ClientError::Stage::Probe);
        }
    }
    if (url.has_password) {
        std::vector<std::string> auth{"AUTH"};
        if (!url.username.empty()) auth.push_back(url.username);
        auth.push_back(url.password);
        bounded(ClientError::Stage::Session);
        const resp::Value reply = connection->command(auth);
        if (reply.kind == resp::Kind::Error) throw ClientError(resp::lossy_utf8(reply.text));
    }
    if (url.db != 0) {
        bounded(ClientError::Stage::Session);
        const resp::Value reply = connection->command({"SELECT", std::to_string(url.db)});
        if (reply.kind == resp::Kind::Error) throw ClientError(resp::lossy_utf8(reply.text));
    }
    raw.limit_waits(reply_limit);
    raw.timeout_text = kReplyTimeoutText;
    raw.watch_until(Clock::now() + reply_limit, free_queries::Sends::Requests);
    return connection;
}

void RedisConnection::wait_without_limit() {
    link_->watch.reset();
    link_->limit_waits(Clock::duration::zero());
}

void EndSwitch::end() {
    std::lock_guard guard(mutex_);
    ended_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool EndSwitch::ended() const {
    std::lock_guard guard(mutex_);
    return ended_;
}

bool EndSwitch::attach(int fd) {
    std::lock_guard guard(mutex_);
    fd_ = fd;
    if (ended_) ::shutdown(fd, SHUT_RDWR);
    return !ended_;
}

void EndSwitch::detach(int fd) {
    std::lock_guard guard(mutex_);
    if (fd_ == fd) fd_ = -1;
}

void RedisConnection::check_usable() const {
    if (broken_) throw ClientError("the connection was given up after an earlier failure");
}

void RedisConnection::send(const std::string& bytes) {
    try {
        link_->write_all(bytes);
    } catch (const ClientError&) {
        broken_ = true;
        link_->rethrow_failure();
    }
}

resp::Value RedisConnection::receive() {
    try {
        return reader_.read();
    } catch (const resp::ReplyTooLarge&) {
        // The rest of the reply is still on its way: the stream is out of step.
        broken_ = true;
        throw AppError::database(results::kReplyTooLargeText);
    } catch (const resp::ProtocolError& error) {
        broken_ = true;
        if (link_->cut()) link_->rethrow_failure();
        throw ClientError(std::string("protocol error: ") + error.what());
    } catch (const ClientError&) {
        broken_ = true;
        link_->rethrow_failure();
    }
}

resp::Value RedisConnection::command(const std::vector<std::string>& args) {
    check_usable();
    send(resp::encode_command(args));
    return receive();
}

std::vector<resp::Value> RedisConnection::pipeline(const std::vector<std::vector<std::string>>& commands) {
    check_usable();
    std::string bytes;
    for (const auto& args : commands) bytes += resp::encode_command(args);
    send(bytes);
    std::vector<resp::Value> replies;
    replies.reserve(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) replies.push_back(receive());
    return replies;
}

}  // namespace ostrel_lib::db::redis
