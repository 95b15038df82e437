// Reference for the start-up benchmarks: the least a WebKitGTK program does to show a page. The window is made hidden,
// as the shell makes it, and shown once the page has loaded, with the same three WebKit variables the shell sets.
// Without an argument the page is the boot page, from memory through a tiny custom scheme; with a URL as the only
// argument (the time-to-application benchmark) it is that address, loaded directly. Its web processes run in the
// web engine's sandbox, as the shell's do in a desktop login; `--unconfined` leaves the sandbox off, to measure its
// own cost.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

extern char const BENCH_INDEX_HTML[];
extern char const BENCH_BOOT_JS[];

static void serve(WebKitURISchemeRequest* request, gpointer)
{
    char const* path = webkit_uri_scheme_request_get_path(request);
    char const* body = nullptr;
    char const* type = nullptr;
    if (g_strcmp0(path, "/index.html") == 0) {
        body = BENCH_INDEX_HTML;
        type = "text/html";
    } else if (g_strcmp0(path, "/boot.js") == 0) {
        body = BENCH_BOOT_JS;
        type = "text/javascript";
    }
    if (!body) {
        g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    auto length = static_cast<gssize>(std::strlen(body));
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(body, length, nullptr);
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
}

int main(int argc, char** argv)
{
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "0", 1);
    setenv("WEBKIT_FORCE_COMPOSITING_MODE", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    gtk_init(&argc, &argv);

    char const* url = "bench://localhost/index.html";
    bool confined = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unconfined") == 0)
            confined = false;
        else
            url = argv[i];
    }

    auto* context = webkit_web_context_get_default();
    webkit_web_context_set_sandbox_enabled(context, confined);
    webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);

    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Lumbra");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer window) {
        if (event == WEBKIT_LOAD_FINISHED)
            gtk_window_present(GTK_WINDOW(window));
    }),
        window);
    webkit_web_view_load_uri(view, url);
    gtk_main();
    return 0;
}
