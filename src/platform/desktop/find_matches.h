#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::desktop {

// The find bar's entry, before anything is typed.
constexpr std::string_view FIND_PLACEHOLDER = "Buscar na página";
// The engine counts matches up to this many.
constexpr std::uint32_t MAX_COUNTED_MATCHES = 1000;

enum class FindStep {
    First, // a new text, searched from the top of the page
    Next,
    Previous,
};

// Which match of how many is selected. The engine tells how many there are and whether a step found one; the
// position follows the steps taken since the search began at the top, wrapping around at either end.
class FindMatches {
public:
    // A new text is being searched: nothing known yet.
    void restart();
    // The engine counted the matches; more than MAX_COUNTED_MATCHES count as that many and a bit.
    void counted(std::uint32_t matches);
    void found(FindStep);
    void not_found();

    std::optional<std::uint32_t> position() const { return m_position; }

    // The bar's count: "3 de 12", "3 de mais de 1000", "Nenhum resultado", or empty while nothing is known.
    std::string text() const;

private:
    std::optional<std::uint32_t> m_total;
    std::optional<std::uint32_t> m_position;
    bool m_failed { false };
};

}
