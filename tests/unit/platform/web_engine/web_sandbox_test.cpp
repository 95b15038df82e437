/*
 * Checks two functions of the web sandbox. decide_web_sandbox maps facts gathered about a login
 * (user id, runtime folder, session bus address and socket, helper programs, user namespace
 * settings) to Confined or Unconfined with a reason. session_bus_socket_path pulls the socket path
 * out of a bus address. Every decision row starts from one full desktop login and changes one
 * fact, so each row shows the single rule it breaks or relaxes. For Unconfined rows the reason is
 * checked for a fragment it must contain and must fit on one line.
 */
#include "platform/web_engine/web_sandbox.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

namespace {

using platform::decide_web_sandbox;
using platform::PathFacts;
using platform::session_bus_socket_path;
using platform::WebSandbox;
using platform::WebSandboxFacts;

// A desktop login of user 1000: everything the sandbox needs.
WebSandboxFacts desktop_login()
{
    WebSandboxFacts facts;
    facts.uid = 1000;
    facts.runtime_dir = "/run/user/1000";
    facts.runtime_dir_path = { PathFacts::Kind::Directory, 1000 };
    facts.bus_address = "unix:path=/run/user/1000/bus";
    facts.bus_socket_path = { PathFacts::Kind::Socket, 1000 };
    facts.bwrap_executable = true;
    facts.dbus_proxy_executable = true;
    // A nonzero limit; the rows show that 0 and an absent value both refuse confinement for a
    // non-root user without a setuid bwrap. The other user namespace fields keep their defaults,
    // and rows set them to 0 or 1 one at a time.
    facts.user_namespaces.max_user_namespaces = 63000;
    return facts;
}

TEST(WebSandboxDecision, ConfinesOnlyWhereTheSandboxCanStart)
{
    // change edits the baseline facts; reason_has is a fragment the reason must contain when the
    // row expects Unconfined, and is ignored otherwise.
    struct Case {
        std::string_view name;
        std::function<void(WebSandboxFacts&)> change;
        WebSandbox expected;
        std::string_view reason_has;
    };
    // Runtime folder rows: the folder must be set and must not end in a slash. It must not lie
    // under /tmp or /var/tmp, and another uid's folder is refused. Its stat facts must show a
    // directory, not a symlink, owned by the uid. Bus rows: the first address entry must be
    // unix:path, and extra keys such as guid are allowed. The socket must sit below the runtime
    // folder by whole components, so /run/user/10000 and a path climbing out with .. are refused.
    // It must exist as a socket.
    for (auto const& c : std::initializer_list<Case> {
             { "desktop login", [](auto&) {}, WebSandbox::Confined, "" },
             { "bus address with a guid", [](auto& f) { f.bus_address += ",guid=0123abcd"; }, WebSandbox::Confined,
                 "" },
             { "bus socket deeper in the runtime folder",
                 [](auto& f) { f.bus_address = "unix:path=/run/user/1000/dbus/user_bus_socket"; },
                 WebSandbox::Confined, "" },
             { "root with its own folder",
                 [](auto& f) {
                     f.uid = 0;
                     f.runtime_dir = "/run/user/0";
                     f.runtime_dir_path.owner = 0;
                     f.bus_address = "unix:path=/run/user/0/bus";
                 },
                 WebSandbox::Confined, "" },
             { "root needs no user namespace",
                 [](auto& f) {
                     // Root confines even with max_user_namespaces at 0, so the user namespace
                     // check is waived for uid 0.
                     f.uid = 0;
                     f.runtime_dir = "/run/user/0";
                     f.runtime_dir_path.owner = 0;
                     f.bus_address = "unix:path=/run/user/0/bus";
                     f.user_namespaces.max_user_namespaces = 0;
                 },
                 WebSandbox::Confined, "" },
             { "setuid bwrap needs no user namespace",
                 [](auto& f) {
                     // A setuid bwrap confines even when the kernel reports no user namespace
                     // limit at all.
                     f.bwrap_setuid = true;
                     f.user_namespaces.max_user_namespaces = std::nullopt;
                 },
                 WebSandbox::Confined, "" },
             { "no bwrap", [](auto& f) { f.bwrap_executable = false; }, WebSandbox::Unconfined, "bwrap" },
             { "no bus proxy", [](auto& f) { f.dbus_proxy_executable = false; }, WebSandbox::Unconfined,
                 "xdg-dbus-proxy" },
             { "user namespaces off", [](auto& f) { f.user_namespaces.max_user_namespaces = 0; },
                 WebSandbox::Unconfined, "namespaces" },
             { "kernel without user namespaces",
                 [](auto& f) { f.user_namespaces.max_user_namespaces = std::nullopt; }, WebSandbox::Unconfined,
                 "namespaces" },
             { "unprivileged clone off", [](auto& f) { f.user_namespaces.unprivileged_clone = 0; },
                 WebSandbox::Unconfined, "namespaces" },
             { "unprivileged clone on", [](auto& f) { f.user_namespaces.unprivileged_clone = 1; },
                 WebSandbox::Confined, "" },
             { "AppArmor restricts user namespaces", [](auto& f) { f.user_namespaces.apparmor_restricted = 1; },
                 WebSandbox::Unconfined, "namespaces" },
             { "AppArmor leaves them alone", [](auto& f) { f.user_namespaces.apparmor_restricted = 0; },
                 WebSandbox::Confined, "" },
             { "runtime folder unset", [](auto& f) { f.runtime_dir.clear(); }, WebSandbox::Unconfined,
                 "XDG_RUNTIME_DIR" },
             { "runtime folder under /var/tmp",
                 [](auto& f) {
                     // The bus socket lies inside this folder, so the refusal comes from the
                     // folder's place, and the reason names the folder.
                     f.runtime_dir = "/var/tmp/runtime-1000";
                     f.bus_address = "unix:path=/var/tmp/runtime-1000/bus";
                 },
                 WebSandbox::Unconfined, "/var/tmp/runtime-1000" },
             { "runtime folder under /tmp",
                 [](auto& f) {
                     f.runtime_dir = "/tmp/runtime-1000";
                     f.bus_address = "unix:path=/tmp/runtime-1000/bus";
                 },
                 WebSandbox::Unconfined, "/tmp/runtime-1000" },
             { "another user's runtime folder", [](auto& f) { f.runtime_dir = "/run/user/1001"; },
                 WebSandbox::Unconfined, "/run/user/1001" },
             { "runtime folder with a trailing slash", [](auto& f) { f.runtime_dir = "/run/user/1000/"; },
                 WebSandbox::Unconfined, "XDG_RUNTIME_DIR" },
             { "runtime folder missing", [](auto& f) { f.runtime_dir_path = {}; }, WebSandbox::Unconfined,
                 "pasta" },
             { "runtime folder a symbolic link",
                 [](auto& f) { f.runtime_dir_path.kind = PathFacts::Kind::Symlink; }, WebSandbox::Unconfined,
                 "pasta" },
             { "runtime folder of another owner", [](auto& f) { f.runtime_dir_path.owner = 0; },
                 WebSandbox::Unconfined, "pasta" },
             { "bus socket outside the runtime folder", [](auto& f) { f.bus_address = "unix:path=/tmp/bus"; },
                 WebSandbox::Unconfined, "/tmp/bus" },
             { "bus socket beside the runtime folder",
                 [](auto& f) { f.bus_address = "unix:path=/run/user/10000/bus"; }, WebSandbox::Unconfined,
                 "fora" },
             { "bus socket climbing out", [](auto& f) { f.bus_address = "unix:path=/run/user/1000/../bus"; },
                 WebSandbox::Unconfined, "fora" },
             { "abstract bus", [](auto& f) { f.bus_address = "unix:abstract=/tmp/dbus-abc,guid=1"; },
                 WebSandbox::Unconfined, "unix:path" },
             { "tcp bus", [](auto& f) { f.bus_address = "tcp:host=localhost,port=4000"; }, WebSandbox::Unconfined,
                 "unix:path" },
             { "no bus", [](auto& f) { f.bus_address.clear(); }, WebSandbox::Unconfined,
                 "DBUS_SESSION_BUS_ADDRESS" },
             { "bus socket missing", [](auto& f) { f.bus_socket_path = {}; }, WebSandbox::Unconfined,
                 "não existe" },
             { "bus path not a socket", [](auto& f) { f.bus_socket_path.kind = PathFacts::Kind::Other; },
                 WebSandbox::Unconfined, "não existe" },
         }) {
        // Each row gets a fresh baseline, so no change leaks into the next row; the trace tags
        // every failure with the row's name.
        SCOPED_TRACE(c.name);
        auto facts = desktop_login();
        c.change(facts);
        auto decision = decide_web_sandbox(facts);
        EXPECT_EQ(decision.sandbox, c.expected);
        if (c.expected == WebSandbox::Confined) {
            // A confined decision carries no reason at all.
            EXPECT_EQ(decision.reason, "");
        } else {
            // The full reason is streamed on failure so the missing fragment can be seen; a line
            // break anywhere in it also fails.
            EXPECT_NE(decision.reason.find(c.reason_has), std::string::npos) << decision.reason;
            EXPECT_EQ(decision.reason.find('\n'), std::string::npos);
        }
    }
}

TEST(SessionBusSocketPath, ReadsTheFirstUnixPathEntry)
{
    // expected is nullopt when the first entry gives no usable absolute unix:path socket.
    struct Case {
        std::string_view address;
        std::optional<std::string> expected;
    };
    // Only the first semicolon-separated entry is read, so a later unix:path does not rescue an
    // abstract first entry. Inside an entry the path key may follow other keys, and %XX escapes
    // are decoded. A relative path, a cut-off escape such as %2, a decoded NUL byte, a key without
    // a value, tmpdir, tcp and the empty address all give nullopt.
    for (auto const& c : std::initializer_list<Case> {
             { "unix:path=/run/user/1000/bus", "/run/user/1000/bus" },
             { "unix:path=/run/user/1000/bus,guid=42", "/run/user/1000/bus" },
             { "unix:guid=42,path=/run/user/1000/bus", "/run/user/1000/bus" },
             { "unix:path=/run/user/1000/my%20bus", "/run/user/1000/my bus" },
             { "unix:path=/run/user/1000/bus;unix:path=/tmp/other", "/run/user/1000/bus" },
             { "unix:abstract=/tmp/dbus-x;unix:path=/run/user/1000/bus", std::nullopt },
             { "unix:abstract=/tmp/dbus-x", std::nullopt },
             { "unix:tmpdir=/tmp", std::nullopt },
             { "tcp:host=127.0.0.1,port=1", std::nullopt },
             { "unix:path=relative/bus", std::nullopt },
             { "unix:path=/run/user/1000/bus%2", std::nullopt },
             { "unix:path=/run/user/1000/%00bus", std::nullopt },
             { "unix:path", std::nullopt },
             { "", std::nullopt },
         }) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(session_bus_socket_path(c.address), c.expected);
    }
}

}
