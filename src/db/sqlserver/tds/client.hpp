#pragma once
// One logged-in TDS 7.4 connection: pre-login, TLS carried inside pre-login
// packets while it is negotiated (kept for the login only, or for the whole
// connection), LOGIN7, SQL batches, sp_executesql with typed parameters, and
// ATTENTION when a reader gives up on a response half-way.
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlserver/tds/tokens.hpp"

namespace ostrel_lib::db::sqlserver::tds {

// Offered in PRELOGIN, valued as it travels.
enum class Encryption : std::uint8_t {
    Off = 0x00,  // the login goes under TLS; the rest as the server asks
    On = 0x01,
    NotSupported = 0x02,  // only as a server's answer: it cannot encrypt
    Required = 0x03,      // the whole connection under TLS
};

struct Settings {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::string database;  // empty: the login's default database
    std::string instance;
    std::string app_name;
    Encryption encryption = Encryption::Off;
    bool trust_server_certificate = false;
};

// One statement parameter as sp_executesql declares it.
struct Param {
    enum class Kind : std::uint8_t { Null, Bool, I64, F64, String, Bytes };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;  // UTF-8 of a String, the raw bytes of Bytes
};

// What the server answered in PRELOGIN.
struct PreloginReply {
    Encryption encryption = Encryption::NotSupported;
};
std::string build_prelogin(Encryption encryption, std::string_view instance);
PreloginReply parse_prelogin(std::string_view payload);  // throws TdsError
std::string build_login7(const Settings& settings, std::uint32_t packet_size);
// The declaration list of sp_executesql ("@P1 bigint,@P2 nvarchar(max)").
std::string declare_params(const std::vector<Param>& params);
// Whole request payloads, without packet headers.
std::string build_batch(std::string_view sql, std::string_view transaction);
std::string build_executesql(std::string_view sql, const std::vector<Param>& params, std::string_view transaction);

class Client {
public:
    using Clock = std::chrono::steady_clock;

    // Logs in over a connected TCP socket, which it owns from then on (also
    // when the login fails); the whole exchange ends by `deadline`. Throws
    // TdsError (of the timeout kind when the server fell silent).
    static std::unique_ptr<Client> login(int fd, const Settings& settings, Clock::time_point deadline);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Each reads the response to its final DONE; the first server error is
    // thrown after that, with the connection still in step. Any other
    // failure leaves the client broken.
    void batch(std::string_view sql, ResponseHandler& handler);
    void execute(std::string_view sql, const std::vector<Param>& params, ResponseHandler& handler);

    // Each following request must be answered in full within `limit`, or it
    // fails with the timeout kind and leaves the client broken; none: no end.
    void set_request_limit(std::optional<Clock::duration> limit) { request_limit_ = limit; }

    // The next request asks the server to reset the session first (current
    // database, SET options, temporary tables) to what the login left.
    void reset_on_next_request() { reset_pending_ = true; }
    bool broken() const { return broken_; }
    bool in_transaction() const { return !transaction_.empty(); }
    int fd() const { return fd_; }

private:
    explicit Client(int fd) : fd_(fd) {}

    class PacketReader;
    void handshake(const Settings& settings);
    void start_tls(const Settings& settings);
    void tls_pump_handshake();
    void stop_tls();
    void request(std::uint8_t packet_type, const std::string& payload, ResponseHandler& handler);
    void send_message(std::uint8_t packet_type, std::string_view payload, bool reset);
    void apply(const ResponseState& state);

    // The byte pipe beneath the packets: the socket, or TLS over it.
    void send_bytes(std::string_view bytes);
    std::size_t receive_some(std::uint8_t* out, std::size_t capacity);
    void receive_exact(std::uint8_t* out, std::size_t count);
    void raw_send(std::string_view bytes);
    std::size_t raw_receive(std::uint8_t* out, std::size_t capacity);
    void flush_tls();
    // Waits until the socket can be read or written, up to the deadline.
    void wait_for(short events);

    int fd_ = -1;
    std::optional<Clock::duration> request_limit_;
    std::optional<Clock::time_point> deadline_;  // of the exchange under way
    SSL* ssl_ = nullptr;
    BIO* network_in_ = nullptr;   // what the socket gave, for TLS to read
    BIO* network_out_ = nullptr;  // what TLS wrote, for the socket
    bool handshaking_ = false;    // TLS records travel inside PRELOGIN packets
    std::uint32_t packet_size_ = 4096;
    std::string transaction_;
    bool reset_pending_ = false;
    bool broken_ = false;
    std::vector<std::uint8_t> inbox_;  // received, not yet parsed
    std::size_t inbox_pos_ = 0;
    std::size_t inbox_end_ = 0;
};

}  // namespace ostrel_lib::db::sqlserver::tds
