/*
 * Tests two process helpers. relaunch_target picks the file to run again from an optional appimage
 * path and the recorded executable. spawn_detached starts a program with arguments and reports
 * failures with the system's reason. A scratch directory holds one runnable script that records
 * its arguments, plus several files that each fail to start in a different way.
 */
#include "platform/desktop/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ScratchDir {
    fs::path path;
    ScratchDir()
    {
        // mkdtemp fills in the XXXXXX of the pattern in place, so the pattern is a mutable string.
        auto pattern = (fs::temp_directory_path() / "lumbra-process-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void write_file(fs::path const& path, std::string const& text, fs::perms perms)
{
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

TEST(RelaunchTarget, PrefersTheAppImageFileOverTheRecordedExecutable)
{
    struct Case {
        char const* appimage;
        std::string executable;
        std::string expected;
    };
    // A null or empty appimage falls back to the executable, and a non-empty one wins even over a
    // different executable. With neither, the result is empty.
    for (auto const& c : std::initializer_list<Case> {
             { nullptr, "/usr/bin/lumbra-desktop", "/usr/bin/lumbra-desktop" },
             { "", "/usr/bin/lumbra-desktop", "/usr/bin/lumbra-desktop" },
             { "/home/u/Lumbra.AppImage", "/tmp/.mount_x/usr/bin/lumbra-desktop", "/home/u/Lumbra.AppImage" },
             { nullptr, "", "" },
         }) {
        SCOPED_TRACE(c.appimage ? c.appimage : "(unset)");
        EXPECT_EQ(platform::relaunch_target(c.appimage, c.executable), c.expected);
    }
}

TEST(SpawnDetached, StartsAFileOnlyWhenItCanBeExecuted)
{
    ScratchDir dir;
    auto record = dir.path / "started";
    auto const owner = fs::perms::owner_read | fs::perms::owner_write;
    auto const runnable = owner | fs::perms::owner_exec;
    // The script writes each argument followed by | to a temporary file and renames it onto the
    // record, so the record appears only once it is complete.
    write_file(dir.path / "program",
        "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" " + record.string() + "\n", runnable);
    write_file(dir.path / "not-executable", "#!/bin/sh\nexit 0\n", owner);
    write_file(dir.path / "no-interpreter", "#!/nonexistent/interpreter\n", runnable);
    // Starts like an ELF file but holds no program, so exec fails with an exec format error.
    write_file(dir.path / "not-a-program",
        "\x7f"
        "ELF garbage",
        runnable);
    fs::create_directory(dir.path / "folder");

    struct Case {
        std::string name;
        char const* reason; // nullptr: started
    };
    // A missing interpreter is reported like a missing file, and a folder is refused with a
    // permission error.
    for (auto const& c : std::initializer_list<Case> {
             { "program", nullptr },
             { "missing", "No such file or directory" },
             { "not-executable", "Permission denied" },
             { "no-interpreter", "No such file or directory" },
             { "not-a-program", "Exec format error" },
             { "folder", "Permission denied" },
         }) {
        SCOPED_TRACE(c.name);
        auto program = (dir.path / c.name).string();
        // The arguments include one with a space and an empty one. The expected record, --flag|two
        // words||, shows each arrives as a separate argument and the empty one is kept.
        auto started = platform::spawn_detached(program, { "--flag", "two words", "" });
        if (!c.reason) {
            ASSERT_FALSE(started.is_error()) << started.error().message;
            // Waits up to 500 times 10 ms, about five seconds, for the detached script to write
            // its record.
            for (int i = 0; i < 500 && !fs::exists(record); ++i)
                std::this_thread::sleep_for(10ms);
            std::stringstream text;
            text << std::ifstream(record).rdbuf();
            EXPECT_EQ(text.str(), "--flag|two words||");
            continue;
        }
        ASSERT_TRUE(started.is_error());
        // The message is the relaunch prefix, the program path, then the system's reason.
        EXPECT_EQ(started.error().message, "não foi possível reiniciar: " + program + ": " + c.reason);
    }
    // An empty path gets a placeholder in place of the path and its own reason instead of a system
    // error.
    auto unknown = platform::spawn_detached("", {});
    ASSERT_TRUE(unknown.is_error());
    EXPECT_EQ(unknown.error().message,
        "não foi possível reiniciar: (caminho desconhecido): o caminho do executável é desconhecido");
}

}
