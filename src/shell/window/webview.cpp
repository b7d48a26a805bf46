// The web view's set-up: our scheme served from the asset table, navigation
// kept inside it, and the automation session the end-to-end tests drive.
#include "shell/window/webview.hpp"

#include <chrono>
#include <cstdio>
#include <string>

#include "shell/config.hpp"
#include "shell/main_thread.hpp"
#include "shell/startup_report.hpp"
#include "shell/window/assets.hpp"
#include "shell/window/font_stacks.hpp"
#include "shell/window/injected_script.hpp"
#include "shell/window/main_window.hpp"

namespace ostrel_lib::shell::window {
namespace {

// GLib allocates the joined path, so it is copied into a string and freed here.
std::string app_directory(const char* base) {
    char* path = g_build_filename(base, std::string(config::kIdentifier).c_str(), nullptr);
    std::string result(path);
    g_free(path);
    return result;
}

void fail_request(WebKitURISchemeRequest* request, const char* text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Serves the embedded page: every path resolves through the asset table.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    main_thread::expect("serving the page");
    const auto asked = std::chrono::steady_clock::now();
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A missing path is looked up as the empty one, and whatever the table does not know ends as a
    // not-found error.
    auto served = assets::serve(path ? path : "");
    if (!served) {
        fail_request(request, "Not found");
        return;
    }
    // The stream may be read after this function returns, so the bytes move to a string on the
    // heap. GBytes wraps them without a copy, and its free function deletes the string when the
    // last reference goes.
    auto* body = new std::string(std::move(served->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, served->media_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The policy travels with the asset as a response header, and only for entries that carry one.
    if (served->policy) soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Must come before the references are dropped below: body belongs to bytes by now, and its
    // size is still read here. The time covers the lookup and handing over the response, not the
    // web process reading it.
    if (timeline_wanted()) {
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - asked;
        char detail[512];
        // A detail longer than 511 characters is cut, not overrun.
        std::snprintf(detail, sizeof detail, "%s %zu %.2f", path ? path : "", body->size(), took.count());
        timeline_mark("asset", detail);
    }
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Navigation stays inside our own scheme; no new windows; a dropped file or a
// link never replaces the page.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves the decision to WebKit's default handling; TRUE below says it has been made
    // here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // With the two types above gone, only a plain navigation is left.
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    // The separator is part of the test, so a scheme that merely begins with the same letters does
    // not pass; a missing address becomes empty and is ignored. The prefix is written out here and
    // in shows_local_page, and must agree with config::kAssetScheme.
    if (target.starts_with("ostrel://")) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// Answering "create" with null tells WebKit that no view was made, so a script's window.open opens
// nothing.
WebKitWebView* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The caller owns the returned reference. The scheme has to be registered before the view loads
// its first address, which MainWindow::show does later.
WebKitWebContext* create_context(bool automation) {
    std::string data_dir = app_directory(g_get_user_data_dir());
    std::string cache_dir = app_directory(g_get_user_cache_dir());
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The model with the least caching; the page comes from the program's own asset table.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    std::string scheme(config::kAssetScheme);
    // Marked secure, the page is not treated as insecure content, and features kept for secure
    // origins can work. The CORS mark lets requests to the scheme take part in cross-origin checks
    // instead of being refused for their scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, nullptr, nullptr);
    if (automation) webkit_web_context_set_automation_allowed(context, TRUE);
    return context;
}

// Runs inside the MainWindow constructor, before its view is set, so the owner's address is only
// stored here for the handler and not used. The owner must outlive the signal connection.
WebKitUserContentManager* create_content_manager(MainWindow& owner, BridgeMessageHandler on_bridge_message) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    std::string script = injected_script();
    // Document start puts the bridge in place before any script of the page runs, and the
    // top-frame limit keeps it out of embedded frames.
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                           nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
    // May wait for the worker that prepare_font_stack_style started. The sheet goes in at user
    // level, where a normal declaration by the page for the same property takes precedence.
    if (std::string fonts = prepared_font_stack_style(); !fonts.empty()) {
        WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(fonts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(manager, sheet);
        webkit_user_style_sheet_unref(sheet);
    }
    // Connected before the name is registered, so no message can arrive unheard. The signal's
    // detail, the registered name and the name the injected script posts to must stay the same.
    g_signal_connect(manager, "script-message-received::ostrel", G_CALLBACK(on_bridge_message), &owner);
    webkit_user_content_manager_register_script_message_handler(manager, "ostrel");
    watch_connection_list(manager);
    return manager;
}

void configure_settings(WebKitWebView* view) {
    // The settings belong to the view and are not released here.
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The page is text and grids: software compositing keeps the web process
    // well under half the memory a GL context costs, at no visible price.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// A driver asking for a view gets the one already in the window, so tests drive the real page and
// not a second one.
WebKitWebView* hand_view_to_driver(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

// Runs when a driver connects; the name and version are what the session reports to it. The view
// arrives as user data and is passed on for the later request.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::kShortName).c_str());
    webkit_application_info_set_version(info, config::kVersionMajor, config::kVersionMinor, config::kVersionPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_view_to_driver), view);
}

}  // namespace

WebKitWebView* create_web_view(MainWindow& owner, bool automation, BridgeMessageHandler on_bridge_message) {
    WebKitWebContext* context = create_context(automation);
    WebKitUserContentManager* manager = create_content_manager(owner, on_bridge_message);
    // These properties can be given only at construction, so the context and manager are made
    // first. The automation flag is needed as well as the context's permission, since WebKit hands
    // a driver only views marked this way.
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager,
                                     "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(manager);
    configure_settings(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
    // Connected after the view exists, because the handler needs it as its data, and before our
    // reference to the context is released.
    if (automation) g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
    g_object_unref(context);  // the view keeps its context
    // The view is still a floating GTK reference; the container it is added to takes ownership.
    return view;
}

}  // namespace ostrel_lib::shell::window
