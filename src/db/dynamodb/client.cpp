// The DynamoDB request road: target, signed headers, and the service's
// refusals put into words with every secret taken out of them.
#include "db/dynamodb/client.hpp"

#include "error.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "db/checksum/crc32.hpp"
#include "db/free_queries/free_queries.hpp"
#include "db/pool/pool.hpp"
#include "db/results/reply.hpp"

namespace ostrel_lib::db::dynamodb {

namespace {

// Turns an operation name and a JSON body into a signed POST and its answer into text or JSON.
// Client::start serializes the body, signs it, picks the limits and hands the request to the
// connections; the Call it returns is then finished, which waits, checks the checksum and the
// status, and yields the body. Transport failures and service refusals both leave as RequestError.
// The secrets gathered at the start travel with the Call, because only its end sees the refusal
// text they must be cut from.
constexpr std::string_view kTargetPrefix = "DynamoDB_20120810.";
constexpr std::string_view kContentType = "application/x-amz-json-1.0";
constexpr std::string_view kService = "dynamodb";

// A region becomes part of a host name: only letters, digits and hyphens, so
// no region text can send the signed request (and its session token) elsewhere.
bool is_region_label(std::string_view region) {
    if (region.empty()) return false;
    for (unsigned char c : region)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

std::optional<std::string> standard_endpoint(const std::string& region) {
    if (!is_region_label(region)) return std::nullopt;
    const bool china = region.starts_with("cn-");
    return "https://dynamodb." + region + (china ? ".amazonaws.com.cn" : ".amazonaws.com");
}

std::optional<http::Target> make_target(const ClientConfig& config) {
    // A configured endpoint wins and is parsed as given; the region is checked as a host label
    // only when the host is built from it.
    const std::optional<std::string> url = config.endpoint ? config.endpoint : standard_endpoint(config.region);
    if (!url) return std::nullopt;
    try {
        return http::parse_target(*url);
    } catch (const http::Failure&) {
        // A URL that cannot be parsed becomes an empty target, so constructing a Client does not
        // fail here; target() reports it at the first request.
        return std::nullopt;
    }
}

// The error type of a service answer: the part after the last '#' of __type.
std::string service_type_of(const Json& answer) {
    const auto found = answer.find("__type");
    if (found == answer.end() || !found->is_string()) return {};
    const std::string& type = found->get_ref<const std::string&>();
    const std::size_t hash = type.rfind('#');
    // "com.amazonaws.dynamodb.v20120810#ResourceNotFoundException" gives
    // "ResourceNotFoundException". Callers compare this bare name, as the conditional edits do
    // with ConditionalCheckFailedException.
    return hash == std::string::npos ? type : type.substr(hash + 1);
}

// The first line of the answer's message: a signature refusal goes on with
// the canonical request the service expected, the signed headers' values
// among them.
std::string service_message_of(const Json& answer) {
    for (const char* name : {"message", "Message"}) {
        const auto found = answer.find(name);
        // A "message" that is missing or not a string does not end the search; the capitalized
        // spelling is still tried.
        if (found == answer.end() || !found->is_string()) continue;
        const std::string& message = found->get_ref<const std::string&>();
        return bounded_error_text(std::string_view(message).substr(0, message.find_first_of("\r\n")));
    }
    return {};
}

void take_out(std::string& text, const std::string& hidden) {
    // An empty text is found at every position, so without this return the loop would insert
    // "(hidden)" forever. signature_of can give such an empty entry.
    if (hidden.empty()) return;
    for (std::size_t at = text.find(hidden); at != std::string::npos; at = text.find(hidden, at))
        text.replace(at, hidden.size(), "(hidden)");
}

// The signature of a request, from its Authorization header.
std::string signature_of(const std::vector<std::pair<std::string, std::string>>& headers) {
    constexpr std::string_view kSignature = "Signature=";
    for (const auto& [name, value] : headers) {
        if (name != "Authorization") continue;
        const std::size_t at = value.find(kSignature);
        // Takes everything up to the end of the header value, which relies on the signature being
        // its last part.
        if (at != std::string::npos) return value.substr(at + kSignature.size());
    }
    return {};
}

// The service sends the CRC-32 of every answer's body in decimal; a body
// whose bytes do not give it was changed on the way (a proxy, a bad link on
// a plain-HTTP endpoint) and is not read. An answer without it is read as it is.
bool matches_its_checksum(const http::Response& response) {
    const std::string* sent = response.header("x-amz-crc32");
    if (sent == nullptr) return true;
    std::uint32_t expected = 0;
    const char* end = sent->data() + sent->size();
    const auto parsed = std::from_chars(sent->data(), end, expected);
    // The whole header must be a decimal number that fits 32 bits: "123abc" stops before the end,
    // "4294967296" is out of range and an empty value has no digits, so each counts as a mismatch.
    return parsed.ec == std::errc() && parsed.ptr == end && checksum::crc32(response.body) == expected;
}

}  // namespace

std::string_view failure_phrase(http::FailureKind kind) {
    switch (kind) {
        case http::FailureKind::Construction: return "failed to construct request";
        case http::FailureKind::Timeout: return "request has timed out";
        case http::FailureKind::Dispatch: return "dispatch failure";
        case http::FailureKind::Response: return "response error";
        case http::FailureKind::Service: return "service error";
        case http::FailureKind::ConnectTimeout: return pool::kConnectTimeoutText;
        case http::FailureKind::TooLarge: return results::kReplyTooLargeText;
    }
    // Reached only by a value outside the listed kinds; the switch has no default.
    return "service error";
}

std::string_view RequestError::phrase() const { return failure_phrase(kind); }

// A refusal with both parts reads "service error: type: message"; an empty part is skipped
// together with its colon. The other kinds use detail instead, so service_type and service_message
// matter only for Service.
std::string RequestError::text() const {
    std::string out(phrase());
    if (kind != http::FailureKind::Service) {
        if (!detail.empty()) out += ": " + detail;
        return out;
    }
    for (const std::string* part : {&service_type, &service_message})
        if (!part->empty()) out += ": " + *part;
    return out;
}

RequestError service_refusal(std::string_view body, const std::vector<std::string>& hidden) {
    RequestError error{http::FailureKind::Service, {}, {}};
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object. A proxy's HTML error page therefore ends as a plain "service error" with no type or
    // message.
    const Json answer = Json::parse(body, nullptr, false);
    if (!answer.is_object()) return error;
    error.service_type = service_type_of(answer);
    error.service_message = service_message_of(answer);
    for (const std::string& secret : hidden) {
        take_out(error.service_type, secret);
        take_out(error.service_message, secret);
    }
    return error;
}

// The target is built from config_, not from the moved-from parameter; this needs config_ to stay
// declared before target_ in the class.
Client::Client(ClientConfig config) : config_(std::move(config)), target_(make_target(config_)) {}

const http::Target& Client::target() const {
    if (!target_) throw RequestError{http::FailureKind::Construction, {}};
    return *target_;
}

std::vector<std::pair<std::string, std::string>> Client::signed_headers(
    std::string_view operation, const std::string& body, std::chrono::system_clock::time_point when) const {
    const http::Target& to = target();
    const std::string date = sigv4::amz_date(when);
    sigv4::Request request;
    request.method = "POST";
    request.path = to.path;
    request.body = body;
    // Authorization is computed from this list, so every header to be signed, the session token
    // included, must be in it before sigv4::authorization runs. The same date string goes into the
    // header and the signature.
    request.headers = {{"Host", to.host},
                       {"Content-Type", std::string(kContentType)},
                       {"Content-Length", std::to_string(body.size())},
                       {"X-Amz-Date", date},
                       {"X-Amz-Target", std::string(kTargetPrefix) + std::string(operation)}};
    if (config_.credentials.session_token)
        request.headers.emplace_back("X-Amz-Security-Token", *config_.credentials.session_token);
    const sigv4::Scope scope{config_.region, std::string(kService)};
    std::string authorization = sigv4::authorization(request, config_.credentials, scope, date, signing_keys_);
    request.headers.emplace_back("Authorization", std::move(authorization));
    return request.headers;
}

Call Client::start(std::string_view operation, const Json& body, http::Wait wait,
                   std::optional<std::uint64_t> reply_limit_bytes, http::Deadline deadline) {
    // Serialized once: the bytes that are signed and counted for Content-Length must be the very
    // bytes sent.
    std::string text = dump_json(body);
    const auto headers = signed_headers(operation, text, std::chrono::system_clock::now());
    http::Limits limits = config_.limits;
    // A caller can only lower the client's limit: asking for 50 bytes under a limit of 10 still
    // gives 10.
    if (reply_limit_bytes) limits.reply_limit_bytes = std::min(limits.reply_limit_bytes, *reply_limit_bytes);
    // The signature is new for each request, so it is read back from the headers just made.
    std::vector<std::string> hidden{config_.credentials.secret_access_key, signature_of(headers)};
    if (config_.credentials.session_token) hidden.push_back(*config_.credentials.session_token);
    try {
        return Call(connections_.start(target(), headers, std::move(text), limits, wait, deadline), std::move(hidden));
    } catch (const http::Failure& failure) {
        throw RequestError{.kind = failure.kind, .service_type = {}, .detail = failure.detail};
    }
}

std::string Call::finish_text() {
    http::Response response;
    try {
        // The connection's close gives the request up, as a free query's end does.
        const free_queries::CommandWait closing(stopper(), free_queries::Sends::Requests);
        // The wait guard lives only inside this try block, so it covers the exchange and not the
        // checks below.
        response = exchange_.finish();
    } catch (const http::Failure& failure) {
        throw RequestError{.kind = failure.kind, .service_type = {}, .detail = failure.detail};
    }
    // Checked before the status, so a damaged refusal is told as a response error and its text is
    // not interpreted.
    if (!matches_its_checksum(response))
        throw RequestError{
            .kind = http::FailureKind::Response, .service_type = {}, .detail = std::string(kChecksumMismatchText)};
    // Everything outside 200 to 299 is a refusal, redirects included.
    if (response.status < 200 || response.status > 299) throw service_refusal(response.body, hidden_);
    return std::move(response.body);
}

Json Call::finish() {
    Json answer = Json::parse(finish_text(), nullptr, false);
    // Valid JSON that is not an object, such as an array, fails just like unparsable text, so
    // callers may use find on the result.
    if (!answer.is_object()) throw RequestError{http::FailureKind::Response, {}};
    return answer;
}

std::string Client::call_text(std::string_view operation, const Json& body, http::Wait wait,
                              std::optional<std::uint64_t> reply_limit_bytes, http::Deadline deadline) {
    return start(operation, body, wait, reply_limit_bytes, deadline).finish_text();
}

Json Client::call(std::string_view operation, const Json& body, http::Wait wait, http::Deadline deadline) {
    // Passing no limit of its own leaves the client's reply limit in force.
    return start(operation, body, wait, std::nullopt, deadline).finish();
}

}  // namespace ostrel_lib::db::dynamodb
