// Ed25519 verification over OpenSSL, plain and prehashed, apart from the
// updater so the key and signature texts are tested on their own.
#include "shell/services/updater/signature.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace ostrel_lib::shell::services::updater {
namespace {

// Parses key and signature texts and checks Ed25519 signatures over bytes in memory, throwing
// SignatureError on failure. The parsers split a text into lines, decode the base64 ones, test the
// decoded length and copy fixed slices into arrays. Verification then makes two checks with the
// same key: one over the contents or their digest, one over the first signature followed by its
// comment. No state is kept between calls.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The lines are views into the text, valid only while its storage lives. A final newline adds no
// empty line: "a\nb\n" gives two lines, and an empty text gives none.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // Must come before the removal: npos + 1 wraps to 0, which would remove nothing and loop
        // for ever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Reads N bytes without looking at the length of the source, so callers must check the size first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, std::string_view bytes) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, target.begin());
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using KeyHandle = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

bool ed25519_verifies(const PublicKey& key, const std::uint8_t* signature, std::string_view message) {
    KeyHandle pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()),
                   EVP_PKEY_free);
    DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pkey || !context) throw SignatureError("the signature check could not start");
    // The digest argument is null because Ed25519 does its own hashing and OpenSSL takes no
    // separate digest for it.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        throw SignatureError("the signature check could not start");
    }
    // Only 1 is a match; a mismatch and an internal error both come out as false. The signature
    // pointer must have 64 readable bytes behind it.
    return EVP_DigestVerify(context.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

std::string blake2b512(std::string_view bytes) {
    // Sized for OpenSSL's largest digest, then cut to the length actually written, which is 64
    // bytes for this hash.
    std::string digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_blake2b512(),
                   nullptr) != 1) {
        throw SignatureError("the update could not be hashed");
    }
    digest.resize(size);
    return digest;
}

}  // namespace

std::string decode_base64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) throw SignatureError("malformed base64 text");
    std::string bytes(text.size() / 4 * 3, '\0');
    int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                               reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (size < 0) throw SignatureError("malformed base64 text");
    // EVP_DecodeBlock counts padding as zero bytes: "TWE=" gives a size of 3, and taking off one
    // padding byte leaves the two bytes "Ma".
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    // The decoder accepts "=" anywhere; only trailing padding is base64.
    if (text.substr(0, text.size() - padding).find('=') != std::string_view::npos) {
        throw SignatureError("malformed base64 text");
    }
    bytes.resize(static_cast<std::size_t>(size) - padding);
    return bytes;
}

PublicKey parse_public_key(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) throw SignatureError("malformed public key");
    std::string raw = decode_base64(lines[1]);
    // The 42 bytes are a 2-byte algorithm tag, an 8-byte key id and the 32-byte key, which the
    // slices below rely on.
    if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0) throw SignatureError("malformed public key");
    PublicKey key;
    copy_into(key.key_id, std::string_view(raw).substr(2, 8));
    copy_into(key.key, std::string_view(raw).substr(10, 32));
    return key;
}

// The decoded text is a temporary that lives until the inner call returns; that is enough, since
// PublicKey holds copies and no views.
PublicKey parse_encoded_public_key(std::string_view base64_text) {
    return parse_public_key(decode_base64(base64_text));
}

Signature parse_signature(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
        throw SignatureError("malformed signature");
    }
    std::string raw = decode_base64(lines[1]);
    // The 74 bytes are a 2-byte tag, an 8-byte key id and a 64-byte signature.
    if (raw.size() != 74) throw SignatureError("malformed signature");
    Signature signature;
    // The case of the tag's second letter picks the form: "ED" sets prehashed, "Ed" leaves it
    // false, and another tag is refused.
    if (raw.compare(0, 2, "ED") == 0) {
        signature.prehashed = true;
    } else if (raw.compare(0, 2, "Ed") != 0) {
        throw SignatureError("unsupported signature algorithm");
    }
    copy_into(signature.key_id, std::string_view(raw).substr(2, 8));
    copy_into(signature.signature, std::string_view(raw).substr(10, 64));
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::string comment_raw = decode_base64(lines[3]);
    if (comment_raw.size() != 64) throw SignatureError("malformed signature");
    copy_into(signature.comment_signature, comment_raw);
    return signature;
}

void verify(const PublicKey& key, const Signature& signature, std::string_view bytes) {
    // The id only gives a wrong key a clearer message early; the proof lies in the two checks
    // below.
    if (signature.key_id != key.key_id) throw SignatureError("the update is signed with another key");
    // Declared outside the condition because the message may be a view into it and must stay valid
    // through the check.
    std::string digest;
    if (signature.prehashed) digest = blake2b512(bytes);
    std::string_view message = signature.prehashed ? std::string_view(digest) : bytes;
    if (!ed25519_verifies(key, signature.signature.data(), message)) {
        throw SignatureError("the update's signature does not match its contents");
    }
    // Built with an explicit length, since raw signature bytes may contain zeros. A 20-byte
    // comment gives an 84-byte message, which is checked directly even when the contents were
    // prehashed.
    std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    signed_comment += signature.trusted_comment;
    if (!ed25519_verifies(key, signature.comment_signature.data(), signed_comment)) {
        throw SignatureError("the update signature's trusted comment does not verify");
    }
}

}  // namespace ostrel_lib::shell::services::updater
