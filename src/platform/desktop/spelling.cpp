/*
 * Turns the locale environment into a list of language tags, then picks installed spelling
 * dictionaries for them. parse_tag normalises both sides into a lower-case language, an upper-case
 * country and any further parts. rank scores how close an installed tag is to a wanted one, and
 * best_match takes the lowest score, breaking ties by name. spelling_languages walks the user's
 * languages in order and falls back to the fixed fallback language when nothing matched.
 */
#include "platform/desktop/spelling.h"

#include <algorithm>
#include <optional>

namespace platform::desktop {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A tag's parts: the language in lower case and what follows it ("BR", "DE_frami"), countries in upper case.
struct Tag {
    std::string language;
    std::string rest;

    std::string country() const { return rest.substr(0, rest.find('_')); }
    std::string text() const { return rest.empty() ? language : language + "_" + rest; }
};

// Reads a locale name or a dictionary's tag ("pt_BR.UTF-8@euro", "pt-br", "de_DE_frami"); nothing for C, POSIX and
// names that do not start with a language of two or three letters.
std::optional<Tag> parse_tag(std::string_view name)
{
    // Codeset and modifier are cut first, so "pt_BR.UTF-8@euro" is read as "pt_BR". Both '_' and
    // '-' split parts, and an empty part (as in "pt__BR" or a trailing '-') rejects the whole
    // name.
    name = name.substr(0, name.find_first_of(".@"));
    Tag tag;
    std::size_t part = 0;
    std::string current;
    auto finish = [&]() -> bool {
        if (part == 0) {
            if (current.size() < 2 || current.size() > 3 || !std::all_of(current.begin(), current.end(), is_letter))
                return false;
            std::transform(current.begin(), current.end(), current.begin(), lower);
            tag.language = current;
        } else {
            if (current.empty())
                return false;
            // Only the first part after the language is upper-cased, and only when it has two
            // letters: "pt-br" gives rest "BR", while "de_DE_frami" keeps "frami" as it is.
            if (part == 1 && current.size() == 2 && std::all_of(current.begin(), current.end(), is_letter))
                std::transform(current.begin(), current.end(), current.begin(), upper);
            tag.rest += (tag.rest.empty() ? "" : "_") + current;
        }
        ++part;
        current.clear();
        return true;
    };
    for (char c : name) {
        if (c == '_' || c == '-') {
            if (!finish())
                return std::nullopt;
        } else {
            current += c;
        }
    }
    if (!finish())
        return std::nullopt;
    return tag;
}

bool is_c_locale(std::string_view name)
{
    auto base = name.substr(0, name.find_first_of(".@"));
    return base == "C" || base == "POSIX";
}

// How well an installed dictionary serves a wanted language: lower is better; nothing when it does not.
std::optional<int> rank(Tag const& wanted, Tag const& installed)
{
    if (installed.language != wanted.language)
        return std::nullopt;
    if (installed.rest == wanted.rest)
        return 0;
    if (!wanted.rest.empty() && installed.rest.starts_with(wanted.rest + "_"))
        return 1;
    if (installed.rest.empty())
        return 2;
    // Builds the language upper-cased as a country code. Wanted "pt_BR" scores 3 against installed
    // "pt_PT" and 4 against "pt_AO".
    std::string own_country(wanted.language.size(), ' ');
    std::transform(wanted.language.begin(), wanted.language.end(), own_country.begin(), upper);
    return installed.country() == own_country ? 3 : 4;
}

std::optional<std::string> best_match(Tag const& wanted, std::vector<std::string> const& installed)
{
    std::optional<std::pair<int, std::string>> best;
    for (auto const& name : installed) {
        auto tag = parse_tag(name);
        auto score = tag ? rank(wanted, *tag) : std::nullopt;
        // Pairs compare by score, then by name. Of two dictionaries that both score 4, the
        // alphabetically first wins, whatever the order of the installed list.
        if (score && (!best || std::pair(*score, name) < *best))
            best = std::pair(*score, name);
    }
    return best ? std::optional(best->second) : std::nullopt;
}

}

std::vector<std::string> user_languages(LocaleVariables const& variables)
{
    auto locale = !variables.lc_all.empty() ? variables.lc_all
        : !variables.lc_messages.empty()    ? variables.lc_messages
                                            : variables.lang;
    if (locale.empty() || is_c_locale(locale))
        return {};
    std::vector<std::string> languages;
    auto add = [&](std::string_view name) {
        auto tag = parse_tag(name);
        if (tag && std::find(languages.begin(), languages.end(), tag->text()) == languages.end())
            languages.push_back(tag->text());
    };
    // The colon-separated list is split by hand. add drops empty and unparsable entries, and keeps
    // names that normalise to the same tag ("pt-br" and "pt_BR") only once.
    for (auto list = variables.language; !list.empty();) {
        auto end = list.find(':');
        add(list.substr(0, end));
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
    if (languages.empty())
        add(locale);
    return languages;
}

std::vector<std::string> spelling_languages(
    std::vector<std::string> const& user_languages, std::vector<std::string> const& installed)
{
    std::vector<std::string> chosen;
    for (auto const& name : user_languages) {
        auto wanted = parse_tag(name);
        if (!wanted)
            continue;
        if (wanted->rest.empty()) {
            // The parse_tag result here always has a value, because chosen holds only names that
            // parsed inside best_match. A bare language is skipped once a dictionary of that
            // language has been chosen.
            bool served = std::any_of(chosen.begin(), chosen.end(),
                [&](std::string const& tag) { return parse_tag(tag)->language == wanted->language; });
            if (served)
                continue;
        }
        auto match = best_match(*wanted, installed);
        if (match && std::find(chosen.begin(), chosen.end(), *match) == chosen.end())
            chosen.push_back(*match);
    }
    if (chosen.empty()) {
        // The fallback constant parses, so the dereference has a value.
        if (auto match = best_match(*parse_tag(FALLBACK_SPELLING_LANGUAGE), installed))
            chosen.push_back(*match);
    }
    return chosen;
}

}
