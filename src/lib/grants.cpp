/*
 * Builds and consults the compiled-in access table that decides which page calls may run.
 * build_grant_table joins the program's command groups and the allowed facility operations into
 * one list of names, and gives each name the same three grants from default_grants, all bound to
 * the window "main". check_access looks an operation up and lets a matching refusal win. Otherwise
 * it returns the grants whose caller context and labels fit, using Grant::matches,
 * RemoteUrlPattern::matches and wildcard_match. The table is built once and only read afterwards;
 * the opener's URL scope is stored in it and judged separately by opener_scope_allows.
 */
#include "lib/grants.h"

#include <algorithm>
#include <array>

namespace lumbra {

namespace {

// The only window label the default grants name; since they carry no web-view patterns, a call
// from any other window matches none of them.
constexpr std::string_view GRANTED_WINDOW = "main";
constexpr std::string_view REMOTE_SCHEME = "https";
// Prefix that marks a subdomain pattern, both when parsing one and when writing it back out in
// RemoteUrlPattern::text.
constexpr std::string_view SUBDOMAIN_WILDCARD = "*.";

constexpr std::array<std::string_view, 3> ALLOW_APP_INFO { "app_url", "app_version", "app_reachable" };
constexpr std::array<std::string_view, 1> ALLOW_SAVE_DOWNLOAD { "save_download" };
constexpr std::array<std::string_view, 2> ALLOW_UPDATES { "check_for_updates", "restart" };

// The spans inside each group point into the constexpr arrays above, which have static storage, so
// the groups stay valid for the whole run.
constexpr std::array<PermissionGroup, 3> PROGRAM_PERMISSION_GROUPS {
    PermissionGroup { "allow-app-info", ALLOW_APP_INFO },
    PermissionGroup { "allow-save-download", ALLOW_SAVE_DOWNLOAD },
    PermissionGroup { "allow-updates", ALLOW_UPDATES },
};

// The facility operations that pages may call. Everything a facility offers beyond these is refused,
// in particular every window and web-view setter, window creation and closing, and opening a file path.
constexpr std::array FACILITY_OPERATIONS = std::to_array<std::string_view>({
    // Events.
    "event:emit",
    "event:emit_to",
    "event:listen",
    "event:unlisten",
    // Window queries.
    "window:get_all_windows",
    "window:scale_factor",
    "window:inner_position",
    "window:outer_position",
    "window:inner_size",
    "window:outer_size",
    "window:is_fullscreen",
    "window:is_minimized",
    "window:is_maximized",
    "window:is_focused",
    "window:is_decorated",
    "window:is_resizable",
    "window:is_maximizable",
    "window:is_minimizable",
    "window:is_closable",
    "window:is_visible",
    "window:is_enabled",
    "window:is_always_on_top",
    "window:title",
    "window:theme",
    "window:current_monitor",
    "window:primary_monitor",
    "window:monitor_from_point",
    "window:available_monitors",
    "window:cursor_position",
    "window:activity_name",
    "window:scene_identifier",
    // Window actions.
    "window:show",
    "window:hide",
    "window:set_focus",
    "window:start_dragging",
    "window:internal_toggle_maximize",
    // Web views.
    "webview:get_all_webviews",
    "webview:webview_position",
    "webview:webview_size",
    "webview:internal_toggle_devtools",
    // Application information.
    "app:version",
    "app:name",
    "app:shell_version",
    "app:identifier",
    "app:bundle_type",
    "app:supports_multiple_windows",
    "app:register_listener",
    "app:remove_listener",
    // Paths.
    "path:resolve_directory",
    "path:resolve",
    "path:normalize",
    "path:join",
    "path:dirname",
    "path:extname",
    "path:basename",
    "path:is_absolute",
    // Images.
    "image:new",
    "image:from_bytes",
    "image:from_path",
    "image:rgba",
    "image:size",
    // Resources.
    "resources:close",
    // Menus.
    "menu:new",
    "menu:append",
    "menu:prepend",
    "menu:insert",
    "menu:remove",
    "menu:remove_at",
    "menu:items",
    "menu:get",
    "menu:popup",
    "menu:create_default",
    "menu:set_as_app_menu",
    "menu:set_as_window_menu",
    "menu:set_as_macos_help_menu",
    "menu:set_as_macos_window_list_menu",
    "menu:text",
    "menu:set_text",
    "menu:is_enabled",
    "menu:set_enabled",
    "menu:is_checked",
    "menu:set_checked",
    "menu:set_accelerator",
    "menu:set_icon",
    // Tray.
    "tray:new",
    "tray:get_by_id",
    "tray:remove_by_id",
    "tray:set_icon",
    "tray:set_icon_as_template",
    "tray:set_icon_with_template",
    "tray:set_menu",
    "tray:set_show_menu_on_left_click",
    "tray:set_temp_dir_path",
    "tray:set_title",
    "tray:set_tooltip",
    "tray:set_visible",
    // Native dialogs.
    "dialog:message",
    "dialog:open",
    "dialog:save",
    // URL opener; opener:open_path stays refused.
    "opener:open_url",
    "opener:reveal_item_in_dir",
    // Process control.
    "process:exit",
    "process:restart",
    // Updater.
    "updater:check",
    "updater:download",
    "updater:install",
    "updater:download_and_install",
});

// The capability set lists these two event operations twice; the duplicate grants change no decision.
constexpr std::array<std::string_view, 2> TWICE_GRANTED_OPERATIONS { "event:emit", "event:listen" };

// 3 + 1 + 2 = 6 program commands, used to size GRANTED_OPERATIONS exactly; adding a command to a
// group grows this count with it.
constexpr std::size_t PROGRAM_COMMAND_COUNT = ALLOW_APP_INFO.size() + ALLOW_SAVE_DOWNLOAD.size() + ALLOW_UPDATES.size();

// Filled at compile time, with program commands first in group order and then every facility
// operation; next ends at exactly the array's size, so no slot is left empty.
constexpr auto GRANTED_OPERATIONS = [] {
    std::array<std::string_view, PROGRAM_COMMAND_COUNT + FACILITY_OPERATIONS.size()> all {};
    std::size_t next = 0;
    for (auto const& group : PROGRAM_PERMISSION_GROUPS) {
        for (auto command : group.commands)
            all[next++] = command;
    }
    for (auto operation : FACILITY_OPERATIONS)
        all[next++] = operation;
    return all;
}();

constexpr std::array<std::string_view, 4> OPENER_ALLOWED_URLS { "mailto:*", "tel:*", "http://*", "https://*" };

// An empty pattern list matches no label.
bool any_label_matches(std::vector<std::string> const& patterns, std::string_view label)
{
    return std::any_of(
        patterns.begin(), patterns.end(), [&](std::string const& pattern) { return wildcard_match(pattern, label); });
}

// Copies the grants that fit this caller and these labels, keeping table order; duplicates in the
// table come back as duplicates here.
std::vector<Grant> matching_grants(
    std::vector<Grant> const& grants, CallerContext const& caller, std::string_view window, std::string_view webview)
{
    std::vector<Grant> result;
    for (auto const& grant : grants) {
        if (grant.matches(caller, window, webview))
            result.push_back(grant);
    }
    return result;
}

// Three grants: one local and two remote, for the exact host and for its subdomains. Each is
// restricted to the window "main", with no web-view patterns and no scope.
std::vector<Grant> default_grants(std::string_view product_host)
{
    // Takes the grant by value and replaces its window list.
    auto window_only = [](Grant grant) {
        grant.windows = { std::string(GRANTED_WINDOW) };
        return grant;
    };
    std::string host(product_host);
    return {
        window_only(Grant { CallerOrigin::Local, std::nullopt, {}, {}, std::nullopt }),
        window_only(Grant { CallerOrigin::Remote,
            RemoteUrlPattern { std::string(REMOTE_SCHEME), host, HostMatch::Exact }, {}, {}, std::nullopt }),
        window_only(Grant { CallerOrigin::Remote,
            RemoteUrlPattern { std::string(REMOTE_SCHEME), host, HostMatch::Subdomains }, {}, {}, std::nullopt }),
    };
}

}

// A default-constructed context is local with empty URL fields.
CallerContext CallerContext::local() { return CallerContext {}; }

CallerContext CallerContext::remote(
    std::string scheme, std::string host, std::optional<std::uint16_t> port, std::string href)
{
    return CallerContext { CallerOrigin::Remote, std::move(scheme), std::move(host), port, std::move(href) };
}

std::string RemoteUrlPattern::text() const
{
    std::string result = scheme + "://";
    if (host_match == HostMatch::Subdomains)
        result += SUBDOMAIN_WILDCARD;
    return result + host;
}

// Scheme and host are compared byte for byte, relying on the caller's URL components already being
// lower case.
bool RemoteUrlPattern::matches(CallerContext const& caller) const
{
    if (caller.origin != CallerOrigin::Remote || caller.scheme != scheme)
        return false;
    // A normalised URL carries a port only when it differs from the scheme's default.
    if (caller.port)
        return false;
    if (host_match == HostMatch::Exact)
        return caller.host == host;
    // For host "x.org", "a.x.org" matches because the byte before the suffix is a dot. "ax.org"
    // fails that test, and "x.org" itself fails the length test, which needs at least one
    // character and a dot before the host.
    std::string_view candidate = caller.host;
    return candidate.size() > host.size() + 1 && candidate.ends_with(host)
        && candidate[candidate.size() - host.size() - 1] == '.';
}

std::optional<RemoteUrlPattern> parse_remote_url_pattern(std::string_view text)
{
    auto separator = text.find("://");
    // A separator at 0 would leave an empty scheme, so that text is refused.
    if (separator == std::string_view::npos || separator == 0)
        return std::nullopt;
    RemoteUrlPattern pattern;
    // The scheme is taken as written, without case folding.
    pattern.scheme = std::string(text.substr(0, separator));
    auto host = text.substr(separator + 3);
    if (host.ends_with('/'))
        host.remove_suffix(1);
    if (host.starts_with(SUBDOMAIN_WILDCARD)) {
        pattern.host_match = HostMatch::Subdomains;
        host.remove_prefix(SUBDOMAIN_WILDCARD.size());
    }
    // Rejects an empty host and any host that still holds a wildcard, port, path, query, fragment,
    // user info or bracketed address.
    if (host.empty() || host.find_first_of("*:/?#@[]") != std::string_view::npos)
        return std::nullopt;
    pattern.host = std::string(host);
    return pattern;
}

bool Grant::matches(CallerContext const& caller, std::string_view window_label, std::string_view webview_label) const
{
    // A local grant ignores url_pattern and needs a local caller; a remote grant needs a pattern
    // that accepts the caller, so a remote grant without one matches nothing.
    bool context_matches = context == CallerOrigin::Local ? caller.origin == CallerOrigin::Local
                                                          : url_pattern.has_value() && url_pattern->matches(caller);
    if (!context_matches)
        return false;
    // Either list is enough; empty lists match nothing, so a grant with neither window nor
    // web-view patterns never applies.
    return any_label_matches(webviews, webview_label) || any_label_matches(windows, window_label);
}

// Every refusal returns a default AccessDecision, whose verdict is Refused and whose grant list is
// empty.
AccessDecision check_access(GrantTable const& table, std::string_view operation, CallerContext const& caller,
    std::string_view window_label, std::string_view webview_label)
{
    // Refusals are checked first so that one matching refusal wins over any number of grants;
    // build_grant_table records none.
    if (auto refused = table.refused.find(operation); refused != table.refused.end()) {
        if (!matching_grants(refused->second, caller, window_label, webview_label).empty())
            return {};
    }
    auto allowed = table.allowed.find(operation);
    // An operation with no entry, or with an entry that holds no grants, is refused without
    // looking at the caller.
    if (allowed == table.allowed.end() || allowed->second.empty())
        return {};
    auto grants = matching_grants(allowed->second, caller, window_label, webview_label);
    if (grants.empty())
        return {};
    // For a local caller in window "main" calling "app_url", this carries the single local grant;
    // for "event:emit" it carries two copies of it, since that name holds each default grant
    // twice.
    return AccessDecision { AccessVerdict::Allowed, std::move(grants) };
}

bool opener_scope_allows(OpenerUrlScope const& scope, std::string_view url)
{
    // Patterns are matched against the whole URL text as given.
    auto matches_any = [&](std::vector<std::string> const& patterns) {
        return std::any_of(
            patterns.begin(), patterns.end(), [&](std::string const& pattern) { return wildcard_match(pattern, url); });
    };
    // Deny is checked first, so a URL in both lists is refused; with an empty allow list nothing
    // is allowed.
    if (matches_any(scope.deny))
        return false;
    return matches_any(scope.allow);
}

// Trace for pattern "a*c" and text "abbc": "a" matches, and "*" records p=1 and t=1. "c" then
// fails on each "b", and each time the match restarts one text character later. Finally "c"
// matches the last character and p reaches the end.
bool wildcard_match(std::string_view pattern, std::string_view text)
{
    // Greedy matching with backtracking to the most recent "*": linear in practice, never exponential.
    std::size_t p = 0;
    std::size_t t = 0;
    std::optional<std::size_t> star;
    std::size_t star_text = 0;
    while (t < text.size()) {
        // A star first matches the empty run; only the most recent star is remembered for
        // backtracking.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star) {
            p = *star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "ab*" matches "ab"; an empty pattern matches only
    // empty text.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Both accessors return spans over static constexpr arrays, valid for the life of the program.
std::span<PermissionGroup const> program_permission_groups() { return PROGRAM_PERMISSION_GROUPS; }

std::span<std::string_view const> granted_operations() { return GRANTED_OPERATIONS; }

// Each operation in GRANTED_OPERATIONS gets the three default grants; operator[] creates the
// entry.
GrantTable build_grant_table(std::string_view product_host)
{
    GrantTable table;
    auto grants = default_grants(product_host);
    for (auto operation : GRANTED_OPERATIONS) {
        auto& list = table.allowed[std::string(operation)];
        list.insert(list.end(), grants.begin(), grants.end());
    }
    // Appends the same three grants a second time, so these two names carry six grants each.
    for (auto operation : TWICE_GRANTED_OPERATIONS) {
        auto& list = table.allowed[std::string(operation)];
        list.insert(list.end(), grants.begin(), grants.end());
    }
    // Only the allow list is set; the opener's deny list stays empty, as does the table's refused
    // map.
    table.scopes.opener.allow.assign(OPENER_ALLOWED_URLS.begin(), OPENER_ALLOWED_URLS.end());
    return table;
}

}
