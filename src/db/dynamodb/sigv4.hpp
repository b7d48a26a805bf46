#pragma once
// Signature Version 4 request signing: the canonical request, the string to
// sign, the derived key and the Authorization header value. Pure functions of
// their inputs (the date included), so fixed inputs give fixed signatures.
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel_lib::db::dynamodb::sigv4 {

struct Credentials {
    std::string access_key_id;
    std::string secret_access_key;
    std::optional<std::string> session_token;
};

// What is signed. Every header given here is signed (names in any case; the
// caller adds host, x-amz-date and, with temporary credentials,
// x-amz-security-token). `query` is the text after "?", without it.
struct Request {
    std::string method;
    std::string path = "/";
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct Scope {
    std::string region;
    std::string service;
};

// "20150830T123600Z": the form x-amz-date carries.
std::string amz_date(std::chrono::system_clock::time_point when);

std::string sha256_hex(std::string_view data);
std::string canonical_request(const Request& request);
// `amz_date` in the x-amz-date form; its first eight characters date the scope.
std::string string_to_sign(const Request& request, const Scope& scope, std::string_view amz_date);
std::string signature(const Request& request, const Credentials& credentials, const Scope& scope,
                      std::string_view amz_date);
// "AWS4-HMAC-SHA256 Credential=…/scope, SignedHeaders=…, Signature=…".
std::string authorization(const Request& request, const Credentials& credentials, const Scope& scope,
                          std::string_view amz_date);

// The key a day's signatures are made with (raw bytes), derived from the
// secret by four HMACs.
std::string signing_key(std::string_view secret_access_key, const Scope& scope, std::string_view amz_date);

// The last signing key derived, for the requests of the same day, region and
// service: deriving it is most of the signing work. The secret is held only
// as its digest, so a changed secret never meets the old key and no second
// copy of it stays in memory. Safe to use from many threads at once.
class SigningKeys {
public:
    std::string key_for(const Credentials& credentials, const Scope& scope, std::string_view amz_date);

    using Digest = std::array<unsigned char, 32>;

private:
    std::mutex mutex_;
    bool held_ = false;
    Digest secret_digest_{};
    std::string day_;
    Scope scope_;
    std::string key_;
};

// The same header, signed with a key from `keys`.
std::string authorization(const Request& request, const Credentials& credentials, const Scope& scope,
                          std::string_view amz_date, SigningKeys& keys);

}  // namespace ostrel_lib::db::dynamodb::sigv4
