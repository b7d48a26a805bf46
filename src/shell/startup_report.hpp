#pragma once
// The start-up benchmark's marks, called along the shell's start-up road; a
// run the benchmark did not start writes none of them.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "dispatch.hpp"

namespace ostrel_lib::shell {
// Start-up marks for the start-up benchmark, written to standard error only
// while OSTREL_REPORT_READY is set; a normal run has none of this, and none
// of it reaches the window.

// "ostrel: page ready" at the page's first bridge call: its script runs.
void report_page_ready_once();

// "ostrel: connection list shown (N rows)" after the frame that first shows
// the saved connections, then the page's own marks and asset timings as one
// "ostrel-timeline page {...}" line.
void watch_connection_list(WebKitUserContentManager* manager);

bool timeline_wanted();

// "ostrel-timeline <wall-clock ms> <what> <detail>": the benchmark lays these
// beside the time it started the process.
void timeline_mark(std::string_view what, std::string_view detail = {});

// The same responder, which marks the call's arrival and its reply while the
// timeline is wanted, until the connection list has shown.
Responder timed_bridge_call(const std::string& name, Responder respond);
}  // namespace ostrel_lib::shell
