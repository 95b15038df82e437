/*
 * Tests the download pipeline: choosing the downloads folder from environment variables, turning
 * proposed or page-supplied names into one file name, reserving a new file without opening
 * anything that exists, and saving Base64 or sealed-memory-file content with a DownloadFinished
 * event. Each test works in its own TempDir and lists the folder afterwards, so stray or
 * overwritten files show up. Tests that depend on process-wide state either restore it through a
 * scope, as with the umask, or run the save in a forked child. That covers dropped privileges and
 * a file size limit, and the child reports a one-line summary back through a pipe.
 */
#include "lib/downloads.h"
#include "platform/values/base64.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace lumbra;
using platform::encode_base64;

namespace {

namespace fs = std::filesystem;

// The UTF-8 bytes of U+FFFD, the replacement character that stands in names and paths for each
// byte that is not valid UTF-8.
constexpr std::string_view FFFD = "\xEF\xBF\xBD";

// A fresh folder for one test, removed with everything in it.
class TempDir {
public:
    // Falls back to /tmp when the system temp folder cannot be found. A failed mkdtemp aborts,
    // since no test can run without its folder.
    TempDir()
    {
        std::error_code error;
        auto base = fs::temp_directory_path(error);
        std::string pattern = ((error ? fs::path("/tmp") : base) / "lumbra-downloads-XXXXXX").string();
        char* created = ::mkdtemp(pattern.data());
        if (!created)
            std::abort();
        m_path = created;
    }
    // Gives owner permissions back to every real folder first, since a test makes folders
    // read-only and remove_all could not empty them otherwise. Symlinks are skipped so nothing
    // they point to is changed. Every error is swallowed into the error code, so the destructor
    // does not throw.
    ~TempDir()
    {
        std::error_code error;
        for (auto const& entry : fs::recursive_directory_iterator(m_path, error)) {
            if (entry.is_directory(error) && !entry.is_symlink(error))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
        fs::remove_all(m_path, error);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    fs::path const& path() const { return m_path; }

private:
    fs::path m_path;
};

// Sets the process umask for its lifetime and restores the previous mask when it ends. The umask
// is process-wide, so any file created meanwhile by another thread sees it too.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask)
        : m_previous(::umask(mask))
    {
    }
    ~UmaskScope() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

// Builds an EnvironmentLookup from a fixed map, so tests never read or change the real
// environment. A missing name gives nullopt, which differs from an empty value.
EnvironmentLookup environment_of(std::map<std::string, std::string, std::less<>> variables)
{
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end())
            return std::nullopt;
        return found->second;
    };
}

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string read_file(fs::path const& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

void write_file(fs::path const& path, std::string_view contents)
{
    std::ofstream stream(path, std::ios::binary);
    stream << contents;
}

// Names directly inside a folder, not recursive. An error, such as a missing folder, ends the
// listing, leaving an empty set when nothing was read.
std::set<std::string> names_in(fs::path const& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (auto const& entry : fs::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

// Records the events that a save emits.
struct EventLog {
    std::vector<DownloadFinished> events;
    // The emitter captures this, so the EventLog must outlive every save that uses it.
    DownloadFinishedEmitter emitter()
    {
        return [this](DownloadFinished const& event) { events.push_back(event); };
    }
};

// DropRoot only takes effect when the process runs as root.
enum class Privileges { Keep, DropRoot };

// Runs `body` in a child process (optionally without root's privileges, so that permission bits apply) and returns
// the text it produced.
std::string run_in_child(Privileges privileges, std::function<std::string()> const& body)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return "pipe failed";
    pid_t const child = ::fork();
    // In the child, root switches to group and user 65534 so that permission bits apply. A failed
    // switch exits with 2 and a short write with 3; the parent's exit-status check catches either.
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (privileges == Privileges::DropRoot && ::geteuid() == 0
            && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        auto const output = body();
        // The child leaves with _exit, skipping exit handlers and stream flushing inherited from
        // the test process.
        bool const complete = ::write(pipe_fds[1], output.data(), output.size()) == static_cast<ssize_t>(output.size());
        ::_exit(complete ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    std::string output;
    char buffer[4096];
    // Reads until end of file. That comes once the child has exited, because the parent closed its
    // own copy of the write end first. EINTR retries, and any other error stops reading.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Any exit status other than 0 fails the test, including a child killed by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return output;
}

// Flattens a save's outcome and event count into one line that can cross the pipe, for example
// "error: Permission denied (os error 13) events 0".
std::string describe(platform::Result<std::string> const& result, std::size_t events)
{
    return (result.is_error() ? "error: " + result.error().message : "ok: " + result.value()) + " events "
        + std::to_string(events);
}

TEST(DownloadBaseDir, ChoosesTheFolderFromTheEnvironment)
{
    TempDir temp;
    auto const home = temp.path() / "home";
    auto const profile = temp.path() / "profile";
    auto const bare_home = temp.path() / "bare";
    auto const linked_home = temp.path() / "linked";
    auto const file_home = temp.path() / "file";
    auto const dangling_home = temp.path() / "dangling";
    auto const tmpdir = temp.path() / "tmp";
    // One folder per situation: a home with Downloads, a profile with Downloads, a home without
    // it, and homes whose Downloads is a link to a folder, a plain file or a dangling link.
    for (auto const& folder : { home / "Downloads", profile / "Downloads", bare_home, linked_home, file_home,
             dangling_home, tmpdir, temp.path() / "elsewhere" })
        fs::create_directories(folder);
    fs::create_directory_symlink(temp.path() / "elsewhere", linked_home / "Downloads");
    write_file(file_home / "Downloads", "not a folder");
    fs::create_directory_symlink(temp.path() / "missing", dangling_home / "Downloads");

    struct Case {
        std::string_view name;
        std::map<std::string, std::string, std::less<>> variables;
        fs::path expected;
    };
    // The cases fix this order. A non-empty UTF-8 XDG_DOWNLOAD_DIR is taken as it is, even
    // relative or missing. Next comes HOME/Downloads when it is a folder or a link to one, then
    // TMPDIR, with /tmp last. USERPROFILE is used only when HOME is unset or not UTF-8.
    for (auto const& c :
        std::initializer_list<Case> {
            { "XDG_DOWNLOAD_DIR wins over a home Downloads folder",
                { { "XDG_DOWNLOAD_DIR", "/nowhere/at/all" }, { "HOME", home.string() } }, "/nowhere/at/all" },
            { "a relative XDG_DOWNLOAD_DIR is used unchanged", { { "XDG_DOWNLOAD_DIR", "$HOME/rel" } }, "$HOME/rel" },
            { "an empty XDG_DOWNLOAD_DIR is ignored", { { "XDG_DOWNLOAD_DIR", "" }, { "HOME", home.string() } },
                home / "Downloads" },
            { "an XDG_DOWNLOAD_DIR that is not UTF-8 is ignored",
                { { "XDG_DOWNLOAD_DIR", "/x\xFF" }, { "HOME", home.string() } }, home / "Downloads" },
            { "HOME with Downloads", { { "HOME", home.string() }, { "TMPDIR", tmpdir.string() } }, home / "Downloads" },
            { "HOME with a trailing slash", { { "HOME", home.string() + "/" } }, home / "Downloads" },
            { "Downloads as a link to a folder", { { "HOME", linked_home.string() } }, linked_home / "Downloads" },
            { "HOME without Downloads falls to TMPDIR, not USERPROFILE",
                { { "HOME", bare_home.string() }, { "USERPROFILE", profile.string() }, { "TMPDIR", tmpdir.string() } },
                tmpdir },
            { "Downloads as a plain file", { { "HOME", file_home.string() }, { "TMPDIR", tmpdir.string() } }, tmpdir },
            { "Downloads as a dangling link", { { "HOME", dangling_home.string() }, { "TMPDIR", tmpdir.string() } },
                tmpdir },
            { "HOME unset uses USERPROFILE", { { "USERPROFILE", profile.string() }, { "TMPDIR", tmpdir.string() } },
                profile / "Downloads" },
            { "HOME that is not UTF-8 uses USERPROFILE",
                { { "HOME", home.string() + "\xFF" }, { "USERPROFILE", profile.string() } }, profile / "Downloads" },
            { "no home folder and no TMPDIR", {}, "/tmp" },
            { "a HOME without Downloads and no TMPDIR", { { "HOME", bare_home.string() } }, "/tmp" },
        }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(download_base_dir(environment_of(c.variables)), c.expected);
    }
}

TEST(DownloadName, SplitsAtTheLastDot)
{
    struct Case {
        std::string_view name;
        std::string stem;
        std::string extension;
    };
    std::string const r(FFFD);
    // A dot at the start belongs to the stem, so ".bashrc" has no extension while ".config.json"
    // splits at its last dot. A trailing dot is an extension of its own. Invalid bytes become
    // U+FFFD in both parts.
    for (auto const& c : std::initializer_list<Case> {
             { "relatorio.pdf", "relatorio", ".pdf" },
             { "README", "README", "" },
             { ".bashrc", ".bashrc", "" },
             { ".env", ".env", "" },
             { "notes.", "notes", "." },
             { "archive.tar.gz", "archive.tar", ".gz" },
             { ".config.json", ".config", ".json" },
             { "r\xFF.p\xFE", "r" + r, ".p" + r },
         }) {
        SCOPED_TRACE(c.name);
        auto const parts = split_file_name(c.name);
        EXPECT_EQ(parts.stem, c.stem);
        EXPECT_EQ(parts.extension, c.extension);
    }
}

TEST(DownloadName, NumbersTheStemBeforeTheExtension)
{
    // The number goes in parentheses after a space, between stem and extension, even when the
    // extension is only ".".
    EXPECT_EQ(numbered_file_name({ "report", ".pdf" }, 2), "report (2).pdf");
    EXPECT_EQ(numbered_file_name({ ".env", "" }, 1), ".env (1)");
    EXPECT_EQ(numbered_file_name({ "notes", "." }, 3), "notes (3).");
    EXPECT_EQ(numbered_file_name({ "archive.tar", ".gz" }, 999), "archive.tar (999).gz");
}

TEST(DownloadName, SaveTakesTheLastComponent)
{
    struct Case {
        std::string_view filename;
        std::string expected;
    };
    using namespace std::string_view_literals;
    // Only "/" separates components, so backslashes stay in the name. Trailing slashes are
    // dropped, and an empty, "." or ".." last component becomes "download". A NUL outside the last
    // component does not matter: "dir\0x/ok.txt" gives "ok.txt".
    for (auto const& c : std::initializer_list<Case> {
             { "relatorio.pdf", "relatorio.pdf" },
             { "../../etc/passwd", "passwd" },
             { "/abs/path/file.txt", "file.txt" },
             { "a\\b.txt", "a\\b.txt" },
             { "C:\\Users\\x\\y.doc", "C:\\Users\\x\\y.doc" },
             { "dir/", "dir" },
             { "a//b//", "b" },
             { "", "download" },
             { ".", "download" },
             { "..", "download" },
             { "/", "download" },
             { "///", "download" },
             { "dir/..", "download" },
             { "dir/.", "download" },
             { "dir/../", "download" },
             { "...", "..." },
             { " ", " " },
             { "x\xFF.txt", "x" + std::string(FFFD) + ".txt" },
             { "dir\0x/ok.txt"sv, "ok.txt" },
         }) {
        SCOPED_TRACE(c.filename);
        auto name = save_download_name(c.filename);
        ASSERT_FALSE(name.is_error()) << name.error().message;
        EXPECT_EQ(name.value(), c.expected);
    }
}

TEST(DownloadName, SaveRefusesANulInTheLastComponent)
{
    using namespace std::string_view_literals;
    // A NUL anywhere in the last component is refused rather than cut off. That includes
    // "dir/\0/", whose trailing slash is dropped before the component is judged.
    for (auto filename : { "na\0me.txt"sv, "dir/na\0me"sv, "\0"sv, "dir/\0/"sv }) {
        SCOPED_TRACE(std::string(filename));
        auto name = save_download_name(filename);
        ASSERT_TRUE(name.is_error());
        EXPECT_EQ(name.error().message, "file name contained an unexpected NUL byte");
    }
}

TEST(DownloadName, RequestPrefersTheProposalThenTheUrl)
{
    struct Case {
        std::string_view proposed;
        std::string_view url_path;
        std::string expected;
    };
    // The proposal's last component wins when it is usable. Otherwise the last component of the
    // URL path is taken, without percent-decoding, and "download" when neither gives a name. A URL
    // path with no slash, like an e-mail address, gives no name.
    for (auto const& c : std::initializer_list<Case> {
             { "/home/u/Downloads/report.pdf", "/files/other.bin", "report.pdf" },
             { "report.pdf", "", "report.pdf" },
             { "", "/files/a%20b.pdf", "a%20b.pdf" },
             { "/home/u/Downloads/", "/files/data.csv", "data.csv" },
             { "/home/u/Downloads/..", "/files/data.csv", "data.csv" },
             { "", "/files/", "download" },
             { "", "/", "download" },
             { "", "", "download" },
             { "", "someone@example.com", "download" },
             { ".", "/x/.", "download" },
             { "", "/..", "download" },
             { "..", "/files/..", "download" },
             { "/tmp/r\xFF.pdf", "", "r" + std::string(FFFD) + ".pdf" },
         }) {
        SCOPED_TRACE(std::string(c.proposed) + " | " + std::string(c.url_path));
        EXPECT_EQ(download_request_name(c.proposed, c.url_path), c.expected);
    }
}

TEST(DownloadFinishedJson, HasSuccessThenPath)
{
    // Members come in a fixed order, success before path, and a failed download has a null path.
    EXPECT_EQ(to_json(DownloadFinished { true, "/home/u/Downloads/a.pdf" }).dump(),
        R"({"success":true,"path":"/home/u/Downloads/a.pdf"})");
    EXPECT_EQ(to_json(DownloadFinished { false, std::nullopt }).dump(), R"({"success":false,"path":null})");
}

TEST(ResolveDownloadPath, ReservesAnEmptyFileOpenForWriting)
{
    TempDir temp;
    auto reserved = resolve_download_path("a.txt", temp.path());
    ASSERT_FALSE(reserved.is_error()) << reserved.error().message;
    EXPECT_EQ(reserved.value().path, temp.path() / "a.txt");
    ASSERT_TRUE(reserved.value().file.valid());
    // The reserved descriptor is open for writing; after reset closes it, the bytes are read back
    // under the returned path.
    EXPECT_EQ(::write(reserved.value().file.get(), "xyz", 3), 3);
    reserved.value().file.reset();
    EXPECT_EQ(read_file(temp.path() / "a.txt"), "xyz");
}

TEST(ResolveDownloadPath, NeverOpensWhatExists)
{
    TempDir temp;
    auto const outside = temp.path() / "outside.txt";
    write_file(outside, "outside");
    write_file(temp.path() / "kept.txt", "old");
    fs::create_directory(temp.path() / "folder");
    fs::create_symlink(outside, temp.path() / "link.txt");
    fs::create_symlink(temp.path() / "nothing-here", temp.path() / "dangling.txt");

    struct Case {
        std::string_view name;
        std::string_view expected;
    };
    // Every existing entry counts as taken, whether a file, a folder, a link or a dangling link,
    // so the first numbered name is used. The checks after the loop show that no existing file was
    // written and the dangling link's target was not created.
    for (auto const& c : std::initializer_list<Case> {
             { "kept.txt", "kept (1).txt" },
             { "folder", "folder (1)" },
             { "link.txt", "link (1).txt" },
             { "dangling.txt", "dangling (1).txt" },
         }) {
        SCOPED_TRACE(c.name);
        auto reserved = resolve_download_path(c.name, temp.path());
        ASSERT_FALSE(reserved.is_error()) << reserved.error().message;
        EXPECT_EQ(reserved.value().path, temp.path() / c.expected);
    }
    EXPECT_EQ(read_file(outside), "outside");
    EXPECT_EQ(read_file(temp.path() / "kept.txt"), "old");
    EXPECT_FALSE(fs::exists(temp.path() / "nothing-here"));
}

TEST(SaveDownload, NumbersRepeatedNames)
{
    struct Case {
        std::string_view filename;
        int times;
        std::vector<std::string> expected;
    };
    // Repeated saves into one folder: the first takes the plain name, and later ones are numbered
    // from 1, the number going before the last extension.
    for (auto const& c : std::initializer_list<Case> {
             { "relatorio.pdf", 3, { "relatorio.pdf", "relatorio (1).pdf", "relatorio (2).pdf" } },
             { "README", 2, { "README", "README (1)" } },
             { ".env", 2, { ".env", ".env (1)" } },
             { "notes.", 2, { "notes.", "notes (1)." } },
             { "archive.tar.gz", 2, { "archive.tar.gz", "archive.tar (1).gz" } },
             { "", 2, { "download", "download (1)" } },
         }) {
        SCOPED_TRACE(c.filename);
        TempDir temp;
        EventLog log;
        for (int i = 0; i < c.times; ++i) {
            auto const content = "copy " + std::to_string(i);
            // The content goes in as Base64 text and must be found decoded on disk.
            auto saved = save_download(c.filename, encode_base64(content), temp.path(), log.emitter());
            ASSERT_FALSE(saved.is_error()) << saved.error().message;
            auto const expected_path = temp.path() / c.expected[static_cast<std::size_t>(i)];
            EXPECT_EQ(saved.value(), expected_path.string());
            EXPECT_EQ(read_file(expected_path), content);
        }
        EXPECT_EQ(names_in(temp.path()), std::set<std::string>(c.expected.begin(), c.expected.end()));
    }
}

TEST(SaveDownload, WritesTheDecodedBytesAndEmitsThePath)
{
    struct Case {
        std::string_view filename;
        std::string content;
        std::string expected_name;
    };
    std::string binary;
    // Every byte value once, then a buffer one byte over a mebibyte filled with a pattern that
    // repeats every 251 bytes.
    for (int i = 0; i < 256; ++i)
        binary += static_cast<char>(i);
    std::string large(1024 * 1024 + 1, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7 % 251);
    // A traversing name lands in the folder under its last component. Each save leaves exactly one
    // file and emits one successful event carrying the returned path.
    for (auto const& c : std::initializer_list<Case> {
             { "../../etc/passwd", "root:x:0:0", "passwd" },
             { "a\\b.txt", "backslash", "a\\b.txt" },
             { "empty.bin", "", "empty.bin" },
             { "bytes.bin", binary, "bytes.bin" },
             { "large.bin", large, "large.bin" },
             { "dir/..", "dots", "download" },
         }) {
        SCOPED_TRACE(c.filename);
        TempDir temp;
        EventLog log;
        auto saved = save_download(c.filename, encode_base64(c.content), temp.path(), log.emitter());
        ASSERT_FALSE(saved.is_error()) << saved.error().message;
        auto const path = temp.path() / c.expected_name;
        EXPECT_EQ(saved.value(), path.string());
        EXPECT_EQ(read_file(path), c.content);
        ASSERT_EQ(log.events.size(), 1u);
        EXPECT_TRUE(log.events[0].success);
        EXPECT_EQ(log.events[0].path, saved.value());
        EXPECT_EQ(names_in(temp.path()), std::set<std::string> { c.expected_name });
    }
}

TEST(SaveDownload, CopiesTheBytesOfASealedMemoryFile)
{
    // Bytes with holes between them, over several pieces of the copy; the memory file's position is left at its end,
    // as the process that wrote it may leave it.
    std::string expected(3 * 1024 * 1024 + 5, '\0');
    platform::UniqueFd fd(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    // ftruncate gives a file of zeros. The loop then writes four bytes at the start, just past one
    // mebibyte, and at the very end, mirroring them in the expected text.
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(expected.size())), 0);
    for (std::size_t at : { std::size_t { 0 }, std::size_t { 1024 * 1024 + 3 }, expected.size() - 4 }) {
        ASSERT_EQ(::pwrite(fd.get(), "dado", 4, static_cast<off_t>(at)), 4);
        expected.replace(at, 4, "dado");
    }
    ASSERT_EQ(::lseek(fd.get(), 0, SEEK_END), static_cast<off_t>(expected.size()));
    // All four seals are added, as SealedFile::adopt is handed them here, before the file is
    // adopted.
    ASSERT_EQ(::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE), 0);
    auto file = platform::SealedFile::adopt(std::move(fd));
    ASSERT_FALSE(file.is_error()) << file.error().message;

    TempDir temp;
    EventLog log;
    // "../esparso.bin" reduces to its last component, as for a Base64 save.
    auto saved = save_download_from_file("../esparso.bin", file.value(), temp.path(), log.emitter());
    ASSERT_FALSE(saved.is_error()) << saved.error().message;
    EXPECT_EQ(saved.value(), (temp.path() / "esparso.bin").string());
    EXPECT_EQ(read_file(temp.path() / "esparso.bin"), expected);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].path, saved.value());

    // The name is judged as for any save, before anything touches the disk.
    using namespace std::string_view_literals;
    auto refused = save_download_from_file("na\0me.bin"sv, file.value(), temp.path(), log.emitter());
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message, "file name contained an unexpected NUL byte");
    // The folder still holds only the first file, and no second event was emitted.
    EXPECT_EQ(names_in(temp.path()), std::set<std::string> { "esparso.bin" });
    EXPECT_EQ(log.events.size(), 1u);
}

TEST(SaveDownload, GivesPathsAsText)
{
    TempDir temp;
    // The folder's name holds a byte that is not UTF-8. The returned text replaces it with U+FFFD
    // while the file is still written inside the real folder. The file's own name is written with
    // U+FFFD in place of its invalid byte.
    auto const folder = temp.path() / "pasta\xFF";
    fs::create_directory(folder);
    EventLog log;
    auto saved = save_download("r\xFE.pdf", encode_base64("x"), folder, log.emitter());
    ASSERT_FALSE(saved.is_error()) << saved.error().message;
    auto const expected = temp.path().string() + "/pasta" + std::string(FFFD) + "/r" + std::string(FFFD) + ".pdf";
    EXPECT_EQ(saved.value(), expected);
    EXPECT_EQ(path_to_text(folder), temp.path().string() + "/pasta" + std::string(FFFD));
    EXPECT_EQ(read_file(folder / ("r" + std::string(FFFD) + ".pdf")), "x");
}

TEST(SaveDownload, RefusesBadContentBeforeTouchingTheDisk)
{
    struct Case {
        std::string_view content;
        std::string_view message;
    };
    // Each malformed Base64 text is refused with the decoder's message after a fixed prefix,
    // leaving no file and emitting no event: short padding, a space, a length of 5, and a last
    // symbol with leftover bits.
    for (auto const& c : std::initializer_list<Case> {
             { "TWF", "conteúdo inválido: Invalid padding" },
             { "TW u", "conteúdo inválido: Invalid symbol 32, offset 2." },
             { "TWFuT", "conteúdo inválido: Invalid input length: 5" },
             { "TR==", "conteúdo inválido: Invalid last symbol 82, offset 1." },
         }) {
        SCOPED_TRACE(c.content);
        TempDir temp;
        EventLog log;
        auto saved = save_download("a.txt", std::string(c.content), temp.path(), log.emitter());
        ASSERT_TRUE(saved.is_error());
        EXPECT_EQ(saved.error().message, c.message);
        EXPECT_TRUE(log.events.empty());
        EXPECT_TRUE(names_in(temp.path()).empty());
    }
}

TEST(SaveDownload, RefusesANulInTheName)
{
    TempDir temp;
    EventLog log;
    using namespace std::string_view_literals;
    auto saved = save_download("na\0me.txt"sv, encode_base64("x"), temp.path(), log.emitter());
    ASSERT_TRUE(saved.is_error());
    EXPECT_EQ(saved.error().message, "file name contained an unexpected NUL byte");
    EXPECT_TRUE(log.events.empty());
    EXPECT_TRUE(names_in(temp.path()).empty());
}

TEST(SaveDownload, AppliesTheUmask)
{
    struct Case {
        mode_t umask;
        mode_t expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { 022, 0644 },
             { 027, 0640 },
             { 077, 0600 },
             { 0, 0666 },
         }) {
        SCOPED_TRACE(c.umask);
        TempDir temp;
        // Starts as an error so that the save can be assigned inside the scope and checked once
        // the umask is restored.
        platform::Result<std::string> saved = platform::Error {};
        {
            UmaskScope scope(c.umask);
            // An empty emitter is passed, and the save still succeeds without one.
            saved = save_download("a.txt", encode_base64("x"), temp.path(), {});
        }
        ASSERT_FALSE(saved.is_error()) << saved.error().message;
        struct stat status { };
        ASSERT_EQ(::stat(saved.value().c_str(), &status), 0);
        // The file ends up with 0666 less the umask bits; for example 0666 with umask 027 gives
        // 0640.
        EXPECT_EQ(status.st_mode & 07777, c.expected);
    }
}

TEST(SaveDownload, FailsWithoutOverwritingWhenEveryNameIsTaken)
{
    TempDir temp;
    write_file(temp.path() / "relatorio.pdf", "old");
    // Takes the plain name and every numbered name up to MAX_DOWNLOAD_NUMBER, each holding "old".
    for (int number = 1; number <= MAX_DOWNLOAD_NUMBER; ++number)
        write_file(temp.path() / ("relatorio (" + std::to_string(number) + ").pdf"), "old");

    EventLog log;
    auto saved = save_download("relatorio.pdf", encode_base64("new"), temp.path(), log.emitter());
    ASSERT_TRUE(saved.is_error());
    EXPECT_EQ(saved.error().message, "não há nome livre para relatorio.pdf na pasta de downloads");
    EXPECT_TRUE(log.events.empty());

    auto const names = names_in(temp.path());
    // The plain name plus the numbered ones make 1000, and all keep their old contents.
    EXPECT_EQ(names.size(), 1000u);
    for (auto const& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(temp.path() / name), "old");
    }
}

TEST(SaveDownload, ReportsTheSystemErrorWhenTheFileCannotBeCreated)
{
    TempDir temp;
    EventLog log;

    // A missing folder and a name of 304 characters both fail when the file is created. The
    // message is the system's text followed by "(os error N)" with its errno.
    auto missing = save_download("a.txt", encode_base64("x"), temp.path() / "missing", log.emitter());
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

    auto too_long = save_download(std::string(300, 'a') + ".txt", encode_base64("x"), temp.path(), log.emitter());
    ASSERT_TRUE(too_long.is_error());
    EXPECT_EQ(too_long.error().message, "File name too long (os error 36)");

    EXPECT_TRUE(log.events.empty());
    EXPECT_TRUE(names_in(temp.path()).empty());
}

TEST(SaveDownload, ReportsPermissionDeniedInAReadOnlyFolder)
{
    TempDir temp;
    auto const folder = temp.path() / "readonly";
    fs::create_directory(folder);
    // The temp folder is opened to others so that the unprivileged child can reach the read-only
    // folder inside it.
    fs::permissions(temp.path(), fs::perms(0755));
    fs::permissions(folder, fs::perms(0555));

    // Runs in a child that gives up root, which would otherwise ignore the 0555 mode.
    auto const outcome = run_in_child(Privileges::DropRoot, [&] {
        std::size_t events = 0;
        auto saved = save_download("a.txt", encode_base64("x"), folder, [&](DownloadFinished const&) { ++events; });
        return describe(saved, events);
    });
    EXPECT_EQ(outcome, "error: Permission denied (os error 13) events 0");
    EXPECT_TRUE(names_in(folder).empty());
}

TEST(SaveDownload, ReportsAFailedWriteAndLeavesThePartialFile)
{
    TempDir temp;
    // Runs in a child so that the size limit and the ignored signal stay out of the test process.
    auto const outcome = run_in_child(Privileges::Keep, [&] {
        // Writes past 4 bytes fail with EFBIG: the first write comes back short, the next one fails.
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit const limit { 4, 4 };
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("setrlimit failed");
        std::size_t events = 0;
        auto saved = save_download(
            "big.bin", encode_base64("0123456789abcdef"), temp.path(), [&](DownloadFinished const&) { ++events; });
        return describe(saved, events);
    });
    EXPECT_EQ(outcome, "error: File too large (os error 27) events 0");
    // The partial file stays with the four bytes that fit, and no event was emitted.
    EXPECT_EQ(read_file(temp.path() / "big.bin"), "0123");
}

TEST(SaveDownload, ConcurrentSavesOfOneNameGetDistinctFiles)
{
    TempDir temp;
    constexpr std::size_t THREADS = 20;
    // Sized before any thread starts, and each thread writes only its own slot, so no lock is
    // needed.
    std::vector<platform::Result<std::string>> results(THREADS, platform::Error {});
    std::vector<std::vector<DownloadFinished>> events(THREADS);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            results[i] = save_download("same.txt", encode_base64("contents of save " + std::to_string(i)), temp.path(),
                [&](DownloadFinished const& event) { events[i].push_back(event); });
        });
    }
    for (auto& thread : threads)
        thread.join();

    std::set<std::string> paths;
    for (std::size_t i = 0; i < THREADS; ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(results[i].is_error()) << results[i].error().message;
        paths.insert(results[i].value());
        EXPECT_EQ(read_file(results[i].value()), "contents of save " + std::to_string(i));
        ASSERT_EQ(events[i].size(), 1u);
        EXPECT_EQ(events[i][0].path, results[i].value());
    }
    // Twenty distinct paths and twenty files, running from same.txt to same (19).txt, so no two
    // concurrent saves got the same name.
    EXPECT_EQ(paths.size(), THREADS);
    EXPECT_EQ(names_in(temp.path()).size(), THREADS);
    EXPECT_TRUE(paths.contains((temp.path() / "same.txt").string()));
    EXPECT_TRUE(paths.contains((temp.path() / "same (19).txt").string()));
}

}
