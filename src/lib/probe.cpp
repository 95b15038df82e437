/*
 * Checks whether the server behind a URL accepts a TCP connection. probe_address pulls the
 * authority out of the URL and adds the scheme's default port when none is written. It then sorts
 * the host into an IPv4 literal, a bracketed IPv6 literal or a name. probe_reachable turns that
 * into a socket address, directly for literals and through the resolver for names. connect_once
 * then makes one non-blocking connection attempt, which wait_for_connection bounds by
 * PROBE_CONNECT_TIMEOUT; no data is sent.
 */
#include "lib/probe.h"

#include "platform/values/handle.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lumbra {

namespace {

constexpr std::string_view HTTPS_SCHEME = "https";
constexpr std::uint16_t HTTPS_DEFAULT_PORT = 443;
// Port for every scheme other than exactly "https".
constexpr std::uint16_t OTHER_DEFAULT_PORT = 80;

enum class PortSign { Forbidden, Allowed };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal port from 0 to 65535; leading zeros are accepted, and a leading "+" when `sign` allows it.
std::optional<std::uint16_t> parse_port(std::string_view text, PortSign sign)
{
    // Only the name path passes Allowed; literal ports must be plain digits.
    if (sign == PortSign::Allowed && !text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (!is_digit(c))
            return std::nullopt;
        // The bound is checked after each digit, so the 32-bit value cannot overflow: "65536" is
        // refused at its last digit, and "0080" gives 80.
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535)
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<std::uint32_t> parse_scope(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    // A 64-bit accumulator lets the UINT32_MAX check run before any overflow; only a numeric scope
    // is accepted.
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c))
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// "a.b.c.d:port" with four decimal octets.
std::optional<ProbeAddress> parse_ipv4_socket_address(std::string_view text)
{
    // The first colon splits host from port, so an IPv6 text with its many colons fails inet_pton
    // here.
    auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string host(text.substr(0, colon));
    in_addr address {};
    // inet_pton accepts only the dotted four-octet form, so a name such as "localhost" falls
    // through to the later checks.
    if (inet_pton(AF_INET, host.c_str(), &address) != 1)
        return std::nullopt;
    auto port = parse_port(text.substr(colon + 1), PortSign::Forbidden);
    if (!port)
        return std::nullopt;
    return ProbeAddress { ProbeHostKind::Ipv4, std::move(host), *port, 0 };
}

// "[address]:port" or "[address%scope]:port" with a numeric scope.
std::optional<ProbeAddress> parse_ipv6_socket_address(std::string_view text)
{
    if (text.empty() || text.front() != '[')
        return std::nullopt;
    auto close = text.find(']');
    // Requires "]:" right after the address, so "[::1]" with nothing after it is refused.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
        return std::nullopt;
    auto inside = text.substr(1, close - 1);
    std::uint32_t scope_id = 0;
    // Example: "[fe80::1%2]:8080" gives host "fe80::1", scope 2 and port 8080, while a named scope
    // such as "%eth0" is refused.
    if (auto percent = inside.find('%'); percent != std::string_view::npos) {
        auto scope = parse_scope(inside.substr(percent + 1));
        if (!scope)
            return std::nullopt;
        scope_id = *scope;
        inside = inside.substr(0, percent);
    }
    std::string host(inside);
    in6_addr address {};
    if (inet_pton(AF_INET6, host.c_str(), &address) != 1)
        return std::nullopt;
    auto port = parse_port(text.substr(close + 2), PortSign::Forbidden);
    if (!port)
        return std::nullopt;
    return ProbeAddress { ProbeHostKind::Ipv6, std::move(host), *port, scope_id };
}

// A socket address ready for connect(), with the length that goes with it.
struct SocketAddress {
    // Large enough for either address family; length tells connect how much of it to read.
    sockaddr_storage storage {};
    socklen_t length { 0 };

    int family() const { return storage.ss_family; }
    sockaddr const* get() const { return reinterpret_cast<sockaddr const*>(&storage); }
};

std::optional<SocketAddress> literal_socket_address(ProbeAddress const& target)
{
    SocketAddress result;
    if (target.kind == ProbeHostKind::Ipv4) {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        // htons puts the port into network byte order.
        address.sin_port = htons(target.port);
        // Converts the host text into the binary address that connect needs.
        if (inet_pton(AF_INET, target.host.c_str(), &address.sin_addr) != 1)
            return std::nullopt;
        std::memcpy(&result.storage, &address, sizeof address);
        result.length = sizeof address;
        return result;
    }
    sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(target.port);
    address.sin6_scope_id = target.scope_id;
    if (inet_pton(AF_INET6, target.host.c_str(), &address.sin6_addr) != 1)
        return std::nullopt;
    std::memcpy(&result.storage, &address, sizeof address);
    result.length = sizeof address;
    return result;
}

using AddrInfoList = platform::Handle<addrinfo, freeaddrinfo>;

// The resolver's first address for the host, carrying the probe's port.
std::optional<SocketAddress> first_resolved_address(ProbeAddress const& target)
{
    addrinfo hints {};
    // No service is passed to getaddrinfo, so the port is written into the address afterwards.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    if (getaddrinfo(target.host.c_str(), nullptr, &hints, &raw) != 0)
        return std::nullopt;
    AddrInfoList list(raw);
    // Only the first entry is used and other addresses are not tried; the length check keeps the
    // copy into sockaddr_storage within bounds.
    if (!list || !list->ai_addr || list->ai_addrlen > sizeof(sockaddr_storage))
        return std::nullopt;

    SocketAddress result;
    std::memcpy(&result.storage, list->ai_addr, list->ai_addrlen);
    result.length = list->ai_addrlen;
    if (result.family() == AF_INET) {
        sockaddr_in address;
        // The port is set through a typed copy that is then written back, rather than through a
        // cast pointer into the storage.
        std::memcpy(&address, &result.storage, sizeof address);
        address.sin_port = htons(target.port);
        std::memcpy(&result.storage, &address, sizeof address);
    } else if (result.family() == AF_INET6) {
        sockaddr_in6 address;
        std::memcpy(&address, &result.storage, sizeof address);
        address.sin6_port = htons(target.port);
        std::memcpy(&result.storage, &address, sizeof address);
    } else {
        // Families other than IPv4 and IPv6 are refused.
        return std::nullopt;
    }
    return result;
}

enum class Blocking { Yes, No };

bool set_blocking(int fd, Blocking blocking)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    // Read-modify-write keeps the descriptor's other status flags.
    flags = blocking == Blocking::Yes ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

// Waits for an in-progress connection until it is established, fails, or the budget runs out.
bool wait_for_connection(int fd)
{
    using Clock = std::chrono::steady_clock;
    auto const start = Clock::now();
    for (;;) {
        // The remaining time is recomputed on each pass, so retries after EINTR or an early
        // wake-up do not stretch the total wait beyond the budget.
        auto elapsed = Clock::now() - start;
        if (elapsed >= PROBE_CONNECT_TIMEOUT)
            return false;
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(PROBE_CONNECT_TIMEOUT - elapsed);
        // At least 1 ms, since a poll timeout of 0 returns at once and a sub-millisecond remainder
        // would make the loop spin until the deadline.
        int timeout_ms = std::max<int>(1, static_cast<int>(remaining.count()));

        pollfd entry { fd, POLLOUT, 0 };
        int ready = poll(&entry, 1, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A timeout loops back to the elapsed check, which then returns false once the budget is
        // spent.
        if (ready == 0)
            continue;
        if (entry.revents & (POLLERR | POLLHUP)) {
            // Reading the pending error clears it; the answer is false whatever it says.
            int pending = 0;
            socklen_t length = sizeof pending;
            (void)getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length);
            return false;
        }
        // POLLOUT without an error flag means the connection is established.
        return (entry.revents & POLLOUT) != 0;
    }
}

bool connect_once(SocketAddress const& address)
{
    platform::UniqueFd socket_fd(socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!socket_fd.valid())
        return false;
    // Non-blocking so that connect returns at once with EINPROGRESS instead of waiting on the
    // system's own timeout.
    if (!set_blocking(socket_fd.get(), Blocking::No))
        return false;
    int connected = connect(socket_fd.get(), address.get(), address.length);
    // errno is saved before the fcntl calls can overwrite it.
    int connect_error = errno;
    // Blocking mode is restored before waiting; poll reports the outcome either way.
    if (!set_blocking(socket_fd.get(), Blocking::Yes))
        return false;
    if (connected == 0)
        return true;
    if (connect_error != EINPROGRESS)
        return false;
    return wait_for_connection(socket_fd.get());
}

}

std::optional<ProbeAddress> probe_address(std::string_view url)
{
    auto separator = url.find("://");
    if (separator == std::string_view::npos)
        return std::nullopt;
    auto scheme = url.substr(0, separator);
    auto rest = url.substr(separator + 3);
    // The scheme is compared exactly, so only "https" gets 443.
    std::uint16_t default_port = scheme == HTTPS_SCHEME ? HTTPS_DEFAULT_PORT : OTHER_DEFAULT_PORT;

    // The authority ends at the first "/", "?" or "#", or at the end of the text.
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    std::string address_text(authority);
    if (authority.find(':') == std::string_view::npos)
        address_text += ":" + std::to_string(default_port);

    // inet_pton and the resolver take C strings: a NUL would silently cut a literal or a name short.
    if (address_text.find('\0') != std::string::npos)
        return std::nullopt;

    // Literal forms are tried before the host is treated as a name.
    if (auto literal = parse_ipv4_socket_address(address_text))
        return literal;
    if (auto literal = parse_ipv6_socket_address(address_text))
        return literal;

    // rfind always finds a colon here, since one was present or appended; for "example.com:443" it
    // gives host "example.com" and port 443.
    auto colon = address_text.rfind(':');
    auto port = parse_port(std::string_view(address_text).substr(colon + 1), PortSign::Allowed);
    if (!port)
        return std::nullopt;
    std::string host = address_text.substr(0, colon);
    return ProbeAddress { ProbeHostKind::Name, std::move(host), *port, 0 };
}

bool probe_reachable(std::string_view url)
{
    auto target = probe_address(url);
    if (!target)
        return false;
    auto address
        = target->kind == ProbeHostKind::Name ? first_resolved_address(*target) : literal_socket_address(*target);
    if (!address)
        return false;
    // One attempt, with no retry.
    return connect_once(*address);
}

}
