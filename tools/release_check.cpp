// Release tool: checks a release's update manifest and files with the shell's own manifest reader and signature
// check, against the update key this build carries, before the release is published.
//
// Usage: lumbra-release-check [--previous PREVIOUS_MANIFEST] MANIFEST FOLDER
//
// Every platform entry's file is looked up in FOLDER under the last path segment of its URL. The check passes when the
// manifest reads as the shell reads it, has a "platforms" object, every entry's file is there and verifies against the
// build's key, each package entry holds a package the updater accepts for its kind, the shell of each package kind
// finds an entry, and the version is newer than the previous manifest's. Exit status 0 when it passes, 1 when it does
// not (each failure on its own line on standard error), 2 on a usage error.

#include "updater/bundle_kind.h"
#include "updater/install.h"
#include "updater/manifest.h"
#include "updater/signature.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using lumbra::updater::BundleKind;

std::optional<std::string> read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    if (in.bad())
        return std::nullopt;
    return bytes;
}

platform::Result<lumbra::updater::UpdateManifest> read_manifest(std::filesystem::path const& path)
{
    auto text = read_file(path);
    if (!text)
        return platform::Error { "cannot read " + path.string() };
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded())
        return platform::Error { path.string() + " is not JSON" };
    auto manifest = lumbra::updater::read_update_manifest(json);
    if (manifest.is_error())
        return platform::Error { path.string() + ": " + manifest.error().message };
    return manifest.release_value();
}

// The file name an entry's URL ends in: the last path segment, without query or fragment.
std::string file_name_of(std::string_view url)
{
    url = url.substr(0, url.find_first_of("?#"));
    auto slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

BundleKind kind_of_key(std::string_view key)
{
    for (auto kind : { BundleKind::Deb, BundleKind::Rpm, BundleKind::AppImage }) {
        if (key == lumbra::updater::platform_keys(kind).front())
            return kind;
    }
    return BundleKind::Unknown;
}

int usage()
{
    std::fputs("usage: lumbra-release-check [--previous PREVIOUS_MANIFEST] MANIFEST FOLDER\n", stderr);
    return 2;
}

}

int main(int argc, char** argv)
{
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::optional<std::filesystem::path> previous_path;
    if (args.size() >= 2 && args[0] == "--previous") {
        previous_path = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 2)
        return usage();
    std::filesystem::path manifest_path { args[0] };
    std::filesystem::path folder { args[1] };

    int failures = 0;
    auto fail = [&](std::string const& message) {
        std::fprintf(stderr, "lumbra-release-check: %s\n", message.c_str());
        ++failures;
    };

    auto manifest = read_manifest(manifest_path);
    if (manifest.is_error()) {
        fail(manifest.error().message);
        return 1;
    }
    auto const& release = manifest.value();
    if (!release.platforms || release.platforms->empty()) {
        fail(manifest_path.string() + " has no platform entries");
        return 1;
    }

    for (auto const& [key, entry] : *release.platforms) {
        auto path = folder / file_name_of(entry.url);
        auto bytes = read_file(path);
        if (!bytes) {
            fail(key + ": cannot read " + path.string());
            continue;
        }
        std::span data { reinterpret_cast<std::uint8_t const*>(bytes->data()), bytes->size() };
        if (auto verified = lumbra::updater::verify_minisign(data, entry.signature, LUMBRA_UPDATE_PUBLIC_KEY);
            verified.is_error()) {
            fail(key + ": " + path.string() + ": " + verified.error().message);
            continue;
        }
        auto kind = kind_of_key(key);
        if ((kind == BundleKind::Deb || kind == BundleKind::Rpm) && !lumbra::updater::is_accepted_package(kind, data)) {
            fail(key + ": " + path.string() + " is not a package the updater installs for " + key);
            continue;
        }
        std::printf("%s: %s verified\n", key.c_str(), path.filename().c_str());
    }

    for (auto kind : { BundleKind::Deb, BundleKind::Rpm }) {
        if (auto chosen = lumbra::updater::choose_platform_entry(release, kind); chosen.is_error())
            fail(chosen.error().message);
    }

    if (previous_path) {
        auto previous = read_manifest(*previous_path);
        if (previous.is_error())
            fail(previous.error().message);
        else if (!lumbra::updater::is_newer(release.version, previous.value().version))
            fail("version " + release.version.to_string() + " is not newer than the previous release's "
                + previous.value().version.to_string());
    }

    if (failures)
        return 1;
    std::printf("version %s: every entry verified\n", release.version.to_string().c_str());
    return 0;
}
