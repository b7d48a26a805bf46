/*
 * Checks how a bundle of Brotli-compressed files is looked up and served: exact lookup, path
 * resolution with a fallback page, percent-decoding, media types and the content policy that goes
 * with HTML. The tests run on two tables. FixtureTable builds a small bundle in SetUp, damaged
 * streams included, and passes it to each call; EmbeddedTable reads the table built into the
 * program, mostly through the calls that take no bundle. compress makes the fixture's streams,
 * while sha256_source and parse_policy let a test work out from served bytes which script sources
 * a policy must list.
 */
#include "shell/window/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/config.hpp"

namespace assets = ostrel_lib::shell::window::assets;
namespace config = ostrel_lib::shell::config;
using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

std::string compress(std::string_view plain) {
    std::string stream(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
    // Carries the buffer's capacity into the encoder and the stream's real length out of it.
    std::size_t length = stream.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const std::uint8_t*>(plain.data()), &length,
                                      reinterpret_cast<std::uint8_t*>(stream.data())));
    // The unused tail has to go: bytes after the end of a stream make an entry a miss, as
    // "/trailing.js" shows.
    stream.resize(length);
    return stream;
}

// Builds a policy source from the raw digest in Base64, quotes included. SHA-256 gives 32 bytes,
// which encode to 44 characters, so the result is 8 + 44 + 1 = 53 characters long.
std::string sha256_source(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_length, EVP_sha256(), nullptr), 1);
    std::array<unsigned char, 128> encoded{};
    // The returned length leaves out the NUL that EVP_EncodeBlock writes after the text. The 128
    // bytes would hold even a 64-byte digest, which needs 88 and the NUL.
    int encoded_length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest_length));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded.data()), encoded_length) + "'";
}

// directive name -> its sources, in order
std::map<std::string, std::vector<std::string>> parse_policy(const std::string& policy) {
    // Splits at "; " and then at blanks: "a b; c" gives a -> {b} and c -> {}. A name that comes
    // twice keeps its last sources.
    std::map<std::string, std::vector<std::string>> directives;
    std::size_t start = 0;
    // The last directive sets start to size + 2, which ends the loop. With <=, a policy that ends
    // in "; " yields one more directive with an empty name, so a count of the directives shows it.
    while (start <= policy.size()) {
        std::size_t end = policy.find("; ", start);
        if (end == std::string::npos) end = policy.size();
        std::istringstream words(policy.substr(start, end - start));
        std::string name;
        words >> name;
        std::vector<std::string> sources;
        for (std::string source; words >> source;) sources.push_back(source);
        directives[name] = sources;
        start = end + 2;
    }
    return directives;
}

// The s suffix keeps the NUL bytes; built from a plain literal, the string would stop at the first
// of them. The text is the 8-byte signature, the length 13 (the "\r") and the chunk name, so not a
// whole image.
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;

// A small site: one page with its own inline-script source, a second page,
// nested index pages, and files whose names need percent-decoding.
class FixtureTable : public ::testing::Test {
protected:
    struct Plain {
        std::string path;
        std::string bytes;
    };
    // Order matters here: first the good files, then three damaged ones, and only then the entries
    // and the bundle, which are made from the finished vectors.
    void SetUp() override {
        const std::vector<Plain> files = {
            {"/index.html", "<!doctype html><p>home</p>"},
            {"/assets/app.js", "console.log('app');"},
            {"/docs.html", "<p>docs</p>"},
            {"/guide/index.html", "<p>guide</p>"},
            {"/both.html", "<p>both flat</p>"},
            {"/both/index.html", "<p>both nested</p>"},
            {"/exact", "exact bytes"},
            {"/exact.html", "<p>not this</p>"},
            {"/my file.txt", "spaced"},
            {"/caf\xc3\xa9.txt", "accented"},
            {"/100%.txt", "percent"},
            {"/logo.png", kPng + "rest"},
        };
        // Every path goes in with its stream at the same index, since the loop that builds
        // entries_ pairs them by index.
        for (const auto& file : files) {
            streams_.push_back(compress(file.bytes));
            paths_.push_back(file.path);
        }
        paths_.push_back("/broken.js");
        streams_.push_back("\x1b\x7f\xff\xff garbage, not brotli");
        // Half of a valid stream: the decoder meets no wrong byte, it just runs out of input
        // before the end.
        const std::string whole = compress("a complete stream of text that will be cut short");
        paths_.push_back("/truncated.js");
        streams_.push_back(whole.substr(0, whole.size() / 2));
        paths_.push_back("/trailing.js");
        // A whole valid stream with bytes after it, so a decoder that stops at the end of the
        // stream without looking further would take it.
        streams_.push_back(compress("fine") + "extra");
        // Runs after both vectors have stopped growing. Growth moves the strings, and a view taken
        // of one before that would be left dangling.
        for (std::size_t i = 0; i < paths_.size(); ++i) entries_.push_back({paths_[i], streams_[i]});
        bundle_ = {entries_, script_hashes_, page_hashes_};
    }
    std::optional<assets::ServedAsset> serve(std::string_view url_path) const {
        return assets::serve(bundle_, url_path);
    }

    std::vector<std::string> paths_;
    std::vector<std::string> streams_;
    std::vector<assets::AssetEntry> entries_;
    std::array<std::string_view, 2> script_hashes_ = {"'sha256-one'"sv, "'sha256-two'"sv};
    // Must stay declared before page_hashes_, whose initialiser uses it: members are initialised
    // in the order of their declaration.
    std::array<std::string_view, 1> docs_inline_ = {"'sha256-docs-inline'"sv};
    // "/index.html" is listed with no sources of its own, "/docs.html" with one; the other pages
    // are not listed at all.
    std::array<assets::PageHashes, 2> page_hashes_ = {{{"/index.html", {}}, {"/docs.html", docs_inline_}}};
    assets::AssetBundle bundle_;
};

// The key must match byte for byte. A lost leading slash, an added trailing one, another case, a
// directory name and the empty string all miss; the looser matching belongs to serve.
TEST_F(FixtureTable, LookupIsByExactKeyAndDecompresses) {
    EXPECT_EQ(assets::asset_lookup(bundle_, "/assets/app.js"), "console.log('app');");
    EXPECT_EQ(assets::asset_lookup(bundle_, "/guide/index.html"), "<p>guide</p>");
    for (auto missing : {"assets/app.js", "/assets/app.js/", "/ASSETS/app.js", "/assets", ""}) {
        EXPECT_FALSE(assets::asset_lookup(bundle_, missing)) << missing;
    }
}

// A stream that does not decode whole counts as absent, so serve falls back to the page just as
// for an unknown path, rather than failing or sending part of a file.
TEST_F(FixtureTable, BrokenStreamsAreMisses) {
    for (auto path : {"/broken.js", "/truncated.js", "/trailing.js"}) {
        EXPECT_FALSE(assets::asset_lookup(bundle_, path)) << path;
        auto served = serve(path);
        ASSERT_TRUE(served) << path;
        EXPECT_EQ(served->key, "/index.html") << path;
    }
}

TEST_F(FixtureTable, ServeResolvesPathsAndFallsBack) {
    struct Case {
        std::string_view url_path;
        std::string_view key;
    };
    // The order of the tries shows where two files could answer: "/exact" takes the file of that
    // very name before "/exact.html", and "/both" takes "/both.html" before "/both/index.html". A
    // trailing slash is dropped first, so "/docs.html/" still finds its file, and a path without a
    // leading slash gets one.
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/app.js", "/assets/app.js"},
        {"assets/app.js", "/assets/app.js"},
        {"/docs", "/docs.html"},
        {"/docs/", "/docs.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        {"/both", "/both.html"},
        {"/exact", "/exact"},
        {"/nowhere", "/index.html"},
        {"/assets/missing.js", "/index.html"},
        {"/docs.html/", "/docs.html"},
    };
    for (const auto& c : cases) {
        auto served = serve(c.url_path);
        ASSERT_TRUE(served) << c.url_path;
        EXPECT_EQ(served->key, c.key) << c.url_path;
        // Guards against a right key sent with the bytes of another entry.
        EXPECT_EQ(served->bytes, assets::asset_lookup(bundle_, c.key)) << c.url_path;
    }
}

TEST_F(FixtureTable, ServePercentDecodesThePath) {
    struct Case {
        std::string_view url_path;
        std::string_view key;
    };
    // "%2" lacks its second digit and stays as written, so "/my%2" names no file. Among the
    // refused ones, C0 AF is an overlong "/", ED A0 80 the surrogate U+D800, F4 90 80 80 the value
    // 0x110000, just past the last code point, and a lone C3 lacks its second byte. Here a refusal
    // looks like any unknown path, since both end at the page; the PercentDecode test tells them
    // apart.
    const Case cases[] = {
        {"/my%20file.txt", "/my file.txt"},
        {"/caf%C3%A9.txt", "/caf\xc3\xa9.txt"},
        {"/caf%c3%a9.txt", "/caf\xc3\xa9.txt"},
        {"%2Fassets%2Fapp.js", "/assets/app.js"},
        {"/%64ocs", "/docs.html"},
        {"/100%.txt", "/100%.txt"},  // a stray "%" stands for itself
        {"/100%25.txt", "/100%.txt"},
        {"/my%2", "/index.html"},
        // Decoded bytes that are not clean UTF-8 name no file.
        {"/%FF", "/index.html"},
        {"/%00", "/index.html"},
        {"/index.html%00", "/index.html"},
        {"/%C0%AF", "/index.html"},
        {"/%ED%A0%80", "/index.html"},
        {"/%F4%90%80%80", "/index.html"},
        {"/caf%C3", "/index.html"},
    };
    for (const auto& c : cases) {
        auto served = serve(c.url_path);
        ASSERT_TRUE(served) << c.url_path;
        EXPECT_EQ(served->key, c.key) << c.url_path;
    }
}

// An escape without two hex digits is kept as text, while a result with unclean bytes gives no
// value at all. NUL is refused although it is valid UTF-8, and "a\xff" shows that bytes which came
// unescaped are checked too.
TEST(PercentDecode, DecodesAndRefusesUncleanBytes) {
    EXPECT_EQ(assets::percent_decode("a%2Fb%20c"), "a/b c");
    EXPECT_EQ(assets::percent_decode("%"), "%");
    EXPECT_EQ(assets::percent_decode("%4"), "%4");
    EXPECT_EQ(assets::percent_decode("%zz"), "%zz");
    EXPECT_EQ(assets::percent_decode("%F0%9F%98%80"), "\xf0\x9f\x98\x80");
    EXPECT_FALSE(assets::percent_decode("%00"));
    EXPECT_FALSE(assets::percent_decode("%80"));
    EXPECT_FALSE(assets::percent_decode("%E2%82"));
    EXPECT_FALSE(assets::percent_decode("a\xff"));
}

// The page is the last resort, so without it a path that matches nothing has no answer. "/docs"
// still does, because it is found before the fallback is needed.
TEST_F(FixtureTable, ServeFailsOnlyWithoutThePage) {
    std::vector<assets::AssetEntry> without_page;
    std::ranges::copy_if(entries_, std::back_inserter(without_page),
                         [](const assets::AssetEntry& entry) { return entry.path != "/index.html"; });
    assets::AssetBundle bundle{without_page, script_hashes_, page_hashes_};
    EXPECT_FALSE(assets::serve(bundle, "/nowhere"));
    EXPECT_FALSE(assets::serve(bundle, "/"));
    EXPECT_TRUE(assets::serve(bundle, "/docs"));
}

// The scripts' sources come first, in the bundle's order, and the page's own follow. A page with
// no list of its own gets just the shared ones.
TEST_F(FixtureTable, HashSourcesAreScriptsThenThePagesOwn) {
    using Sources = std::vector<std::string>;
    EXPECT_EQ(assets::hash_sources(bundle_, "/index.html"), (Sources{"'sha256-one'", "'sha256-two'"}));
    EXPECT_EQ(assets::hash_sources(bundle_, "/docs.html"),
              (Sources{"'sha256-one'", "'sha256-two'", "'sha256-docs-inline'"}));
    EXPECT_EQ(assets::hash_sources(bundle_, "/unlisted.html"), (Sources{"'sha256-one'", "'sha256-two'"}));
}

TEST_F(FixtureTable, OnlyHtmlCarriesThePolicyOfItsOwnPage) {
    // The policy follows the key that was served, not the path that was asked for: "/nowhere" gets
    // the one of "/index.html".
    auto home = serve("/nowhere");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->media_type, "text/html");
    EXPECT_EQ(home->policy, config::policy_text(assets::hash_sources(bundle_, "/index.html")));

    auto docs = serve("/docs");
    ASSERT_TRUE(docs);
    EXPECT_EQ(docs->policy, config::policy_text(assets::hash_sources(bundle_, "/docs.html")));
    EXPECT_NE(docs->policy, home->policy);

    for (auto path : {"/assets/app.js", "/logo.png", "/my%20file.txt"}) {
        auto served = serve(path);
        ASSERT_TRUE(served) << path;
        EXPECT_FALSE(served->policy) << path;
    }
    // Both results can be read without a check, as the loop above has stopped the test if either
    // path was not served.
    EXPECT_EQ(serve("/assets/app.js")->media_type, "text/javascript");
    EXPECT_EQ(serve("/logo.png")->media_type, "image/png");
}

TEST(MediaType, ContentFirstThenExtension) {
    struct Case {
        std::string_view path;
        std::string content;
        std::string_view type;
    };
    const std::string text = "plain text, no magic";
    // Leading bytes win over the extension, so "/a.js" with a wOFF start is a font; SVG is the
    // exception, where the extension wins even over PNG bytes. RIFF alone is not enough: WEBP must
    // stand at offset 8, and WAVE there gives the default. The extension is sought in the last
    // segment and without regard to case, so "/dir.v2/README" has none.
    const Case cases[] = {
        {"/a.bin", kPng, "image/png"},
        {"/a.txt", "\xff\xd8\xff\xe0", "image/jpeg"},
        {"/a", "GIF89a", "image/gif"},
        {"/a", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
        {"/a", "RIFF\x10\0\0\0WAVEfmt "s, "application/octet-stream"},
        {"/a.js", "wOFF\0\1\0\0"s, "font/woff"},
        {"/a", "wOF2\0\1\0\0"s, "font/woff2"},
        {"/a", "\0\1\0\0\0\x10"s, "font/ttf"},
        {"/a", "OTTO\0\x0a"s, "font/otf"},
        {"/favicon", "\0\0\1\0\1\0"s, "image/vnd.microsoft.icon"},
        {"/icon.svg", kPng, "image/svg+xml"},
        {"/icon.SVG", "<svg/>", "image/svg+xml"},
        {"/assets/index.js", text, "text/javascript"},
        {"/assets/chunk.mjs", text, "text/javascript"},
        {"/assets/index.css", text, "text/css"},
        {"/index.html", text, "text/html"},
        {"/data.json", text, "application/json"},
        {"/a.png", text, "image/png"},
        {"/A.PNG", text, "image/png"},
        {"/codicon.ttf", text, "font/ttf"},
        {"/font.woff2", text, "font/woff2"},
        {"/module.wasm", text, "application/wasm"},
        {"/README", text, "application/octet-stream"},
        {"/dir.v2/README", text, "application/octet-stream"},
        {"/archive.xyz", text, "application/octet-stream"},
        {"/empty.png", "", "image/png"},
    };
    for (const auto& c : cases) EXPECT_EQ(assets::media_type_of(c.path, c.content), c.type) << c.path;
}

// The table generated from our own page build.
class EmbeddedTable : public ::testing::Test {
protected:
    // The tests set this table against calls that take no bundle, so they rest on both reading the
    // same one.
    const assets::AssetBundle& bundle = assets::embedded_assets();

    std::vector<std::string_view> script_paths() const {
        std::vector<std::string_view> paths;
        for (const auto& entry : bundle.table) {
            // Matches lower-case ".js" alone. A name in ".mjs" is not counted, so such a script
            // would upset the counts compared with the hashes.
            if (entry.path.ends_with(".js")) paths.push_back(entry.path);
        }
        return paths;
    }
};

TEST_F(EmbeddedTable, EveryEntryIsAPathAndDecompresses) {
    // An empty table would let the loop below pass without checking anything.
    ASSERT_FALSE(bundle.table.empty());
    for (const auto& entry : bundle.table) {
        EXPECT_TRUE(entry.path.starts_with("/")) << entry.path;
        EXPECT_TRUE(assets::asset_lookup(entry.path)) << entry.path;
    }
    EXPECT_TRUE(assets::asset_lookup("/index.html"));
    EXPECT_TRUE(assets::asset_lookup("/favicon.svg"));
    EXPECT_TRUE(assets::asset_lookup("/logo-white.svg"));
}

TEST_F(EmbeddedTable, ServedPagePolicyAdmitsExactlyTheEmbeddedScripts) {
    auto scripts = script_paths();
    ASSERT_FALSE(scripts.empty());
    // A multiset, because the order of the hashes is not at issue but their number is: two scripts
    // with equal bytes give the same source twice.
    std::multiset<std::string> expected;
    for (auto path : scripts) {
        auto served = assets::serve(path);
        ASSERT_TRUE(served) << path;
        // Without this check a script that fell back to the page would be hashed as HTML.
        EXPECT_EQ(served->key, path);
        EXPECT_EQ(served->media_type, "text/javascript");
        expected.insert(sha256_source(served->bytes));
    }
    for (auto url_path : {"", "/", "/index.html", "/no/such/page"}) {
        auto page = assets::serve(url_path);
        ASSERT_TRUE(page) << url_path;
        EXPECT_EQ(page->key, "/index.html");
        EXPECT_EQ(page->media_type, "text/html");
        ASSERT_TRUE(page->policy);
        auto directives = parse_policy(*page->policy);
        // Counted before any use of [], which would add a missing directive to the map.
        EXPECT_EQ(directives.size(), 11u);
        const auto& script_src = directives["script-src"];
        // The two fixed sources and one for each script. It has to stop the test on failure, since
        // the lines below index into the list.
        ASSERT_EQ(script_src.size(), 2 + scripts.size()) << *page->policy;
        EXPECT_EQ(script_src[0], "'self'");
        EXPECT_EQ(script_src[1], "'wasm-unsafe-eval'");
        std::multiset<std::string> listed(script_src.begin() + 2, script_src.end());
        EXPECT_EQ(listed, expected);
        for (const auto& source : listed) EXPECT_EQ(source.size(), 53u) << source;
        EXPECT_EQ(directives["style-src"], (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
    }
}

TEST_F(EmbeddedTable, PageHasNoInlineScriptAndNamesEmbeddedFiles) {
    // The page's sources number the same as the scripts' shared ones, so the page adds none of its
    // own, which it would for an inline script.
    EXPECT_EQ(assets::hash_sources("/index.html").size(), bundle.script_hashes.size());
    EXPECT_EQ(bundle.script_hashes.size(), script_paths().size());
    auto page = assets::asset_lookup("/index.html");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<html lang=\"en\" class=\"dark\">"), std::string::npos);
    EXPECT_NE(page->find("<div id=\"root\"></div>"), std::string::npos);
    EXPECT_NE(page->find("href=\"/favicon.svg\""), std::string::npos);
    // Every file the page names under /assets/ is in the table.
    std::size_t named = 0;
    // at rests on the opening quote and end on the closing one. With at = 10 and "/assets/a.js",
    // end is 23 and the path is the 12 characters from 11; the search then goes on from end.
    for (std::size_t at = 0; (at = page->find("\"/assets/", at)) != std::string::npos; ++named) {
        std::size_t end = page->find('"', at + 1);
        std::string path = page->substr(at + 1, end - at - 1);
        EXPECT_TRUE(assets::asset_lookup(path)) << path;
        at = end;
    }
    EXPECT_EQ(named, 2u);  // the module script and the style sheet
}

TEST_F(EmbeddedTable, BrandLogosAreServedAsLargePngs) {
    for (auto path :
         {"/logo-black.png", "/logo-white.png", "/logo-black-background.png", "/logo-white-background.png"}) {
        auto served = assets::serve(path);
        ASSERT_TRUE(served) << path;
        EXPECT_EQ(served->key, path);
        EXPECT_EQ(served->media_type, "image/png");
        // The reads below reach byte 23: 8 bytes of signature, 4 of length and 4 of chunk name put
        // the width at 16 and the height at 20.
        ASSERT_GE(served->bytes.size(), 24u);
        auto be32 = [&](std::size_t at) {
            auto byte = [&](std::size_t i) {
                // The cast through unsigned char keeps a high byte from being sign-extended. 2000
                // is 00 00 07 D0, and D0 as a negative char would spoil the sum 7 * 256 + 208.
                return static_cast<std::uint32_t>(static_cast<unsigned char>(served->bytes[at + i]));
            };
            return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        };
        EXPECT_EQ(be32(16), 2000u) << path;  // IHDR width
        EXPECT_EQ(be32(20), 2000u) << path;  // IHDR height
    }
    EXPECT_EQ(assets::serve("/favicon.svg")->media_type, "image/svg+xml");
}

TEST(WindowIcon, IsThirtyTwoSquareRgba) {
    auto icon = assets::default_window_icon();
    // 32 * 32 pixels of 4 bytes each.
    ASSERT_EQ(icon.size(), 4096u);
    ASSERT_EQ(icon.size(), assets::kIconBytes);
    std::size_t opaque = 0;
    // Alpha is the fourth byte of each pixel, so the walk starts at 3 and steps by 4. More than
    // 512 fully opaque pixels means over half of the 1024.
    for (std::size_t alpha = 3; alpha < icon.size(); alpha += 4)
        opaque += static_cast<unsigned char>(icon[alpha]) == 255;
    EXPECT_GT(opaque, 512u);  // drawn, not blank
}

}  // namespace
