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

enum class InstanceRole {
    Primary, // this process runs the program
    Secondary, // another process of the same user runs it and was asked to come forward
};
// Claims the single instance named by the application identifier on the session bus. A later start's request
// reaches `on_second_start` on the main thread.
InstanceRole claim_single_instance(std::string const& id, std::function<void()> on_second_start);

// Find in page: puts the web view under an overlay with the window's find bar and returns the overlay, to put in the
// window in the view's place. Ctrl+F, F3 and Esc drive the bar when the page leaves them unhandled.
GtkWidget* add_find_bar(GtkWindow*, WebKitWebView*);
// Zoom: Ctrl+plus, Ctrl+minus and Ctrl+0 that the page leaves unhandled, and Ctrl+wheel, zoom the web view in steps.
void connect_zoom_keys(GtkWindow*, WebKitWebView*);
// Gives the engine the spelling languages and turns spell checking on, once: the engine loads the dictionaries then.
void set_spelling_languages(WebKitWebContext*);

// The path facility: the user's and the program's well-known folders, and joining and resolving paths.
Facility path_facility();
// The native message box, over the main window when that is shown; `on_answer` gets whether OK or Yes answered it.
void show_message_dialog(GtkApp&, MessageDialogSpec const&, std::function<void(bool)> on_answer);

}
