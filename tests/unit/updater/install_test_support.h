/*
 * Filesystem helpers for the installer tests: a per-test scratch directory removed with its
 * contents on destruction, byte conversion, whole-file reading and writing with a chosen mode, and
 * a sorted listing used to prove directories were left empty.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace lumbra::updater::testing {

// A fresh directory for one test, removed with its contents afterwards.
class ScratchDirectory {
public:
    // mkdtemp replaces the six X's in place and creates the directory with mode 0700; on failure
    // m_path stays empty and every derived path becomes relative.
    ScratchDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumbra-install-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    // Errors are swallowed so the destructor never throws.
    ~ScratchDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // Copying is deleted because two copies would both remove the same tree.
    ScratchDirectory(ScratchDirectory const&) = delete;
    ScratchDirectory& operator=(ScratchDirectory const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return { text.begin(), text.end() }; }

// Parents are created first and the file is truncated. The temporary stream closes at the end of
// its statement, and chmod then sets the exact mode regardless of umask.
inline void write_file(std::filesystem::path const& path, std::string_view content, mode_t mode = 0644)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(), std::streamsize(content.size()));
    ::chmod(path.c_str(), mode);
}

inline std::string read_file(std::filesystem::path const& path)
{
    std::ifstream stream(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>() };
}

inline mode_t permission_bits(std::filesystem::path const& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// The names in a directory, sorted; "(missing)" when the directory does not exist.
inline std::string directory_listing(std::filesystem::path const& path)
{
    std::error_code error;
    std::vector<std::string> names;
    // The error_code overload does not throw on a missing directory; it yields no entries and sets
    // error instead.
    for (auto const& entry : std::filesystem::directory_iterator(path, error))
        names.push_back(entry.path().filename().string());
    if (error)
        return "(missing)";
    std::sort(names.begin(), names.end());
    std::string listing;
    // Names are joined by single spaces, so an empty directory gives "" and one holding a and b
    // gives "a b".
    for (auto const& name : names)
        listing += (listing.empty() ? "" : " ") + name;
    return listing;
}

}
