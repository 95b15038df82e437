/*
 * Table test of desktop_services_allowed for the product host lumbra.app. Only https URLs whose
 * host is that name or a subdomain of it are allowed, in any letter case and on the default port.
 * Other schemes, other ports, lookalike hosts, an empty label and text that is not a URL are
 * refused.
 */
#include "lib/hooks.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

struct Case {
    std::string_view url;
    bool allowed;
};

TEST(DesktopServices, AllowTheProductsHttpsOriginAndItsSubdomainsOnly)
{
    for (auto const& c : std::initializer_list<Case> {
             { "https://lumbra.app/", true },
             { "https://lumbra.app/painel?x=1#y", true },
             { "https://LUMBRA.app:443/a", true },
             { "https://app.lumbra.app/", true },
             { "https://deep.app.lumbra.app/", true },
             { "https://lumbra.app:8443/", false },
             { "http://lumbra.app/", false },
             { "https://xlumbra.app/", false },
             { "https://lumbra.app.outside.test/", false },
             { "https://.lumbra.app/", false },
             { "https://accounts.google.com/", false },
             { "lumbra://localhost/index.html", false },
             { "about:blank", false },
             { "", false },
             { "not a url", false },
         }) {
        SCOPED_TRACE(c.url);
        // The cases expect "xlumbra.app" and "lumbra.app.outside.test" to be refused even though
        // their text contains the allowed host.
        EXPECT_EQ(lumbra::desktop_services_allowed("lumbra.app", c.url), c.allowed);
    }
}

}
