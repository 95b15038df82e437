/*
 * Installs the shell's recovery and download hooks on a web view's hook table. A web-process end
 * is turned into the address the window should load next, or nothing. Load failures and the two
 * download checks are passed on to the recovery and content-download functions, each with the
 * product host.
 */
#include "lib/commands.h"
#include "lib/content_downloads.h"
#include "lib/hooks.h"
#include "lib/recovery.h"
#include "lib/settings.h"

#include <cstdio>
#include <memory>

namespace lumbra {

static std::string boot_page_url() { return std::string(ASSET_SCHEME) + "://localhost/index.html"; }

void add_resilience_hooks(platform::WebViewHooks& hooks)
{
    // Held by the lambda through a shared_ptr, so one history and its count of recent ends persist
    // across every call of the hook.
    auto history = std::make_shared<RecoveryHistory>();
    hooks.web_process_ended = [history](platform::App&, WebProcessEnd end) -> std::optional<std::string> {
        switch (history->record(end, RecoveryHistory::Clock::now())) {
        case RecoveryAction::None:
            return std::nullopt;
        case RecoveryAction::Reboot:
            std::fprintf(stderr, "[lumbra] o processo da página terminou; a janela volta à página de início\n");
            std::fflush(stderr);
            return boot_page_url();
        case RecoveryAction::GiveUp:
            std::fprintf(stderr, "[lumbra] o processo da página terminou %zu vezes em um minuto; tela offline\n",
                RECOVERY_GIVE_UP_COUNT);
            std::fflush(stderr);
            // On giving up, the offline screen offers the product's own origin as the address to
            // load again, not the page that was open.
            return offline_page_url(boot_page_url(), app_url(APP_ORIGIN));
        }
        return std::nullopt;
    };
    hooks.load_failed = [](platform::App&, std::string const& url, LoadFailure failure) {
        return offline_page_for_failure(url, failure, product_host(), boot_page_url());
    };
    hooks.download_navigation = [](platform::App&, std::string const& url, std::string const& document_url,
                                    std::vector<std::string> const& loaded_since) {
        return content_download_allowed(url, document_url, loaded_since, product_host());
    };
    hooks.download_response = [](platform::App&, std::string const& url, platform::DownloadStarter starter) {
        return response_download_allowed(url, starter, product_host());
    };
}

}
