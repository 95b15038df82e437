/*
 * Holds the build-time origin and sign-in host and derives the rest of the settings from the
 * origin. product_host strips the scheme and trailing slashes from APP_ORIGIN. build_settings
 * reverses that host's dot-separated labels into the identifier. script_digests collects the
 * non-empty digests of an asset table in table order.
 */
#include "lib/settings.h"

namespace lumbra {

std::string_view const APP_ORIGIN = LUMBRA_APP_ORIGIN;
std::string_view const SIGNIN_HOST = LUMBRA_SIGNIN_HOST;

std::string_view product_host()
{
    auto host = APP_ORIGIN;
    // An origin written without "://" is kept whole as the host.
    if (auto scheme_end = host.find("://"); scheme_end != std::string_view::npos)
        host.remove_prefix(scheme_end + 3);
    while (!host.empty() && host.back() == '/')
        host.remove_suffix(1);
    return host;
}

ShellSettings build_settings(std::vector<std::string> page_api_scripts)
{
    auto host = product_host();
    // The identifier is the product's domain reversed: "lumbra.app" becomes "app.lumbra".
    std::string identifier;
    // Labels are taken right to left: for "a.b.c", end 5 takes "c", end 3 takes "b", and when no
    // dot is left "a" is taken from 0, giving "c.b.a". An empty host skips the loop and gives just
    // ".desktop".
    for (std::size_t end = host.size(); end != std::string_view::npos && end > 0;) {
        auto dot = host.rfind('.', end - 1);
        auto start = dot == std::string_view::npos ? 0 : dot + 1;
        if (!identifier.empty())
            identifier += '.';
        identifier += host.substr(start, end - start);
        end = dot == std::string_view::npos ? std::string_view::npos : dot;
    }
    identifier += ".desktop";

    return ShellSettings {
        .product_name = "Lumbra",
        .version = LUMBRA_VERSION,
        .identifier = std::move(identifier),
        .use_identifier_as_toolkit_app_id = false,
        .description = "Shell desktop do Lumbra",
        .package_name = "lumbra-desktop",
        .windows = {},
        .expose_page_api = true,
        .page_api_scripts = std::move(page_api_scripts),
        .content_security_policy = std::nullopt,
        .capabilities = { "default" },
        .update_endpoints = { LUMBRA_UPDATE_ENDPOINT },
        .update_public_key = LUMBRA_UPDATE_PUBLIC_KEY,
        .bundle_icons
        = { "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico" },
        .default_window_icon = { DEFAULT_WINDOW_ICON_SIZE, DEFAULT_WINDOW_ICON_SIZE, DEFAULT_WINDOW_ICON_RGBA },
        .assets = &generated::BOOT_ASSETS,
    };
}

std::vector<std::string_view> script_digests(platform::AssetTable const& table)
{
    std::vector<std::string_view> digests;
    for (auto const& entry : table.entries()) {
        // Entries without a digest are skipped rather than added as empty expressions.
        if (!entry.script_digest.empty())
            digests.push_back(entry.script_digest);
    }
    return digests;
}

}
