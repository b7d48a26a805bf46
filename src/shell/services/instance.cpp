// The data directory's lock and the session-bus name through which a second
// start hands over to the running window.
#include "shell/services/instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/config.hpp"
#include "shell/services/settings_store.hpp"

namespace ostrel_lib::shell::services::instance {
namespace {

constexpr const char* kLockName = "instance.lock";

// Never unreferenced: it answers the bus for as long as the process runs.
GtkApplication* application = nullptr;
// The name it answers under: this home's, see bus_name_for.
std::string bus_name;

void say(const std::string& text) { std::fprintf(stderr, "ostrel: %s\n", text.c_str()); }

enum class Lock { Taken, Held, Unavailable };

// The lock lives as long as its descriptor, which is never closed: it goes
// when the process ends or replaces itself (close-on-exec), however that
// happens, and the web view's helper processes never inherit it.
Lock take_lock(const std::string& directory) {
    try {
        settings_store::ensure_private_directory(directory);
    } catch (const std::exception& error) {
        say(error.what());
        return Lock::Unavailable;
    }
    const std::string path = directory + "/" + kLockName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        say("cannot open " + path + ": " + std::strerror(errno));
        return Lock::Unavailable;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return Lock::Held;
        say("cannot lock " + path + ": " + std::strerror(error));
        return Lock::Unavailable;
    }
    return Lock::Taken;
}

// One bus name per data directory: the identifier, then a digest of the
// directory's real path. Programs of several homes share a session bus (a
// test home, a second user profile) and each answers only for its own, so a
// second start never hands over to the window of another home.
std::string bus_name_for(const std::string& directory) {
    char* real = ::realpath(directory.c_str(), nullptr);
    const std::string path = real != nullptr ? real : directory;
    std::free(real);
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, path.c_str(), -1);
    std::string name = std::string(config::kIdentifier) + ".Home_" + std::string(digest, 16);
    g_free(digest);
    return name;
}

// Joins the session bus under this home's name. Without a bus this process
// is simply not reachable; that is no reason not to run.
void register_on_bus(const std::string& directory) {
    bus_name = bus_name_for(directory);
    application = gtk_application_new(bus_name.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
        say(std::string("cannot register on the session bus: ") + (error ? error->message : "unknown error"));
        g_clear_error(&error);
    }
}

bool reaches_the_running_window() {
    return g_application_get_is_registered(G_APPLICATION(application)) &&
           g_application_get_is_remote(G_APPLICATION(application));
}

void hand_over() {
    g_application_activate(G_APPLICATION(application));
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application))) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
}

}  // namespace

Claim claim(const std::string& data_directory) {
    const Lock lock = take_lock(data_directory);
    register_on_bus(data_directory);
    if (lock != Lock::Held) return {true, 0};
    if (reaches_the_running_window()) {
        hand_over();
        say(std::string(config::kProductName) + " is already running; its window was brought to the front.");
        return {false, 0};
    }
    say(std::string(config::kProductName) + " is already running with the data in " + data_directory +
        ", and its window cannot be reached from here. Close it before starting it again: two programs would "
        "overwrite each other's saved connections and queries.");
    return {false, 1};
}

void present_on_handover(GtkWindow* window) {
    if (!application || g_application_get_is_remote(G_APPLICATION(application))) return;
    g_signal_connect(application, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer shown) { gtk_window_present(GTK_WINDOW(shown)); }), window);
}

void let_go() {
    if (!application || g_application_get_is_remote(G_APPLICATION(application))) return;
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application));
    if (!bus) return;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

}  // namespace ostrel_lib::shell::services::instance
