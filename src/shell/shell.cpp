#include "shell/shell.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "shell/instance.hpp"
#include "shell/bridge/main_thread.hpp"
#include "shell/window/main_window.hpp"
#include "shell/process.hpp"
#include "shell/secrets.hpp"
#include "shell/startup_report.hpp"
#include "shell/store.hpp"

namespace ostrel_lib::shell {
namespace {

// The loop has ended: nothing the user changed may be lost on the way out.
void finish_pending_writes() {
    store::shared_registry().save_all();
    secrets::drain();
}

}  // namespace

int run_application(AppState& state, const Options& options) {
    bridge::main_thread::claim();
    process::remember_installed_path();
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open a display");
    timeline_mark("gtk-ready");
    // Before anything of the home is read, so a second program never loads
    // the stores the first one goes on writing.
    const instance::Claim claim = instance::claim(store::data_directory());
    if (!claim.ours) return claim.exit_status;
    auto main_window = std::make_unique<window::MainWindow>(state, options.automation);
    timeline_mark("window-created");
    instance::present_on_handover(main_window->window());
    main_window->show();
    timeline_mark("window-shown");
    gtk_main();
    finish_pending_writes();
    if (process::restart_requested()) {
        instance::let_go();
        std::string failure = process::restart();
        std::fprintf(stderr, "ostrel: could not restart: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}

}  // namespace ostrel_lib::shell
