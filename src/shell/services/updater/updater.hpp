#pragma once
// The shell's updater commands. `check` fetches the manifest and answers an
// update handle when a newer version is offered; `download_and_install`
// downloads the package, verifies its signature over the exact bytes and
// replaces the installed program atomically, reporting progress to one event
// listener. Closing the handle cancels a download; nothing is installed after.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "json.hpp"
#include "dispatch.hpp"

namespace ostrel_lib::shell::services::updater {

inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1024} * 1024;
inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;

// Delivers an event payload to one page listener. Set and cleared on the main
// thread by the window; events sent while none is set are dropped.
using EventSink = std::function<void(std::uint64_t listener, const Json& payload)>;
void set_event_sink(EventSink sink);

void handle(const std::string& command, const std::optional<Json>& args, const Responder& respond);

// The resource group's close, for an update handle: true when it was one.
bool close_handle(std::uint64_t rid);

// Verifies the package against the manifest's signature and the configured
// key, then replaces the installed program with it. Throws with the reason.
void verify_and_install(const std::string& signature_text, const std::string& package, const std::string& target);

}  // namespace ostrel_lib::shell::services::updater
