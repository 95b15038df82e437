/*
 * Tests open_url_detached and reveal_item_in_dir against a fake xdg-open placed first on PATH,
 * which records its arguments in a FIFO. FakeOpener owns a temporary directory holding that script
 * and the FIFO. Its wait_for_arguments reads one run's record, checks the leading count and
 * reopens the FIFO for the next run. ScopedEnv points PATH and the session bus address at test
 * values for one test, and PrivateBus starts a message bus with no file manager on it. The cases
 * cover URLs full of shell syntax, programs that cannot start, option-like text, which folders the
 * reveal falls back to, and file URI encoding.
 */
#include "platform/desktop/opener.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Creates a fresh directory under /tmp and deletes it with everything inside when destroyed. If
// mkdtemp fails, the path stays empty.
class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/lumbra-opener-XXXXXX";
        if (::mkdtemp(name))
            m_path = name;
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    fs::path const& path() const { return m_path; }

private:
    fs::path m_path;
};

// Sets an environment variable for the life of the object and restores the previous value after.
class ScopedEnv {
public:
    // Saves the old value, if any, before overwriting it. Only the name pointer is kept, so the
    // name must outlive the object, as the string literals passed here do.
    ScopedEnv(char const* name, std::string const& value)
        : m_name(name)
    {
        if (char const* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    char const* m_name;
    // Empty when the variable was unset, so the destructor unsets it rather than leaving it set to
    // an empty value.
    std::optional<std::string> m_old;
};

void write_executable(fs::path const& path, std::string const& text)
{
    std::ofstream(path) << text;
    // owner_all replaces every permission bit, leaving the file readable, writable and executable
    // by its owner only.
    fs::permissions(path, fs::perms::owner_all);
}

// A stand-in for the desktop's xdg-open: it writes its argument count and arguments, each ending in a NUL byte,
// into a FIFO that the test reads.
class FakeOpener {
public:
    FakeOpener()
        : m_bin(m_dir.path() / "bin")
        , m_fifo(m_dir.path() / "record")
        , m_path(m_bin.string() + ":/usr/bin:/bin")
    {
        fs::create_directory(m_bin);
        // All output goes through one redirection, so a single open and close of the FIFO brackets
        // each run.
        write_executable(m_bin / "xdg-open",
            "#!/bin/sh\n{ printf '%s\\000' \"$#\"; for a in \"$@\"; do printf '%s\\000' \"$a\"; done; } > '"
                + m_fifo.string() + "'\n");
        ::mkfifo(m_fifo.c_str(), 0600);
        // A read end is open before any run, so the script's open for writing does not wait for a
        // reader.
        reopen();
    }
    ~FakeOpener()
    {
        if (m_read_end >= 0)
            ::close(m_read_end);
    }

    fs::path const& dir() const { return m_dir.path(); }

    // The arguments of one run, or nothing if no run finished writing within a bounded time.
    std::optional<std::vector<std::string>> wait_for_arguments()
    {
        auto data = read_one_run();
        // A FIFO whose writer has gone stays readable at its end; a fresh read end waits for the next writer.
        reopen();
        if (!data)
            return std::nullopt;
        // Splits at each NUL byte; every field ends in one, so no text is left after the last
        // split.
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t end; (end = data->find('\0', start)) != std::string::npos; start = end + 1)
            fields.push_back(data->substr(start, end - start));
        // The first field must equal the count of fields after it, so a record cut short or
        // holding two runs is refused. For example, two runs with one URL each give "1", url, "1",
        // url, and 1 is not 3.
        if (fields.empty() || fields.front() != std::to_string(fields.size() - 1))
            return std::nullopt;
        return std::vector<std::string>(fields.begin() + 1, fields.end());
    }

    std::string const& search_path() const { return m_path; }

private:
    void reopen()
    {
        if (m_read_end >= 0)
            ::close(m_read_end);
        // O_NONBLOCK lets the open return at once with no writer present, and O_CLOEXEC keeps the
        // descriptor out of programs that the tested code starts.
        m_read_end = ::open(m_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }

    std::optional<std::string> read_one_run()
    {
        // One deadline of 20 seconds covers every poll. Each poll's timeout is recomputed from
        // what is left, and running out gives nothing.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string data;
        while (true) {
            auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd entry { m_read_end, POLLIN, 0 };
            int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
            // An interrupted poll is retried with the remaining time.
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return std::nullopt;
            char chunk[4096];
            ssize_t got = ::read(m_read_end, chunk, sizeof chunk);
            if (got > 0) {
                data.append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            // Poll wakes only once a writer has opened the FIFO, so reading nothing means that writer is done.
            if (got == 0)
                break;
            // A read that would block or was interrupted goes back to poll; any other error gives
            // nothing.
            if (errno != EAGAIN && errno != EINTR)
                return std::nullopt;
        }
        return data;
    }

    TempDir m_dir;
    fs::path m_bin;
    fs::path m_fifo;
    std::string m_path;
    // -1 means no read end is open, so neither reopen nor the destructor closes anything.
    int m_read_end { -1 };
};

// waitpid with WNOHANG fails with ECHILD only when the process has no children at all. A child
// still running or left unreaped makes this true.
bool has_unreaped_child() { return !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD); }

TEST(OpenUrlDetached, PassesTheUrlAsExactlyOneArgumentWithoutAShell)
{
    FakeOpener opener;
    ScopedEnv path("PATH", opener.search_path());
    auto canary = opener.dir() / "canary";
    // Each URL holds spaces, quotes, shell metacharacters or control characters. It must reach the
    // fake as one unchanged argument, and none may create the canary file.
    for (std::string const& url : std::initializer_list<std::string> {
             "https://lumbra.app/",
             "https://lumbra.app/a b?c d#e f",
             "https://lumbra.app/'quoted' \"double\"",
             "https://lumbra.app/;touch " + canary.string() + ";",
             "https://lumbra.app/$(touch " + canary.string() + ")",
             "https://lumbra.app/`touch " + canary.string() + "`|&<>*?~",
             "mailto:a@b.c?subject=Olá\tmundo\nlinha",
         }) {
        SCOPED_TRACE(url);
        auto result = platform::open_url_detached(url);
        ASSERT_FALSE(result.is_error()) << result.error().message;
        // One wait per call, so each record is matched to the URL that produced it.
        auto arguments = opener.wait_for_arguments();
        ASSERT_TRUE(arguments.has_value());
        EXPECT_EQ(*arguments, std::vector<std::string> { url });
        EXPECT_FALSE(fs::exists(canary));
        // open_url_detached must not leave a child behind for the test process to reap.
        EXPECT_FALSE(has_unreaped_child());
    }
}

TEST(OpenUrlDetached, FailsWhenTheOpenerCannotStart)
{
    TempDir empty;
    {
        // PATH names only an empty directory, so xdg-open cannot be found at all.
        ScopedEnv path("PATH", empty.path().string());
        EXPECT_TRUE(platform::open_url_detached("https://lumbra.app/").is_error());
    }

    // Found on PATH but impossible to execute: its interpreter does not exist.
    write_executable(empty.path() / "xdg-open", "#!/nonexistent/interpreter\n");
    {
        ScopedEnv path("PATH", empty.path().string());
        auto result = platform::open_url_detached("https://lumbra.app/");
        ASSERT_TRUE(result.is_error());
        // The error must name the program that failed to start.
        EXPECT_NE(result.error().message.find("xdg-open"), std::string::npos);
    }
    EXPECT_FALSE(has_unreaped_child());
}

TEST(OpenUrlDetached, RefusesTextThatCouldPassForAnOption)
{
    FakeOpener opener;
    ScopedEnv path("PATH", opener.search_path());
    // Empty text, text starting with a dash, and text with an embedded NUL must all be refused.
    // The last view is built with an explicit length of 11 so the NUL and the trailing b stay in
    // it.
    for (auto url :
        std::initializer_list<std::string_view> { "", "--help", "-x", std::string_view("https://a\0b", 11) }) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(platform::open_url_detached(url).is_error());
    }
}

TEST(RevealItemInDir, OpensTheContainingFolderWhenTheSessionBusIsUnreachable)
{
    FakeOpener opener;
    ScopedEnv path("PATH", opener.search_path());
    // The bus address points at a socket that does not exist, so no file manager can be asked and
    // the reveal opens the folder instead.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (opener.dir() / "no-bus").string());
    auto folder = opener.dir() / "pasta com espaço";
    fs::create_directory(folder);
    std::ofstream(folder / "relatório #1.pdf") << "x";

    // The second path reaches the same file through ./, a sub directory that does not exist, and
    // .., so it can only succeed if the path is normalized as text. Both must open the same folder
    // URI, with the space and the accented letter percent-encoded.
    for (auto const& item : { folder / "relatório #1.pdf", fs::path(folder.string() + "/./sub/../relatório #1.pdf") }) {
        SCOPED_TRACE(item.string());
        auto result = platform::reveal_item_in_dir(item.string());
        ASSERT_FALSE(result.is_error()) << result.error().message;
        auto arguments = opener.wait_for_arguments();
        ASSERT_TRUE(arguments.has_value());
        EXPECT_EQ(
            *arguments, std::vector<std::string> { "file://" + opener.dir().string() + "/pasta%20com%20espa%C3%A7o" });
    }
}

// A private message bus on which no file manager is present, stopped when the object goes.
class PrivateBus {
public:
    // Writes a session bus config that listens on a socket in dir and allows any name and message,
    // then starts dbus-daemon in the foreground with its address printed to a pipe. Each poll for
    // the first output line waits at most 20 seconds.
    explicit PrivateBus(fs::path const& dir)
    {
        auto socket = dir / "bus";
        auto config = dir / "bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << socket.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        int fds[2];
        // O_CLOEXEC keeps both pipe ends out of the daemon. Only the copy made by adddup2 survives
        // there, as its standard output.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::string program = "/usr/bin/dbus-daemon";
        std::string config_argument = "--config-file=" + config.string();
        std::string nofork = "--nofork";
        std::string print = "--print-address=1";
        char* argv[] = { program.data(), config_argument.data(), nofork.data(), print.data(), nullptr };
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The daemon prints its address once it listens; wait for that line, within bounds.
        std::string line;
        pollfd entry { fds[0], POLLIN, 0 };
        // Stops at the first newline, a poll timeout, end of file or a read error, and does not
        // read at all if the spawn failed.
        while (m_pid > 0 && line.find('\n') == std::string::npos && ::poll(&entry, 1, 20000) > 0) {
            char chunk[512];
            ssize_t got = ::read(fds[0], chunk, sizeof chunk);
            if (got <= 0)
                break;
            line.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(fds[0]);
        // Without a full line the address stays empty, which the test then asserts against.
        if (line.find('\n') != std::string::npos)
            m_address = line.substr(0, line.find('\n'));
    }
    ~PrivateBus()
    {
        // SIGTERM followed by waitpid stops the daemon and reaps it, so it neither outlives the
        // test nor stays a zombie.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    std::string const& address() const { return m_address; }

private:
    pid_t m_pid { -1 };
    std::string m_address;
};

TEST(RevealItemInDir, OpensTheContainingFolderWhenNoFileManagerAnswers)
{
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0)
        GTEST_SKIP() << "dbus-daemon is not installed";
    FakeOpener opener;
    // Declared after opener, so it is destroyed first and the daemon stops before the directory
    // holding its socket is deleted.
    PrivateBus bus_daemon(opener.dir());
    ASSERT_FALSE(bus_daemon.address().empty());
    ScopedEnv path("PATH", opener.search_path());
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", bus_daemon.address());

    fs::create_directory(opener.dir() / "sub");
    auto result = platform::reveal_item_in_dir((opener.dir() / "sub" / "file.txt").string());
    ASSERT_FALSE(result.is_error()) << result.error().message;
    auto arguments = opener.wait_for_arguments();
    ASSERT_TRUE(arguments.has_value());
    // file.txt was never created, so the item itself need not exist as long as its folder does.
    EXPECT_EQ(*arguments, std::vector<std::string> { "file://" + opener.dir().string() + "/sub" });
}

TEST(RevealItemInDir, FallsBackOnlyToAnExistingFolder)
{
    FakeOpener opener;
    ScopedEnv path("PATH", opener.search_path());
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (opener.dir() / "no-bus").string());
    // The setup holds a regular executable file, a symlink to it, a folder and a symlink to that
    // folder.
    auto const saved = opener.dir() / "relatorio.desktop";
    write_executable(saved, "[Desktop Entry]\nType=Application\nExec=false\n");
    fs::create_symlink(saved, opener.dir() / "atalho");
    fs::create_directory(opener.dir() / "pasta");
    fs::create_symlink(opener.dir() / "pasta", opener.dir() / "link da pasta");

    // Refused items name the path that is not a folder. saved/./x/../y reduces to saved/y, whose
    // parent is the file saved, and the symlink to a file is refused under the link's own name. A
    // missing folder is reported with the system's reason.
    struct Case {
        fs::path item;
        std::string error; // empty: the folder is opened
        std::string opened;
    };
    // Both accepted rows open this URI. The symlinked folder opens under its target's name, and
    // saved/.. is resolved as text before pasta is reached, since saved is a file.
    auto const pasta = "file://" + opener.dir().string() + "/pasta";
    // A refusal that started the opener anyway would show up as the next case's arguments.
    for (auto const& c : std::initializer_list<Case> {
             { saved / "x", "cannot reveal the item: " + saved.string() + " is not a folder", {} },
             { fs::path(saved.string() + "/./x/../y"), "cannot reveal the item: " + saved.string() + " is not a folder",
                 {} },
             { opener.dir() / "atalho" / "x",
                 "cannot reveal the item: " + (opener.dir() / "atalho").string() + " is not a folder", {} },
             { opener.dir() / "nada" / "x",
                 "cannot reveal the item: its folder " + (opener.dir() / "nada").string()
                     + " cannot be opened: No such file or directory",
                 {} },
             { opener.dir() / "link da pasta" / "x", {}, pasta },
             { saved / ".." / "pasta" / "x", {}, pasta },
         }) {
        SCOPED_TRACE(c.item.string());
        auto result = platform::reveal_item_in_dir(c.item.string());
        if (!c.error.empty()) {
            ASSERT_TRUE(result.is_error());
            EXPECT_EQ(result.error().message, c.error);
            continue;
        }
        ASSERT_FALSE(result.is_error()) << result.error().message;
        auto arguments = opener.wait_for_arguments();
        ASSERT_TRUE(arguments.has_value());
        EXPECT_EQ(*arguments, std::vector<std::string> { c.opened });
    }
}

TEST(RevealItemInDir, RefusesRelativePaths)
{
    // Only absolute paths are accepted, and an empty path is refused as well.
    EXPECT_TRUE(platform::reveal_item_in_dir("relative/file.txt").is_error());
    EXPECT_TRUE(platform::reveal_item_in_dir("").is_error());
}

TEST(FileUri, PercentEncodesEverythingButUnreservedCharactersAndSlashes)
{
    // Letters, digits, -, _, . and ~ stay as written along with slashes. Space, %, # and ? are
    // escaped, and each UTF-8 byte of ç gets its own escape.
    EXPECT_EQ(platform::file_uri_from_path("/home/a-b_c.d~/x y/%#?ç"), "file:///home/a-b_c.d~/x%20y/%25%23%3F%C3%A7");
}

}
