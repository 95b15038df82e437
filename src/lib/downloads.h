#pragma once

#include "platform/bridge/sealed_bytes.h"
#include "platform/values/handle.h"
#include "platform/values/result.h"

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

// The name a file gets when nothing better is known.
inline constexpr std::string_view DEFAULT_DOWNLOAD_NAME = "download";

// Numbered names run from "stem (1)ext" to "stem (999)ext".
inline constexpr int MAX_DOWNLOAD_NUMBER = 999;

// The payload of the `download-finished` event.
struct DownloadFinished {
    bool success { false };
    std::optional<std::string> path; // the saved file's path as text; absent when the download failed
};

// {"success": boolean, "path": text or null}, members in that order.
nlohmann::ordered_json to_json(DownloadFinished const&);

// Looks up an environment variable: its raw bytes, or nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The download folder, worked out afresh on every call: `XDG_DOWNLOAD_DIR` when it is non-empty UTF-8; else the
// home folder (`HOME`, or `USERPROFILE` only when `HOME` is unset or not UTF-8) followed by "Downloads" when that
// is a directory (symbolic links followed); else `TMPDIR`, or "/tmp" when it is unset.
std::filesystem::path download_base_dir(EnvironmentLookup const& environment);
// The same, reading the process's environment.
std::filesystem::path download_base_dir();

// A file name split at its last dot; a leading dot does not start an extension. Both parts are UTF-8 text.
struct FileNameParts {
    std::string stem;
    std::string extension; // empty, or a dot followed by what came after it
};
FileNameParts split_file_name(std::string_view name);

// "stem (number)extension".
std::string numbered_file_name(FileNameParts const& parts, int number);

// A path in the download folder that this call created, empty, and holds open for writing.
struct ReservedDownload {
    std::filesystem::path path;
    platform::UniqueFd file;
};

// Reserves a free path for `name` (a single path component) in `base_dir`: the plain name, else the first free
// numbered name. A name is reserved by creating its file exclusively (permission bits 0666 less the umask), so
// nothing that exists is ever opened or overwritten, a symbolic link included, and two concurrent callers never
// get the same path. Fails with the operating system's text when a file cannot be created, and with a Portuguese
// text when the plain name and all numbered names are taken.
platform::Result<ReservedDownload> resolve_download_path(std::string_view name, std::filesystem::path const& base_dir);

// The file name for a download the web engine starts: the text after the last "/" of the proposed destination
// unless that is empty, "." or "..", else the last "/"-segment of the URL's path (given as written, starting with
// "/"; empty or opaque means none) unless that is empty, "." or "..", else "download". Invalid UTF-8 becomes U+FFFD.
std::string download_request_name(std::string_view proposed_destination, std::string_view url_path);

// The file name for a `save_download` call: the last component of `filename` split at "/" only (trailing "/"
// ignored); "download" when that is missing, ".", or "..". Fails when the component holds a NUL byte.
platform::Result<std::string> save_download_name(std::string_view filename);

// A path as text, with bytes that are not UTF-8 replaced by U+FFFD.
std::string path_to_text(std::filesystem::path const& path);

using DownloadFinishedEmitter = std::function<void(DownloadFinished const&)>;

// The body of the `save_download` command: decodes `content` (Base64) before anything touches the disk, writes it
// under a free name in `base_dir`, emits `download-finished` and returns the written path as text. Errors:
// "conteúdo inválido: " followed by the decoder's message, or the operating system's text for a failed write (a
// file created before the failure is left in place). No event is emitted on failure.
platform::Result<std::string> save_download(std::string_view filename, std::string content,
    std::filesystem::path const& base_dir, DownloadFinishedEmitter const& emit);
// The same for the bytes already decoded from the call's Base64 text.
platform::Result<std::string> save_decoded_download(std::string_view filename, std::string_view bytes,
    std::filesystem::path const& base_dir, DownloadFinishedEmitter const& emit);
// The same for bytes already decoded into a sealed memory file: the kernel copies them into the new file, so they
// never pass through the program's memory, and a hole in the memory file costs nothing before it reaches the disk.
platform::Result<std::string> save_download_from_file(std::string_view filename, platform::SealedFile const& bytes,
    std::filesystem::path const& base_dir, DownloadFinishedEmitter const& emit);

}
