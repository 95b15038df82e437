#include "platform/desktop/zoom.h"
#include "platform/gtk/desktop/desktop_keys.h"
#include "platform/gtk/desktop/desktop_services.h"
#include "platform/gtk/internal.h"

namespace platform::gtk {

using desktop::ViewCommand;
using desktop::ZoomChange;

namespace {

struct ZoomKeys {
    GObjectPtr<WebKitWebView> view;
    desktop::WheelZoom wheel;
};

void change_zoom(WebKitWebView* view, ZoomChange change)
{
    webkit_web_view_set_zoom_level(view, desktop::zoomed(webkit_web_view_get_zoom_level(view), change));
}

// Reaches the window only when the page left the key unhandled: the web view takes every key first and hands back
// those the page neither used nor prevented.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) noexcept
{
    auto* zoom = static_cast<ZoomKeys*>(data);
    switch (desktop::view_command(key_press(event), desktop::FindBarState::Closed)) {
    case ViewCommand::ZoomIn:
        change_zoom(zoom->view.get(), ZoomChange::In);
        return TRUE;
    case ViewCommand::ZoomOut:
        change_zoom(zoom->view.get(), ZoomChange::Out);
        return TRUE;
    case ViewCommand::ZoomReset:
        change_zoom(zoom->view.get(), ZoomChange::Reset);
        return TRUE;
    default:
        return FALSE;
    }
}

// Ctrl+wheel is taken before the page sees it: the engine counts a wheel turn that scrolled the page as handled,
// exactly as one that the page prevented, so waiting for the page's verdict would leave a page that scrolls unzoomable.
gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) noexcept
{
    auto* zoom = static_cast<ZoomKeys*>(data);
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK)
        return FALSE;
    double delta = 0;
    if (event->direction == GDK_SCROLL_UP)
        delta = -1;
    else if (event->direction == GDK_SCROLL_DOWN)
        delta = 1;
    else if (event->direction == GDK_SCROLL_SMOOTH)
        delta = event->delta_y;
    else
        return FALSE;
    for (int steps = zoom->wheel.scroll(delta); steps != 0; steps += steps > 0 ? -1 : 1)
        change_zoom(zoom->view.get(), steps > 0 ? ZoomChange::Out : ZoomChange::In);
    return TRUE;
}

}

void connect_zoom_keys(GtkWindow* window, WebKitWebView* view)
{
    auto* zoom = new ZoomKeys { adopt_ref(view), {} };
    // Freed with the window, after its signal handlers are gone; the view it holds lives at least as long.
    g_object_set_data_full(
        G_OBJECT(window), "platform-zoom-keys", zoom, [](gpointer p) noexcept { delete static_cast<ZoomKeys*>(p); });
    g_signal_connect_after(window, "key-press-event", G_CALLBACK(on_key), zoom);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), zoom);
}

}
