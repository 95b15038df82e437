// Reference for the bridge benchmark: a bare WebKitGTK script-message round trip, measured the way the shell's bridge
// is measured. The window is made hidden and shown once the page asks for it, as the shell does; then the page makes
// sequential awaited calls and this side stamps each arrival, so that the time between two arrivals is one round
// trip (page timers are too coarse for single calls).
//
// With `relay`, the page's calls take the way the shell's bridge takes, with nothing of the shell: a DOM event on the
// document to a script in an isolated world, which posts the call and sends the answer back as another event. That
// is the least a bridge costs that frames cannot reach.
//
// Usage: bench_bare_roundtrip [CALLS] [relay]   (default 2000 calls)
#include "bench_stats.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

char const* const PAGE = R"HTML(<!doctype html><meta charset="utf-8"><title>Lumbra</title><body>Lumbra<script>
(async () => {
  const h = window.__relay || window.webkit.messageHandlers.bare;
  const n = +(new URLSearchParams(location.search).get('calls') || 2000);
  await h.postMessage('show');
  await new Promise((resolve) => setTimeout(resolve, 500));
  for (let i = 0; i < 50; i++) await h.postMessage('warm');
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await h.postMessage('ping');
  h.postMessage('done ' + (performance.now() - t0).toFixed(1));
})();
</script>)HTML";

// The relay, in its own world, and the page's side of it, in the page's world: calls and answers as "id:text".
char const* const RELAY_WORLD_SCRIPT = R"JS((() => {
  const handler = window.webkit.messageHandlers.bare;
  const post = handler.postMessage.bind(handler);
  const doc = document;
  const send = (detail) => doc.dispatchEvent(new CustomEvent('__bench_reply', { detail }));
  doc.addEventListener('__bench_call', (e) => {
    const d = e.detail;
    const i = d.indexOf(':');
    const id = d.slice(0, i);
    post(d.slice(i + 1)).then((reply) => send(id + ':' + reply), (error) => send(id + ':' + String(error)));
  });
})();)JS";

char const* const RELAY_PAGE_SCRIPT = R"JS((() => {
  const doc = document;
  const pending = new Map();
  let next = 1;
  doc.addEventListener('__bench_reply', (e) => {
    const d = e.detail;
    const i = d.indexOf(':');
    const id = +d.slice(0, i);
    const resolve = pending.get(id);
    pending.delete(id);
    if (resolve) resolve(d.slice(i + 1));
  });
  window.__relay = { postMessage: (text) => new Promise((resolve) => {
    const id = next++;
    pending.set(id, resolve);
    doc.dispatchEvent(new CustomEvent('__bench_call', { detail: id + ':' + text }));
  }) };
})();)JS";

struct State {
    GtkWidget* window { nullptr };
    std::vector<std::int64_t> arrivals;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* state = static_cast<State*>(data);
    auto stamp = bench::now_ns();
    g_autofree char* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    if (message == "ping") {
        state->arrivals.push_back(stamp);
    } else if (message == "show") {
        gtk_widget_show(state->window);
        gtk_window_present(GTK_WINDOW(state->window));
    } else if (message.rfind("done ", 0) == 0) {
        auto gaps = bench::gaps_ms(state->arrivals);
        double total = 0;
        for (auto gap : gaps)
            total += gap;
        std::printf("bare_roundtrip calls=%zu median_ms=%.4f p99_ms=%.4f mean_ms=%.4f page_total_ms=%s\n",
            state->arrivals.size(), bench::percentile(gaps, 0.5), bench::percentile(gaps, 0.99),
            gaps.empty() ? 0.0 : total / static_cast<double>(gaps.size()), message.c_str() + 5);
        bench::print_tail("bare_roundtrip", gaps);
        std::fflush(stdout);
        gtk_main_quit();
        return TRUE;
    }
    // Made in the message's own script context, the one the engine reads the answer with.
    g_autoptr(JSCValue) answer
        = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":\"0.1.2\"}");
    webkit_script_message_reply_return_value(reply, answer);
    return TRUE;
}

}

int main(int argc, char** argv)
{
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "0", 1);
    setenv("WEBKIT_FORCE_COMPOSITING_MODE", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    gtk_init(&argc, &argv);
    std::string calls = argc > 1 ? argv[1] : "2000";
    bool const relay = argc > 2 && std::strcmp(argv[2], "relay") == 0;

    State state;
    state.arrivals.reserve(static_cast<std::size_t>(std::atol(calls.c_str())) + 1);
    auto* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, "bare", relay ? "bench-relay" : nullptr);
    if (relay) {
        auto* world_script = webkit_user_script_new_for_world(RELAY_WORLD_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "bench-relay", nullptr, nullptr);
        auto* page_script = webkit_user_script_new(RELAY_PAGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, world_script);
        webkit_user_content_manager_add_script(manager, page_script);
        webkit_user_script_unref(world_script);
        webkit_user_script_unref(page_script);
    }
    g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(on_message), &state);

    // Its web process runs in the engine's sandbox, as the shell's does in a desktop login.
    webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
    // The page comes from memory through a custom scheme, as the shell's pages come from its asset scheme.
    webkit_web_context_register_uri_scheme(
        webkit_web_context_get_default(), "bench",
        [](WebKitURISchemeRequest* request, gpointer) {
            auto length = static_cast<gssize>(std::strlen(PAGE));
            g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(PAGE, length, nullptr);
            g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, length);
            webkit_uri_scheme_response_set_content_type(response, "text/html");
            webkit_uri_scheme_response_set_status(response, 200, "OK");
            webkit_uri_scheme_request_finish_with_response(request, response);
        },
        nullptr, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(state.window), "Lumbra");
    gtk_window_set_default_size(GTK_WINDOW(state.window), 1440, 900);
    gtk_window_set_position(GTK_WINDOW(state.window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(state.window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, ("bench://localhost/index.html?calls=" + calls).c_str());
    gtk_main();
    return 0;
}
