/*
 * Decides where the web view may go. allowed_hosts fixes four host names, and host_allowed accepts
 * each of them and any subdomain. navigation_allowed runs a URL through ordered checks: unparsable
 * text, the asset scheme, file URLs and allowed hosts pass, and http, https and mailto go to the
 * desktop. Everything else is refused. handle_new_window never opens a window and only passes
 * external URLs on.
 */
#include "lib/navigation.h"

#include "lib/url/url.h"
#include "lib/url/url_host.h"
#include "lib/url/url_percent.h"

#include <algorithm>

namespace lumbra {

// A host that does not parse is kept as written.
static std::string normalise_host(std::string_view host)
{
    auto parsed = url_detail::parse_host(host, url_detail::HostKind::Special);
    if (parsed.is_error())
        return std::string(host);
    return parsed.release_value();
}

AllowedHosts allowed_hosts(std::string_view product_host, std::string_view signin_host)
{
    return { normalise_host(product_host), normalise_host(signin_host), "localhost", "127.0.0.1" };
}

bool host_allowed(std::string_view host, AllowedHosts const& hosts)
{
    for (auto const& entry : hosts) {
        // Skipping an empty entry keeps it from matching an empty host or, through the dot test,
        // any host ending in ".".
        if (entry.empty())
            continue;
        if (host == entry)
            return true;
        // Entry "example.com" accepts "a.example.com", where the byte before the suffix is ".",
        // but not "badexample.com".
        if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

// Parsed schemes are lower case; the asset scheme's name may be written in any case.
static bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](char x, char y) { return url_detail::to_ascii_lower(x) == url_detail::to_ascii_lower(y); });
}

static bool is_external_scheme(std::string_view scheme)
{
    return std::find(EXTERNAL_SCHEMES.begin(), EXTERNAL_SCHEMES.end(), scheme) != EXTERNAL_SCHEMES.end();
}

NavigationDecision navigation_allowed(std::string_view text, AllowedHosts const& hosts, std::string_view asset_scheme)
{
    // Text that is not a URL cannot lead anywhere; the web engine deals with it.
    auto parsed = parse_url(text);
    if (parsed.is_error())
        return { NavigationVerdict::Allow, {} };
    auto const& url = parsed.value();
    if (equals_ignoring_ascii_case(url.scheme, asset_scheme) || url.scheme == "file")
        return { NavigationVerdict::Allow, {} };
    if (url.host && host_allowed(*url.host, hosts))
        return { NavigationVerdict::Allow, {} };
    // An https URL on another host is opened externally; mailto URLs have no host and land here.
    if (is_external_scheme(url.scheme))
        return { NavigationVerdict::OpenExternally, url.serialize() };
    return { NavigationVerdict::Refuse, {} };
}

std::optional<std::string> handle_new_window(std::string_view text)
{
    auto parsed = parse_url(text);
    if (parsed.is_error() || !is_external_scheme(parsed.value().scheme))
        return std::nullopt;
    return parsed.value().serialize();
}

}
