// The embedded page's lookup: brotli streams decoded, media types chosen, and
// the keys a request path may name.
#include "shell/window/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <memory>

#include "db/text/text.hpp"
#include "shell/config.hpp"

namespace ostrel_lib::shell::window::assets {
namespace {

// Answers a webview request path with a decompressed file, its media type and, for HTML, a content
// security policy. A path is decoded and turned into an ordered list of table keys; the first key
// whose stream decompresses wins, and the index page closes the list. The media type comes from
// the content where a known signature matches, otherwise from the extension. Each lookup works on
// the bundle it is given, and the shorter overloads at the end pass the embedded one.
constexpr std::string_view kIndexPage = "index.html";

using Decoder = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;

// Decompresses one whole stream; a truncated, corrupt or over-long stream
// yields nothing.
std::optional<std::string> decompress(std::string_view stream) {
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    std::string plain;
    // The floor of 64 keeps the doubling below working for an empty stream, since twice zero would
    // stay zero. A 100-byte stream starts with 100 bytes of room, then 200, then 400.
    plain.resize(std::max<std::size_t>(stream.size(), 64));
    std::size_t written = 0;
    auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::size_t available_in = stream.size();
    for (;;) {
        if (written == plain.size()) plain.resize(plain.size() * 2);
        // The output pointer is worked out anew on each pass, because growing the string may move
        // its buffer.
        auto* next_out = reinterpret_cast<std::uint8_t*>(plain.data()) + written;
        std::size_t available_out = plain.size() - written;
        BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        written = plain.size() - available_out;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (available_in != 0) return std::nullopt;  // bytes after the end of the stream
            plain.resize(written);
            return plain;
        }
        // The whole stream is handed over at the start, so a decoder asking for more input means
        // it was cut short. That case ends here together with corrupt data; only a full output
        // buffer goes round again.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
    }
}

// The match is exact and case-sensitive. The result points into the bundle's table, so it is valid
// only as long as that table.
const AssetEntry* find_entry(const AssetBundle& bundle, std::string_view path) {
    auto found = std::ranges::find(bundle.table, path, &AssetEntry::path);
    return found == bundle.table.end() ? nullptr : &*found;
}

using namespace std::string_view_literals;

std::optional<std::string_view> media_type_from_content(std::string_view content) {
    struct Magic {
        std::string_view bytes;
        std::string_view type;
    };
    // The sv suffix keeps the NUL bytes inside a signature. Built from a plain C string, the one
    // starting with a NUL would be empty and match every content.
    static constexpr Magic kMagic[] = {
        {"\x89PNG\r\n\x1a\n"sv, "image/png"},
        {"\xff\xd8\xff"sv, "image/jpeg"},
        {"GIF8"sv, "image/gif"},
        {"wOFF"sv, "font/woff"},
        {"wOF2"sv, "font/woff2"},
        {"\x00\x01\x00\x00\x00"sv, "font/ttf"},
        {"OTTO"sv, "font/otf"},
        {"\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    };
    for (const auto& magic : kMagic) {
        if (content.starts_with(magic.bytes)) return magic.type;
    }
    // RIFF is a container shared with other formats such as WAV. Bytes 4 to 7 hold a size, so the
    // name that tells WebP apart is read from bytes 8 to 11.
    if (content.starts_with("RIFF") && content.size() >= 12 && content.substr(8, 4) == "WEBP") return "image/webp";
    return std::nullopt;
}

std::string lower_extension(std::string_view path) {
    auto slash = path.rfind('/');
    // The directories are cut off first so that a dot in one is not taken for an extension:
    // "/v1.2/readme" has none, while "/a/B.JS" gives "js".
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string extension(name.substr(dot + 1));
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::string_view media_type_from_extension(std::string_view path) {
    struct Known {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Known kKnown[] = {
        {"html", "text/html"},        {"htm", "text/html"},
        {"js", "text/javascript"},    {"mjs", "text/javascript"},
        {"css", "text/css"},          {"json", "application/json"},
        {"map", "application/json"},  {"svg", "image/svg+xml"},
        {"png", "image/png"},         {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
        {"webp", "image/webp"},       {"ico", "image/vnd.microsoft.icon"},
        {"ttf", "font/ttf"},          {"otf", "font/otf"},
        {"woff", "font/woff"},        {"woff2", "font/woff2"},
        {"wasm", "application/wasm"},
    };
    auto extension = lower_extension(path);
    auto found = std::ranges::find(kKnown, extension, &Known::extension);
    return found == std::end(kKnown) ? "application/octet-stream" : found->type;
}

// Length of the UTF-8 sequence starting at text[at], or 0 when it is not
// well-formed (overlong forms, surrogates and code points past U+10FFFF too).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    // Leads 0xc0 and 0xc1 could only begin overlong forms, and those above 0xf4 would pass
    // U+10FFFF. A continuation byte in the lead position also gets 0.
    std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                         : lead >= 0xe0 && lead <= 0xef ? 3
                         : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                        : 0;
    // This bound must hold before the later bytes are read.
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) return 0;
    }
    // The second byte settles what the lead leaves open. The edges are e0 a0 80 for U+0800, ed 9f
    // bf for U+D7FF just below the surrogates, f0 90 80 80 for U+10000 and f4 8f bf bf for
    // U+10FFFF.
    if (lead == 0xe0 && byte(1) < 0xa0) return 0;
    if (lead == 0xed && byte(1) > 0x9f) return 0;
    if (lead == 0xf0 && byte(1) < 0x90) return 0;
    if (lead == 0xf4 && byte(1) > 0x8f) return 0;
    return length;
}

bool is_clean_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        // A NUL is well-formed UTF-8, so it needs its own test.
        if (text[at] == '\0') return false;
        std::size_t length = utf8_sequence_length(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// The keys to try for a request, best first; the page itself always last.
std::vector<std::string> candidate_keys(std::string_view url_path) {
    // With one trailing slash dropped, "/docs/" tries "/docs", "/docs.html", "/docs/index.html"
    // and then "/index.html". For "/" nothing remains, and the index page stands in.
    if (url_path.ends_with('/')) url_path.remove_suffix(1);
    std::vector<std::string> keys;
    // A path that does not decode to acceptable text adds no keys of its own and gets the index
    // page.
    if (auto decoded = percent_decode(url_path)) {
        std::string_view path = *decoded;
        if (path.empty()) path = kIndexPage;
        if (path.starts_with('/')) path.remove_prefix(1);
        std::string key = "/" + std::string(path);
        keys.push_back(key);
        keys.push_back(key + ".html");
        keys.push_back(key + "/index.html");
    }
    keys.push_back("/" + std::string(kIndexPage));
    return keys;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string decoded = db::text::percent_decode(text);  // a stray "%" stands for itself
    if (!is_clean_utf8(decoded)) return std::nullopt;
    return decoded;
}

std::string_view media_type_of(std::string_view path, std::string_view content) {
    // SVG is text without a fixed signature, so its content is not sniffed.
    if (lower_extension(path) != "svg") {
        if (auto sniffed = media_type_from_content(content)) return *sniffed;
    }
    return media_type_from_extension(path);
}

std::optional<std::string> asset_lookup(const AssetBundle& bundle, std::string_view path) {
    const AssetEntry* entry = find_entry(bundle, path);
    if (!entry) return std::nullopt;
    return decompress(entry->stream);
}

std::vector<std::string> hash_sources(const AssetBundle& bundle, std::string_view page_path) {
    // Script file hashes apply to every page; inline hashes are added only when the page's key
    // matches exactly, so an unlisted page gets the shared ones alone.
    std::vector<std::string> sources(bundle.script_hashes.begin(), bundle.script_hashes.end());
    auto page = std::ranges::find(bundle.page_hashes, page_path, &PageHashes::page);
    if (page != bundle.page_hashes.end()) sources.insert(sources.end(), page->sources.begin(), page->sources.end());
    return sources;
}

std::optional<ServedAsset> serve(const AssetBundle& bundle, std::string_view url_path) {
    for (auto& key : candidate_keys(url_path)) {
        auto bytes = asset_lookup(bundle, key);
        // A missing entry and a stream that fails to decompress look the same here, and both move
        // on to the next key.
        if (!bytes) continue;
        ServedAsset served;
        served.media_type = media_type_of(key, *bytes);
        // The type and policy are worked out while key and bytes still hold their values; both are
        // moved from just below. The policy uses the key that answered, so a fallback carries the
        // index page's hashes rather than those of the requested path.
        if (served.media_type == "text/html") served.policy = config::policy_text(hash_sources(bundle, key));
        served.key = std::move(key);
        served.bytes = std::move(*bytes);
        return served;
    }
    return std::nullopt;
}

std::optional<std::string> asset_lookup(std::string_view path) { return asset_lookup(embedded_assets(), path); }

std::vector<std::string> hash_sources(std::string_view page_path) { return hash_sources(embedded_assets(), page_path); }

std::optional<ServedAsset> serve(std::string_view url_path) { return serve(embedded_assets(), url_path); }

}  // namespace ostrel_lib::shell::window::assets
