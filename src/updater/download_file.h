#pragma once

#include "platform/values/handle.h"
#include "platform/values/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace lumbra::updater {

// An update file as it arrives: a file readable by its owner only (0600) in a directory of its own (0700), so that
// no other user can read or swap it between the signature check and the installation. The file and its directory
// are removed when the object goes, whatever happened.
class DownloadedFile {
public:
    // Creates the directory under `base` (the system's temporary directory). Errors are the operating system's text.
    static platform::Result<DownloadedFile> create(std::string const& base);

    DownloadedFile(DownloadedFile&&) noexcept;
    DownloadedFile& operator=(DownloadedFile&&) = delete;
    ~DownloadedFile();

    platform::Result<void> append(std::span<std::uint8_t const>);

    std::string const& path() const { return m_path; }
    int fd() const { return m_fd.get(); }
    std::uint64_t size() const { return m_size; }

private:
    DownloadedFile(std::string directory, std::string path, platform::UniqueFd fd)
        : m_directory(std::move(directory))
        , m_path(std::move(path))
        , m_fd(std::move(fd))
    {
    }

    std::string m_directory;
    std::string m_path;
    platform::UniqueFd m_fd;
    std::uint64_t m_size { 0 };
};

// The whole file mapped read-only into memory for as long as the object lives.
class MappedFile {
public:
    static platform::Result<MappedFile> map(int fd, std::uint64_t size);
    MappedFile(MappedFile&&) noexcept;
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile();

    std::span<std::uint8_t const> bytes() const { return { m_data, m_size }; }

private:
    MappedFile(std::uint8_t const* data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    std::uint8_t const* m_data { nullptr };
    std::size_t m_size { 0 };
};

// Copies the whole of `from` (from its start) into `to` at its current position. Errors are the operating system's
// text.
platform::Result<void> copy_file_contents(int from, int to);

}
