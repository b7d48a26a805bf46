#include "shell/startup_report.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ostrel_lib::shell {
namespace {

bool reports_wanted() { return std::getenv("OSTREL_REPORT_READY") != nullptr; }

constexpr const char* kHandler = "ostrelStartup";

// Two animation frames after the list is in the document: the first runs
// before the frame that paints it, the second once that frame is out.
constexpr const char* kListWatcher = R"JS((function () {
  const report = (rows) =>
    requestAnimationFrame(() => requestAnimationFrame(() =>
      window.webkit.messageHandlers.ostrelStartup.postMessage(String(rows))));
  const seen = () => {
    const list = document.querySelector('[data-testid="connection-list"]');
    if (!list) return false;
    report(list.querySelectorAll('[data-connection-id]').length);
    return true;
  };
  const watch = () => {
    if (seen()) return;
    const observer = new MutationObserver(() => { if (seen()) observer.disconnect(); });
    observer.observe(document.body, { childList: true, subtree: true });
  };
  if (document.body) watch(); else document.addEventListener('DOMContentLoaded', watch, { once: true });
})();)JS";

void on_list_shown(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    static bool reported = false;
    if (reported) return;
    reported = true;
    char* rows = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::fprintf(stderr, "ostrel: connection list shown (%s rows)\n", rows ? rows : "?");
    std::fflush(stderr);
    g_free(rows);
}

}  // namespace

void report_page_ready_once() {
    static bool reported = false;
    if (reported) return;
    reported = true;
    if (reports_wanted()) {
        std::fputs("ostrel: page ready\n", stderr);
        std::fflush(stderr);
    }
}

void watch_connection_list(WebKitUserContentManager* manager) {
    if (!reports_wanted()) return;
    WebKitUserScript* script = webkit_user_script_new(kListWatcher, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    std::string signal = std::string("script-message-received::") + kHandler;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_list_shown), nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, kHandler);
}

}  // namespace ostrel_lib::shell
