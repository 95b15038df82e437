#pragma once

#include <string_view>

namespace platform {

// Page script: adds `window.__API__.opener` with `openUrl(url)` and `revealItemInDir(path)`, which invoke the
// bridge commands "opener:open_url" ({url}) and "opener:reveal_item_in_dir" ({path}) and return their promises.
// Does nothing on a page without the public API object.
extern std::string_view const OPENER_PAGE_SCRIPT;

// Page script for top-level frames: sends primary-button clicks on links that ask for a new window (target "_blank",
// or Ctrl or Shift held) with an http, https, mailto or tel URL to the "opener:open_url" command instead of the web
// engine. Never throws, also when the bridge is missing.
extern std::string_view const LINK_CLICK_SCRIPT;

}
