/*
 * Tests how the installer handles deb and rpm packages and how it picks base directories. The
 * installation's search path points at a directory of recording shell scripts, and the tests check
 * which programs it ran, with what arguments and with what input. PackageSetup builds a scratch
 * tree with temp, cache and app directories, plus a request whose download sits outside them.
 * StandIns writes the scripts and reads back calls.log, and PackageSetup::calls rewrites the
 * random package path to {package} so expected lines compare literally. Each test adds its scripts
 * before calling install_update, then checks that the directories are left empty.
 */
#include "updater/install.h"

#include "install_test_support.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace lumbra::updater {
namespace {

using testing::bytes_of;
using testing::directory_listing;
using testing::read_file;
using testing::ScratchDirectory;
using testing::write_file;

// An ar archive whose first member is debian-binary; the recognition test accepts it as a deb, and
// after a successful install the dpkg script's copy must equal it byte for byte.
std::string const DEB_PACKAGE
    = std::string("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n");

// Four leading bytes padded with one filler byte to 120 bytes in all; the recognition test accepts
// a 97-byte prefix of this as an rpm and refuses a 96-byte one, so the full 120 bytes is well past
// the minimum.
std::string rpm_package()
{
    std::string bytes = "\xED\xAB\xEE\xDB";
    bytes.resize(120, '\x03');
    return bytes;
}

// Wraps text in single quotes for /bin/sh, inside which nothing is special; each embedded quote
// becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
std::string shell_quoted(std::string_view text)
{
    std::string result = "'";
    for (char c : text) {
        if (c == '\'')
            result += "'\\''";
        else
            result += c;
    }
    return result + "'";
}

// How a stand-in for one of the installation's programs behaves.
struct StandIn {
    // Exit status of the script; for pkexec and sudo a zero status also makes the script run its
    // remaining arguments as a command, and the script then exits with that command's status
    // instead.
    int status { 0 };
    // What a password prompt prints on its standard output.
    std::string output {};
};

// Recording stand-ins for pkexec, zenity, kdialog, sudo, dpkg and rpm in a directory of their own, which is the
// whole search path of the installation under test, so no real program of that name can be reached. Each appends
// one line with its name and bracketed arguments to calls.log. pkexec and sudo run the package tool when they are
// told to succeed; sudo -S keeps its whole standard input in sudo.stdin; the package tools keep a copy of the
// package file.
class StandIns {
public:
    // The bin directory is created at once because add writes into it, and search_path names it
    // even before any script exists.
    explicit StandIns(std::filesystem::path directory)
        : m_directory(std::move(directory))
    {
        std::filesystem::create_directories(m_directory / "bin");
    }

    // Writes an executable (0755) /bin/sh script under bin, replacing any earlier script of that
    // name. The log line is appended first, so a call is recorded even when the script goes on to
    // fail.
    void add(std::string const& name, StandIn const& behaviour)
    {
        std::string const log = shell_quoted((m_directory / "calls.log").string());
        // The search path of a stand-in is its own directory, so that the package tool it runs is a stand-in too.
        std::string script = "#!/bin/sh\nPATH=" + shell_quoted(search_path()) + "\n{ printf '%s' " + shell_quoted(name)
            + "; for argument in \"$@\"; do printf ' [%s]' \"$argument\"; done; printf '\\n'; } >> " + log + "\n";
        // sudo -S reads a password from standard input; the script drops -S and saves everything
        // piped in, so a test can compare it with the expected password plus newline.
        if (name == "sudo")
            script += "if [ \"$1\" = -S ]; then shift; /bin/cat > "
                + shell_quoted((m_directory / "sudo.stdin").string()) + "; fi\n";
        // With status zero, pkexec and sudo run the wrapped command, which is found on the
        // scripts' own PATH and so is a recording script too. With a non-zero status they return
        // without running anything.
        if (name == "pkexec" || name == "sudo")
            script += behaviour.status == 0 ? "\"$@\"\nexit $?\n" : "";
        // The dialogs print their output even with a non-zero status, so the cancelled-prompt
        // cases show that the installation ignores what a cancelled prompt printed.
        if (name == "zenity" || name == "kdialog")
            script += "printf '%s' " + shell_quoted(behaviour.output) + "\n";
        // The loop leaves $last set to the final argument, the package path, and its bytes are
        // copied to dpkg.package or rpm.package whatever the status.
        if (name == "dpkg" || name == "rpm")
            script += "for last in \"$@\"; do :; done\n/bin/cat \"$last\" > "
                + shell_quoted((m_directory / (name + ".package")).string()) + "\n";
        script += "exit " + std::to_string(behaviour.status) + "\n";
        write_file(m_directory / "bin" / name, script, 0755);
    }

    // The request passes this as the whole search path, so only scripts added here can be found.
    std::string search_path() const { return (m_directory / "bin").string(); }

    // One line per script run, in the order they ran. A missing log reads as empty text and so
    // gives no calls, and any text after the last newline is dropped.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::string text = read_file(m_directory / "calls.log");
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    // Tells a file never written (nullopt) apart from an empty one, so a test can assert that sudo
    // -S never ran.
    std::optional<std::string> recorded(std::string const& file) const
    {
        if (!std::filesystem::exists(m_directory / file))
            return std::nullopt;
        return read_file(m_directory / file);
    }

private:
    std::filesystem::path m_directory;
};

// Members initialise in declaration order, so scratch must stay first: every other path is derived
// from it.
struct PackageSetup {
    ScratchDirectory scratch;
    StandIns stand_ins { scratch / "stand-ins" };
    std::filesystem::path tmpdir { scratch / "tmp" };
    std::filesystem::path cache { scratch / "cache" };
    std::filesystem::path app { scratch / "app" };

    // Only tmpdir, cache and app are created; home is left absent.
    PackageSetup()
    {
        std::filesystem::create_directories(tmpdir);
        std::filesystem::create_directories(cache);
        std::filesystem::create_directories(app);
    }

    // The bytes become the verified download, a file outside the directories the installation looks at.
    InstallRequest request(BundleKind kind, std::span<std::uint8_t const> bytes) const
    {
        // The download lives outside tmpdir, cache and app, so the emptiness checks on those
        // directories are not affected by it.
        auto download = scratch / "download" / "update";
        write_file(download, std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()), 0600);
        // Fields are tmpdir, cache home, home and search path, in that order, matching the
        // literals in the base directory test.
        InstallEnvironment environment { tmpdir.string(), cache.string(), (scratch / "home").string(),
            stand_ins.search_path() };
        // The running file sits in app, whose directory is one of the base directories the
        // installation may fall back on.
        return { kind, (app / "lumbra-desktop").string(), download.string(), std::move(environment) };
    }

    // The calls with the package file's path, which must be a file in a new directory under the base directory,
    // replaced by {package}.
    std::vector<std::string> calls(std::filesystem::path const& base, std::string_view extension) const
    {
        std::string const prefix = base.string() + "/lumbra-update-";
        std::string const suffix = "/package." + std::string(extension);
        // Exact length of a package path: a 21-character prefix plus 6 random characters plus the
        // 12-character /package.deb gives 39, and only a 39-character match is replaced.
        std::size_t const length = prefix.size() + 6 + suffix.size();
        // Requiring six alphanumerics between prefix and suffix leaves any other name or nesting
        // unreplaced, so the comparison with the expected lines then fails.
        auto is_package = [&](std::string_view text) {
            return text.size() == length && text.starts_with(prefix) && text.ends_with(suffix)
                && std::all_of(text.begin() + prefix.size(), text.begin() + prefix.size() + 6,
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
        };
        std::vector<std::string> lines;
        for (auto line : stand_ins.calls()) {
            // Every occurrence of the prefix is checked, so a line naming the package twice gets
            // both replaced. The search resumes inside {package}, which cannot contain the prefix.
            for (std::size_t at = line.find(prefix); at != std::string::npos; at = line.find(prefix, at + 1)) {
                if (is_package(std::string_view(line).substr(at, length)))
                    line.replace(at, length, "{package}");
            }
            lines.push_back(std::move(line));
        }
        return lines;
    }
};

// Expected log lines: the program name, then each argument in brackets, with the package path
// already rewritten.
std::string const PKEXEC_DPKG = "pkexec [dpkg] [-i] [{package}]";
std::string const DPKG = "dpkg [-i] [{package}]";
std::string const ZENITY = "zenity [--password] [--title=Authentication Required] "
                           "[--text=Enter your password to install the update:]";
std::string const KDIALOG = "kdialog [--password] [Enter your password to install the update:]";
std::string const SUDO_S_DPKG = "sudo [-S] [dpkg] [-i] [{package}]";
std::string const SUDO_DPKG = "sudo [dpkg] [-i] [{package}]";

// Each case installs only the listed scripts, so a program left out is one the search path cannot
// find, and the case names say what each status models.
TEST(PackageInstall, TriesEachWayOfGainingRightsInOrder)
{
    // error nullopt means success is expected; sudo_input nullopt means sudo -S must never have
    // run.
    struct Case {
        std::string_view name;
        std::map<std::string, StandIn> stand_ins;
        std::vector<std::string> calls;
        std::optional<std::string> error;
        std::optional<std::string> sudo_input;
    };
    // Trimming example: zenity's answer "  s3cret pass \n" loses its outer blanks, keeps the inner
    // space and reaches sudo -S as "s3cret pass\n". An answer of " \n" counts as no password and
    // plain sudo follows. When dpkg fails, every route is tried in turn, each one running dpkg.
    std::initializer_list<Case> const cases {
        { "pkexec succeeds",
            { { "pkexec", { 0 } }, { "zenity", { 0, "secret" } }, { "sudo", { 0 } }, { "dpkg", { 0 } } },
            { PKEXEC_DPKG, DPKG }, std::nullopt, std::nullopt },
        { "pkexec dismissed, zenity gives the password",
            { { "pkexec", { 126 } }, { "zenity", { 0, "  s3cret pass \n" } }, { "kdialog", { 0, "other" } },
                { "sudo", { 0 } }, { "dpkg", { 0 } } },
            { PKEXEC_DPKG, ZENITY, SUDO_S_DPKG, DPKG }, std::nullopt, "s3cret pass\n" },
        { "zenity cancelled, kdialog gives the password",
            { { "pkexec", { 126 } }, { "zenity", { 1, "ignored" } }, { "kdialog", { 0, "pw\n" } }, { "sudo", { 0 } },
                { "dpkg", { 0 } } },
            { PKEXEC_DPKG, ZENITY, KDIALOG, SUDO_S_DPKG, DPKG }, std::nullopt, "pw\n" },
        { "zenity missing, kdialog gives the password",
            { { "pkexec", { 126 } }, { "kdialog", { 0, "pw" } }, { "sudo", { 0 } }, { "dpkg", { 0 } } },
            { PKEXEC_DPKG, KDIALOG, SUDO_S_DPKG, DPKG }, std::nullopt, "pw\n" },
        { "no prompt installed, plain sudo follows pkexec",
            { { "pkexec", { 126 } }, { "sudo", { 0 } }, { "dpkg", { 0 } } }, { PKEXEC_DPKG, SUDO_DPKG, DPKG },
            std::nullopt, std::nullopt },
        { "only sudo installed", { { "sudo", { 0 } }, { "dpkg", { 0 } } }, { SUDO_DPKG, DPKG }, std::nullopt,
            std::nullopt },
        { "both prompts cancelled, plain sudo fails",
            { { "pkexec", { 126 } }, { "zenity", { 1 } }, { "kdialog", { 1 } }, { "sudo", { 1 } }, { "dpkg", { 0 } } },
            { PKEXEC_DPKG, ZENITY, KDIALOG, SUDO_DPKG }, "Failed to install package", std::nullopt },
        { "wrong password, then plain sudo fails",
            { { "pkexec", { 126 } }, { "zenity", { 0, "wrong" } }, { "sudo", { 1 } }, { "dpkg", { 0 } } },
            { PKEXEC_DPKG, ZENITY, SUDO_S_DPKG, SUDO_DPKG }, "Failed to install package", "wrong\n" },
        { "an empty answer is no password",
            { { "pkexec", { 126 } }, { "zenity", { 0, " \n" } }, { "sudo", { 0 } }, { "dpkg", { 0 } } },
            { PKEXEC_DPKG, ZENITY, SUDO_DPKG, DPKG }, std::nullopt, std::nullopt },
        { "the package tool fails under pkexec and under sudo",
            { { "pkexec", { 0 } }, { "zenity", { 0, "pw" } }, { "sudo", { 0 } }, { "dpkg", { 2 } } },
            { PKEXEC_DPKG, DPKG, ZENITY, SUDO_S_DPKG, DPKG, SUDO_DPKG, DPKG }, "Failed to install package", "pw\n" },
        { "sudo cannot be started", { { "pkexec", { 126 } } }, { PKEXEC_DPKG },
            "No such file or directory (os error 2)", std::nullopt },
    };
    // A fresh setup per case keeps one case's log and recorded files out of the next.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        PackageSetup setup;
        for (auto const& [name, behaviour] : c.stand_ins)
            setup.stand_ins.add(name, behaviour);
        auto const bytes = bytes_of(DEB_PACKAGE);

        auto result = install_update(setup.request(BundleKind::Deb, bytes));

        // Comparing message-or-nullopt makes an unexpected success or an unexpected failure both
        // show as a mismatch.
        EXPECT_EQ(result.is_error() ? std::optional(result.error().message) : std::nullopt, c.error);
        EXPECT_EQ(setup.calls(setup.tmpdir, "deb"), c.calls);
        EXPECT_EQ(setup.stand_ins.recorded("sudo.stdin"), c.sudo_input);
        // The package copy is only checked on successful cases.
        if (c.stand_ins.contains("dpkg") && !c.error) {
            EXPECT_EQ(setup.stand_ins.recorded("dpkg.package"), DEB_PACKAGE);
        }
        // Whether the install succeeded or failed, the package directory under tmpdir must be
        // gone, and nothing may be left in cache or beside the running file.
        EXPECT_EQ(directory_listing(setup.tmpdir), "");
        EXPECT_EQ(directory_listing(setup.cache), "");
        EXPECT_EQ(directory_listing(setup.app), "");
    }
}

// An rpm takes the same pkexec route with rpm -U in place of dpkg -i, and its bytes reach rpm
// unchanged.
TEST(PackageInstall, HandsAnRpmToRpmWithUpgrade)
{
    PackageSetup setup;
    setup.stand_ins.add("pkexec", { 0 });
    setup.stand_ins.add("rpm", { 0 });
    auto const package = rpm_package();
    auto const bytes = bytes_of(package);

    auto result = install_update(setup.request(BundleKind::Rpm, bytes));

    // gtest evaluates a streamed message only when the assertion fails, so result.error() is not
    // called on success.
    EXPECT_FALSE(result.is_error()) << result.error().message;
    EXPECT_EQ(setup.calls(setup.tmpdir, "rpm"),
        (std::vector<std::string> { "pkexec [rpm] [-U] [{package}]", "rpm [-U] [{package}]" }));
    EXPECT_EQ(setup.stand_ins.recorded("rpm.package"), package);
    EXPECT_EQ(directory_listing(setup.tmpdir), "");
}

// Checks the signature test alone. A deb needs all 21 bytes of deb_signature, and one fewer is
// refused. An rpm needs at least 97 bytes of rpm_package. The AppImage kind is refused even for an
// ELF file.
TEST(PackageInstall, RecognisesPackagesByTheirFirstBytes)
{
    std::string const deb_signature = "!<arch>\ndebian-binary";
    std::string const rpm = rpm_package();
    std::string const elf = "\x7F"
                            "ELF\x02\x01\x01"
        + std::string(200, '\0');
    struct Case {
        BundleKind kind;
        std::string bytes;
        bool accepted;
    };
    for (auto const& c : std::initializer_list<Case> {
             { BundleKind::Deb, DEB_PACKAGE, true },
             { BundleKind::Deb, deb_signature, true },
             { BundleKind::Deb, deb_signature.substr(0, 20), false },
             { BundleKind::Deb, "!<arch>\ndata.tar.xz  " + std::string(100, ' '), false },
             { BundleKind::Deb, rpm, false },
             { BundleKind::Deb, elf, false },
             { BundleKind::Deb, "", false },
             { BundleKind::Rpm, rpm.substr(0, 97), true },
             { BundleKind::Rpm, rpm.substr(0, 96), false },
             { BundleKind::Rpm, DEB_PACKAGE + std::string(100, ' '), false },
             { BundleKind::Rpm, elf, false },
             { BundleKind::AppImage, elf, false },
         }) {
        // Only the first eight bytes and the length are traced, which is enough to tell the
        // truncated cases apart.
        SCOPED_TRACE(c.bytes.substr(0, 8) + " of " + std::to_string(c.bytes.size()) + " bytes");
        EXPECT_EQ(is_accepted_package(c.kind, bytes_of(c.bytes)), c.accepted);
    }
}

// Wrong content must be refused before any program starts: every script is present and set to
// succeed, yet the log must stay empty.
TEST(PackageInstall, RefusesWrongContentWithoutStartingAnything)
{
    std::string const elf = "\x7F"
                            "ELF\x02\x01\x01"
        + std::string(200, '\0');
    struct Case {
        BundleKind kind;
        std::string bytes;
    };
    for (auto const& c : std::initializer_list<Case> {
             { BundleKind::Deb, rpm_package() },
             { BundleKind::Deb, elf },
             { BundleKind::Deb, "!<arch>\ndebian-binar" },
             { BundleKind::Rpm, DEB_PACKAGE + std::string(100, ' ') },
             { BundleKind::Rpm, "\xED\xAB\xEE\xDB" },
         }) {
        SCOPED_TRACE(c.bytes.size());
        PackageSetup setup;
        // All six programs succeed, so any call the installation made would be logged and break
        // the empty-log expectation.
        for (auto const* name : { "pkexec", "zenity", "kdialog", "sudo", "dpkg", "rpm" })
            setup.stand_ins.add(name, { 0, "pw" });
        auto const bytes = bytes_of(c.bytes);

        auto result = install_update(setup.request(c.kind, bytes));

        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message, "invalid updater binary format");
        EXPECT_EQ(setup.stand_ins.calls(), std::vector<std::string> {});
        EXPECT_EQ(directory_listing(setup.tmpdir), "");
    }
}

// With tmpdir missing, the package is written under the cache directory instead, which the logged
// package path shows; that directory is emptied afterwards.
TEST(PackageInstall, WritesThePackageUnderTheFirstUsableBaseDirectory)
{
    PackageSetup setup;
    setup.stand_ins.add("pkexec", { 0 });
    setup.stand_ins.add("dpkg", { 0 });
    auto const bytes = bytes_of(DEB_PACKAGE);
    auto request = setup.request(BundleKind::Deb, bytes);
    request.environment.tmpdir = (setup.scratch / "no-such-directory").string();

    auto result = install_update(request);

    EXPECT_FALSE(result.is_error()) << result.error().message;
    EXPECT_EQ(setup.calls(setup.cache, "deb"), (std::vector<std::string> { PKEXEC_DPKG, DPKG }));
    EXPECT_EQ(directory_listing(setup.cache), "");
}

TEST(PackageInstall, FailsWhenNoBaseDirectoryTakesThePackage)
{
    PackageSetup setup;
    setup.stand_ins.add("pkexec", { 0 });
    setup.stand_ins.add("dpkg", { 0 });
    auto const bytes = bytes_of(DEB_PACKAGE);
    auto request = setup.request(BundleKind::Deb, bytes);
    request.environment.tmpdir = (setup.scratch / "missing-tmp").string();
    request.environment.xdg_cache_home = (setup.scratch / "missing-cache").string();
    // The running file's directory is also a candidate, so it must be missing too for every base
    // directory to fail.
    request.running_file = (setup.scratch / "missing-app" / "lumbra-desktop").string();

    auto result = install_update(request);

    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().message, "failed to create temporary directory");
    EXPECT_EQ(setup.stand_ins.calls(), std::vector<std::string> {});
}

// Candidates run in order: tmpdir or /tmp, then the cache home or home/.cache, then the running
// file's directory. Empty values count as unset, a relative cache home is replaced by home/.cache,
// and a candidate with nothing to derive it from is left out.
TEST(InstallBaseDirectories, FollowsTheEnvironmentThenTheRunningFile)
{
    struct Case {
        std::string_view name;
        InstallEnvironment environment;
        std::string_view running_file;
        std::vector<std::string> expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "all set", { "/t", "/c", "/h", std::nullopt }, "/opt/app/Lumbra.AppImage", { "/t", "/c", "/opt/app" } },
             { "defaults", { std::nullopt, std::nullopt, "/home/ana", std::nullopt }, "/usr/bin/lumbra",
                 { "/tmp", "/home/ana/.cache", "/usr/bin" } },
             { "empty values count as unset", { "", "", "/home/ana", std::nullopt }, "/usr/bin/lumbra",
                 { "/tmp", "/home/ana/.cache", "/usr/bin" } },
             { "a relative cache directory is not used", { "/t", "cache", "/home/ana", std::nullopt },
                 "/usr/bin/lumbra", { "/t", "/home/ana/.cache", "/usr/bin" } },
             { "no home and no cache directory", { "/t", std::nullopt, std::nullopt, std::nullopt }, "/usr/bin/lumbra",
                 { "/t", "/usr/bin" } },
             { "a running file without a directory", { "/t", "/c", "/h", std::nullopt }, "lumbra", { "/t", "/c" } },
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(install_base_directories(c.environment, c.running_file), c.expected);
    }
}

}
}
