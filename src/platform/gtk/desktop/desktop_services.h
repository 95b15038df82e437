#pragma once

#include "platform/gtk/internal.h"

namespace platform::gtk {

// The web context's "initialize-notification-permissions": each new web process starts with the application's
// notification origins granted (`data` is the GtkApp).
void on_initialize_notification_permissions(WebKitWebContext*, gpointer data) noexcept;

// The web view's "show-notification" (`data` is the native window): a click on the notification presents the window;
// the engine shows it.
gboolean on_show_notification(WebKitWebView*, WebKitNotification*, gpointer window) noexcept;

// Answers the window's permission requests under the application's rule, and brings the window forward when one of
// its page's notifications is clicked.
void connect_desktop_services(WebWindow&);

// Reads the desktop portal's colour scheme without waiting and follows its changes: a dark desktop gives the toolkit
// its dark variant and pages prefers-color-scheme: dark. Without a portal nothing changes.
void follow_desktop_color_scheme();

}
