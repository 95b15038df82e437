#pragma once

#include "platform/values/result.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::updater {

// A SemVer 2.0.0 version. Pre-release and build identifiers are kept as written, without their separators.
struct Version {
    std::uint64_t major { 0 };
    std::uint64_t minor { 0 };
    std::uint64_t patch { 0 };
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    // The canonical text, e.g. "1.2.3-beta.1+exp.sha.5114f85".
    std::string to_string() const;

    // Orders by major, minor, patch, then pre-release (a release is greater than any of its pre-releases),
    // then build metadata (absent metadata orders lowest). Identifier lists compare as SemVer orders
    // pre-release identifiers.
    friend std::strong_ordering operator<=>(Version const&, Version const&);
    friend bool operator==(Version const& a, Version const& b) { return (a <=> b) == 0; }
};

// Strict SemVer 2.0.0: no leading "v", no surrounding blanks, no leading zeros in numbers or numeric
// pre-release identifiers, numbers that fit in 64 bits. The error names what is wrong.
platform::Result<Version> parse_version(std::string_view text);

// As `parse_version`, after dropping any number of leading lower-case "v" characters (how published
// versions are read).
platform::Result<Version> parse_published_version(std::string_view text);

}
