// One instance per user session, through GLib's application object on the session bus: the first start owns the
// application identifier's bus name; a later start asks it to come forward and ends. GtkApplication would add its
// own start-up work (about 40 to 150 ms measured here) for nothing the shell uses, so the plain GApplication serves.
#include "platform/desktop/instance.h"
#include "platform/gtk/desktop/desktop_services.h"
#include "platform/gtk/internal.h"

namespace platform::gtk {

namespace {

// The claim lives as long as the process; released by hand before a relaunch.
GApplication* s_application = nullptr;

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
    auto* bus = g_application_get_dbus_connection(s_application);
    auto const* id = g_application_get_application_id(s_application);
    if (!bus || !id)
        return;
    // Only the wait matters: whatever the bus answers, this process is on its way out.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, nullptr);
    (void)reply;
}

}

InstanceRole claim_single_instance(std::string const& id, std::function<void()> on_second_start)
{
    // Without a valid identifier, or without a session bus, every start runs on its own.
    if (id.empty() || !g_application_id_is_valid(id.c_str()))
        return InstanceRole::Primary;
    GObjectPtr<GApplication> application(g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    g_autoptr(GError) error = nullptr;
    if (!g_application_register(application.get(), nullptr, &error))
        return InstanceRole::Primary;
    if (g_application_get_is_remote(application.get())) {
        g_application_activate(application.get());
        if (auto* bus = g_application_get_dbus_connection(application.get()))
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
