/*
 * Tests reading the update manifest from parsed JSON, choosing the platform entry for a bundle
 * kind, and comparing versions. read parses without exceptions before handing the value to
 * read_update_manifest. error_of reduces a result to its message, so cases can be written as JSON
 * text paired with the expected message.
 */
#include "updater/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <initializer_list>

using namespace lumbra::updater;

namespace {

// With exceptions off, nlohmann returns a discarded value for malformed JSON instead of throwing,
// so the test still reaches read_update_manifest.
platform::Result<UpdateManifest> read(std::string_view text)
{
    return read_update_manifest(nlohmann::json::parse(text, nullptr, false));
}

std::string error_of(std::string_view text)
{
    auto manifest = read(text);
    // A success becomes "(no error)", which no expected message equals, so a wrongly accepted
    // manifest fails the comparison.
    return manifest ? "(no error)" : manifest.error().message;
}

// Lists the keys in the order they are tried for a deb.
constexpr std::string_view DEB_KEY_FALLBACK
    = "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
      "`platforms` object";

}

// Unknown members such as extra are ignored, the leading v of the version is dropped, and the deb
// entry is picked by its kind-specific key.
TEST(Manifest, ReadsAFullManifest)
{
    auto manifest = read(R"({
        "version": "v0.1.3",
        "notes": "Correções",
        "pub_date": "2024-05-01T12:30:00Z",
        "platforms": {
            "linux-x86_64-deb": { "url": "https://lumbra.app/d/lumbra_0.1.3_amd64.deb", "signature": "c2ln" },
            "windows-x86_64": { "url": "https://lumbra.app/d/x.msi", "signature": "d2lu" }
        },
        "extra": [1, 2, 3]
    })");
    ASSERT_FALSE(manifest.is_error()) << manifest.error().message;
    EXPECT_EQ(manifest.value().version.to_string(), "0.1.3");
    EXPECT_EQ(manifest.value().notes, "Correções");
    ASSERT_TRUE(manifest.value().pub_date);
    EXPECT_EQ(manifest.value().pub_date->year, 2024);
    auto entry = choose_platform_entry(manifest.value(), BundleKind::Deb);
    ASSERT_FALSE(entry.is_error());
    EXPECT_EQ(entry.value().url, "https://lumbra.app/d/lumbra_0.1.3_amd64.deb");
    EXPECT_EQ(entry.value().signature, "c2ln");
}

// name is accepted in place of version. Null notes, pub_date and platforms read as absent, so the
// top-level url and signature must then be present.
TEST(Manifest, AcceptsNameForVersionAndNullOptionalMembers)
{
    auto manifest = read(R"({"name": "0.2.0", "notes": null, "pub_date": null, "platforms": null,
                             "url": "https://u.test/f", "signature": "c2ln"})");
    ASSERT_FALSE(manifest.is_error()) << manifest.error().message;
    EXPECT_EQ(manifest.value().version.to_string(), "0.2.0");
    EXPECT_FALSE(manifest.value().notes);
    EXPECT_FALSE(manifest.value().pub_date);
}

// Top-level url and signature are required only when platforms is absent; a platforms object must
// instead be an object whose every entry has both fields. A version needs all three numbers.
TEST(Manifest, InvalidManifestsGiveTheReadersMessage)
{
    struct Case {
        std::string_view json;
        std::string_view message;
    };
    for (auto const& c : std::initializer_list<Case> {
             { R"({"url": "https://u.test/f", "signature": "s"})", "missing field `version`" },
             { R"([])", "invalid type: array, expected the update manifest object" },
             { R"({"version": 3, "url": "https://u.test/f", "signature": "s"})",
                 "invalid type for `version`: number `3`, expected a string" },
             { R"({"version": "0.1", "url": "https://u.test/f", "signature": "s"})",
                 "unexpected end of input after minor version number" },
             { R"({"version": "0.1.3", "notes": 1, "url": "https://u.test/f", "signature": "s"})",
                 "invalid type for `notes`: number `1`, expected a string" },
             { R"({"version": "0.1.3", "pub_date": "2024-05-01", "url": "https://u.test/f", "signature": "s"})",
                 "invalid value for `pub_date`: premature end of input: expected the time after the date" },
             { R"({"version": "0.1.3", "pub_date": "yesterday", "url": "https://u.test/f", "signature": "s"})",
                 "invalid value for `pub_date`: invalid character: expected a digit in the year" },
             { R"({"version": "0.1.3", "signature": "s"})", "the `url` field was not set on the updater response" },
             { R"({"version": "0.1.3"})", "the `url` field was not set on the updater response" },
             { R"({"version": "0.1.3", "url": "https://u.test/f"})",
                 "the `signature` field was not set on the updater response" },
             { R"({"version": "0.1.3", "platforms": []})", "invalid type for `platforms`: array, expected an object" },
             { R"({"version": "0.1.3", "platforms": {"linux-x86_64": {"url": "https://u.test/f"}}})",
                 "invalid entry `linux-x86_64` in `platforms`: missing field `signature`" },
             { R"({"version": "0.1.3", "platforms": {"linux-x86_64": {"signature": "s"}}})",
                 "invalid entry `linux-x86_64` in `platforms`: missing field `url`" },
         }) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_of(c.json), c.message);
    }
}

// Only the prefix is checked, as the rest of the message comes from URL parsing.
TEST(Manifest, ARelativeEntryUrlIsRejected)
{
    auto message
        = error_of(R"({"version": "0.1.3", "platforms": {"linux-x86_64": {"url": "/f.deb", "signature": "s"}}})");
    EXPECT_TRUE(message.starts_with("invalid entry `linux-x86_64` in `platforms`: invalid value for `url`: "))
        << message;
}

// Keys run from most to least specific, and Unknown tries only the generic key.
TEST(Manifest, PlatformKeysFollowTheBundleKind)
{
    EXPECT_EQ(platform_keys(BundleKind::Deb), (std::vector<std::string> { "linux-x86_64-deb", "linux-x86_64" }));
    EXPECT_EQ(
        platform_keys(BundleKind::AppImage), (std::vector<std::string> { "linux-x86_64-appimage", "linux-x86_64" }));
    EXPECT_EQ(platform_keys(BundleKind::Unknown), (std::vector<std::string> { "linux-x86_64" }));
}

// Keys are tried in platform_keys order, not JSON order. Once platforms is present the top-level
// url is never used, even when no key matches or platforms is empty.
TEST(Manifest, ChoosesTheFirstKeyPresentAndPrefersPlatformsOverTopLevel)
{
    struct Case {
        std::string_view json;
        BundleKind kind;
        std::string_view expected_url; // empty: the fallback message
    };
    for (auto const& c : std::initializer_list<Case> {
             { R"({"version": "0.1.3", "platforms": {
                    "linux-x86_64": {"url": "https://u.test/generic", "signature": "g"},
                    "linux-x86_64-deb": {"url": "https://u.test/deb", "signature": "d"}}})",
                 BundleKind::Deb, "https://u.test/deb" },
             { R"({"version": "0.1.3", "platforms": {
                    "linux-x86_64": {"url": "https://u.test/generic", "signature": "g"},
                    "linux-x86_64-rpm": {"url": "https://u.test/rpm", "signature": "r"}}})",
                 BundleKind::Deb, "https://u.test/generic" },
             { R"({"version": "0.1.3", "platforms": {
                    "linux-x86_64-deb": {"url": "https://u.test/deb", "signature": "d"}}})",
                 BundleKind::Unknown, "" },
             { R"({"version": "0.1.3", "url": "https://u.test/top", "signature": "t", "platforms": {
                    "linux-x86_64-deb": {"url": "https://u.test/deb", "signature": "d"}}})",
                 BundleKind::Deb, "https://u.test/deb" },
             { R"({"version": "0.1.3", "url": "https://u.test/top", "signature": "t", "platforms": {
                    "linux-aarch64": {"url": "https://u.test/arm", "signature": "a"}}})",
                 BundleKind::Deb, "" },
             { R"({"version": "0.1.3", "url": "https://u.test/top", "signature": "t"})", BundleKind::Deb,
                 "https://u.test/top" },
             { R"({"version": "0.1.3", "platforms": {}})", BundleKind::Deb, "" },
         }) {
        SCOPED_TRACE(c.json);
        auto manifest = read(c.json);
        ASSERT_FALSE(manifest.is_error()) << manifest.error().message;
        auto entry = choose_platform_entry(manifest.value(), c.kind);
        if (c.expected_url.empty()) {
            ASSERT_TRUE(entry.is_error());
            if (c.kind == BundleKind::Deb)
                EXPECT_EQ(entry.error().message, DEB_KEY_FALLBACK);
            else
                EXPECT_EQ(entry.error().message,
                    "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` "
                    "object");
        } else {
            ASSERT_FALSE(entry.is_error()) << entry.error().message;
            EXPECT_EQ(entry.value().url, c.expected_url);
        }
    }
}

// Against 0.1.2, a pre-release of 0.1.3 is newer, 0.1.2-rc.1 is older, and 0.1.2+build.1 counts as
// newer, so build metadata is not ignored here.
TEST(Manifest, OnlyAStrictlyGreaterVersionIsNewer)
{
    auto running = parse_version("0.1.2").value();
    struct Case {
        std::string_view published;
        bool newer;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "v0.1.3", true },
             { "0.1.3-beta.1", true },
             { "0.1.2+build.1", true },
             { "0.1.2", false },
             { "0.1.2-rc.1", false },
             { "0.1.1", false },
             { "0.0.9", false },
         }) {
        SCOPED_TRACE(c.published);
        // parse_published_version accepts the leading v; the running version goes through
        // parse_version.
        EXPECT_EQ(is_newer(parse_published_version(c.published).value(), running), c.newer);
    }
    // A pre-release is older than its own release, so 0.1.3-beta.1 never replaces 0.1.3.
    EXPECT_FALSE(is_newer(parse_version("0.1.3-beta.1").value(), parse_version("0.1.3").value()));
}
