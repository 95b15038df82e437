#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

// The hosts the web view may stay on, each with all its subdomains: the product's host, the account sign-in host,
// "localhost" and "127.0.0.1". Entries are bare normalised host names.
using AllowedHosts = std::array<std::string, 4>;

// Builds the list from the two build-time hosts, normalised as URL hosts are (ASCII, lower case).
AllowedHosts allowed_hosts(std::string_view product_host, std::string_view signin_host);

// URLs with these schemes that the web view may not show are handed to the desktop instead.
inline constexpr std::array<std::string_view, 3> EXTERNAL_SCHEMES { "http", "https", "mailto" };

// True when `host` (a normalised URL host) equals an entry or is a subdomain of one at any depth. Byte-exact:
// no case folding and no trailing-dot stripping.
bool host_allowed(std::string_view host, AllowedHosts const& hosts);

enum class NavigationVerdict {
    Allow,
    Refuse,
    OpenExternally, // refuse, and hand `external_url` to the URL opener
};

struct NavigationDecision {
    NavigationVerdict verdict;
    std::string external_url; // the normalised serialisation; set only for OpenExternally
};

// Decides a navigation of the web view (any frame). `asset_scheme` is the scheme of the embedded pages.
NavigationDecision navigation_allowed(std::string_view url, AllowedHosts const& hosts, std::string_view asset_scheme);

// Decides a request for a new window, which is always refused: returns the normalised URL to hand to the URL opener,
// if any.
std::optional<std::string> handle_new_window(std::string_view url);

}
