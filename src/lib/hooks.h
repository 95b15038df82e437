#pragma once

#include "lib/grants.h"
#include "lib/navigation.h"
#include "platform/app.h"

#include <string>
#include <string_view>

namespace lumbra {

// The name of the scheme that serves the compiled-in boot page.
inline constexpr std::string_view ASSET_SCHEME = "lumbra";

// What the rules about pages and web traffic are made of; built once at start-up, read-only afterwards.
struct WebPolicy {
    GrantTable grants;
    AllowedHosts hosts;
};
WebPolicy build_web_policy();

// The caller as the access rules see it: local for the asset scheme, else the normalised document URL.
CallerContext caller_context(platform::Caller const&);
bool page_call_allowed(WebPolicy const&, std::string_view operation, platform::Caller const&);

// Whether a top-level document at `url` may use the desktop's services (show notifications, read the clipboard):
// https on the product's host or one of its subdomains on the default port, the remote rule of the access table.
bool desktop_services_allowed(std::string_view product_host, std::string_view url);

// Navigation, new-window and download hooks of the main web view.
platform::WebViewHooks web_view_hooks(WebPolicy const&);
// The web view's way back from a dead web process and from failed loads, and the downloads of files that a
// product page builds itself (blob: and data: addresses).
void add_resilience_hooks(platform::WebViewHooks&);

// The body of the save_download command: into the download folder, then download-finished.
platform::Result<std::string> save_download_command(
    platform::App&, std::string const& filename, platform::Base64Argument content);

}
