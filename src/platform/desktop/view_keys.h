#pragma once

#include <string_view>

namespace platform::desktop {

// What a key does to the window's view: the find bar and the zoom.
enum class ViewCommand {
    None,
    OpenFind, // opens the find bar, or selects its text when it is open
    FindNext,
    FindPrevious,
    CloseFind,
    ZoomIn,
    ZoomOut,
    ZoomReset,
};

// Where the find bar stands when the key comes.
enum class FindBarState {
    Closed,
    Open, // shown, the focus elsewhere (in the page)
    Focused, // shown, with the focus in its entry
};

// A key press: the key's name as the X keysym names it ("f", "F3", "plus", "KP_Add", "Return") and its modifiers.
struct KeyPress {
    std::string_view name;
    bool control { false };
    bool shift { false };
    bool other { false }; // Alt, Super, Hyper or Meta
};

// The command of a key that the page left to the window (or that was typed in the find bar's entry):
// - Ctrl+F opens the find bar; F3 too while it is closed;
// - in the bar's entry Enter finds the next match and Shift+Enter the previous one; F3 and Shift+F3 do so wherever
//   the focus is while the bar is shown;
// - Esc closes the bar while it is shown;
// - Ctrl+plus (also Ctrl+= and the keypad's plus) zooms in, Ctrl+minus out, Ctrl+0 back to 100 %.
ViewCommand view_command(KeyPress const&, FindBarState);

}
