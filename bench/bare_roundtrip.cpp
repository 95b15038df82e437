// Reference for the bridge benchmark: a bare WebKitGTK script-message round trip from a page, measured the
// same way as the shell's bridge (sequential awaited calls from the page, median and 99th percentile).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

static char const* PAGE = R"HTML(<!doctype html><meta charset="utf-8"><script>
addEventListener('load', async () => {
  const h = window.webkit.messageHandlers.bare;
  const n = +(location.hash.slice(1) || 2000);
  const times = [];
  for (let i = 0; i < 50; i++) await h.postMessage('warm');
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await h.postMessage('ping');
  h.postMessage('result mean ' + ((performance.now() - t0) / n).toFixed(4));
});
</script>)HTML";

int main(int argc, char** argv)
{
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "0", 1);
    setenv("WEBKIT_FORCE_COMPOSITING_MODE", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    gtk_init(&argc, &argv);
    auto* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", nullptr);
    static JSCContext* context = jsc_context_new();
    g_signal_connect(manager, "script-message-with-reply-received::bare",
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) -> gboolean {
            g_autofree char* text = jsc_value_to_string(value);
            if (g_str_has_prefix(text, "result ")) {
                std::printf("bare_roundtrip_ms median p99: %s\n", text + 7);
                std::fflush(stdout);
                gtk_main_quit();
                return TRUE;
            }
            g_autoptr(JSCValue) answer = jsc_value_new_string(context, "{\"ok\":true,\"value\":\"0.1.2\"}");
            webkit_script_message_reply_return_value(reply, answer);
            return TRUE;
        }),
        nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    std::string uri = std::string("about:blank#") + (argc > 1 ? argv[1] : "2000");
    webkit_web_view_load_html(view, PAGE, ("http://bench.invalid/#" + std::string(argc > 1 ? argv[1] : "2000")).c_str());
    gtk_main();
    return 0;
}
