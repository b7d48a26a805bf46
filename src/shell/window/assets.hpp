#pragma once
// The page's files, compiled into the program as brotli streams, and how the
// webview's requests for them are answered.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel_lib::shell::window::assets {

// One stored file: its URL path (always beginning with "/") and its bytes as a
// bare brotli stream.
struct AssetEntry {
    std::string_view path;
    std::string_view stream;
};
using AssetTable = std::span<const AssetEntry>;

// The hash sources of one page's inline scripts.
struct PageHashes {
    std::string_view page;
    std::span<const std::string_view> sources;
};

// Everything the provider serves from: the files, one "'sha256-...'" source
// per script file, and the per-page inline-script sources.
struct AssetBundle {
    AssetTable table;
    std::span<const std::string_view> script_hashes;
    std::span<const PageHashes> page_hashes;
};

// The table generated from the page build (defined in the generated source).
const AssetBundle& embedded_assets();

inline constexpr int kIconSide = 32;
inline constexpr std::size_t kIconBytes = std::size_t{kIconSide} * kIconSide * 4;
// The window icon: 32 x 32 straight RGBA, rows top to bottom.
std::string_view default_window_icon();

// One answered request.
struct ServedAsset {
    std::string key;  // the table key that answered, e.g. "/index.html"
    std::string bytes;
    std::string media_type;
    std::optional<std::string> policy;  // the content security policy, HTML only
};

// The plain bytes of the file stored under the exact key, or nothing; a stream
// that does not decompress counts as absent.
std::optional<std::string> asset_lookup(const AssetBundle& bundle, std::string_view path);
std::optional<std::string> asset_lookup(std::string_view path);

// The script hash list, then the page's own inline-script sources.
std::vector<std::string> hash_sources(const AssetBundle& bundle, std::string_view page_path);
std::vector<std::string> hash_sources(std::string_view page_path);

// Answers the path of a requested URL (no query or fragment). Unknown paths
// fall back to the page; nothing only when even "/index.html" is missing.
std::optional<ServedAsset> serve(const AssetBundle& bundle, std::string_view url_path);
std::optional<ServedAsset> serve(std::string_view url_path);

// Media type from the leading bytes, else from the path's extension; ".svg"
// is always typed by its extension.
std::string_view media_type_of(std::string_view path, std::string_view content);

// Percent-decodes a URL path. Nothing when the decoded bytes are not UTF-8 or
// hold a NUL: such a path names no file.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace ostrel_lib::shell::window::assets
