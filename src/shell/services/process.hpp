#pragma once
// Restarting the application: the main loop ends, the exit path saves every
// open store as on any exit, and then the program starts itself anew in
// place of this process.
#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

namespace ostrel_lib::shell::services::process {

// Main thread: asks for a restart and closes the window, which ends the main
// loop as any close does.
void request_restart(GtkWindow* window);
bool restart_requested();

// The arguments of /proc/self/cmdline text (NUL-terminated items).
std::vector<std::string> split_command_line(std::string_view text);

// The program's file as it was when this run started. An update replaces the
// file at this path; /proc/self/exe would go on naming the old, unlinked one.
void remember_installed_path();
const std::string& installed_path();

// Waits a little for the web view's helper processes to end, so none is left
// as a zombie of the new run, then replaces this process with the installed
// program run with the original arguments. Returns only when that failed,
// with the reason.
std::string restart();

}  // namespace ostrel_lib::shell::services::process
