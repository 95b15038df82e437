/*
 * Builds the four built-in facilities (event, window, webview and app) and adds the path facility,
 * each as a table from operation name to a handler taking the App and the page's Invocation. Each
 * handler first checks its arguments; when one fails, the Responder has already been rejected, so
 * the handler only returns. Window operations find their GtkWindow through the GtkApp's web_window
 * lookup, by the "label" argument or the caller's own label. Most answers are read live from GTK
 * and GDK, so a window that is not yet realised yields zeroed state bits and a null monitor.
 */
#include "platform/gtk/desktop/desktop_services.h"
#include "platform/gtk/internal.h"

#include <cctype>

namespace platform::gtk {

// The App handed to every operation is taken to be the GtkApp, whose window lookup and id counter
// the handlers need.
static GtkApp& gtk_app(App& app) { return static_cast<GtkApp&>(app); }

// Event names: letters, digits, "-", "/", ":" and "_".
static bool valid_event_name(std::string const& name)
{
    // An empty name is refused here; the loop alone would accept it.
    if (name.empty())
        return false;
    // Reading each char as unsigned keeps std::isalnum defined for bytes above 127, which then
    // fail the test. So "app:ready" passes, while "a b" and any non-ASCII name are refused.
    for (unsigned char c : name) {
        if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_')
            return false;
    }
    return true;
}

// Reads and checks the "event" member. On failure it has already rejected the call, so callers
// just return on nullopt.
static std::optional<std::string> event_argument(Invocation& call)
{
    auto event = string_argument(call, "event");
    if (event.is_error()) {
        call.responder.reject(event.error().message);
        return std::nullopt;
    }
    if (!valid_event_name(event.value())) {
        call.responder.reject(argument_error_text(
            call.name, "event", "event names may only hold letters, digits, \"-\", \"/\", \":\" and \"_\""));
        return std::nullopt;
    }
    return event.release_value();
}

// Accepts only JSON numbers stored as unsigned, so -1, 2.5 and "7" are refused with "expected a
// non-negative integer". An absent member gives "the member is missing" instead.
static std::optional<std::uint64_t> unsigned_argument(Invocation& call, std::string_view member)
{
    auto it = call.args.find(member);
    if (it == call.args.end() || !it->is_number_unsigned()) {
        call.responder.reject(argument_error_text(
            call.name, member, it == call.args.end() ? "the member is missing" : "expected a non-negative integer"));
        return std::nullopt;
    }
    return it->get<std::uint64_t>();
}

static Facility event_facility()
{
    Facility facility { "event", {}, {}, {} };
    facility.operations["emit"] = [](App& app, Invocation& call) {
        auto event = event_argument(call);
        if (!event)
            return;
        // The payload is optional; when absent, the event carries a null JSON value.
        auto payload = call.args.value("payload", Json());
        app.emit(*event, std::move(payload));
        call.responder.resolve(nullptr);
    };
    facility.operations["emit_to"] = [](App& app, Invocation& call) {
        auto target = string_argument(call, "target");
        if (target.is_error())
            return call.responder.reject(target.error().message);
        auto event = event_argument(call);
        if (!event)
            return;
        app.emit_to(target.release_value(), *event, call.args.value("payload", Json()));
        call.responder.resolve(nullptr);
    };
    facility.operations["listen"] = [](App& app, Invocation& call) {
        auto event = event_argument(call);
        if (!event)
            return;
        auto handler = unsigned_argument(call, "handler");
        if (!handler)
            return;
        // Listeners are kept on the caller's own window, not on one named in the arguments. The
        // handler id chosen by the page is echoed back as the result.
        auto* window = gtk_app(app).web_window(call.caller.window_label);
        if (!window)
            return call.responder.reject("the calling window is gone");
        window->add_listener(*event, *handler);
        call.responder.resolve(*handler);
    };
    facility.operations["unlisten"] = [](App& app, Invocation& call) {
        auto event = event_argument(call);
        if (!event)
            return;
        auto handler = unsigned_argument(call, "eventId");
        if (!handler)
            return;
        // A window already gone leaves nothing to remove, so unlisten still resolves with null.
        if (auto* window = gtk_app(app).web_window(call.caller.window_label))
            window->remove_listener(*event, *handler);
        call.responder.resolve(nullptr);
    };
    return facility;
}

// The window an operation addresses: the "label" argument, else the caller's own window.
static WebWindow* target_window(App& app, Invocation& call)
{
    // A "label" of any type other than string is ignored, and the caller's window is used instead.
    std::string label = call.caller.window_label;
    if (auto it = call.args.find("label"); it != call.args.end() && it->is_string())
        label = it->get<std::string>();
    auto* window = gtk_app(app).web_window(label);
    // On a miss the call is rejected here and null is returned, so query and action handlers only
    // need to check the pointer.
    if (!window)
        call.responder.reject("no window labelled " + label);
    return window;
}

static Json monitor_json(GdkMonitor* monitor)
{
    // A missing monitor becomes JSON null rather than an object.
    if (!monitor)
        return nullptr;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // GDK may report no model name; the empty string is used then.
    auto const* model = gdk_monitor_get_model(monitor);
    return Json { { "name", model ? model : "" }, { "scaleFactor", gdk_monitor_get_scale_factor(monitor) },
        { "position", { { "x", area.x }, { "y", area.y } } },
        { "size", { { "width", area.width }, { "height", area.height } } } };
}

static Facility window_facility()
{
    Facility facility { "window", {}, {}, {} };
    // Registers a read-only operation that resolves with answer(window), or stays rejected by
    // target_window. It captures `facility` by reference, so it is only used while this function
    // runs.
    auto query = [&](char const* name, std::function<Json(WebWindow&)> answer) {
        facility.operations[name] = [answer = std::move(answer)](App& app, Invocation& call) {
            if (auto* window = target_window(app, call))
                call.responder.resolve(answer(*window));
        };
    };
    // The GDK window exists only once the widget is realised. Before that the state is 0, so
    // fullscreen, minimised and always-on-top all read false.
    auto flags = [](WebWindow& w) {
        auto* gdk = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
        return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    };
    auto widget = [](WebWindow& w) { return GTK_WIDGET(w.gtk_window()); };

    facility.operations["get_all_windows"] = [](App& app, Invocation& call) {
        Json labels = Json::array();
        // Only the window labelled "main" is listed; the array is empty when it does not exist.
        if (auto* window = gtk_app(app).web_window("main"))
            labels.push_back(window->label());
        call.responder.resolve(labels);
    };
    query("scale_factor", [=](WebWindow& w) { return Json(gtk_widget_get_scale_factor(widget(w))); });
    auto position = [](WebWindow& w) {
        int x = 0, y = 0;
        gtk_window_get_position(w.gtk_window(), &x, &y);
        return Json { { "x", x }, { "y", y } };
    };
    // Both operations share one lambda and report gtk_window_get_position.
    query("inner_position", position);
    query("outer_position", position);
    auto size = [](WebWindow& w) {
        int width = 0, height = 0;
        gtk_window_get_size(w.gtk_window(), &width, &height);
        return Json { { "width", width }, { "height", height } };
    };
    // Both operations share one lambda and report gtk_window_get_size.
    query("inner_size", size);
    query("outer_size", size);
    query("is_fullscreen", [=](WebWindow& w) { return Json((flags(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); });
    query("is_minimized", [=](WebWindow& w) { return Json((flags(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); });
    query("is_maximized", [](WebWindow& w) { return Json(gtk_window_is_maximized(w.gtk_window()) != FALSE); });
    query("is_focused", [](WebWindow& w) { return Json(gtk_window_is_active(w.gtk_window()) != FALSE); });
    query("is_decorated", [](WebWindow& w) { return Json(gtk_window_get_decorated(w.gtk_window()) != FALSE); });
    query("is_resizable", [](WebWindow& w) { return Json(gtk_window_get_resizable(w.gtk_window()) != FALSE); });
    // Maximizable is reported from the resizable flag, and minimizable is always true.
    query("is_maximizable", [](WebWindow& w) { return Json(gtk_window_get_resizable(w.gtk_window()) != FALSE); });
    query("is_minimizable", [](WebWindow&) { return Json(true); });
    query("is_closable", [](WebWindow& w) { return Json(gtk_window_get_deletable(w.gtk_window()) != FALSE); });
    query("is_visible", [](WebWindow& w) { return Json(w.is_visible()); });
    query("is_enabled", [=](WebWindow& w) { return Json(gtk_widget_get_sensitive(widget(w)) != FALSE); });
    query("is_always_on_top", [=](WebWindow& w) { return Json((flags(w) & GDK_WINDOW_STATE_ABOVE) != 0); });
    query("title", [](WebWindow& w) {
        auto const* title = gtk_window_get_title(w.gtk_window());
        return Json(title ? title : "");
    });
    query("theme", [](WebWindow&) {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        g_autofree char* theme = nullptr;
        g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
        // Dark when the setting prefers dark, or when the theme name ends in "-dark". For example,
        // "Adwaita-dark" gives "dark" even with the preference off.
        bool dark_theme = dark || (theme && g_str_has_suffix(theme, "-dark"));
        return Json(dark_theme ? "dark" : "light");
    });
    query("current_monitor", [=](WebWindow& w) {
        // An unrealised window has no GDK window, so the result is null.
        auto* gdk = gtk_widget_get_window(widget(w));
        return gdk ? monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk)) : Json(nullptr);
    });
    query("primary_monitor",
        [](WebWindow&) { return monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default())); });
    query("available_monitors", [](WebWindow&) {
        auto* display = gdk_display_get_default();
        Json monitors = Json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return monitors;
    });
    // This needs no window, so it bypasses target_window. Missing coordinates default to (0, 0).
    facility.operations["monitor_from_point"] = [](App&, Invocation& call) {
        int x = call.args.value("x", 0), y = call.args.value("y", 0);
        call.responder.resolve(monitor_json(gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y)));
    };
    query("cursor_position", [](WebWindow&) {
        auto* seat = gdk_display_get_default_seat(gdk_display_get_default());
        int x = 0, y = 0;
        // Without a seat or pointer the position stays (0, 0).
        if (auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
            gdk_device_get_position(pointer, nullptr, &x, &y);
        return Json { { "x", x }, { "y", y } };
    });

    // Like `query`, but for operations with effects: it runs `act` and then resolves with null. It
    // is also bound to `facility` by reference.
    auto action = [&](char const* name, std::function<void(WebWindow&)> act) {
        facility.operations[name] = [act = std::move(act)](App& app, Invocation& call) {
            if (auto* window = target_window(app, call)) {
                act(*window);
                call.responder.resolve(nullptr);
            }
        };
    };
    action("show", [](WebWindow& w) { w.show(); });
    action("hide", [](WebWindow& w) { w.hide(); });
    action("set_focus", [](WebWindow& w) { w.present(); });
    action("start_dragging", [](WebWindow& w) {
        auto* seat = gdk_display_get_default_seat(gdk_display_get_default());
        int x = 0, y = 0;
        if (auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
            gdk_device_get_position(pointer, nullptr, &x, &y);
        // The move is started as if with mouse button 1, at the pointer's current root position.
        gtk_window_begin_move_drag(w.gtk_window(), 1, x, y, GDK_CURRENT_TIME);
    });
    action("internal_toggle_maximize", [](WebWindow& w) {
        // A window that is not resizable is left as it is, and the call still resolves with null.
        if (!gtk_window_get_resizable(w.gtk_window()))
            return;
        if (gtk_window_is_maximized(w.gtk_window()))
            gtk_window_unmaximize(w.gtk_window());
        else
            gtk_window_maximize(w.gtk_window());
    });
    return facility;
}

static Facility webview_facility()
{
    Facility facility { "webview", {}, {}, {} };
    facility.operations["get_all_webviews"] = [](App& app, Invocation& call) {
        Json views = Json::array();
        // One entry at most: the caller's window, whose label serves as both the webview label and
        // the window label.
        if (auto* window = gtk_app(app).web_window(call.caller.window_label))
            views.push_back({ { "label", window->label() }, { "windowLabel", window->label() } });
        call.responder.resolve(views);
    };
    facility.operations["webview_position"] = [](App&, Invocation& call) {
        // The web view is reported at the window's origin, with a fixed (0, 0).
        call.responder.resolve({ { "x", 0 }, { "y", 0 } });
    };
    facility.operations["webview_size"] = [](App& app, Invocation& call) {
        auto* window = target_window(app, call);
        if (!window)
            return;
        GtkAllocation area;
        // The size is the widget's current allocation, which is 0×0 before GTK lays the view out.
        gtk_widget_get_allocation(GTK_WIDGET(window->web_view()), &area);
        call.responder.resolve({ { "width", area.width }, { "height", area.height } });
    };
    return facility;
}

static Facility app_facility()
{
    Facility facility { "app", {}, {}, {} };
    // Registers an operation that resolves with a value read from app.info(). Like `query`, it
    // writes into `facility` through a reference.
    auto answer = [&](char const* name, std::function<Json(AppInfo const&)> value) {
        facility.operations[name]
            = [value = std::move(value)](App& app, Invocation& call) { call.responder.resolve(value(app.info())); };
    };
    answer("version", [](AppInfo const& info) { return Json(info.version); });
    answer("name", [](AppInfo const& info) { return Json(info.name); });
    answer("shell_version", [](AppInfo const&) {
        // Joins WebKit's runtime version as "major.minor.micro"; for example, 2, 40 and 1 give
        // "2.40.1".
        return Json(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "."
            + std::to_string(webkit_get_micro_version()));
    });
    answer("identifier", [](AppInfo const& info) { return Json(info.identifier); });
    answer("bundle_type",
        [](AppInfo const& info) { return info.bundle_type.empty() ? Json(nullptr) : Json(info.bundle_type); });
    answer("supports_multiple_windows", [](AppInfo const&) { return Json(false); });
    // The shell raises no application-level notifications; listeners are accepted and never called.
    facility.operations["register_listener"]
        = [](App& app, Invocation& call) { call.responder.resolve(gtk_app(app).next_id()); };
    facility.operations["remove_listener"] = [](App&, Invocation& call) { call.responder.resolve(nullptr); };
    return facility;
}

std::vector<Facility> builtin_facilities()
{
    // The facilities are added in a fixed order: event, window, webview, app, then path.
    std::vector<Facility> facilities;
    facilities.push_back(event_facility());
    facilities.push_back(window_facility());
    facilities.push_back(webview_facility());
    facilities.push_back(app_facility());
    facilities.push_back(path_facility());
    return facilities;
}

}
