#include "updater/install.h"

#include "platform/desktop/process.h"
#include "platform/values/handle.h"
#include "updater/install_files.h"
#include "updater/install_process.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace lumbra::updater {

namespace {

// The random part is filled in by mkdtemp.
constexpr std::string_view TEMPORARY_DIRECTORY_TEMPLATE = "lumbra-update-XXXXXX";
constexpr std::string_view PASSWORD_TITLE_OPTION = "--title=Authentication Required";
constexpr std::string_view PASSWORD_PROMPT = "Enter your password to install the update:";
constexpr std::string_view BACKUP_NAME = "current_app.AppImage";
constexpr std::string_view NEW_FILE_NAME = "new_app.AppImage";
// An installation in progress holds the process's exit at most this long.
constexpr auto EXIT_WAIT = std::chrono::seconds(5);
constexpr std::string_view APPIMAGE_EXTENSION = "AppImage";

constexpr std::string_view DEB_SIGNATURE = "!<arch>\ndebian-binary";
constexpr std::uint8_t RPM_MAGIC[] = { 0xED, 0xAB, 0xEE, 0xDB };
constexpr std::size_t RPM_MINIMUM_SIZE = 97;
constexpr std::uint8_t GZIP_MAGIC[] = { 0x1F, 0x8B, 0x08 };

struct PackageTool {
    std::string tool;
    std::string option;
    std::string file_name;
};

std::optional<PackageTool> package_tool(BundleKind kind)
{
    switch (kind) {
    case BundleKind::Deb:
        return PackageTool { "dpkg", "-i", "package.deb" };
    case BundleKind::Rpm:
        return PackageTool { "rpm", "-U", "package.rpm" };
    case BundleKind::Unknown:
    case BundleKind::AppImage:
    case BundleKind::Msi:
    case BundleKind::Nsis:
        break;
    }
    return std::nullopt;
}

bool starts_with(std::span<std::uint8_t const> bytes, std::span<std::uint8_t const> prefix)
{
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

bool non_empty(std::optional<std::string> const& value) { return value && !value->empty(); }

// A directory created for one installation; it goes away with everything in it when the object does.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(std::string path)
        : m_path(std::move(path))
    {
    }
    TemporaryDirectory(TemporaryDirectory&& other) noexcept
        : m_path(std::exchange(other.m_path, {}))
    {
    }
    TemporaryDirectory& operator=(TemporaryDirectory&&) = delete;
    ~TemporaryDirectory()
    {
        if (!m_path.empty())
            remove_directory_tree(m_path);
    }

    std::string const& path() const { return m_path; }
    // Leaves the directory in place when the object goes.
    void keep() { m_path.clear(); }

private:
    std::string m_path;
};

platform::Result<TemporaryDirectory> create_temporary_directory(std::string const& base)
{
    std::string path = base;
    if (path.empty() || path.back() != '/')
        path += '/';
    path += TEMPORARY_DIRECTORY_TEMPLATE;
    if (!::mkdtemp(path.data()))
        return os_error(errno);
    return TemporaryDirectory(std::move(path));
}

platform::Error message(std::string_view text) { return platform::Error { std::string(text) }; }

// Asks with zenity, then with kdialog when zenity cannot be started or does not exit with status 0. The answer is
// left in the buffer; an empty buffer means no password was given.
void ask_for_password(std::optional<std::string> const& search_path, SecretBuffer& answer)
{
    {
        SecretBuffer output;
        auto run = run_program(
            { "zenity", "--password", std::string(PASSWORD_TITLE_OPTION), "--text=" + std::string(PASSWORD_PROMPT) },
            search_path, { .input = std::nullopt, .output = &output });
        if (!run.is_error() && run.value().succeeded) {
            answer.append(trim_white_space(output.bytes()));
            return;
        }
    }
    SecretBuffer output;
    auto run = run_program({ "kdialog", "--password", std::string(PASSWORD_PROMPT) }, search_path,
        { .input = std::nullopt, .output = &output });
    if (!run.is_error() && run.value().succeeded)
        answer.append(trim_white_space(output.bytes()));
}

// The outcome of a sudo attempt: an error when sudo could not be started or run, otherwise whether it succeeded.
platform::Result<bool> run_sudo(platform::Result<ProgramRun> run)
{
    if (run.is_error())
        return run.release_error();
    if (!run.value().started)
        return os_error(run.value().start_error);
    return run.value().succeeded;
}

// The verified file, opened for reading.
platform::Result<platform::UniqueFd> open_download(std::string const& path)
{
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return os_error(errno);
    return platform::UniqueFd(fd);
}

// Up to `count` bytes from the start of the file.
std::vector<std::uint8_t> read_head(int fd, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    std::size_t got = 0;
    while (got < count) {
        ssize_t read = ::pread(fd, bytes.data() + got, count - got, static_cast<off_t>(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    bytes.resize(got);
    return bytes;
}

// Enough of a file's start to tell its kind (see is_accepted_package and the gzip magic).
constexpr std::size_t HEAD_BYTES = 128;

// Puts the package file at `path`: a second name of the downloaded file when both lie on one file system, otherwise a
// copy.
platform::Result<void> place_package(std::string const& download, int fd, std::string const& path)
{
    if (::link(download.c_str(), path.c_str()) == 0)
        return {};
    return copy_to_new_file(path, fd, 0600);
}

platform::Result<void> install_with_package_manager(InstallRequest const& request, PackageTool const& tool)
{
    auto opened = open_download(request.file);
    if (opened.is_error())
        return opened.release_error();
    int const fd = opened.value().get();
    if (!is_accepted_package(request.bundle_kind, read_head(fd, HEAD_BYTES)))
        return message("invalid updater binary format");

    std::optional<TemporaryDirectory> directory;
    std::string package;
    for (auto const& base : install_base_directories(request.environment, request.running_file)) {
        auto created = create_temporary_directory(base);
        if (created.is_error())
            continue;
        TemporaryDirectory candidate = created.release_value();
        std::string path = candidate.path() + "/" + tool.file_name;
        if (place_package(request.file, fd, path).is_error())
            continue;
        directory.emplace(std::move(candidate));
        package = std::move(path);
        break;
    }
    if (!directory)
        return message("failed to create temporary directory");

    auto const& search_path = request.environment.path;

    auto elevated = run_program({ "pkexec", tool.tool, tool.option, package }, search_path);
    if (elevated.is_error())
        return elevated.release_error();
    if (elevated.value().succeeded)
        return {};

    {
        SecretBuffer password;
        ask_for_password(search_path, password);
        if (password.size() > 0) {
            SecretBuffer input;
            input.append(password.bytes());
            input.append(std::span<char const>("\n", 1));
            auto with_password = run_sudo(run_program({ "sudo", "-S", tool.tool, tool.option, package }, search_path,
                { .input = input.bytes(), .output = nullptr }));
            if (with_password.is_error())
                return with_password.release_error();
            if (with_password.value())
                return {};
        }
    }

    auto plain = run_sudo(run_program({ "sudo", tool.tool, tool.option, package }, search_path));
    if (plain.is_error())
        return plain.release_error();
    if (plain.value())
        return {};
    return message("Failed to install package");
}

bool has_appimage_extension(std::string_view name)
{
    std::string_view file_name = name.substr(name.rfind('/') + 1);
    std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    return file_name.substr(dot + 1) == APPIMAGE_EXTENSION;
}

platform::Error archive_error(archive* reader)
{
    char const* text = ::archive_error_string(reader);
    if (text)
        return platform::Error { text };
    int number = ::archive_errno(reader);
    return os_error(number != 0 ? number : EIO);
}

platform::Result<void> unpack_entry(archive* reader, std::string const& destination, mode_t mode)
{
    auto created = NewFile::create(destination);
    if (created.is_error())
        return created.release_error();
    NewFile file = created.release_value();
    std::uint8_t buffer[64 * 1024];
    while (true) {
        la_ssize_t count = ::archive_read_data(reader, buffer, sizeof(buffer));
        if (count == 0)
            break;
        if (count < 0)
            return archive_error(reader);
        if (auto written = file.write({ buffer, static_cast<std::size_t>(count) }); written.is_error())
            return written;
    }
    return file.finish(mode);
}

// Unpacks the first regular file whose name has the extension AppImage, with the given permission bits (those of the
// file it replaces: the entry's own may be anything, 0 included). Entries whose header cannot be read are passed
// over; a corrupt stream ends the search.
platform::Result<void> unpack_appimage(int fd, std::string const& destination, mode_t mode)
{
    platform::Handle<archive, ::archive_read_free> reader(::archive_read_new());
    if (!reader)
        return os_error(ENOMEM);
    ::archive_read_support_filter_gzip(reader.get());
    ::archive_read_support_format_tar(reader.get());
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return os_error(errno);
    if (::archive_read_open_fd(reader.get(), fd, 64 * 1024) != ARCHIVE_OK)
        return archive_error(reader.get());

    constexpr int MAX_RETRIES = 16;
    int retries = 0;
    while (true) {
        archive_entry* entry = nullptr;
        int status = ::archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF || status == ARCHIVE_FATAL)
            break;
        if (status == ARCHIVE_RETRY) {
            if (++retries > MAX_RETRIES)
                break;
            continue;
        }
        retries = 0;
        char const* name = ::archive_entry_pathname(entry);
        if (!name || ::archive_entry_filetype(entry) != AE_IFREG || !has_appimage_extension(name))
            continue;
        return unpack_entry(reader.get(), destination, mode);
    }
    return message("binary for the current target not found in the archive");
}

// Flushes the directory entry of a renamed file; failures are ignored, the rename itself has happened.
void sync_directory(std::string const& file)
{
    auto parent = std::filesystem::path(file).parent_path();
    int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

constexpr std::size_t GZIP_HEAD = sizeof(GZIP_MAGIC);

platform::Result<void> replace_running_file(InstallRequest const& request)
{
    // A path that is a symbolic link (a link in ~/bin to the AppImage in ~/Applications) keeps being one: the file it
    // leads to is the one replaced, and the temporary directory is sought beside that file.
    char* resolved = ::realpath(request.running_file.c_str(), nullptr);
    if (!resolved)
        return os_error(errno);
    std::string const running_file = resolved;
    std::free(resolved);
    struct stat running;
    if (::stat(running_file.c_str(), &running) != 0)
        return os_error(errno);

    std::optional<TemporaryDirectory> directory;
    for (auto const& base : install_base_directories(request.environment, running_file)) {
        auto created = create_temporary_directory(base);
        if (created.is_error())
            return created.release_error();
        TemporaryDirectory candidate = created.release_value();
        struct stat info;
        if (::stat(candidate.path().c_str(), &info) != 0)
            return os_error(errno);
        if (info.st_dev != running.st_dev)
            continue;
        directory.emplace(std::move(candidate));
        break;
    }
    if (!directory)
        return message("temp directory is not on the same mount point as the AppImage");
    if (::chmod(directory->path().c_str(), 0700) != 0)
        return os_error(errno);

    auto opened = open_download(request.file);
    if (opened.is_error())
        return opened.release_error();
    int const fd = opened.value().get();

    // The exit of the process waits while the new file is written and renamed into place.
    platform::ExitGuard guard(EXIT_WAIT);

    // The new file is written in full and flushed on the running file's file system before it takes the path.
    mode_t const mode = running.st_mode & 07777;
    std::string const fresh = directory->path() + "/" + std::string(NEW_FILE_NAME);
    auto written = starts_with(read_head(fd, GZIP_HEAD), GZIP_MAGIC) ? unpack_appimage(fd, fresh, mode)
                                                                     : copy_to_new_file(fresh, fd, mode);
    if (written.is_error())
        return written;

    // The backup is a second name of the old file, so the path keeps naming it until the rename below replaces it in
    // one step. A file system without hard links gets the old file moved aside instead.
    std::string const backup = directory->path() + "/" + std::string(BACKUP_NAME);
    bool const linked = ::link(running_file.c_str(), backup.c_str()) == 0;
    if (!linked && ::rename(running_file.c_str(), backup.c_str()) != 0)
        return os_error(errno);
    if (::rename(fresh.c_str(), running_file.c_str()) != 0) {
        auto failed = os_error(errno);
        if (!linked && ::rename(backup.c_str(), running_file.c_str()) != 0) {
            auto kept = os_error(errno);
            directory->keep();
            return platform::Error { kept.message + "; o arquivo anterior ficou em " + backup };
        }
        return failed;
    }
    sync_directory(running_file);
    return {};
}

} // namespace

InstallEnvironment install_environment_from_process()
{
    auto read = [](char const* name) -> std::optional<std::string> {
        char const* value = std::getenv(name);
        if (!value)
            return std::nullopt;
        return std::string(value);
    };
    return { read("TMPDIR"), read("XDG_CACHE_HOME"), read("HOME"), read("PATH") };
}

std::vector<std::string> install_base_directories(InstallEnvironment const& environment, std::string_view running_file)
{
    std::vector<std::string> directories;
    directories.push_back(non_empty(environment.tmpdir) ? *environment.tmpdir : "/tmp");
    // A relative XDG_CACHE_HOME is invalid and counts as unset.
    if (non_empty(environment.xdg_cache_home) && environment.xdg_cache_home->front() == '/')
        directories.push_back(*environment.xdg_cache_home);
    else if (non_empty(environment.home))
        directories.push_back(*environment.home + "/.cache");
    auto parent = std::filesystem::path(running_file).parent_path();
    if (!parent.empty())
        directories.push_back(parent.string());
    return directories;
}

bool is_accepted_package(BundleKind kind, std::span<std::uint8_t const> bytes)
{
    switch (kind) {
    case BundleKind::Deb:
        return bytes.size() > 20
            && starts_with(
                bytes, { reinterpret_cast<std::uint8_t const*>(DEB_SIGNATURE.data()), DEB_SIGNATURE.size() });
    case BundleKind::Rpm:
        return bytes.size() >= RPM_MINIMUM_SIZE && starts_with(bytes, RPM_MAGIC);
    case BundleKind::Unknown:
    case BundleKind::AppImage:
    case BundleKind::Msi:
    case BundleKind::Nsis:
        break;
    }
    return false;
}

platform::Result<void> install_update(InstallRequest const& request)
{
    if (auto tool = package_tool(request.bundle_kind))
        return install_with_package_manager(request, *tool);
    return replace_running_file(request);
}

} // namespace lumbra::updater
