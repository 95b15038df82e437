/*
 * Starts external programs, optionally feeding their standard input and capturing their standard
 * output, and waits for them to exit. run_program finds the executable along the search path
 * itself, connects pipes through posix_spawn file actions, resets the child's signal state, then
 * writes all input, reads all output and reaps the child. Captured output goes into a
 * SecretBuffer, whose storage is wiped with sodium_memzero whenever it is replaced or destroyed.
 */
#include "updater/install_process.h"

#include "platform/values/handle.h"
#include "updater/install_files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumbra::updater {

namespace {

// A prompt that prints more than this is not giving a password; the rest of its output is read and dropped.
constexpr std::size_t MAX_CAPTURED_OUTPUT = 64 * 1024;

struct Located {
    std::string path;
    // An errno value explaining why no path was found; it is only meaningful when path is empty.
    int error { 0 };
};

std::string default_search_path()
{
    // The returned length counts the terminating NUL, and 0 means the system has no value, so a
    // fixed fallback is used.
    std::size_t length = ::confstr(_CS_PATH, nullptr, 0);
    if (length == 0)
        return "/bin:/usr/bin";
    std::string value(length, '\0');
    ::confstr(_CS_PATH, value.data(), length);
    // Drops the NUL that confstr wrote; for "/bin:/usr/bin" the length is 14 and the string keeps
    // 13 characters.
    value.resize(length - 1);
    return value;
}

Located locate_program(std::string_view name, std::optional<std::string> const& search_path)
{
    if (name.empty())
        return { {}, ENOENT };
    // A name that contains a slash is used as given, without searching.
    if (name.find('/') != std::string_view::npos)
        return { std::string(name), 0 };

    std::string const directories = search_path ? *search_path : default_search_path();
    int error = ENOENT;
    std::size_t start = 0;
    while (true) {
        std::size_t end = directories.find(':', start);
        std::string_view directory
            = std::string_view(directories).substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry stands for the current directory: with "/usr/bin::/bin" the second
        // candidate is "./name", and a trailing colon works the same way.
        std::string candidate
            = (directory.empty() ? std::string(".") : std::string(directory)) + "/" + std::string(name);
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0) {
            if (S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return { std::move(candidate), 0 };
            // A candidate that exists but is not an executable regular file makes EACCES the
            // reported error, but the search goes on through the remaining directories.
            error = EACCES;
        } else if (errno == EACCES) {
            error = EACCES;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return { {}, error };
}

class SpawnFileActions {
public:
    SpawnFileActions() { ::posix_spawn_file_actions_init(&m_actions); }
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    SpawnFileActions(SpawnFileActions const&) = delete;
    SpawnFileActions& operator=(SpawnFileActions const&) = delete;
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&m_attributes); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&m_attributes); }
    SpawnAttributes(SpawnAttributes const&) = delete;
    SpawnAttributes& operator=(SpawnAttributes const&) = delete;
    posix_spawnattr_t* get() { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

struct Pipe {
    platform::UniqueFd read;
    platform::UniqueFd write;
};

// Both ends are close-on-exec so the child gets only the end duplicated onto its standard stream;
// dup2 clears that flag on the target.
platform::Result<Pipe> make_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return os_error(errno);
    return Pipe { platform::UniqueFd(fds[0]), platform::UniqueFd(fds[1]) };
}

// Writes everything to a pipe. A reader that has gone away must not kill this process with SIGPIPE, so the signal
// is blocked on this thread for the duration of the write and a SIGPIPE raised by it is taken back before
// unblocking.
platform::Result<void> write_to_pipe(int fd, std::span<char const> bytes)
{
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous_mask;
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous_mask);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    // A SIGPIPE that was already pending before this write is left alone and not consumed below.
    bool const was_pending = sigismember(&pending, SIGPIPE) == 1;

    int error = 0;
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }

    if (error == EPIPE && !was_pending) {
        struct timespec no_wait { };
        // A zero timeout takes the SIGPIPE this write raised out of the pending set without
        // waiting, so it is not delivered once the old mask returns.
        while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) { }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    if (error != 0)
        return os_error(error);
    return {};
}

platform::Result<void> read_from_pipe(int fd, SecretBuffer& output)
{
    char chunk[4096];
    int error = 0;
    while (true) {
        ssize_t count = ::read(fd, chunk, sizeof(chunk));
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        // Bytes past MAX_CAPTURED_OUTPUT are dropped while reading continues until end of file, so
        // the child never blocks on a full pipe. With 65000 bytes held and 4096 read, room is 536.
        std::size_t room = MAX_CAPTURED_OUTPUT - std::min(MAX_CAPTURED_OUTPUT, output.size());
        output.append({ chunk, std::min(room, static_cast<std::size_t>(count)) });
    }
    // The stack chunk may hold a password, so it is wiped before returning.
    sodium_memzero(chunk, sizeof(chunk));
    if (error != 0)
        return os_error(error);
    return {};
}

} // namespace

SecretBuffer::~SecretBuffer()
{
    if (m_data)
        sodium_memzero(m_data.get(), m_capacity);
}

void SecretBuffer::append(std::span<char const> bytes)
{
    if (bytes.empty())
        return;
    if (m_capacity - m_size < bytes.size()) {
        // Capacity is the largest of twice the old size, exactly what is needed, and 64: a first
        // append of 10 bytes gets 64, and a full 64-byte buffer growing by 1 gets 128.
        std::size_t capacity = std::max({ m_capacity * 2, m_size + bytes.size(), std::size_t { 64 } });
        auto data = std::make_unique<char[]>(capacity);
        if (m_size > 0)
            std::memcpy(data.get(), m_data.get(), m_size);
        // The old storage is wiped before it is freed so no copy of the secret is left in released
        // memory.
        if (m_data)
            sodium_memzero(m_data.get(), m_capacity);
        m_data = std::move(data);
        m_capacity = capacity;
    }
    std::memcpy(m_data.get() + m_size, bytes.data(), bytes.size());
    m_size += bytes.size();
}

std::span<char const> trim_white_space(std::span<char const> bytes)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!bytes.empty() && is_space(bytes.front()))
        bytes = bytes.subspan(1);
    while (!bytes.empty() && is_space(bytes.back()))
        bytes = bytes.first(bytes.size() - 1);
    return bytes;
}

platform::Result<ProgramRun> run_program(
    std::vector<std::string> const& argv, std::optional<std::string> const& search_path, ProgramIo io)
{
    // A run that never started reports started false with an errno value instead of an error
    // result.
    if (argv.empty())
        return ProgramRun { false, ENOENT, false };
    auto located = locate_program(argv.front(), search_path);
    if (located.path.empty())
        return ProgramRun { false, located.error, false };

    SpawnFileActions actions;
    Pipe input;
    Pipe output;
    if (io.input) {
        auto made = make_pipe();
        if (made.is_error())
            return made.release_error();
        input = made.release_value();
        ::posix_spawn_file_actions_adddup2(actions.get(), input.read.get(), STDIN_FILENO);
    }
    if (io.output) {
        auto made = make_pipe();
        if (made.is_error())
            return made.release_error();
        output = made.release_value();
        ::posix_spawn_file_actions_adddup2(actions.get(), output.write.get(), STDOUT_FILENO);
    }

    // The child starts with no blocked signals and SIGPIPE at its default, whatever this process has set up.
    SpawnAttributes attributes;
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    ::posix_spawnattr_setsigmask(attributes.get(), &no_signals);
    ::posix_spawnattr_setsigdefault(attributes.get(), &default_signals);
    ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (auto const& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    pid_t pid;
    int spawned = ::posix_spawn(&pid, located.path.c_str(), actions.get(), attributes.get(), arguments.data(), environ);
    // posix_spawn returns its error number directly rather than through errno.
    if (spawned != 0)
        return ProgramRun { false, spawned, false };
    // The parent closes the child's ends, so the child sees end of file on standard input once
    // input.write is closed, and reading output ends when the child closes its standard output.
    input.read.reset();
    output.write.reset();

    platform::Result<void> exchanged;
    if (io.input) {
        // All input is written before any output is read, and the write end is closed right after
        // so the child sees end of file.
        exchanged = write_to_pipe(input.write.get(), *io.input);
        input.write.reset();
    }
    if (io.output) {
        // Only the first error of the exchange is kept; a read error does not replace a write
        // error.
        if (auto read = read_from_pipe(output.read.get(), *io.output); read.is_error() && !exchanged.is_error())
            exchanged = std::move(read);
        output.read.reset();
    }

    int status = 0;
    // The child is always reaped, even after a failed exchange; the exchange error is returned
    // only once the wait is done.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return os_error(errno);
    }
    if (exchanged.is_error())
        return exchanged.release_error();
    // Only a normal exit with status 0 counts as success; a child killed by a signal was started
    // but did not succeed.
    return ProgramRun { true, 0, WIFEXITED(status) && WEXITSTATUS(status) == 0 };
}

} // namespace lumbra::updater
