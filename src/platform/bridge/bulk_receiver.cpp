/*
 * Gathers one bulk member's bytes, either from Base64 chunks counted against an announced length
 * or as one delivered block. admit checks each chunk's characters before append adds its decoded
 * bytes. take hands out delivered bytes first, or else the gathered ones only if every announced
 * character was admitted. Errors and every take end in clear, which replaces both buffers with
 * empty ones.
 */
#include "platform/bridge/bulk_receiver.h"

#include <cmath>
#include <cstdint>

#include <sys/mman.h>

namespace platform {

// Asks for huge pages under a large buffer: filled once at the speed the chunks arrive, it would otherwise take a
// page fault every 4 KiB, which costs more than the copy itself.
static void prefer_huge_pages(std::string& buffer)
{
    // Only whole 2 MiB pages inside the capacity are advised: a buffer starting at 1 MiB with 5
    // MiB capacity ends at 6 MiB, so the range from 2 MiB to 6 MiB is advised.
    constexpr std::uintptr_t HUGE_PAGE = 2 * 1024 * 1024;
    auto const start = reinterpret_cast<std::uintptr_t>(buffer.data());
    auto const end = start + buffer.capacity();
    auto const first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    auto const last = end & ~(HUGE_PAGE - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

static Error out_of_sequence() { return Error { "malformed call: the text of a large member came out of sequence" }; }

Result<bool> BulkReceiver::admit(std::size_t chars, bool first, double total_chars)
{
    if (first) {
        clear();
        if (!(total_chars >= 0 && total_chars <= static_cast<double>(MAX_BULK_CHARS))
            || std::floor(total_chars) != total_chars)
            return out_of_sequence();
        m_total_chars = static_cast<std::size_t>(total_chars);
        // Three bytes per four characters: 8 announced characters reserve 6.
        m_bytes.reserve(m_total_chars / 4 * 3);
        prefer_huge_pages(m_bytes);
        m_open = true;
    }
    // Since m_chars never exceeds the total, the subtraction cannot wrap.
    if (!m_open || chars > m_total_chars - m_chars) {
        clear();
        return out_of_sequence();
    }
    m_chars += chars;
    return m_chars == m_total_chars;
}

void BulkReceiver::append(std::string_view bytes) { m_bytes.append(bytes); }

void BulkReceiver::deliver(Bytes bytes)
{
    clear();
    m_delivered = std::move(bytes);
    m_has_delivered = true;
}

Result<Bytes> BulkReceiver::take()
{
    if (m_has_delivered) {
        Bytes bytes = std::move(m_delivered);
        clear();
        return bytes;
    }
    bool const complete = m_open && m_chars == m_total_chars;
    std::string bytes = std::move(m_bytes);
    clear();
    if (!complete)
        return Error { "malformed call: the text of a large member did not arrive whole" };
    return Bytes(std::move(bytes));
}

void BulkReceiver::clear()
{
    m_bytes = std::string();
    m_delivered = Bytes();
    m_has_delivered = false;
    m_chars = 0;
    m_total_chars = 0;
    m_open = false;
}

}
