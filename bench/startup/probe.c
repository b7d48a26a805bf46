/* The floor the program's start-up is measured against: one GTK window with
 * one web view set up the way the shell sets up its own (own website data
 * manager under the user's data and cache directories, document-viewer cache
 * model, software compositing, the same page settings), loading a page whose
 * only script tells the window it ran. With OSTREL_REPORT_READY set it prints
 * "ostrel-probe: first script ran" on stderr, read by startup.mjs the way it
 * reads the program's own marks. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char kDirectoryName[] = "app.ostrel.startup-probe";
static const char kHandler[] = "probe";
static const int kWidth = 1280;
static const int kHeight = 800;

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>probe</title></head>"
    "<body><script>window.webkit.messageHandlers.probe.postMessage('ran');</script></body></html>";

static void on_first_script(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
    (void)manager;
    (void)result;
    (void)data;
    static gboolean reported = FALSE;
    if (reported || !getenv("OSTREL_REPORT_READY")) return;
    reported = TRUE;
    fputs("ostrel-probe: first script ran\n", stderr);
    fflush(stderr);
}

static WebKitWebContext* create_context(void) {
    char* data_dir = g_build_filename(g_get_user_data_dir(), kDirectoryName, NULL);
    char* cache_dir = g_build_filename(g_get_user_cache_dir(), kDirectoryName, NULL);
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, NULL);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    g_free(data_dir);
    g_free(cache_dir);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

static void configure_settings(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

static WebKitWebView* create_web_view(void) {
    WebKitWebContext* context = create_context();
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    char* signal = g_strconcat("script-message-received::", kHandler, NULL);
    g_signal_connect(manager, signal, G_CALLBACK(on_first_script), NULL);
    g_free(signal);
    webkit_user_content_manager_register_script_message_handler(manager, kHandler);
    WebKitWebView* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, NULL));
    g_object_unref(manager);
    g_object_unref(context); /* the view keeps its context */
    configure_settings(view);
    return view;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, "Start-up probe");
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_default_size(window, kWidth, kHeight);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    WebKitWebView* view = create_web_view();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, kPage, "about:blank");
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_main();
    return 0;
}
