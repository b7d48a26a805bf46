// The start-up marks the benchmark reads, and the page script that reports
// when the connection list is first drawn.
#include "shell/startup_report.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "json.hpp"

namespace ostrel_lib::shell {
namespace {

// Writes time-stamped start-up marks to standard error and injects a page script that reports when
// the connection list is first drawn. Marks come from native code directly, from wrapped bridge
// replies, and from the page through a script message whose handler name must match the one
// spelled in the script. The first such message prints the page's timeline and clears the shared
// flag, after which bridge calls are no longer wrapped. Everything depends on one environment
// variable being set.
constexpr const char* kHandler = "ostrelStartup";

// Cleared once the list has shown: later calls are the user's, not start-up's.
std::atomic<bool> timing_start_up{true};

// The page's marks (lib/startup/startupTimeline.ts) and, two animation frames
// after the list is in the document (the first runs before the frame that
// paints it, the second once that frame is out), everything the page knows of
// its start: its marks, navigation and resource timings on the wall clock.
constexpr const char* kListWatcher = R"JS((function () {
  const now = () => performance.timeOrigin + performance.now();
  const marks = [];
  Object.defineProperty(window, '__ostrelTimeline', {
    value: Object.freeze({ mark: (what, detail) => marks.push([now(), String(what), detail === undefined ? '' : String(detail)]) }),
  });
  const at = (entry, key) => (entry[key] > 0 ? performance.timeOrigin + entry[key] : null);
  const report = (rows) =>
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const shown = now();
      const navigation = performance.getEntriesByType('navigation')[0];
      const resources = performance.getEntriesByType('resource').map((entry) => ({
        name: entry.name, start: at(entry, 'startTime'), end: at(entry, 'responseEnd'), size: entry.decodedBodySize || 0,
      }));
      const timeline = {
        origin: performance.timeOrigin, shown, marks, resources,
        domInteractive: navigation ? at(navigation, 'domInteractive') : null,
        documentEnd: navigation ? at(navigation, 'responseEnd') : null,
      };
      window.webkit.messageHandlers.ostrelStartup.postMessage(JSON.stringify({ rows, timeline }));
    }));
  const seen = () => {
    const list = document.querySelector('[data-testid="connection-list"]');
    if (!list) return false;
    marks.push([now(), 'list-committed', '']);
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

// Microseconds since the Unix epoch become milliseconds, 1500000 giving 1500.0. The page's
// performance.timeOrigin counts from the same epoch in the same unit, so native and page marks
// share one scale.
double wall_clock_ms() { return static_cast<double>(g_get_real_time()) / 1000.0; }

// The views need not end in a NUL, so their lengths are passed as the precision of "%.*s".
void write_mark(double at, std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "ostrel-timeline %.3f %.*s %.*s\n", at, static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::fflush(stderr);
}

void on_list_shown(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    // A page loaded again runs the script again and posts another message; only the first one
    // describes the start.
    static bool reported = false;
    if (reported) return;
    reported = true;
    timing_start_up = false;
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    // With exceptions turned off, bad text parses to a discarded value that is not an object. The
    // report then shows "?" for the rows and leaves out the page's timeline.
    Json message = Json::parse(text ? text : "", nullptr, false);
    g_free(text);
    const bool whole = message.is_object() && message.contains("rows") && message.contains("timeline");
    const std::string rows = whole ? message["rows"].dump() : "?";
    std::fprintf(stderr, "ostrel: connection list shown (%s rows)\n", rows.c_str());
    if (whole) std::fprintf(stderr, "ostrel-timeline page %s\n", dump_json(message["timeline"]).c_str());
    std::fflush(stderr);
}

}  // namespace

bool timeline_wanted() {
    // The environment is read once, at the first call, so the answer cannot change during a run.
    static const bool wanted = std::getenv("OSTREL_REPORT_READY") != nullptr;
    return wanted;
}

void report_page_ready_once() {
    static bool reported = false;
    if (reported) return;
    reported = true;
    if (timeline_wanted()) {
        std::fputs("ostrel: page ready\n", stderr);
        std::fflush(stderr);
    }
}

void timeline_mark(std::string_view what, std::string_view detail) {
    if (timeline_wanted()) write_mark(wall_clock_ms(), what, detail);
}

Responder timed_bridge_call(const std::string& name, Responder respond) {
    // The flag is tested when the call arrives, so a call wrapped before the list showed still
    // marks its reply afterwards.
    if (!timeline_wanted() || !timing_start_up) return respond;
    const double arrived = wall_clock_ms();
    // The reply may come after this function has returned, so the name, arrival time and responder
    // are captured by value. The mark is written before the reply is passed on, which keeps the
    // responder's own work out of the measured time.
    return [name, arrived, respond = std::move(respond)](Reply outcome) {
        char detail[256];
        std::snprintf(detail, sizeof detail, "%s %.3f", name.c_str(), arrived);
        write_mark(wall_clock_ms(), "bridge-reply", detail);
        respond(std::move(outcome));
    };
}

void watch_connection_list(WebKitUserContentManager* manager) {
    if (!timeline_wanted()) return;
    // Injection at document start defines __ostrelTimeline before the page's own scripts run and
    // may want to leave marks.
    WebKitUserScript* script = webkit_user_script_new(kListWatcher, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // The manager holds its own reference to the script, so ours is released here.
    webkit_user_script_unref(script);
    std::string signal = std::string("script-message-received::") + kHandler;
    // The signal is connected before the handler is registered, so no message can arrive without a
    // listener.
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_list_shown), nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, kHandler);
}

}  // namespace ostrel_lib::shell
