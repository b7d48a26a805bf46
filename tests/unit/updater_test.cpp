// Update signatures made by the signing tool at test time, version order,
// the manifest, the capped reader and the atomic install.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/config.hpp"
#include "shell/services/updater/download.hpp"
#include "shell/services/updater/manifest.hpp"
#include "shell/services/updater/signature.hpp"
#include "shell/services/updater/updater.hpp"
#include "shell/services/updater/version_order.hpp"

namespace ostrel_lib::shell::services::updater {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is closed at the end of the statement, so the content is written out before
// the next line runs. An existing file is overwritten.
void put_file(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::string base64_of(const std::string& bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    // GLib allocates the text, so it is copied into the string before `g_free` releases it.
    std::string encoded = text;
    g_free(text);
    return encoded;
}

// Two key pairs and a package signed in both forms, made by the signing tool.
class SignedFixture : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the tests share one set of keys, signatures and package. A
    // failed ASSERT ends the setup here.
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "ostrel-update-XXXXXX").string();
        // `mkdtemp` writes the chosen name over the six X characters, so it needs a writable
        // buffer, and `pattern` is the real path only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // The length 20 covers 18 characters of text and two control bytes, so the package is not
        // plain text alone.
        put_file(dir_ / "package", std::string("new program bytes\n\x01\x02", 20));
        // `-W` makes keys without a password, which keeps the tool from waiting for input. Signing
        // hashes the package first unless `-l` asks for the older form over the bytes themselves.
        // The `&&` chain stops at the first failure, and the exit status then reports it.
        std::string script = "cd '" + dir_.string() +
                             "' && minisign -G -W -p key.pub -s key.sec >/dev/null"
                             " && minisign -G -W -p other.pub -s other.sec >/dev/null"
                             " && minisign -S -s key.sec -m package -x prehashed.sig -t 'ostrel 1.9.1' >/dev/null"
                             " && minisign -S -l -s key.sec -m package -x plain.sig -t 'ostrel 1.9.1' >/dev/null"
                             " && minisign -S -s other.sec -m package -x other.sig >/dev/null";
        ASSERT_EQ(std::system(script.c_str()), 0) << "the signing tool (minisign) is needed";
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static std::string file(const char* name) { return read_file(dir_ / name); }
    // Parses the file anew on each call, so a test that changes its key does not affect another.
    static PublicKey key() { return parse_public_key(file("key.pub")); }

    // Static because the suite's setup and teardown are static and run outside any single test
    // object.
    static fs::path dir_;
};
fs::path SignedFixture::dir_;

TEST_F(SignedFixture, BothFormsVerifyOverTheExactBytes) {
    for (const char* name : {"prehashed.sig", "plain.sig"}) {
        Signature signature = parse_signature(file(name));
        // The parser sees only the text, not the file name, so the form has to come from the
        // signature itself.
        EXPECT_EQ(signature.prehashed, std::string(name) == "prehashed.sig");
        EXPECT_EQ(signature.trusted_comment, "ostrel 1.9.1");
        EXPECT_NO_THROW(verify(key(), signature, file("package"))) << name;
    }
}

TEST_F(SignedFixture, RefusesWhatDoesNotVerify) {
    std::string package = file("package");
    std::string tampered = package;
    // Flips a single bit and leaves the length alone, so only the content can give the change
    // away.
    tampered[3] ^= 0x01;
    std::string truncated = package.substr(0, package.size() - 1);
    std::string signature_text = file("prehashed.sig");
    std::string other_comment = signature_text;
    // The new comment is as long as the old one, 12 characters, and the signature over the package
    // is untouched. What must fail is the second signature, which covers the trusted comment;
    // without that check a signed package could be passed off as version 9.9.9.
    other_comment.replace(other_comment.find("ostrel 1.9.1"), 12, "ostrel 9.9.9");

    struct Case {
        const char* name;
        std::string signature;
        std::string bytes;
        PublicKey key;
    };
    // The last two cases are the two sides of a key mismatch: another key's signature checked with
    // our key, and our signature checked with the other key.
    const Case cases[] = {
        {"tampered byte", signature_text, tampered, key()},
        {"truncated package", signature_text, truncated, key()},
        {"plain form, tampered byte", file("plain.sig"), tampered, key()},
        {"changed trusted comment", other_comment, package, key()},
        {"signed by another key", file("other.sig"), package, key()},
        {"another key expected", signature_text, package, parse_public_key(file("other.pub"))},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(verify(c.key, parse_signature(c.signature), c.bytes), SignatureError) << c.name;
    }
}

TEST_F(SignedFixture, MalformedKeysAndSignaturesAreRefused) {
    std::string signature_text = file("prehashed.sig");
    // Four base64 characters with one padding sign decode to just two bytes, far too few for a
    // signature.
    const std::string malformed[] = {
        "", signature_text.substr(0, signature_text.find("trusted comment:")),              // truncated text
        "untrusted comment: x\nRUQ=\ntrusted comment: x\nAAAA\n",                           // short signature
        "untrusted comment: x\n" + std::string(100, 'A') + "\ntrusted comment: x\nAAAA\n",  // unknown algorithm
    };
    for (const auto& text : malformed) EXPECT_THROW(parse_signature(text), SignatureError) << text;
    EXPECT_THROW(parse_public_key("untrusted comment: x\nRWQ=\n"), SignatureError);
    // Padding may stand only at the end, and the next line's three characters are not a full group
    // of four. Both are refused instead of being decoded as far as they go.
    EXPECT_THROW(decode_base64("RW=Q"), SignatureError);
    EXPECT_THROW(decode_base64("RWQ"), SignatureError);
    // The settings carry the whole key file encoded once more in base64, so its comment line is
    // inside the encoding and the key is decoded twice.
    EXPECT_EQ(parse_encoded_public_key(base64_of(file("key.pub"))).key, key().key);
}

TEST_F(SignedFixture, InstallReplacesTheProgramOnlyWithAVerifiedPackage) {
    // The settings are shared by the process, and `verify_and_install` takes its public key from
    // them rather than from an argument. The old ones are kept here and put back at the end for
    // the tests that follow.
    config::UpdaterSettings previous = config::updater_settings();
    config::use_updater_settings({"https://127.0.0.1/latest.json", base64_of(file("key.pub")), ""});
    fs::path target = dir_ / "installed" / "ostrel";
    fs::create_directories(target.parent_path());
    put_file(target, "old program");
    // An unusual mode, 0750, makes it visible later whether the installed file took over the old
    // one's permissions or got default ones.
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    std::string package = file("package");
    std::string tampered = package;
    tampered.back() ^= 0x01;

    // Both refusals run before any successful install, so the old content checked afterwards
    // proves that neither touched the target.
    EXPECT_THROW(verify_and_install(file("prehashed.sig"), tampered, target), SignatureError);
    EXPECT_THROW(verify_and_install(file("other.sig"), package, target), SignatureError);
    EXPECT_EQ(read_file(target), "old program");

    verify_and_install(file("plain.sig"), package, target);
    EXPECT_EQ(read_file(target), package);
    // The installed program's permissions, 0750 here, carry over.
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // Only the program is left: the temporary file was renamed over it.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);

    ::chmod(target.parent_path().c_str(), 0500);  // a folder the user cannot write
    // Root can write to the folder whatever its mode says, so the check is left out there. The
    // mode set back after it lets `TearDownTestSuite` delete the folder's content.
    if (::geteuid() != 0) {
        EXPECT_THROW(verify_and_install(file("prehashed.sig"), package + "x", target), std::exception);
    }
    ::chmod(target.parent_path().c_str(), 0700);
    config::use_updater_settings(previous);
}

TEST(UpdaterVersions, OrderFollowsSemanticVersions) {
    struct Case {
        const char* offered;
        const char* current;
        bool newer;
    };
    // Parts compare as numbers, so 1.10.0 is above 1.9.0 and rc.10 above rc.9. A leading v and
    // build data after + do not count. A pre-release is below its release, words compare
    // alphabetically, and a word is above a number, so beta beats 1. The last cases do not parse:
    // a missing part, a leading zero, an empty text, a bare dash, a letter, and a number too large
    // for 64 bits. They give false, so no update is offered.
    const Case cases[] = {
        {"1.9.1", "1.9.0", true},
        {"1.10.0", "1.9.0", true},
        {"2.0.0", "1.99.99", true},
        {"v1.9.1", "1.9.0", true},
        {"1.9.0", "1.9.0", false},
        {"1.8.9", "1.9.0", false},
        {"1.9.0+build.7", "1.9.0", false},
        {"1.9.1-rc.1", "1.9.0", true},
        {"1.9.0-rc.1", "1.9.0", false},
        {"1.9.1", "1.9.1-rc.1", true},
        {"1.9.1-rc.10", "1.9.1-rc.9", true},
        {"1.9.1-rc.1", "1.9.1-beta", true},
        {"1.9.1-beta", "1.9.1-1", true},
        {"1.9", "1.9.0", false},
        {"1.09.1", "1.9.0", false},
        {"", "1.9.0", false},
        {"1.9.1-", "1.9.0", false},
        {"1.9.x", "1.9.0", false},
        {"99999999999999999999.0.0", "1.9.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer(c.offered, c.current), c.newer) << c.offered << " vs " << c.current;
}

TEST(UpdaterManifest, ReadsTheFieldsAndRefusesWhatCannotBeInstalled) {
    // One comment line is no complete signature. Parsing the manifest only undoes the base64;
    // checking the signature itself comes later, at install.
    std::string signature = base64_of("untrusted comment: x\n");
    Manifest manifest = parse_manifest(R"({"version":"1.9.1","url":"https://example.test/ostrel","signature":")" +
                                       signature + R"(","notes":"Fixes","pub_date":null,"mandatory":true})");
    EXPECT_EQ(manifest.version, "1.9.1");
    EXPECT_EQ(manifest.notes, "Fixes");
    // A null date reads like an absent one, as empty text, whereas the number given for `notes`
    // below is refused.
    EXPECT_EQ(manifest.pub_date, "");
    EXPECT_EQ(manifest.signature, "untrusted comment: x\n");
    // A field the manifest has no member for stays available in `raw`.
    EXPECT_EQ(manifest.raw["mandatory"], true);

    // Each text has one reason to be refused: not an object, not JSON, no version, an address
    // without https, no signature, a signature that is not base64, and notes that are not text.
    const std::string refused[] = {
        "[]",
        "not json",
        R"({"url":"https://a/b","signature":")" + signature + R"("})",
        R"({"version":"1.9.1","url":"http://a/b","signature":")" + signature + R"("})",
        R"({"version":"1.9.1","url":"https://a/b"})",
        R"({"version":"1.9.1","url":"https://a/b","signature":"not base64!"})",
        R"({"version":"1.9.1","url":"https://a/b","signature":")" + signature + R"(","notes":7})",
    };
    for (const auto& text : refused) EXPECT_THROW(parse_manifest(text), ManifestError) << text;
}

TEST(UpdaterDownload, ReadingStopsAtTheCap) {
    std::string body(200 * 1024, 'x');
    auto read_with_cap = [&](std::uint64_t cap, int* chunks) {
        // The stream reads straight from `body` without copying it, and the null argument means it
        // does not free it, so `body` must outlive the stream.
        GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), body.size(), nullptr);
        auto done = [stream] { g_object_unref(stream); };
        try {
            std::string bytes = read_capped(stream, cap, nullptr, [chunks](std::size_t) { ++*chunks; });
            done();
            return bytes;
        } catch (...) {
            // The stream is released on this path too, and the exception is passed on for
            // `EXPECT_THROW` to see.
            done();
            throw;
        }
    };
    int chunks = 0;
    // A cap equal to the size, 204,800 bytes, is still allowed; one byte less, below, makes the
    // same body fail.
    EXPECT_EQ(read_with_cap(body.size(), &chunks), body);
    EXPECT_GE(chunks, 3);  // one event a chunk, not one for the whole body
    EXPECT_THROW(read_with_cap(body.size() - 1, &chunks), DownloadError);
    EXPECT_THROW(download({"http://127.0.0.1:9/latest.json", 10, "", nullptr, {}, {}}), DownloadError);
}

}  // namespace
}  // namespace ostrel_lib::shell::services::updater
