#include "platform/desktop/opener.h"

#include "platform/values/handle.h"

#include <dbus/dbus.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {

static std::string find_on_path(std::string_view program)
{
    char const* path_variable = std::getenv("PATH");
    std::string_view dirs = path_variable ? path_variable : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = dirs.find(':');
        auto dir = dirs.substr(0, colon);
        // An empty entry would mean the current directory, which is never searched.
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate = std::string(dir) + "/" + std::string(program);
            struct stat info { };
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)
                && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos)
            return {};
        dirs.remove_prefix(colon + 1);
    }
}

static ssize_t read_fully(int fd, void* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::read(fd, static_cast<char*>(buffer) + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Runs in the forked children, where only async-signal-safe calls are allowed: everything is prepared beforehand.
[[noreturn]] static void report_and_exit(int fd, int error)
{
    ssize_t ignored = ::write(fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

Result<void> open_url_detached(std::string_view url)
{
    if (url.empty() || url.front() == '-')
        return Error { "not a URL: " + std::string(url) };
    if (url.find('\0') != std::string_view::npos)
        return Error { "URL contains a NUL byte" };
    auto program = find_on_path("xdg-open");
    if (program.empty())
        return Error { "xdg-open not found on PATH" };

    std::string argument(url);
    std::vector<char*> argv { program.data(), argument.data(), nullptr };
    char** envp = environ;

    // The grandchild reports a failed exec through this pipe; a successful exec closes it (close-on-exec), and so
    // does the exit of the intermediate child, so the read below ends as soon as the handler has started.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Error { std::string("cannot create pipe: ") + std::strerror(errno) };
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);

    pid_t child = ::fork();
    if (child < 0)
        return Error { std::string("cannot fork: ") + std::strerror(errno) };
    if (child == 0) {
        // The intermediate child exits at once, so the handler is adopted by init and never becomes our zombie.
        pid_t grandchild = ::fork();
        if (grandchild < 0)
            report_and_exit(write_end.get(), errno);
        if (grandchild > 0)
            ::_exit(0);
        ::setsid();
        sigset_t all;
        sigemptyset(&all);
        ::sigprocmask(SIG_SETMASK, &all, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGCHLD, SIG_DFL);
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0 && null_fd != STDIN_FILENO) {
            ::dup2(null_fd, STDIN_FILENO);
            ::close(null_fd);
        }
        // Descriptors of this process are not the handler's business.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(argv[0], argv.data(), envp);
        report_and_exit(write_end.get(), errno);
    }
    write_end.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }

    int child_error = 0;
    if (read_fully(read_end.get(), &child_error, sizeof child_error) == sizeof child_error)
        return Error { "cannot start " + program + ": " + std::strerror(child_error) };
    return {};
}

std::string file_uri_from_path(std::string_view path)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~' || c == '/';
        if (keep) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(DIGITS[c >> 4]);
            uri.push_back(DIGITS[c & 0xF]);
        }
    }
    return uri;
}

namespace {

void close_connection(DBusConnection* connection)
{
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}

using DBusConnectionHandle = Handle<DBusConnection, close_connection>;
using DBusMessageHandle = Handle<DBusMessage, dbus_message_unref>;

class DBusErrorScope {
public:
    DBusErrorScope() { dbus_error_init(&m_error); }
    ~DBusErrorScope() { dbus_error_free(&m_error); }
    DBusErrorScope(DBusErrorScope const&) = delete;
    DBusErrorScope& operator=(DBusErrorScope const&) = delete;

    DBusError* get() { return &m_error; }
    bool is_set() const { return dbus_error_is_set(&m_error); }
    std::string message() const { return m_error.message ? m_error.message : "D-Bus error"; }

private:
    DBusError m_error;
};

// How long to wait for the file manager, which D-Bus may have to start first.
constexpr int SHOW_ITEMS_TIMEOUT_MS = 5000;

Result<void> show_items_over_dbus(std::string const& uri)
{
    DBusErrorScope error;
    // A private connection: this code owns it entirely and closes it when done, whatever else uses libdbus.
    DBusConnectionHandle connection(dbus_bus_get_private(DBUS_BUS_SESSION, error.get()));
    if (!connection)
        return Error { error.is_set() ? error.message() : "no session bus" };
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);

    DBusMessageHandle message(dbus_message_new_method_call(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems"));
    if (!message)
        return Error { "out of memory" };
    char const* uri_text = uri.c_str();
    char const* startup_id = "";
    char const** uris = &uri_text;
    if (!dbus_message_append_args(message.get(), DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &uris, 1, DBUS_TYPE_STRING,
            &startup_id, DBUS_TYPE_INVALID))
        return Error { "out of memory" };

    DBusMessageHandle reply(
        dbus_connection_send_with_reply_and_block(connection.get(), message.get(), SHOW_ITEMS_TIMEOUT_MS, error.get()));
    if (!reply)
        return Error { error.is_set() ? error.message() : "no reply from the file manager" };
    return {};
}

}

// The folder at `path` with every symbolic link resolved, when it exists and is a directory. The fallback opens it
// with the desktop's default handler, which for a file would mean running or opening the file itself.
static Result<std::string> existing_folder(std::filesystem::path const& path)
{
    Handle<char, std::free> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) {
        int const error = errno;
        return Error { "cannot reveal the item: its folder " + path.string()
            + " cannot be opened: " + std::strerror(error) };
    }
    struct stat info { };
    if (::stat(resolved.get(), &info) != 0 || !S_ISDIR(info.st_mode))
        return Error { "cannot reveal the item: " + path.string() + " is not a folder" };
    return std::string(resolved.get());
}

Result<void> reveal_item_in_dir(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return Error { "not an absolute path: " + std::string(path) };
    if (path.find('\0') != std::string_view::npos)
        return Error { "path contains a NUL byte" };
    std::filesystem::path item = std::filesystem::path(std::string(path)).lexically_normal();
    if (item.has_filename() == false && item != item.root_path())
        item = item.parent_path();

    if (!show_items_over_dbus(file_uri_from_path(item.string())).is_error())
        return {};
    auto folder = existing_folder(item.parent_path());
    if (folder.is_error())
        return folder.release_error();
    return open_url_detached(file_uri_from_path(folder.value()));
}

}
