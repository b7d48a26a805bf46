// The hand-over to the GTK main thread and the check that stops the process
// when GTK or WebKit is touched from another thread.
#include "shell/main_thread.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace ostrel_lib::shell::main_thread {
namespace {

std::atomic<std::thread::id> claimed_by{};

}  // namespace

void claim() { claimed_by = std::this_thread::get_id(); }

bool is_current() { return claimed_by.load() == std::this_thread::get_id(); }

void stop_off_main_thread(const char* where) {
    std::fprintf(stderr, "ostrel: %s ran off the main thread\n", where);
    std::fflush(stderr);
    std::abort();
}

void queue(GSourceFunc run, gpointer data, GDestroyNotify drop, gint priority) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, priority);
    g_source_set_callback(source, run, data, drop);
    g_source_set_static_name(source, "ostrel: main-thread hand-over");
    // Attaching wakes the main loop when it is waiting in poll.
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace ostrel_lib::shell::main_thread
