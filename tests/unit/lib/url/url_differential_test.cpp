// Compares the URL parser with the URL Standard implementation of Node.js on a corpus of awkward URLs.

#include "lib/url/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::string find_node()
{
    char const* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    dirs += ":/usr/bin:/usr/local/bin";
    std::stringstream stream(dirs);
    std::string dir;
    while (std::getline(stream, dir, ':')) {
        if (dir.empty())
            continue;
        std::string candidate = dir + "/node";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string decode_line(std::string line)
{
    struct Escape {
        std::string_view token;
        char byte;
    };
    static constexpr Escape ESCAPES[] = {
        { "<TAB>", '\t' },
        { "<LF>", '\n' },
        { "<CR>", '\r' },
        { "<SP>", ' ' },
        { "<NUL>", '\0' },
        { "<DEL>", '\x7f' },
    };
    for (auto const& escape : ESCAPES) {
        for (auto at = line.find(escape.token); at != std::string::npos; at = line.find(escape.token, at + 1))
            line.replace(at, escape.token.size(), 1, escape.byte);
    }
    return line;
}

std::vector<std::string> read_corpus()
{
    std::ifstream file(LUMBRA_SOURCE_DIR "/tests/fixtures/url_corpus.txt");
    std::vector<std::string> urls;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line.rfind("# ", 0) == 0)
            continue;
        urls.push_back(decode_line(line));
    }
    return urls;
}

// Runs node with the oracle script on the corpus and returns what it printed; no shell is involved.
std::string run_oracle(std::string const& node, std::string const& input_path)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::string script = LUMBRA_SOURCE_DIR "/tests/fixtures/url_oracle.js";
    std::vector<char*> argv { const_cast<char*>(node.c_str()), script.data(), const_cast<char*>(input_path.c_str()),
        nullptr };
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, node.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string output;
    if (spawned == 0) {
        char chunk[65536];
        ssize_t got;
        while ((got = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0)
            output.append(chunk, static_cast<std::size_t>(got));
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            output.clear();
    }
    ::close(pipe_fds[0]);
    return output;
}

TEST(UrlDifferential, AgreesWithNodeOnTheCorpus)
{
    auto node = find_node();
    if (node.empty())
        GTEST_SKIP() << "node is not installed";

    auto corpus = read_corpus();
    ASSERT_GT(corpus.size(), 0u);

    char dir_template[] = "/tmp/lumbra-url-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    std::string input_path = std::string(dir_template) + "/corpus.json";
    {
        std::ofstream input(input_path);
        // Invalid UTF-8 in the corpus would be replaced, not rejected: the oracle then sees what the file says.
        input << nlohmann::json(corpus).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    auto output = run_oracle(node, input_path);
    std::remove(input_path.c_str());
    ::rmdir(dir_template);

    auto expected = nlohmann::json::parse(output, nullptr, false);
    ASSERT_TRUE(expected.is_array()) << "node printed: " << output;
    ASSERT_EQ(expected.size(), corpus.size());

    for (std::size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE(nlohmann::json(corpus[i]).dump());
        auto const& oracle = expected[i];
        auto parsed = lumbra::parse_url(corpus[i]);
        ASSERT_EQ(parsed.is_error(), !oracle["ok"].get<bool>())
            << (parsed.is_error() ? parsed.error().message : parsed.value().serialize());
        if (parsed.is_error())
            continue;
        auto const& url = parsed.value();
        EXPECT_EQ(url.serialize(), oracle["href"].get<std::string>());
        EXPECT_EQ(url.host_and_port(), oracle["host"].get<std::string>());
        EXPECT_EQ(url.port ? std::to_string(*url.port) : std::string {}, oracle["port"].get<std::string>());
        EXPECT_EQ(url.scheme + ":", oracle["protocol"].get<std::string>());
    }
}

}
