/*
 * Decides from gathered facts whether the web process sandbox can be turned on, checking the
 * tools, user namespaces, runtime folder and session bus in that order and returning the reason of
 * the first check that fails. session_bus_socket_path reduces a D-Bus address to the path of its
 * first entry, decoding %XX escapes through unescape_dbus_value; the same function picks the path
 * whose facts are gathered.
 */
#include "platform/web_engine/web_sandbox.h"

#include <string>

namespace platform {

static std::optional<std::string> unescape_dbus_value(std::string_view value)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // Two characters must follow '%', so "%4" or a trailing "%" fails. Example: "a%2Fb" →
        // "a/b".
        if (i + 2 >= value.size())
            return std::nullopt;
        int high = hex(value[i + 1]);
        int low = hex(value[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // The decoded byte may be any value, '\0' included; the caller rejects that.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<std::string> session_bus_socket_path(std::string_view address)
{
    // Only the first ";"-separated entry counts, even when a later one is unix:path=.
    auto entry = address.substr(0, address.find(';'));
    auto colon = entry.find(':');
    if (colon == std::string_view::npos || entry.substr(0, colon) != "unix")
        return std::nullopt;
    auto rest = entry.substr(colon + 1);
    while (!rest.empty()) {
        auto pair = rest.substr(0, rest.find(','));
        // The last pair leaves rest empty, which ends the loop.
        rest = pair.size() < rest.size() ? rest.substr(pair.size() + 1) : std::string_view {};
        auto equals = pair.find('=');
        // A pair without "=" makes the whole address count as malformed.
        if (equals == std::string_view::npos)
            return std::nullopt;
        // Other keys, such as guid, are skipped; the first path= key decides.
        if (pair.substr(0, equals) != "path")
            continue;
        auto path = unescape_dbus_value(pair.substr(equals + 1));
        // The decoded path must be absolute and free of NUL, so "%00" anywhere is refused.
        if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos)
            return std::nullopt;
        return path;
    }
    return std::nullopt;
}

static WebSandboxDecision unconfined(std::string reason) { return { WebSandbox::Unconfined, std::move(reason) }; }

static bool user_namespaces_available(UserNamespaceFacts const& facts)
{
    if (!facts.max_user_namespaces || *facts.max_user_namespaces <= 0)
        return false;
    // An absent switch counts as allowing namespaces; only an explicit 0 refuses.
    if (facts.unprivileged_clone && *facts.unprivileged_clone == 0)
        return false;
    // Ubuntu's AppArmor lets only programs with a profile of their own make an unprivileged user namespace.
    if (facts.apparmor_restricted && *facts.apparmor_restricted != 0)
        return false;
    return true;
}

WebSandboxDecision decide_web_sandbox(WebSandboxFacts const& facts)
{
    if (!facts.bwrap_executable)
        return unconfined("bwrap não encontrado");
    if (!facts.dbus_proxy_executable)
        return unconfined("xdg-dbus-proxy não encontrado");
    // Root and a root-owned setuid bwrap skip the namespace check.
    if (facts.uid != 0 && !facts.bwrap_setuid && !user_namespaces_available(facts.user_namespaces))
        return unconfined("namespaces de usuário indisponíveis");

    // The sandbox lays out its own /run, /var/run, /var/tmp and /tmp and mounts the runtime folder's sockets into
    // them: a runtime folder elsewhere (under /var/tmp, /tmp, a symbolic link) makes it abort.
    auto expected = "/run/user/" + std::to_string(facts.uid);
    if (facts.runtime_dir.empty())
        return unconfined("XDG_RUNTIME_DIR não definido");
    // The comparison is exact, so "/run/user/1000/" with a trailing slash is refused.
    if (facts.runtime_dir != expected)
        return unconfined("XDG_RUNTIME_DIR (" + facts.runtime_dir + ") não é " + expected);
    // The facts come from lstat, so a symbolic link reports Symlink and is refused here.
    if (facts.runtime_dir_path.kind != PathFacts::Kind::Directory || facts.runtime_dir_path.owner != facts.uid)
        return unconfined(expected + " não é uma pasta do usuário");

    // The bus proxy listens inside the runtime folder and reaches the bus through a path it can see there.
    if (facts.bus_address.empty())
        return unconfined("sem barramento de sessão (DBUS_SESSION_BUS_ADDRESS)");
    auto socket = session_bus_socket_path(facts.bus_address);
    if (!socket)
        return unconfined("o barramento de sessão não é um socket unix:path=");
    // rfind at position 0 tests the prefix; "/.." is refused so a path such as /run/user/1000/../x
    // cannot leave the folder.
    if (socket->rfind(expected + "/", 0) != 0 || socket->find("/..") != std::string::npos)
        return unconfined("o socket do barramento de sessão (" + *socket + ") está fora de " + expected);
    // The socket must already exist as a socket.
    if (facts.bus_socket_path.kind != PathFacts::Kind::Socket)
        return unconfined("o socket do barramento de sessão (" + *socket + ") não existe");
    return { WebSandbox::Confined, {} };
}

}
