/*
 * Tests the mapping from the desktop portal's color-scheme number to ColorScheme, and the choice
 * of dark styling made from it. Only 1 and 2 carry a preference; 0, 3 and the largest 32-bit value
 * all mean no preference. dark_style turns dark on only for PreferDark and otherwise keeps the
 * toolkit's own setting, so a light preference does not switch an already dark toolkit off.
 */
#include "platform/desktop/color_scheme.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

using namespace platform::desktop;

namespace {

TEST(ColorScheme, ReadsThePortalsValues)
{
    struct Case {
        std::uint32_t value;
        ColorScheme expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { 0, ColorScheme::NoPreference },
             { 1, ColorScheme::PreferDark },
             { 2, ColorScheme::PreferLight },
             { 3, ColorScheme::NoPreference },
             { 0xffffffff, ColorScheme::NoPreference },
         }) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(color_scheme_from_portal(c.value), c.expected);
    }
}

TEST(ColorScheme, DarkWhenTheDesktopPrefersItElseAsTheToolkitWas)
{
    struct Case {
        ColorScheme scheme;
        DarkStyle toolkit;
        DarkStyle expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { ColorScheme::PreferDark, DarkStyle::Off, DarkStyle::On },
             { ColorScheme::PreferDark, DarkStyle::On, DarkStyle::On },
             { ColorScheme::PreferLight, DarkStyle::Off, DarkStyle::Off },
             { ColorScheme::PreferLight, DarkStyle::On, DarkStyle::On },
             { ColorScheme::NoPreference, DarkStyle::Off, DarkStyle::Off },
             { ColorScheme::NoPreference, DarkStyle::On, DarkStyle::On },
         }) {
        // Packs the pair into one traced number, with the scheme in the tens and the toolkit in
        // the units.
        SCOPED_TRACE(static_cast<int>(c.scheme) * 10 + static_cast<int>(c.toolkit));
        EXPECT_EQ(dark_style(c.scheme, c.toolkit), c.expected);
    }
}

}
