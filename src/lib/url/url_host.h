#pragma once

#include "platform/values/result.h"

#include <string>
#include <string_view>

namespace lumbra::url_detail {

enum class HostKind {
    Special, // a host of http, https, ws, wss, ftp or file: a domain, an IPv4 or an IPv6 address
    Opaque, // a host of any other scheme: kept as written, percent-encoded
};

// Parses a host as the URL Standard's host parser does and returns its serialisation: an ASCII lower-case domain,
// a dotted-decimal IPv4 address, "[...]" for IPv6, or the opaque host. `input` must not be empty for a special host.
platform::Result<std::string> parse_host(std::string_view input, HostKind kind);

}
