#pragma once

#include "platform/values/handle.h"
#include "platform/values/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

namespace lumbra::updater {

// The operating system's text for an error number, as "{description} (os error {number})".
platform::Error os_error(int error_number);

// Writes all of `bytes` to `fd`, resuming after short writes and interruptions.
platform::Result<void> write_all(int fd, std::span<std::uint8_t const> bytes);

// A file created at a vacant path and filled piece by piece. Until finish() succeeds, the file is removed again when
// the object goes away, so a failed write never leaves a partial file behind.
class NewFile {
public:
    // Fails with the operating system's error text when the path is taken or cannot be created.
    static platform::Result<NewFile> create(std::string path);

    NewFile(NewFile&&) noexcept = default;
    NewFile& operator=(NewFile&&) = delete;
    ~NewFile();

    platform::Result<void> write(std::span<std::uint8_t const>);
    // Appends the whole contents of the file open at `fd`.
    platform::Result<void> copy_from(int fd);
    // Gives the file its permission bits, flushes it to the disk and closes it.
    platform::Result<void> finish(mode_t mode);

private:
    NewFile(std::string path, platform::UniqueFd fd)
        : m_path(std::move(path))
        , m_fd(std::move(fd))
    {
    }

    std::string m_path;
    platform::UniqueFd m_fd;
};

// Creates the file at a vacant path with exactly the given bytes and permission bits.
platform::Result<void> write_new_file(std::string const& path, std::span<std::uint8_t const>, mode_t mode);

// Creates the file at a vacant path as a copy of the file open at `fd`, with the given permission bits.
platform::Result<void> copy_to_new_file(std::string const& path, int fd, mode_t mode);

// Removes a directory and everything in it; failures are ignored because there is nothing left to do about them.
void remove_directory_tree(std::string const& path);

} // namespace lumbra::updater
