#pragma once

#include <chrono>
#include <string>

namespace platform {

// Records the program's command line; called once at the start of main, before any thread exists.
// Also records the executable's path while it still names this program's file: a package upgrade may later rename
// a new file over it, after which /proc/self/exe names the old, deleted file.
void set_program_arguments(int argc, char** argv);

// The executable's path as recorded at start-up, or empty when it could not be read.
std::string const& executable_path();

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

// Starts the program again as a new, independent process with the same arguments (less the program name),
// inheriting the environment and the standard streams, without waiting for it. The file is the one named
// by APPIMAGE when set, otherwise this executable. Failures are ignored.
void relaunch_detached();

}
