// One instance per user session, through GTK's own application object on the session bus: the first start owns
// the application identifier's bus name; a later start asks it to come forward and ends.
#include "platform/gtk/internal.h"
#include "platform/instance.h"

namespace platform::gtk {

namespace {

// The claim lives as long as the process; released by hand before a relaunch.
GtkApplication* s_application = nullptr;

void on_activate(GApplication*, gpointer data) noexcept
{
    try {
        (*static_cast<std::function<void()>*>(data))();
    } catch (...) {
    }
}

// Gives up the bus name and waits for the bus to confirm, so a new instance started next claims it.
void release_name() noexcept
{
    if (!s_application)
        return;
    auto* bus = g_application_get_dbus_connection(G_APPLICATION(s_application));
    auto const* id = g_application_get_application_id(G_APPLICATION(s_application));
    if (!bus || !id)
        return;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, nullptr);
}

}

InstanceRole claim_single_instance(std::string const& id, std::function<void()> on_second_start)
{
    // Without a valid identifier, or without a session bus, every start runs on its own.
    if (id.empty() || !g_application_id_is_valid(id.c_str()))
        return InstanceRole::Primary;
    GObjectPtr<GtkApplication> application(gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    g_autoptr(GError) error = nullptr;
    if (!g_application_register(G_APPLICATION(application.get()), nullptr, &error))
        return InstanceRole::Primary;
    if (g_application_get_is_remote(G_APPLICATION(application.get()))) {
        g_application_activate(G_APPLICATION(application.get()));
        if (auto* bus = g_application_get_dbus_connection(G_APPLICATION(application.get())))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        return InstanceRole::Secondary;
    }
    auto* callback = new std::function<void()>(std::move(on_second_start));
    g_signal_connect_data(
        application.get(), "activate", G_CALLBACK(on_activate), callback,
        [](gpointer data, GClosure*) noexcept { delete static_cast<std::function<void()>*>(data); }, GConnectFlags {});
    s_application = application.release();
    set_instance_release(release_name);
    return InstanceRole::Primary;
}

}
