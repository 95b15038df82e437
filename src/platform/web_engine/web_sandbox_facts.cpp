/*
 * Collects the facts decide_web_sandbox needs with single system calls: lstat for the runtime
 * folder and the bus socket, access and stat for the two tools, and one number from each of three
 * /proc/sys files. A failed call leaves that fact at its default.
 */
#include "platform/web_engine/web_sandbox.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

static PathFacts path_facts(char const* path)
{
    struct stat info { };
    // A null or empty path, or a failed lstat, gives Missing with owner 0; lstat describes a
    // symbolic link itself rather than its target.
    if (!path || !*path || lstat(path, &info) != 0)
        return {};
    PathFacts facts;
    facts.owner = info.st_uid;
    if (S_ISDIR(info.st_mode))
        facts.kind = PathFacts::Kind::Directory;
    else if (S_ISSOCK(info.st_mode))
        facts.kind = PathFacts::Kind::Socket;
    else if (S_ISLNK(info.st_mode))
        facts.kind = PathFacts::Kind::Symlink;
    else
        facts.kind = PathFacts::Kind::Other;
    return facts;
}

static std::optional<long> read_number(char const* path)
{
    // The "e" mode flag is the glibc extension for close-on-exec.
    auto* file = std::fopen(path, "re");
    if (!file)
        return std::nullopt;
    long value = 0;
    // A file that does not begin with a number gives nothing, the same as a missing file.
    bool read = std::fscanf(file, "%ld", &value) == 1;
    std::fclose(file);
    return read ? std::optional<long>(value) : std::nullopt;
}

WebSandboxFacts gather_web_sandbox_facts(
    char const* runtime_dir, char const* bus_address, char const* bwrap, char const* dbus_proxy)
{
    WebSandboxFacts facts;
    facts.uid = getuid();
    facts.runtime_dir = runtime_dir ? runtime_dir : "";
    facts.runtime_dir_path = path_facts(runtime_dir);
    facts.bus_address = bus_address ? bus_address : "";
    // Without a unix:path= address the socket fact stays Missing.
    if (auto socket = session_bus_socket_path(facts.bus_address))
        facts.bus_socket_path = path_facts(socket->c_str());
    struct stat info { };
    facts.bwrap_executable = access(bwrap, X_OK) == 0;
    // stat follows links, unlike path_facts; setuid counts only when the file is owned by root.
    facts.bwrap_setuid = stat(bwrap, &info) == 0 && (info.st_mode & S_ISUID) && info.st_uid == 0;
    facts.dbus_proxy_executable = access(dbus_proxy, X_OK) == 0;
    facts.user_namespaces.max_user_namespaces = read_number("/proc/sys/user/max_user_namespaces");
    facts.user_namespaces.unprivileged_clone = read_number("/proc/sys/kernel/unprivileged_userns_clone");
    facts.user_namespaces.apparmor_restricted = read_number("/proc/sys/kernel/apparmor_restrict_unprivileged_userns");
    return facts;
}

}
