#pragma once

#include "platform/result.h"
#include "updater/bundle_kind.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::updater {

// What the update client is built from.
struct UpdateClientSettings {
    std::vector<std::string> endpoints; // URL templates, tried in order
    std::string public_key; // Base64 of the minisign public-key file
    std::string current_version; // the running version, SemVer text
    BundleKind bundle_kind { BundleKind::Unknown };
    std::string running_file; // the AppImage file or the running executable
};

// A published version newer than the running one, with everything needed to download and verify it.
struct Update {
    std::string version; // canonical SemVer text, without a leading "v"
    std::string url;
    std::string signature; // Base64 of the minisign signature file
    BundleKind bundle_kind { BundleKind::Unknown };
    std::string running_file;
    std::string public_key;
};

// Called for every chunk of a download body, before the chunk is kept: the chunk's length and the length the
// response announced, if any.
using DownloadChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> announced)>;

// The file the update replaces: the value of APPIMAGE when given (the program runs from an AppImage), otherwise the
// target of `self_link` (the running executable). The error is the operating system's text.
platform::Result<std::string> running_file_path(
    std::optional<std::string_view> appimage, std::string_view self_link = "/proc/self/exe");

// The product token the client sends as User-Agent.
inline constexpr std::string_view UPDATER_USER_AGENT = "lumbra-desktop-updater/0.1.2";

class UpdateClient {
public:
    // Fails with "Updater does not have any endpoints set." when there is no endpoint.
    static platform::Result<UpdateClient> create(UpdateClientSettings settings);

    // Asks the endpoints in order for the manifest. Nothing when there is no newer version (or an endpoint answered
    // 204). Sets SSL_CERT_FILE and SSL_CERT_DIR to the system's store when they are not set. Blocks until done.
    platform::Result<std::optional<Update>> check() const;

    UpdateClientSettings const& settings() const { return m_settings; }

private:
    explicit UpdateClient(UpdateClientSettings settings)
        : m_settings(std::move(settings))
    {
    }

    UpdateClientSettings m_settings;
};

// Downloads the update's file into memory, calling `on_chunk` for every chunk of the body, and verifies its
// signature against the update's public key. Nothing is written to disk. Blocks until done.
platform::Result<std::vector<std::uint8_t>> download_update(
    Update const& update, DownloadChunkCallback const& on_chunk);

// "404 Not Found"; "<unknown status code>" stands in for the phrase of a code without one.
std::string status_with_reason(long status);

}
