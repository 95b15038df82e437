#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace lumbra {
extern std::uint8_t const DEFAULT_WINDOW_ICON_RGBA[4096];
}

namespace {

constexpr int SIDE = 32;

std::array<std::uint8_t, 4> pixel(int x, int y)
{
    auto const* p = lumbra::DEFAULT_WINDOW_ICON_RGBA + (y * SIDE + x) * 4;
    return { p[0], p[1], p[2], p[3] };
}

constexpr std::array<std::uint8_t, 4> DARK { 0x0a, 0x0a, 0x0a, 0xff };
constexpr std::array<std::uint8_t, 4> LIGHT { 0xfa, 0xfa, 0xfa, 0xff };
constexpr std::array<std::uint8_t, 4> CLEAR { 0, 0, 0, 0 };

}

// The icon is the mark: a dark rounded square with a light "L" and a light dot, rows top to bottom.
TEST(DefaultWindowIcon, ShowsTheMarkRowsTopToBottom)
{
    struct Case {
        std::string_view where;
        int x, y;
        std::array<std::uint8_t, 4> expected;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "top-left corner outside the rounding", 0, 0, CLEAR },
             { "bottom-right corner outside the rounding", 31, 31, CLEAR },
             { "left edge of the square", 1, 16, DARK },
             { "stem of the L, near the top", 9, 8, LIGHT },
             { "foot of the L, bottom right", 20, 23, LIGHT },
             { "right of the stem, under the dot", 15, 18, DARK },
             { "centre of the dot", 20, 11, LIGHT },
             { "above the stem", 9, 5, DARK },
             { "below the foot", 9, 27, DARK },
         }) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(pixel(c.x, c.y), c.expected);
    }
}

// Partly covered pixels on the rounded corners keep the mark's colour with a partial alpha: the bytes are not
// premultiplied, so a faint pixel is still as bright as the dark field rather than black.
TEST(DefaultWindowIcon, EdgesAreNotPremultiplied)
{
    int partial = 0;
    for (int y = 0; y < SIDE; ++y) {
        for (int x = 0; x < SIDE; ++x) {
            auto p = pixel(x, y);
            if (p[3] == 0 || p[3] == 0xff)
                continue;
            ++partial;
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y << " alpha " << int(p[3]));
            EXPECT_GE(p[0], 0x08);
            EXPECT_LE(p[0], 0x0e);
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[1], p[2]);
        }
    }
    EXPECT_GT(partial, 0);
}
