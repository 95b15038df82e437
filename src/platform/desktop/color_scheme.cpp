/*
 * Maps the portal's colour-scheme number to a ColorScheme and decides the toolkit's dark style
 * from it.
 */
#include "platform/desktop/color_scheme.h"

namespace platform::desktop {

ColorScheme color_scheme_from_portal(std::uint32_t value)
{
    switch (value) {
    case 1:
        return ColorScheme::PreferDark;
    case 2:
        return ColorScheme::PreferLight;
    default:
        return ColorScheme::NoPreference;
    }
}

DarkStyle dark_style(ColorScheme scheme, DarkStyle toolkit_default)
{
    // Only a dark preference overrides the default, so light keeps the toolkit's own style.
    return scheme == ColorScheme::PreferDark ? DarkStyle::On : toolkit_default;
}

}
