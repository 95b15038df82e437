#pragma once

#include "platform/bridge/sealed_bytes.h"
#include "platform/values/result.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The largest file a large call may announce: the decoded size of the longest text the engine holds in one string
// (2147483647 characters).
inline constexpr std::uint64_t MAX_LARGE_CALL_BYTES = 2147483647ULL / 4 * 3;
// How many announced calls of one document may wait for their file and their call at once, and for how long.
inline constexpr std::size_t MAX_WAITING_LARGE_CALLS = 4;
inline constexpr std::chrono::seconds LARGE_CALL_LIFETIME { 60 };

// The large calls that a top document announced (operation, bulk member, decoded size) and the memory file each one
// got from the web process. A file is taken only for a call that waits for it and only up to its announced size;
// a file that breaks the rule, and the call it names, are dropped together, so the call finds no file and is
// rejected. An entry lives until its call takes it, or LARGE_CALL_LIFETIME after its announcement.
class LargeCallTable {
public:
    using Clock = std::chrono::steady_clock;

    enum class Offer {
        Taken,
        Unknown, // no such call waits (never announced, taken already, expired)
        NotSealed,
        TooLarge,
        Duplicate, // the call had its file already
    };

    // The call's ticket, which its file and then the call itself name; none when MAX_WAITING_LARGE_CALLS wait
    // already or the size passes MAX_LARGE_CALL_BYTES.
    std::optional<std::uint64_t> announce(
        std::string operation, std::string member, std::uint64_t size, Clock::time_point now);
    // A memory file for a ticket, as SealedFile::adopt judged it. Anything but Taken closes the file.
    Offer offer(std::uint64_t ticket, Result<SealedFile> file, Clock::time_point now);
    // The file of a call that names the ticket, for that operation and member; the entry ends either way.
    std::optional<SealedFile> take(
        std::uint64_t ticket, std::string_view operation, std::string_view member, Clock::time_point now);
    // Drops what waits past its time.
    void expire(Clock::time_point now);
    void clear() { m_calls.clear(); }
    bool empty() const { return m_calls.empty(); }

private:
    struct Waiting {
        std::string operation;
        std::string member;
        std::uint64_t size { 0 };
        Clock::time_point deadline;
        std::optional<SealedFile> file;
    };

    std::map<std::uint64_t, Waiting> m_calls;
    std::uint64_t m_last_ticket { 0 };
};

}
