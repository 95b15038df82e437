#include "lib/commands.h"
#include "lib/hooks.h"
#include "lib/probe.h"
#include "lib/settings.h"
#include "lib/shell.h"
#include "platform/desktop/opener_facility.h"
#include "platform/desktop/process.h"
#include "platform/gtk/application.h"
#include "platform/gtk/desktop/facilities.h"
#include "platform/tasks/large_stack.h"
#include "updater/bundle_kind.h"
#include "updater/endpoint.h"
#include "updater/facility.h"
#include "updater/service.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace {

constexpr std::string_view STARTUP_ERROR = "erro ao iniciar o shell do Lumbra";

[[noreturn]] void fail_startup(std::string const& message)
{
    std::fprintf(stderr, "%s: %s\n", STARTUP_ERROR.data(), message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

// The web engine reads these when it starts; they are set before anything else runs, whatever the user's
// environment holds.
void apply_webkit_environment()
{
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "0", 1);
    setenv("WEBKIT_FORCE_COMPOSITING_MODE", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
}

// Builds the settings record on a thread with an 8 MiB stack while the caller waits; any failure there, an exception
// included, ends start-up with its message.
lumbra::ShellSettings build_settings_on_large_stack(std::vector<std::string> scripts)
{
    std::optional<lumbra::ShellSettings> settings;
    auto built
        = platform::run_on_large_stack(8 * 1024 * 1024, [&] { settings = lumbra::build_settings(std::move(scripts)); });
    if (built.is_error())
        fail_startup("a configuração não pôde ser montada: " + built.error().message);
    if (!settings)
        fail_startup("a configuração não pôde ser montada");
    return std::move(*settings);
}

}

int main(int argc, char** argv)
{
    apply_webkit_environment();
    platform::set_program_arguments(argc, argv);

    auto const policy = lumbra::build_web_policy();
    // The updater reads its settings through this service; the settings record is complete before any call.
    lumbra::ShellSettings const* shell_settings = nullptr;
    auto updates = std::make_shared<lumbra::updater::UpdateService>([&shell_settings] {
        return lumbra::updater::client_from_settings(
            shell_settings->update_endpoints, shell_settings->update_public_key, shell_settings->version);
    });

    // Registered in this order: URL opener, process control, updater, native dialogs.
    std::vector<platform::Facility> facilities;
    facilities.push_back(platform::opener_facility(
        [&policy](std::string_view url) { return lumbra::opener_scope_allows(policy.grants.scopes.opener, url); }));
    facilities.push_back(platform::gtk::process_facility());
    facilities.push_back(lumbra::updater::updater_facility(updates));
    facilities.push_back(platform::gtk::dialog_facility());

    // The public page API: the core first, then dialogs, the URL opener, process control and the updater.
    std::vector<std::string> api_scripts;
    for (auto name : { "dialog", "opener", "process", "updater" }) {
        for (auto const& facility : facilities) {
            if (facility.name == name)
                api_scripts.push_back(facility.api_script);
        }
    }
    auto settings = build_settings_on_large_stack(std::move(api_scripts));
    shell_settings = &settings;
    if (auto endpoints = lumbra::updater::validate_update_endpoints(settings.update_endpoints); endpoints.is_error())
        fail_startup(endpoints.error().message);

    lumbra::CommandServices services;
    services.probe_reachable = lumbra::probe_reachable;
    services.early_probe = std::make_shared<lumbra::EarlyProbe>();
    services.save_download = lumbra::save_download_command;
    services.check_for_updates = [updates] { return updates->check_for_updates(); };

    platform::AppSpec spec;
    auto bundle = lumbra::updater::bundle_kind_name(lumbra::updater::current_bundle_kind());
    spec.info = { settings.product_name, settings.version, settings.identifier, bundle ? std::string(*bundle) : "" };
    spec.script_names = { "__LUMBRA_BRIDGE__", "__LUMBRA__" };
    spec.expose_page_api = settings.expose_page_api;
    spec.assets = settings.assets;
    spec.asset_scheme = std::string(lumbra::ASSET_SCHEME);
    spec.storage_name = settings.package_name;
    spec.facilities = std::move(facilities);
    spec.access_check = [&policy](std::string_view operation, platform::Caller const& caller) {
        return lumbra::page_call_allowed(policy, operation, caller);
    };
    spec.bulk_members = { { "save_download", "content" } };
    // Beside the executable in a build, under the program's library folder once installed.
    spec.web_extensions_dir
        = platform::directory_beside_executable({ "web-extensions", "../lib/lumbra-desktop/web-extensions" });
    spec.command_handler = [&services](platform::App& app, platform::Invocation& call) {
        return lumbra::handle_app_command(services, app, call);
    };
    spec.instance_id = settings.identifier;
    spec.second_start = lumbra::come_forward;
    spec.web_sandbox_unavailable = [](std::string const& reason) {
        std::fprintf(stderr, "[lumbra] as páginas rodam sem isolamento: %s\n", reason.c_str());
        std::fflush(stderr);
    };
    spec.desktop_services_allowed
        = [](std::string_view url) { return lumbra::desktop_services_allowed(lumbra::product_host(), url); };
    spec.notification_origins = { std::string(lumbra::APP_ORIGIN) };
    spec.setup = [&settings, &policy, &services, updates](platform::App& app) {
        // The boot page's first app_reachable call finds this probe under way, or done, instead of starting one
        // after the page has loaded.
        services.early_probe->start(app, services.probe_reachable, std::string(lumbra::APP_ORIGIN));
        lumbra::ShellHooks hooks;
        hooks.web_view = lumbra::web_view_hooks(policy);
        hooks.start_update_service = [updates](platform::App& app) { updates->start(app); };
        return lumbra::setup_shell(app, settings, hooks);
    };

    auto status = platform::gtk::run_application(std::move(spec));
    if (status.is_error())
        fail_startup(status.error().message);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status.value());
}
