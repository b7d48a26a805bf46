// The compiled-in configuration's values: the content security policy, and
// the update key and endpoint a test build may replace.
#include "shell/config.hpp"

namespace ostrel_lib::shell::config {
namespace {
constexpr std::string_view kUpdateEndpoint = "https://updates.ostrel.app/ostrel/public/versions/latest.json";
// Public half of our own update signing key (the private half never enters the tree).
constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG9zdHJlbCB1cGRhdGUga2V5IGlkIDEyMUY4NzE0MzZCNzdDOUYKUldTZmZMYzJGSWNmRWp6T01lYXFyL28wZ"
    "jRRK3BxeUc4MnlFS2YxbGFrRkRGY2w2MmNGMmhCSFoK";
}  // namespace

const std::vector<Directive>& content_security_policy() {
    // The release build leaves the development server and "ws:" out of
    // connect-src: nothing in a release uses them.
    static const std::vector<Directive> policy = {
        {"default-src", {"'self'", "ostrel:", "ipc:"}},
        {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"img-src", {"'self'", "data:", "blob:"}},
        {"font-src", {"'self'", "data:"}},
        {"connect-src", {"'self'", "ostrel:", "ipc:"}},
        {"worker-src", {"'self'", "blob:"}},
        {"object-src", {"'none'"}},
        {"frame-ancestors", {"'none'"}},
        {"base-uri", {"'self'"}},
        {"form-action", {"'none'"}},
    };
    return policy;
}

std::string policy_text(const std::vector<std::string>& extra_script_sources) {
    std::string text;
    for (const auto& directive : content_security_policy()) {
        if (!text.empty()) text += "; ";
        text += directive.name;
        for (auto source : directive.sources) {
            text += ' ';
            text += source;
        }
        if (directive.name == "script-src") {
            for (const auto& source : extra_script_sources) {
                text += ' ';
                text += source;
            }
        }
    }
    return text;
}

static UpdaterSettings& settings_in_use() {
    static UpdaterSettings settings{std::string(kUpdateEndpoint), std::string(kUpdaterPublicKey), {}};
    return settings;
}

const UpdaterSettings& updater_settings() { return settings_in_use(); }

void use_updater_settings(UpdaterSettings settings) { settings_in_use() = std::move(settings); }

Json plugin_settings() {
    const UpdaterSettings& in_use = updater_settings();
    Json updater = Json::object();
    updater["active"] = true;
    updater["endpoints"] = Json::array({in_use.endpoint});
    updater["pubkey"] = in_use.pubkey;
    Json settings = Json::object();
    settings["updater"] = std::move(updater);
    return settings;
}

}  // namespace ostrel_lib::shell::config
