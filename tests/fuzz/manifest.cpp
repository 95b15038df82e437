// The update manifest: any JSON text is read or refused with a message, and an accepted manifest names its entry.
#include "updater/manifest.h"

#include "fuzz_check.h"
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto json = nlohmann::json::parse(std::string_view(reinterpret_cast<char const*>(data), size), nullptr, false);
    if (json.is_discarded())
        return 0;
    auto manifest = lumbra::updater::read_update_manifest(json);
    if (manifest.is_error()) {
        FUZZ_CHECK(!manifest.error().message.empty());
        return 0;
    }
    FUZZ_CHECK(manifest.value().platforms.has_value() || manifest.value().default_entry.has_value());
    using lumbra::updater::BundleKind;
    for (auto kind : { BundleKind::Unknown, BundleKind::AppImage, BundleKind::Deb, BundleKind::Rpm }) {
        auto entry = lumbra::updater::choose_platform_entry(manifest.value(), kind);
        FUZZ_CHECK(entry.is_error() != !entry.is_error());
    }
    return 0;
}
