#pragma once

#include "platform/values/result.h"

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Records the program's command line; called once at the start of main, before any thread exists.
// Also records the executable's path while it still names this program's file: a package upgrade may later rename
// a new file over it, after which /proc/self/exe names the old, deleted file.
void set_program_arguments(int argc, char** argv);

// The executable's path as recorded at start-up, or empty when it could not be read.
std::string const& executable_path();

// The first of `relatives` (paths relative to the executable's folder) that is a directory, as an absolute path;
// empty when none is, or when the executable's path is unknown.
std::string directory_beside_executable(std::initializer_list<std::string_view> relatives);

// The file a relaunch starts: the AppImage file when `appimage` (the APPIMAGE variable) is set and not empty,
// otherwise the executable's path as recorded at start-up, so that a file renamed over it since is the one started.
std::string relaunch_target(char const* appimage, std::string const& executable);

// Starts `program` with `arguments` (the program name excluded) as a new, independent process in a session of its
// own, inheriting the environment and the standard streams, without waiting for it. An error, with the reason, when
// the file could not be executed (missing, not executable, not a program).
Result<void> spawn_detached(std::string const& program, std::vector<std::string> const& arguments);

// Starts the program again with the same arguments (less the program name): spawn_detached of relaunch_target.
// On an error nothing was started and the caller carries on.
Result<void> relaunch_detached();

// Holds the process's exit while it lives, for work that must not be cut off half-way (such as replacing a file).
// The application's exit waits until no guard is alive, but no longer than the largest limit among the live guards.
class ExitGuard {
public:
    explicit ExitGuard(std::chrono::milliseconds limit);
    ~ExitGuard();
    ExitGuard(ExitGuard const&) = delete;
    ExitGuard& operator=(ExitGuard const&) = delete;

private:
    std::chrono::milliseconds m_limit;
};

// Called on the way out, after the main loop has ended: waits as ExitGuard says.
void wait_for_exit_guards();

}
