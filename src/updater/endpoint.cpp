/*
 * Builds update request URLs from configured endpoint templates and checks at start-up that every
 * endpoint uses https. The running version is percent-encoded before it is substituted.
 * parse_scheme, which uses GLib's URI parser, serves both as the validity check of a formed URL
 * and as the source of its scheme.
 */
#include "updater/endpoint.h"

#include "platform/values/handle.h"
#include "platform/values/text.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace lumbra::updater {

using platform::Error;
using platform::Result;

namespace {

// The URL's scheme in lower case, or the URL parser's message.
Result<std::string> parse_scheme(std::string const& text)
{
    GError* error = nullptr;
    // The Handles free the URI, and on failure the GError, when they go out of scope; the scheme
    // is lower-cased so that "HTTPS" compares equal to "https".
    platform::Handle<GUri, g_uri_unref> url(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error));
    if (!url) {
        platform::Handle<GError, g_error_free> owned(error);
        return Error { owned ? owned->message : "invalid URL" };
    }
    std::string result(g_uri_get_scheme(url.get()));
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

}

std::string percent_encode_version(std::string_view version)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (char c : version) {
        auto byte = static_cast<unsigned char>(c);
        // Example: "1.0+build" becomes "1.0%2Bbuild", and a byte 0xC3 becomes "%C3"; printable
        // ASCII other than "+" is kept as it is.
        if (byte < 0x20 || byte == 0x7f || byte >= 0x80 || c == '+') {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

Result<std::string> form_endpoint_url(std::string_view endpoint, std::string_view current_version, BundleKind kind)
{
    auto version = percent_encode_version(current_version);
    auto bundle = std::string(bundle_kind_name(kind).value_or("unknown"));
    std::array<std::pair<std::string_view, std::string_view>, 4> const encoded { {
        { "%7B%7Bcurrent_version%7D%7D", version },
        { "%7B%7Btarget%7D%7D", "linux" },
        { "%7B%7Barch%7D%7D", "x86_64" },
        { "%7B%7Bbundle_type%7D%7D", bundle },
    } };
    std::array<std::pair<std::string_view, std::string_view>, 4> const plain { {
        { "{{current_version}}", version },
        { "{{target}}", "linux" },
        { "{{arch}}", "x86_64" },
        { "{{bundle_type}}", bundle },
    } };
    std::string url(endpoint);
    for (auto const& [from, to] : encoded)
        platform::replace_all(url, from, to);
    for (auto const& [from, to] : plain)
        platform::replace_all(url, from, to);
    // The parse only validates the formed URL: its scheme is discarded, and the URL is returned
    // unchanged.
    auto scheme = parse_scheme(url);
    if (!scheme)
        return scheme.release_error();
    return url;
}

Result<void> validate_update_endpoints(std::span<std::string const> endpoints)
{
    for (auto const& endpoint : endpoints) {
        auto url = form_endpoint_url(endpoint, "0.0.0", BundleKind::Unknown);
        if (!url)
            return url.release_error();
        auto scheme = parse_scheme(url.value());
        if (!scheme)
            return scheme.release_error();
        if (scheme.value() != "https")
            return Error { "The configured updater endpoint must use a secure protocol like `https`." };
    }
    return {};
}

}
