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
#include <vector>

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

// A failed request: which kind of failure it was and, for a refusal of the
// service, its error type (after its "#") and the first line of its message,
// which say what was wrong; for a request that got no answer, what went
// wrong on the way (http::Failure's detail). None ever holds a credential or
// a signature.
struct RequestError {
    http::FailureKind kind;
    std::string service_type;
    std::string service_message = {};
    std::string detail = {};
    std::string_view phrase() const;
    // The phrase, then the service's type and message where it sent them, or
    // what went wrong on the way.
    std::string text() const;
};

std::string_view failure_phrase(http::FailureKind kind);

// What follows "response error" for an answer whose body is not the one the
// service sent.
inline constexpr std::string_view kChecksumMismatchText = "the answer's body does not match its x-amz-crc32 checksum";

// The refusal a service answer's body tells, with every one of `hidden`
// (the secret key, the session token, the request's signature) taken out of
// its message.
RequestError service_refusal(std::string_view body, const std::vector<std::string>& hidden);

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
    Call(http::Exchange exchange, std::vector<std::string> hidden)
        : exchange_(std::move(exchange)), hidden_(std::move(hidden)) {}
    http::Exchange exchange_;
    // What a refusal's message must never show.
    std::vector<std::string> hidden_;
};

class Client {
public:
    explicit Client(ClientConfig config);

    // The deadline of a bounded operation that starts now: all its requests
    // together wait no longer than one request may.
    http::Deadline operation_deadline() const {
        return std::chrono::steady_clock::now() + config_.limits.request_timeout;
    }

    // Throws RequestError. Only a free query waits without a limit; a
    // bounded request ends by `deadline` when one is given.
    Json call(std::string_view operation, const Json& body, http::Wait wait = http::Wait::Bounded,
              http::Deadline deadline = {});
    // The same, answering the text of a successful answer unread. An answer
    // longer than `reply_limit_bytes` (none: the client's own limit) fails as TooLarge.
    std::string call_text(std::string_view operation, const Json& body, http::Wait wait = http::Wait::Bounded,
                          std::optional<std::uint64_t> reply_limit_bytes = std::nullopt, http::Deadline deadline = {});
    // The same request, sent now and answered by the Call's finish.
    Call start(std::string_view operation, const Json& body, http::Wait wait = http::Wait::Bounded,
               std::optional<std::uint64_t> reply_limit_bytes = std::nullopt, http::Deadline deadline = {});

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
