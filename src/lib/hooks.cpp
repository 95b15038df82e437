/*
 * Connects the access, navigation and download rules to the platform's web view. build_web_policy
 * builds the grant table and the allowed hosts once, and page_call_allowed turns a platform caller
 * into a CallerContext and asks check_access. web_view_hooks installs callbacks that consult that
 * policy for navigations and hand new windows and external links to the desktop. The same
 * callbacks reserve a file name for each download and emit "download-finished" when one ends.
 */
#include "lib/hooks.h"
#include "lib/downloads.h"
#include "lib/settings.h"
#include "lib/url/url.h"
#include "platform/desktop/opener.h"

namespace lumbra {

WebPolicy build_web_policy()
{
    return WebPolicy { build_grant_table(product_host()), allowed_hosts(product_host(), SIGNIN_HOST) };
}

// A remote URL that fails to parse gets an empty scheme and host, which the https patterns of the
// default grants never match, so its calls are refused.
CallerContext caller_context(platform::Caller const& caller)
{
    if (caller.origin == platform::Caller::Origin::Local)
        return CallerContext::local();
    auto url = parse_url(caller.url);
    if (url.is_error())
        return CallerContext::remote("", "", std::nullopt, caller.url);
    auto const& parsed = url.value();
    // Passing the parsed port on lets RemoteUrlPattern::matches refuse a caller whose URL keeps an
    // explicit port.
    return CallerContext::remote(parsed.scheme, parsed.host.value_or(""), parsed.port, parsed.serialize());
}

bool page_call_allowed(WebPolicy const& policy, std::string_view operation, platform::Caller const& caller)
{
    return check_access(policy.grants, operation, caller_context(caller), caller.window_label, caller.webview_label)
        .allowed();
}

bool desktop_services_allowed(std::string_view product_host, std::string_view url)
{
    auto url_parsed = parse_url(url);
    if (url_parsed.is_error())
        return false;
    auto const& parsed = url_parsed.value();
    auto caller = CallerContext::remote(parsed.scheme, parsed.host.value_or(""), parsed.port, parsed.serialize());
    std::string host(product_host);
    // These are the same two rules the table's remote grants use; if the product host makes a
    // pattern unparsable, that pattern is skipped and cannot allow anything.
    for (auto pattern : { "https://" + host, "https://*." + host }) {
        auto rule = parse_remote_url_pattern(pattern);
        if (rule && rule->matches(caller))
            return true;
    }
    return false;
}

// Hands the URL to the desktop; whatever happens to it there is not our concern.
static void open_externally(std::string const& url) { (void)platform::open_url_detached(url); }

static void emit_download_finished(platform::App& app, DownloadFinished const& finished)
{
    app.emit("download-finished", to_json(finished));
}

// The lambdas capture the policy by reference, so it must outlive the returned hooks.
platform::WebViewHooks web_view_hooks(WebPolicy const& policy)
{
    platform::WebViewHooks hooks;
    hooks.navigation = [&policy](platform::App&, std::string const& url) {
        auto decision = navigation_allowed(url, policy.hosts, ASSET_SCHEME);
        // An external URL is opened on the desktop while the web view's own navigation is still
        // refused; only Allow returns true.
        if (decision.verdict == NavigationVerdict::OpenExternally)
            open_externally(decision.external_url);
        return decision.verdict == NavigationVerdict::Allow;
    };
    hooks.new_window = [](platform::App&, std::string const& url) {
        if (auto external = handle_new_window(url))
            open_externally(*external);
    };
    hooks.download_request = [](platform::App&, std::string const& url, std::string const& suggested) {
        using Kind = platform::DownloadDecision::Kind;
        auto parsed = parse_url(url);
        if (parsed.is_error())
            return platform::DownloadDecision { Kind::CancelSilently, {} };
        // URLs with an opaque path contribute no path to name the file from.
        auto const& path = parsed.value().has_opaque_path() ? std::string() : parsed.value().path;
        // The web engine takes its destination as a file URI, which needs an absolute path: a relative download
        // folder is found from the working directory, as save_download finds it.
        auto folder = download_base_dir();
        if (folder.is_relative()) {
            std::error_code error;
            // canonical also fails when the folder does not exist, and the download then ends as
            // Fail.
            folder = std::filesystem::canonical(folder, error);
            if (error)
                return platform::DownloadDecision { Kind::Fail, {} };
        }
        auto reserved = resolve_download_path(download_request_name(suggested, path), folder);
        // No free name (or no folder to write to): the download fails rather than overwrite anything.
        if (reserved.is_error())
            return platform::DownloadDecision { Kind::Fail, {} };
        return platform::DownloadDecision { Kind::Proceed, reserved.value().path.string() };
    };
    hooks.download_finished
        = [](platform::App& app, std::string const&, std::optional<std::string> const& path, bool success) {
              DownloadFinished finished { success, std::nullopt };
              // A path is reported only for a successful download that has one; otherwise the
              // event carries no path.
              if (success && path)
                  finished.path = path_to_text(*path);
              emit_download_finished(app, finished);
          };
    add_resilience_hooks(hooks);
    return hooks;
}

platform::Result<std::string> save_download_command(
    platform::App& app, std::string const& filename, platform::Base64Argument content)
{
    auto emit = [&app](DownloadFinished const& finished) { emit_download_finished(app, finished); };
    // Content already decoded into a file is saved from that file; otherwise the text is saved.
    if (content.decoded)
        return save_download_from_file(filename, content.file, download_base_dir(), emit);
    return save_download(filename, std::move(content.text), download_base_dir(), emit);
}

}
