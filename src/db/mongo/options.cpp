// The connection URL built from a saved connection, its parts percent-encoded.
#include "db/mongo/options.hpp"

#include <unicode/uchar.h>

#include "db/text/text.hpp"

namespace ostrel_lib::db::mongo {

namespace {

bool is_blank(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();)
        if (!u_isUWhiteSpace(static_cast<UChar32>(text::next_code_point(text, pos)))) return false;
    return true;
}

bool needs_escape(char ch) {
    switch (ch) {
        case ' ':
        case '#':
        case '%':
        case '/':
        case ':':
        case '?':
        case '@':
        case '[':
        case ']': return true;
        default: return false;
    }
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char ch : text) {
        if (!needs_escape(ch)) {
            encoded += ch;
            continue;
        }
        const auto byte = static_cast<unsigned char>(ch);
        encoded += '%';
        encoded += kDigits[byte >> 4];
        encoded += kDigits[byte & 0x0F];
    }
    return encoded;
}

std::string connection_url(const types::ConnectionConfig& config) {
    if (config.connection_string && !is_blank(*config.connection_string)) return *config.connection_string;
    const std::string address = config.host + ":" + std::to_string(config.port);
    if (config.username.empty()) return "mongodb://" + address;
    return "mongodb://" + percent_encode(config.username) + ":" + percent_encode(config.password) + "@" + address;
}

}  // namespace ostrel_lib::db::mongo
