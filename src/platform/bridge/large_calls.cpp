/*
 * Holds the large calls a document announced, each under a ticket that counts up from 1, until its
 * memory file is offered and its call takes it. Every method first drops entries whose deadline
 * has passed. The time passed in therefore decides what still waits and, by freeing slots, what
 * announce may accept.
 */
#include "platform/bridge/large_calls.h"

#include <utility>

namespace platform {

std::optional<std::uint64_t> LargeCallTable::announce(
    std::string operation, std::string member, std::uint64_t size, Clock::time_point now)
{
    expire(now);
    if (m_calls.size() >= MAX_WAITING_LARGE_CALLS || size > MAX_LARGE_CALL_BYTES)
        return std::nullopt;
    auto const ticket = ++m_last_ticket;
    m_calls.emplace(
        ticket, Waiting { std::move(operation), std::move(member), size, now + LARGE_CALL_LIFETIME, std::nullopt });
    return ticket;
}

LargeCallTable::Offer LargeCallTable::offer(std::uint64_t ticket, Result<SealedFile> file, Clock::time_point now)
{
    expire(now);
    auto it = m_calls.find(ticket);
    if (it == m_calls.end())
        return Offer::Unknown;
    auto verdict = Offer::Taken;
    // The checks run in this order, so a second file for a call counts as Duplicate even when it
    // is also unsealed or too large.
    if (it->second.file)
        verdict = Offer::Duplicate;
    else if (file.is_error())
        verdict = Offer::NotSealed;
    else if (file.value().size > it->second.size)
        verdict = Offer::TooLarge;
    if (verdict != Offer::Taken) {
        m_calls.erase(it);
        return verdict;
    }
    it->second.file = file.release_value();
    return verdict;
}

std::optional<SealedFile> LargeCallTable::take(
    std::uint64_t ticket, std::string_view operation, std::string_view member, Clock::time_point now)
{
    expire(now);
    auto entry = m_calls.extract(ticket);
    if (entry.empty() || entry.mapped().operation != operation || entry.mapped().member != member)
        return std::nullopt;
    return std::move(entry.mapped().file);
}

void LargeCallTable::expire(Clock::time_point now)
{
    std::erase_if(m_calls, [now](auto const& entry) { return entry.second.deadline <= now; });
}

}
