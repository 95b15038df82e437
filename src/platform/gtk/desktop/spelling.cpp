/*
 * Turns on the web engine's spell checking in the user's languages, once per web context. It reads
 * four locale variables in order, asks the spelling library which dictionaries are installed, and
 * lets desktop::spelling_languages choose from the two. A mark stored on the context makes every
 * later call return at once.
 */
#include "platform/desktop/spelling.h"
#include "platform/gtk/desktop/desktop_services.h"
#include "platform/gtk/internal.h"

#include <enchant.h>

namespace platform::gtk {

// The tags of the dictionaries that the spelling library (the web engine's own) can load.
static std::vector<std::string> installed_dictionaries()
{
    std::vector<std::string> tags;
    Handle<EnchantBroker, enchant_broker_free> broker(enchant_broker_init());
    if (!broker)
        return tags;
    // The callback is called once per dictionary and appends each non-null tag to the vector
    // passed in as data.
    enchant_broker_list_dicts(
        broker.get(),
        [](char const* tag, char const*, char const*, char const*, void* data) noexcept {
            if (tag)
                static_cast<std::vector<std::string>*>(data)->emplace_back(tag);
        },
        &tags);
    return tags;
}

static std::string_view environment(char const* name)
{
    char const* value = g_getenv(name);
    // An unset variable gives an empty view, so user_languages always receives four entries.
    return value ? value : "";
}

void set_spelling_languages(WebKitWebContext* context)
{
    constexpr char const* SET = "platform-spelling-set";
    if (g_object_get_data(G_OBJECT(context), SET))
        return;
    // The mark is set before the work, so a call after a run that found no dictionary still
    // returns at once.
    g_object_set_data(G_OBJECT(context), SET, GINT_TO_POINTER(1));
    auto user = desktop::user_languages(
        { environment("LANGUAGE"), environment("LC_ALL"), environment("LC_MESSAGES"), environment("LANG") });
    auto languages = desktop::spelling_languages(user, installed_dictionaries());
    // Without a dictionary spell checking stays off: the engine would pick one of its own accord.
    if (languages.empty())
        return;
    std::vector<char const*> names;
    for (auto const& language : languages)
        names.push_back(language.c_str());
    // The engine takes a null-terminated list; the pointers point into languages, which outlives
    // the call.
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, names.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}
