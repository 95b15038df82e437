/*
 * Tests the app command dispatcher. Each test fills a CommandServices with the hooks it needs,
 * runs one named invocation through handle_app_command against a TestApp, and inspects the
 * fulfilled flag and JSON value that reach the invocation's responder. The call helper turns the
 * responder callback into a future, so tests wait for answers that may come from another thread,
 * and it reports a name the dispatcher did not claim as an empty optional. Cases cover the inline
 * commands, names left to the bridge, the reachability probe, argument checks for save_download
 * and the member order of the update-check answer.
 */
#include "lib/commands.h"
#include "test_app.h"

#include <gtest/gtest.h>

#include <future>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using platform::Json;
using namespace std::chrono_literals;

// What the responder was handed: whether the invocation was fulfilled or rejected, and the answer
// or the rejection message.
struct Answer {
    bool fulfilled;
    Json value;
};

// The bytes in a sealed memory file, as the web process hands them over.
platform::SealedFile sealed_file(std::string const& bytes)
{
    // The memory file must allow sealing, and all four seals are added before SealedFile::adopt.
    // When adoption fails, an empty SealedFile is returned after the failed expectation.
    platform::UniqueFd fd(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE), 0);
    auto file = platform::SealedFile::adopt(std::move(fd));
    EXPECT_FALSE(file.is_error());
    return file.is_error() ? platform::SealedFile {} : file.release_value();
}

std::string read_all(platform::SealedFile const& file)
{
    // Reads from offset 0 with pread, so the descriptor's current position does not matter; the
    // length comes from the SealedFile.
    std::string bytes(file.size, '\0');
    EXPECT_EQ(::pread(file.fd.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return bytes;
}

// Runs one command and waits for its answer; nothing when the dispatcher did not know the name.
std::optional<Answer> call(lumbra::CommandServices const& services, std::string name, Json args = Json::object(),
    std::map<std::string, std::string, std::less<>> decoded = {})
{
    lumbra::testing::TestApp app;
    // Held through a shared_ptr so that the lambda stays copyable and keeps the promise alive
    // while the responder holds it.
    auto promise = std::make_shared<std::promise<Answer>>();
    platform::Invocation invocation { std::move(name), std::move(args), {},
        platform::Responder([promise](bool fulfilled, Json value) { promise->set_value({ fulfilled, value }); }) };
    // Each extra member stands for bytes the bridge already decoded, handed over as a sealed
    // memory file, as save_download's content is in the last test.
    for (auto& [member, bytes] : decoded)
        invocation.decoded.emplace(member, sealed_file(bytes));
    // Returns before waiting, so an unclaimed name never costs the ten-second wait below.
    if (!lumbra::handle_app_command(services, app, invocation))
        return std::nullopt;
    auto future = promise->get_future();
    // A command that never answers shows up as a rejected "no answer" instead of hanging the test.
    if (future.wait_for(10s) != std::future_status::ready)
        return Answer { false, "no answer" };
    return future.get();
}

TEST(AppCommands, AnswerTheInlineCommands)
{
    lumbra::CommandServices services;
    auto url = call(services, "app_url");
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->fulfilled);
    // The expected URL is built from the same origin macro, so only the dispatch is under test.
    EXPECT_EQ(url->value, Json(lumbra::app_url(LUMBRA_APP_ORIGIN)));
    // app_version ignores arguments it does not use.
    auto version = call(services, "app_version", Json::parse(R"({"unrelated": [1, 2]})"));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->value, Json("0.1.2"));
}

TEST(AppCommands, LeaveUnknownNamesToTheBridge)
{
    lumbra::CommandServices services;
    // Matching is exact: a different case, a trailing space, a prefix, the empty name and an event
    // name all fall through to the bridge.
    for (auto name : { "App_url", "app_url ", "apps", "", "event:emit" })
        EXPECT_FALSE(call(services, name)) << name;
}

TEST(AppCommands, ProbeTheOriginOnTheBlockingPool)
{
    lumbra::CommandServices services;
    std::string probed;
    // The fake probe records the URL it was asked about, which must be the app's origin itself.
    services.probe_reachable = [&](std::string_view url) {
        probed = url;
        return true;
    };
    auto reachable = call(services, "app_reachable");
    ASSERT_TRUE(reachable);
    EXPECT_EQ(reachable->value, Json(true));
    EXPECT_EQ(probed, LUMBRA_APP_ORIGIN);

    // A probe that breaks down is the answer false, never a rejection.
    services.probe_reachable = [](std::string_view) -> bool { throw std::runtime_error("broken"); };
    auto broken = call(services, "app_reachable");
    ASSERT_TRUE(broken);
    EXPECT_TRUE(broken->fulfilled);
    EXPECT_EQ(broken->value, Json(false));
}

TEST(AppCommands, DecodeSaveDownloadArgumentsBeforeTheBodyRuns)
{
    int saves = 0;
    lumbra::CommandServices services;
    services.save_download = [&](platform::App&, std::string const& filename,
                                 platform::Base64Argument content) -> platform::Result<std::string> {
        // Counts the bodies that run; of the five cases below, only the well-formed one may reach
        // here.
        ++saves;
        // The answer shows which form the content took: decoded bytes get the prefix "bytes ", raw
        // text is appended as it came.
        return "/downloads/" + filename + ":" + (content.decoded ? "bytes " + read_all(content.file) : content.text);
    };
    struct Case {
        std::string_view args;
        bool fulfilled;
        Json value;
    };
    // Errors name the member and the command. filename is checked before content, as the empty
    // object shows. An unknown member such as "extra" is ignored, and the spaces around the
    // filename are kept.
    for (auto const& c : std::initializer_list<Case> {
             { R"({})", false, "invalid argument `filename` of save_download: the member is missing" },
             { R"({"filename":"a.txt"})", false, "invalid argument `content` of save_download: the member is missing" },
             { R"({"filename":"a.txt","content":[1,2]})", false,
                 "invalid argument `content` of save_download: expected a string, found an array" },
             { R"({"filename":7,"content":""})", false,
                 "invalid argument `filename` of save_download: expected a string, found a number" },
             { R"({"filename":" a.txt ","content":"","extra":true})", true, "/downloads/ a.txt :" },
         }) {
        SCOPED_TRACE(c.args);
        auto answer = call(services, "save_download", Json::parse(c.args));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->fulfilled, c.fulfilled);
        EXPECT_EQ(answer->value, c.value);
    }
    // Only the last case reached the body, so every rejection happened before it ran.
    EXPECT_EQ(saves, 1);

    // Bytes that the bridge decoded on the way stand for the content.
    auto decoded = call(services, "save_download", Json::parse(R"({"filename":"b.bin"})"), { { "content", "xyz" } });
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->fulfilled);
    EXPECT_EQ(decoded->value, "/downloads/b.bin:bytes xyz");
}

TEST(AppCommands, CheckForUpdatesAlwaysAnswersBothMembersInOrder)
{
    lumbra::CommandServices services;
    services.check_for_updates = [] { return lumbra::UpdateCheck { std::nullopt, "offline" }; };
    auto failed = call(services, "check_for_updates");
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->fulfilled);
    // Compared as dumped text so that the member order, available before error, and the explicit
    // nulls are checked as well.
    EXPECT_EQ(failed->value.dump(), R"({"available":null,"error":"offline"})");

    services.check_for_updates = [] { return lumbra::UpdateCheck { "0.2.0", std::nullopt }; };
    EXPECT_EQ(call(services, "check_for_updates")->value.dump(), R"({"available":"0.2.0","error":null})");
}

}
