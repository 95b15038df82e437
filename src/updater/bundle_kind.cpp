#include "updater/bundle_kind.h"

#include <array>
#include <cstddef>

namespace lumbra::updater {

namespace {

// The packaging step finds this text in the built executable and overwrites its last three bytes with the
// package's code. The array is kept in the binary ([[gnu::used]]) and read through a volatile pointer so the
// compiler can neither drop it nor fold the code "UNK" into the reader. It is not const, so that debug information
// does not carry a second copy of the text that the packaging step would also have to find.
constexpr std::size_t MARKER_LENGTH = 26 + 3;
[[gnu::used]] char BUNDLE_KIND_MARKER[MARKER_LENGTH + 1] = "LUMBRA-BUNDLE-KIND-MARKER:UNK";
static_assert(BUNDLE_KIND_MARKER_PREFIX.size() + 3 == MARKER_LENGTH);

}

BundleKind bundle_kind_from_code(std::string_view code)
{
    if (code == "DEB")
        return BundleKind::Deb;
    if (code == "RPM")
        return BundleKind::Rpm;
    if (code == "APP")
        return BundleKind::AppImage;
    if (code == "MSI")
        return BundleKind::Msi;
    if (code == "NSS")
        return BundleKind::Nsis;
    return BundleKind::Unknown;
}

BundleKind current_bundle_kind()
{
    std::array<char, MARKER_LENGTH> marker {};
    char const volatile* source = BUNDLE_KIND_MARKER;
    for (std::size_t i = 0; i < MARKER_LENGTH; ++i)
        marker[i] = source[i];
    std::string_view text(marker.data(), marker.size());
    if (!text.starts_with(BUNDLE_KIND_MARKER_PREFIX))
        return BundleKind::Unknown;
    return bundle_kind_from_code(text.substr(BUNDLE_KIND_MARKER_PREFIX.size()));
}

std::optional<std::string_view> bundle_kind_name(BundleKind kind)
{
    switch (kind) {
    case BundleKind::AppImage:
        return "appimage";
    case BundleKind::Deb:
        return "deb";
    case BundleKind::Rpm:
        return "rpm";
    case BundleKind::Msi:
        return "msi";
    case BundleKind::Nsis:
        return "nsis";
    case BundleKind::Unknown:
        break;
    }
    return std::nullopt;
}

}
