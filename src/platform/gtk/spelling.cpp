#include "platform/desktop/spelling.h"
#include "platform/gtk/internal.h"

#include <enchant.h>

namespace platform::gtk {

// Time after the first web page has loaded before the dictionaries load, so that its first frames reach the screen.
constexpr guint SPELLING_DELAY_MS = 1000;

// The tags of the dictionaries that the spelling library (the web engine's own) can load.
static std::vector<std::string> installed_dictionaries()
{
    std::vector<std::string> tags;
    Handle<EnchantBroker, enchant_broker_free> broker(enchant_broker_init());
    if (!broker)
        return tags;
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
    return value ? value : "";
}

static gboolean on_set_languages(gpointer data) noexcept
{
    auto* context = WEBKIT_WEB_CONTEXT(data);
    auto user = desktop::user_languages(
        { environment("LANGUAGE"), environment("LC_ALL"), environment("LC_MESSAGES"), environment("LANG") });
    auto languages = desktop::spelling_languages(user, installed_dictionaries());
    if (languages.empty()) {
        // Without a dictionary the engine would pick one of its own accord.
        webkit_web_context_set_spell_checking_enabled(context, FALSE);
        return G_SOURCE_REMOVE;
    }
    std::vector<char const*> names;
    for (auto const& language : languages)
        names.push_back(language.c_str());
    names.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, names.data());
    return G_SOURCE_REMOVE;
}

void set_spelling_languages_soon(WebKitWebContext* context)
{
    constexpr char const* SCHEDULED = "platform-spelling-scheduled";
    if (g_object_get_data(G_OBJECT(context), SCHEDULED))
        return;
    g_object_set_data(G_OBJECT(context), SCHEDULED, GINT_TO_POINTER(1));
    g_timeout_add_full(G_PRIORITY_LOW, SPELLING_DELAY_MS, on_set_languages, g_object_ref(context), g_object_unref);
}

}
