/*
 * Tests LargeCallTable, which keeps a bounded set of announced calls. Each call has a ticket, an
 * operation and member name, a byte limit and a start time. A file offered for a ticket is held
 * until the call takes it, once, and expiry drops both. Also tests SealedFile::adopt, which
 * accepts a memory file only when it carries every seal. Times are passed in as offsets from T0,
 * so expiry is tested without waiting.
 */
#include "platform/bridge/large_calls.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using platform::LargeCallTable;
using platform::SealedFile;
using Offer = LargeCallTable::Offer;
using namespace std::chrono_literals;

// Byte size most calls announce; offers are checked against it.
constexpr std::uint64_t ANNOUNCED = 1000;
// A default-constructed time point; only offsets from it matter.
LargeCallTable::Clock::time_point const T0 {};

// A SealedFile with a default UniqueFd and the given size, so the table's checks here rest on the
// size alone.
platform::Result<SealedFile> file_of(std::uint64_t size) { return SealedFile { platform::UniqueFd(), size }; }
// An error Result in place of a file, which offer answers with NotSealed.
platform::Result<SealedFile> unsealed() { return platform::Error { "the bytes did not come in a sealed memory file" }; }

TEST(LargeCallTable, TakesAFileOnlyAsItsAnnouncementAllows)
{
    // Each case announces one call of ANNOUNCED bytes at T0, then does what it says; `taken` is whether the call
    // then finds its file.
    struct Case {
        char const* what;
        // Gets the table and the ticket, and returns the verdict of its last offer.
        std::function<Offer(LargeCallTable&, std::uint64_t ticket)> act;
        Offer offered;
        bool taken;
    };
    // An offer at T0 + 59s is still Taken, while one at T0 + 60s finds no call, so 60 s after
    // announcing is already too late. TooLarge, NotSealed and Duplicate each leave nothing to
    // take. An offer under an unknown ticket leaves the real call untouched.
    for (auto const& c : std::initializer_list<Case> {
             { "a file of the announced size", [](auto& t, auto k) { return t.offer(k, file_of(ANNOUNCED), T0); },
                 Offer::Taken, true },
             { "a smaller file", [](auto& t, auto k) { return t.offer(k, file_of(0), T0 + 59s); }, Offer::Taken,
                 true },
             { "a file bigger than announced",
                 [](auto& t, auto k) { return t.offer(k, file_of(ANNOUNCED + 1), T0); }, Offer::TooLarge, false },
             { "a file that is not sealed", [](auto& t, auto k) { return t.offer(k, unsealed(), T0); },
                 Offer::NotSealed, false },
             { "a file for a ticket never given",
                 [](auto& t, auto k) { return t.offer(k + 1, file_of(1), T0); }, Offer::Unknown, true },
             { "a second file for the call",
                 [](auto& t, auto k) {
                     // The first file must be held, so that the second meets Duplicate rather than
                     // Taken.
                     EXPECT_EQ(t.offer(k, file_of(1), T0), Offer::Taken);
                     return t.offer(k, file_of(1), T0);
                 },
                 Offer::Duplicate, false },
             { "a file after the call's time", [](auto& t, auto k) { return t.offer(k, file_of(1), T0 + 60s); },
                 Offer::Unknown, false },
         }) {
        SCOPED_TRACE(c.what);
        LargeCallTable table;
        auto ticket = table.announce("save_download", "content", ANNOUNCED, T0);
        ASSERT_TRUE(ticket);
        // Each act sees a fresh table holding just this one call.
        EXPECT_EQ(c.act(table, *ticket), c.offered);
        // A stray file touches nothing: the call's own file still comes.
        if (c.offered == Offer::Unknown && c.taken) {
            ASSERT_EQ(table.offer(*ticket, file_of(ANNOUNCED), T0), Offer::Taken);
        }
        // The take comes at T0 + 1s, inside the call's time, so only the offer's outcome decides
        // it.
        EXPECT_EQ(table.take(*ticket, "save_download", "content", T0 + 1s).has_value(), c.taken);
        // A call takes its file once.
        EXPECT_FALSE(table.take(*ticket, "save_download", "content", T0 + 1s));
        // The failed second take, and the failed offers before it, leave no entry behind.
        EXPECT_TRUE(table.empty());
    }
}

TEST(LargeCallTable, AFileBelongsToTheCallThatWasAnnounced)
{
    struct Case {
        char const* operation;
        char const* member;
        bool taken;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "save_download", "content", true },
             { "save_download", "filename", false },
             { "other", "content", false },
             { "save_download", "", false }, // the call came with its text after all
         }) {
        SCOPED_TRACE(std::string(c.operation) + "." + c.member);
        LargeCallTable table;
        auto ticket = table.announce("save_download", "content", ANNOUNCED, T0);
        ASSERT_TRUE(ticket);
        ASSERT_EQ(table.offer(*ticket, file_of(ANNOUNCED), T0), Offer::Taken);
        // An empty member counts as a mismatch, like a wrong operation or member.
        EXPECT_EQ(table.take(*ticket, c.operation, c.member, T0).has_value(), c.taken);
        EXPECT_TRUE(table.empty()); // the call ends its ticket either way
    }
}

TEST(LargeCallTable, BoundsWhatMayWaitAndForHowLong)
{
    LargeCallTable table;
    std::vector<std::uint64_t> tickets;
    // Announcements are a second apart, so each call runs out at a different moment: the i-th at
    // T0 + i + 60s.
    for (std::size_t i = 0; i < platform::MAX_WAITING_LARGE_CALLS; ++i) {
        auto ticket = table.announce("save_download", "content", ANNOUNCED, T0 + std::chrono::seconds(i));
        ASSERT_TRUE(ticket);
        tickets.push_back(*ticket);
    }
    EXPECT_FALSE(table.announce("save_download", "content", 1, T0 + 10s)); // too many wait
    // A taken call makes room; so does time.
    ASSERT_FALSE(table.take(tickets[0], "save_download", "content", T0 + 10s));
    auto again = table.announce("save_download", "content", 1, T0 + 10s);
    ASSERT_TRUE(again);
    EXPECT_FALSE(table.announce("save_download", "content", 1, T0 + 10s));
    EXPECT_TRUE(table.announce("save_download", "content", 1, T0 + 61s)); // the second announcement expired
    // tickets[1] was announced at T0 + 1s, so by T0 + 61s its 60 s are up and the table no longer
    // knows it.
    EXPECT_EQ(table.offer(tickets[1], file_of(1), T0 + 61s), Offer::Unknown);
    // A file held past its time is dropped with its call, and tickets are never given twice.
    ASSERT_EQ(table.offer(*again, file_of(1), T0 + 61s), Offer::Taken);
    // again was announced at T0 + 10s and runs out at T0 + 70s, so expire drops it with the file
    // it held.
    table.expire(T0 + 70s);
    EXPECT_FALSE(table.take(*again, "save_download", "content", T0 + 70s));
    // MAX_LARGE_CALL_BYTES is the largest size allowed; one byte more is refused.
    EXPECT_FALSE(table.announce("save_download", "content", platform::MAX_LARGE_CALL_BYTES + 1, T0 + 70s));
    auto last = table.announce("save_download", "content", platform::MAX_LARGE_CALL_BYTES, T0 + 70s);
    ASSERT_TRUE(last);
    // Each of these slots has been freed, yet the new ticket matches none of their tickets.
    for (auto ticket : tickets)
        EXPECT_NE(*last, ticket);
    table.clear();
    EXPECT_TRUE(table.empty());
}

TEST(SealedFile, TakesOnlyAMemoryFileThatCanNoLongerChange)
{
    // Makes a 1 MiB memory file that allows sealing, then adds exactly the seals asked for.
    auto memory_file = [](unsigned seals) {
        platform::UniqueFd fd(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        EXPECT_EQ(::ftruncate(fd.get(), 1 << 20), 0); // a hole: nothing written, nothing read
        EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, seals), 0);
        return fd;
    };
    // adopt accepts only this full set.
    unsigned const all = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    auto sealed = SealedFile::adopt(memory_file(all));
    ASSERT_FALSE(sealed.is_error()) << sealed.error().message;
    // The size comes from the file itself, here the 1 MiB set by ftruncate.
    EXPECT_EQ(sealed.value().size, 1u << 20);
    // Sealed against writing only: the sender could still cut it short under the reader.
    EXPECT_TRUE(SealedFile::adopt(memory_file(F_SEAL_WRITE)).is_error());
    // A memory file with no seals at all is refused as well.
    EXPECT_TRUE(SealedFile::adopt(memory_file(0)).is_error());
    FILE* plain = std::tmpfile();
    ASSERT_NE(plain, nullptr);
    // A regular temporary file is not a memory file and is refused. The descriptor is duplicated,
    // so UniqueFd closes its own copy and fclose closes the stream's.
    EXPECT_TRUE(SealedFile::adopt(platform::UniqueFd(::dup(::fileno(plain)))).is_error());
    std::fclose(plain);
}

}
