#pragma once
// One program per home. The stores of a data directory have one writer: two
// programs on it would each overwrite the other's saved connections and
// queries. The data directory's lock file says who that writer is; a second
// start hands over to it over the session bus, under a name of that data
// directory's own, as desktop programs do, so its window comes to the front,
// or refuses when it cannot reach it (another session on the same home, no
// session bus).
#include <gtk/gtk.h>

#include <string>

namespace ostrel_lib::shell::services::instance {

struct Claim {
    bool ours = false;    // this process runs the window
    int exit_status = 0;  // when not: the status to end with
};

// Main thread, after gtk_init. Holds the data directory's lock for the rest
// of the process when it is free; otherwise asks the program holding it to
// present its window and answers why this one ends, having written it on
// standard error.
Claim claim(const std::string& data_directory);

// What the running program does when a second start hands over to it.
void present_on_handover(GtkWindow* window);

// Before the process replaces itself: the bus name goes at once, so the new
// run owns it again. The lock goes with the exec.
void let_go();

}  // namespace ostrel_lib::shell::services::instance
