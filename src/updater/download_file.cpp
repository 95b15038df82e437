/*
 * Keeps an update download in a temporary file, maps such a file read-only, and copies one
 * descriptor's contents into another. DownloadedFile::create makes a private directory with one
 * exclusive file inside it, append counts the bytes written, and the destructor removes both.
 * MappedFile owns an mmap region until it is destroyed.
 */
#include "updater/download_file.h"

#include "updater/install_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>
#include <utility>

namespace lumbra::updater {

platform::Result<DownloadedFile> DownloadedFile::create(std::string const& base)
{
    std::string directory = base.empty() ? "/tmp" : base;
    if (directory.back() != '/')
        directory += '/';
    directory += "lumbra-download-XXXXXX";
    // mkdtemp creates the directory with mode 0700.
    if (!::mkdtemp(directory.data()))
        return os_error(errno);
    std::string path = directory + "/update";
    int fd;
    // O_EXCL and O_NOFOLLOW make open fail rather than reuse an existing file or follow a link at
    // the path; interrupted calls are retried.
    do
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // errno is saved first because rmdir may overwrite it.
        int error = errno;
        ::rmdir(directory.c_str());
        return os_error(error);
    }
    return DownloadedFile(std::move(directory), std::move(path), platform::UniqueFd(fd));
}

DownloadedFile::DownloadedFile(DownloadedFile&& other) noexcept
    : m_directory(std::exchange(other.m_directory, {}))
    , m_path(std::exchange(other.m_path, {}))
    , m_fd(std::move(other.m_fd))
    , m_size(std::exchange(other.m_size, 0))
{
}

DownloadedFile::~DownloadedFile()
{
    // The descriptor is closed before the unlink, and the file is unlinked before rmdir, which
    // only removes an empty directory; a moved-from object has empty paths and removes nothing.
    m_fd.reset();
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    if (!m_directory.empty())
        ::rmdir(m_directory.c_str());
}

platform::Result<void> DownloadedFile::append(std::span<std::uint8_t const> bytes)
{
    if (auto written = write_all(m_fd.get(), bytes); written.is_error())
        return written;
    m_size += bytes.size();
    return {};
}

platform::Result<MappedFile> MappedFile::map(int fd, std::uint64_t size)
{
    // mmap rejects a length of zero, so an empty file gets an empty span and no mapping.
    if (size == 0)
        return MappedFile(nullptr, 0);
    void* data = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED)
        return os_error(errno);
    return MappedFile(static_cast<std::uint8_t const*>(data), static_cast<std::size_t>(size));
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

MappedFile::~MappedFile()
{
    if (m_data)
        ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
}

platform::Result<void> copy_file_contents(int from, int to)
{
    off_t offset = 0;
    while (true) {
        // Given an offset pointer, sendfile reads `from` at that offset and leaves its file
        // position alone; each call copies at most 1 GiB, and a return of 0 means end of file.
        ssize_t copied = ::sendfile(to, from, &offset, 1 << 30);
        if (copied < 0) {
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        if (copied == 0)
            return {};
    }
}

}
