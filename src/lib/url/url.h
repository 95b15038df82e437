#pragma once

#include "platform/values/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

// A URL parsed and normalised as the WHATWG URL Standard does it (the same result as `new URL(text)`
// in a browser). Components hold their serialised, normalised form.
struct Url {
    std::string scheme; // lower case, without ":"
    std::string username; // percent-encoded as serialised
    std::string password;
    // The serialised host: ASCII domain, dotted IPv4, or "[...]" IPv6; the empty string for an empty host.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port; // absent when omitted or equal to the scheme's default
    std::string path; // serialised path ("/a/b" or an opaque path)
    std::optional<std::string> query; // without "?"
    std::optional<std::string> fragment; // without "#"

    bool is_special() const;
    // True for URLs such as "mailto:a@b.c" or "data:,x" whose path is one opaque text instead of segments.
    bool has_opaque_path() const;
    // The host followed by ":" and the port when there is one (the `host` of the DOM's URL object).
    std::string host_and_port() const;
    // The full serialisation (the `href`).
    std::string serialize() const;
};

// Parses an absolute URL; the error carries a short reason.
platform::Result<Url> parse_url(std::string_view text);

}
