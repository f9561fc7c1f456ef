// Keyboard state from the X server: the Caps, Num and Scroll Lock indicators through
// Xkb, and the modifier keys that are down through the key map, on a connection of
// its own (never freeglut's). The connection is opened on first use and kept; a
// failed open is not retried. The lock states are asked for once and then followed
// through the server's Xkb state events, taken by a thread of its own that sleeps
// until one arrives, so the housekeeping thread's frequent look reads two words:
// no round trip to the server, no system call.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "platform/platform.h"

void (*plat_lock_change_hook)();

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

// The lock states as the server last reported them.
std::atomic<unsigned int> known_indicators{0};
std::atomic<unsigned int> known_locked_mods{0};
int xkb_event_base = 0;

unsigned int indicator_bit(const char* name) {
    Atom atom = XInternAtom(state_display, name, False);
    int index = -1;
    if (atom == 0 ||
        !XkbGetNamedIndicator(state_display, atom, &index, nullptr, nullptr, nullptr) ||
        index < 0 || index > 31)
        return 0;
    return 1u << index;
}

// The events thread: sleeps in the wait on the connection until something arrives
// and takes the state events. A reply that another thread waits for on this
// connection can bring events into the library's queue past the socket wait, so the
// wait also ends once a second to look there.
void follow_state_events() {
    plat_name_thread("keyboard state");
    for (;;) {
        if (XEventsQueued(state_display, QueuedAlready) == 0) {
            pollfd reader{ConnectionNumber(state_display), POLLIN, 0};
            poll(&reader, 1, 1000);
        }
        while (XPending(state_display) > 0) {
            XEvent event;
            XNextEvent(state_display, &event);
            if (event.type != xkb_event_base) continue;
            const XkbAnyEvent& any = reinterpret_cast<const XkbAnyEvent&>(event);
            unsigned int before = 0, after = 0;
            if (any.xkb_type == XkbIndicatorStateNotify) {
                after = reinterpret_cast<const XkbIndicatorNotifyEvent&>(event).state;
                before = known_indicators.exchange(after);
            } else if (any.xkb_type == XkbStateNotify) {
                after = reinterpret_cast<const XkbStateNotifyEvent&>(event).locked_mods;
                before = known_locked_mods.exchange(after);
            }
            // Modifier presses come as state events too; only a lock's change is news.
            if (before != after && plat_lock_change_hook) plat_lock_change_hook();
        }
    }
}

bool open_connection() {
    if (state_display) return true;
    if (open_tried) return false;
    open_tried = true;
    plat_x11_init();  // the connection is shared with the events thread
    int major = XkbMajorVersion, minor = XkbMinorVersion, event = 0, error = 0, reason = 0;
    state_display = XkbOpenDisplay(nullptr, &event, &error, &major, &minor, &reason);
    if (!state_display) return false;
    xkb_event_base = event;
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
    // The current states once, then every change as an event.
    XkbStateRec modifiers{};
    unsigned int indicators = 0;
    if (XkbGetIndicatorState(state_display, XkbUseCoreKbd, &indicators) != Success ||
        XkbGetState(state_display, XkbUseCoreKbd, &modifiers) != Success) {
        XCloseDisplay(state_display);
        state_display = nullptr;
        return false;
    }
    known_indicators.store(indicators);
    known_locked_mods.store(modifiers.locked_mods);
    XkbSelectEvents(state_display, XkbUseCoreKbd, XkbIndicatorStateNotifyMask | XkbStateNotifyMask,
                    XkbIndicatorStateNotifyMask | XkbStateNotifyMask);
    XFlush(state_display);
    try {
        std::thread(follow_state_events).detach();
    } catch (const std::system_error&) {
        // Without the thread the states would never be followed: no connection.
        XCloseDisplay(state_display);
        state_display = nullptr;
        return false;
    }
    return true;
}

bool key_down(const char keys[32], KeyCode code) {
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

}  // namespace

bool plat_keyboard_state(PlatKeyboardState* state, bool with_keys) {
    *state = PlatKeyboardState{};
    if (!open_connection()) return false;
    unsigned int indicators = known_indicators.load();
    XkbStateRec modifiers{};
    modifiers.locked_mods = static_cast<unsigned char>(known_locked_mods.load());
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
