/*
 * Builds the opener facility from its page script, its link-click script and two operations.
 * open_url checks the url argument against the scope predicate and starts the handler on the
 * calling thread. reveal_item_in_dir runs the reveal as a blocking task and answers from that
 * task's completion callback.
 */
#include "platform/desktop/opener_facility.h"
#include "platform/desktop/opener.h"
#include "platform/desktop/opener_scripts.h"

namespace platform {

Facility opener_facility(std::function<bool(std::string_view url)> scope_allows)
{
    Facility facility { "opener", std::string(OPENER_PAGE_SCRIPT), { std::string(LINK_CLICK_SCRIPT) }, {} };
    facility.operations["open_url"] = [scope_allows = std::move(scope_allows)](App&, Invocation& call) {
        auto url = string_argument(call, "url");
        if (url.is_error())
            return call.responder.reject(url.error().message);
        // An empty predicate refuses every URL.
        if (!scope_allows || !scope_allows(url.value()))
            return call.responder.reject("the URL " + url.value() + " is not allowed by the opener's scope");
        // The handler's own outcome is not waited for; only a failure to start it is reported.
        auto opened = open_url_detached(url.value());
        if (opened.is_error())
            return call.responder.reject(opened.error().message);
        call.responder.resolve(nullptr);
    };
    facility.operations["reveal_item_in_dir"] = [](App& app, Invocation& call) {
        auto path = string_argument(call, "path");
        if (path.is_error())
            return call.responder.reject(path.error().message);
        // Asking the file manager may wait for it to start: never on the main thread.
        auto responder = std::make_shared<Responder>(std::move(call.responder));
        app.tasks().run_blocking<Result<void>>([path = path.release_value()] { return reveal_item_in_dir(path); },
            [responder](std::optional<Result<void>> revealed) {
                // An empty optional means the task gave no result, and the call is rejected with a
                // general message.
                if (revealed && !revealed->is_error())
                    responder->resolve(nullptr);
                else
                    responder->reject(revealed ? revealed->error().message : "the item could not be revealed");
            });
    };
    return facility;
}

}
