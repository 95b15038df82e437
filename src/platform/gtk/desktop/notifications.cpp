#include "platform/gtk/desktop/desktop_services.h"

namespace platform::gtk {

void on_initialize_notification_permissions(WebKitWebContext* context, gpointer data) noexcept
{
    auto const& origins = static_cast<GtkApp*>(data)->spec().notification_origins;
    GList* allowed = nullptr;
    for (auto const& origin : origins)
        allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free_full(allowed,
        [](gpointer origin) noexcept { webkit_security_origin_unref(static_cast<WebKitSecurityOrigin*>(origin)); });
}

static void on_notification_clicked(WebKitNotification*, gpointer window) noexcept
{
    // Shown, raised, focused and brought back from a minimised state; the engine then runs the page's onclick.
    gtk_window_present(GTK_WINDOW(window));
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer window) noexcept
{
    // Ends with the window, whichever goes first.
    g_signal_connect_object(notification, "clicked", G_CALLBACK(on_notification_clicked), window, GConnectFlags(0));
    // Not handled here: the engine shows it through the desktop's notification service.
    return FALSE;
}

}
