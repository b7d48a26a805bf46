#pragma once
// The frameless main window and its web view. All members are touched on the
// GTK main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "json.hpp"
#include "shell/window/webview.hpp"
#include "state.hpp"

namespace ostrel_lib::shell::window {

// The view shows our own embedded page.
bool shows_local_page(WebKitWebView* view);

class MainWindow {
public:
    MainWindow(AppState& state, bool automation, BridgeMessageHandler on_bridge_message);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void show();
    WebKitWebView* view() const { return view_; }
    GtkWindow* window() const { return window_; }
    AppState& state() const { return state_; }

    // Window-group commands; each returns its reply value.
    Json window_command(const std::string& command);
    // Event-group commands.
    Json listen(const Json& args);
    Json unlisten(const Json& args);

    // The page the view shows is our own embedded page.
    bool shows_local_page() const { return window::shows_local_page(view_); }

private:
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static void on_close_request_ran(GObject* view, GAsyncResult* result, gpointer probe);
    static gboolean on_close_unanswered(gpointer self);

    std::optional<GdkWindowEdge> edge_at(double x, double y) const;
    void emit(const std::string& event, const Json& payload);
    bool has_listener(const std::string& event) const;
    void deliver(std::uint64_t listener, const Json& payload);
    void ask_page_to_close();
    void stop_waiting_for_page();
    bool maximized() const;

    AppState& state_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GdkEvent* last_press_ = nullptr;  // the press a start-drag request refers to
    GdkWindowState window_state_ = GdkWindowState(0);
    int last_width_ = 0;
    int last_height_ = 0;
    std::uint64_t next_listener_ = 1;
    std::map<std::uint64_t, std::string> listeners_;  // id -> event name
    bool page_agreed_to_close_ = false;
    // A close request the page has not taken yet: its deadline, and what
    // cancels the wait for it when the window goes first.
    guint close_deadline_ = 0;
    GCancellable* close_wait_ = nullptr;
};

}  // namespace ostrel_lib::shell::window
