#pragma once
// Detached Ed25519 signatures in the two-line key and four-line signature
// text of the common signing tool: the plain form signs the bytes, the
// prehashed form ("ED") signs their BLAKE2b-512 digest. A trusted comment is
// signed too, so it cannot be swapped without the key.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel_lib::shell::services::updater {

struct SignatureError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> comment_signature{};
};

// Strict base64: padding required, no whitespace; throws SignatureError otherwise.
std::string decode_base64(std::string_view text);

// "untrusted comment: ...\n<base64 key>\n"; the settings carry it base64 encoded once more.
PublicKey parse_public_key(std::string_view text);
PublicKey parse_encoded_public_key(std::string_view base64_text);
Signature parse_signature(std::string_view text);

// Throws SignatureError unless the signature and its trusted comment verify
// against the key over exactly these bytes.
void verify(const PublicKey& key, const Signature& signature, std::string_view bytes);

}  // namespace ostrel_lib::shell::services::updater
