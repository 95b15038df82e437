/*
 * Checks how the updater forms its request URL from a configured endpoint. The target, arch,
 * bundle_type and current_version placeholders are filled, whether written in braces or as
 * percent-encoded braces. The version is percent-encoded. A URL that does not parse returns the
 * parser's message. Start-up validation refuses any endpoint list that holds a non-https entry.
 */
#include "updater/endpoint.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace lumbra::updater;

TEST(Endpoint, ReplacesPlaceholdersEncodedFormsFirst)
{
    struct Case {
        std::string_view endpoint;
        std::string_view version;
        BundleKind kind;
        std::string_view expected;
    };
    // The expected URLs carry linux and x86_64, so these rows assume a build for that target and
    // architecture. An Unknown kind fills bundle_type with unknown, and every occurrence of a
    // placeholder is filled, as with the two version copies.
    for (auto const& c : std::initializer_list<Case> {
             { "https://lumbra.app/download/latest.json", "0.1.2", BundleKind::Deb,
                 "https://lumbra.app/download/latest.json" },
             { "https://u.test/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}", "0.1.2", BundleKind::Deb,
                 "https://u.test/linux/x86_64/deb/0.1.2" },
             { "https://u.test/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/"
               "%7B%7Bbundle_type%7D%7D?v=%7B%7Bcurrent_version%7D%7D",
                 "0.1.2", BundleKind::AppImage, "https://u.test/linux-x86_64/appimage?v=0.1.2" },
             { "https://u.test/{{bundle_type}}", "0.1.2", BundleKind::Unknown, "https://u.test/unknown" },
             { "https://u.test/{{current_version}}/{{current_version}}", "1.0.0-rc.1+build.7", BundleKind::Rpm,
                 "https://u.test/1.0.0-rc.1%2Bbuild.7/1.0.0-rc.1%2Bbuild.7" },
             // A replacement is not searched again for placeholders.
             { "https://u.test/%7B%7Btarget%7D%7D{{arch}}", "0.1.2", BundleKind::Deb, "https://u.test/linuxx86_64" },
         }) {
        SCOPED_TRACE(c.endpoint);
        auto url = form_endpoint_url(c.endpoint, c.version, c.kind);
        ASSERT_FALSE(url.is_error()) << url.error().message;
        EXPECT_EQ(url.value(), c.expected);
    }
}

TEST(Endpoint, PercentEncodesControlPlusAndNonAsciiBytesOfTheVersion)
{
    EXPECT_EQ(percent_encode_version("0.1.2"), "0.1.2");
    EXPECT_EQ(percent_encode_version("1.0.0+b"), "1.0.0%2Bb");
    // The explicit length of 8 keeps the embedded NUL. The NUL, 0x1F, DEL and each non-ASCII byte
    // become %XX in upper-case hex, while space and '~' stay as they are.
    EXPECT_EQ(percent_encode_version(std::string_view("a\x00\x1f\x7f\xc3\xa9 ~", 8)), "a%00%1F%7F%C3%A9 ~");
}

TEST(Endpoint, AUrlThatDoesNotParseGivesTheParsersMessage)
{
    auto url = form_endpoint_url("no scheme here", "0.1.2", BundleKind::Deb);
    ASSERT_TRUE(url.is_error());
    EXPECT_FALSE(url.error().message.empty());
}

TEST(Endpoint, StartUpAcceptsOnlyHttpsEndpoints)
{
    std::string const insecure = "The configured updater endpoint must use a secure protocol like `https`.";
    struct Case {
        std::vector<std::string> endpoints;
        std::optional<std::string> error;
    };
    // The scheme check ignores case, and an empty list passes. A single insecure entry anywhere
    // fails the whole list with the same message, and ftp is refused like http.
    for (auto const& c : std::initializer_list<Case> {
             { { "https://lumbra.app/download/latest.json" }, std::nullopt },
             { { "HTTPS://lumbra.app/{{target}}/latest.json" }, std::nullopt },
             { {}, std::nullopt },
             { { "http://lumbra.app/download/latest.json" }, insecure },
             { { "https://lumbra.app/a.json", "http://lumbra.app/b.json" }, insecure },
             { { "ftp://lumbra.app/latest.json" }, insecure },
         }) {
        SCOPED_TRACE(c.endpoints.empty() ? "(none)" : c.endpoints.back());
        auto checked = validate_update_endpoints(c.endpoints);
        EXPECT_EQ(checked.is_error(), c.error.has_value());
        // The message is compared only when both sides have an error; a mismatch in whether there
        // is one is already caught above.
        if (checked.is_error() && c.error) {
            EXPECT_EQ(checked.error().message, *c.error);
        }
    }
}
