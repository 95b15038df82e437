#pragma once

#include <cstdint>

namespace platform::desktop {

// The desktop's colour preference, as the desktop portal's setting org.freedesktop.appearance color-scheme gives it.
enum class ColorScheme {
    NoPreference,
    PreferDark,
    PreferLight,
};

// 1 prefers dark and 2 light; 0, and any value a later desktop may add, mean no preference.
ColorScheme color_scheme_from_portal(std::uint32_t value);

enum class DarkStyle { Off, On };

// Whether the toolkit asks for its dark variant (the web engine then gives pages prefers-color-scheme: dark): on when
// the desktop prefers dark, otherwise what the toolkit's own settings said before the desktop was asked.
DarkStyle dark_style(ColorScheme, DarkStyle toolkit_default);

}
