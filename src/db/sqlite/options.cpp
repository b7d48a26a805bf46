// The "sqlite:" connection text read into the file URI SQLite opens, every
// byte of the path escaped so no part of it is taken as an option.
#include "db/sqlite/options.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "db/text/text.hpp"
#include "error.hpp"

namespace ostrel_lib::db::sqlite {

namespace {

// Compared byte for byte at the start of the text, so "SQLite:" in other letter case is refused.
constexpr std::string_view kScheme = "sqlite:";
// Only wording for the unknown-option message. The branches of apply_option decide what is
// accepted, so a new option has to be added in both places.
constexpr std::string_view kKnownOptions = "mode, cache, immutable, nolock, psow, vfs";

// Takes an unsigned byte, so bytes from 0x80 up fall outside the ranges and get escaped.
bool is_uri_plain(unsigned char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' ||
           ch == '_' || ch == '~' || ch == '/';
}

// Everything but the unreserved characters and "/" is escaped, so SQLite's
// URI reader gives back exactly the bytes of the path.
void append_uri_escaped(std::string& out, std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (unsigned char ch : text) {
        if (is_uri_plain(ch)) {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            // High four bits first, then the low four: a space is 0x20 and becomes "%20", "?" is
            // 0x3F and becomes "%3F". The unsigned loop variable keeps the index within 0 to 15.
            out += kDigits[ch >> 4];
            out += kDigits[ch & 0x0F];
        }
    }
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

[[noreturn]] void refuse_value(std::string_view key, std::string_view value, std::string_view expected) {
    throw AppError::database("Invalid value `" + std::string(value) + "` for SQLite connection option `" +
                             std::string(key) + "` (expected " + std::string(expected) + ")");
}

// Letter case is ignored, so "TRUE" and "Yes" count. Any other word, the empty value included,
// gives nullopt and leaves the refusal to the caller, which knows the key.
std::optional<bool> read_flag(std::string_view value) {
    static constexpr std::array<std::string_view, 4> kOn = {"1", "true", "yes", "on"};
    static constexpr std::array<std::string_view, 4> kOff = {"0", "false", "no", "off"};
    const std::string lowered = lower_ascii(value);
    for (auto word : kOn)
        if (lowered == word) return true;
    for (auto word : kOff)
        if (lowered == word) return false;
    return std::nullopt;
}

struct Options {
    bool memory = false;
    bool read_only = false;
    std::vector<std::pair<std::string, std::string>> uri_params;  // in order, last value wins

    // A repeated key keeps its first place and takes the new value:
    // "cache=shared&vfs=x&cache=private" ends as cache=private, then vfs=x.
    void set_uri_param(std::string key, std::string value) {
        for (auto& param : uri_params) {
            if (param.first == key) {
                param.second = std::move(value);
                return;
            }
        }
        uri_params.emplace_back(std::move(key), std::move(value));
    }
};

// "mode" ends up in the two flags and is not written to the URI; the other options go into
// uri_params once their value is accepted.
void apply_option(Options& options, const std::string& key, const std::string& value) {
    if (key == "mode") {
        if (value == "memory") {
            options.memory = true;
        } else if (value == "ro" || value == "rw" || value == "rwc") {
            options.read_only = value == "ro";
        } else {
            refuse_value(key, value, "ro, rw, rwc or memory");
        }
    } else if (key == "cache") {
        if (value != "shared" && value != "private") refuse_value(key, value, "shared or private");
        options.set_uri_param(key, value);
    } else if (key == "immutable" || key == "nolock" || key == "psow") {
        const auto flag = read_flag(value);
        if (!flag) refuse_value(key, value, "true or false");
        // Reached only with a flag that was read, since refuse_value does not return. The spelling
        // is made uniform here: "yes" and "on" both go out as "1".
        options.set_uri_param(key, *flag ? "1" : "0");
    } else if (key == "vfs") {
        if (value.empty()) refuse_value(key, value, "the name of a VFS");
        options.set_uri_param(key, value);
    } else {
        throw AppError::database("Unknown SQLite connection option `" + key +
                                 "` (known options: " + std::string(kKnownOptions) + ")");
    }
}

// Splits at "&" and "=" before decoding, so an escaped separator stays part of the value:
// "vfs=a%26b" gives the key "vfs" and the value "a&b".
Options parse_options(std::string_view query) {
    Options options;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Skips the empty pieces that "a=1&&b=2" or a trailing "&" leave.
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        const std::string key = text::percent_decode(pair.substr(0, eq));
        // An option without "=" has an empty value, which every known key refuses.
        const std::string value = eq == std::string_view::npos ? std::string{}
                                                               : text::percent_decode(pair.substr(eq + 1));
        apply_option(options, key, value);
    }
    return options;
}

std::string file_uri(std::string_view path, const Options& options) {
    // "file://" + an absolute path keeps a leading "//" a path, not a host.
    std::string uri = path.starts_with('/') ? "file://" : "file:";
    append_uri_escaped(uri, path);
    char separator = '?';
    for (const auto& [key, value] : options.uri_params) {
        uri += separator;
        append_uri_escaped(uri, key);
        uri += '=';
        append_uri_escaped(uri, value);
        separator = '&';
    }
    return uri;
}

}  // namespace

OpenTarget parse_connection_text(std::string_view text) {
    if (!text.starts_with(kScheme)) throw AppError::database("SQLite connection text must begin with \"sqlite:\"");
    text.remove_prefix(kScheme.size());
    // Looked for before decoding, so "%3F" stays a character of the file name and only a bare "?"
    // starts the options.
    const auto question = text.find('?');
    const std::string path = text::percent_decode(text.substr(0, question));
    // Checked on the decoded path, because "%00" turns into a NUL only there.
    if (path.find('\0') != std::string::npos) throw AppError::database("SQLite file path contains a NUL byte");
    const Options options = question == std::string_view::npos ? Options{} : parse_options(text.substr(question + 1));

    OpenTarget target;
    // mode=memory wins over a path: "sqlite:/tmp/a.db?mode=memory" leaves the URI empty and names
    // no file.
    target.in_memory = options.memory || path.empty() || path == ":memory:";
    target.read_only = options.read_only && !target.in_memory;
    if (!target.in_memory) target.uri = file_uri(path, options);
    return target;
}

}  // namespace ostrel_lib::db::sqlite
