/*
 * Keeps the command line and the executable's path from start-up in file-local variables, and uses
 * them to start a detached copy of the program. set_program_arguments must run first: before it,
 * relaunch_detached passes no arguments beyond the program path. relaunch_detached gives up its
 * instance before spawning.
 */
#include "platform/process.h"
#include "platform/app.h"
#include "platform/instance.h"

#include <cstdlib>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

namespace {
int s_argc = 0;
char** s_argv = nullptr;
std::string s_executable;

// readlink neither ends the text with a NUL nor reports a cut, so a result that fills the buffer
// may be cut short; the buffer doubles until it fits. Example: for a 300-byte path, 256 fills the
// buffer, it grows to 512, and 300 < 512 ends the loop.
std::string read_self_link()
{
    std::string target(256, '\0');
    while (true) {
        auto length = ::readlink("/proc/self/exe", target.data(), target.size());
        if (length <= 0)
            return {};
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}
}

void set_program_arguments(int argc, char** argv)
{
    s_argc = argc;
    s_argv = argv;
    s_executable = read_self_link();
}

std::string const& executable_path()
{
    return s_executable;
}

void relaunch_detached()
{
    release_instance();
    std::string program;
    if (auto const* appimage = std::getenv("APPIMAGE"))
        program = appimage;
    else {
        std::vector<char> buffer(4096);
        auto length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        if (length <= 0)
            return;
        program.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    std::vector<char*> argv;
    argv.push_back(program.data());
    // Starts at 1: the program path replaces argv[0].
    for (int i = 1; i < s_argc; ++i)
        argv.push_back(s_argv[i]);
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return;
    // A session of its own, so that the new instance outlives this one and its process group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid;
    // The outcome is not checked and the child is never waited for.
    posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
}

}
