// The update manifest read and refused whole when a field is missing, its
// address is not HTTPS or its signature is not base64.
#include "shell/services/updater/manifest.hpp"

#include "shell/services/updater/signature.hpp"

namespace ostrel_lib::shell::services::updater {
namespace {

// Turns manifest text into a Manifest or throws ManifestError. The text becomes a JSON tree, two
// helpers copy fields out of it, one insisting on a non-empty string and one letting absence pass,
// and the tree itself then moves into the result.
std::string required_text(const Json& manifest, const char* key) {
    auto found = manifest.find(key);
    if (found == manifest.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
        throw ManifestError(std::string("the update manifest has no \"") + key + "\"");
    }
    return found->get<std::string>();
}

std::string optional_text(const Json& manifest, const char* key) {
    auto found = manifest.find(key);
    // An explicit null counts as absent, while a number or other non-string is refused.
    if (found == manifest.end() || found->is_null()) return {};
    if (!found->is_string()) throw ManifestError(std::string("the update manifest's \"") + key + "\" is not a text");
    return found->get<std::string>();
}

}  // namespace

Manifest parse_manifest(std::string_view text) {
    // With exceptions off, bad JSON comes back as a discarded value, which is not an object, so
    // the next test covers both cases.
    Json raw = Json::parse(text, nullptr, false);
    if (!raw.is_object()) throw ManifestError("the update manifest is not a JSON object");
    Manifest manifest;
    manifest.version = required_text(raw, "version");
    manifest.url = required_text(raw, "url");
    if (!manifest.url.starts_with("https://")) throw ManifestError("the update's address is not an HTTPS address");
    try {
        // Only the base64 layer is undone here; the decoded text is not yet parsed or checked
        // against a key.
        manifest.signature = decode_base64(required_text(raw, "signature"));
    } catch (const SignatureError&) {
        throw ManifestError("the update manifest's signature is not base64 text");
    }
    manifest.notes = optional_text(raw, "notes");
    manifest.pub_date = optional_text(raw, "pub_date");
    // Moved last, because the lookups above read from it.
    manifest.raw = std::move(raw);
    return manifest;
}

}  // namespace ostrel_lib::shell::services::updater
