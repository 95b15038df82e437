#include "platform/desktop/spelling.h"

#include <gtest/gtest.h>

namespace {

using platform::desktop::LocaleVariables;
using platform::desktop::spelling_languages;
using platform::desktop::user_languages;
using Tags = std::vector<std::string>;

TEST(UserLanguages, FollowLanguageUnlessTheLocaleIsCAndDropCodesetsAndModifiers)
{
    struct Case {
        LocaleVariables variables;
        Tags expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { { "", "", "", "pt_BR.UTF-8" }, { "pt_BR" } },
             { { "", "", "", "de_DE.utf8@euro" }, { "de_DE" } },
             { { "", "", "", "sr_RS@latin" }, { "sr_RS" } },
             { { "", "", "", "pt" }, { "pt" } },
             { { "", "", "", "" }, {} },
             { { "", "", "", "C.UTF-8" }, {} },
             { { "", "", "", "POSIX" }, {} },
             // LC_ALL, then LC_MESSAGES, then LANG.
             { { "", "fr_FR.UTF-8", "es_ES.UTF-8", "pt_BR.UTF-8" }, { "fr_FR" } },
             { { "", "", "es_ES.UTF-8", "pt_BR.UTF-8" }, { "es_ES" } },
             // LANGUAGE comes first, unless the locale is C or POSIX (or unset).
             { { "pt_BR:pt:en", "", "", "en_US.UTF-8" }, { "pt_BR", "pt", "en" } },
             { { "pt_BR:pt:en", "C", "", "pt_BR.UTF-8" }, {} },
             { { "pt_BR", "", "", "" }, {} },
             { { "en_GB:pt-br::pt_BR", "", "", "pt_BR.UTF-8" }, { "en_GB", "pt_BR" } },
             { { ":x:", "", "", "it_IT.UTF-8" }, { "it_IT" } },
         }) {
        SCOPED_TRACE(testing::Message() << c.variables.language << "|" << c.variables.lc_all << "|"
                                        << c.variables.lc_messages << "|" << c.variables.lang);
        EXPECT_EQ(user_languages(c.variables), c.expected);
    }
}

TEST(SpellingLanguages, TakeTheBestInstalledMatchOfEachLanguageAndFallBackToBrazilianPortuguese)
{
    struct Case {
        Tags user;
        Tags installed;
        Tags expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { { "pt_BR" }, { "en_US", "pt_BR" }, { "pt_BR" } },
             { { "pt_BR", "en" }, { "en_US", "pt_BR" }, { "pt_BR", "en_US" } },
             { { "en_US", "pt_BR" }, { "en_US", "pt_BR" }, { "en_US", "pt_BR" } },
             // A bare language takes its own dictionary, else its own country's, else the first by name.
             { { "pt" }, { "pt_BR", "pt_PT" }, { "pt_PT" } },
             { { "pt" }, { "pt", "pt_BR", "pt_PT" }, { "pt" } },
             { { "en" }, { "en_US", "en_GB" }, { "en_GB" } },
             { { "de" }, { "de_CH", "de_DE" }, { "de_DE" } },
             // A bare language already served adds nothing.
             { { "pt_BR", "pt", "en" }, { "en_US", "pt_BR", "pt_PT" }, { "pt_BR", "en_US" } },
             // A country: its exact dictionary, a variant, the bare language, another country.
             { { "de_DE" }, { "de_DE_frami", "de_AT" }, { "de_DE_frami" } },
             { { "de_DE" }, { "de_DE_frami", "de_DE" }, { "de_DE" } },
             { { "pt_BR" }, { "pt", "pt_PT" }, { "pt" } },
             { { "de_AT" }, { "de_CH", "de_DE" }, { "de_DE" } },
             { { "es_419" }, { "es_MX", "es_ES" }, { "es_ES" } },
             // Tags as dictionaries may spell them.
             { { "pt_BR" }, { "pt-BR" }, { "pt-BR" } },
             { { "ca_ES" }, { "ca_ES-valencia" }, { "ca_ES-valencia" } },
             // Nothing of the user's is installed, or the user names none: Brazilian Portuguese, when it is.
             { { "fr_FR" }, { "en_US", "pt_BR" }, { "pt_BR" } },
             { {}, { "en_US", "pt_BR" }, { "pt_BR" } },
             { {}, { "pt_PT" }, { "pt_PT" } },
             { { "fr_FR" }, { "en_US" }, {} },
             { { "pt_BR" }, {}, {} },
         }) {
        SCOPED_TRACE(testing::PrintToString(c.user) + " in " + testing::PrintToString(c.installed));
        EXPECT_EQ(spelling_languages(c.user, c.installed), c.expected);
    }
}

}
