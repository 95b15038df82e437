#pragma once

#include <string>
#include <string_view>

namespace platform {

// The script world that holds the native message handler. Only the shell's own top-frame script lives in
// it; pages, and every frame inside them, reach the shell solely through DOM events on the top document.
inline constexpr std::string_view BRIDGE_WORLD = "shell-bridge";
inline constexpr std::string_view BRIDGE_HANDLER = "bridge";

struct PageScriptNames {
    std::string bridge_global; // e.g. "__APP_BRIDGE__"
    std::string api_global; // e.g. "__APP__"
};

// Top frame, bridge world: relays calls to the native handler and events to the page.
std::string bridge_world_script();
// Top frame, page world: defines the bridge object before the page's own scripts run.
std::string page_bridge_script(PageScriptNames const&);
// Top frame, page world: the public API object with its core and event namespaces.
std::string core_api_script(PageScriptNames const&);
// Replaces every "__BRIDGE__" and "__API__" in a facility's script with the configured global names.
std::string expand_page_script(std::string_view script, PageScriptNames const&);

}
