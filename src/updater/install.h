#pragma once

#include "platform/values/result.h"
#include "updater/bundle_kind.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumbra::updater {

// The environment values that decide where an installation works and which programs it starts. They are handed in as
// data so that the decision never reads the process environment by itself.
struct InstallEnvironment {
    std::optional<std::string> tmpdir;
    std::optional<std::string> xdg_cache_home;
    std::optional<std::string> home;
    // Searched like execvp searches PATH; without a value the system's default search path is used.
    std::optional<std::string> path;
};

// Reads TMPDIR, XDG_CACHE_HOME, HOME and PATH from the process environment.
InstallEnvironment install_environment_from_process();

struct InstallRequest {
    BundleKind bundle_kind { BundleKind::Unknown };
    // The file this program runs from: the AppImage file, or else the executable itself.
    std::string running_file;
    // The path of the downloaded file, already verified; it must stay in place for the duration of the call and is
    // only read.
    std::string file;
    InstallEnvironment environment;
};

// Puts a verified update in place. Deb and rpm builds hand the file to the package manager with administrator rights
// (pkexec, then sudo with a password asked through zenity or kdialog, then plain sudo); every other build replaces the
// running file (when its path is a symbolic link, the file the link leads to; the link stays): the new file is written
// in full beside it (in the temporary directory, on the same file system) and then renamed over it, so that the path
// always names either the old or the whole new file. While the running file is being replaced the process's exit waits
// for it (platform::ExitGuard). The call blocks while the external programs run. Errors carry one of the installation's
// own texts or the operating system's error text; the temporary directory is removed in every case but one: when the
// old file could not be put back, it stays there and the error says where.
platform::Result<void> install_update(InstallRequest const&);

// The directories under which an installation may create its temporary directory, in the order they are tried: TMPDIR
// (else /tmp), XDG_CACHE_HOME (else $HOME/.cache), then the directory that holds the running file. A directory that
// cannot be determined is left out.
std::vector<std::string> install_base_directories(InstallEnvironment const&, std::string_view running_file);

// Whether the bytes look like a package of the given kind: a deb is an ar archive whose first member is debian-binary,
// an rpm starts with the rpm lead's magic. Kinds that are not installed through a package manager accept nothing.
bool is_accepted_package(BundleKind, std::span<std::uint8_t const> bytes);

} // namespace lumbra::updater
