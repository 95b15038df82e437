/*
 * Checks two functions. announced_length reads a Content-Length value as a plain unsigned decimal
 * that fits in 64 bits. download_progress turns the bytes received against that length into a
 * share no higher than 1.0.
 */
#include "updater/content_length.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>

using namespace lumbra::updater;

TEST(ContentLength, CountsOnlyUnsignedDecimalsThatFit)
{
    struct Case {
        std::optional<std::string_view> value;
        std::optional<std::uint64_t> expected;
    };
    // A single leading '+' and leading zeros are accepted. All of these give nullopt: a minus
    // sign, a space, tab, DEL or non-ASCII byte, a bare or doubled '+', the empty string, one
    // above the 64-bit maximum, and an absent header.
    for (auto const& c : std::initializer_list<Case> {
             { "123", 123 },
             { "+123", 123 },
             { "0", 0 },
             { "007", 7 },
             { "18446744073709551615", std::numeric_limits<std::uint64_t>::max() },
             { "18446744073709551616", std::nullopt },
             { "-1", std::nullopt },
             { "12a", std::nullopt },
             { "", std::nullopt },
             { "+", std::nullopt },
             { "++1", std::nullopt },
             { "1 2", std::nullopt },
             { "1\t", std::nullopt },
             { "1\x7f", std::nullopt },
             { "\xc2\xb9", std::nullopt },
             { std::nullopt, std::nullopt },
         }) {
        SCOPED_TRACE(c.value ? std::string(*c.value) : "(absent)");
        EXPECT_EQ(announced_length(c.value), c.expected);
    }
}

TEST(DownloadProgress, IsTheReceivedShareCappedAtOne)
{
    struct Case {
        std::uint64_t received;
        std::optional<std::uint64_t> announced;
        std::optional<double> expected;
    };
    // With an announced length of 0, any byte received counts as done (1.0), while 0 of 0 gives no
    // share. Without a length there is never a share.
    for (auto const& c : std::initializer_list<Case> {
             { 25, 100, 0.25 },
             { 100, 100, 1.0 },
             { 150, 100, 1.0 },
             { 1, 0, 1.0 },
             { 0, 0, std::nullopt },
             { 5, std::nullopt, std::nullopt },
             { 1, 3, 1.0 / 3.0 },
         }) {
        SCOPED_TRACE(std::to_string(c.received));
        EXPECT_EQ(download_progress(c.received, c.announced), c.expected);
    }
}

TEST(DownloadProgress, FollowsEachChunkOfABodyLongerThanAnnounced)
{
    // Chunks of 40 bytes against an announced length of 100: the share climbs, reaches 1.0 and stays there.
    std::uint64_t received = 0;
    std::vector<double> shares;
    for (int chunk = 0; chunk < 4; ++chunk) {
        received += 40;
        // A length is announced and bytes have arrived, so a share always exists here and the
        // dereference holds.
        shares.push_back(*download_progress(received, 100));
    }
    EXPECT_EQ(shares, (std::vector<double> { 0.4, 0.8, 1.0, 1.0 }));
}
