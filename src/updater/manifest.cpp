/*
 * Turns parsed update-manifest JSON into an UpdateManifest and picks the entry that matches this
 * machine. read_update_manifest checks each member in turn and stops at the first bad one, with an
 * error that names the member and the type it found. A "platforms" object, when present, makes the
 * top-level url/signature pair irrelevant; when it is absent, that pair is required.
 * choose_platform_entry then tries the keys from platform_keys in order of preference and returns
 * the first one the manifest lists. It uses the top-level entry only when there is no "platforms"
 * object.
 */
#include "updater/manifest.h"

#include "platform/values/handle.h"

#include <glib.h>
#include <nlohmann/json.hpp>

namespace lumbra::updater {

using platform::Error;
using platform::Result;

namespace {

// Describes a value for error messages. Scalars include their JSON text, so a bad member reads as,
// say, "number `3`" or as a string with its quotes, while arrays and objects give only their kind.
std::string type_name(nlohmann::json const& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        return "number `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
        return "string " + value.dump();
    case nlohmann::json::value_t::array:
        return "array";
    case nlohmann::json::value_t::object:
        return "object";
    default:
        return "value";
    }
}

// Builds messages such as "invalid type for `notes`: number `3`, expected a string".
Error invalid_type(std::string_view member, nlohmann::json const& value, std::string_view expected)
{
    return Error { "invalid type for `" + std::string(member) + "`: " + type_name(value) + ", expected "
        + std::string(expected) };
}

// A member that may be absent or null.
Result<std::optional<std::string>> optional_string(nlohmann::json const& object, char const* member)
{
    // Absence and JSON null both give an empty optional, so callers cannot tell them apart; only a
    // present, non-null, non-string value is an error.
    auto it = object.find(member);
    if (it == object.end() || it->is_null())
        return std::optional<std::string> {};
    if (!it->is_string())
        return invalid_type(member, *it, "a string");
    return std::optional<std::string>(it->get_ref<std::string const&>());
}

// Entry URLs must be absolute; the error is the URL parser's message.
std::optional<std::string> url_error(std::string const& text)
{
    // g_uri_parse accepts only absolute URIs, so a relative path such as "files/app" fails here
    // and its message is returned.
    GError* error = nullptr;
    platform::Handle<GUri, g_uri_unref> url(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error));
    if (url)
        return std::nullopt;
    // The handle frees the GError; the fallback text covers a failure that set no error.
    platform::Handle<GError, g_error_free> owned(error);
    return std::string(owned ? owned->message : "invalid URL");
}

Result<PlatformEntry> read_platform_entry(std::string const& key, nlohmann::json const& value)
{
    // Every message is prefixed with the entry key, e.g. "invalid entry `linux-x86_64` in
    // `platforms`: missing field `url`".
    auto context = "invalid entry `" + key + "` in `platforms`: ";
    if (!value.is_object())
        return Error { context + "invalid type: " + type_name(value) + ", expected an object" };
    PlatformEntry entry;
    // Both members are required strings and are read in this order, so a missing url is reported
    // before any problem with signature. The URL itself is checked only after both have been read.
    for (auto [member, out] : { std::pair { "url", &entry.url }, std::pair { "signature", &entry.signature } }) {
        auto it = value.find(member);
        if (it == value.end())
            return Error { context + "missing field `" + member + "`" };
        if (!it->is_string())
            return Error { context + invalid_type(member, *it, "a string").message };
        *out = it->get<std::string>();
    }
    if (auto error = url_error(entry.url))
        return Error { context + "invalid value for `url`: " + *error };
    return entry;
}

}

Result<UpdateManifest> read_update_manifest(nlohmann::json const& json)
{
    if (!json.is_object())
        return Error { "invalid type: " + type_name(json) + ", expected the update manifest object" };

    UpdateManifest manifest;
    // "version" wins when both members exist, and "name" is read only when "version" is absent.
    // When neither exists the error still says `version`, while a mistyped member is reported
    // under the name actually used.
    auto version_member = json.find("version");
    char const* version_name = "version";
    if (version_member == json.end()) {
        version_member = json.find("name");
        version_name = "name";
    }
    if (version_member == json.end())
        return Error { "missing field `version`" };
    if (!version_member->is_string())
        return invalid_type(version_name, *version_member, "a string");
    // The published version must parse; its parser's error is returned unchanged.
    auto version = parse_published_version(version_member->get_ref<std::string const&>());
    if (!version)
        return version.release_error();
    manifest.version = version.release_value();

    auto notes = optional_string(json, "notes");
    if (!notes)
        return notes.release_error();
    manifest.notes = notes.release_value();

    auto pub_date = optional_string(json, "pub_date");
    if (!pub_date)
        return pub_date.release_error();
    // The date is optional, but when given it must be a full RFC 3339 date-time; its parse error
    // is prefixed with the member name.
    if (pub_date.value()) {
        auto parsed = parse_rfc3339(*pub_date.value());
        if (!parsed)
            return Error { "invalid value for `pub_date`: " + parsed.error().message };
        manifest.pub_date = parsed.value();
    }

    auto platforms = json.find("platforms");
    // A null "platforms" counts as absent and sends reading on to the top-level pair below.
    if (platforms != json.end() && !platforms->is_null()) {
        if (!platforms->is_object())
            return invalid_type("platforms", *platforms, "an object");
        std::vector<std::pair<std::string, PlatformEntry>> entries;
        // Entries keep the JSON object's iteration order, and the first bad entry ends reading
        // with its error.
        for (auto const& [key, value] : platforms->items()) {
            auto entry = read_platform_entry(key, value);
            if (!entry)
                return entry.release_error();
            entries.emplace_back(key, entry.release_value());
        }
        manifest.platforms = std::move(entries);
        // With a "platforms" object, the top-level url and signature are never read, even when
        // malformed.
        return manifest;
    }

    auto url = optional_string(json, "url");
    if (!url)
        return url.release_error();
    // Reached only without a "platforms" object. Here url and signature are both required, and the
    // URL is validated only once both exist.
    if (!url.value())
        return Error { "the `url` field was not set on the updater response" };
    auto signature = optional_string(json, "signature");
    if (!signature)
        return signature.release_error();
    if (!signature.value())
        return Error { "the `signature` field was not set on the updater response" };
    if (auto error = url_error(*url.value()))
        return Error { "invalid value for `url`: " + *error };
    manifest.default_entry = PlatformEntry { *url.value(), *signature.value() };
    return manifest;
}

std::vector<std::string> platform_keys(BundleKind kind)
{
    std::vector<std::string> keys;
    // A kind whose name is "x" gives ["linux-x86_64-x", "linux-x86_64"]; a kind without a name
    // gives only the generic key.
    if (auto name = bundle_kind_name(kind))
        keys.push_back("linux-x86_64-" + std::string(*name));
    keys.emplace_back("linux-x86_64");
    return keys;
}

Result<PlatformEntry> choose_platform_entry(UpdateManifest const& manifest, BundleKind kind)
{
    auto keys = platform_keys(kind);
    // The top-level pair is used only when there is no "platforms" object at all; an empty or
    // non-matching "platforms" object does not fall back to it.
    if (!manifest.platforms && manifest.default_entry)
        return *manifest.default_entry;
    if (manifest.platforms) {
        // Key order decides, not entry order: the kind-specific key wins even when the generic one
        // is listed first.
        for (auto const& key : keys) {
            for (auto const& [name, entry] : *manifest.platforms) {
                if (name == key)
                    return entry;
            }
        }
    }
    // Reached when no key matched. Builds the quoted list for the message, e.g. ["linux-x86_64-x",
    // "linux-x86_64"].
    std::string list = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0)
            list += ", ";
        list += '"' + keys[i] + '"';
    }
    list += "]";
    return Error { "None of the fallback platforms `" + list + "` were found in the response `platforms` object" };
}

// Equal versions count as not newer, so the running version is never offered again.
bool is_newer(Version const& published, Version const& running) { return published > running; }

}
