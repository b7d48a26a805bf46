#include "db/redis/connection.hpp"

#include "db/tls_client.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel_lib::db::redis {

namespace {

std::string endpoint(const ParsedUrl& url) {
    const bool v6 = url.host.find(':') != std::string::npos;
    return (v6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
}

std::string os_error(int code) { return std::strerror(code); }

int open_socket(const ParsedUrl& url) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(url.port);
    if (const int rc = getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found); rc != 0)
        throw ClientError("could not resolve " + url.host + ": " + gai_strerror(rc), ClientError::Stage::Link);
    int last_error = 0;
    int fd = -1;
    for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
        fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        if (::connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
            last_error = errno;
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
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
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;

    ~Link() {
        if (ssl != nullptr) SSL_free(ssl);
        if (context != nullptr) SSL_CTX_free(context);
        if (fd >= 0) ::close(fd);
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
        if (SSL_connect(ssl) != 1) throw ClientError("TLS handshake failed: " + tls_error_text(ssl));
    }

    void write_all(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const std::size_t left = bytes.size() - done;
            if (ssl != nullptr) {
                std::size_t written = 0;
                ERR_clear_error();
                if (SSL_write_ex(ssl, bytes.data() + done, left, &written) != 1)
                    throw ClientError("could not write to the server: " + tls_error_text(nullptr));
                done += written;
                continue;
            }
            const ssize_t sent = ::send(fd, bytes.data() + done, left, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0) throw ClientError("could not write to the server: " + os_error(errno));
            done += static_cast<std::size_t>(sent);
        }
    }

    std::size_t read_some(char* into, std::size_t size) {
        for (;;) {
            if (ssl != nullptr) {
                std::size_t got = 0;
                ERR_clear_error();
                if (SSL_read_ex(ssl, into, size, &got) == 1) return got;
                const int reason = SSL_get_error(ssl, 0);
                if (reason == SSL_ERROR_ZERO_RETURN) return 0;
                if (reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0) return 0;
                throw ClientError("could not read from the server: " + tls_error_text(nullptr));
            }
            const ssize_t got = ::recv(fd, into, size, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw ClientError("could not read from the server: " + os_error(errno));
            return static_cast<std::size_t>(got);
        }
    }
};

RedisConnection::RedisConnection(std::unique_ptr<Link> link)
    : link_(std::move(link)),
      reader_([raw = link_.get()](char* into, std::size_t size) { return raw->read_some(into, size); }) {}

RedisConnection::~RedisConnection() = default;

std::unique_ptr<RedisConnection> RedisConnection::open(const ParsedUrl& url, Probe probe) {
    auto link = std::make_unique<Link>();
    link->fd = open_socket(url);
    if (url.tls) link->start_tls(url);
    std::unique_ptr<RedisConnection> connection(new RedisConnection(std::move(link)));
    if (probe == Probe::PlainFirst) {
        // Any reply at all proves a plain server; a TLS server drops a
        // connection that does not start with a handshake.
        try {
            connection->command({"PING"});
        } catch (const ClientError&) {
            throw ClientError("the server does not answer without TLS", ClientError::Stage::Probe);
        }
    }
    if (url.has_password) {
        std::vector<std::string> auth{"AUTH"};
        if (!url.username.empty()) auth.push_back(url.username);
        auth.push_back(url.password);
        const resp::Value reply = connection->command(auth);
        if (reply.kind == resp::Kind::Error) throw ClientError(resp::lossy_utf8(reply.text));
    }
    if (url.db != 0) {
        const resp::Value reply = connection->command({"SELECT", std::to_string(url.db)});
        if (reply.kind == resp::Kind::Error) throw ClientError(resp::lossy_utf8(reply.text));
    }
    return connection;
}

void RedisConnection::send(const std::string& bytes) { link_->write_all(bytes); }

resp::Value RedisConnection::receive() {
    try {
        return reader_.read();
    } catch (const resp::ProtocolError& error) {
        throw ClientError(std::string("protocol error: ") + error.what());
    }
}

resp::Value RedisConnection::command(const std::vector<std::string>& args) {
    send(resp::encode_command(args));
    return receive();
}

}  // namespace ostrel_lib::db::redis
