// The tables of the shell's command groups and the handlers they name, each
// answering without blocking the main thread; the grant check reads them.
#include "shell/bridge/group_commands.hpp"

#include <span>

#include "shell/services/dialogs.hpp"
#include "shell/services/process.hpp"
#include "shell/services/secrets.hpp"
#include "shell/services/settings_store.hpp"
#include "shell/services/updater/updater.hpp"
#include "shell/window/main_window.hpp"

namespace ostrel_lib::shell::bridge::group_commands {
namespace {

constexpr std::string_view kGrantedWindow = "main";

struct Entry {
    std::string_view name;
    Handler handler;
};

// Window and event commands answer at once on the main thread; the store,
// secrets, dialogs and updater answer later, so nothing here waits for a
// disk, D-Bus, the network or the user.
void window(const Call& call) { call.respond(Reply::success(call.owner.window_command(call.command))); }
void listen(const Call& call) { call.respond(Reply::success(call.owner.listen(call.args.value_or(Json::object())))); }
void unlisten(const Call& call) {
    call.respond(Reply::success(call.owner.unlisten(call.args.value_or(Json::object()))));
}
void store(const Call& call) {
    services::settings_store::shared_registry().handle(call.command, call.args, call.respond);
}
void secrets(const Call& call) { services::secrets::handle(call.command, call.args, call.respond); }
void dialog(const Call& call) { services::dialogs::handle(call.owner.window(), call.command, call.args, call.respond); }
void updater(const Call& call) { services::updater::handle(call.command, call.args, call.respond); }
void close_resource(const Call& call) {
    const auto& args = call.args;
    if (args && args->is_object() && args->contains("rid") && (*args)["rid"].is_number_unsigned()) {
        services::updater::close_handle((*args)["rid"].get<std::uint64_t>());
    }
    call.respond(Reply::success(nullptr));
}
void restart(const Call& call) {
    call.respond(Reply::success(nullptr));
    services::process::request_restart(call.owner.window());
}

// The title bar and its drag region.
constexpr Entry kWindow[] = {
    {"plugin:window|is_maximized", window},    {"plugin:window|minimize", window},
    {"plugin:window|toggle_maximize", window}, {"plugin:window|close", window},
    {"plugin:window|start_dragging", window},  {"plugin:window|internal_toggle_maximize", window},
};
constexpr Entry kEvent[] = {
    {"plugin:event|listen", listen},
    {"plugin:event|unlisten", unlisten},
};
// The key-value store, its whole command set.
constexpr Entry kStore[] = {
    {"plugin:store|load", store},   {"plugin:store|get_store", store}, {"plugin:store|set", store},
    {"plugin:store|get", store},    {"plugin:store|has", store},       {"plugin:store|delete", store},
    {"plugin:store|clear", store},  {"plugin:store|reset", store},     {"plugin:store|keys", store},
    {"plugin:store|values", store}, {"plugin:store|entries", store},   {"plugin:store|length", store},
    {"plugin:store|reload", store}, {"plugin:store|save", store},
};
// Open and save only: no question, confirmation or message dialogs.
constexpr Entry kDialog[] = {
    {"plugin:dialog|open", dialog},
    {"plugin:dialog|save", dialog},
};
// Restart only: the page never ends the process itself.
constexpr Entry kProcess[] = {
    {"plugin:process|restart", restart},
};
// The update check and install; closing a handle cancels its download.
constexpr Entry kUpdater[] = {
    {"plugin:updater|check", updater},
    {"plugin:updater|download_and_install", updater},
};
constexpr Entry kResources[] = {
    {"plugin:resources|close", close_resource},
};
// Saved connections' credentials.
constexpr Entry kSecrets[] = {
    {"plugin:secrets|get", secrets},
    {"plugin:secrets|set", secrets},
    {"plugin:secrets|delete", secrets},
};

constexpr std::span<const Entry> kGroups[] = {kWindow,  kEvent,   kStore,     kDialog,
                                              kProcess, kUpdater, kResources, kSecrets};

}  // namespace

Handler find(std::string_view name) {
    for (const auto group : kGroups) {
        for (const Entry& entry : group) {
            if (entry.name == name) return entry.handler;
        }
    }
    return nullptr;
}

bool is_granted(std::string_view command, std::string_view window_label, bool local_origin) {
    // Exactly what is served: the command tables are the grant list.
    return local_origin && window_label == kGrantedWindow && find(command) != nullptr;
}

}  // namespace ostrel_lib::shell::bridge::group_commands
