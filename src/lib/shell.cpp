/*
 * Creates and reveals the main window. setup_shell creates it hidden from main_window_spec and
 * shows it when the page emits shell-ready. If it is still hidden after REVEAL_FALLBACK_DELAY, a
 * background task reveals it anyway. reveal_main_window posts its work to the main thread, so it
 * can be called from that task.
 */
#include "lib/shell.h"

namespace lumbra {

platform::WindowSpec main_window_spec(ShellSettings const& settings, platform::WebViewHooks hooks)
{
    platform::WindowSpec spec;
    spec.label = std::string(MAIN_WINDOW_LABEL);
    spec.title = settings.product_name;
    spec.width = 1440;
    spec.height = 900;
    spec.min_width = 1024;
    spec.min_height = 640;
    spec.visible = false;
    spec.centered = true;
    spec.start_asset = "/index.html";
    spec.icon_rgba = settings.default_window_icon.rgba;
    // Only the width is passed as the size; the default icon has equal width and height.
    spec.icon_size = settings.default_window_icon.width;
    spec.hooks = std::move(hooks);
    return spec;
}

void reveal_main_window(platform::App& app)
{
    app.run_on_main([&app] {
        if (auto* window = app.window(MAIN_WINDOW_LABEL)) {
            window->show();
            window->present();
        }
    });
}

void come_forward(platform::App& app)
{
    auto* window = app.window(MAIN_WINDOW_LABEL);
    if (window && window->is_visible())
        window->present();
}

platform::Result<void> setup_shell(platform::App& app, ShellSettings const& settings, ShellHooks const& hooks)
{
    auto window = app.create_window(main_window_spec(settings, hooks.web_view));
    if (window.is_error())
        return window.release_error();

    app.listen("shell-ready", [&app](platform::Json const&) { reveal_main_window(app); });

    app.tasks().spawn_after(REVEAL_FALLBACK_DELAY, [&app] {
        // Visibility is read on the main thread; when shell-ready has already revealed the window,
        // the fallback does nothing.
        bool visible = app.run_on_main([&app] {
            auto* window = app.window(MAIN_WINDOW_LABEL);
            return window && window->is_visible();
        });
        if (!visible)
            reveal_main_window(app);
    });

    // The update service is optional and is started only after the window and both reveal paths
    // are in place.
    if (hooks.start_update_service)
        hooks.start_update_service(app);
    return {};
}

}
