/*
 * Checks run_program, which starts a program by name along a given search path. It reports whether
 * the program started, the errno when it did not, and whether it exited successfully. It can also
 * feed standard input from a byte span and collect standard output into a SecretBuffer. Failures
 * other than start failures come back as Result errors with the system's text, such as a broken
 * pipe while feeding input. SecretBuffer appends and trim_white_space are checked alongside.
 */
#include "updater/install_process.h"

#include "install_test_support.h"

#include <csignal>
#include <gtest/gtest.h>

namespace lumbra::updater {
namespace {

using testing::ScratchDirectory;
using testing::write_file;

// Enough to find true, false, printf, sh and cat on a usual system.
std::optional<std::string> const SYSTEM_PATH = "/usr/bin:/bin";

std::string text_of(std::span<char const> bytes) { return { bytes.begin(), bytes.end() }; }

TEST(RunProgram, ReportsWhetherTheProgramStartedAndSucceeded)
{
    ScratchDirectory scratch;
    write_file(scratch / "bin" / "not-executable", "#!/bin/sh\nexit 0\n", 0644);
    write_file(scratch / "bin" / "exits-3", "#!/bin/sh\nexit 3\n", 0755);
    std::filesystem::create_directories(scratch / "bin" / "a-directory");
    // The scratch bin folder comes first, so its scripts are found by bare name.
    std::optional<std::string> const search_path = (scratch / "bin").string() + ":/usr/bin:/bin";
    struct Case {
        std::string program;
        bool started;
        int start_error;
        bool succeeded;
    };
    // A missing program gives ENOENT, while a file without the execute bit and a directory of that
    // name both give EACCES; a program that starts and exits nonzero counts as started but not
    // succeeded. An absolute path runs as well.
    for (auto const& c : std::initializer_list<Case> {
             { "true", true, 0, true },
             { "false", true, 0, false },
             { "exits-3", true, 0, false },
             { "no-such-program", false, ENOENT, false },
             { "not-executable", false, EACCES, false },
             { "a-directory", false, EACCES, false },
             { (scratch / "bin" / "exits-3").string(), true, 0, false },
         }) {
        SCOPED_TRACE(c.program);
        auto run = run_program({ c.program }, search_path);
        ASSERT_FALSE(run.is_error()) << run.error().message;
        EXPECT_EQ(run.value().started, c.started);
        EXPECT_EQ(run.value().start_error, c.start_error);
        EXPECT_EQ(run.value().succeeded, c.succeeded);
    }
}

TEST(RunProgram, OnlyTheGivenSearchPathIsUsed)
{
    ScratchDirectory scratch;
    // The search path is only an empty folder, so even true from /usr/bin is not found.
    auto run = run_program({ "true" }, scratch.path().string());
    ASSERT_FALSE(run.is_error());
    EXPECT_FALSE(run.value().started);
    EXPECT_EQ(run.value().start_error, ENOENT);
}

TEST(RunProgram, CollectsStandardOutputAndFeedsStandardInput)
{
    SecretBuffer output;
    auto printed
        = run_program({ "printf", " \t secret words \n\n" }, SYSTEM_PATH, { .input = std::nullopt, .output = &output });
    ASSERT_FALSE(printed.is_error());
    EXPECT_TRUE(printed.value().succeeded);
    EXPECT_EQ(text_of(output.bytes()), " \t secret words \n\n");
    // The leading space and tab and the trailing newlines go, while the space inside stays.
    EXPECT_EQ(text_of(trim_white_space(output.bytes())), "secret words");

    ScratchDirectory scratch;
    std::string const input = "password\n";
    // sh receives the file name as $0, so cat writes whatever arrived on standard input into it.
    auto fed = run_program({ "sh", "-c", "cat > \"$0\"", (scratch / "received").string() }, SYSTEM_PATH,
        { .input = std::span<char const>(input), .output = nullptr });
    ASSERT_FALSE(fed.is_error());
    EXPECT_TRUE(fed.value().succeeded);
    EXPECT_EQ(testing::read_file(scratch / "received"), input);
}

TEST(RunProgram, InputThatIsNotReadFailsWithoutKillingTheProcess)
{
    // More than a pipe holds, so the write is still going on when the program exits without reading.
    std::string const input(4 * 1024 * 1024, 'p');
    auto run = run_program({ "true" }, SYSTEM_PATH, { .input = std::span<char const>(input), .output = nullptr });
    ASSERT_TRUE(run.is_error());
    // The write fails with EPIPE's system text. Reaching these checks at all, and finding no
    // SIGPIPE pending, shows the signal neither killed the test process nor was left queued.
    EXPECT_EQ(run.error().message, "Broken pipe (os error 32)");
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(SecretBuffer, KeepsEverythingAppendedAcrossGrowth)
{
    SecretBuffer buffer;
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        std::string piece = std::to_string(i) + ",";
        buffer.append(piece);
        expected += piece;
    }
    EXPECT_EQ(text_of(buffer.bytes()), expected);
}

TEST(TrimWhiteSpace, RemovesWhiteSpaceAtBothEndsOnly)
{
    // Carriage return, vertical tab and form feed count as white space along with space, tab and
    // newline; text of only white space trims to empty.
    for (auto const& [text, expected] : std::initializer_list<std::pair<std::string_view, std::string_view>> {
             { "pw", "pw" },
             { "  pw\n", "pw" },
             { "\r\n\t\v\f", "" },
             { "", "" },
             { " a b ", "a b" },
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(text_of(trim_white_space(text)), expected);
    }
}

}
}
