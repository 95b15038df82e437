#include "platform/bridge/bulk_receiver.h"

#include <cmath>

namespace platform {

static Error out_of_sequence() { return Error { "malformed call: the text of a large member came out of sequence" }; }

Result<bool> BulkReceiver::admit(std::size_t chars, bool first, double total_chars)
{
    if (first) {
        clear();
        if (!(total_chars >= 0 && total_chars <= static_cast<double>(MAX_BULK_CHARS))
            || std::floor(total_chars) != total_chars)
            return out_of_sequence();
        m_total_chars = static_cast<std::size_t>(total_chars);
        m_bytes.reserve(m_total_chars / 4 * 3);
        m_open = true;
    }
    if (!m_open || chars > m_total_chars - m_chars) {
        clear();
        return out_of_sequence();
    }
    m_chars += chars;
    return m_chars == m_total_chars;
}

void BulkReceiver::append(std::string_view bytes) { m_bytes.append(bytes); }

Result<std::string> BulkReceiver::take()
{
    bool const complete = m_open && m_chars == m_total_chars;
    std::string bytes = std::move(m_bytes);
    clear();
    if (!complete)
        return Error { "malformed call: the text of a large member did not arrive whole" };
    return bytes;
}

void BulkReceiver::clear()
{
    m_bytes = std::string();
    m_chars = 0;
    m_total_chars = 0;
    m_open = false;
}

}
