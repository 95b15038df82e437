#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

enum class CallerOrigin {
    Local, // one of the shell's embedded pages, served through the shell's asset scheme
    Remote, // any other document, judged by its URL
};

// Where a page call comes from. For a remote caller the URL components are already parsed and
// normalised as a browser does it: lower-case scheme and host, and no port when it is the scheme's default.
struct CallerContext {
    CallerOrigin origin { CallerOrigin::Local };
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string href;

    static CallerContext local();
    static CallerContext remote(
        std::string scheme, std::string host, std::optional<std::uint16_t> port, std::string href);
};

enum class HostMatch {
    Exact, // the host equals `host`
    Subdomains, // the host is at least one character, a dot, then `host`
};

// A remote context pattern of scheme and host only: "https://lumbra.app" or "https://*.lumbra.app".
// The caller's port must be the scheme's default; user name and password are not looked at; any path,
// query and fragment match.
struct RemoteUrlPattern {
    std::string scheme;
    std::string host;
    HostMatch host_match { HostMatch::Exact };

    // The pattern as written, such as "https://*.lumbra.app".
    std::string text() const;
    bool matches(CallerContext const&) const;
    bool operator==(RemoteUrlPattern const&) const = default;
};

// Reads a pattern of the form "scheme://host" or "scheme://*.host", with an optional trailing "/".
// Anything else (a port, a path, a query, a wildcard elsewhere) is not supported and gives nothing.
std::optional<RemoteUrlPattern> parse_remote_url_pattern(std::string_view text);

// One permission for one operation.
struct Grant {
    CallerOrigin context { CallerOrigin::Local };
    // Present exactly when `context` is Remote.
    std::optional<RemoteUrlPattern> url_pattern;
    // Label patterns: "*" matches any run of characters; a pattern without "*" matches that label exactly.
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    // Names operation-specific scope data; none in this build.
    std::optional<std::string> scope;

    // The context matches the caller, and a web-view pattern matches the web view's label or a window
    // pattern matches the window's label.
    bool matches(CallerContext const&, std::string_view window_label, std::string_view webview_label) const;
    bool operator==(Grant const&) const = default;
};

// The URL opener's own scope: a deny match refuses, then an allow match allows, and anything else is refused.
struct OpenerUrlScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct FacilityScopes {
    OpenerUrlScope opener;
};

using GrantMap = std::map<std::string, std::vector<Grant>, std::less<>>;

// The compiled-in access table. Built once at start-up and read-only afterwards, so any thread may read it.
struct GrantTable {
    GrantMap allowed;
    GrantMap refused; // a matching refusal wins over any grant
    FacilityScopes scopes;
};

enum class AccessVerdict { Allowed, Refused };

struct AccessDecision {
    AccessVerdict verdict { AccessVerdict::Refused };
    // The grants that allowed the call, handed on with it; empty when refused.
    std::vector<Grant> grants;

    bool allowed() const { return verdict == AccessVerdict::Allowed; }
};

// Decides whether a page call may run. Operation names are compared exactly, letter case included;
// a name that is granted nowhere is refused before anyone looks it up.
AccessDecision check_access(GrantTable const&, std::string_view operation, CallerContext const& caller,
    std::string_view window_label, std::string_view webview_label);

// Whether the URL opener may open `url`.
bool opener_scope_allows(OpenerUrlScope const&, std::string_view url);

// "*" matches any run of characters, "/" included; every other character matches itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

// A named group of the program's own commands.
struct PermissionGroup {
    std::string_view name;
    std::span<std::string_view const> commands;
};

// The groups `allow-app-info`, `allow-save-download` and `allow-updates` of the permission set "default".
std::span<PermissionGroup const> program_permission_groups();

// Every operation that pages may call, program commands and facility operations alike.
std::span<std::string_view const> granted_operations();

// The table of this build: each granted operation carries a local grant and two remote grants, one for
// "https://" followed by the product's host and one for any of its subdomains, all for the window "main".
GrantTable build_grant_table(std::string_view product_host);

}
