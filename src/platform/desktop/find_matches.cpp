/*
 * Tracks the find bar's selected match and total. counted sets the capped total, found and
 * not_found move or clear the position, and text shows both in Portuguese.
 */
#include "platform/desktop/find_matches.h"

namespace platform::desktop {

void FindMatches::restart()
{
    m_total.reset();
    m_position.reset();
    m_failed = false;
}

void FindMatches::counted(std::uint32_t matches)
{
    // For example, 5000 matches are stored as 1001, which text shows as "mais de 1000".
    m_total = matches > MAX_COUNTED_MATCHES ? MAX_COUNTED_MATCHES + 1 : matches;
    if (matches == 0)
        m_position.reset();
}

void FindMatches::found(FindStep step)
{
    m_failed = false;
    // Wrapping needs an exact total. When the total is 1001 or not yet known, Next keeps counting
    // up and Previous stops at 1.
    bool wraps = m_total && *m_total > 0 && *m_total <= MAX_COUNTED_MATCHES;
    if (step == FindStep::First || !m_position) {
        m_position = 1;
    } else if (step == FindStep::Next) {
        // With a total of 12 and position 12, Next goes back to 1.
        m_position = wraps && *m_position >= *m_total ? 1 : *m_position + 1;
    } else if (*m_position > 1) {
        m_position = *m_position - 1;
    } else if (wraps) {
        m_position = *m_total;
    }
}

void FindMatches::not_found()
{
    m_failed = true;
    m_position.reset();
}

std::string FindMatches::text() const
{
    if (m_failed || (m_total && *m_total == 0))
        return "Nenhum resultado";
    if (!m_position || !m_total)
        return {};
    auto of
        = *m_total > MAX_COUNTED_MATCHES ? "mais de " + std::to_string(MAX_COUNTED_MATCHES) : std::to_string(*m_total);
    return std::to_string(*m_position) + " de " + of;
}

}
