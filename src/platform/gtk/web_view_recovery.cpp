// The web view's way back from a dead web process and from failed loads: the signal handlers translate the web
// engine's terms and apply what the window's hooks decide.
#include "platform/gtk/internal.h"

namespace platform::gtk {

// Only three reasons are listed; any other value leaves the switch and counts as a crash.
static WebProcessEnd to_process_end(WebKitWebProcessTerminationReason reason)
{
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return WebProcessEnd::Crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return WebProcessEnd::ExceededMemory;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return WebProcessEnd::ByRequest;
    }
    return WebProcessEnd::Crashed;
}

// Sorts by error domain first and, for GIO errors only, by code; a null error, an unlisted domain
// or an unlisted code gives Other.
static LoadFailure to_load_failure(GError const* error)
{
    if (!error)
        return LoadFailure::Other;
    // Among the engine's network errors only cancellation is told apart; every other code is
    // Other.
    if (error->domain == WEBKIT_NETWORK_ERROR)
        return error->code == WEBKIT_NETWORK_ERROR_CANCELLED ? LoadFailure::Cancelled : LoadFailure::Other;
    if (error->domain == WEBKIT_POLICY_ERROR)
        return LoadFailure::PolicyRefused;
    if (error->domain == G_RESOLVER_ERROR)
        return LoadFailure::NameNotResolved;
    if (error->domain == G_TLS_ERROR)
        return LoadFailure::Tls;
    if (error->domain != G_IO_ERROR)
        return LoadFailure::Other;
    switch (error->code) {
    case G_IO_ERROR_CONNECTION_REFUSED:
        return LoadFailure::ConnectionRefused;
    case G_IO_ERROR_CONNECTION_CLOSED: // also the broken pipe
    case G_IO_ERROR_NOT_CONNECTED:
        return LoadFailure::ConnectionReset;
    case G_IO_ERROR_HOST_NOT_FOUND:
        return LoadFailure::NameNotResolved;
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_PROXY_FAILED:
        return LoadFailure::HostUnreachable;
    case G_IO_ERROR_TIMED_OUT:
        return LoadFailure::TimedOut;
    case G_IO_ERROR_CANCELLED:
        return LoadFailure::Cancelled;
    default:
        return LoadFailure::Other;
    }
}

// The hook chooses the page to load after the process ended; with no hook, or an empty answer, the
// view is left as the engine left it.
static void on_web_process_terminated(
    WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) noexcept
{
    auto* window = static_cast<WebWindow*>(data);
    auto const& hook = window->spec_hooks().web_process_ended;
    if (!hook)
        return;
    // An exception from the hook is dropped here, because leaving this noexcept handler with it
    // would end the program.
    try {
        // A new load starts a new web process.
        if (auto next = hook(window->app(), to_process_end(reason)))
            webkit_web_view_load_uri(view, next->c_str());
    } catch (...) {
    }
}

// True when the failure was handled by loading another page.
static bool show_instead(WebWindow* window, char const* failing_uri, LoadFailure failure) noexcept
{
    auto const& hook = window->spec_hooks().load_failed;
    if (!hook)
        return false;
    // An empty answer, like a thrown exception, returns false, so the engine goes on with the
    // failure as usual.
    try {
        auto next = hook(window->app(), failing_uri ? failing_uri : "", failure);
        if (!next)
            return false;
        // The replacement load starts before returning true, which stops the signal's other
        // handlers, the engine's own error page among them.
        webkit_web_view_load_uri(window->web_view(), next->c_str());
        return true;
    } catch (...) {
        return false;
    }
}

static gboolean on_load_failed(
    WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) noexcept
{
    return show_instead(static_cast<WebWindow*>(data), failing_uri, to_load_failure(error));
}

// The certificate and its flags are not passed on; every failure reported on this signal reaches
// the hook simply as Tls.
static gboolean on_load_failed_with_tls_errors(
    WebKitWebView*, gchar* failing_uri, GTlsCertificate*, GTlsCertificateFlags, gpointer data) noexcept
{
    return show_instead(static_cast<WebWindow*>(data), failing_uri, LoadFailure::Tls);
}

// The window goes to each handler as a bare pointer and nothing here disconnects them, so the
// window must outlive the view's signals.
void connect_web_view_recovery(WebWindow& window)
{
    auto* view = window.web_view();
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &window);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), &window);
}

}
