#pragma once
// The DynamoDB JSON protocol over one signed HTTPS (or, for a local
// endpoint, HTTP) client: an operation name and a JSON body in, the answer's
// JSON out. Shared by every operation of one driver; safe to call from many
// threads at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/dynamodb/http.hpp"
#include "db/dynamodb/sigv4.hpp"
#include "json.hpp"

namespace ostrel_lib::db::dynamodb {

struct ClientConfig {
    std::string region;
    sigv4::Credentials credentials;
    std::optional<std::string> endpoint;  // none: the service's own endpoint for the region
    http::Limits limits;
};

// A failed request. The text says only which kind of failure it was; the
// service's error type (after its "#"), when it sent one, lets a caller tell
// a failed condition apart. Neither ever holds a credential or a signature.
struct RequestError {
    http::FailureKind kind;
    std::string service_type;
    std::string_view phrase() const;
};

std::string_view failure_phrase(http::FailureKind kind);

// A request under way: the caller may work while the service answers.
class Call {
public:
    // The text of a successful answer, unread; throws RequestError. Call once.
    std::string finish_text();
    // The answer's JSON object; throws RequestError.
    Json finish();
    // Gives the request up from another thread (see http::Exchange).
    std::function<void()> stopper() const { return exchange_.stopper(); }

private:
    friend class Client;
    explicit Call(http::Exchange exchange) : exchange_(std::move(exchange)) {}
    http::Exchange exchange_;
};

class Client {
public:
    explicit Client(ClientConfig config);

    // Throws RequestError. Only a free query waits without a limit.
    Json call(std::string_view operation, const Json& body, http::Wait wait = http::Wait::Bounded);
    // The same, answering the text of a successful answer unread. An answer
    // longer than `reply_limit_bytes` (none: the client's own limit) fails as TooLarge.
    std::string call_text(std::string_view operation, const Json& body, http::Wait wait = http::Wait::Bounded,
                          std::optional<std::uint64_t> reply_limit_bytes = std::nullopt);
    // The same request, sent now and answered by the Call's finish.
    Call start(std::string_view operation, const Json& body, http::Wait wait = http::Wait::Bounded,
               std::optional<std::uint64_t> reply_limit_bytes = std::nullopt);

    // The most answer bytes one request may read.
    std::uint64_t reply_limit_bytes() const { return config_.limits.reply_limit_bytes; }

    // The request exactly as it would be sent at `when`: header lines
    // (Authorization last) and body. For the signing cross-check.
    std::vector<std::pair<std::string, std::string>> signed_headers(std::string_view operation, const std::string& body,
                                                                    std::chrono::system_clock::time_point when) const;

private:
    const http::Target& target() const;

    ClientConfig config_;
    std::optional<http::Target> target_;  // none when the endpoint cannot be built
    mutable sigv4::SigningKeys signing_keys_;
    mutable http::Connections connections_;
};

}  // namespace ostrel_lib::db::dynamodb
