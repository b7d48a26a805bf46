// Version parsing and precedence, so an offered version is installed only
// when it is newer.
#include "shell/services/updater/version_order.hpp"

#include <algorithm>
#include <charconv>

namespace ostrel_lib::shell::services::updater {
namespace {

// Turns version text into numbers and pre-release identifiers, then ranks two versions to tell
// whether an offered one is newer. Text is split, each piece is validated, and the comparison
// walks the parsed fields from most to least significant. Parsing refuses leading zeros in
// numbers, and the comparison relies on that when it ranks digit strings by their length.
// Malformed text yields no version, and then nothing counts as newer.
bool is_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> number_of(std::string_view text) {
    if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    // A value past 64 bits comes back as an error, so 18446744073709551616 is refused rather than
    // wrapped.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", which lets the callers' checks refuse the
// empty one. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

bool is_identifier(std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

int compare_identifiers(const std::string& a, const std::string& b) {
    bool a_numeric = is_digits(a);
    bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        // Without leading zeros the longer digit string is the larger number: "10" ranks above
        // "9", which plain text order would reverse.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b);
    }
    if (a_numeric != b_numeric) return a_numeric ? -1 : 1;  // numbers sort before words
    return a.compare(b);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    // Build metadata goes first because it may hold a dash: in "1.9.1+build-5" that dash must not
    // start a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.')) {
            if (!is_identifier(part)) return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    std::string_view prerelease;
    // Only the first dash separates; "1.0.0-rc-1.2" has the identifiers "rc-1" and "2".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        prerelease = text.substr(dash + 1);
        text = text.substr(0, dash);
        if (prerelease.empty()) return std::nullopt;
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = number_of(core[0]);
    auto minor = number_of(core[1]);
    auto patch = number_of(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    Version version{*major, *minor, *patch, {}};
    if (!prerelease.empty()) {
        for (auto part : split(prerelease, '.')) {
            // An all-digit identifier must also pass as a number, so "01" is refused while "0a"
            // stays a word.
            if (!is_identifier(part) || (is_digits(part) && !number_of(part))) return std::nullopt;
            version.prerelease.emplace_back(part);
        }
    }
    return version;
}

int compare_versions(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A release is newer than any of its pre-releases.
    if (a.prerelease.empty() || b.prerelease.empty()) {
        return a.prerelease.empty() == b.prerelease.empty() ? 0 : a.prerelease.empty() ? 1 : -1;
    }
    std::size_t shared = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (int order = compare_identifiers(a.prerelease[i], b.prerelease[i]); order != 0) return order;
    }
    // With all shared identifiers equal, the longer list is newer: "1.0.0-rc" comes before
    // "1.0.0-rc.1".
    if (a.prerelease.size() == b.prerelease.size()) return 0;
    return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

bool is_newer(std::string_view offered, std::string_view current) {
    auto offered_version = parse_version(offered);
    auto current_version = parse_version(current);
    return offered_version && current_version && compare_versions(*offered_version, *current_version) > 0;
}

}  // namespace ostrel_lib::shell::services::updater
