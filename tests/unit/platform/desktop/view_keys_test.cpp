/*
 * Checks view_command, which maps one key press and the find bar's state (closed, open or focused)
 * to a view command. Each row gives a key name followed by up to three flags, read by the rows as
 * control, shift and a further modifier, which the trace prints as "other". Rows run one at a
 * time, and a failure names the press and the bar state.
 */
#include "platform/desktop/view_keys.h"

#include <gtest/gtest.h>

namespace {

using platform::desktop::FindBarState;
using platform::desktop::KeyPress;
using platform::desktop::view_command;
using platform::desktop::ViewCommand;

TEST(ViewKeys, FindAndZoomKeysInEachStateOfTheFindBar)
{
    // The short names keep each row to one line.
    constexpr auto closed = FindBarState::Closed, open = FindBarState::Open, focused = FindBarState::Focused;
    struct Case {
        KeyPress key;
        FindBarState bar;
        ViewCommand expected;
    };
    // F3 depends on the bar: when closed it opens find, and with shift it does nothing. When the
    // bar is open or focused, F3 goes forward and shift+F3 goes back. Return and KP_Enter step
    // only while the bar has focus, and control turns them off. Zoom needs control and no further
    // modifier, and it works whatever the bar's state.
    for (auto const& c : std::initializer_list<Case> {
             { { "f", true }, closed, ViewCommand::OpenFind },
             { { "F", true }, closed, ViewCommand::OpenFind }, // Caps Lock
             { { "f", true }, focused, ViewCommand::OpenFind },
             { { "F", true, true }, closed, ViewCommand::None },
             { { "f", true, false, true }, closed, ViewCommand::None },
             { { "f" }, closed, ViewCommand::None },
             { { "F3" }, closed, ViewCommand::OpenFind },
             { { "F3", false, true }, closed, ViewCommand::None },
             { { "F3" }, open, ViewCommand::FindNext },
             { { "F3", false, true }, open, ViewCommand::FindPrevious },
             { { "F3", false, true }, focused, ViewCommand::FindPrevious },
             { { "Return" }, focused, ViewCommand::FindNext },
             { { "KP_Enter" }, focused, ViewCommand::FindNext },
             { { "Return", false, true }, focused, ViewCommand::FindPrevious },
             { { "Return" }, open, ViewCommand::None }, // Enter in the page is the page's
             { { "Return", true }, focused, ViewCommand::None },
             { { "Escape" }, focused, ViewCommand::CloseFind },
             { { "Escape" }, open, ViewCommand::CloseFind },
             { { "Escape" }, closed, ViewCommand::None },
             { { "plus", true, true }, closed, ViewCommand::ZoomIn },
             { { "equal", true }, focused, ViewCommand::ZoomIn },
             { { "KP_Add", true }, closed, ViewCommand::ZoomIn },
             { { "minus", true }, closed, ViewCommand::ZoomOut },
             { { "KP_Subtract", true }, closed, ViewCommand::ZoomOut },
             { { "0", true }, closed, ViewCommand::ZoomReset },
             { { "KP_0", true }, open, ViewCommand::ZoomReset },
             { { "parenright", true, true }, closed, ViewCommand::None },
             { { "plus" }, closed, ViewCommand::None },
             { { "plus", true, false, true }, closed, ViewCommand::None },
         }) {
        // The enum class has no stream operator, so the bar state is printed as its integer value.
        SCOPED_TRACE(testing::Message() << c.key.name << " ctrl " << c.key.control << " shift " << c.key.shift
                                        << " other " << c.key.other << " bar " << static_cast<int>(c.bar));
        EXPECT_EQ(view_command(c.key, c.bar), c.expected);
    }
}

}
