#pragma once

#include "platform/values/result.h"
#include "updater/bundle_kind.h"
#include "updater/download_file.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::updater {

// A connection that cannot be made, or a response that stops sending, for this long ends a check or a download.
inline constexpr std::chrono::seconds UPDATE_STALL_TIMEOUT { 60 };
// The largest manifest body read, and the largest update file downloaded.
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = std::uint64_t { 1 } << 20;
inline constexpr std::uint64_t MAX_UPDATE_BYTES = std::uint64_t { 1 } << 30;

// What the update client is built from.
struct UpdateClientSettings {
    std::vector<std::string> endpoints; // URL templates, tried in order
    std::string public_key; // Base64 of the minisign public-key file
    std::string current_version; // the running version, SemVer text
    BundleKind bundle_kind { BundleKind::Unknown };
    std::string running_file; // the AppImage file or the running executable
    std::chrono::seconds stall_timeout { UPDATE_STALL_TIMEOUT };
    std::uint64_t max_update_bytes { MAX_UPDATE_BYTES };
};

// A published version newer than the running one, with everything needed to download and verify it.
struct Update {
    std::string version; // canonical SemVer text, without a leading "v"
    std::string url;
    std::string signature; // Base64 of the minisign signature file
    BundleKind bundle_kind { BundleKind::Unknown };
    std::string running_file;
    std::string public_key;
    std::chrono::seconds stall_timeout { UPDATE_STALL_TIMEOUT };
    std::uint64_t max_update_bytes { MAX_UPDATE_BYTES };
};

// Called for every chunk of a download body, before the chunk is kept: the chunk's length and the length the
// response announced, if any.
using DownloadChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> announced)>;

// The file the update replaces: the value of APPIMAGE when given (the program runs from an AppImage), otherwise the
// executable's path recorded at start-up (`executable`; after an update has replaced the file, /proc/self/exe names
// the old, deleted one). Without either the error is the operating system's text for the missing file.
platform::Result<std::string> running_file_path(std::optional<std::string_view> appimage, std::string_view executable);

// The product token the client sends as User-Agent.
inline constexpr std::string_view UPDATER_USER_AGENT = "lumbra-desktop-updater/0.1.2";

class UpdateClient {
public:
    // Fails with "Updater does not have any endpoints set." when there is no endpoint.
    static platform::Result<UpdateClient> create(UpdateClientSettings settings);

    // Asks the endpoints in order for the manifest. Nothing when there is no newer version (or an endpoint answered
    // 204). A newer version whose download address is not https is refused. Blocks until done.
    platform::Result<std::optional<Update>> check() const;

    UpdateClientSettings const& settings() const { return m_settings; }

private:
    explicit UpdateClient(UpdateClientSettings settings)
        : m_settings(std::move(settings))
    {
    }

    UpdateClientSettings m_settings;
};

// Downloads the update's file into a private temporary file under `temporary_base` (the system's temporary
// directory; "/tmp" when empty), calling `on_chunk` for every chunk of the body, and verifies its signature against
// the update's public key as the bytes arrive. Only a verified file is returned; on any failure the temporary file
// is already gone. Blocks until done.
platform::Result<DownloadedFile> download_update(
    Update const& update, DownloadChunkCallback const& on_chunk, std::string const& temporary_base = {});

// "o arquivo da atualização passa do limite de 1 GiB", with the limit in GiB, MiB or bytes.
std::string update_too_large_message(std::uint64_t limit);

// The error for a download address that is not https.
std::string insecure_download_message(std::string_view url);

// "404 Not Found"; "<unknown status code>" stands in for the phrase of a code without one.
std::string status_with_reason(long status);

}
