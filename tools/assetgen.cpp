// Build-time tool: turns the page build output into the compiled-in asset
// table. Writes a blob of brotli streams and a C++ source that embeds it and
// holds the table, the script hashes, the per-page inline-script hashes and
// the window icon.
//
//   ostrel_assetgen <dist-dir> <blob-out> <source-out>
//
// Outputs are rewritten only when their content changes, so an unchanged page
// build recompiles nothing.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Offset and length locate the compressed stream within the blob; the size of the plain file is
// not kept here. A key looks like "/index.html", with forward slashes on every platform.
struct StoredFile {
    std::string key;  // "/" + path relative to the build output
    std::size_t offset = 0;
    std::size_t length = 0;
};

// The sources are finished hash strings, not script text. A page without inline scripts keeps its
// entry with an empty list.
struct PageScripts {
    std::string page;
    std::vector<std::string> sources;
};

// Files follow the sorted order of their paths, and each offset is the sum of the lengths before
// it, so the blob has no gaps. script_hashes covers the .js files alone, while inline scripts
// belong to their page. plain_bytes serves the summary that main prints.
struct Generated {
    std::string blob;
    std::vector<StoredFile> files;
    std::vector<std::string> script_hashes;
    std::vector<PageScripts> pages;
    std::size_t plain_bytes = 0;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    // With an empty file this sets the fail bit on the string stream, but str() still returns the
    // empty content, so empty files need no special case.
    content << in.rdbuf();
    return content.str();
}

// Leaves an output alone when it already holds these bytes.
void write_if_changed(const fs::path& path, const std::string& content) {
    // Returning here keeps the file's modification time, which is what lets a build system skip
    // the steps that depend on it.
    if (fs::exists(path) && read_file(path) == content) return;
    fs::path partial = path;
    partial += ".partial";
    {
        // The new bytes go to a neighbouring ".partial" file, so a run that stops halfway leaves
        // the earlier output whole. The enclosing block ends the stream before the rename;
        // otherwise the tail of the data could still be in its buffer when the file takes its
        // final name.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) throw std::runtime_error("cannot write " + partial.string());
    }
    fs::rename(partial, path);
}

std::string brotli_compress(const std::string& plain) {
    std::string stream(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
    // Passed in as the capacity of the buffer and set by the encoder to the number of bytes
    // written, which the resize below cuts the string to.
    std::size_t length = stream.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const std::uint8_t*>(plain.data()), &length,
                               reinterpret_cast<std::uint8_t*>(stream.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    stream.resize(length);
    return stream;
}

// "'sha256-" + base64 of the digest + "'", a policy hash source.
std::string sha256_source(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_length, EVP_sha256(), nullptr)) {
        throw std::runtime_error("SHA-256 failed");
    }
    // Room for the longest digest: 64 bytes need 4 * 22 characters plus the terminating NUL, 89 in
    // all. The 32 bytes of SHA-256 become 44 characters, and the returned length leaves out the
    // NUL. The single quotes around the result belong to the policy syntax.
    std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded{};
    int encoded_length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest_length));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded.data()), encoded_length) + "'";
}

std::string lowercase(std::string text) {
    // The parameter is unsigned because tolower is undefined for the negative values that a plain
    // char can hold.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Hash sources of the inline scripts of one page: the exact text between a
// <script> tag without a src attribute and its closing tag.
std::vector<std::string> inline_script_sources(const std::string& html) {
    // Requires whitespace or the start of the text before "src", so an attribute such as data-src
    // does not make an inline script look like an external one.
    static const std::regex src_attribute(R"((^|\s)src\s*=)", std::regex::icase);
    // Used for searching only. Lowercasing changes no lengths, so positions found here are valid
    // in html as well.
    const std::string folded = lowercase(html);
    std::vector<std::string> sources;
    std::size_t at = 0;
    while ((at = folded.find("<script", at)) != std::string::npos) {
        std::size_t after_name = at + 7;
        // The name must end here, so "<scripts>" is not taken for a script tag. The 7 above is the
        // length of "<script".
        if (after_name < folded.size() && !std::isspace(static_cast<unsigned char>(folded[after_name])) &&
            folded[after_name] != '>' && folded[after_name] != '/') {
            at = after_name;
            continue;
        }
        std::size_t tag_end = folded.find('>', after_name);
        if (tag_end == std::string::npos) break;
        std::size_t close = folded.find("</script", tag_end + 1);
        // A script without a closing tag runs to the end of the page.
        if (close == std::string::npos) close = folded.size();
        std::string attributes = html.substr(after_name, tag_end - after_name);
        if (!std::regex_search(attributes, src_attribute)) {
            // Cut from html and not from folded, because the hash must match the exact bytes,
            // including case and whitespace. For "<script>a()</script>" tag_end is 7 and close is
            // 11, so 11 - 7 - 1 = 3 bytes from position 8 are hashed: "a()".
            sources.push_back(sha256_source(std::string_view(html).substr(tag_end + 1, close - tag_end - 1)));
        }
        // Continues behind the body, so the text "<script" inside a script is not mistaken for
        // another tag.
        at = close;
    }
    return sources;
}

std::vector<fs::path> files_under(const fs::path& root) {
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) files.push_back(fs::relative(item.path(), root));
    }
    // The directory iterator promises no order. Without the sort, an unchanged page build could
    // give a different blob and table, and write_if_changed would rewrite both.
    std::ranges::sort(files,
                      [](const fs::path& a, const fs::path& b) { return a.generic_string() < b.generic_string(); });
    return files;
}

Generated generate(const fs::path& dist) {
    if (!fs::is_directory(dist)) throw std::runtime_error(dist.string() + " is not a directory: build the page first");
    Generated out;
    for (const auto& relative : files_under(dist)) {
        const std::string plain = read_file(dist / relative);
        const std::string key = "/" + relative.generic_string();
        const std::string stream = brotli_compress(plain);
        // Must come before the append, while the blob's size is still the start of this stream.
        // Streams of 100 and 40 bytes get the offsets 0 and 100.
        out.files.push_back({key, out.blob.size(), stream.size()});
        out.blob += stream;
        out.plain_bytes += plain.size();
        const std::string extension = lowercase(relative.extension().string());
        // Hashes the plain text, not the stored stream, since a browser compares the script after
        // decompression. The extension was lowercased, so ".JS" counts too.
        if (extension == ".js") out.script_hashes.push_back(sha256_source(plain));
        if (extension == ".html") out.pages.push_back({key, inline_script_sources(plain)});
    }
    // The page has to lie directly under the root; one in a subdirectory has a longer key. An
    // empty build output fails here as well, and main has written nothing by then.
    if (std::ranges::none_of(out.files, [](const StoredFile& file) { return file.key == "/index.html"; })) {
        throw std::runtime_error("no index.html under " + dist.string());
    }
    return out;
}

// The window icon: a teal rounded square with a white database drum, drawn
// with 4 x 4 supersampling so the edges are smooth at 32 pixels.
namespace icon {

constexpr int kSide = 32;
constexpr int kSamples = 4;
// Half the width of a line in pixels, so the drum's strokes are 2.2 pixels wide.
constexpr double kStrokeHalf = 1.1;
constexpr std::array<double, 3> kBackground = {15, 118, 110};
constexpr std::array<double, 3> kInk = {255, 255, 255};

bool inside_rounded_square(double x, double y) {
    constexpr double radius = 7.0;
    constexpr double half = kSide / 2.0;
    // How far the point lies beyond the inner square that reaches 16 - 7 = 9 from the centre, or 0
    // within it. At the middle of an edge, (0.125, 16), this gives 6.875 and 0, and 47.3 is within
    // 49. In the corner, (0.125, 0.125), it gives 6.875 twice, and 94.5 is outside.
    double qx = std::max(std::abs(x - half) - (half - radius), 0.0);
    double qy = std::max(std::abs(y - half) - (half - radius), 0.0);
    return qx * qx + qy * qy <= radius * radius;
}

// Approximate distance to an ellipse outline; lower_half_only keeps the arc
// below the centre line.
double ellipse_distance(double x, double y, double cx, double cy, double rx, double ry, bool lower_half_only) {
    double dx = x - cx;
    double dy = y - cy;
    // A distance so large that it never wins the minimum in on_drum, which hides the upper half of
    // the outline.
    if (lower_half_only && dy < 0) return 1e9;
    double f = std::sqrt((dx / rx) * (dx / rx) + (dy / ry) * (dy / ry));
    // At the centre the gradient below would divide by zero; the nearest outline point is one
    // smaller radius away.
    if (f == 0) return std::min(rx, ry);
    double gradient = std::sqrt((dx / (rx * rx)) * (dx / (rx * rx)) + (dy / (ry * ry)) * (dy / (ry * ry))) / f;
    // f is 1 on the outline, so its deviation divided by the slope of f estimates the distance.
    // With the top ellipse, the point (26, 9.5) has f = 1.25 and a slope of 0.125, which gives 2,
    // the true distance to x = 24.
    return std::abs(f - 1) / gradient;
}

double vertical_distance(double x, double y, double line_x, double top, double bottom) {
    // Clamping y picks the nearest point of the segment, so beyond its ends the distance is
    // measured to the end point and the line gets round caps.
    return std::hypot(x - line_x, y - std::clamp(y, top, bottom));
}

bool on_drum(double x, double y) {
    // The smallest distance joins the strokes into one shape: a full ellipse on top, two lower
    // arcs, and the sides at x = 16 - 8 and 16 + 8, running between the centres of the top and
    // bottom ellipses.
    double distance = std::min({
        ellipse_distance(x, y, 16, 9.5, 8, 3.5, false),
        ellipse_distance(x, y, 16, 16, 8, 3.5, true),
        ellipse_distance(x, y, 16, 22.5, 8, 3.5, true),
        vertical_distance(x, y, 8, 9.5, 22.5),
        vertical_distance(x, y, 24, 9.5, 22.5),
    });
    return distance <= kStrokeHalf;
}

std::vector<std::uint8_t> draw() {
    std::vector<std::uint8_t> rgba;
    rgba.reserve(kSide * kSide * 4);
    for (int row = 0; row < kSide; ++row) {
        for (int column = 0; column < kSide; ++column) {
            int covered = 0;
            int inked = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    // Samples sit at the centres of a 4 x 4 grid, at 0.125, 0.375, 0.625 and 0.875
                    // of the pixel.
                    double x = column + (sx + 0.5) / kSamples;
                    double y = row + (sy + 0.5) / kSamples;
                    if (!inside_rounded_square(x, y)) continue;
                    ++covered;
                    if (on_drum(x, y)) ++inked;
                }
            }
            // The colour is averaged over the covered samples alone and coverage goes into alpha,
            // so edge pixels become transparent without turning darker. With 8 of 16 samples
            // covered and 4 of them inked, ink is 0.5, red is 15 + 240 * 0.5 = 135 and alpha is
            // 128. The test for zero avoids a division by zero outside the square.
            double ink = covered ? static_cast<double>(inked) / covered : 0.0;
            for (int channel = 0; channel < 3; ++channel) {
                double value = covered ? kBackground[channel] + (kInk[channel] - kBackground[channel]) * ink : 0.0;
                rgba.push_back(static_cast<std::uint8_t>(std::lround(value)));
            }
            rgba.push_back(static_cast<std::uint8_t>(std::lround(255.0 * covered / (kSamples * kSamples))));
        }
    }
    return rgba;
}

}  // namespace icon

// A C++ string literal; octal escapes cannot run into the following text.
std::string cpp_literal(std::string_view text) {
    std::string literal = "\"";
    // Iterating as unsigned char makes a byte such as 0xC3 print as \303 and not as a
    // sign-extended number.
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            literal += '\\';
            literal += static_cast<char>(c);
        } else if (c == '\n') {
            literal += "\\n";
        } else if (c >= 0x20 && c < 0x7f) {
            literal += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            literal += escaped;
        }
    }
    return literal + "\"";
}

// Quotes a path for the assembler. source_text then passes the whole directive through
// cpp_literal, so a quote in the path is escaped twice, once for each language that reads it.
std::string assembler_string(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string byte_rows(const std::vector<std::uint8_t>& bytes) {
    std::string rows;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) rows += "    ";
        char value[8];
        std::snprintf(value, sizeof value, "0x%02x,", bytes[i]);
        rows += value;
        // Sixteen values to a row; the last value ends its row even when the row is short.
        rows += (i % 16 == 15 || i + 1 == bytes.size()) ? "\n" : " ";
    }
    return rows;
}

// Needs at least one item, because C++ has no arrays of length zero. The callers leave the array
// out when the list is empty and use span_or_empty where it would be named.
std::string string_view_array(const std::string& name, const std::vector<std::string>& items) {
    std::string text = "constexpr std::string_view " + name + "[] = {\n";
    for (const auto& item : items) text += "    " + cpp_literal(item) + "sv,\n";
    return text + "};\n";
}

std::string span_or_empty(const std::string& name, bool empty) { return empty ? "{}" : name; }

// The blob is pulled in by the assembler through .incbin, with an absolute path because a relative
// one would depend on the directory the compiler runs in. The zero byte after the blob is not
// counted in any table length.
std::string source_text(const Generated& out, const fs::path& blob_path) {
    std::string text = "// Generated by ostrel_assetgen from the page build output; edits are overwritten.\n"
                       "#include <string_view>\n\n"
                       "#include \"shell/window/assets.hpp\"\n\n"
                       "__asm__(\n"
                       "    \".pushsection .rodata.ostrel_ui_assets,\\\"a\\\",@progbits\\n\"\n"
                       "    \".globl ostrel_ui_asset_blob\\n\"\n"
                       "    \".hidden ostrel_ui_asset_blob\\n\"\n"
                       "    \"ostrel_ui_asset_blob:\\n\"\n"
                       "    " +
                       cpp_literal(".incbin " + assembler_string(fs::absolute(blob_path).string()) + "\n") +
                       "\n"
                       "    \".byte 0\\n\"\n"
                       "    \".popsection\\n\");\n\n"
                       "extern \"C\" const char ostrel_ui_asset_blob[];\n\n"
                       "namespace ostrel_lib::shell::window::assets {\n"
                       "namespace {\n"
                       "using namespace std::string_view_literals;\n\n";
    if (!out.script_hashes.empty()) text += string_view_array("kScriptHashes", out.script_hashes) + "\n";
    // Arrays are numbered by page index, and pages without inline scripts are skipped, so the
    // numbers may have gaps. The second loop must use the same index for its references to match.
    for (std::size_t i = 0; i < out.pages.size(); ++i) {
        if (!out.pages[i].sources.empty()) {
            text += string_view_array("kPageSources" + std::to_string(i), out.pages[i].sources) + "\n";
        }
    }
    // Never empty, because generate insists on /index.html, which is itself a page.
    text += "const PageHashes kPageHashes[] = {\n";
    for (std::size_t i = 0; i < out.pages.size(); ++i) {
        const auto& page = out.pages[i];
        text += "    {" + cpp_literal(page.page) + "sv, " +
                span_or_empty("kPageSources" + std::to_string(i), page.sources.empty()) + "},\n";
    }
    text += "};\n\n";
    // 32 * 32 * 4 = 4096 bytes. The static_assert written after the array stops the compilation if
    // the header's kIconBytes does not agree with the icon drawn here.
    text += "alignas(4) constexpr unsigned char kWindowIcon[" + std::to_string(icon::kSide * icon::kSide * 4) +
            "] = {\n" + byte_rows(icon::draw()) +
            "};\n"
            "static_assert(sizeof kWindowIcon == kIconBytes);\n\n"
            "}  // namespace\n\n"
            "const AssetBundle& embedded_assets() {\n"
            "    static const AssetEntry entries[] = {\n";
    for (const auto& file : out.files) {
        text += "        {" + cpp_literal(file.key) + "sv, {ostrel_ui_asset_blob + " + std::to_string(file.offset) +
                ", " + std::to_string(file.length) + "}},\n";
    }
    // Both generated objects are static, so the returned reference and the entries it refers to
    // stay valid for the rest of the program.
    text += "    };\n"
            "    static const AssetBundle bundle{entries, " +
            span_or_empty("kScriptHashes", out.script_hashes.empty()) +
            ", kPageHashes};\n"
            "    return bundle;\n"
            "}\n\n"
            "std::string_view default_window_icon() {\n"
            "    return {reinterpret_cast<const char*>(kWindowIcon), sizeof kWindowIcon};\n"
            "}\n\n"
            "}  // namespace ostrel_lib::shell::window::assets\n";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong call ends with status 2, a failed run with 1.
    if (argc != 4) {
        std::cerr << "usage: ostrel_assetgen <dist-dir> <blob-out> <source-out>\n";
        return 2;
    }
    try {
        // Everything is read, compressed and checked before the first output is touched. The
        // source also needs the blob's path, which it embeds.
        const Generated out = generate(argv[1]);
        write_if_changed(argv[2], out.blob);
        write_if_changed(argv[3], source_text(out, argv[2]));
        std::cout << "ostrel_assetgen: " << out.files.size() << " files, " << out.plain_bytes << " bytes plain, "
                  << out.blob.size() << " stored, " << out.script_hashes.size() << " script hashes\n";
    } catch (const std::exception& error) {
        std::cerr << "ostrel_assetgen: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
