#pragma once

#include "lib/settings.h"
#include "platform/app.h"

#include <chrono>
#include <functional>

namespace lumbra {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr auto REVEAL_FALLBACK_DELAY = std::chrono::seconds(3);

// The main window: hidden at creation, 1440×900 with a minimum of 1024×640, centred, on the boot page.
platform::WindowSpec main_window_spec(ShellSettings const&, platform::WebViewHooks);

// Shows the main window, then focuses and raises it. Any thread; failures are ignored.
void reveal_main_window(platform::App&);

// A later start of the program asked this one to come forward: a shown main window is focused and raised; a
// window still hidden is left to shell-ready or the reveal fallback. Main thread.
void come_forward(platform::App&);

struct ShellHooks {
    platform::WebViewHooks web_view;
    // Starts the background update task; called last.
    std::function<void(platform::App&)> start_update_service;
};

// Creates the main window, subscribes to shell-ready, starts the reveal fallback and the update service.
platform::Result<void> setup_shell(platform::App&, ShellSettings const&, ShellHooks const&);

}
