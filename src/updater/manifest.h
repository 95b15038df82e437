#pragma once

#include "platform/values/result.h"
#include "updater/bundle_kind.h"
#include "updater/rfc3339.h"
#include "updater/version.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumbra::updater {

// One entry of a manifest's "platforms" object.
struct PlatformEntry {
    std::string url;
    std::string signature;
};

// The JSON object an update endpoint serves.
struct UpdateManifest {
    Version version;
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    // Set when the manifest has a "platforms" object; its entries by key name.
    std::optional<std::vector<std::pair<std::string, PlatformEntry>>> platforms;
    // The top-level pair, required (and only read) when there is no "platforms" object.
    std::optional<PlatformEntry> default_entry;
};

// Reads a manifest from parsed JSON. The error is the reader's message: a missing or mistyped member, a version
// that does not parse (the SemVer parser's message), "invalid value for `pub_date`: ..." or the messages for a
// missing top-level "url" / "signature".
platform::Result<UpdateManifest> read_update_manifest(nlohmann::json const& json);

// The platform keys this machine looks for, in order: "linux-x86_64-<kind>" when the kind is known, then
// "linux-x86_64".
std::vector<std::string> platform_keys(BundleKind kind);

// The entry for the first of `platform_keys(kind)` the manifest provides, or the fallback message naming the keys.
platform::Result<PlatformEntry> choose_platform_entry(UpdateManifest const& manifest, BundleKind kind);

// Whether `published` is strictly greater than `running`; there is no downgrade.
bool is_newer(Version const& published, Version const& running);

}
