/*
 * Tests the grant table built for the product host and the access check run over it. The table
 * maps each operation that pages may call to grants. Each grant names a caller origin (local boot
 * page or remote), an optional scheme-and-host pattern, and window and webview label patterns;
 * check_access keeps the grants that match the caller and labels, and matching refusals override
 * them. The tests compare the built table with an operation list written out separately and run
 * every operation against a range of callers. They also cover the URL pattern parser, the opener
 * URL scope and the wildcard matcher that the checks rely on.
 */
#include "lib/grants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

using namespace lumbra;
using namespace std::string_view_literals;

namespace {

// The host handed to build_grant_table; the grants expect its exact-host and subdomain patterns.
constexpr std::string_view PRODUCT_HOST = "lumbra.app";
constexpr std::string_view MAIN = "main";

GrantTable const& table()
{
    // Built on first use and shared read-only by every test; tests that need changes copy it or
    // build their own.
    static GrantTable const built = build_grant_table(PRODUCT_HOST);
    return built;
}

CallerContext remote(std::string scheme, std::string host, std::optional<std::uint16_t> port = std::nullopt,
    std::string path_query_fragment = "/")
{
    // An absent port adds nothing, so the default path "/" follows the host directly.
    std::string href = scheme + "://" + host + (port ? ":" + std::to_string(*port) : "") + path_query_fragment;
    return CallerContext::remote(std::move(scheme), std::move(host), port, std::move(href));
}

// Window and webview default to the main label, which every built grant requires.
bool allowed(std::string_view operation, CallerContext const& caller, std::string_view window = MAIN,
    std::string_view webview = MAIN)
{
    return check_access(table(), operation, caller, window, webview).allowed();
}

// The operations pages may call, written out independently of the table under test.
std::vector<std::string_view> const& expected_operations()
{
    // Static, so the views it returns stay valid for the whole run.
    static std::vector<std::string_view> const operations {
        "app_url",
        "app_version",
        "app_reachable",
        "save_download",
        "check_for_updates",
        "restart",
        "event:emit",
        "event:emit_to",
        "event:listen",
        "event:unlisten",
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
        "window:show",
        "window:hide",
        "window:set_focus",
        "window:start_dragging",
        "window:internal_toggle_maximize",
        "webview:get_all_webviews",
        "webview:webview_position",
        "webview:webview_size",
        "webview:internal_toggle_devtools",
        "app:version",
        "app:name",
        "app:shell_version",
        "app:identifier",
        "app:bundle_type",
        "app:supports_multiple_windows",
        "app:register_listener",
        "app:remove_listener",
        "path:resolve_directory",
        "path:resolve",
        "path:normalize",
        "path:join",
        "path:dirname",
        "path:extname",
        "path:basename",
        "path:is_absolute",
        "image:new",
        "image:from_bytes",
        "image:from_path",
        "image:rgba",
        "image:size",
        "resources:close",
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
        "dialog:message",
        "dialog:open",
        "dialog:save",
        "opener:open_url",
        "opener:reveal_item_in_dir",
        "process:exit",
        "process:restart",
        "updater:check",
        "updater:download",
        "updater:install",
        "updater:download_and_install",
    };
    return operations;
}

// Operations of the facilities that no page may call, and names that exist nowhere.
std::vector<std::string_view> const NEVER_GRANTED {
    "window:close",
    "window:destroy",
    "window:create",
    "window:center",
    "window:minimize",
    "window:unminimize",
    "window:maximize",
    "window:unmaximize",
    "window:toggle_maximize",
    "window:request_user_attention",
    "window:start_resize_dragging",
    "window:set_size",
    "window:set_min_size",
    "window:set_position",
    "window:set_title",
    "window:set_icon",
    "window:set_decorations",
    "window:set_fullscreen",
    "window:set_always_on_top",
    "window:set_resizable",
    "window:set_theme",
    "webview:create_webview",
    "webview:create_webview_window",
    "webview:webview_close",
    "webview:set_webview_zoom",
    "webview:print",
    "webview:clear_all_browsing_data",
    "app:app_hide",
    "app:app_show",
    "app:set_app_theme",
    "app:remove_data_store",
    "opener:open_path",
    "shell:execute",
    "fs:read_file",
    "http:fetch",
    "app_urll",
    "APP_URL",
    "App_Url",
    "Event:Emit",
    "EVENT:EMIT",
    "window:Show",
    "opener:open_URL",
    "",
    " app_url",
    "app_url ",
    "app_url\0"sv,
    "*",
    "event:*",
};

}

TEST(GrantTable, GrantsExactlyTheListedOperations)
{
    auto const& expected = expected_operations();
    std::set<std::string_view> expected_set(expected.begin(), expected.end());
    // Guards the hand-written list against duplicates, which the set comparison below would hide.
    ASSERT_EQ(expected_set.size(), expected.size());

    std::set<std::string_view> table_set;
    for (auto const& [name, grants] : table().allowed)
        table_set.insert(name);
    EXPECT_EQ(table_set, expected_set);

    // The separately exported list of names must agree with the table's keys.
    auto listed = granted_operations();
    EXPECT_EQ(std::set<std::string_view>(listed.begin(), listed.end()), expected_set);
    // The built table has no refusals; MatchingRefusalWinsOverGrants adds one to a copy.
    EXPECT_TRUE(table().refused.empty());
}

TEST(GrantTable, EachOperationCarriesTheThreeGrantsForTheMainWindow)
{
    // The expected triple is local, remote exact host, and remote subdomains. All three require
    // window "main" and carry no webview patterns.
    std::vector<Grant> three {
        Grant { CallerOrigin::Local, std::nullopt, { "main" }, {}, std::nullopt },
        Grant { CallerOrigin::Remote, parse_remote_url_pattern("https://lumbra.app"), { "main" }, {}, std::nullopt },
        Grant { CallerOrigin::Remote, parse_remote_url_pattern("https://*.lumbra.app"), { "main" }, {}, std::nullopt },
    };
    std::vector<Grant> six = three;
    six.insert(six.end(), three.begin(), three.end());

    for (auto const& [name, grants] : table().allowed) {
        SCOPED_TRACE(name);
        // These two operations hold the whole triple twice, giving six grants in the same order.
        bool twice = name == "event:emit" || name == "event:listen";
        EXPECT_EQ(grants, twice ? six : three);
    }
    // text() gives back the pattern as written, not a rebuilt form.
    ASSERT_TRUE(three[1].url_pattern && three[2].url_pattern);
    EXPECT_EQ(three[1].url_pattern->text(), "https://lumbra.app");
    EXPECT_EQ(three[2].url_pattern->text(), "https://*.lumbra.app");
}

TEST(GrantTable, ProgramCommandsComeFromTheirPermissionGroups)
{
    std::vector<std::pair<std::string_view, std::vector<std::string_view>>> groups;
    // Comparing vectors checks the order of groups and of commands within each group, not just
    // their contents.
    for (auto const& group : program_permission_groups())
        groups.emplace_back(group.name, std::vector<std::string_view>(group.commands.begin(), group.commands.end()));
    std::vector<std::pair<std::string_view, std::vector<std::string_view>>> expected {
        { "allow-app-info", { "app_url", "app_version", "app_reachable" } },
        { "allow-save-download", { "save_download" } },
        { "allow-updates", { "check_for_updates", "restart" } },
    };
    EXPECT_EQ(groups, expected);
}

TEST(CheckAccess, DecidesByCallerForEveryGrantedOperation)
{
    struct Case {
        std::string_view label;
        CallerContext caller;
        bool expected;
    };
    // Only the local page and https callers on the product host or any subdomain with no explicit
    // port are allowed. Other ports, plain http, look-alike hosts, loopback, file, about, data and
    // an upper-case scheme are refused, so schemes must be lower-cased before the check.
    for (auto const& c : std::initializer_list<Case> {
             { "embedded boot page", CallerContext::local(), true },
             { "product host", remote("https", "lumbra.app"), true },
             { "product host with path, query and fragment",
                 remote("https", "lumbra.app", std::nullopt, "/app/x/y?tab=2&q=:443#top"), true },
             { "subdomain", remote("https", "www.lumbra.app"), true },
             { "deep subdomain", remote("https", "a.b.c.lumbra.app", std::nullopt, "/deep?x#y"), true },
             { "one-letter subdomain", remote("https", "x.lumbra.app"), true },
             // An explicit 443 on https normalises to no port at all.
             { "explicit default port, normalised", remote("https", "lumbra.app"), true },
             { "plain http", remote("http", "lumbra.app"), false },
             { "plain http subdomain", remote("http", "www.lumbra.app"), false },
             { "explicit other port", remote("https", "lumbra.app", 8443), false },
             { "explicit port 80 on https", remote("https", "lumbra.app", 80), false },
             { "subdomain with explicit port", remote("https", "www.lumbra.app", 444), false },
             { "host only ending with the product host", remote("https", "xlumbra.app"), false },
             { "host only ending with the product host, deeper", remote("https", "www.xlumbra.app"), false },
             { "host beginning with the product host", remote("https", "lumbra.app.evil.com"), false },
             { "subdomain of a host beginning with it", remote("https", "www.lumbra.app.evil.com"), false },
             { "empty label before the product host", remote("https", ".lumbra.app"), false },
             { "parent domain", remote("https", "app"), false },
             { "other site", remote("https", "example.com"), false },
             { "sign-in host", remote("https", "accounts.google.com", std::nullopt, "/signin?continue=x"), false },
             { "loopback by name", remote("http", "localhost", 8080), false },
             { "loopback by address", remote("https", "127.0.0.1"), false },
             { "local file", remote("file", "", std::nullopt, "/home/u/index.html"), false },
             { "asset scheme looked at as a URL", remote("lumbra", "localhost"), false },
             { "about:blank", CallerContext::remote("about", "", std::nullopt, "about:blank"), false },
             { "data URL", CallerContext::remote("data", "", std::nullopt, "data:text/html,x"), false },
             { "upper-case scheme that was never normalised", remote("HTTPS", "lumbra.app"), false },
         }) {
        SCOPED_TRACE(c.label);
        for (auto operation : expected_operations()) {
            SCOPED_TRACE(operation);
            auto decision = check_access(table(), operation, c.caller, MAIN, MAIN);
            ASSERT_EQ(decision.allowed(), c.expected);
            // The grant list is empty exactly when access is refused, so allowed() and the grants
            // always agree.
            ASSERT_EQ(decision.grants.empty(), !c.expected);
        }
    }
}

TEST(CheckAccess, HandsOnTheMatchingGrants)
{
    auto local = check_access(table(), "app_url", CallerContext::local(), MAIN, MAIN);
    ASSERT_TRUE(local.allowed());
    // A local caller matches only the local grant and none of the remote ones.
    ASSERT_EQ(local.grants.size(), 1u);
    EXPECT_EQ(local.grants[0].context, CallerOrigin::Local);

    auto subdomain = check_access(table(), "app_url", remote("https", "www.lumbra.app"), MAIN, MAIN);
    ASSERT_TRUE(subdomain.allowed());
    ASSERT_EQ(subdomain.grants.size(), 1u);
    ASSERT_TRUE(subdomain.grants[0].url_pattern);
    // A subdomain matches only the subdomain pattern, not the exact-host one.
    EXPECT_EQ(subdomain.grants[0].url_pattern->text(), "https://*.lumbra.app");

    auto twice = check_access(table(), "event:listen", remote("https", "lumbra.app"), MAIN, MAIN);
    ASSERT_TRUE(twice.allowed());
    // Of the six grants, a bare-host caller matches only the exact-host grant in each copy, giving
    // 2. So the subdomain pattern does not cover the bare host.
    EXPECT_EQ(twice.grants.size(), 2u);
}

TEST(CheckAccess, RefusesOperationsNotGrantedAndUnknownNames)
{
    // The check runs for the local page, the bare host and a subdomain, since each is allowed by a
    // different grant.
    for (auto const& caller :
        { CallerContext::local(), remote("https", "lumbra.app"), remote("https", "a.lumbra.app") }) {
        SCOPED_TRACE(caller.href);
        for (auto operation : NEVER_GRANTED) {
            SCOPED_TRACE(std::string(operation));
            EXPECT_FALSE(allowed(operation, caller));
        }
    }
}

TEST(CheckAccess, AllowsOnlyTheWindowLabelledMain)
{
    struct Case {
        std::string_view window;
        std::string_view webview;
        bool expected;
    };
    // The window label must be exactly "main", while the webview label does not matter, because
    // the built grants carry no webview patterns. A label of "*" is compared literally, not as a
    // pattern.
    for (auto const& c : std::initializer_list<Case> {
             { "main", "main", true },
             { "main", "other", true },
             { "main", "", true },
             { "other", "main", false },
             { "Main", "main", false },
             { "main2", "main", false },
             { "", "", false },
             { "*", "*", false },
         }) {
        SCOPED_TRACE(std::string(c.window) + " / " + std::string(c.webview));
        for (auto const& caller : { CallerContext::local(), remote("https", "lumbra.app") })
            EXPECT_EQ(allowed("app_url", caller, c.window, c.webview), c.expected);
    }
}

TEST(CheckAccess, LetsTheBootPageAndProductPagesMoveButNotReshapeTheWindow)
{
    for (auto const& caller : { CallerContext::local(), remote("https", "lumbra.app", std::nullopt, "/home") }) {
        SCOPED_TRACE(caller.href);
        // Showing, hiding, focusing, dragging, toggling maximise, dialogs, exit and opening URLs
        // are allowed. Closing, resizing, retitling and minimising are not, and neither is opening
        // paths.
        for (auto operation : { "window:show", "window:hide", "window:set_focus", "window:start_dragging",
                 "window:internal_toggle_maximize", "dialog:message", "process:exit", "opener:open_url" })
            EXPECT_TRUE(allowed(operation, caller)) << operation;
        for (auto operation :
            { "window:close", "window:set_size", "window:set_title", "window:minimize", "opener:open_path" })
            EXPECT_FALSE(allowed(operation, caller)) << operation;
    }
}

TEST(CheckAccess, MatchingRefusalWinsOverGrants)
{
    // A copy of the built table with a refusal of app_url for subdomain callers in any window.
    GrantTable custom = build_grant_table(PRODUCT_HOST);
    custom.refused["app_url"] = { Grant {
        CallerOrigin::Remote, parse_remote_url_pattern("https://*.lumbra.app"), { "*" }, {}, std::nullopt } };
    // The refusal covers only subdomain callers of app_url; the bare host, the local page and
    // other operations keep their grants.
    EXPECT_FALSE(check_access(custom, "app_url", remote("https", "www.lumbra.app"), MAIN, MAIN).allowed());
    EXPECT_TRUE(check_access(custom, "app_url", remote("https", "lumbra.app"), MAIN, MAIN).allowed());
    EXPECT_TRUE(check_access(custom, "app_url", CallerContext::local(), MAIN, MAIN).allowed());
    EXPECT_TRUE(check_access(custom, "app_version", remote("https", "www.lumbra.app"), MAIN, MAIN).allowed());
}

TEST(CheckAccess, MatchesWebViewAndWindowLabelPatterns)
{
    GrantTable custom;
    // A grant matches when the window label fits one of its window patterns or the webview label
    // fits one of its webview patterns. Both grants are local, so a remote caller is refused
    // whatever the labels.
    custom.allowed["op"] = {
        Grant { CallerOrigin::Local, std::nullopt, { "editor-*" }, {}, std::nullopt },
        Grant { CallerOrigin::Local, std::nullopt, {}, { "*-preview" }, std::nullopt },
    };
    // An operation that is listed but has no grants is refused, so being a key in the map is not
    // enough.
    custom.allowed["empty"] = {};
    struct Case {
        std::string_view window;
        std::string_view webview;
        bool expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "editor-1", "x", true },
             { "editor-", "x", true },
             { "editor", "x", false },
             { "main", "doc-preview", true },
             { "main", "-preview", true },
             { "main", "preview", false },
             { "main", "doc-preview-2", false },
         }) {
        SCOPED_TRACE(std::string(c.window) + " / " + std::string(c.webview));
        EXPECT_EQ(check_access(custom, "op", CallerContext::local(), c.window, c.webview).allowed(), c.expected);
        EXPECT_FALSE(check_access(custom, "op", remote("https", "lumbra.app"), c.window, c.webview).allowed());
    }
    EXPECT_FALSE(check_access(custom, "empty", CallerContext::local(), "main", "main").allowed());
}

TEST(RemoteUrlPattern, ReadsSchemeAndHostPatterns)
{
    struct Case {
        std::string_view text;
        std::optional<RemoteUrlPattern> expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "https://lumbra.app", RemoteUrlPattern { "https", "lumbra.app", HostMatch::Exact } },
             { "https://lumbra.app/", RemoteUrlPattern { "https", "lumbra.app", HostMatch::Exact } },
             { "https://*.lumbra.app", RemoteUrlPattern { "https", "lumbra.app", HostMatch::Subdomains } },
             { "https://*", std::nullopt },
             { "https://*.", std::nullopt },
             { "https://a*.lumbra.app", std::nullopt },
             { "https://lumbra.app:8443", std::nullopt },
             { "https://lumbra.app/path", std::nullopt },
             { "https://lumbra.app?x", std::nullopt },
             { "lumbra.app", std::nullopt },
             { "://lumbra.app", std::nullopt },
         }) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(parse_remote_url_pattern(c.text), c.expected);
    }
}

TEST(OpenerScope, AllowsOnlyMailPhoneAndWebUrls)
{
    struct Case {
        std::string_view url;
        bool expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "mailto:someone@example.com", true },
             { "mailto:", true },
             { "tel:+5511999999999", true },
             { "http://example.com", true },
             { "https://example.com/a/b?c=d#e", true },
             { "https://", true },
             { "file:///etc/passwd", false },
             { "ftp://example.com/file", false },
             { "lumbra://localhost/index.html", false },
             { "javascript:alert(1)", false },
             { "data:text/html,x", false },
             { "smb://server/share", false },
             { "HTTPS://example.com", false },
             { "Mailto:a@b.c", false },
             { "http:/example.com", false },
             { " https://example.com", false },
             { "", false },
         }) {
        SCOPED_TRACE(std::string(c.url));
        EXPECT_EQ(opener_scope_allows(table().scopes.opener, c.url), c.expected);
    }
    // The built scope has an empty deny list, so its allow list alone decides.
    EXPECT_TRUE(table().scopes.opener.deny.empty());
}

TEST(OpenerScope, DenyWinsOverAllow)
{
    // The scope takes an allow list, then a deny list. A URL matching both is refused, and an
    // empty scope allows nothing.
    OpenerUrlScope scope { { "https://*" }, { "https://*.evil.com/*" } };
    EXPECT_TRUE(opener_scope_allows(scope, "https://good.com/x"));
    EXPECT_FALSE(opener_scope_allows(scope, "https://a.evil.com/x"));
    EXPECT_FALSE(opener_scope_allows(OpenerUrlScope {}, "https://good.com/x"));
}

TEST(WildcardMatch, StarMatchesAnyRunIncludingSlashes)
{
    struct Case {
        std::string_view pattern;
        std::string_view text;
        bool expected;
    };
    // A star matches any run, including an empty one and slashes, and every other character must
    // match exactly through to the end. Thus "*ab" fails on "abb", and consecutive stars act as
    // one.
    for (auto const& c : std::initializer_list<Case> {
             { "main", "main", true },
             { "main", "main2", false },
             { "main", "mai", false },
             { "*", "", true },
             { "*", "a/b/c", true },
             { "a*", "a", true },
             { "a*c", "abbbc", true },
             { "a*c", "abbbcd", false },
             { "*b*", "aaba", true },
             { "a**b", "ab", true },
             { "*.*.x", "a.b.x", true },
             { "*ab", "aab", true },
             { "*ab", "abb", false },
             { "http://*", "http://a/b/c", true },
             { "", "", true },
             { "", "a", false },
         }) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + std::string(c.text));
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.expected);
    }
}
