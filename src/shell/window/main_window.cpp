// The frameless window's resize edges, drag, state and close, with a close
// handed to the page when it may hold unapplied changes.
#include "shell/window/main_window.hpp"

#include <memory>
#include <string_view>

#include "shell/config.hpp"
#include "shell/main_thread.hpp"
#include "shell/services/updater/updater.hpp"
#include "shell/window/assets.hpp"
#include "shell/window/webview.hpp"

namespace ostrel_lib::shell::window {
namespace {

void set_icon(GtkWindow* window) {
    std::string_view rgba = assets::default_window_icon();
    if (rgba.size() != assets::kIconBytes) return;
    GBytes* bytes = g_bytes_new_static(rgba.data(), rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
}

const char* cursor_name(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH: return "n-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
        case GDK_WINDOW_EDGE_WEST: return "w-resize";
        case GDK_WINDOW_EDGE_EAST: return "e-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    }
    return "default";
}

}  // namespace

MainWindow::MainWindow(AppState& state, bool automation, BridgeMessageHandler on_bridge_message) : state_(state) {
    const auto& settings = config::kMainWindow;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, std::string(settings.title).c_str());
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_set_resizable(window_, TRUE);
    gtk_window_set_default_size(window_, settings.width, settings.height);
    GdkGeometry hints{};
    hints.min_width = settings.min_width;
    hints.min_height = settings.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    set_icon(window_);

    view_ = create_web_view(*this, automation, on_bridge_message);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_gone), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         services::updater::set_event_sink(nullptr);  // the view goes with the window
                         gtk_main_quit();
                     }),
                     nullptr);
    services::updater::set_event_sink(
        [this](std::uint64_t listener, const Json& payload) { deliver(listener, payload); });
}

MainWindow::~MainWindow() {
    stop_waiting_for_page();
    if (last_press_) gdk_event_free(last_press_);
}

void MainWindow::show() {
    webkit_web_view_load_uri(view_, std::string(config::kStartUrl).c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
}

bool shows_local_page(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && std::string_view(uri).starts_with("ostrel://");
}

bool MainWindow::maximized() const { return (window_state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0; }

std::optional<GdkWindowEdge> MainWindow::edge_at(double x, double y) const {
    if (maximized() || !gtk_window_get_resizable(window_)) return std::nullopt;
    int width = gtk_widget_get_allocated_width(GTK_WIDGET(window_));
    int height = gtk_widget_get_allocated_height(GTK_WIDGET(window_));
    const double border = config::kMainWindow.resize_border;
    bool west = x < border, east = x >= width - border;
    bool north = y < border, south = y >= height - border;
    if (north && west) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (north && east) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (south && west) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (south && east) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (north) return GDK_WINDOW_EDGE_NORTH;
    if (south) return GDK_WINDOW_EDGE_SOUTH;
    if (west) return GDK_WINDOW_EDGE_WEST;
    if (east) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    if (self->last_press_) gdk_event_free(self->last_press_);
    self->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    if (auto edge = self->edge_at(event->x, event->y)) {
        gtk_window_begin_resize_drag(self->window_, *edge, static_cast<gint>(event->button),
                                     static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
        return TRUE;  // the press starts a resize instead of reaching the page
    }
    return FALSE;
}

gboolean MainWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    auto edge = self->edge_at(event->x, event->y);
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (!surface) return FALSE;
    if (edge) {
        GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(surface), cursor_name(*edge));
        gdk_window_set_cursor(surface, cursor);
        if (cursor) g_object_unref(cursor);
        return TRUE;
    }
    return FALSE;
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (event->width != self->last_width_ || event->height != self->last_height_) {
        self->last_width_ = event->width;
        self->last_height_ = event->height;
        Json size = Json::object();
        size["width"] = event->width;
        size["height"] = event->height;
        self->emit("resized", size);
    }
    return FALSE;
}

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    bool was_maximized = self->maximized();
    self->window_state_ = event->new_window_state;
    if (was_maximized != self->maximized()) {
        Json size = Json::object();
        size["width"] = self->last_width_;
        size["height"] = self->last_height_;
        self->emit("resized", size);
    }
    return FALSE;
}

// A close from the window manager while the page listens for it is the
// page's to decide: it may hold changes the user has not applied, and it
// closes the window itself once nothing would be lost. A page that does not
// listen (not loaded yet, or gone) leaves the window to close at once, and
// so does a page that has not taken the request within the deadline or by
// the next close: a page stuck in its script would otherwise keep the
// window open for good.
gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (self->page_agreed_to_close_ || !self->has_listener("close-requested") || self->close_wait_) {
        self->stop_waiting_for_page();
        return FALSE;
    }
    self->ask_page_to_close();
    return TRUE;
}

namespace {
// One close request on its way to the page. The wait is cancelled when the
// window goes first, and the window is then not touched.
struct CloseProbe {
    MainWindow* window;
    GCancellable* wait;
};
}  // namespace

// The request counts as taken once the page's script has run it; the page
// then asks its own question, which the user may take any time to answer.
void MainWindow::ask_page_to_close() {
    close_wait_ = g_cancellable_new();
    close_deadline_ = g_timeout_add(config::kMainWindow.close_answer_ms, on_close_unanswered, this);
    std::string ids;
    for (const auto& [id, name] : listeners_) {
        if (name == "close-requested") ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    }
    std::string script =
        "(function () { const events = window.__ostrelEvents; if (!events) return; for (const id of [" + ids +
        "]) events.deliver(id, null); })();";
    auto* probe = new CloseProbe{this, G_CANCELLABLE(g_object_ref(close_wait_))};
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        close_wait_, on_close_request_ran, probe);
}

void MainWindow::on_close_request_ran(GObject* view, GAsyncResult* result, gpointer data) {
    main_thread::expect("the page's answer to a close");
    std::unique_ptr<CloseProbe> probe(static_cast<CloseProbe*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    // Cancelled: the window went, or the wait ended another way first.
    if (!g_cancellable_is_cancelled(probe->wait)) probe->window->stop_waiting_for_page();
    g_object_unref(probe->wait);
}

gboolean MainWindow::on_close_unanswered(gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    self->close_deadline_ = 0;
    self->stop_waiting_for_page();
    self->page_agreed_to_close_ = true;  // the page had its chance
    gtk_window_close(self->window_);
    return G_SOURCE_REMOVE;
}

void MainWindow::stop_waiting_for_page() {
    if (close_deadline_) g_source_remove(close_deadline_);
    close_deadline_ = 0;
    if (!close_wait_) return;
    g_cancellable_cancel(close_wait_);
    g_object_unref(close_wait_);
    close_wait_ = nullptr;
}

// Listeners belong to the page that made them: a new page, or a web process
// that ended, leaves none behind to wait on. The page before stays alive,
// and may still listen, until the new one is committed.
void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<MainWindow*>(data)->listeners_.clear();
}

void MainWindow::on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    static_cast<MainWindow*>(data)->listeners_.clear();
}

bool MainWindow::has_listener(const std::string& event) const {
    for (const auto& [id, name] : listeners_) {
        if (name == event) return true;
    }
    return false;
}

void MainWindow::emit(const std::string& event, const Json& payload) {
    for (const auto& [id, name] : listeners_) {
        if (name == event) deliver(id, payload);
    }
}

void MainWindow::deliver(std::uint64_t listener, const Json& payload) {
    main_thread::expect("an event for the page");
    if (!listeners_.contains(listener)) return;
    std::string script = "window.__ostrelEvents && window.__ostrelEvents.deliver(" + std::to_string(listener) + ", " +
                         dump_json(payload) + ");";
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

Json MainWindow::window_command(const std::string& command) {
    main_thread::expect("a window command");
    if (command == "is_maximized") return maximized();
    if (command == "minimize") {
        gtk_window_iconify(window_);
    } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
        if (maximized()) {
            gtk_window_unmaximize(window_);
        } else {
            gtk_window_maximize(window_);
        }
    } else if (command == "close") {
        // The page asks about its pending changes before it closes the window.
        page_agreed_to_close_ = true;
        gtk_window_close(window_);
    } else if (command == "start_dragging") {
        if (last_press_) {
            const GdkEventButton& press = last_press_->button;
            gtk_window_begin_move_drag(window_, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                                       static_cast<gint>(press.y_root), press.time);
        }
    }
    return nullptr;
}

Json MainWindow::listen(const Json& args) {
    std::string event = args.is_object() && args.contains("event") && args["event"].is_string()
                            ? args["event"].get<std::string>()
                            : std::string();
    if (event.empty()) throw std::invalid_argument("listen needs an event name");
    std::uint64_t id = next_listener_++;
    listeners_.emplace(id, std::move(event));
    return id;
}

Json MainWindow::unlisten(const Json& args) {
    if (args.is_object() && args.contains("eventId") && args["eventId"].is_number_unsigned()) {
        listeners_.erase(args["eventId"].get<std::uint64_t>());
    }
    return nullptr;
}

}  // namespace ostrel_lib::shell::window
