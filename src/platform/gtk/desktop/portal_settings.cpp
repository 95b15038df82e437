#include "platform/desktop/color_scheme.h"
#include "platform/gtk/desktop/desktop_services.h"

namespace platform::gtk {

namespace {

using desktop::DarkStyle;

constexpr char const* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr char const* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr char const* SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";
constexpr char const* APPEARANCE = "org.freedesktop.appearance";
constexpr char const* COLOR_SCHEME = "color-scheme";
constexpr char const* STATE_KEY = "desktop-color-scheme";
constexpr char const* PREFER_DARK = "gtk-application-prefer-dark-theme";
// A portal that has not answered by then is left alone; a later change still reaches the program.
constexpr int READ_TIMEOUT_MS = 5000;

// Lives on the toolkit's settings object, which lives as long as the process.
struct PortalStyle {
    DarkStyle toolkit_default { DarkStyle::Off };
    GObjectPtr<GDBusConnection> bus;
    guint subscription { 0 };
    // A change signalled before the first reading arrived is newer than that reading.
    bool changed { false };

    ~PortalStyle()
    {
        if (subscription)
            g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    }
};

PortalStyle* portal_style()
{
    auto* settings = gtk_settings_get_default();
    return settings ? static_cast<PortalStyle*>(g_object_get_data(G_OBJECT(settings), STATE_KEY)) : nullptr;
}

// The portal wraps the value in one or two variants, depending on its version.
std::optional<std::uint32_t> scheme_value(GVariant* value)
{
    g_autoptr(GVariant) inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* unwrapped = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = unwrapped;
    }
    if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
        return std::nullopt;
    return g_variant_get_uint32(inner);
}

void apply(PortalStyle const& state, std::uint32_t value)
{
    auto style = desktop::dark_style(desktop::color_scheme_from_portal(value), state.toolkit_default);
    // The web engine follows this setting into every page, open ones included (their matchMedia listeners hear it).
    g_object_set(gtk_settings_get_default(), PREFER_DARK, style == DarkStyle::On ? TRUE : FALSE, nullptr);
}

void on_setting_changed(
    GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* parameters, gpointer) noexcept
{
    auto* state = portal_style();
    if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    char const* name_space = nullptr;
    char const* key = nullptr;
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    if (g_strcmp0(name_space, APPEARANCE) != 0 || g_strcmp0(key, COLOR_SCHEME) != 0)
        return;
    if (auto scheme = scheme_value(value)) {
        state->changed = true;
        apply(*state, *scheme);
    }
}

void on_read(GObject* bus, GAsyncResult* result, gpointer) noexcept
{
    // Without a portal, or with one that does not know the setting, the program stays as it started.
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    auto* state = portal_style();
    if (!reply || !state || state->changed)
        return;
    g_autoptr(GVariant) value = g_variant_get_child_value(reply, 0);
    if (auto scheme = scheme_value(value))
        apply(*state, *scheme);
}

void on_bus(GObject*, GAsyncResult* result, gpointer) noexcept
{
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    auto* state = portal_style();
    if (!bus || !state) {
        if (bus)
            g_object_unref(bus);
        return;
    }
    state->bus.reset(bus);
    // Only the portal's own signals, whichever connection holds its name.
    state->subscription = g_dbus_connection_signal_subscribe(bus, PORTAL_NAME, SETTINGS_INTERFACE, "SettingChanged",
        PORTAL_PATH, APPEARANCE, G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
    g_dbus_connection_call(bus, PORTAL_NAME, PORTAL_PATH, SETTINGS_INTERFACE, "Read",
        g_variant_new("(ss)", APPEARANCE, COLOR_SCHEME), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, READ_TIMEOUT_MS,
        nullptr, on_read, nullptr);
}

}

void follow_desktop_color_scheme()
{
    auto* settings = gtk_settings_get_default();
    if (!settings || g_object_get_data(G_OBJECT(settings), STATE_KEY))
        return;
    auto* state = new PortalStyle;
    gboolean prefer_dark = FALSE;
    g_object_get(settings, PREFER_DARK, &prefer_dark, nullptr);
    state->toolkit_default = prefer_dark ? DarkStyle::On : DarkStyle::Off;
    g_object_set_data_full(
        G_OBJECT(settings), STATE_KEY, state, [](gpointer p) noexcept { delete static_cast<PortalStyle*>(p); });
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

}
