/*
 * Checks install_update on its replace path. The running file is swapped for the downloaded bytes,
 * or for the first AppImage entry of a gzip tar archive. The swap keeps the old file's permission
 * bits, follows links to it, and leaves nothing behind in the app, temporary or cache folders.
 * Helpers build archives with libarchive, stage the download outside those folders, and sum up
 * what remains as one comparable string. Failure rows check that the old file is kept and the
 * error carries the system's text. The last test runs in a private mount namespace so that a small
 * tmpfs can hold the running file.
 */
#include "updater/install.h"

#include "install_test_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumbra::updater {
namespace {

using testing::bytes_of;
using testing::directory_listing;
using testing::permission_bits;
using testing::read_file;
using testing::ScratchDirectory;
using testing::write_file;

// Different contents, so the outcome shows which file is in place.
std::string const OLD_APPIMAGE = "old AppImage";
std::string const NEW_APPIMAGE = "new AppImage";
// An unusual mode, so the outcome proves the bits came from the replaced file and not from a
// default.
constexpr mode_t OLD_MODE = 0751;
// The message install_update gives when an archive has no suitable entry.
constexpr std::string_view NOT_FOUND = "binary for the current target not found in the archive";

// One archive member; the header size follows content, which is empty for directories.
struct TarEntry {
    std::string name;
    std::string content {};
    mode_t mode { 0644 };
    bool directory { false };
};

// A gzip-compressed tar archive of the entries, in their order.
std::string tar_gz(std::vector<TarEntry> const& entries)
{
    std::string output;
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    // Without this, libarchive pads the last block to the full block size; 1 leaves the output
    // unpadded.
    archive_write_set_bytes_in_last_block(writer, 1);
    // The write callback appends each chunk to output and reports the whole length as written;
    // open and close callbacks are not needed.
    archive_write_open(
        writer, &output, nullptr,
        [](archive*, void* data, void const* buffer, size_t length) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<char const*>(buffer), length);
            return static_cast<la_ssize_t>(length);
        },
        nullptr);
    for (auto const& entry : entries) {
        archive_entry* header = archive_entry_new();
        archive_entry_set_pathname(header, entry.name.c_str());
        archive_entry_set_filetype(header, entry.directory ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(header, entry.mode);
        archive_entry_set_size(header, static_cast<la_int64_t>(entry.content.size()));
        archive_write_header(writer, header);
        // Members without content, such as directories, get no data call.
        if (!entry.content.empty())
            archive_write_data(writer, entry.content.data(), entry.content.size());
        archive_entry_free(header);
    }
    // Close flushes the rest of the gzip stream into output, so output is complete only after it.
    archive_write_close(writer);
    archive_write_free(writer);
    return output;
}

std::string octal(mode_t mode)
{
    char text[16];
    // Digits only, with no leading zero: 0751 prints as 751, the way outcomes write modes.
    std::snprintf(text, sizeof(text), "%o", static_cast<unsigned>(mode));
    return text;
}

// The bytes as the verified download: a file outside the directories the installation looks at.
std::string downloaded(ScratchDirectory const& scratch, std::span<std::uint8_t const> bytes)
{
    // The download folder is never listed by outcome(), so the staged file does not show up as a
    // leftover.
    auto path = scratch / "download" / "update";
    write_file(path, std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()), 0600);
    return path.string();
}

// A running file next to the temporary and cache directories, all on the file system of the test's scratch space.
struct ReplaceSetup {
    ScratchDirectory scratch;
    // All four paths are built from scratch, which is declared first and so is constructed before
    // them.
    std::filesystem::path tmpdir { scratch / "tmp" };
    std::filesystem::path cache { scratch / "cache" };
    std::filesystem::path app { scratch / "app" };
    std::filesystem::path running_file { app / "Lumbra.AppImage" };

    ReplaceSetup()
    {
        std::filesystem::create_directories(tmpdir);
        std::filesystem::create_directories(cache);
        // Every case measures against this starting state: OLD_APPIMAGE with OLD_MODE.
        write_file(running_file, OLD_APPIMAGE, OLD_MODE);
    }

    // The environment fields are tmpdir, cache, home and search path. Each call writes the bytes
    // to the same download path, overwriting any earlier download.
    InstallRequest request(BundleKind kind, std::span<std::uint8_t const> bytes) const
    {
        // No program is started by this method, so the search path leads nowhere.
        InstallEnvironment environment { tmpdir.string(), cache.string(), (scratch / "home").string(),
            (scratch / "no-programs").string() };
        return { kind, running_file.string(), downloaded(scratch, bytes), std::move(environment) };
    }

    // What the installation left: the running file's content and permission bits, and the three directories.
    std::string outcome() const
    {
        // The listings of app, tmp and cache expose any file the installation left behind.
        return read_file(running_file) + " " + octal(permission_bits(running_file)) + "; app: " + directory_listing(app)
            + "; tmp: " + directory_listing(tmpdir) + "; cache: " + directory_listing(cache);
    }
};

std::string outcome_of(std::string const& content, mode_t mode)
{
    // A clean result: app holds only the running file, and tmp and cache are empty.
    return content + " " + octal(mode) + "; app: Lumbra.AppImage; tmp: ; cache: ";
}

std::string error_text(platform::Result<void> const& result)
{
    // Success becomes ok, so a whole result compares as one string.
    return result.is_error() ? result.error().message : "ok";
}

TEST(ReplaceInstall, PlainBytesKeepThePermissionBitsOfTheReplacedFile)
{
    struct Case {
        BundleKind kind;
        mode_t mode;
    };
    // Kinds other than AppImage are included: given plain bytes, each one replaces the file and
    // keeps the mode set just before.
    for (auto const& c : std::initializer_list<Case> {
             { BundleKind::AppImage, 0755 },
             { BundleKind::AppImage, 0751 },
             { BundleKind::Unknown, 0700 },
             { BundleKind::Msi, 0555 },
             { BundleKind::Nsis, 0644 },
         }) {
        SCOPED_TRACE(octal(c.mode));
        ReplaceSetup setup;
        ::chmod(setup.running_file.c_str(), c.mode);
        auto const bytes = bytes_of(NEW_APPIMAGE);

        auto result = install_update(setup.request(c.kind, bytes));

        EXPECT_EQ(error_text(result), "ok");
        EXPECT_EQ(setup.outcome(), outcome_of(NEW_APPIMAGE, c.mode));
    }
}

TEST(ReplaceInstall, UnpacksTheFirstAppImageEntryOfAnArchive)
{
    struct Case {
        std::string_view name;
        std::vector<TarEntry> entries;
        std::string expected;
    };
    // An entry is taken only if it is a regular file named with the exact .AppImage suffix after a
    // nonempty stem, and the first such entry wins. Lower or upper case variants, .zsync files, a
    // bare .AppImage and directories are passed over. Later.AppImage, after the match, is never
    // used.
    std::initializer_list<Case> const cases {
        { "the AppImage is the third entry",
            { { "README.md", "read me" }, { "tools/helper.appimage", "lower case", 0755 },
                { "dist/Lumbra_0.1.3_amd64.AppImage", NEW_APPIMAGE, 0755 }, { "Later.AppImage", "later", 0755 } },
            outcome_of(NEW_APPIMAGE, OLD_MODE) },
        { "names that only resemble an AppImage are passed over",
            { { "Lumbra.AppImage.zsync", "zsync" }, { "Lumbra.APPIMAGE", "upper case" }, { ".AppImage", "hidden" },
                { "Lumbra.AppImage", NEW_APPIMAGE, 0750 } },
            outcome_of(NEW_APPIMAGE, OLD_MODE) },
        { "a directory with the extension is not a file to unpack",
            { { "bundle.AppImage", "", 0755, true }, { "bundle.AppImage/inside", "inside" },
                { "bundle/Lumbra.AppImage", NEW_APPIMAGE, 0755 } },
            outcome_of(NEW_APPIMAGE, OLD_MODE) },
        // The entry's own bits do not count: an entry with mode 0 would install a file nobody can start.
        { "the new file takes the replaced file's permission bits", { { "Lumbra.AppImage", NEW_APPIMAGE, 0 } },
            outcome_of(NEW_APPIMAGE, OLD_MODE) },
        { "an archive without an AppImage keeps the old file",
            { { "README.md", "read me" }, { "Lumbra.appimage", "lower case" }, { "Lumbra.AppImage.zsync", "zsync" } },
            std::string(NOT_FOUND) + "; " + outcome_of(OLD_APPIMAGE, OLD_MODE) },
        { "an empty archive keeps the old file", {},
            std::string(NOT_FOUND) + "; " + outcome_of(OLD_APPIMAGE, OLD_MODE) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ReplaceSetup setup;
        auto const bytes = bytes_of(tar_gz(c.entries));

        auto result = install_update(setup.request(BundleKind::AppImage, bytes));

        // On error the message is prefixed, so one string covers both what failed and what stayed.
        EXPECT_EQ(result.is_error() ? result.error().message + "; " + setup.outcome() : setup.outcome(), c.expected);
    }
}

TEST(ReplaceInstall, ASecondUpdateReplacesTheFileAgainAndLeavesTheDownloadAlone)
{
    ReplaceSetup setup;
    // One setup for both rounds: the second install replaces the file the first one put in place,
    // and the mode stays OLD_MODE throughout.
    for (auto const& content : { NEW_APPIMAGE, NEW_APPIMAGE + "# again\n" }) {
        SCOPED_TRACE(content);
        auto const bytes = bytes_of(content);
        auto request = setup.request(BundleKind::AppImage, bytes);

        EXPECT_EQ(error_text(install_update(request)), "ok");
        EXPECT_EQ(setup.outcome(), outcome_of(content, OLD_MODE));
        // request.file is the staged download; it must still hold its bytes after the install.
        EXPECT_EQ(read_file(request.file), content);
    }
}

TEST(ReplaceInstall, ADamagedArchivePutsTheOldFileBack)
{
    auto archive = tar_gz({ { "Lumbra.AppImage", std::string(100000, 'a'), 0755 } });
    // Three damaged inputs: the gzip header bytes alone, those bytes followed by garbage, and the
    // first half of a valid archive.
    for (auto const& bytes : { std::string("\x1F\x8B\x08"), std::string("\x1F\x8B\x08") + std::string(600, 'z'),
             archive.substr(0, archive.size() / 2) }) {
        SCOPED_TRACE(bytes.size());
        ReplaceSetup setup;
        auto const data = bytes_of(bytes);

        auto result = install_update(setup.request(BundleKind::AppImage, data));

        EXPECT_TRUE(result.is_error());
        // Whatever stage the failure reaches, the old content and mode are in place and app, tmp
        // and cache hold no leftovers.
        EXPECT_EQ(setup.outcome(), outcome_of(OLD_APPIMAGE, OLD_MODE));
    }
}

TEST(ReplaceInstall, FailsWithTheSystemTextBeforeTouchingTheRunningFile)
{
    {
        ReplaceSetup setup;
        auto const bytes = bytes_of(NEW_APPIMAGE);
        auto request = setup.request(BundleKind::AppImage, bytes);
        // A running file that does not exist fails with ENOENT's text, and app still holds only
        // the real file.
        request.running_file = (setup.app / "Missing.AppImage").string();

        EXPECT_EQ(error_text(install_update(request)), "No such file or directory (os error 2)");
        EXPECT_EQ(setup.outcome(), outcome_of(OLD_APPIMAGE, OLD_MODE));
    }
    {
        ReplaceSetup setup;
        auto const bytes = bytes_of(NEW_APPIMAGE);
        auto request = setup.request(BundleKind::AppImage, bytes);
        // A missing temporary folder fails the same way, and the running file is not touched.
        request.environment.tmpdir = (setup.scratch / "missing-tmp").string();

        EXPECT_EQ(error_text(install_update(request)), "No such file or directory (os error 2)");
        EXPECT_EQ(setup.outcome(), outcome_of(OLD_APPIMAGE, OLD_MODE));
    }
}

TEST(ReplaceInstall, ALinkToTheRunningFileStaysALinkAndItsTargetIsReplaced)
{
    struct Case {
        std::string_view name;
        // Link paths relative to the scratch directory, each pointing at the next; the last points at the file.
        std::vector<std::pair<std::string, std::string>> links;
    };
    std::initializer_list<Case> const cases {
        { "a relative link in another folder", { { "bin/lumbra", "../app/Lumbra.AppImage" } } },
        { "an absolute link", { { "bin/lumbra", "@/app/Lumbra.AppImage" } } },
        { "a link to a link", { { "bin/lumbra", "../links/current" }, { "links/current", "../app/Lumbra.AppImage" } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ReplaceSetup setup;
        for (auto const& [link, target] : c.links) {
            std::filesystem::create_directories((setup.scratch / link).parent_path());
            // An @ marks an absolute target: substr(2) drops the @ and the slash after it, and the
            // rest is joined to the scratch path.
            auto const resolved = target.starts_with('@') ? (setup.scratch.path() / target.substr(2)).string() : target;
            std::filesystem::create_symlink(resolved, setup.scratch / link);
        }
        auto const bytes = bytes_of(NEW_APPIMAGE);
        auto request = setup.request(BundleKind::AppImage, bytes);
        // The install is asked to replace the first link, not the file it leads to.
        request.running_file = (setup.scratch / c.links.front().first).string();

        EXPECT_EQ(error_text(install_update(request)), "ok");
        // The outcome reads through the links to app's file, which now holds the new bytes.
        EXPECT_EQ(setup.outcome(), outcome_of(NEW_APPIMAGE, OLD_MODE));
        for (auto const& [link, target] : c.links) {
            EXPECT_TRUE(std::filesystem::is_symlink(setup.scratch / link)) << link;
            std::error_code error;
            // Each link must keep the exact target text it was created with.
            EXPECT_EQ(std::filesystem::read_symlink(setup.scratch / link, error).string(),
                target.starts_with('@') ? (setup.scratch.path() / target.substr(2)).string() : target);
        }
        // Nothing, such as a temporary file, was written beside the first link in bin.
        EXPECT_EQ(directory_listing(setup.scratch / "bin"), "lumbra");
    }
}

// Runs the scenario in a child process inside a private mount namespace, so that whatever it mounts vanishes with
// the child. Returns the scenario's report, or nothing when this machine cannot give the test a private namespace.
std::optional<std::string> in_private_mount_namespace(std::function<std::string()> const& scenario)
{
    // The child's exit status when the namespace cannot be set up; the parent turns it into
    // nullopt.
    constexpr int NOT_POSSIBLE = 77;
    int fds[2];
    // O_CLOEXEC keeps the pipe ends out of any program the scenario may exec.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // unshare gives the child its own mount namespace. Marking / recursively private stops the
        // child's mounts from propagating to the parent's namespace. Both steps need privilege,
        // such as CAP_SYS_ADMIN.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(NOT_POSSIBLE);
        std::string report = scenario();
        // A write may take only part of the report, so the loop resumes from what is left; a
        // failed write ends the child with status 1. _exit keeps the child from running exit
        // handlers inherited from the test process.
        for (std::string_view rest = report; !rest.empty();) {
            ssize_t written = ::write(fds[1], rest.data(), rest.size());
            if (written <= 0)
                ::_exit(1);
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[4096];
    // The parent has closed its write end, so read returns 0 once the child exits or closes the
    // pipe. EINTR is retried, and other errors stop reading.
    for (ssize_t count; (count = ::read(fds[0], buffer, sizeof(buffer))) != 0;) {
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            break;
        report.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fds[0]);
    int status = 0;
    // waitpid is retried on EINTR; when fork failed, pid is negative and there is no child to wait
    // for.
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // A failed fork, a child ended by a signal, or the NOT_POSSIBLE status all mean the scenario
    // could not run here.
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == NOT_POSSIBLE)
        return std::nullopt;
    // Any other nonzero status gives a report that matches no expected string, so the test fails
    // rather than skipping.
    if (WEXITSTATUS(status) != 0)
        return "the scenario's process failed";
    return report;
}

TEST(ReplaceInstall, UsesTheDirectoryNextToARunningFileOnItsOwnFileSystem)
{
    // 256 KiB, four times the 64k file system below, so it cannot fit there.
    std::string const big(256 * 1024, 'n');
    struct Case {
        std::string_view name;
        std::string mount_options;
        bool read_only;
        std::string bytes;
        std::string expected;
    };
    // Each expected string gives the error or ok, the running file's content and mode, the mount
    // point's listing and the two folders. On success or failure, only Lumbra.AppImage stays next
    // to the file, and tmp and cache stay empty even though they lie on another file system. A
    // read-only mount fails with EROFS. Bytes too big for the mount fail with ENOSPC, whether
    // plain or as an archive member.
    std::initializer_list<Case> const cases {
        { "the directory next to the file is used", "size=1m", false, NEW_APPIMAGE,
            "ok; " + NEW_APPIMAGE + " 751; next to it: Lumbra.AppImage; tmp: ; cache: " },
        { "an archive is unpacked there", "size=1m", false,
            tar_gz({ { "a.txt", "a" }, { "b.txt", "b" }, { "Lumbra.AppImage", NEW_APPIMAGE, 0755 } }),
            "ok; " + NEW_APPIMAGE + " 751; next to it: Lumbra.AppImage; tmp: ; cache: " },
        { "no directory can be made next to the file", "size=1m", true, NEW_APPIMAGE,
            "Read-only file system (os error 30); " + OLD_APPIMAGE
                + " 751; next to it: Lumbra.AppImage; tmp: ; cache: " },
        { "the new bytes do not fit", "size=64k", false, big,
            "No space left on device (os error 28); " + OLD_APPIMAGE
                + " 751; next to it: Lumbra.AppImage; tmp: ; cache: " },
        { "the archive's AppImage does not fit", "size=64k", false,
            tar_gz({ { "README", "r" }, { "Lumbra.AppImage", big, 0755 } }),
            "No space left on device (os error 28); " + OLD_APPIMAGE
                + " 751; next to it: Lumbra.AppImage; tmp: ; cache: " },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch;
        auto const tmpdir = scratch / "tmp";
        auto const cache = scratch / "cache";
        auto const mount_point = scratch / "own-file-system";
        for (auto const& directory : { tmpdir, cache, mount_point })
            std::filesystem::create_directories(directory);

        auto report = in_private_mount_namespace([&]() -> std::string {
            // The tmpfs exists only in the child's namespace and vanishes when the child exits.
            if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, c.mount_options.c_str()) != 0)
                return "mounting the file system failed";
            auto const running_file = mount_point / "Lumbra.AppImage";
            // Written before the read-only remount, which would forbid the write.
            write_file(running_file, OLD_APPIMAGE, OLD_MODE);
            if (c.read_only && ::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                return "making the file system read-only failed";
            auto const bytes = bytes_of(c.bytes);
            // No home and no search path are given; tmp and cache sit on the scratch file system,
            // outside the mount.
            InstallEnvironment environment { tmpdir.string(), cache.string(), std::nullopt, std::nullopt };
            auto result = install_update(
                { BundleKind::AppImage, running_file.string(), downloaded(scratch, bytes), environment });
            return error_text(result) + "; " + read_file(running_file) + " "
                + octal(testing::permission_bits(running_file)) + "; next to it: " + directory_listing(mount_point)
                + "; tmp: " + directory_listing(tmpdir) + "; cache: " + directory_listing(cache);
        });
        // GTEST_SKIP returns from the whole test, so the remaining rows are skipped too.
        if (!report)
            GTEST_SKIP() << "a private mount namespace is not available here";
        EXPECT_EQ(*report, c.expected);
    }
}

}
}
