#pragma once
// Our thin desktop shell over GTK 3 and WebKitGTK: the frameless main window,
// the asset scheme, the script bridge and the grants of shell commands.
#include "state.hpp"

namespace ostrel_lib::shell {

struct Options {
    // Lets WebKitWebDriver drive the window (started with --automation).
    bool automation = false;
};

// Creates the main window, loads the page and runs the GTK main loop on the
// calling thread. Returns the loop's exit status. Throws std::runtime_error
// when the application cannot be built.
int run_application(AppState& state, const Options& options);

}  // namespace ostrel_lib::shell
