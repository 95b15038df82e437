/*
 * Dispatches the page's named commands to the program's services and settles each through the
 * call's responder. Commands that finish later move the responder into a shared pointer so that
 * callbacks run after this returns can still settle it. Blocking work runs on the app's pool for
 * blocking work. A missing service gives a false answer, an update check with both members null,
 * or a rejection.
 */
#include "lib/commands.h"
#include "lib/settings.h"

#include <memory>

namespace lumbra {

platform::Json to_json(UpdateCheck const& check)
{
    // Member order matters to the page: "available" first.
    auto optional_text
        = [](std::optional<std::string> const& text) { return text ? platform::Json(*text) : platform::Json(nullptr); };
    return platform::Json::object(
        { { "available", optional_text(check.available) }, { "error", optional_text(check.error) } });
}

std::string app_url(std::string_view origin)
{
    while (!origin.empty() && origin.back() == '/')
        origin.remove_suffix(1);
    return std::string(origin) + "/login";
}

bool handle_app_command(CommandServices const& services, platform::App& app, platform::Invocation& call)
{
    auto const& name = call.name;
    if (name == "app_url") {
        call.responder.resolve(app_url(APP_ORIGIN));
        return true;
    }
    if (name == "app_version") {
        call.responder.resolve(app.info().version);
        return true;
    }
    if (name == "app_reachable") {
        auto responder = std::make_shared<platform::Responder>(std::move(call.responder));
        // The early probe is tried first; when it takes the call, it answers at once or when its
        // own probe ends.
        if (services.early_probe && services.early_probe->take(responder))
            return true;
        auto probe = services.probe_reachable;
        // The lambdas hold app by reference, so it must outlive them; a missing probe, or blocking
        // work that yields no result, answers false.
        app.tasks().spawn([&app, responder, probe] {
            app.tasks().run_blocking<bool>([probe] { return probe && probe(APP_ORIGIN); },
                [responder](std::optional<bool> reachable) { responder->resolve(reachable.value_or(false)); });
        });
        return true;
    }
    if (name == "save_download") {
        auto filename = platform::string_argument(call, "filename");
        if (filename.is_error()) {
            call.responder.reject(filename.error().message);
            return true;
        }
        auto content = platform::take_base64_argument(call, "content");
        if (content.is_error()) {
            call.responder.reject(content.error().message);
            return true;
        }
        // Both arguments are checked before the service's presence, so a malformed call gets its
        // own message even when saving is unavailable.
        if (!services.save_download) {
            call.responder.reject("save_download não está disponível");
            return true;
        }
        auto saved = services.save_download(app, filename.value(), content.release_value());
        if (saved.is_error())
            call.responder.reject(saved.error().message);
        else
            call.responder.resolve(saved.release_value());
        return true;
    }
    if (name == "check_for_updates") {
        auto responder = std::make_shared<platform::Responder>(std::move(call.responder));
        auto check = services.check_for_updates;
        app.tasks().spawn([&app, responder, check] {
            app.tasks().run_blocking<UpdateCheck>([check] { return check ? check() : UpdateCheck {}; },
                [responder](std::optional<UpdateCheck> result) {
                    // A result that never came becomes an answer with available null and an error
                    // text.
                    responder->resolve(to_json(
                        result.value_or(UpdateCheck { std::nullopt, "a verificação terminou de forma anormal" })));
                });
        });
        return true;
    }
    if (name == "restart") {
        // Once the new instance runs, the page's promise stays unsettled and this process ends the way every exit
        // does, after an installation in progress. When it could not be started, this one stays and the call is
        // rejected with the reason.
        auto responder = std::make_shared<platform::Responder>(std::move(call.responder));
        app.restart([responder](platform::Result<void> const& started) {
            if (started.is_error())
                responder->reject(started.error().message);
            else
                responder->abandon();
        });
        return true;
    }
    return false;
}

}
