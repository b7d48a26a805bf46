#include "shell/bridge.hpp"

#include <memory>

#include "db/results.hpp"
#include "lib.hpp"
#include "shell/dialogs.hpp"
#include "shell/grants.hpp"
#include "shell/main_window.hpp"
#include "shell/process.hpp"
#include "shell/secrets.hpp"
#include "shell/startup_report.hpp"
#include "shell/store.hpp"
#include "shell/updater/updater.hpp"

namespace ostrel_lib::shell {
namespace {

// One outstanding reply; owned until it has been delivered on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string envelope;
};

// {"ok":…,"value"|"error":…}, written once into the one buffer WebKit takes.
std::string envelope_of(Reply&& reply) {
    if (reply.written.empty()) {
        Json envelope = Json::object();
        envelope["ok"] = reply.ok;
        envelope[reply.ok ? "value" : "error"] = std::move(reply.value);
        return dump_json(envelope);
    }
    static constexpr std::string_view kHead = R"({"ok":true,"value":)";
    std::size_t size = kHead.size() + 1;
    for (const std::string& piece : reply.written) size += piece.size();
    std::string envelope;
    envelope.reserve(size);
    envelope += kHead;
    for (std::string& piece : reply.written) {
        envelope += piece;
        std::string().swap(piece);  // each piece goes as soon as it is copied
    }
    envelope += '}';
    return envelope;
}

gboolean deliver_on_main(gpointer data) {
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    // The envelope is JSON text, so it holds no raw NUL byte.
    JSCValue* value = jsc_value_new_string(pending->context, pending->envelope.c_str());
    const std::uint64_t sent_bytes = pending->envelope.size();
    std::string().swap(pending->envelope);  // the value holds its own copy
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    pending.reset();
    db::results::release_after(sent_bytes);
    return G_SOURCE_REMOVE;
}

// A responder that may be called from any thread; WebKit is only touched on
// the main thread.
Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    auto pending = std::make_shared<PendingReply*>(new PendingReply{reply, context, {}});
    return [pending](Reply outcome) {
        PendingReply* owned = *pending;
        *pending = nullptr;
        if (!owned) return;
        owned->envelope = envelope_of(std::move(outcome));
        g_main_context_invoke(nullptr, deliver_on_main, owned);
    };
}

// Window and event commands answer at once on the main thread; the store,
// secrets and dialogs answer later, so nothing here waits for a disk, D-Bus
// or the user.
void run_group_command(MainWindow& owner, const std::string& name, const std::optional<Json>& args,
                       const Responder& respond) {
    auto bar = name.find('|');
    std::string group = name.substr(7, bar - 7);
    std::string command = name.substr(bar + 1);
    try {
        const Json& arguments = args ? *args : Json::object();
        if (group == "window") return respond(Reply::success(owner.window_command(command)));
        if (group == "event" && command == "listen") return respond(Reply::success(owner.listen(arguments)));
        if (group == "event" && command == "unlisten") return respond(Reply::success(owner.unlisten(arguments)));
        if (group == "store") return store::shared_registry().handle(command, args, respond);
        if (group == "secrets") return secrets::handle(command, args, respond);
        if (group == "dialog") return dialogs::handle(owner.window(), command, args, respond);
        if (group == "updater") return updater::handle(command, args, respond);
        if (group == "resources" && command == "close") {
            if (args && args->is_object() && (*args)["rid"].is_number_unsigned()) {
                updater::close_handle((*args)["rid"].get<std::uint64_t>());
            }
            return respond(Reply::success(nullptr));
        }
        if (group == "process" && command == "restart") {
            respond(Reply::success(nullptr));
            return process::request_restart(owner.window());
        }
    } catch (const std::exception& error) {
        return respond(Reply::failure(error.what()));
    }
    respond(Reply::failure(grants::not_allowed(name)));
}

Json parsed_request(JSCValue* text) {
    if (!jsc_value_is_string(text)) return nullptr;
    char* chars = jsc_value_to_string(text);
    Json parsed = Json::parse(chars, nullptr, false);
    g_free(chars);
    return parsed;
}

// The whole text, NUL characters included.
std::string text_of(JSCValue* value) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data ? data : "", size);
    g_bytes_unref(bytes);
    return text;
}

// A request as JSON text, or a pair [request, text] whose text becomes the
// argument `content` without being escaped into the request and parsed back
// out of it: an export's content is tens of megabytes.
Json parsed_message(JSCValue* message) {
    if (!jsc_value_is_array(message)) return parsed_request(message);
    JSCValue* length = jsc_value_object_get_property(message, "length");
    const bool is_pair = jsc_value_to_int32(length) == 2;
    g_object_unref(length);
    if (!is_pair) return nullptr;
    JSCValue* request = jsc_value_object_get_property_at_index(message, 0);
    JSCValue* content = jsc_value_object_get_property_at_index(message, 1);
    Json parsed = parsed_request(request);
    Json* args = parsed.is_object() ? &parsed["args"] : nullptr;
    if (!args || !jsc_value_is_string(content) || !(args->is_null() || args->is_object()) ||
        args->contains("content")) {
        parsed = nullptr;
    } else {
        (*args)["content"] = text_of(content);
    }
    g_object_unref(request);
    g_object_unref(content);
    return parsed;
}

}  // namespace

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto& owner = *static_cast<MainWindow*>(data);
    report_page_ready_once();  // the page's first call: its script runs
    Responder respond = responder_for(reply, jsc_value_get_context(message));

    Json parsed = parsed_message(message);
    if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
        respond(Reply::failure("The bridge message is not a command"));
        return TRUE;
    }
    Request request;
    request.name = parsed["cmd"].get<std::string>();
    if (auto args = parsed.find("args"); args != parsed.end()) request.args = std::move(*args);
    request.respond = respond;

    if (grants::is_group_command(request.name)) {
        if (!grants::is_granted(request.name, "main", owner.shows_local_page())) {
            respond(Reply::failure(grants::not_allowed(request.name)));
        } else {
            run_group_command(owner, request.name, request.args, respond);
        }
        return TRUE;
    }
    std::string name = request.name;
    if (!dispatch_command(owner.state(), std::move(request))) respond(Reply::failure(command_not_found(name)));
    return TRUE;
}

}  // namespace ostrel_lib::shell
