#pragma once
// Semantic versions as update manifests write them ("1.10.0", "v2.0.0-rc.1",
// "1.9.1+build.5"), ordered by their precedence rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel_lib::shell::services::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
};

std::optional<Version> parse_version(std::string_view text);

// <0, 0, >0 as a is older than, as old as, or newer than b. Build metadata
// does not count.
int compare_versions(const Version& a, const Version& b);

// An unreadable offered version is never newer.
bool is_newer(std::string_view offered, std::string_view current);

}  // namespace ostrel_lib::shell::services::updater
