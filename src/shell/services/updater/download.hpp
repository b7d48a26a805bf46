#pragma once
// HTTPS downloads of the update manifest and package: system trust (or the
// authority a test build names), host names checked, redirects only to HTTPS,
// sizes capped before and while reading. Blocking: run it off the main thread.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace ostrel_lib::shell::services::updater {

struct DownloadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct DownloadRequest {
    std::string url;
    std::uint64_t max_bytes = 0;
    std::string ca_file;  // empty: the system's trusted authorities
    GCancellable* cancellable = nullptr;
    // Called once with the announced size (if any), then once per chunk read.
    std::function<void(std::optional<std::uint64_t>)> on_start;
    std::function<void(std::size_t)> on_chunk;
};

std::string download(const DownloadRequest& request);

// Reads a stream whole, refusing more than max_bytes; the download's reading
// loop, apart so it can be checked on a stream in memory.
std::string read_capped(GInputStream* stream, std::uint64_t max_bytes, GCancellable* cancellable,
                        const std::function<void(std::size_t)>& on_chunk);

}  // namespace ostrel_lib::shell::services::updater
