#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// One compiled-in file, stored brotli-compressed.
struct AssetEntry {
    std::string_view path; // absolute, with a leading "/"
    std::string_view content_type;
    std::span<std::uint8_t const> compressed;
    std::size_t size; // bytes after decompression
    std::string_view script_digest; // "'sha256-…'" for scripts, empty otherwise
};

struct Asset {
    std::string bytes;
    std::string_view content_type;
};

// An immutable table of compiled-in files, looked up by exact path.
class AssetTable {
public:
    constexpr explicit AssetTable(std::span<AssetEntry const> entries)
        : m_entries(entries)
    {
    }

    // The decompressed file, or nothing when the path is not in the table (matched exactly, case-sensitively).
    std::optional<Asset> lookup(std::string_view path) const;
    std::span<AssetEntry const> entries() const { return m_entries; }

private:
    std::span<AssetEntry const> m_entries;
};

}
