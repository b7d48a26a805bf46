#pragma once
// The compiled-in application configuration: identity, the one window, the
// content security policy, updater settings and the grants of shell commands.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "shell/version.hpp"  // kVersion, generated from the project version

namespace ostrel_lib::shell::config {

inline constexpr std::string_view kProductName = "Ostrel Database Management";
inline constexpr std::string_view kIdentifier = "app.ostrel.desktop";
inline constexpr std::string_view kShortName = "ostrel";
inline constexpr std::string_view kAuthors = "Quillmere";

// Our URL schemes: the page is served from kAssetScheme; kIpcScheme is named
// in the policy for the bridge.
inline constexpr std::string_view kAssetScheme = "ostrel";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kStartUrl = "ostrel://localhost/index.html";

struct WindowSettings {
    std::string_view label = "main";
    std::string_view title = kProductName;
    int width = 1280;
    int height = 800;
    int min_width = 900;
    int min_height = 600;
    int resize_border = 5;  // logical pixels
    // How long the window manager's close waits for the page to take the
    // close request before the window closes without it.
    unsigned close_answer_ms = 4000;
};
inline constexpr WindowSettings kMainWindow{};

// The element attribute that marks the title bar's drag region.
inline constexpr std::string_view kDragRegionAttribute = "data-ostrel-drag-region";

// The page's font stacks, as ui/src/index.css asks for them, where each is the
// fallback of the custom property named here; the window gives the property
// when some family of the stack adds nothing on this system
// (window/font_stacks.hpp).
struct PageFontStack {
    std::string_view property;
    std::span<const std::string_view> families;
};
inline constexpr std::string_view kPageSansFamilies[] = {"Inter", "system-ui", "sans-serif"};
inline constexpr std::string_view kPageMonoFamilies[] = {"Liberation Mono", "monospace"};
inline constexpr PageFontStack kPageFontStacks[] = {{"--shell-font-sans", kPageSansFamilies},
                                                    {"--shell-font-mono", kPageMonoFamilies}};

struct Directive {
    std::string_view name;
    std::vector<std::string_view> sources;
};
// The release policy, eleven directives in order.
const std::vector<Directive>& content_security_policy();
// "name src src; name src ..." with extra sources appended to "script-src".
std::string policy_text(const std::vector<std::string>& extra_script_sources);

// Where the updater looks and whose signature it trusts. A release build
// keeps the compiled-in values; only the updater's test program swaps them
// (for a loopback server, a test key and a test certificate authority).
struct UpdaterSettings {
    std::string endpoint;
    std::string pubkey;   // base64 of the two-line public key text
    std::string ca_file;  // empty: the system's trusted authorities
};
const UpdaterSettings& updater_settings();
void use_updater_settings(UpdaterSettings settings);  // before the window opens

// {"updater": {"active": true, "endpoints": [...], "pubkey": "..."}}
Json plugin_settings();

}  // namespace ostrel_lib::shell::config
