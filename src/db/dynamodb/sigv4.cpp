// Request signing as pure functions over OpenSSL, apart from the client so
// fixed inputs can be checked against fixed signatures.
#include "db/dynamodb/sigv4.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>

#include "db/text/text.hpp"

namespace ostrel_lib::db::dynamodb::sigv4 {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

// Writes each byte as two lower-case digits, high half first, so 0xAF becomes "af". Digests and
// signatures are compared as text, so the case matters; uri_encode keeps its own upper-case table
// for percent escapes.
std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

// Fetched once: the one-shot helpers look the algorithm up on every call,
// which costs more than hashing a whole request.
const EVP_MD* sha256_md() {
    // The static is initialised once even when several threads arrive together, and the pointer is
    // shared by later calls, so it is not freed here. If the fetch gives nothing, EVP_sha256()
    // stands in.
    static const EVP_MD* const md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched != nullptr ? fetched : EVP_sha256();
    }();
    return md;
}

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// Lets unique_ptr release the context on every way out of sha256, the throw included.
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The digest of the parts one after the other.
Digest sha256(std::initializer_list<std::string_view> parts) {
    Digest digest{};
    const std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    bool done = context != nullptr && EVP_DigestInit_ex2(context.get(), sha256_md(), nullptr) == 1;
    // Once a step has failed, `done` stays false and the remaining parts are skipped. Feeding the
    // parts in turn hashes their concatenation without building it in memory, which hmac uses for
    // pad plus data.
    for (std::string_view part : parts) done = done && EVP_DigestUpdate(context.get(), part.data(), part.size()) == 1;
    // Any OpenSSL failure, not just a failed allocation, leaves as std::bad_alloc, so a caller
    // never gets a half-made digest.
    if (!done || EVP_DigestFinal_ex(context.get(), digest.data(), nullptr) != 1) throw std::bad_alloc();
    return digest;
}

// The view borrows the digest's storage, so the digest must outlive it.
std::string_view bytes_of(const Digest& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// HMAC-SHA-256 over the fetched digest; the padded keys are wiped after use.
std::string hmac(std::string_view key, std::string_view data) {
    constexpr std::size_t kBlock = 64;
    std::array<char, kBlock> inner_pad{};
    std::array<char, kBlock> outer_pad{};
    Digest short_key{};
    // HMAC works on a key of exactly one 64-byte block. A longer key is replaced by its 32-byte
    // digest and a shorter one is filled up with zeros: "AWS4" plus a 61-character secret is 65
    // bytes and gets hashed, while one with 60 characters is used as it is.
    if (key.size() > kBlock) {
        short_key = sha256({key});
        // From here `key` points into short_key, so short_key may be wiped only after the loop
        // below has read it.
        key = bytes_of(short_key);
    }
    for (std::size_t i = 0; i < kBlock; ++i) {
        const char byte = i < key.size() ? key[i] : '\0';
        inner_pad[i] = static_cast<char>(byte ^ 0x36);
        outer_pad[i] = static_cast<char>(byte ^ 0x5c);
    }
    const Digest inner = sha256({std::string_view(inner_pad.data(), kBlock), data});
    const Digest outer = sha256({std::string_view(outer_pad.data(), kBlock), bytes_of(inner)});
    OPENSSL_cleanse(inner_pad.data(), kBlock);
    OPENSSL_cleanse(outer_pad.data(), kBlock);
    OPENSSL_cleanse(short_key.data(), short_key.size());
    return std::string(bytes_of(outer));
}

// Folds A to Z only, whatever the locale, and leaves other bytes alone: 'H' (72) becomes 'h'
// (104).
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Header values are signed trimmed, with inner runs of white space made one space.
std::string canonical_value(std::string_view value) {
    std::string out;
    bool in_space = false;
    for (char c : value) {
        if (is_space(c)) {
            // White space is only remembered here and written when a later character arrives.
            // Leading space is dropped because `out` is still empty, and trailing space because
            // nothing follows it: "  a   b " gives "a b".
            in_space = !out.empty();
            continue;
        }
        if (in_space) out += ' ';
        in_space = false;
        out += c;
    }
    return out;
}

// The characters that stand unescaped in a URI. '/' is not among them, so canonical_path has to
// split on it before encoding.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes. '%' is escaped too,
// which would turn "%20" into "%2520"; the callers decode first for that reason.
std::string uri_encode(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 0x0F];
        }
    }
    return out;
}

// Each path segment encoded once; an empty path is "/".
std::string canonical_path(std::string_view path) {
    if (path.empty()) return "/";
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        // In the last segment `slash` is npos, and the count npos - start is still at least what
        // remains, so substr takes the rest. A trailing '/' leaves an empty last segment and so is
        // kept.
        out += uri_encode(text::percent_decode(path.substr(start, slash - start)));
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

// Parameters sorted by encoded name, then value.
std::string canonical_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> params;
    std::size_t start = 0;
    while (start < query.size()) {
        std::size_t amp = query.find('&', start);
        if (amp == std::string_view::npos) amp = query.size();
        const std::string_view part = query.substr(start, amp - start);
        if (!part.empty()) {
            const std::size_t eq = part.find('=');
            // With no '=', `eq` is npos and the whole part is the name; the value is then empty
            // but '=' is still written. "b=2&a&a=1" comes out as "a=&a=1&b=2".
            const std::string_view name = part.substr(0, eq);
            const std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
            params.emplace_back(uri_encode(text::percent_decode(name)), uri_encode(text::percent_decode(value)));
        }
        // At the last parameter `amp` is query.size(), so this steps past the end and stops the
        // loop.
        start = amp + 1;
    }
    // Sorting has to follow encoding, because escapes change the order: '-' sorts before '/' as
    // raw bytes, but "%2F" sorts before "-".
    std::sort(params.begin(), params.end());
    std::string out;
    for (const auto& [name, value] : params) {
        if (!out.empty()) out += '&';
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

// Lower-cased names in order, with their values; a repeated name's values
// joined by commas in the order given.
std::map<std::string, std::string> signed_headers_map(const Request& request) {
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : request.headers) {
        // The map's byte order on lower-cased names gives the sorted order signing needs. "X-A: 1"
        // followed by "x-a: 2" share one slot, which ends as "1,2".
        auto [slot, fresh] = headers.try_emplace(lower_ascii(name), canonical_value(value));
        if (!fresh) slot->second += "," + canonical_value(value);
    }
    return headers;
}

// Takes the same map as the header lines of canonical_request, so the list and the lines agree in
// names and order.
std::string signed_header_names(const std::map<std::string, std::string>& headers) {
    std::vector<std::string> names;
    names.reserve(headers.size());
    for (const auto& entry : headers) names.push_back(entry.first);
    return text::join(names, ";");
}

// For "20150830T123600Z", region "eu-west-1" and service "dynamodb" this is
// "20150830/eu-west-1/dynamodb/aws4_request". Date, region and service must be those signing_key
// was given, or the signature will not match its scope.
std::string credential_scope(const Scope& scope, std::string_view amz_date) {
    return std::string(amz_date.substr(0, 8)) + "/" + scope.region + "/" + scope.service + "/aws4_request";
}

}  // namespace

std::string amz_date(std::chrono::system_clock::time_point when) {
    // Drops to whole seconds, then breaks them down in UTC, so the machine's time zone has no
    // effect.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // Eight date digits, 'T', six time digits and 'Z' make 16 characters, plus the terminating
    // null.
    char text[17];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

std::string sha256_hex(std::string_view data) {
    const Digest digest = sha256({data});
    return hex(digest.data(), digest.size());
}

// The parts are joined in a fixed order, and an empty query still takes up its own line. The body
// enters only as its hash.
std::string canonical_request(const Request& request) {
    const auto headers = signed_headers_map(request);
    std::string out =
        request.method + "\n" + canonical_path(request.path) + "\n" + canonical_query(request.query) + "\n";
    for (const auto& [name, value] : headers) {
        out += name;
        out += ':';
        out += value;
        out += '\n';
    }
    // Each header line already ends in a newline, so this leading one makes the blank line that
    // closes the header block.
    out += "\n" + signed_header_names(headers) + "\n" + sha256_hex(request.body);
    return out;
}

// The date is taken from `amz_date`, not looked up in the request's headers, so the caller must
// pass the same text it put in x-amz-date.
std::string string_to_sign(const Request& request, const Scope& scope, std::string_view amz_date) {
    return std::string(kAlgorithm) + "\n" + std::string(amz_date) + "\n" + credential_scope(scope, amz_date) + "\n" +
           sha256_hex(canonical_request(request));
}

std::string signing_key(std::string_view secret_access_key, const Scope& scope, std::string_view amz_date) {
    // Each HMAC's raw 32 bytes become the key of the next, so the order of date, region, service
    // and the closing word is fixed. Only the day enters, so two times on one day give the same
    // key.
    std::string key = hmac("AWS4" + std::string(secret_access_key), amz_date.substr(0, 8));
    key = hmac(key, scope.region);
    key = hmac(key, scope.service);
    return hmac(key, "aws4_request");
}

namespace {

std::string signature_with(std::string_view key, const Request& request, const Scope& scope,
                           std::string_view amz_date) {
    const std::string digest = hmac(key, string_to_sign(request, scope, amz_date));
    return hex(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
}

// The header names are worked out here and again inside canonical_request, both from the same
// unchanged request, so the SignedHeaders list matches what was signed.
std::string authorization_with(std::string_view key, const Request& request, const Credentials& credentials,
                               const Scope& scope, std::string_view amz_date) {
    return std::string(kAlgorithm) + " Credential=" + credentials.access_key_id + "/" +
           credential_scope(scope, amz_date) + ", SignedHeaders=" + signed_header_names(signed_headers_map(request)) +
           ", Signature=" + signature_with(key, request, scope, amz_date);
}

}  // namespace

// Derives the key afresh on each call; the authorization overload taking SigningKeys is the one
// that reuses it.
std::string signature(const Request& request, const Credentials& credentials, const Scope& scope,
                      std::string_view amz_date) {
    return signature_with(signing_key(credentials.secret_access_key, scope, amz_date), request, scope, amz_date);
}

std::string authorization(const Request& request, const Credentials& credentials, const Scope& scope,
                          std::string_view amz_date) {
    return authorization_with(signing_key(credentials.secret_access_key, scope, amz_date), request, credentials, scope,
                              amz_date);
}

// Equal sizes make the two aliases the same array type, which key_for relies on to compare and
// store the secret's digest.
static_assert(std::tuple_size_v<Digest> == std::tuple_size_v<SigningKeys::Digest>);

std::string SigningKeys::key_for(const Credentials& credentials, const Scope& scope, std::string_view amz_date) {
    const std::string_view secret = credentials.secret_access_key;
    const Digest digest = sha256({secret});
    const std::string_view day = amz_date.substr(0, 8);
    // Held through comparing, deriving and copying out, so threads that need a new key wait for
    // one derivation and then share its result.
    std::lock_guard guard(mutex_);
    const bool same = held_ && digest == secret_digest_ && day == day_ && scope.region == scope_.region &&
                      scope.service == scope_.service;
    if (!same) {
        // The derivation comes before any stored field changes, so if it throws, the earlier key
        // still matches the day, scope and digest kept with it.
        key_ = signing_key(secret, scope, amz_date);
        secret_digest_ = digest;
        day_ = day;
        scope_ = scope;
        held_ = true;
    }
    return key_;
}

std::string authorization(const Request& request, const Credentials& credentials, const Scope& scope,
                          std::string_view amz_date, SigningKeys& keys) {
    // The key is returned as a copy, a temporary that lives until this whole expression is done,
    // so the view passed on stays valid.
    return authorization_with(keys.key_for(credentials, scope, amz_date), request, credentials, scope, amz_date);
}

}  // namespace ostrel_lib::db::dynamodb::sigv4
