// Opening MySQL-protocol connections: options from the saved connection, the
// TLS modes and the session set-up.
#include <errmsg.h>
#include <mysqld_error.h>
#include <openssl/x509.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "db/mysql/connection.hpp"
#include "db/mysql/options.hpp"
#include "db/pool/socket_watch.hpp"

namespace ostrel_lib::db::mysql {

namespace {

using pool::Clock;

// Challenge-response methods only: a server, or a man in the middle that
// strips TLS, can never make the client send the password in clear text.
constexpr const char* kAllowedAuthPlugins =
    "mysql_native_password,caching_sha2_password,sha256_password,client_ed25519,auth_gssapi_client";

constexpr const char* kTlsFailurePrefix = "error occurred while attempting to establish a TLS connection: ";
constexpr unsigned long kMaxPacketBytes = 1024ul * 1024 * 1024;

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

struct Closer {
    void operator()(MYSQL* mysql) const { mysql_close(mysql); }
};
using Handle = std::unique_ptr<MYSQL, Closer>;

bool exists(const char* path) {
    struct stat info {};
    return path && *path && stat(path, &info) == 0;
}

const char* env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Roots for the verifying modes: the given file, or the TLS library's own
// default store (its file and directory, which its usual variables override).
void set_trusted_roots(MYSQL* mysql, const std::string& ca_file) {
    if (!ca_file.empty()) {
        mysql_optionsv(mysql, MYSQL_OPT_SSL_CA, ca_file.c_str());
        return;
    }
    const char* file = env_or(X509_get_default_cert_file_env(), X509_get_default_cert_file());
    const char* dir = env_or(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    const bool have_file = exists(file);
    const bool have_dir = exists(dir);
    if (!have_file && !have_dir)
        throw AppError::database(std::string(kTlsFailurePrefix) + "no trusted root certificates were found");
    if (have_file) mysql_optionsv(mysql, MYSQL_OPT_SSL_CA, file);
    if (have_dir) mysql_optionsv(mysql, MYSQL_OPT_SSL_CAPATH, dir);
}

void apply_tls(MYSQL* mysql, const ConnectOptions& options) {
    if (options.tls == TlsMode::Disabled) return;
    if (options.tls == TlsMode::Preferred) {
        // TLS whenever the server offers it, plain text otherwise.
        mysql_ssl_set(mysql, nullptr, nullptr, nullptr, nullptr, nullptr);
    } else {
        my_bool use_tls = 1;
        mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &use_tls);
    }
    // Without a named root the certificate is not checked; with one the chain
    // must lead to it, and only verify_identity also matches the host name.
    if (options.tls == TlsMode::VerifyCa || options.tls == TlsMode::VerifyIdentity)
        set_trusted_roots(mysql, options.trusted_ca_file);
    my_bool verify_identity = options.tls == TlsMode::VerifyIdentity ? 1 : 0;
    mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify_identity);
}

bool demands_tls(TlsMode mode) { return mode == TlsMode::Required || mode == TlsMode::VerifyCa; }

void set_options(MYSQL* mysql, const ConnectOptions& options, Clock::duration remaining) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(remaining).count();
    unsigned int connect_timeout = static_cast<unsigned int>(std::clamp<long long>(seconds, 1, 3600));
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    unsigned int local_infile = 0;  // a server must never be able to ask for the user's files
    my_bool reconnect = 0;
    unsigned long max_packet = kMaxPacketBytes;
    mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(mysql, MYSQL_OPT_LOCAL_INFILE, &local_infile);
    mysql_optionsv(mysql, MYSQL_OPT_RECONNECT, &reconnect);
    mysql_optionsv(mysql, MYSQL_OPT_MAX_ALLOWED_PACKET, &max_packet);
    mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_optionsv(mysql, MARIADB_OPT_RESTRICTED_AUTH, kAllowedAuthPlugins);
    apply_tls(mysql, options);
}

std::string tls_failure(std::string_view client_text) {
    std::string_view reason = client_text;
    for (std::string_view prefix : {"TLS/SSL error: ", "SSL connection error: "}) {
        if (reason.starts_with(prefix)) reason.remove_prefix(prefix.size());
    }
    if (reason.find("does not support") != std::string_view::npos) reason = "server does not support TLS";
    return std::string(kTlsFailurePrefix) + std::string(reason);
}

// Why a TCP connection to the server fails, asked of the system itself: the
// client's non-blocking connect reports only "(115)", in progress, whatever
// the cause. Empty when a connection can be made or the cause is unknown.
std::string tcp_failure_reason(const std::string& host, unsigned int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return {};
    std::string reason;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        int error = ::connect(fd, address->ai_addr, address->ai_addrlen) == 0 ? 0 : errno;
        if (error == EINPROGRESS) {
            pollfd entry{fd, POLLOUT, 0};
            socklen_t length = sizeof error;
            if (::poll(&entry, 1, 1000) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = ETIMEDOUT;
        }
        ::close(fd);
        if (error == 0) {
            reason.clear();
            break;
        }
        reason = std::strerror(error);
    }
    freeaddrinfo(found);
    return reason;
}

// "Can't connect to server on 'h' (115)" with the system's reason in words.
std::string host_error_text(std::string text, const ConnectOptions& options) {
    const auto open = text.rfind(" (");
    if (open == std::string::npos || text.back() != ')') return text;
    const std::string reason = tcp_failure_reason(options.host, options.port);
    if (reason.empty()) return text;
    return text.substr(0, open) + " port " + std::to_string(options.port) + " (" + reason + ")";
}

[[noreturn]] void connect_failed(MYSQL* mysql, const ConnectOptions& options, Clock::time_point deadline) {
    const unsigned int code = mysql_errno(mysql);
    switch (code) {
        case CR_CONNECTION_ERROR:
        case CR_CONN_HOST_ERROR: throw AppError::database(host_error_text(mysql_error(mysql), options));
        case CR_SSL_CONNECTION_ERROR:
            // A handshake the server stopped answering, cut at the deadline.
            if (Clock::now() >= deadline) throw AppError::database(pool::kConnectTimeoutText);
            throw AppError::database(tls_failure(mysql_error(mysql)));
        case CR_SERVER_LOST:
        case CR_SERVER_GONE_ERROR:
            // A server that accepted the link but never answered in time.
            if (Clock::now() >= deadline) throw AppError::database(pool::kConnectTimeoutText);
            break;
        default: break;
    }
    throw AppError::database(mysql_error(mysql));
}

// The readiness a suspended connect waits for, as poll events.
short poll_events(int status) {
    short events = 0;
    if (status & MYSQL_WAIT_READ) events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE) events |= POLLOUT;
    if (status & MYSQL_WAIT_EXCEPT) events |= POLLPRI;
    return events;
}

int ready_status(short revents) {
    int ready = 0;
    if (revents & (POLLIN | POLLHUP | POLLERR)) ready |= MYSQL_WAIT_READ;
    if (revents & POLLOUT) ready |= MYSQL_WAIT_WRITE;
    if (revents & POLLPRI) ready |= MYSQL_WAIT_EXCEPT;
    return ready;
}

// Connects without blocking, so the deadline covers every step of the
// attempt: the library's own time-out covers only the TCP connect and the
// server's greeting, not the TLS handshake and the login after it. False on
// failure, with `timed_out` set when the deadline ended it.
bool connect_before(MYSQL* mysql, const ConnectOptions& options, Clock::time_point deadline, bool& timed_out) {
    const char* database = options.database.empty() ? nullptr : options.database.c_str();
    MYSQL* connected = nullptr;
    int status = mysql_real_connect_start(&connected, mysql, options.host.c_str(), options.user.c_str(),
                                          options.password.c_str(), database, options.port, nullptr,
                                          CLIENT_MULTI_RESULTS);
    while (status != 0) {
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (status & MYSQL_WAIT_TIMEOUT) wait = std::min<long long>(wait, mysql_get_timeout_value_ms(mysql));
        const int fd = static_cast<int>(mysql_get_socket(mysql));
        const free_queries::CommandWait closing(free_queries::shut_down_socket(fd), free_queries::Sends::Nothing);
        pollfd entry{fd, poll_events(status), 0};
        const int polled = ::poll(&entry, 1, static_cast<int>(std::clamp<long long>(wait, 0, 60'000)));
        if (closing.ended()) closing.fail_closed();
        if (polled < 0 && errno == EINTR) continue;
        int ready = polled > 0 ? ready_status(entry.revents) : 0;
        if (polled == 0) {
            if (Clock::now() >= deadline) {
                timed_out = true;
                return false;
            }
            if (!(status & MYSQL_WAIT_TIMEOUT)) continue;
            ready = MYSQL_WAIT_TIMEOUT;
        }
        status = mysql_real_connect_cont(&connected, mysql, ready);
    }
    return connected != nullptr;
}

struct Opened {
    Handle mysql;
    std::string restore_sql;  // the session set-up with the settings read
};

std::string escaped_literal(MYSQL* mysql, std::string_view text) {
    std::string escaped(text.size() * 2 + 1, '\0');
    escaped.resize(
        mysql_real_escape_string(mysql, escaped.data(), text.data(), static_cast<unsigned long>(text.size())));
    return "'" + escaped + "'";
}

// The set-up statement that gives a reset session back the SQL mode and time
// zone this one has now, as the server gave them. A server that answers
// without the two values leaves a reset session at its global ones.
std::optional<std::string> restore_statement(MYSQL* mysql) {
    if (mysql_real_query(mysql, kServerSettings.data(), kServerSettings.size()) != 0) return std::nullopt;
    MYSQL_RES* result = mysql_store_result(mysql);
    if (result == nullptr) {
        if (mysql_field_count(mysql) != 0) return std::nullopt;
        return std::string(kSessionSetup);
    }
    std::optional<std::string> sql = std::string(kSessionSetup);
    MYSQL_ROW row = mysql_fetch_row(result);
    const unsigned long* lengths = row != nullptr ? mysql_fetch_lengths(result) : nullptr;
    if (row != nullptr && mysql_num_fields(result) == 2 && row[0] != nullptr && row[1] != nullptr) {
        sql = std::string(kSessionSetup) + ", sql_mode = " + escaped_literal(mysql, {row[0], lengths[0]}) +
              ", time_zone = " + escaped_literal(mysql, {row[1], lengths[1]});
    }
    mysql_free_result(result);
    return sql;
}

Opened connect_once(const ConnectOptions& options, Clock::time_point deadline) {
    // Nothing listens on port 0, and no default port takes its place.
    if (options.port == 0) throw AppError::database("the port must be between 1 and 65535");
    Handle mysql(mysql_init(nullptr));
    if (!mysql) throw AppError::database("out of memory while creating a MySQL connection");
    set_options(mysql.get(), options, deadline - Clock::now());
    mysql_optionsv(mysql.get(), MYSQL_OPT_NONBLOCK, 0);
    bool timed_out = false;
    if (!connect_before(mysql.get(), options, deadline, timed_out)) {
        if (timed_out) throw AppError::database(pool::kConnectTimeoutText);
        connect_failed(mysql.get(), options, deadline);
    }
    // The client library falls back to plain text when the server offers no
    // TLS; these modes must not.
    if (demands_tls(options.tls) && mysql_get_ssl_cipher(mysql.get()) == nullptr)
        throw AppError::database(tls_failure("server does not support TLS"));
    // The session set-up is the attempt's first reply, under the same deadline.
    pool::SocketWatch watch(static_cast<int>(mysql_get_socket(mysql.get())), deadline - Clock::now(),
                            free_queries::Sends::Nothing);
    std::optional<std::string> restore_sql;
    if (mysql_real_query(mysql.get(), kSessionSetup.data(), kSessionSetup.size()) == 0)
        restore_sql = restore_statement(mysql.get());
    if (watch.finish()) throw AppError::database(pool::kConnectTimeoutText);
    if (!restore_sql) throw AppError::database(mysql_error(mysql.get()));
    return {std::move(mysql), std::move(*restore_sql)};
}

void refuse_nul(std::string_view value, const char* field) {
    if (value.find('\0') != std::string_view::npos)
        throw AppError::invalid_input(std::string(field) + " contains a NUL character");
}

}  // namespace

TlsMode tls_mode(const std::optional<std::string>& ssl_mode) {
    if (!ssl_mode) return TlsMode::Preferred;
    if (*ssl_mode == "disabled") return TlsMode::Disabled;
    if (*ssl_mode == "required") return TlsMode::Required;
    if (*ssl_mode == "verify_ca") return TlsMode::VerifyCa;
    if (*ssl_mode == "verify_identity") return TlsMode::VerifyIdentity;
    return TlsMode::Preferred;
}

ConnectOptions connect_options(const types::ConnectionConfig& config, std::string trusted_ca_file) {
    refuse_nul(config.host, "host");
    refuse_nul(config.username, "username");
    refuse_nul(config.password, "password");
    ConnectOptions options;
    options.host = config.host;
    options.port = config.port;
    options.user = config.username;
    options.password = config.password;
    if (config.database && !config.database->empty()) {
        refuse_nul(*config.database, "database");
        options.database = *config.database;
    }
    options.tls = tls_mode(config.ssl_mode);
    options.trusted_ca_file = std::move(trusted_ca_file);
    return options;
}

std::unique_ptr<Session> Session::open(const ConnectOptions& options, Clock::time_point deadline,
                                       const pool::Settings& settings) {
    init_library();
    if (Clock::now() >= deadline) throw AppError::database(pool::kTimeoutText);
    // A server that refuses the login (too many connections, a wrong
    // password) has said why in its own words: waiting for it to change its
    // mind would only hide them.
    Opened opened = connect_once(options, std::min(deadline, Clock::now() + settings.connect_timeout));
    auto session = std::unique_ptr<Session>(
        new Session(opened.mysql.release(), settings.acquire_timeout, options.database, std::move(opened.restore_sql)));
    session->set_statement_limit(settings.statement_timeout);
    return session;
}

}  // namespace ostrel_lib::db::mysql
