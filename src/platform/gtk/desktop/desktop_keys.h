#pragma once

#include "platform/desktop/view_keys.h"

#include <gtk/gtk.h>

namespace platform::gtk {

// A key event in the display-free terms of the view's keys. With Control held, a letter of another script is read
// as the key of the first layout, so that Ctrl+F works whichever layout is active.
inline desktop::KeyPress key_press(GdkEventKey const* event)
{
    auto state = event->state & gtk_accelerator_get_default_mod_mask();
    auto keyval = event->keyval;
    if ((state & GDK_CONTROL_MASK) && gdk_keyval_to_unicode(keyval) > 0x7f) {
        guint first_layout = 0;
        if (gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_window_get_display(event->window)),
                event->hardware_keycode, static_cast<GdkModifierType>(event->state), 0, &first_layout, nullptr, nullptr,
                nullptr))
            keyval = first_layout;
    }
    char const* name = gdk_keyval_name(keyval);
    return { name ? name : "", (state & GDK_CONTROL_MASK) != 0, (state & GDK_SHIFT_MASK) != 0,
        (state & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK)) != 0 };
}

}
