#include "lib/url/url.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using lumbra::parse_url;

struct Components {
    std::string_view input;
    std::string_view scheme;
    std::optional<std::string_view> host;
    std::optional<std::uint16_t> port;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

TEST(UrlParser, SplitsAndNormalisesComponents)
{
    for (auto const& c : std::initializer_list<Components> {
             { "HTTPS://LUMBRA.APP/Path?Q=1#F", "https", "lumbra.app", std::nullopt, "/Path", "Q=1", "F" },
             { "https://lumbra.app:443/", "https", "lumbra.app", std::nullopt, "/", std::nullopt, std::nullopt },
             { "https://lumbra.app:8443", "https", "lumbra.app", 8443, "/", std::nullopt, std::nullopt },
             { "http://lumbra.app:0080/", "http", "lumbra.app", std::nullopt, "/", std::nullopt, std::nullopt },
             { "ftp://lumbra.app:21/x", "ftp", "lumbra.app", std::nullopt, "/x", std::nullopt, std::nullopt },
             { "ws://h:443/", "ws", "h", 443, "/", std::nullopt, std::nullopt },
             { "sc://Host:80/P", "sc", "Host", 80, "/P", std::nullopt, std::nullopt },
             { "sc:/p", "sc", std::nullopt, std::nullopt, "/p", std::nullopt, std::nullopt },
             { "sc://h", "sc", "h", std::nullopt, "", std::nullopt, std::nullopt },
             { "mailto:A@B.c?subject=x", "mailto", std::nullopt, std::nullopt, "A@B.c", "subject=x", std::nullopt },
             { "tel:+55 11", "tel", std::nullopt, std::nullopt, "+55 11", std::nullopt, std::nullopt },
             { "data:,x#y", "data", std::nullopt, std::nullopt, ",x", std::nullopt, "y" },
             { "file:///tmp/a", "file", "", std::nullopt, "/tmp/a", std::nullopt, std::nullopt },
             { "file://LOCALHOST/a", "file", "", std::nullopt, "/a", std::nullopt, std::nullopt },
             { "file:///C|/a/../..", "file", "", std::nullopt, "/C:/", std::nullopt, std::nullopt },
             { "https://lumbra.app/?#", "https", "lumbra.app", std::nullopt, "/", "", "" },
         }) {
        SCOPED_TRACE(c.input);
        auto parsed = parse_url(c.input);
        ASSERT_FALSE(parsed.is_error()) << parsed.error().message;
        auto const& url = parsed.value();
        EXPECT_EQ(url.scheme, c.scheme);
        EXPECT_EQ(url.host, c.host ? std::optional<std::string>(*c.host) : std::nullopt);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.path, c.path);
        EXPECT_EQ(url.query, c.query ? std::optional<std::string>(*c.query) : std::nullopt);
        EXPECT_EQ(url.fragment, c.fragment ? std::optional<std::string>(*c.fragment) : std::nullopt);
    }
}

struct Serialised {
    std::string_view input;
    std::string_view href;
};

TEST(UrlParser, SerialisesTheNormalisedForm)
{
    for (auto const& c : std::initializer_list<Serialised> {
             // Hosts: case, IDNA, Punycode, percent-decoding.
             { "https://BÜCHER.Example/", "https://xn--bcher-kva.example/" },
             { "https://faß.de/", "https://xn--fa-hia.de/" },
             { "https://XN--BCHER-KVA.example/", "https://xn--bcher-kva.example/" },
             { "https://ｅｘａｍｐｌｅ．ｃｏｍ/", "https://example.com/" },
             { "https://%41%42.com/", "https://ab.com/" },
             { "sc://%41/", "sc://%41/" },
             { "sc://Ü/", "sc://%C3%9C/" },
             // IPv4 in every form it is written in.
             { "http://127.1/", "http://127.0.0.1/" },
             { "http://0x7F.1/", "http://127.0.0.1/" },
             { "http://2130706433/", "http://127.0.0.1/" },
             { "http://017700000001/", "http://127.0.0.1/" },
             { "http://0177.0.0.1./", "http://127.0.0.1/" },
             { "http://0xffffffff/", "http://255.255.255.255/" },
             { "http://0x/", "http://0.0.0.0/" },
             { "sc://127.1/", "sc://127.1/" },
             { "http://foo.0X1g/", "http://foo.0x1g/" },
             // IPv6 compression: the first longest run of zeros, never a single zero.
             { "http://[0:0:0:0:0:0:0:1]/", "http://[::1]/" },
             { "http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/" },
             { "http://[1:0:2:0:3:0:4:0]/", "http://[1:0:2:0:3:0:4:0]/" },
             { "http://[ABCD::]/", "http://[abcd::]/" },
             { "http://[::ffff:127.0.0.1]:81/", "http://[::ffff:7f00:1]:81/" },
             // User info, paths, queries, fragments.
             { "https://us er:p@ss@lumbra.app/", "https://us%20er:p%40ss@lumbra.app/" },
             { "https://:@lumbra.app/", "https://lumbra.app/" },
             { "https:\\\\lumbra.app\\a\\b", "https://lumbra.app/a/b" },
             { "https:lumbra.app", "https://lumbra.app/" },
             { " \thttps://lum\nbra.app/a\rb \x01", "https://lumbra.app/ab" },
             { "https://lumbra.app/a/./b/../../c/%2E%2e/d", "https://lumbra.app/d" },
             { "https://lumbra.app/a/..", "https://lumbra.app/" },
             { "https://lumbra.app/ç \"<>`{}", "https://lumbra.app/%C3%A7%20%22%3C%3E%60%7B%7D" },
             { "https://lumbra.app/?' \"#' \"`", "https://lumbra.app/?%27%20%22#'%20%22%60" },
             { "sc://h/?'", "sc://h/?'" },
             { "sc:/.//p", "sc:/.//p" },
             { "mailto:Some One <a@b.c>?subject=Olá", "mailto:Some One <a@b.c>?subject=Ol%C3%A1" },
             { "data:text/html,<b>x</b>", "data:text/html,<b>x</b>" },
             { "file://C|/x", "file:///C:/x" },
         }) {
        SCOPED_TRACE(c.input);
        auto parsed = parse_url(c.input);
        ASSERT_FALSE(parsed.is_error()) << parsed.error().message;
        EXPECT_EQ(parsed.value().serialize(), c.href);
    }
}

TEST(UrlParser, RejectsWhatIsNotAnAbsoluteUrl)
{
    for (auto input : std::initializer_list<std::string_view> {
             "",
             "   ",
             "lumbra.app",
             "/relative",
             "//lumbra.app/",
             "1http://x/",
             "ht tp://x/",
             "https://",
             "https://?q",
             "http://a:b@/",
             "http://lumbra.app:65536/",
             "http://lumbra.app:8a/",
             "http://1.2.3.256/",
             "http://1.2.3.4.5/",
             "http://1.2.3.09/",
             "http://foo.09/",
             "http://a.b.c.0x/",
             "http://4294967296/",
             "http://[1::2::3]/",
             "http://[::1/",
             "http://[::256.1.1.1]/",
             "http://a b/",
             "http://a^b/",
             "http://%25/",
             "http://a%00b/",
             "https://xn--a.com/",
             "https://a\xE2\x80\x8C"
             "b.com/",
             "https://\xFF.com/",
             "sc://a b/",
             "sc://[::1/",
             "file://ho st/",
         }) {
        SCOPED_TRACE(input);
        EXPECT_TRUE(parse_url(input).is_error());
    }
}

TEST(UrlParser, TellsOpaquePathsAndHostWithPort)
{
    auto mail = parse_url("mailto:a@b.c");
    ASSERT_FALSE(mail.is_error());
    EXPECT_TRUE(mail.value().has_opaque_path());
    EXPECT_FALSE(mail.value().is_special());
    EXPECT_EQ(mail.value().host_and_port(), "");

    auto web = parse_url("HTTP://[::1]:8080/x");
    ASSERT_FALSE(web.is_error());
    EXPECT_FALSE(web.value().has_opaque_path());
    EXPECT_TRUE(web.value().is_special());
    EXPECT_EQ(web.value().host_and_port(), "[::1]:8080");

    auto rooted = parse_url("sc:/x");
    ASSERT_FALSE(rooted.is_error());
    EXPECT_FALSE(rooted.value().has_opaque_path());
}

}
