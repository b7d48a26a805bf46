// The application's run: the instance claim, the window, the main loop, and
// the pending writes finished once it ends.
#include "shell/shell.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "shell/bridge/bridge.hpp"
#include "shell/main_thread.hpp"
#include "shell/services/instance.hpp"
#include "shell/services/process.hpp"
#include "shell/services/secrets.hpp"
#include "shell/services/settings_store.hpp"
#include "shell/startup_report.hpp"
#include "shell/window/font_stacks.hpp"
#include "shell/window/main_window.hpp"

namespace ostrel_lib::shell {
namespace {

// The loop has ended: nothing the user changed may be lost on the way out.
void finish_pending_writes() {
    services::settings_store::shared_registry().save_all();
    services::secrets::drain();
}

}  // namespace

int run_application(AppState& state, const Options& options) {
    main_thread::claim();
    services::process::remember_installed_path();
    window::prepare_font_stack_style();
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open a display");
    timeline_mark("gtk-ready");
    // Before anything of the home is read, so a second program never loads
    // the stores the first one goes on writing.
    const services::instance::Claim claim = services::instance::claim(services::settings_store::data_directory());
    if (!claim.ours) return claim.exit_status;
    auto main_window = std::make_unique<window::MainWindow>(state, options.automation, bridge::on_bridge_message);
    timeline_mark("window-created");
    services::instance::present_on_handover(main_window->window());
    main_window->show();
    timeline_mark("window-shown");
    gtk_main();
    finish_pending_writes();
    if (services::process::restart_requested()) {
        services::instance::let_go();
        std::string failure = services::process::restart();
        std::fprintf(stderr, "ostrel: could not restart: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}

}  // namespace ostrel_lib::shell
