// Keyboard state from the X server: the Caps, Num and Scroll Lock indicators through
// Xkb, and the modifier keys that are down through the key map, on a connection of
// its own (never freeglut's, whose lock the window hook holds while it hands keys
// to the runtime). The connection is opened on first use and kept; a failed open
// is not retried.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/platform.h"

namespace {

Display* state_display = nullptr;
bool open_tried = false;
// Indicator bits of the three locks; 0 when the server has no such indicator (the
// locked modifiers stand in for Caps and Num Lock then).
unsigned int caps_bit = 0, num_bit = 0, scroll_bit = 0;

struct ModifierKeycodes {
    KeyCode scroll_lock, left_shift, right_shift, left_ctrl, right_ctrl, left_alt, right_alt;
};
ModifierKeycodes keycodes{};

unsigned int indicator_bit(const char* name) {
    Atom atom = XInternAtom(state_display, name, False);
    int index = -1;
    if (atom == 0 ||
        !XkbGetNamedIndicator(state_display, atom, &index, nullptr, nullptr, nullptr) ||
        index < 0 || index > 31)
        return 0;
    return 1u << index;
}

bool open_connection() {
    if (state_display) return true;
    if (open_tried) return false;
    open_tried = true;
    int major = XkbMajorVersion, minor = XkbMinorVersion, event = 0, error = 0, reason = 0;
    state_display = XkbOpenDisplay(nullptr, &event, &error, &major, &minor, &reason);
    if (!state_display) return false;
    caps_bit = indicator_bit("Caps Lock");
    num_bit = indicator_bit("Num Lock");
    scroll_bit = indicator_bit("Scroll Lock");
    keycodes = ModifierKeycodes{XKeysymToKeycode(state_display, XK_Scroll_Lock),
                                XKeysymToKeycode(state_display, XK_Shift_L),
                                XKeysymToKeycode(state_display, XK_Shift_R),
                                XKeysymToKeycode(state_display, XK_Control_L),
                                XKeysymToKeycode(state_display, XK_Control_R),
                                XKeysymToKeycode(state_display, XK_Alt_L),
                                XKeysymToKeycode(state_display, XK_Alt_R)};
    return true;
}

bool key_down(const char keys[32], KeyCode code) {
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

}  // namespace

bool plat_keyboard_state(PlatKeyboardState* state, bool with_keys) {
    *state = PlatKeyboardState{};
    if (!open_connection()) return false;
    unsigned int indicators = 0;
    if (XkbGetIndicatorState(state_display, XkbUseCoreKbd, &indicators) != Success) return false;
    XkbStateRec modifiers{};
    if (XkbGetState(state_display, XkbUseCoreKbd, &modifiers) != Success) return false;
    state->caps_lock_on =
        caps_bit ? (indicators & caps_bit) != 0 : (modifiers.locked_mods & LockMask) != 0;
    state->num_lock_on =
        num_bit ? (indicators & num_bit) != 0 : (modifiers.locked_mods & Mod2Mask) != 0;
    state->scroll_lock_on = scroll_bit ? (indicators & scroll_bit) != 0 : false;
    if (with_keys) {
        char keys[32] = {};
        XQueryKeymap(state_display, keys);
        state->scroll_lock_down = key_down(keys, keycodes.scroll_lock);
        state->left_shift_down = key_down(keys, keycodes.left_shift);
        state->right_shift_down = key_down(keys, keycodes.right_shift);
        state->left_ctrl_down = key_down(keys, keycodes.left_ctrl);
        state->right_ctrl_down = key_down(keys, keycodes.right_ctrl);
        state->left_alt_down = key_down(keys, keycodes.left_alt);
        state->right_alt_down = key_down(keys, keycodes.right_alt);
    }
    return true;
}
