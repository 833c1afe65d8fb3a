// The launch benchmark's reference: the smallest GTK + WebKitGTK window that
// loads an index.html from a file, reporting like `quivenly --bench-launch`
// ("launch_ready_ms N", from main to the page's second animation frame).
//   minimal_webview PATH/index.html [--stay]
// With --stay it reports and keeps the window open (the key-to-screen
// benchmark's floor: page_terminal.py).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

std::chrono::steady_clock::time_point g_start;
bool g_stay = false;

void on_painted(GObject* view, GAsyncResult* res, gpointer) {
    GError* err = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err);
    if (v) g_object_unref(v);
    if (err) g_error_free(err);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start);
    std::printf("launch_ready_ms %lld\n", static_cast<long long>(ms.count()));
    std::fflush(stdout);
    if (!g_stay) std::_Exit(0);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_call_async_javascript_function(
        view, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));", -1, nullptr,
        nullptr, nullptr, nullptr, on_painted, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    g_start = std::chrono::steady_clock::now();
    if (argc < 2) {
        std::fprintf(stderr, "usage: minimal_webview INDEX.html\n");
        return 2;
    }
    g_stay = argc > 2 && std::string(argv[2]) == "--stay";
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
