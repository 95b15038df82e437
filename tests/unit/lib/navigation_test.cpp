#include "lib/navigation.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using lumbra::NavigationVerdict;

lumbra::AllowedHosts const HOSTS = lumbra::allowed_hosts("lumbra.app", "accounts.google.com");
constexpr std::string_view ASSET_SCHEME = "lumbra";

TEST(AllowedHosts, ListsTheProductSignInAndLoopbackHosts)
{
    EXPECT_EQ(HOSTS, (lumbra::AllowedHosts { "lumbra.app", "accounts.google.com", "localhost", "127.0.0.1" }));
    EXPECT_EQ(lumbra::allowed_hosts("Lumbra.APP", "BÜCHER.example")[0], "lumbra.app");
    EXPECT_EQ(lumbra::allowed_hosts("Lumbra.APP", "BÜCHER.example")[1], "xn--bcher-kva.example");
}

TEST(HostAllowed, MatchesEntriesAndDottedSuffixesByteForByte)
{
    struct Case {
        std::string_view host;
        bool expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "lumbra.app", true },
             { "www.lumbra.app", true },
             { "a.b.c.lumbra.app", true },
             { "accounts.google.com", true },
             { "x.accounts.google.com", true },
             { "localhost", true },
             { "dev.localhost", true },
             { "127.0.0.1", true },
             { "evillumbra.app", false },
             { "evil-lumbra.app", false },
             { "1lumbra.app", false },
             { "lumbra.app.evil.com", false },
             { "lumbra.app.", false },
             { "LUMBRA.APP", false },
             { ".lumbra.app", true },
             { "google.com", false },
             { "127.0.0.2", false },
             { "1127.0.0.1", false },
             { "[::1]", false },
             { "", false },
         }) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(lumbra::host_allowed(c.host, HOSTS), c.expected);
    }
}

TEST(NavigationAllowed, FollowsTheRulesInOrder)
{
    struct Case {
        std::string_view url;
        NavigationVerdict verdict;
        std::string_view external_url;
    };
    for (auto const& c : std::initializer_list<Case> {
             // The product's domain and its subdomains, whatever the path, port, user info or letter case.
             { "https://lumbra.app/", NavigationVerdict::Allow, "" },
             { "https://lumbra.app/any/path?q=1#f", NavigationVerdict::Allow, "" },
             { "https://lumbra.app:8443/x", NavigationVerdict::Allow, "" },
             { "https://user:pw@lumbra.app/", NavigationVerdict::Allow, "" },
             { "https://app.lumbra.app/", NavigationVerdict::Allow, "" },
             { "https://a.b.c.lumbra.app/", NavigationVerdict::Allow, "" },
             { "HTTPS://LUMBRA.APP/X", NavigationVerdict::Allow, "" },
             { "http://lumbra.app/", NavigationVerdict::Allow, "" },
             { "wss://lumbra.app/socket", NavigationVerdict::Allow, "" },
             { "ftp://lumbra.app/file", NavigationVerdict::Allow, "" },
             { "https://accounts.google.com/signin", NavigationVerdict::Allow, "" },
             // Lookalike hosts go to the browser, in their normalised form.
             { "https://evillumbra.app/x", NavigationVerdict::OpenExternally, "https://evillumbra.app/x" },
             { "https://lumbra.app.evil.com/", NavigationVerdict::OpenExternally, "https://lumbra.app.evil.com/" },
             { "HTTPS://EvilLumbra.App:443/A?B#C", NavigationVerdict::OpenExternally, "https://evillumbra.app/A?B#C" },
             { "https://lumbra.app@evil.com/", NavigationVerdict::OpenExternally, "https://lumbra.app@evil.com/" },
             { "https://lumbra.app./", NavigationVerdict::OpenExternally, "https://lumbra.app./" },
             { "https://bücher.example/ä", NavigationVerdict::OpenExternally, "https://xn--bcher-kva.example/%C3%A4" },
             // The local machine, in the forms that normalise to an entry.
             { "http://localhost:1420/", NavigationVerdict::Allow, "" },
             { "http://dev.localhost/", NavigationVerdict::Allow, "" },
             { "http://127.0.0.1:8080/", NavigationVerdict::Allow, "" },
             { "http://127.1/", NavigationVerdict::Allow, "" },
             { "http://0x7f000001/", NavigationVerdict::Allow, "" },
             { "http://2130706433/", NavigationVerdict::Allow, "" },
             { "http://[::1]/", NavigationVerdict::OpenExternally, "http://[::1]/" },
             { "http://[0:0::1]:3000/x", NavigationVerdict::OpenExternally, "http://[::1]:3000/x" },
             { "http://127.0.0.2/", NavigationVerdict::OpenExternally, "http://127.0.0.2/" },
             // Other schemes.
             { "ftp://example.com/file", NavigationVerdict::Refuse, "" },
             { "mailto:someone@example.com", NavigationVerdict::OpenExternally, "mailto:someone@example.com" },
             { "MAILTO:Some One <a@b.c>", NavigationVerdict::OpenExternally, "mailto:Some One <a@b.c>" },
             { "tel:+5511999999999", NavigationVerdict::Refuse, "" },
             { "data:text/html,<b>x</b>", NavigationVerdict::Refuse, "" },
             { "javascript:alert(1)", NavigationVerdict::Refuse, "" },
             { "about:blank", NavigationVerdict::Refuse, "" },
             { "sc://lumbra.app/", NavigationVerdict::Allow, "" },
             { "sc://other.example/", NavigationVerdict::Refuse, "" },
             { "file:///home/user/a.html", NavigationVerdict::Allow, "" },
             { "FILE://localhost/etc", NavigationVerdict::Allow, "" },
             { "lumbra://localhost/index.html", NavigationVerdict::Allow, "" },
             { "LUMBRA://localhost/index.html", NavigationVerdict::Allow, "" },
             // Text that is not a URL is left to the web engine.
             { "", NavigationVerdict::Allow, "" },
             { "not a url", NavigationVerdict::Allow, "" },
             { "https://", NavigationVerdict::Allow, "" },
             { "http://1.2.3.256/", NavigationVerdict::Allow, "" },
         }) {
        SCOPED_TRACE(c.url);
        auto decision = lumbra::navigation_allowed(c.url, HOSTS, ASSET_SCHEME);
        EXPECT_EQ(decision.verdict, c.verdict);
        EXPECT_EQ(decision.external_url, c.external_url);
    }
}

TEST(HandleNewWindow, OpensWebAndMailAddressesOutsideWhateverTheHost)
{
    struct Case {
        std::string_view url;
        std::optional<std::string_view> external_url;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "https://lumbra.app/page", "https://lumbra.app/page" },
             { "HTTP://Example.COM:80/a/../b", "http://example.com/b" },
             { "http://localhost:1420/", "http://localhost:1420/" },
             { "mailto:a@b.c", "mailto:a@b.c" },
             { "tel:+5511", std::nullopt },
             { "about:blank", std::nullopt },
             { "", std::nullopt },
             { "data:text/html,x", std::nullopt },
             { "file:///tmp/x", std::nullopt },
             { "lumbra://localhost/index.html", std::nullopt },
             { "javascript:void(0)", std::nullopt },
             { "https://", std::nullopt },
         }) {
        SCOPED_TRACE(c.url);
        auto external = lumbra::handle_new_window(c.url);
        EXPECT_EQ(external, c.external_url ? std::optional<std::string>(*c.external_url) : std::nullopt);
    }
}

}
