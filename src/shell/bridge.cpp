#include "shell/bridge.hpp"

#include <memory>

#include "db/results/memory.hpp"
#include "error.hpp"
#include "json.hpp"
#include "lib.hpp"
#include "shell/grants.hpp"
#include "shell/group_commands.hpp"
#include "shell/main_thread.hpp"
#include "shell/main_window.hpp"
#include "shell/startup_report.hpp"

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

void deliver_on_main(std::unique_ptr<PendingReply> pending) {
    main_thread::expect("a bridge reply");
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
        main_thread::post(
            [delivered = std::unique_ptr<PendingReply>(owned)]() mutable { deliver_on_main(std::move(delivered)); });
    };
}

void run_group_command(MainWindow& owner, const std::string& name, const std::optional<Json>& args,
                       const Responder& respond) {
    const group_commands::Handler handler = group_commands::find(name);
    if (!handler) return respond(Reply::failure(grants::not_allowed(name)));
    const std::string command = name.substr(name.find('|') + 1);
    try {
        handler({owner, command, args, respond});
    } catch (const std::exception& error) {
        respond(Reply::failure(error.what()));
    }
}

// Throws AppError for a request nested deeper than any reply or driver can
// take: checked on the text, before a value exists that could be copied.
Json parsed_request(JSCValue* text) {
    if (!jsc_value_is_string(text)) return nullptr;
    char* chars = jsc_value_to_string(text);
    const bool within = json_text_depth_within(chars);
    Json parsed = within ? parse_keeping_exact_numbers(chars) : Json();
    g_free(chars);
    if (!within) throw AppError::invalid_input(kTooDeepText);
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
    using Owned = std::unique_ptr<JSCValue, void (*)(gpointer)>;
    const Owned length(jsc_value_object_get_property(message, "length"), g_object_unref);
    if (jsc_value_to_int32(length.get()) != 2) return nullptr;
    const Owned request(jsc_value_object_get_property_at_index(message, 0), g_object_unref);
    const Owned content(jsc_value_object_get_property_at_index(message, 1), g_object_unref);
    Json parsed = parsed_request(request.get());
    Json* args = parsed.is_object() ? &parsed["args"] : nullptr;
    if (!args || !jsc_value_is_string(content.get()) || !(args->is_null() || args->is_object()) ||
        args->contains("content")) {
        return nullptr;
    }
    (*args)["content"] = text_of(content.get());
    return parsed;
}

}  // namespace

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    main_thread::expect("a bridge message");
    auto& owner = *static_cast<MainWindow*>(data);
    report_page_ready_once();  // the page's first call: its script runs
    Responder respond = responder_for(reply, jsc_value_get_context(message));

    Json parsed;
    try {
        parsed = parsed_message(message);
    } catch (const AppError& refused) {
        respond(Reply::failure(refused.display()));
        return TRUE;
    }
    if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
        respond(Reply::failure("The bridge message is not a command"));
        return TRUE;
    }
    Request request;
    request.name = parsed["cmd"].get<std::string>();
    if (auto args = parsed.find("args"); args != parsed.end()) request.args = std::move(*args);
    respond = timed_bridge_call(request.name, std::move(respond));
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
