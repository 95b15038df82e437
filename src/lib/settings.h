#pragma once

#include "platform/assets/asset_table.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra {

// The product's web origin, "https://" and the product's host, fixed at build time.
extern std::string_view const APP_ORIGIN;
// The account sign-in host kept inside the web view.
extern std::string_view const SIGNIN_HOST;

extern std::uint8_t const DEFAULT_WINDOW_ICON_RGBA[4096];
inline constexpr int DEFAULT_WINDOW_ICON_SIZE = 32;

namespace generated {
extern platform::AssetTable const BOOT_ASSETS;
}

struct Icon {
    int width;
    int height;
    std::span<std::uint8_t const> rgba; // 8-bit RGBA, rows top to bottom
};

// The compiled-in, read-only settings record.
struct ShellSettings {
    std::string product_name;
    std::string version;
    std::string identifier;
    bool use_identifier_as_toolkit_app_id;
    std::string description;
    std::string package_name;
    std::vector<std::string> windows; // windows the platform would create by itself: none
    bool expose_page_api;
    std::vector<std::string> page_api_scripts;
    std::optional<std::string> content_security_policy;
    std::vector<std::string> capabilities;
    std::vector<std::string> update_endpoints;
    std::string update_public_key;
    std::vector<std::string> bundle_icons;
    Icon default_window_icon;
    platform::AssetTable const* assets;
};

// The product's host: APP_ORIGIN without its scheme and any trailing "/".
std::string_view product_host();

// Builds the settings record. The page API scripts are given by the caller, in their injection order.
ShellSettings build_settings(std::vector<std::string> page_api_scripts);

// The Content-Security-Policy source expressions of the compiled-in scripts, computed at build time.
std::vector<std::string_view> script_digests(platform::AssetTable const&);

}
