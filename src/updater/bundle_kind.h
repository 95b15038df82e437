#pragma once

#include <optional>
#include <string_view>

namespace lumbra::updater {

// The kind of package the executable was shipped in, recorded at packaging time as a marker inside the
// executable: the prefix BUNDLE_KIND_MARKER_PREFIX followed by a three-letter code (DEB, RPM, APP, MSI, NSS).
// Any other code (an executable no packaging step touched carries "UNK") means Unknown.
enum class BundleKind {
    Unknown,
    AppImage,
    Deb,
    Rpm,
    Msi,
    Nsis,
};

inline constexpr std::string_view BUNDLE_KIND_MARKER_PREFIX = "LUMBRA-BUNDLE-KIND-MARKER:";

BundleKind bundle_kind_from_code(std::string_view code);
// The kind recorded in this executable.
BundleKind current_bundle_kind();
// "appimage", "deb", "rpm", "msi", "nsis"; nothing for Unknown.
std::optional<std::string_view> bundle_kind_name(BundleKind);

}
