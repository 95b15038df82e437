/*
 * Keeps the process's command line and executable path in file-level state, set once at start-up.
 * It uses them to find folders beside the executable and to start the program again as a detached
 * process. Exit guards share a mutex-protected multiset of their limits, and the last guard to go
 * wakes wait_for_exit_guards, which waits at most the largest live limit. relaunch_detached
 * releases the single instance before spawning, so that the new process can claim it.
 */
#include "platform/desktop/process.h"
#include "platform/desktop/instance.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

namespace {
int s_argc = 0;
char** s_argv = nullptr;
std::string s_executable;

std::string read_self_link()
{
    // readlink writes no terminating byte and truncates without telling, so a result that fills
    // the buffer may be cut off. The buffer therefore doubles (256, 512, ...) until the length
    // comes back shorter than it.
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

std::string relaunch_error(std::string const& program, std::string const& reason)
{
    return "não foi possível reiniciar: " + (program.empty() ? std::string("(caminho desconhecido)") : program) + ": "
        + reason;
}
}

void set_program_arguments(int argc, char** argv)
{
    s_argc = argc;
    s_argv = argv;
    s_executable = read_self_link();
}

std::string const& executable_path() { return s_executable; }

std::string directory_beside_executable(std::initializer_list<std::string_view> relatives)
{
    // Each candidate keeps the trailing slash: for /opt/app/bin/prog and "../share" it tests
    // /opt/app/bin/../share.
    auto const slash = s_executable.rfind('/');
    if (slash == std::string::npos)
        return {};
    for (auto relative : relatives) {
        auto candidate = s_executable.substr(0, slash + 1) + std::string(relative);
        struct stat status { };
        if (::stat(candidate.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            return candidate;
    }
    return {};
}

std::string relaunch_target(char const* appimage, std::string const& executable)
{
    if (appimage && *appimage)
        return appimage;
    return executable;
}

namespace {
std::mutex s_guard_mutex;
std::condition_variable s_guards_gone;
// A multiset, because two guards may share a limit; the destructor erases a single element through
// find, not every equal one.
std::multiset<std::chrono::milliseconds> s_guard_limits;
}

ExitGuard::ExitGuard(std::chrono::milliseconds limit)
    : m_limit(limit)
{
    std::lock_guard lock(s_guard_mutex);
    s_guard_limits.insert(m_limit);
}

ExitGuard::~ExitGuard()
{
    std::lock_guard lock(s_guard_mutex);
    s_guard_limits.erase(s_guard_limits.find(m_limit));
    if (s_guard_limits.empty())
        s_guards_gone.notify_all();
}

void wait_for_exit_guards()
{
    std::unique_lock lock(s_guard_mutex);
    if (s_guard_limits.empty())
        return;
    // The deadline is fixed from the largest limit live when the wait starts, so a guard created
    // afterwards does not extend it.
    auto deadline = std::chrono::steady_clock::now() + *s_guard_limits.rbegin();
    s_guards_gone.wait_until(lock, deadline, [] { return s_guard_limits.empty(); });
}

Result<void> spawn_detached(std::string const& program, std::vector<std::string> const& arguments)
{
    if (program.empty())
        return Error { relaunch_error(program, "o caminho do executável é desconhecido") };
    // owned holds the strings so that the char pointers in argv stay valid until posix_spawn
    // returns. argv ends with the null pointer that exec requires.
    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (int error = posix_spawnattr_init(&attributes); error != 0)
        return Error { relaunch_error(program, std::strerror(error)) };
    // A session of its own, so that the new instance outlives this one and its process group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid;
    // glibc runs the child with CLONE_VFORK and hands an exec failure back as the return value, so a file that
    // cannot be executed is reported here rather than by a child that exits at once.
    int error = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return Error { relaunch_error(program, std::strerror(error)) };
    return {};
}

Result<void> relaunch_detached()
{
    // The new process must be able to claim the single-instance name while this one is on its way out.
    release_instance();
    std::vector<std::string> arguments;
    // Starts at 1 because spawn_detached puts the program path itself in argv[0].
    for (int i = 1; i < s_argc; ++i)
        arguments.emplace_back(s_argv[i]);
    return spawn_detached(relaunch_target(std::getenv("APPIMAGE"), s_executable), arguments);
}

}
