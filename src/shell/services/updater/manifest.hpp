#pragma once
// The update manifest the endpoint serves (its form is in docs/updates.md):
//   {"version": "1.9.1", "notes": "...", "pub_date": "2026-12-01T00:00:00Z",
//    "url": "https://.../ostrel", "signature": "<base64 of the signature file>",
//    "mandatory": false}
#include <stdexcept>
#include <string>
#include <string_view>

#include "json.hpp"

namespace ostrel_lib::shell::services::updater {

struct ManifestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The JSON member's null constructor is noexcept but delegates to one that
// may allocate for other kinds; the library marks the same finding on it.
struct Manifest {  // NOLINT(bugprone-exception-escape)
    std::string version;
    std::string notes;      // empty when absent
    std::string pub_date;   // empty when absent
    std::string url;        // always HTTPS
    std::string signature;  // the signature file's text
    Json raw;               // the whole manifest, for what the page reads itself
};

Manifest parse_manifest(std::string_view text);

}  // namespace ostrel_lib::shell::services::updater
