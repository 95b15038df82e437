/*
 * Checks the bundle kind codes and the marker baked into the executable. Three-letter upper-case
 * codes map to kinds, every kind but Unknown has a name, and an untouched build reports Unknown.
 * The marker test rewrites the code inside a copy of this very test binary. It then runs the copy
 * with only the environment-check test selected, which compares the reported kind's name with one
 * passed in through the environment.
 */
#include "updater/bundle_kind.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace lumbra::updater;

TEST(BundleKind, MapsCodesAndNames)
{
    struct Case {
        std::string_view code;
        BundleKind kind;
        std::optional<std::string_view> name;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "DEB", BundleKind::Deb, "deb" },
             { "RPM", BundleKind::Rpm, "rpm" },
             { "APP", BundleKind::AppImage, "appimage" },
             { "MSI", BundleKind::Msi, "msi" },
             { "NSS", BundleKind::Nsis, "nsis" },
             { "UNK", BundleKind::Unknown, std::nullopt },
             { "deb", BundleKind::Unknown, std::nullopt },
             { "", BundleKind::Unknown, std::nullopt },
         }) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(bundle_kind_from_code(c.code), c.kind);
        EXPECT_EQ(bundle_kind_name(c.kind), c.name);
    }
}

TEST(BundleKind, AnUntouchedExecutableIsUnknown) { EXPECT_EQ(current_bundle_kind(), BundleKind::Unknown); }

TEST(BundleKind, TheMarkerSitsInTheExecutableOnceAndCanBeRewritten)
{
    // The packaging step rewrites the code in place; do the same to a copy of this test program and run the copy.
    test_support::TempDir dir;
    // The running test binary itself, read through /proc/self/exe.
    auto program = test_support::read_file("/proc/self/exe");
    std::string marker = std::string(BUNDLE_KIND_MARKER_PREFIX) + "UNK";
    auto first = program.find(marker);
    ASSERT_NE(first, std::string::npos);
    // The marker must occur exactly once, so the rewrite below has a single place to change.
    EXPECT_EQ(program.find(marker, first + 1), std::string::npos);

    // Only the three code bytes after the prefix change, so the copy keeps the size and layout of
    // the original.
    program.replace(first + BUNDLE_KIND_MARKER_PREFIX.size(), 3, "DEB");
    auto copy = dir / "packaged";
    test_support::write_file(copy, program);
    // Owner read, write and execute, so the shell can start the copy.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    auto command = copy.string() + " --gtest_filter=BundleKind.ReportsKindFromEnvironmentCheck";
    EXPECT_EQ(test_support::run_shell("LUMBRA_EXPECT_BUNDLE_KIND=deb " + command + " >/dev/null 2>&1"), 0);
    // The rpm run must fail, which shows the copy's check really compares names and does not pass
    // for any value.
    EXPECT_NE(test_support::run_shell("LUMBRA_EXPECT_BUNDLE_KIND=rpm " + command + " >/dev/null 2>&1"), 0);
}

// Run by the test above inside a rewritten copy of this program.
TEST(BundleKind, ReportsKindFromEnvironmentCheck)
{
    auto const* expected = std::getenv("LUMBRA_EXPECT_BUNDLE_KIND");
    if (!expected)
        GTEST_SKIP() << "runs only inside a rewritten copy of this program";
    EXPECT_EQ(bundle_kind_name(current_bundle_kind()).value_or("unknown"), expected);
}
