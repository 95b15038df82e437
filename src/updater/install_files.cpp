/*
 * Creates files at vacant paths and fills them without leaving partial results, and turns error
 * numbers into errors. NewFile::create opens the path exclusively with mode 0600, write or
 * copy_from fill it, and finish sets the final permission bits, flushes and closes. Until finish
 * succeeds, the destructor closes and unlinks the path. write_new_file and copy_to_new_file run
 * that sequence for a byte span or an open descriptor.
 */
#include "updater/install_files.h"
#include "lib/os_error.h"
#include "updater/download_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace lumbra::updater {

platform::Error os_error(int error_number) { return platform::Error { os_error_text(error_number) }; }

platform::Result<void> write_all(int fd, std::span<std::uint8_t const> bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        // A short write advances the span by what was written, and the loop writes the remainder.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

platform::Result<NewFile> NewFile::create(std::string path)
{
    int fd;
    do
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return os_error(errno);
    return NewFile(std::move(path), platform::UniqueFd(fd));
}

NewFile::~NewFile()
{
    // An invalid descriptor means finish released it, so a finished file is kept and only an
    // unfinished one is unlinked.
    if (!m_fd.valid())
        return;
    m_fd.reset();
    ::unlink(m_path.c_str());
}

platform::Result<void> NewFile::write(std::span<std::uint8_t const> bytes) { return write_all(m_fd.get(), bytes); }

platform::Result<void> NewFile::copy_from(int fd) { return copy_file_contents(fd, m_fd.get()); }

platform::Result<void> NewFile::finish(mode_t mode)
{
    // The final mode replaces the creation mode 0600 before fsync, so the bits are flushed
    // together with the data.
    if (::fchmod(m_fd.get(), mode) != 0)
        return os_error(errno);
    if (::fsync(m_fd.get()) != 0)
        return os_error(errno);
    // A failing close after a successful fsync loses nothing, so its result does not decide the outcome.
    ::close(m_fd.release());
    return {};
}

platform::Result<void> write_new_file(std::string const& path, std::span<std::uint8_t const> bytes, mode_t mode)
{
    auto file = NewFile::create(path);
    if (file.is_error())
        return file.release_error();
    if (auto written = file.value().write(bytes); written.is_error())
        return written;
    return file.value().finish(mode);
}

platform::Result<void> copy_to_new_file(std::string const& path, int fd, mode_t mode)
{
    auto file = NewFile::create(path);
    if (file.is_error())
        return file.release_error();
    if (auto copied = file.value().copy_from(fd); copied.is_error())
        return copied;
    return file.value().finish(mode);
}

void remove_directory_tree(std::string const& path)
{
    std::error_code ignored;
    // The error_code overload reports failure instead of throwing, and the result is dropped.
    std::filesystem::remove_all(path, ignored);
}

} // namespace lumbra::updater
