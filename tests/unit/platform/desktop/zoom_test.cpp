/*
 * Tests zoomed, which moves a zoom factor one level in or out, or resets it to 1.0. Also tests
 * WheelZoom, which turns wheel deltas into whole zoom steps and keeps the leftover between calls.
 */
#include "platform/desktop/zoom.h"

#include <gtest/gtest.h>

namespace {

using platform::desktop::WheelZoom;
using platform::desktop::ZoomChange;
using platform::desktop::zoomed;

TEST(Zoom, StepsThroughTheBrowserLevelsBetweenHalfAndThreeTimes)
{
    struct Case {
        double current;
        ZoomChange change;
        double expected;
    };
    // The rows show levels 0.5, 0.67, 0.75, 0.9, 1.0, 1.1, 1.25, 2.5 and 3.0, with 0.5 and 3.0 as
    // the ends. The values 0.6699999 and 0.6700001 count as 0.67: In from the first goes to 0.75,
    // not 0.67. A factor outside the range only moves toward it: 4.0 goes Out to 3.0 and stays on
    // In, while 0.3 stays on Out.
    for (auto const& c : std::initializer_list<Case> {
             { 1.0, ZoomChange::In, 1.1 },
             { 1.1, ZoomChange::In, 1.25 },
             { 2.5, ZoomChange::In, 3.0 },
             { 3.0, ZoomChange::In, 3.0 },
             { 1.0, ZoomChange::Out, 0.9 },
             { 0.67, ZoomChange::Out, 0.5 },
             { 0.5, ZoomChange::Out, 0.5 },
             { 0.6699999, ZoomChange::In, 0.75 },
             { 0.6700001, ZoomChange::Out, 0.5 },
             // Between two levels: the next level that way.
             { 1.05, ZoomChange::In, 1.1 },
             { 1.05, ZoomChange::Out, 1.0 },
             { 4.0, ZoomChange::In, 4.0 },
             { 4.0, ZoomChange::Out, 3.0 },
             { 0.3, ZoomChange::Out, 0.3 },
             { 2.5, ZoomChange::Reset, 1.0 },
             { 0.5, ZoomChange::Reset, 1.0 },
         }) {
        SCOPED_TRACE(testing::Message() << c.current << " " << static_cast<int>(c.change));
        // EXPECT_DOUBLE_EQ allows a few units of rounding, so 1.1 and 1.25 need not match bit for
        // bit.
        EXPECT_DOUBLE_EQ(zoomed(c.current, c.change), c.expected);
    }
}

TEST(WheelZoom, MakesOneStepPerNotchAndAddsUpSmallMovements)
{
    struct Case {
        std::vector<double> deltas;
        std::vector<int> steps;
    };
    // Small deltas add up. In the second row, 0.4 three times makes 1.2, which gives one step and
    // leaves 0.2. Then 0.2 plus 0.9 makes 1.1, another step. In the fourth row, -0.7 drops the
    // saved 0.7, and -0.7 plus -0.4 makes -1.1, which is one step back.
    for (auto const& c : std::initializer_list<Case> {
             { { 1, 1, -1 }, { 1, 1, -1 } },
             { { 0.4, 0.4, 0.4, 0.9 }, { 0, 0, 1, 1 } },
             { { -0.5, -0.6 }, { 0, -1 } },
             { { 0.7, -0.7, -0.4 }, { 0, 0, -1 } }, // a turn the other way starts afresh
             { { 2.5, 0.5 }, { 2, 1 } },
         }) {
        SCOPED_TRACE(testing::PrintToString(c.deltas));
        // A new WheelZoom for each row, so a leftover never carries into the next case.
        WheelZoom wheel;
        std::vector<int> steps;
        for (double delta : c.deltas)
            steps.push_back(wheel.scroll(delta));
        EXPECT_EQ(steps, c.steps);
    }
}

}
