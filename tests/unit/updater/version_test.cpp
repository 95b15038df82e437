/*
 * Tests for semantic version parsing, printing and ordering. A local helper turns each text into a
 * Version and records any parse failure as a non-fatal test failure, so the remaining checks still
 * run. The tests check that canonical text round-trips, that malformed text is rejected with a
 * message naming the part being parsed, and that published tags may carry leading lower-case 'v's.
 * They also check that comparison follows SemVer precedence, with build metadata as a final
 * tie-breaker.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace lumbra::updater;

namespace {

// On failure this returns a default Version so callers can keep comparing; EXPECT_FALSE has
// already recorded the failure.
Version version(std::string_view text)
{
    auto parsed = parse_version(text);
    EXPECT_FALSE(parsed.is_error()) << text << ": " << (parsed ? "" : parsed.error().message);
    return parsed ? parsed.value() : Version {};
}

}

TEST(Version, ReadsAndWritesCanonicalText)
{
    // Every text is already canonical, so printing it back must give the same text. This includes
    // leading zeros in build metadata ("+001"), which are accepted there but rejected in
    // pre-release, and the largest u64 major number.
    for (auto text : { "0.1.2", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0+20130313144700",
             "1.0.0-beta+exp.sha.5114f85", "1.0.0+21AF26D3----117B344092BD", "18446744073709551615.0.0",
             "1.2.3-----RC-SNAPSHOT.12.9.1--.12+788", "1.0.0+001" }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(version(text).to_string(), text);
    }
    // Dot-separated identifiers are kept as strings in their order, without the hyphen or plus
    // that introduce them.
    auto v = version("1.2.3-rc.4+build.5");
    EXPECT_EQ(v.major, 1u);
    EXPECT_EQ(v.minor, 2u);
    EXPECT_EQ(v.patch, 3u);
    EXPECT_EQ(v.pre_release, (std::vector<std::string> { "rc", "4" }));
    EXPECT_EQ(v.build, (std::vector<std::string> { "build", "5" }));
}

TEST(Version, RejectsWhatSemVerForbidsWithAMessage)
{
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // Messages tell running out of input after a number apart from running out while reading one:
    // "1.2" ends after the minor number, "1.2." ends inside the patch number. A non-ASCII byte is
    // reported by its hex value, and a major number one past u64::MAX overflows.
    for (auto const& c : std::initializer_list<Case> {
             { "", "empty string, expected a semver version" },
             { "1", "unexpected end of input after major version number" },
             { "1.2", "unexpected end of input after minor version number" },
             { "1.2.", "unexpected end of input while parsing patch version number" },
             { "01.2.3", "invalid leading zero in major version number" },
             { "1.02.3", "invalid leading zero in minor version number" },
             { "1.2.03", "invalid leading zero in patch version number" },
             { "1.2.3-01", "invalid leading zero in pre-release identifier" },
             { "1.2.3-", "empty identifier segment in pre-release" },
             { "1.2.3-a..b", "empty identifier segment in pre-release" },
             { "1.2.3+", "empty identifier segment in build metadata" },
             { "1.2.3-a_b", "unexpected character '_' after pre-release identifier" },
             { "1.2.3 ", "unexpected character ' ' after patch version number" },
             { " 1.2.3", "unexpected character ' ' while parsing major version number" },
             { "v1.2.3", "unexpected character 'v' while parsing major version number" },
             { "1.2.3.4", "unexpected character '.' after patch version number" },
             { "1.x.3", "unexpected character 'x' while parsing minor version number" },
             { "1.2.3-\xc3\xa9", "unexpected byte 0xc3 in pre-release" },
             { "18446744073709551616.0.0", "value of major version number exceeds u64::MAX" },
         }) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_version(c.text);
        ASSERT_TRUE(parsed.is_error());
        EXPECT_EQ(parsed.error().message, c.message);
    }
}

TEST(Version, PublishedVersionsDropLeadingLowerCaseVs)
{
    // Any number of leading 'v's are removed, but only lower-case ones at the very start, so
    // "V0.1.3" and " v0.1.3" fail, and "v" alone leaves nothing to parse.
    EXPECT_EQ(parse_published_version("v0.1.3").value().to_string(), "0.1.3");
    EXPECT_EQ(parse_published_version("vvv0.2.0-rc.1").value().to_string(), "0.2.0-rc.1");
    EXPECT_EQ(parse_published_version("0.2.0").value().to_string(), "0.2.0");
    EXPECT_TRUE(parse_published_version("V0.1.3").is_error());
    EXPECT_TRUE(parse_published_version("v").is_error());
    EXPECT_TRUE(parse_published_version(" v0.1.3").is_error());
}

// Numeric identifiers compare as numbers (beta.2 < beta.11, +2 < +10), and a numeric identifier
// sorts before an alphanumeric one (+10.a < +a).
TEST(Version, OrdersAsSemVerWithBuildMetadataLast)
{
    // Each version is strictly greater than the one before it.
    std::initializer_list<std::string_view> ascending {
        "0.1.2",
        "0.1.3-alpha",
        "0.1.3-alpha.1",
        "0.1.3-alpha.beta",
        "0.1.3-beta",
        "0.1.3-beta.1",
        "0.1.3-beta.2",
        "0.1.3-beta.11",
        "0.1.3-rc.1",
        "0.1.3",
        "0.1.3+1",
        "0.1.3+2",
        "0.1.3+10",
        "0.1.3+10.a",
        "0.1.3+a",
        "0.1.4",
        "0.2.0",
        "1.0.0",
        "10.0.0",
    };
    std::vector<Version> versions;
    for (auto text : ascending)
        versions.push_back(version(text));
    // Comparing every pair against its index pair checks less, equal and greater at once; for
    // example, i=9 ("0.1.3") against j=10 ("0.1.3+1") must give less.
    for (std::size_t i = 0; i < versions.size(); ++i) {
        for (std::size_t j = 0; j < versions.size(); ++j) {
            SCOPED_TRACE(versions[i].to_string() + " vs " + versions[j].to_string());
            EXPECT_EQ(versions[i] <=> versions[j], i <=> j);
        }
    }
}

TEST(Version, EqualTextsAreEqual)
{
    EXPECT_EQ(version("1.0.0-rc.1+b.2"), version("1.0.0-rc.1+b.2"));
    // Build metadata counts for equality, so adding "+b" makes the version differ.
    EXPECT_NE(version("1.0.0+b"), version("1.0.0"));
}
