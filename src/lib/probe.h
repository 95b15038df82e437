#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbra {

// The total time a connection attempt may take once it has started.
inline constexpr std::chrono::milliseconds PROBE_CONNECT_TIMEOUT { 5000 };

enum class ProbeHostKind {
    Name, // handed to the system's name resolver
    Ipv4, // a literal IPv4 address, used without the resolver
    Ipv6, // a literal IPv6 address (brackets removed), used without the resolver
};

// Where a probe connects, as read from the URL text alone.
struct ProbeAddress {
    ProbeHostKind kind { ProbeHostKind::Name };
    // The name for the resolver, or the literal address without brackets and without the scope.
    std::string host;
    std::uint16_t port { 0 };
    // The numeric IPv6 scope ("%3" gives 3); 0 when none was written.
    std::uint32_t scope_id { 0 };

    bool operator==(ProbeAddress const&) const = default;
};

// Reads the address a probe of `url` would connect to, without any network or resolver activity.
// Nothing is returned when the probe must answer false before resolving: no "://", a port that is not
// a decimal number from 0 to 65535 (optionally with a leading "+"), or a host containing a NUL character.
std::optional<ProbeAddress> probe_address(std::string_view url);

// Answers whether a TCP connection to the URL's host and port can be established within
// PROBE_CONNECT_TIMEOUT. Only the first resolved address is tried; no byte is sent. Every failure,
// from a malformed URL to a timed-out connection, is the answer false. Blocks for resolution and
// connection, so it belongs on a pool for blocking work.
bool probe_reachable(std::string_view url);

}
