#pragma once
// The one way the shell hands work to the GTK main thread, and the check that
// GTK, WebKit and JavaScriptCore are only touched there.
//
// Workers must never use g_main_context_invoke for this: on a thread without a
// thread-default context of its own it treats the global default context as
// that thread's, and when it can acquire the context (the main loop is between
// two iterations) it runs the function at once, on the worker. WebKit and
// JavaScriptCore then free and use memory on two threads at once, and the
// window crashes now and then. post() always queues a source on the main
// context instead, whichever thread calls it, the main thread included.
#include <glib.h>

#include <type_traits>
#include <utility>

namespace ostrel_lib::shell::main_thread {

// Stops the program when GTK, WebKit or JavaScriptCore is reached from another
// thread: on in debug and checked builds, so a slip fails the tests; off in
// the builds users run, where it would cost a check on every reply.
#ifdef OSTREL_MAIN_THREAD_CHECKS
inline constexpr bool kChecked = true;
#else
inline constexpr bool kChecked = false;
#endif

// Called by the thread that will run the main loop, before anything is posted
// or checked; that thread is the main thread from then on.
void claim();

// The calling thread is the one that claimed.
bool is_current();

// Ends the program with a message naming `where`: the main-thread check failed.
[[noreturn]] void stop_off_main_thread(const char* where);

// The check to place before touching GTK, WebKit or JavaScriptCore.
inline void expect(const char* where) {
    if constexpr (kChecked) {
        if (!is_current()) stop_off_main_thread(where);
    }
}

// Queues `run(data)` on the default main context at `priority`; `drop(data)`
// is called once after it ran. Sources of one priority run in the order they
// were queued.
void queue(GSourceFunc run, gpointer data, GDestroyNotify drop, gint priority);

// Queues `task` (any callable, move-only ones too) to run once on the main
// thread. G_PRIORITY_DEFAULT, the priority input events have, keeps replies
// and events ahead of redraws and idle work, as they always were.
template <typename Task>
void post(Task&& task, gint priority = G_PRIORITY_DEFAULT) {
    using Held = std::decay_t<Task>;
    queue(
        [](gpointer data) -> gboolean {
            expect("a task posted to the main thread");
            (*static_cast<Held*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Held(std::forward<Task>(task)), [](gpointer data) { delete static_cast<Held*>(data); }, priority);
}

}  // namespace ostrel_lib::shell::main_thread
