#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop {

// The locale variables as the environment holds them; empty when unset.
struct LocaleVariables {
    std::string_view language; // LANGUAGE, a list separated by colons
    std::string_view lc_all;
    std::string_view lc_messages;
    std::string_view lang;
};

// The user's languages in order of preference, as tags such as "pt_BR" or "en" (codeset and modifier dropped):
// LANGUAGE's list, unless the locale (the first of LC_ALL, LC_MESSAGES and LANG that is set) is C or POSIX, in which
// case there are none; without LANGUAGE, the locale itself.
std::vector<std::string> user_languages(LocaleVariables const&);

// The language checked when the user's languages name none that is installed.
constexpr std::string_view FALLBACK_SPELLING_LANGUAGE = "pt_BR";

// The installed dictionaries (tags as the spelling library names them) to check the user's text with, one for each of
// the user's languages that has one, in the user's order. A language takes its exact dictionary, else a variant of it
// (de_DE_frami for de_DE), else its bare language (pt for pt_BR), else the language in another country: the one whose
// country is named as the language (pt_PT, de_DE), else the first by name. A bare language already served by an
// earlier one adds nothing (pt_BR:pt loads one Portuguese dictionary). With no match, the fallback language's match;
// empty when not even that is installed.
std::vector<std::string> spelling_languages(
    std::vector<std::string> const& user_languages, std::vector<std::string> const& installed);

}
