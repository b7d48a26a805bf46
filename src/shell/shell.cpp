#include "shell.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <stdexcept>

#include "main_window.hpp"

namespace ostrel_lib::shell {

int run_application(AppState& state, const Options& options) {
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open a display");
    auto window = std::make_unique<MainWindow>(state, options.automation);
    window->show();
    gtk_main();
    return 0;
}

}  // namespace ostrel_lib::shell
