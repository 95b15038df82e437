#pragma once

#include "lib/commands.h"
#include "platform/app.h"
#include "updater/update_client.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace lumbra::updater {

inline constexpr auto UPDATE_CHECK_DELAY = std::chrono::seconds(30);

// The payloads of `update-status`: "status" first, then one member with the stage's detail.
platform::Json downloading_status(std::optional<double> progress);
platform::Json ready_status(std::string const& version);
platform::Json failed_status(std::string const& message);

// The text of the restart offer after an installation.
std::string ready_dialog_message(std::string const& version);

// Checks, downloads, verifies and installs updates, and tells the pages with `update-status`.
// Install runs never overlap: a run asked for while another downloads or installs joins it (its events serve
// every page) instead of replacing the same file a second time.
class UpdateService : public std::enable_shared_from_this<UpdateService> {
public:
    using ObtainClient = std::function<platform::Result<UpdateClient>()>;

    explicit UpdateService(ObtainClient);

    // Binds the service to the running application and starts the background run: UPDATE_CHECK_DELAY after now,
    // one check and, when an update is found, its installation. Returns at once. Called once, before any page call.
    void start(platform::App&);

    // The check_for_updates command; blocks, so it runs on the pool for blocking work. A found update is
    // installed by a new task that outlives the answer.
    UpdateCheck check_for_updates();

    // One install run. Returns the error that ended it; joining an active run succeeds at once.
    platform::Result<void> install_update(Update const&);
    // Refused with a text instead of joining, for callers that need the outcome of their own run.
    platform::Result<void> install_update_exclusively(Update const&);

    platform::Result<UpdateClient> obtain_client() const { return m_obtain_client(); }
    // Downloads and verifies the update's file; refused while another run is active.
    platform::Result<DownloadedFile> download_exclusively(Update const&);
    // Installs a file downloaded earlier; refused while another run is active.
    platform::Result<void> install_downloaded(Update const&, DownloadedFile const&);

    void report_update_failure(std::string const& message);

private:
    enum class Overlap { Join, Refuse };
    platform::Result<void> run_install(Update const&, Overlap);
    platform::Result<DownloadedFile> download(Update const&);
    platform::Result<void> install_file(Update const&, DownloadedFile const&);
    // Marks a run as active until the returned guard goes; nothing when one already is.
    std::optional<std::shared_ptr<void>> begin_run();
    void offer_restart(std::string const& version);

    platform::App* m_app { nullptr };
    ObtainClient m_obtain_client;
    std::atomic<bool> m_installing { false };
};

// The update client built from the compiled-in settings and the running file.
platform::Result<UpdateClient> client_from_settings(
    std::vector<std::string> const& endpoints, std::string const& public_key, std::string const& version);

}
