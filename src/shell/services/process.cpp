// The restart: the installed path remembered at start, the children reaped,
// and the program started anew in this process's place.
#include "shell/services/process.hpp"

#include <glib.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/main_thread.hpp"

namespace ostrel_lib::shell::services::process {
namespace {

// The helper processes end shortly after the window is gone; a hung one must
// not hold the restart up.
constexpr gint64 kChildrenLimitMicroseconds = gint64{3} * G_USEC_PER_SEC;

bool requested = false;  // main thread only

std::string read_installed_path() {
    gchar* target = g_file_read_link("/proc/self/exe", nullptr);
    if (!target) return "/proc/self/exe";
    std::string path = target;
    g_free(target);
    return path;
}

// Reaps ended children until none is left or the time is up. The main loop
// has ended, so blocking the main thread here blocks nothing else.
void reap_children() {
    gint64 deadline = g_get_monotonic_time() + kChildrenLimitMicroseconds;
    while (g_get_monotonic_time() < deadline) {
        pid_t reaped = ::waitpid(-1, nullptr, WNOHANG);
        if (reaped > 0) continue;
        if (reaped < 0 && errno != EINTR) return;  // ECHILD: no child is left
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(gulong{20} * 1000);
    }
}

}  // namespace

void request_restart(GtkWindow* window) {
    main_thread::expect("a restart");
    requested = true;
    // Not from inside the bridge's own signal: the view is part of the window.
    // Queued behind the restart's own reply.
    main_thread::post([window] { gtk_widget_destroy(GTK_WIDGET(window)); });
}

bool restart_requested() { return requested; }

void remember_installed_path() { (void)installed_path(); }

const std::string& installed_path() {
    static const std::string path = read_installed_path();
    return path;
}

std::vector<std::string> split_command_line(std::string_view text) {
    std::vector<std::string> arguments;
    while (!text.empty()) {
        auto end = text.find('\0');
        arguments.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return arguments;
}

std::string restart() {
    reap_children();
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    // The kernel's copy of our argv: nothing has changed it since start.
    if (!g_file_get_contents("/proc/self/cmdline", &contents, &length, &error)) {
        std::string text = error->message;
        g_error_free(error);
        return text;
    }
    std::vector<std::string> arguments = split_command_line(std::string_view(contents, length));
    g_free(contents);
    if (arguments.empty()) return "the program's arguments could not be read";
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(installed_path().c_str(), argv.data());
    return std::strerror(errno);
}

}  // namespace ostrel_lib::shell::services::process
