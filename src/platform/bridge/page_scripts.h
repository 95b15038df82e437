#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The script world that holds the native message handler. Only the shell's own top-frame script lives in
// it; pages, and every frame inside them, reach the shell solely through DOM events on the top document.
inline constexpr std::string_view BRIDGE_WORLD = "shell-bridge";
inline constexpr std::string_view BRIDGE_HANDLER = "bridge";

struct PageScriptNames {
    std::string bridge_global; // e.g. "__APP_BRIDGE__"
    std::string api_global; // e.g. "__APP__"
};

// Base64 text members, as (operation, member), that a call may carry beyond the size limit of a call (a file's
// content). Such a member longer than BULK_MIN_CHARS goes ahead of its call, in pieces of BULK_CHUNK_CHARS
// characters, to the web process's module, which decodes it into a file that the program takes instead of the text.
using BulkMembers = std::vector<std::pair<std::string, std::string>>;
inline constexpr std::size_t BULK_MIN_CHARS = 65536;
inline constexpr std::size_t BULK_CHUNK_CHARS = 1024 * 1024;
static_assert(BULK_CHUNK_CHARS % 4 == 0);

// Top frame, bridge world: relays calls to the native handler and events to the page.
std::string bridge_world_script(BulkMembers const&);
// Top frame, page world: defines the bridge object before the page's own scripts run.
std::string page_bridge_script(PageScriptNames const&, BulkMembers const&);
// Top frame, page world: the public API object with its core and event namespaces.
std::string core_api_script(PageScriptNames const&);
// Replaces every "__BRIDGE__" and "__API__" in a facility's script with the configured global names.
std::string expand_page_script(std::string_view script, PageScriptNames const&);

}
