/*
 * Runs the update flow: a delayed background check after start, an on-demand check from pages, and
 * the download-and-install run that both share. Every run passes through begin_run, which sets an
 * atomic flag and hands back a guard whose deleter clears it, so at most one download or install
 * is active at a time. run_install either joins an active run by returning success or refuses with
 * RUN_ACTIVE. Progress, success and failure reach pages as "update-status" events, and a
 * successful install ends with a restart dialog. start() must run first, because every path uses
 * m_app, and shared_from_this needs the service to be owned by a shared_ptr.
 */
#include "updater/service.h"
#include "updater/content_length.h"
#include "updater/install.h"

#include "platform/desktop/process.h"

#include <cstdio>
#include <cstdlib>

namespace lumbra::updater {

using platform::Json;

Json downloading_status(std::optional<double> progress)
{
    // The progress member is JSON null when no fraction is given.
    return Json::object({ { "status", "downloading" }, { "progress", progress ? Json(*progress) : Json(nullptr) } });
}

Json ready_status(std::string const& version)
{
    return Json::object({ { "status", "ready" }, { "version", version } });
}

Json failed_status(std::string const& message)
{
    return Json::object({ { "status", "failed" }, { "message", message } });
}

std::string ready_dialog_message(std::string const& version)
{
    return "A versão " + version + " do Lumbra foi instalada e passa a valer no próximo início.";
}

platform::Result<UpdateClient> client_from_settings(
    std::vector<std::string> const& endpoints, std::string const& public_key, std::string const& version)
{
    // APPIMAGE, when set, is passed along with the executable path so running_file_path can pick
    // the running file; its error ends client creation.
    auto const* appimage = std::getenv("APPIMAGE");
    auto running_file = running_file_path(
        appimage ? std::optional<std::string_view>(appimage) : std::nullopt, platform::executable_path());
    if (running_file.is_error())
        return running_file.release_error();
    return UpdateClient::create(
        UpdateClientSettings { endpoints, public_key, version, current_bundle_kind(), running_file.release_value() });
}

UpdateService::UpdateService(ObtainClient obtain_client)
    : m_obtain_client(std::move(obtain_client))
{
}

void UpdateService::start(platform::App& app)
{
    m_app = &app;
    // The lambdas hold `self`, which keeps the service alive through the delay and the blocking
    // task even if its owner lets go.
    auto self = shared_from_this();
    m_app->tasks().spawn_after(UPDATE_CHECK_DELAY, [self] {
        // The delayed callback only moves the work to the blocking pool, since checking and
        // installing both block.
        self->m_app->tasks().submit_blocking([self] {
            auto client = self->obtain_client();
            if (client.is_error())
                return self->report_update_failure(client.error().message);
            auto found = client.value().check();
            if (found.is_error())
                return self->report_update_failure(found.error().message);
            // Finding no update is silent: no event is emitted.
            if (!found.value())
                return;
            // The background run uses the joining install, so if a page already started a run,
            // this one returns at once and reports nothing.
            if (auto installed = self->install_update(*found.value()); installed.is_error())
                self->report_update_failure(installed.error().message);
        });
    });
}

UpdateCheck UpdateService::check_for_updates()
{
    auto client = obtain_client();
    if (client.is_error())
        return { std::nullopt, client.error().message };
    auto found = client.value().check();
    if (found.is_error())
        return { std::nullopt, found.error().message };
    if (!found.value())
        return {};
    // `version` is copied out before `update` is moved into the task, which outlives this call.
    auto update = *found.value();
    auto version = update.version;
    auto self = shared_from_this();
    m_app->tasks().submit_blocking([self, update = std::move(update)] {
        if (auto installed = self->install_update(update); installed.is_error())
            self->report_update_failure(installed.error().message);
    });
    // The answer returns once the task is queued; install errors arrive later as failed
    // "update-status" events, not here.
    return { version, std::nullopt };
}

platform::Result<void> UpdateService::install_update(Update const& update)
{
    return run_install(update, Overlap::Join);
}

platform::Result<void> UpdateService::install_update_exclusively(Update const& update)
{
    return run_install(update, Overlap::Refuse);
}

platform::Result<DownloadedFile> UpdateService::download(Update const& update)
{
    // The callback captures `received` by reference, so it is valid only while this call runs. It
    // sums chunk sizes: after chunks of 4096 and 1000 bytes, received is 5096.
    std::uint64_t received = 0;
    return download_update(
        update,
        [this, &received](std::size_t chunk, std::optional<std::uint64_t> announced) {
            received += chunk;
            m_app->emit("update-status", downloading_status(download_progress(received, announced)));
        },
        install_environment_from_process().tmpdir.value_or(""));
}

platform::Result<void> UpdateService::install_file(Update const& update, DownloadedFile const& file)
{
    return updater::install_update(
        InstallRequest { update.bundle_kind, update.running_file, file.path(), install_environment_from_process() });
}

static constexpr std::string_view RUN_ACTIVE = "uma atualização já está sendo baixada ou instalada";

std::optional<std::shared_ptr<void>> UpdateService::begin_run()
{
    // exchange returns the previous value, so of two concurrent callers exactly one sees false and
    // goes on.
    if (m_installing.exchange(true))
        return std::nullopt;
    // The shared_ptr owns no object and exists only for its deleter, which clears the flag when
    // the last copy goes, on any return path. Capturing self keeps the service alive until then.
    return std::shared_ptr<void>(nullptr, [self = shared_from_this()](void*) { self->m_installing = false; });
}

platform::Result<DownloadedFile> UpdateService::download_exclusively(Update const& update)
{
    auto run = begin_run();
    if (!run)
        return platform::Error { std::string(RUN_ACTIVE) };
    // `run` stays in scope through the download, so the flag is cleared only after the download
    // ends.
    return download(update);
}

platform::Result<void> UpdateService::install_downloaded(Update const& update, DownloadedFile const& file)
{
    auto run = begin_run();
    if (!run)
        return platform::Error { std::string(RUN_ACTIVE) };
    return install_file(update, file);
}

platform::Result<void> UpdateService::run_install(Update const& update, Overlap overlap)
{
    auto run = begin_run();
    if (!run) {
        // Joining reports success without waiting; the active run emits the events that pages see.
        if (overlap == Overlap::Join)
            return {};
        return platform::Error { std::string(RUN_ACTIVE) };
    }

    auto version = update.version;
    auto file = download(update);
    if (file.is_error())
        return file.release_error();
    // "ready" and the restart offer follow only when both download and install succeed; the guard
    // is released when this returns.
    if (auto installed = install_file(update, file.value()); installed.is_error())
        return installed;
    m_app->emit("update-status", ready_status(version));
    offer_restart(version);
    return {};
}

void UpdateService::offer_restart(std::string const& version)
{
    platform::MessageDialogSpec dialog;
    dialog.title = "Atualização pronta";
    dialog.message = ready_dialog_message(version);
    dialog.kind = platform::MessageKind::Info;
    dialog.buttons = platform::MessageButtons::Custom;
    dialog.ok_label = "Reiniciar agora";
    dialog.cancel_label = "Depois";
    auto& app = *m_app;
    // The callback captures the app by reference, so the app must outlive the dialog. A restart
    // happens only through the ok button.
    app.message_dialog(std::move(dialog), [&app](bool restart) {
        if (restart)
            app.restart();
    });
}

void UpdateService::report_update_failure(std::string const& message)
{
    // Failures go both to stderr, flushed at once, and to pages as a failed status.
    std::fprintf(stderr, "[updater] atualização não aplicada: %s\n", message.c_str());
    std::fflush(stderr);
    m_app->emit("update-status", failed_status(message));
}

}
