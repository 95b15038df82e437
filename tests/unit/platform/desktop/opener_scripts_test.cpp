// Runs the opener's page scripts in Node.js against a stand-in page; the checks live in
// tests/fixtures/opener_scripts_check.js.

#include "platform/bridge/page_scripts.h"
#include "platform/desktop/opener_scripts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The process environment, handed to posix_spawn so node runs with the test's own variables.
extern char** environ;

namespace {

// Looks in each PATH entry, then /usr/bin and /usr/local/bin, for an executable named node. Empty
// entries are skipped, and an empty result means none was found.
std::string find_node()
{
    char const* path = std::getenv("PATH");
    std::stringstream dirs(std::string(path ? path : "") + ":/usr/bin:/usr/local/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((dir + "/node").c_str(), X_OK) == 0)
            return dir + "/node";
    }
    return {};
}

struct Run {
    // -1 is not a normal exit for WIFEXITED, so a run whose pipe or spawn failed fails the test's
    // status check.
    int status { -1 };
    std::string output;
};

// Runs arguments[0] by its path with all arguments as argv and captures its standard output
// through a pipe. The parent closes its write end right after spawning so read hits end of file
// once the child exits; only then is the child reaped for its status.
Run run(std::vector<std::string> arguments)
{
    Run result;
    int fds[2];
    if (::pipe(fds) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The child drops its copy of the read end, keeping only the duplicated write end as its
    // standard output.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    // argv points into the strings of arguments, which lives until run returns, so the pointers
    // stay valid through the spawn.
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned == 0) {
        char chunk[4096];
        ssize_t got;
        while ((got = ::read(fds[0], chunk, sizeof chunk)) > 0)
            result.output.append(chunk, static_cast<std::size_t>(got));
        ::waitpid(pid, &result.status, 0);
    }
    ::close(fds[0]);
    return result;
}

TEST(OpenerScripts, BehaveInAPageAsDescribed)
{
    auto node = find_node();
    if (node.empty())
        GTEST_SKIP() << "node is not installed";

    // mkdtemp replaces the XXXXXX in place, so dir afterwards names the directory it created.
    char dir[] = "/tmp/lumbra-scripts-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string opener_path = std::string(dir) + "/opener.js";
    std::string link_path = std::string(dir) + "/link.js";
    platform::PageScriptNames names { "__LUMBRA_BRIDGE__", "__LUMBRA__" };
    std::ofstream(opener_path) << platform::expand_page_script(platform::OPENER_PAGE_SCRIPT, names);
    std::ofstream(link_path) << platform::expand_page_script(platform::LINK_CLICK_SCRIPT, names);

    auto outcome = run({ node, LUMBRA_SOURCE_DIR "/tests/fixtures/opener_scripts_check.js", opener_path, link_path });
    // The files are removed before the assertions, which return early on failure, so a failed
    // check leaves nothing behind.
    std::remove(opener_path.c_str());
    std::remove(link_path.c_str());
    ::rmdir(dir);

    // Needs a normal exit with status 0, and shows the captured output when that fails.
    ASSERT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << outcome.output;
    EXPECT_EQ(outcome.output, "[]");
}

}
