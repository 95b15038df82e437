#include "platform/bridge/web_process_protocol.h"
#include "platform/gtk/desktop/desktop_services.h"
#include "platform/gtk/internal.h"
#include "platform/web_engine/web_sandbox.h"

namespace platform::gtk {

static std::string storage_dir(char const* base, std::string const& name)
{
    g_autofree char* path = g_build_filename(base, name.c_str(), nullptr);
    return path;
}

// Serves the compiled-in assets under the application's own scheme.
static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) noexcept
{
    auto* app = static_cast<GtkApp*>(data);
    auto asset
        = app->spec().assets ? app->spec().assets->lookup(webkit_uri_scheme_request_get_path(request)) : std::nullopt;
    if (!asset) {
        g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    auto* bytes = new std::string(std::move(asset->bytes));
    g_autoptr(GBytes) body = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) noexcept { delete static_cast<std::string*>(p); }, bytes);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
    g_autoptr(WebKitURISchemeResponse) response
        = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    std::string type(asset->content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
}

// Everything about the web engine that holds for every web view is set here, before the first web process starts.
void GtkApp::set_up_web_context()
{
    // Browsing data lives on disk so that a sign-in survives a restart.
    auto data_dir = storage_dir(g_get_user_data_dir(), m_spec.storage_name);
    auto cache_dir = storage_dir(g_get_user_cache_dir(), m_spec.storage_name);
    GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    m_context.reset(webkit_web_context_new_with_website_data_manager(manager.get()));

    // Web processes run confined wherever the sandbox can start; elsewhere they run as the program does, and the
    // reason is reported once. The engine's own paths: these are the tools it runs, whatever the PATH says.
    auto sandbox = decide_web_sandbox(gather_web_sandbox_facts(g_getenv("XDG_RUNTIME_DIR"),
        g_getenv("DBUS_SESSION_BUS_ADDRESS"), "/usr/bin/bwrap", "/usr/bin/xdg-dbus-proxy"));
    if (sandbox.sandbox == WebSandbox::Confined)
        webkit_web_context_set_sandbox_enabled(m_context.get(), TRUE);
    else if (m_spec.web_sandbox_unavailable)
        m_spec.web_sandbox_unavailable(sandbox.reason);

    if (!m_spec.web_extensions_dir.empty()) {
        std::string world(BRIDGE_WORLD);
        webkit_web_context_set_web_extensions_directory(m_context.get(), m_spec.web_extensions_dir.c_str());
        // The module is loaded from inside the sandbox: its folder, read-only, is all it is given.
        webkit_web_context_add_path_to_sandbox(m_context.get(), m_spec.web_extensions_dir.c_str(), TRUE);
        webkit_web_context_set_web_extensions_initialization_user_data(
            m_context.get(), g_variant_new("(su)", world.c_str(), WEB_EXTENSION_PROTOCOL));
    }
    g_autofree char* cookies = g_build_filename(data_dir.c_str(), "cookies.sqlite", nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()), cookies,
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    // Spelling, in the user's languages among the dictionaries installed (suggestions come in the engine's context
    // menu), is turned on when a page of the application first focuses a field (set_spelling_languages): a dictionary
    // costs tens of MiB and half a second of this thread, which neither start-up nor a user who never types pays.

    webkit_web_context_register_uri_scheme(
        m_context.get(), m_spec.asset_scheme.c_str(), on_asset_request, this, nullptr);

    g_signal_connect(m_context.get(), "download-started", G_CALLBACK(on_download_started), this);

    // Notifications: the application's origins may show them from the first page on; nothing is stored.
    g_signal_connect(m_context.get(), "initialize-notification-permissions",
        G_CALLBACK(on_initialize_notification_permissions), this);
}

}
