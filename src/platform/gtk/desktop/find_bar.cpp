#include "platform/desktop/find_matches.h"
#include "platform/gtk/desktop/desktop_keys.h"
#include "platform/gtk/desktop/desktop_services.h"
#include "platform/gtk/internal.h"

namespace platform::gtk {

using desktop::FindBarState;
using desktop::FindStep;
using desktop::ViewCommand;

namespace {

constexpr guint32 FIND_OPTIONS = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// The find bar of one window: a small box at the top right of the web view, over the page. It lies over the page
// rather than above it so that the page keeps its size while the bar comes and goes (no reflow, no jump) and the
// window keeps its first and minimum size; it covers that corner only while it is open.
class FindBar {
public:
    FindBar(GtkWindow*, WebKitWebView*);
    ~FindBar();

    GtkWidget* widget() const { return m_overlay; }

private:
    FindBarState state() const;
    bool apply(ViewCommand);
    void open();
    void close();
    void search();
    void step(FindStep);
    void show_count() { gtk_label_set_text(GTK_LABEL(m_count), m_matches.text().c_str()); }

    static gboolean on_window_key(GtkWidget*, GdkEventKey*, gpointer) noexcept;
    static gboolean on_entry_key(GtkWidget*, GdkEventKey*, gpointer) noexcept;
    static void on_search_changed(GtkSearchEntry*, gpointer) noexcept;
    static void on_found(WebKitFindController*, guint, gpointer) noexcept;
    static void on_not_found(WebKitFindController*, gpointer) noexcept;
    static void on_counted(WebKitFindController*, guint, gpointer) noexcept;
    static void on_child_revealed(GObject*, GParamSpec*, gpointer) noexcept;

    GtkWindow* m_window;
    WebKitWebView* m_view;
    GObjectPtr<WebKitFindController> m_controller;
    GtkWidget* m_overlay;
    GtkWidget* m_revealer;
    GtkWidget* m_entry;
    GtkWidget* m_count;
    desktop::FindMatches m_matches;
    FindStep m_pending { FindStep::First };
};

GtkWidget* icon_button(char const* icon, char const* tooltip)
{
    auto* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, tooltip);
    gtk_widget_set_focus_on_click(button, FALSE);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    return button;
}

FindBar::FindBar(GtkWindow* window, WebKitWebView* view)
    : m_window(window)
    , m_view(view)
    , m_controller(adopt_ref(webkit_web_view_get_find_controller(view)))
{
    std::string placeholder(desktop::FIND_PLACEHOLDER);
    m_entry = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(m_entry), placeholder.c_str());
    gtk_entry_set_width_chars(GTK_ENTRY(m_entry), 24);
    m_count = gtk_label_new("");
    gtk_label_set_width_chars(GTK_LABEL(m_count), 10);
    gtk_label_set_xalign(GTK_LABEL(m_count), 1);
    auto* previous = icon_button("go-up-symbolic", "Resultado anterior (Shift+Enter)");
    auto* next = icon_button("go-down-symbolic", "Próximo resultado (Enter)");
    auto* close = icon_button("window-close-symbolic", "Fechar (Esc)");

    auto* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    for (auto* child : { m_entry, m_count, previous, next, close })
        gtk_container_add(GTK_CONTAINER(box), child);
    auto* frame = gtk_frame_new(nullptr);
    gtk_style_context_add_class(gtk_widget_get_style_context(frame), "app-notification");
    gtk_container_add(GTK_CONTAINER(frame), box);
    gtk_widget_show_all(frame);

    m_revealer = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(m_revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    gtk_widget_set_halign(m_revealer, GTK_ALIGN_END);
    gtk_widget_set_valign(m_revealer, GTK_ALIGN_START);
    gtk_widget_set_margin_end(m_revealer, 24);
    gtk_container_add(GTK_CONTAINER(m_revealer), frame);

    m_overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(m_overlay), GTK_WIDGET(view));
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay), m_revealer);
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_show(m_overlay);

    g_signal_connect_swapped(
        previous, "clicked", G_CALLBACK(+[](FindBar* bar) noexcept { bar->step(FindStep::Previous); }), this);
    g_signal_connect_swapped(
        next, "clicked", G_CALLBACK(+[](FindBar* bar) noexcept { bar->step(FindStep::Next); }), this);
    g_signal_connect_swapped(close, "clicked", G_CALLBACK(+[](FindBar* bar) noexcept { bar->close(); }), this);
    g_signal_connect(m_entry, "key-press-event", G_CALLBACK(on_entry_key), this);
    g_signal_connect(m_entry, "search-changed", G_CALLBACK(on_search_changed), this);
    g_signal_connect(m_revealer, "notify::child-revealed", G_CALLBACK(on_child_revealed), this);
    g_signal_connect_after(window, "key-press-event", G_CALLBACK(on_window_key), this);
    g_signal_connect(m_controller.get(), "found-text", G_CALLBACK(on_found), this);
    g_signal_connect(m_controller.get(), "failed-to-find-text", G_CALLBACK(on_not_found), this);
    g_signal_connect(m_controller.get(), "counted-matches", G_CALLBACK(on_counted), this);
    // The bar goes with its widgets, while the window is still there.
    g_signal_connect_swapped(m_overlay, "destroy", G_CALLBACK(+[](FindBar* bar) noexcept { delete bar; }), this);
}

FindBar::~FindBar()
{
    // The bar's own widgets are destroyed after it, the window and the controller outlive it.
    for (gpointer object :
        { gpointer(m_window), gpointer(m_controller.get()), gpointer(m_entry), gpointer(m_revealer) })
        g_signal_handlers_disconnect_by_data(object, this);
}

FindBarState FindBar::state() const
{
    if (!gtk_revealer_get_reveal_child(GTK_REVEALER(m_revealer)))
        return FindBarState::Closed;
    return gtk_widget_is_focus(m_entry) ? FindBarState::Focused : FindBarState::Open;
}

bool FindBar::apply(ViewCommand command)
{
    switch (command) {
    case ViewCommand::OpenFind:
        open();
        return true;
    case ViewCommand::FindNext:
        step(FindStep::Next);
        return true;
    case ViewCommand::FindPrevious:
        step(FindStep::Previous);
        return true;
    case ViewCommand::CloseFind:
        close();
        return true;
    default:
        return false;
    }
}

void FindBar::open()
{
    bool was_closed = state() == FindBarState::Closed;
    gtk_widget_show(m_revealer);
    gtk_revealer_set_reveal_child(GTK_REVEALER(m_revealer), TRUE);
    // Focusing the entry selects its text, so that typing replaces the last search.
    gtk_widget_grab_focus(m_entry);
    if (was_closed)
        search();
}

void FindBar::close()
{
    webkit_find_controller_search_finish(m_controller.get());
    m_matches.restart();
    gtk_revealer_set_reveal_child(GTK_REVEALER(m_revealer), FALSE);
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

void FindBar::search()
{
    m_matches.restart();
    show_count();
    std::string text = gtk_entry_get_text(GTK_ENTRY(m_entry));
    if (text.empty()) {
        webkit_find_controller_search_finish(m_controller.get());
        return;
    }
    // A new text is searched from the top of the page, so that the first match found is the first one there and the
    // count's position holds.
    webkit_web_view_execute_editing_command(m_view, "Unselect");
    m_pending = FindStep::First;
    webkit_find_controller_count_matches(m_controller.get(), text.c_str(), FIND_OPTIONS, desktop::MAX_COUNTED_MATCHES);
    webkit_find_controller_search(m_controller.get(), text.c_str(), FIND_OPTIONS, desktop::MAX_COUNTED_MATCHES);
}

void FindBar::step(FindStep step)
{
    if (!*gtk_entry_get_text(GTK_ENTRY(m_entry)))
        return;
    m_pending = step;
    if (step == FindStep::Previous)
        webkit_find_controller_search_previous(m_controller.get());
    else
        webkit_find_controller_search_next(m_controller.get());
}

// Keys the page left unhandled (the web view takes every key first and hands back those the page neither used nor
// prevented), and those that the entry does not use.
gboolean FindBar::on_window_key(GtkWidget*, GdkEventKey* event, gpointer data) noexcept
{
    auto* bar = static_cast<FindBar*>(data);
    return bar->apply(desktop::view_command(key_press(event), bar->state()));
}

gboolean FindBar::on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) noexcept
{
    auto* bar = static_cast<FindBar*>(data);
    return bar->apply(desktop::view_command(key_press(event), FindBarState::Focused));
}

void FindBar::on_search_changed(GtkSearchEntry*, gpointer data) noexcept
{
    auto* bar = static_cast<FindBar*>(data);
    if (bar->state() != FindBarState::Closed)
        bar->search();
}

void FindBar::on_found(WebKitFindController*, guint, gpointer data) noexcept
{
    auto* bar = static_cast<FindBar*>(data);
    bar->m_matches.found(bar->m_pending);
    bar->show_count();
}

void FindBar::on_not_found(WebKitFindController*, gpointer data) noexcept
{
    auto* bar = static_cast<FindBar*>(data);
    bar->m_matches.not_found();
    bar->show_count();
}

void FindBar::on_counted(WebKitFindController*, guint matches, gpointer data) noexcept
{
    auto* bar = static_cast<FindBar*>(data);
    bar->m_matches.counted(matches);
    bar->show_count();
}

// A closed bar is hidden once it has slid away, so that nothing of it takes the focus or the pointer.
void FindBar::on_child_revealed(GObject*, GParamSpec*, gpointer data) noexcept
{
    auto* bar = static_cast<FindBar*>(data);
    auto* revealer = GTK_REVEALER(bar->m_revealer);
    if (!gtk_revealer_get_reveal_child(revealer) && !gtk_revealer_get_child_revealed(revealer))
        gtk_widget_hide(bar->m_revealer);
}

}

GtkWidget* add_find_bar(GtkWindow* window, WebKitWebView* view) { return (new FindBar(window, view))->widget(); }

}
