#pragma once
// HTTP POSTs over libcurl: one easy handle per request, and one connection
// cache (with DNS and TLS sessions) shared by every request of one client, so
// concurrent operations each get a handle while kept-alive connections are
// reused. Failures come sorted into the kinds a caller reports.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/results/reply.hpp"

namespace ostrel_lib::db::dynamodb::http {

enum class FailureKind {
    Construction,    // the request could not be built (a bad URL, a header that cannot be sent)
    Timeout,         // a connection was made but the answer did not come in time
    Dispatch,        // nothing could be sent, or no answer came (name, connection, TLS)
    Response,        // an answer came but could not be read
    Service,         // the service answered with an error status
    ConnectTimeout,  // no connection (TCP and TLS) within the connect limit
    TooLarge,        // the answer passed the reply budget while it arrived
};

struct Failure {
    FailureKind kind;
    // For a request that got no answer, what went wrong as curl and the
    // system tell it (the certificate check and its reason, a refused
    // connection, a system call's error); otherwise empty.
    std::string detail = {};
};

// Every wait of one client, in one place; tests shorten them.
struct Limits {
    // Making a new connection: TCP connect and TLS handshake. The answer's
    // wait is the request's: a slow answer on a new connection is no slow connect.
    std::chrono::milliseconds connect_timeout{15'000};
    // A whole bounded operation (everything but a free query), all its
    // requests together.
    std::chrono::milliseconds request_timeout{60'000};
    // The most answer bytes read before the request is given up.
    std::uint64_t reply_limit_bytes = results::kReplyLimitBytes;
};

// A free query runs as long as the server runs it; everything else has an end.
enum class Wait { Bounded, Unbounded };

// When a bounded operation of several requests must be answered: each of
// its requests gets what is left. None: the request limit from the request's start.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

struct Response {
    long status = 0;
    std::string body;
    // The answer's header fields in their order, names in lower case, values
    // without the white space around them.
    std::vector<std::pair<std::string, std::string>> headers = {};
    // The value of the first field of that name (given in lower case), if any.
    const std::string* header(std::string_view name) const;
};

// An endpoint URL taken apart: where to connect and what the Host header says.
struct Target {
    std::string url;   // scheme://host[:port]/path
    std::string host;  // the Host header: host, and ":port" when the URL names one
    std::string path;  // "/" when the URL has none
};
// Throws Failure{Construction} for a URL that is not http or https with a host.
Target parse_target(const std::string& url);

class Connections;

// A POST under way: sent as far as the connection allowed when it started,
// answered by finish(). One that is dropped unfinished is given up and its
// connection closed.
class Exchange {
public:
    Exchange(Exchange&&) noexcept;
    Exchange& operator=(Exchange&&) noexcept;
    ~Exchange();

    // The status and body of any answer (error statuses included); throws
    // Failure when no answer could be read. Call once.
    Response finish();
    // What gives the request up from another thread: finish() then fails
    // within a second, and the connection is closed.
    std::function<void()> stopper() const;

private:
    friend class Connections;
    struct State;
    explicit Exchange(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class Connections {
public:
    Connections();
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // Sends one POST and answers the status and body of any answer (error
    // statuses included); throws Failure when no answer could be read. A
    // request that fails leaves its connection closed, never to be reused.
    Response post(const Target& target, const std::vector<std::pair<std::string, std::string>>& headers,
                  const std::string& body, const Limits& limits, Wait wait = Wait::Bounded, Deadline deadline = {});
    // The same POST, started: the caller may work while the server answers.
    // A bounded one whose deadline has passed is not sent (Timeout).
    Exchange start(const Target& target, const std::vector<std::pair<std::string, std::string>>& headers,
                   std::string body, const Limits& limits, Wait wait = Wait::Bounded, Deadline deadline = {});

private:
    friend class Exchange;
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

}  // namespace ostrel_lib::db::dynamodb::http
