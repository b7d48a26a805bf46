#pragma once
#include <webkit2/webkit2.h>

namespace ostrel_lib::shell {
// Start-up marks for the start-up benchmark, written to standard error only
// while OSTREL_REPORT_READY is set; a normal run has none of this.

// "ostrel: page ready" at the page's first bridge call: its script runs.
void report_page_ready_once();

// "ostrel: connection list shown (N rows)" after the frame that first shows
// the saved connections.
void watch_connection_list(WebKitUserContentManager* manager);
}  // namespace ostrel_lib::shell
