#include "lib/downloads.h"

#include "lib/os_error.h"
#include "lib/url/utf8_text.h"
#include "platform/values/base64.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumbra {

static constexpr std::string_view NUL_IN_NAME = "file name contained an unexpected NUL byte";

static bool is_directory_following_links(std::filesystem::path const& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

static std::optional<std::string> utf8_variable(EnvironmentLookup const& environment, std::string_view name)
{
    auto value = environment(name);
    if (!value || !is_valid_utf8(*value))
        return std::nullopt;
    return value;
}

// The text after the last "/", once trailing "/" are set aside.
static std::string_view last_component(std::string_view path)
{
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    auto const slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

static bool is_usable_name(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

// Creates the file only if nothing exists at the path; a dangling symbolic link counts as taken.
static int create_exclusively(std::filesystem::path const& path)
{
    int fd;
    do
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

static platform::Result<void> write_all(int fd, std::string_view bytes)
{
    // In pieces: one write of tens of megabytes into the page cache takes several times as long as the same bytes
    // written a megabyte at a time.
    constexpr std::size_t PIECE = 1024 * 1024;
    while (!bytes.empty()) {
        ssize_t const written = ::write(fd, bytes.data(), std::min(bytes.size(), PIECE));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return platform::Error { os_error_text(errno) };
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Copies `size` bytes from the start of `from` to `to`'s position, in the kernel: nothing of them passes through
// this process's memory, and a hole in the source reads as zeroes without costing a page. The source is read at
// explicit offsets only; its file position belongs to whoever else holds it.
static platform::Result<void> copy_all(int from, std::uint64_t size, int to)
{
    constexpr std::uint64_t PIECE = 1024 * 1024;
    bool ranges = true; // copy_file_range, until it says that these two files need sendfile instead
    off_t offset = 0;
    while (static_cast<std::uint64_t>(offset) < size) {
        auto const piece = static_cast<std::size_t>(std::min(size - static_cast<std::uint64_t>(offset), PIECE));
        ssize_t const copied
            = ranges ? ::copy_file_range(from, &offset, to, nullptr, piece, 0) : ::sendfile(to, from, &offset, piece);
        if (copied < 0) {
            if (errno == EINTR)
                continue;
            if (ranges && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                ranges = false;
                continue;
            }
            return platform::Error { os_error_text(errno) };
        }
        // A source that ends before its size (it cannot, sealed) would otherwise copy nothing for ever.
        if (copied == 0)
            return platform::Error { os_error_text(EIO) };
    }
    return {};
}

nlohmann::ordered_json to_json(DownloadFinished const& event)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["success"] = event.success;
    if (event.path)
        json["path"] = *event.path;
    else
        json["path"] = nullptr;
    return json;
}

std::filesystem::path download_base_dir(EnvironmentLookup const& environment)
{
    if (auto configured = utf8_variable(environment, "XDG_DOWNLOAD_DIR"); configured && !configured->empty())
        return std::filesystem::path(*configured);

    auto home = utf8_variable(environment, "HOME");
    if (!home)
        home = utf8_variable(environment, "USERPROFILE");
    if (home) {
        auto downloads = std::filesystem::path(*home) / "Downloads";
        if (is_directory_following_links(downloads))
            return downloads;
    }

    if (auto temporary = environment("TMPDIR"))
        return std::filesystem::path(*temporary);
    return "/tmp";
}

std::filesystem::path download_base_dir()
{
    return download_base_dir([](std::string_view name) -> std::optional<std::string> {
        char const* value = std::getenv(std::string(name).c_str());
        if (!value)
            return std::nullopt;
        return std::string(value);
    });
}

FileNameParts split_file_name(std::string_view name)
{
    auto const dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return { to_text_lossy(name), {} };
    return { to_text_lossy(name.substr(0, dot)), to_text_lossy(name.substr(dot)) };
}

std::string numbered_file_name(FileNameParts const& parts, int number)
{
    return parts.stem + " (" + std::to_string(number) + ")" + parts.extension;
}

platform::Result<ReservedDownload> resolve_download_path(std::string_view name, std::filesystem::path const& base_dir)
{
    if (name.find('\0') != std::string_view::npos)
        return platform::Error { std::string(NUL_IN_NAME) };

    auto try_reserve = [&](std::filesystem::path path) -> std::optional<platform::Result<ReservedDownload>> {
        int const fd = create_exclusively(path);
        if (fd >= 0)
            return ReservedDownload { std::move(path), platform::UniqueFd(fd) };
        if (errno == EEXIST)
            return std::nullopt;
        return platform::Error { os_error_text(errno) };
    };

    if (auto reserved = try_reserve(base_dir / name))
        return std::move(*reserved);

    auto const parts = split_file_name(name);
    for (int number = 1; number <= MAX_DOWNLOAD_NUMBER; ++number) {
        if (auto reserved = try_reserve(base_dir / numbered_file_name(parts, number)))
            return std::move(*reserved);
    }
    return platform::Error { "não há nome livre para " + to_text_lossy(name) + " na pasta de downloads" };
}

std::string download_request_name(std::string_view proposed_destination, std::string_view url_path)
{
    // A proposal that ends in "/" names a folder, not a file, so it suggests no name.
    auto const proposed = proposed_destination.substr(proposed_destination.rfind('/') + 1);
    if (is_usable_name(proposed))
        return to_text_lossy(proposed);

    if (url_path.starts_with('/')) {
        auto const segment = url_path.substr(url_path.rfind('/') + 1);
        if (is_usable_name(segment))
            return to_text_lossy(segment);
    }
    return std::string(DEFAULT_DOWNLOAD_NAME);
}

platform::Result<std::string> save_download_name(std::string_view filename)
{
    auto const component = last_component(filename);
    if (component.find('\0') != std::string_view::npos)
        return platform::Error { std::string(NUL_IN_NAME) };
    if (!is_usable_name(component))
        return std::string(DEFAULT_DOWNLOAD_NAME);
    return to_text_lossy(component);
}

std::string path_to_text(std::filesystem::path const& path) { return to_text_lossy(path.native()); }

platform::Result<std::string> save_download(std::string_view filename, std::string content,
    std::filesystem::path const& base_dir, DownloadFinishedEmitter const& emit)
{
    // The file's bytes take the place of their Base64 text: a large file is never held twice.
    if (auto decoded = platform::decode_base64_in_place(content); decoded.is_error())
        return platform::Error { "conteúdo inválido: " + decoded.error().message };
    return save_decoded_download(filename, content, base_dir, emit);
}

// Names, reserves and writes the file with `write`, then announces it.
static platform::Result<std::string> save_named(std::string_view filename, std::filesystem::path const& base_dir,
    DownloadFinishedEmitter const& emit, std::function<platform::Result<void>(int fd)> const& write)
{
    auto name = save_download_name(filename);
    if (name.is_error())
        return name.release_error();

    auto reserved = resolve_download_path(name.value(), base_dir);
    if (reserved.is_error())
        return reserved.release_error();

    if (auto written = write(reserved.value().file.get()); written.is_error())
        return written.release_error();
    // A failed close can still mean the data did not reach the disk.
    if (::close(reserved.value().file.release()) != 0 && errno != EINTR)
        return platform::Error { os_error_text(errno) };

    auto text = path_to_text(reserved.value().path);
    if (emit)
        emit(DownloadFinished { true, text });
    return text;
}

platform::Result<std::string> save_decoded_download(std::string_view filename, std::string_view bytes,
    std::filesystem::path const& base_dir, DownloadFinishedEmitter const& emit)
{
    return save_named(filename, base_dir, emit, [bytes](int fd) { return write_all(fd, bytes); });
}

platform::Result<std::string> save_download_from_file(std::string_view filename, platform::SealedFile const& bytes,
    std::filesystem::path const& base_dir, DownloadFinishedEmitter const& emit)
{
    return save_named(filename, base_dir, emit, [&bytes](int fd) { return copy_all(bytes.fd.get(), bytes.size, fd); });
}

}
