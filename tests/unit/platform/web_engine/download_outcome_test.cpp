/*
 * Tests announced_download_length and download_outcome. announced_download_length keeps the
 * server's announced length only when it is known, non-zero and not altered by a content encoding.
 * download_outcome weighs that length, the bytes received and the engine's verdict.
 */
#include "platform/web_engine/download_outcome.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using platform::DownloadOutcome;
using platform::EngineVerdict;

TEST(AnnouncedDownloadLength, CountsOnlyAKnownLengthOfTheStoredBytes)
{
    // The engine's -1 held in an unsigned 64-bit value becomes its largest value.
    constexpr auto unknown = std::numeric_limits<std::uint64_t>::max(); // the engine's -1
    struct Case {
        std::uint64_t content_length;
        std::string_view encoding;
        std::optional<std::uint64_t> expected;
    };
    // The encoding is ignored when empty or "identity". Surrounding spaces and letter case do not
    // matter, while gzip or br means the length is not that of the stored bytes.
    for (auto const& c : std::initializer_list<Case> {
             { 1000, "", 1000 },
             { 1000, "identity", 1000 },
             { 1000, " Identity ", 1000 },
             { 1000, "gzip", std::nullopt },
             { 1000, "br", std::nullopt },
             { 0, "", std::nullopt },
             { unknown, "", std::nullopt },
         }) {
        SCOPED_TRACE(testing::Message() << c.content_length << " " << c.encoding);
        EXPECT_EQ(platform::announced_download_length(c.content_length, c.encoding), c.expected);
    }
}

TEST(DownloadOutcome, ACutOffBodyFailsWhateverTheEngineSays)
{
    struct Case {
        std::optional<std::uint64_t> announced;
        std::uint64_t received;
        EngineVerdict verdict;
        DownloadOutcome expected;
    };
    // A Failed verdict always fails. With a length known, fewer bytes fail even under Finished,
    // while more than announced, 1200 for 1000, still completes. Without a length, the verdict
    // alone decides.
    for (auto const& c : std::initializer_list<Case> {
             { 1000, 1000, EngineVerdict::Finished, DownloadOutcome::Complete },
             { 1000, 999, EngineVerdict::Finished, DownloadOutcome::Failed },
             { 1000, 0, EngineVerdict::Finished, DownloadOutcome::Failed },
             { 1000, 1200, EngineVerdict::Finished, DownloadOutcome::Complete },
             { 1000, 1000, EngineVerdict::Failed, DownloadOutcome::Failed },
             { std::nullopt, 0, EngineVerdict::Finished, DownloadOutcome::Complete },
             { std::nullopt, 5, EngineVerdict::Finished, DownloadOutcome::Complete },
             { std::nullopt, 5, EngineVerdict::Failed, DownloadOutcome::Failed },
         }) {
        // An unknown length prints as 0.
        SCOPED_TRACE(testing::Message() << c.announced.value_or(0) << "/" << c.received << " "
                                        << (c.verdict == EngineVerdict::Failed ? "failed" : "finished"));
        EXPECT_EQ(platform::download_outcome(c.announced, c.received, c.verdict), c.expected);
    }
}

}
