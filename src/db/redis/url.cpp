// The Redis URL parser, written so that no message about a bad URL ever
// quotes the URL and its password.
#include "db/redis/url.hpp"

#include <charconv>
#include <vector>

#include "db/text/text.hpp"

namespace ostrel_lib::db::redis {

namespace {

// Only the first argument is folded, so the second must already be lowercase: "REDISS" matches
// "rediss", while an uppercase letter in b matches nothing.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// Turns each %XX into one byte, which may be part of a longer UTF-8 character or even a zero byte;
// a plus sign stays a plus.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: for "%4" the test is 2 < 2 and the escape is
        // refused, for "%41" it is 2 < 3 and gives 4 * 16 + 1 = 65, the letter A.
        const bool complete = i + 2 < text.size();
        const int high = complete ? text::hex_digit_value(text[i + 1]) : -1;
        const int low = complete ? text::hex_digit_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) throw UrlError("invalid percent escape in the URL's user information");
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

template <class Number>
bool parse_decimal(std::string_view text, Number& value) {
    // from_chars reports a number too big for the target type, so 65536 fails for the 16-bit port
    // and 4294967296 for the 32-bit database.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

void read_userinfo(std::string_view userinfo, ParsedUrl& url) {
    // The first colon splits, and decoding comes after it: "u:a:b" has the password "a:b", and a
    // name may hold a colon written as %3A.
    const auto colon = userinfo.find(':');
    url.username = percent_decode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) {
        url.password = percent_decode(userinfo.substr(colon + 1));
        // Tells "user:@host", an empty password, from "user@host", which has none.
        url.has_password = true;
    }
}

void read_host_port(std::string_view hostport, ParsedUrl& url) {
    std::string_view port_text;
    // Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:6380" gives host
    // "::1" and port 6380.
    if (hostport.starts_with('[')) {
        const auto close = hostport.find(']');
        if (close == std::string_view::npos) throw UrlError("unclosed '[' in the URL's host");
        url.host = std::string(hostport.substr(1, close - 1));
        const std::string_view rest = hostport.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) throw UrlError("unexpected text after the URL's host");
        if (!rest.empty()) port_text = rest.substr(1);
    } else {
        const auto colon = hostport.rfind(':');
        url.host = std::string(hostport.substr(0, colon));
        if (colon != std::string_view::npos) port_text = hostport.substr(colon + 1);
        // The last colon was taken as the port's, so a bare "fe80::1:6379" leaves "fe80::1" here
        // and is refused rather than guessed at.
        if (url.host.find(':') != std::string::npos) throw UrlError("an IPv6 host must be written in brackets");
    }
    if (url.host.empty()) throw UrlError("the URL has no host");
    // An empty port, as in "host:", keeps the default from ParsedUrl; a written zero is an error.
    if (!port_text.empty() && (!parse_decimal(port_text, url.port) || url.port == 0))
        throw UrlError("invalid port number in the URL");
}

// "/3", "//3", "/" and "" all name one database or none.
void read_path(std::string_view path, ParsedUrl& url) {
    std::vector<std::string_view> segments;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        // Empty segments are skipped, which is why doubled or trailing slashes do no harm; "/3/4"
        // leaves two segments and fails below.
        if (!segment.empty()) segments.push_back(segment);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    if (segments.size() > 1) throw UrlError("the URL's path must be one database number");
    if (segments.size() == 1 && !parse_decimal(segments[0], url.db))
        throw UrlError("the URL's database must be a number");
}

}  // namespace

// Splits from the outside in: scheme, then authority and path at the first slash, then user
// information and host at the last "@".
ParsedUrl parse_url(std::string_view text) {
    const auto separator = text.find("://");
    if (separator == std::string_view::npos) throw UrlError("the URL has no scheme (redis:// or rediss://)");
    const std::string_view scheme = text.substr(0, separator);
    ParsedUrl url;
    if (ascii_iequals(scheme, "rediss"))
        url.tls = true;
    else if (!ascii_iequals(scheme, "redis"))
        throw UrlError("the URL's scheme must be redis or rediss");
    std::string_view rest = text.substr(separator + 3);
    // This runs before any splitting, so a raw "?" or "#" in a password is refused as well; it has
    // to come as %3F or %23.
    if (rest.find_first_of("?#") != std::string_view::npos)
        throw UrlError("query parameters and fragments are not supported in the URL");
    const auto path_start = rest.find('/');
    const std::string_view authority = rest.substr(0, path_start);
    // With the last "@" a raw one in the password survives: "u:p@ss@host" gives the password
    // "p@ss". A raw slash would already have ended the authority.
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos) read_userinfo(authority.substr(0, at), url);
    read_host_port(at == std::string_view::npos ? authority : authority.substr(at + 1), url);
    if (path_start != std::string_view::npos) read_path(rest.substr(path_start), url);
    return url;
}

// The inverse of percent_decode: encoded text holds no ":", "@", "/", "?" or "#" that parse_url
// could take for a separator.
std::string percent_encode_userinfo(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (kept) {
            out.push_back(c);
            continue;
        }
        // Where char is signed, a byte from 0x80 up would be negative and index outside kHex; as
        // unsigned, 0xE9 becomes "%E9".
        const auto byte = static_cast<unsigned char>(c);
        out.push_back('%');
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 15]);
    }
    return out;
}

}  // namespace ostrel_lib::db::redis
