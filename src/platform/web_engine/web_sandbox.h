#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The web engine's web-process sandbox runs every web process under bubblewrap, with xdg-dbus-proxy in front of the
// session bus. The engine gives no error value when it cannot set that up: the whole program aborts at the first
// web process. So whether to turn it on is decided beforehand, from facts gathered at start-up.

// What lstat says about a path; Missing also when it could not be read.
struct PathFacts {
    enum class Kind { Missing, Directory, Socket, Symlink, Other };
    Kind kind { Kind::Missing };
    unsigned owner { 0 };
};

// The kernel's switches for user namespaces (/proc/sys); nothing for a switch that this kernel does not have.
struct UserNamespaceFacts {
    std::optional<long> max_user_namespaces; // user/max_user_namespaces; none: no user namespaces at all
    std::optional<long> unprivileged_clone; // kernel/unprivileged_userns_clone (Debian's older kernels)
    std::optional<long> apparmor_restricted; // kernel/apparmor_restrict_unprivileged_userns
};

struct WebSandboxFacts {
    unsigned uid { 0 };
    std::string runtime_dir; // XDG_RUNTIME_DIR; empty when unset
    PathFacts runtime_dir_path;
    std::string bus_address; // DBUS_SESSION_BUS_ADDRESS; empty when unset
    PathFacts bus_socket_path; // the socket that session_bus_socket_path names; Missing when it names none
    bool bwrap_executable { false };
    bool bwrap_setuid { false }; // a setuid bwrap needs no user namespace
    bool dbus_proxy_executable { false };
    UserNamespaceFacts user_namespaces;
};

enum class WebSandbox { Confined, Unconfined };

struct WebSandboxDecision {
    WebSandbox sandbox { WebSandbox::Unconfined };
    std::string reason; // why not, in one line of Portuguese; empty when confined
};

// Confined only in the layout of a desktop login, where the sandbox is known to start: bwrap and xdg-dbus-proxy
// present, user namespaces available (or not needed: root, a setuid bwrap), the runtime folder
// /run/user/<uid> (a real folder of the user) and the session bus a socket inside it.
WebSandboxDecision decide_web_sandbox(WebSandboxFacts const&);

// The socket path of a D-Bus address's first entry of the unix:path= kind; nothing for any other address
// (abstract sockets, tcp, listen-only forms, an empty or malformed address). Escapes (%XX) are decoded.
std::optional<std::string> session_bus_socket_path(std::string_view address);

// The facts about this process and system: lstat of the two paths, access() of the two tools, the /proc/sys files.
// Cheap system calls only; nothing waits.
WebSandboxFacts gather_web_sandbox_facts(
    char const* runtime_dir, char const* bus_address, char const* bwrap, char const* dbus_proxy);

}
