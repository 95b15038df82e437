#pragma once

#include "platform/values/base64.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::updater::test_support {

// A fresh directory under the system's temporary folder, removed with everything in it at scope exit.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Runs a shell command line with `sh -c` under `timeout`; the exit status (124 when it ran out of time, -1 when it
// could not run).
int run_shell(std::string const& command, int timeout_seconds = 60);

std::string read_file(std::filesystem::path const& path);
void write_file(std::filesystem::path const& path, std::string_view contents);
using platform::encode_base64;

// A minisign key pair made by the real minisign tool, and signatures made with it.
class MinisignKey {
public:
    explicit MinisignKey(std::filesystem::path directory);

    bool ok() const { return m_ok; }
    // Base64 of the public-key file, as the settings hold it.
    std::string public_key_base64() const;
    // Base64 of the signature file minisign writes for `file`; prehashed ("ED") unless `legacy`.
    std::string sign(std::filesystem::path const& file, bool legacy = false) const;

private:
    std::filesystem::path m_directory;
    bool m_ok { false };
};

std::vector<std::uint8_t> to_bytes(std::string_view text);

}
