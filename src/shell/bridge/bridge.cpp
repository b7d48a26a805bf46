// The page's messages read, checked against the grants and sent on to a group
// command or the core; replies delivered on the main thread without a copy.
#include "shell/bridge/bridge.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/results/memory.hpp"
#include "error.hpp"
#include "json.hpp"
#include "dispatch.hpp"
#include "shell/bridge/group_commands.hpp"
#include "shell/grants.hpp"
#include "shell/main_thread.hpp"
#include "shell/startup_report.hpp"
#include "shell/window/main_window.hpp"

namespace ostrel_lib::shell::bridge {
namespace {

// The function the page's injected script keeps for its answers; `call` and
// `envelope` are its arguments.
constexpr std::string_view kSettleCall = "window.__ostrelBridge && window.__ostrelBridge.settle(call, envelope);";

// One outstanding reply; owned until it has been delivered on the main thread.
// It holds no object of a JavaScript engine: the message's own engine context
// is WebKit's shared one, which WebKit lets go after some seconds without
// messages, and a reply made in it after a longer wait (a file dialog left
// open, a slow query) kept a second engine alive beside WebKit's next one,
// whose release later crashed the window.
struct PendingReply {
    WebKitWebView* view;
    std::string call;  // the page's id for its call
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

// A string variant over the text itself, which it owns from here: a reply
// can be hundreds of megabytes, so it is not copied on its way to WebKit.
GVariant* string_variant(std::string&& text) {
    auto* owned = new std::string(std::move(text));
    return g_variant_new_from_data(
        G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, FALSE,
        [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
}

void deliver_on_main(std::unique_ptr<PendingReply> pending) {
    main_thread::expect("a bridge reply");
    const std::uint64_t sent_bytes = pending->envelope.size();
    // A reply goes only to our own page, never to whatever replaced it.
    if (window::shows_local_page(pending->view)) {
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&arguments, "{sv}", "call", g_variant_new_string(pending->call.c_str()));
        g_variant_builder_add(&arguments, "{sv}", "envelope", string_variant(std::move(pending->envelope)));
        GVariant* values = g_variant_ref_sink(g_variant_builder_end(&arguments));
        webkit_web_view_call_async_javascript_function(pending->view, kSettleCall.data(),
                                                       static_cast<gssize>(kSettleCall.size()), values, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
        g_variant_unref(values);
    }
    g_object_unref(pending->view);
    pending.reset();
    db::results::release_after(sent_bytes);
}

// A responder that may be called from any thread; WebKit is only touched on
// the main thread. A message without a call id wants no answer.
Responder responder_for(WebKitWebView* view, std::optional<std::string> call) {
    if (!call) return [](const Reply&) {};
    auto pending =
        std::make_shared<PendingReply*>(new PendingReply{WEBKIT_WEB_VIEW(g_object_ref(view)), std::move(*call), {}});
    return [pending](Reply outcome) {
        PendingReply* owned = *pending;
        *pending = nullptr;
        if (!owned) return;
        owned->envelope = envelope_of(std::move(outcome));
        main_thread::post(
            [delivered = std::unique_ptr<PendingReply>(owned)]() mutable { deliver_on_main(std::move(delivered)); });
    };
}

void run_group_command(window::MainWindow& owner, const std::string& name, const std::optional<Json>& args,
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

using OwnedValue = std::unique_ptr<JSCValue, void (*)(gpointer)>;

OwnedValue member(JSCValue* array, unsigned index) {
    return {jsc_value_object_get_property_at_index(array, index), g_object_unref};
}

// A message: a call [id, request] or [id, request, text], or a bare request
// that wants no answer (the window moves of the injected script). The request
// is JSON text; a text beside it becomes the argument `content` without being
// escaped into the request and parsed back out of it: an export's content is
// tens of megabytes.
struct Message {
    std::optional<std::string> call;
    JSCValue* request = nullptr;
    JSCValue* content = nullptr;
    OwnedValue request_member{nullptr, g_object_unref};
    OwnedValue content_member{nullptr, g_object_unref};
};

Message message_of(JSCValue* value) {
    Message message;
    if (!jsc_value_is_array(value)) {
        message.request = value;
        return message;
    }
    const OwnedValue length(jsc_value_object_get_property(value, "length"), g_object_unref);
    const int members = jsc_value_to_int32(length.get());
    const OwnedValue id = member(value, 0);
    if (members < 1 || !jsc_value_is_string(id.get())) return message;
    char* chars = jsc_value_to_string(id.get());
    message.call = chars;
    g_free(chars);
    if (members != 2 && members != 3) return message;  // answered as no command
    message.request_member = member(value, 1);
    message.request = message.request_member.get();
    if (members == 3) {
        message.content_member = member(value, 2);
        message.content = message.content_member.get();
    }
    return message;
}

Json parsed_message(const Message& message) {
    if (!message.request) return nullptr;
    Json parsed = parsed_request(message.request);
    if (!message.content) return parsed;
    Json* args = parsed.is_object() ? &parsed["args"] : nullptr;
    if (!args || !jsc_value_is_string(message.content) || !(args->is_null() || args->is_object()) ||
        args->contains("content")) {
        return nullptr;
    }
    (*args)["content"] = text_of(message.content);
    return parsed;
}

}  // namespace

void on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    main_thread::expect("a bridge message");
    auto& owner = *static_cast<window::MainWindow*>(data);
    report_page_ready_once();  // the page's first call: its script runs
    const Message message = message_of(webkit_javascript_result_get_js_value(result));
    Responder respond = responder_for(owner.view(), message.call);

    Json parsed;
    try {
        parsed = parsed_message(message);
    } catch (const AppError& refused) {
        respond(Reply::failure(refused.display()));
        return;
    }
    if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
        respond(Reply::failure("The bridge message is not a command"));
        return;
    }
    Request request;
    request.name = parsed["cmd"].get<std::string>();
    if (auto args = parsed.find("args"); args != parsed.end()) request.args = std::move(*args);
    respond = timed_bridge_call(request.name, std::move(respond));
    request.respond = respond;

    if (grants::is_group_command(request.name)) {
        if (!group_commands::is_granted(request.name, "main", owner.shows_local_page())) {
            respond(Reply::failure(grants::not_allowed(request.name)));
        } else {
            run_group_command(owner, request.name, request.args, respond);
        }
        return;
    }
    std::string name = request.name;
    if (!dispatch_command(owner.state(), std::move(request))) respond(Reply::failure(command_not_found(name)));
}

}  // namespace ostrel_lib::shell::bridge
