/*
 * Exposes the updater to the page. A script installs a frozen api.updater object whose methods
 * send updater:check, updater:download, updater:install and updater:download_and_install through
 * the bridge, and the facility's operations answer them. A shared State holds the service and a
 * table of checked updates keyed by increasing ids; check fills the table, and the other three
 * operations take an id that check returned. Blocking work runs on the task pool, and changes to
 * the table are made on the main thread. install needs an earlier download of the same id, while
 * download_and_install hands the update to the service in a single job.
 */
#include "updater/facility.h"

#include <map>

namespace lumbra::updater {

using platform::Json;

namespace {

// Returns early, leaving the page untouched, when either window.__API__ or window.__BRIDGE__ is
// absent.
constexpr std::string_view UPDATER_API_SCRIPT = R"JS((() => {
  const api = window.__API__, bridge = window.__BRIDGE__;
  if (!api || !bridge) return;
  api.updater = Object.freeze({
    check: () => bridge.invoke('updater:check', {}),
    download: (rid) => bridge.invoke('updater:download', { rid }),
    install: (rid) => bridge.invoke('updater:install', { rid }),
    downloadAndInstall: (rid) => bridge.invoke('updater:download_and_install', { rid }),
  });
})();
)JS";

// A checked update and, once downloaded, its verified file. An entry goes when its update has been installed or when a
// later check replaces the table; a job still running keeps its own reference to the file until it ends.
struct Pending {
    Update update;
    std::shared_ptr<DownloadedFile const> file;
};

// Lives on the main thread: every read and write of the table happens there.
struct State {
    std::shared_ptr<UpdateService> service;
    std::map<std::uint64_t, Pending> pending;
    // Only grows, so no two updates in one State share an id.
    std::uint64_t last_id { 0 };
};

std::optional<std::uint64_t> update_id(platform::Invocation& call, State& state)
{
    // A missing rid, one that is not an unsigned number, or one the table does not hold is
    // rejected here and yields nothing, so callers simply return.
    auto rid = call.args.find("rid");
    if (rid == call.args.end() || !rid->is_number_unsigned()) {
        call.responder.reject(platform::argument_error_text(
            call.name, "rid", rid == call.args.end() ? "the member is missing" : "expected a non-negative integer"));
        return std::nullopt;
    }
    auto id = rid->get<std::uint64_t>();
    if (!state.pending.contains(id)) {
        call.responder.reject("no checked update has the id " + std::to_string(id));
        return std::nullopt;
    }
    return id;
}

// Drops an installed update and its file; called from the job's thread.
void forget(platform::App& app, std::shared_ptr<State> const& state, std::uint64_t id)
{
    // The erase is posted rather than done here because the table is touched only on the main
    // thread.
    app.post_to_main([state, id] { state->pending.erase(id); });
}

// Runs the blocking job off the main thread, then answers with its result.
void answer_later(platform::App& app, platform::Invocation& call, std::function<platform::Result<Json>()> job)
{
    // The responder is moved into a shared_ptr so the completion callback can own it; an empty
    // result means the job ended without producing one.
    auto responder = std::make_shared<platform::Responder>(std::move(call.responder));
    app.tasks().run_blocking<platform::Result<Json>>(
        std::move(job), [responder](std::optional<platform::Result<Json>> result) {
            if (!result)
                return responder->reject("the update operation ended abnormally");
            if (result->is_error())
                return responder->reject(result->error().message);
            responder->resolve(result->release_value());
        });
}

}

platform::Facility updater_facility(std::shared_ptr<UpdateService> const& service)
{
    auto state = std::make_shared<State>();
    state->service = service;
    platform::Facility facility { "updater", std::string(UPDATER_API_SCRIPT), {}, {} };

    facility.operations["check"] = [state](platform::App& app, platform::Invocation& call) {
        auto service = state->service;
        auto responder = std::make_shared<platform::Responder>(std::move(call.responder));
        app.tasks().run_blocking<platform::Result<std::optional<Update>>>(
            [service]() -> platform::Result<std::optional<Update>> {
                auto client = service->obtain_client();
                if (client.is_error())
                    return client.release_error();
                return client.value().check();
            },
            [state, responder, &app](std::optional<platform::Result<std::optional<Update>>> result) {
                if (!result || result->is_error())
                    return responder->reject(result ? result->error().message : "the check ended abnormally");
                auto found = result->release_value();
                app.post_to_main([state, responder, found = std::move(found)]() mutable {
                    // A newer check replaces what earlier ones found, and the files they downloaded.
                    state->pending.clear();
                    if (!found)
                        return responder->resolve(nullptr);
                    auto update = std::move(*found);
                    // Example: the first check answers rid 1; a second check erases entry 1 and
                    // answers rid 2, so a stale rid 1 is then rejected by update_id.
                    auto id = ++state->last_id;
                    Json answer = Json::object({ { "rid", id }, { "version", update.version } });
                    state->pending[id] = Pending { std::move(update), nullptr };
                    responder->resolve(std::move(answer));
                });
            });
    };
    facility.operations["download"] = [state](platform::App& app, platform::Invocation& call) {
        auto id = update_id(call, *state);
        if (!id)
            return;
        // The update is copied while still on the main thread, so the job never reads the table.
        auto update = state->pending[*id].update;
        auto service = state->service;
        answer_later(app, call, [service, update, state, id = *id, &app]() -> platform::Result<Json> {
            auto file = service->download_exclusively(update);
            if (file.is_error())
                return file.release_error();
            auto kept = std::make_shared<DownloadedFile const>(file.release_value());
            // The file is stored only if the entry still exists. When a later check has cleared
            // the entry, kept is the last owner, and the file and its directory are removed when
            // the job returns.
            app.run_on_main([&] {
                if (auto it = state->pending.find(id); it != state->pending.end())
                    it->second.file = kept;
            });
            return Json(nullptr);
        });
    };
    facility.operations["install"] = [state](platform::App& app, platform::Invocation& call) {
        auto id = update_id(call, *state);
        if (!id)
            return;
        auto pending = state->pending[*id];
        // Rejected at once, without starting a job, when no download has stored a file for this
        // id.
        if (!pending.file)
            return call.responder.reject("the update has not been downloaded");
        auto service = state->service;
        answer_later(app, call, [service, pending, state, id = *id, &app]() -> platform::Result<Json> {
            auto installed = service->install_downloaded(pending.update, *pending.file);
            if (installed.is_error())
                return installed.release_error();
            // The entry is dropped only after a successful install; after a failure it stays under
            // the same rid.
            forget(app, state, id);
            return Json(nullptr);
        });
    };
    facility.operations["download_and_install"] = [state](platform::App& app, platform::Invocation& call) {
        auto id = update_id(call, *state);
        if (!id)
            return;
        // Unlike install, this needs no earlier download, and any file stored for the entry is not
        // used.
        auto update = state->pending[*id].update;
        auto service = state->service;
        answer_later(app, call, [service, update, state, id = *id, &app]() -> platform::Result<Json> {
            auto installed = service->install_update_exclusively(update);
            if (installed.is_error())
                return installed.release_error();
            forget(app, state, id);
            return Json(nullptr);
        });
    };
    return facility;
}

}
