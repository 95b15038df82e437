/*
 * Maps one key press and the find bar's state to a view command by checking cases in a fixed
 * order. Any Alt-like modifier comes first, then Control combinations, then F3, then keys that act
 * only while the bar is shown.
 */
#include "platform/desktop/view_keys.h"

#include <algorithm>
#include <initializer_list>

namespace platform::desktop {

static bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

ViewCommand view_command(KeyPress const& key, FindBarState bar)
{
    if (key.other)
        return ViewCommand::None;
    if (key.control) {
        // Zoom in takes Shift as it comes: on many layouts "+" is the shifted "=".
        if (is_one_of(key.name, { "plus", "equal", "KP_Add" }))
            return ViewCommand::ZoomIn;
        if (is_one_of(key.name, { "minus", "KP_Subtract" }))
            return ViewCommand::ZoomOut;
        // Once the zoom-in and zoom-out keys are past, Shift voids the rest: Ctrl+Shift+F and
        // Ctrl+Shift+0 give None.
        if (key.shift)
            return ViewCommand::None;
        if (is_one_of(key.name, { "0", "KP_0" }))
            return ViewCommand::ZoomReset;
        if (is_one_of(key.name, { "f", "F" }))
            return ViewCommand::OpenFind;
        return ViewCommand::None;
    }
    if (key.name == "F3") {
        if (bar == FindBarState::Closed)
            return key.shift ? ViewCommand::None : ViewCommand::OpenFind;
        return key.shift ? ViewCommand::FindPrevious : ViewCommand::FindNext;
    }
    // Escape and Enter act only while the bar is shown. Enter also needs the focus in the entry,
    // so Enter pressed in the page gives None.
    if (bar == FindBarState::Closed)
        return ViewCommand::None;
    if (key.name == "Escape" && !key.shift)
        return ViewCommand::CloseFind;
    if (bar == FindBarState::Focused && is_one_of(key.name, { "Return", "KP_Enter", "ISO_Enter" }))
        return key.shift ? ViewCommand::FindPrevious : ViewCommand::FindNext;
    return ViewCommand::None;
}

}
