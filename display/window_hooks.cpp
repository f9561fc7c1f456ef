// Window hooks on X11. freeglut destroys its window on a close request and does not
// report Pause, Break, Scroll Lock or Shift+Tab, nor raw mouse movement. A
// wire-to-event hook on freeglut's own display connection sees every event as it
// arrives from the server: it takes the close request (the window stays and the
// runtime decides), the Pause and Break keys with their auto-repeats, and the keys
// freeglut drops, and notes exposure and the first pointer motion. It runs with the
// connection locked, so it makes no Xlib calls beyond the converter it replaced.
// Raw mouse movement comes through XInput2 on a private connection, registered on
// the first pointer motion and read by the window's timer. Size hints keep the user
// from resizing the window (minimum = maximum) unless the program allows it.
#include "display/window_hooks.h"

#include <mutex>

#include "core/rounding.h"
#include "core/run_control.h"
#include "display/keyboard.h"
#include "display/mouse.h"
#include "display/window.h"

// X11 after the C++ headers: Xlibint.h (for the wire-to-event hook) defines min and
// max as macros.
#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#undef min
#undef max

std::atomic<uint64_t> disp_window_handle{0};
void (*rt_window_event_observer)(int32_t event, int32_t value1, int32_t value2) = nullptr;

namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// What the hook does with a key, by X key code.
enum HookKeyKind : uint8_t { kOtherKey, kPauseKey, kBreakKey, kScrollLockKey, kTabKey };

Display* toolkit_display = nullptr;
WireToEvent previous_converter[LASTEvent];
Atom wm_protocols = 0;
Atom wm_delete_window = 0;
uint8_t hook_key_kind[256];
// The KeyCode each key's press was handed over as: its release is reported with the
// same code (Ctrl+Pause's release arrives without Control). 0: the toolkit had it.
int32_t pressed_key_code[256];

std::atomic<int32_t> pointer_moved{0};
std::atomic<int32_t> keymap_changed{0};

Display* raw_display = nullptr;
int raw_input_opcode = 0;
bool raw_input_registered = false;

// The two motif hint words that matter: which functions the window manager offers
// and which decorations it draws.
constexpr long kMotifFunctions = 1, kMotifDecorations = 2;
constexpr long kMotifResize = 2, kMotifMove = 4, kMotifMinimize = 8, kMotifMaximize = 16,
               kMotifClose = 32;
constexpr long kDecorBorder = 2, kDecorResizeHandle = 4, kDecorTitle = 8, kDecorMenu = 16,
               kDecorMinimize = 32, kDecorMaximize = 64;

// The key's own event tells whether Shift and Control were down: the toolkit may not
// have delivered those modifier keys yet, since this hook runs as events arrive.
void hand_key_to_runtime(int32_t code, bool down, unsigned int state) {
    if (rt_window_event_observer) rt_window_event_observer(0, code, down ? 1 : -1);
    std::lock_guard<std::mutex> hold(kbd_lock);
    if (down) {
        kbd_note_event_modifiers((state & ShiftMask) != 0, (state & ControlMask) != 0);
        kbd_code_down(code);
    } else {
        kbd_code_up(code);
    }
}

// True when the hook took the key; the toolkit then never sees it.
bool take_key(const XKeyEvent& key) {
    if (key.keycode > 255) return false;
    unsigned code = key.keycode;
    bool down = key.type == KeyPress;
    int32_t key_code = 0;
    if (down) {
        switch (hook_key_kind[code]) {
            case kPauseKey:
                key_code = (key.state & ControlMask) ? kKeyCodeBreak : kKeyCodePause;
                break;
            case kBreakKey:
                key_code = kKeyCodeBreak;
                break;
            case kScrollLockKey:
                key_code = kKeyCodeScrollLock;
                break;
            case kTabKey:
                // Plain Tab reaches the toolkit; Shift+Tab it would drop.
                if (key.state & ShiftMask) key_code = kKeyCodeTab;
                break;
            default:
                break;
        }
        pressed_key_code[code] = key_code;
        if (key_code == 0) return false;
    } else {
        key_code = pressed_key_code[code];
        if (key_code == 0) return false;
        pressed_key_code[code] = 0;
    }
    if (key_code == kKeyCodePause || key_code == kKeyCodeBreak)
        rt_on_window_event(kWindowHookPauseBreak, key_code, down ? 1 : -1);
    else
        hand_key_to_runtime(key_code, down, key.state);
    return true;
}

Bool is_close_request(Display*, XEvent* event, XPointer) {
    return event->type == ClientMessage && event->xclient.message_type == wm_protocols &&
           event->xclient.format == 32 &&
           static_cast<Atom>(event->xclient.data.l[0]) == wm_delete_window;
}

Bool hook_wire_to_event(Display* display, XEvent* event, xEvent* wire) {
    int type = wire->u.u.type & 0x7F;
    if (!previous_converter[type](display, event, wire)) return False;
    switch (type) {
        case ClientMessage:
            if (is_close_request(display, event, nullptr)) {
                rt_on_window_event(kWindowHookClose, 0, 0);
                return False;
            }
            break;
        case KeyPress:
        case KeyRelease:
            if (take_key(event->xkey)) return False;
            break;
        case Expose:
        case MapNotify:
            disp_expose_pending.store(1);
            break;
        case MotionNotify:
            pointer_moved.store(1);
            break;
        case MappingNotify:
            keymap_changed.store(1);
            break;
        default:
            break;
    }
    return True;
}

void build_key_table() {
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(toolkit_display, &min_code, &max_code);
    for (int code = 0; code < 256; ++code) {
        hook_key_kind[code] = kOtherKey;
        if (code < min_code || code > max_code) continue;
        KeySym plain = XkbKeycodeToKeysym(toolkit_display, static_cast<KeyCode>(code), 0, 0);
        KeySym shifted = XkbKeycodeToKeysym(toolkit_display, static_cast<KeyCode>(code), 0, 1);
        if (plain == XK_Pause)
            hook_key_kind[code] = kPauseKey;  // Break with Control
        else if (plain == XK_Break || shifted == XK_Break)
            hook_key_kind[code] = kBreakKey;
        else if (plain == XK_Scroll_Lock)
            hook_key_kind[code] = kScrollLockKey;
        else if (plain == XK_Tab || plain == XK_ISO_Left_Tab)
            hook_key_kind[code] = kTabKey;
    }
}

Window current_window() {
    Window window = static_cast<Window>(glXGetCurrentDrawable());
    if (window) disp_set_window_handle(window);
    return window;
}

void set_size_hints(Window window, int min_width, int min_height, int max_width, int max_height) {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    long supplied = 0;
    XGetWMNormalHints(toolkit_display, window, hints, &supplied);
    hints->flags &= ~(PMinSize | PMaxSize);
    hints->flags |= PMinSize;
    hints->min_width = min_width;
    hints->min_height = min_height;
    if (max_width > 0) {
        hints->flags |= PMaxSize;
        hints->max_width = max_width;
        hints->max_height = max_height;
    }
    XSetWMNormalHints(toolkit_display, window, hints);
    XFree(hints);
}

// No sizing border and no maximise box unless the user may resize the window.
void set_motif_hints(Window window) {
    bool resizable = disp_get_resizable_flag() != 0;
    long words[5] = {kMotifFunctions | kMotifDecorations, kMotifMove | kMotifMinimize | kMotifClose,
                     kDecorBorder | kDecorTitle | kDecorMenu | kDecorMinimize, 0, 0};
    if (resizable) {
        words[1] |= kMotifResize | kMotifMaximize;
        words[2] |= kDecorResizeHandle | kDecorMaximize;
    }
    Atom property = XInternAtom(toolkit_display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(toolkit_display, window, property, property, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(words), 5);
}

void register_raw_motion() {
    raw_input_registered = true;  // once per process, whatever the outcome
    raw_display = XOpenDisplay(nullptr);
    if (!raw_display) return;
    int event_base = 0, error_base = 0;
    int major = 2, minor = 2;
    if (!XQueryExtension(raw_display, "XInputExtension", &raw_input_opcode, &event_base,
                         &error_base) ||
        XIQueryVersion(raw_display, &major, &minor) != Success) {
        XCloseDisplay(raw_display);
        raw_display = nullptr;
        return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(raw_display, DefaultRootWindow(raw_display), &mask, 1);
    XFlush(raw_display);
}

// True when there was movement.
bool read_raw_motion() {
    bool moved = false;
    while (XPending(raw_display) > 0) {
        XEvent event;
        XNextEvent(raw_display, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != raw_input_opcode ||
            !XGetEventData(raw_display, cookie))
            continue;
        if (cookie->evtype == XI_RawMotion) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            // Values are packed in the order of the set mask bits; x and y are axes 0 and
            // 1. They are taken as relative whatever the device reports.
            double movement[2] = {0.0, 0.0};
            const double* value = raw->raw_values;
            for (int axis = 0; axis < 2 && axis < raw->valuators.mask_len * 8; ++axis)
                if (XIMaskIsSet(raw->valuators.mask, axis)) movement[axis] = *value++;
            int32_t dx = num_round_double_to_long(movement[0]);
            int32_t dy = num_round_double_to_long(movement[1]);
            if (dx != 0 || dy != 0) {
                rt_on_window_event(kWindowHookRawMouse, dx, dy);
                moved = true;
            }
        }
        XFreeEventData(raw_display, cookie);
    }
    return moved;
}

}  // namespace

int32_t rt_on_window_event(int32_t event, int32_t value1, int32_t value2, int32_t, int32_t, int32_t,
                           int32_t, int32_t, int32_t, int32_t, int32_t) {
    if (rt_window_event_observer) rt_window_event_observer(event, value1, value2);
    switch (event) {
        case kWindowHookClose:
            // The window stays; the exit sequence or the program's exit trap decides.
            run_control.exit_request.fetch_or(1);
            return 0;
        case kWindowHookPauseBreak: {
            if (value1 != kKeyCodePause && value1 != kKeyCodeBreak) return -1;
            std::lock_guard<std::mutex> hold(kbd_lock);
            if (value2 > 0)
                kbd_code_down(value1);
            else
                kbd_code_up(value1);
            return 0;
        }
        case kWindowHookRawMouse:
            mouse_on_raw_motion(value1, value2);
            return 0;
        default:
            return -1;
    }
}

int32_t disp_get_resizable_flag() {
    return disp_allow_resize_setting;
}

void disp_set_window_handle(uint64_t handle) {
    disp_window_handle.store(handle);
}

void disp_redisplay_timer(int period) {
    glutPostRedisplay();
    glutTimerFunc(static_cast<unsigned>(period), disp_redisplay_timer, period);
}

void disp_install_window_hooks(int32_t width, int32_t height) {
    toolkit_display = glXGetCurrentDisplay();
    if (!toolkit_display) return;
    wm_protocols = XInternAtom(toolkit_display, "WM_PROTOCOLS", False);
    wm_delete_window = XInternAtom(toolkit_display, "WM_DELETE_WINDOW", False);
    build_key_table();
    static const int kHookedEvents[] = {ClientMessage, KeyPress,     KeyRelease,   Expose,
                                        MapNotify,     MotionNotify, MappingNotify};
    for (int type : kHookedEvents) {
        WireToEvent previous = XESetWireToEvent(toolkit_display, type, hook_wire_to_event);
        // Installed once per connection: a second install must not chain to itself.
        if (previous != hook_wire_to_event) previous_converter[type] = previous;
    }
    // A close request that arrived while the window was being made is already queued
    // past the hook: take it out of the queue the same way.
    XEvent queued;
    while (XCheckIfEvent(toolkit_display, &queued, is_close_request, nullptr))
        rt_on_window_event(kWindowHookClose, 0, 0);
    // Held keys then repeat as presses with one release at the end, so holding Pause
    // gives repeated key-down events and a single key-up.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(toolkit_display, True, &supported);
    Window window = current_window();
    if (window) set_motif_hints(window);
    disp_apply_size_hints(width, height);
}

void disp_apply_size_hints(int32_t width, int32_t height) {
    if (!toolkit_display) return;
    Window window = current_window();
    if (!window) return;
    if (disp_get_resizable_flag())
        set_size_hints(window, 1, 1, 0, 0);
    else
        set_size_hints(window, width, height, width, height);
}

void disp_allow_full_screen_size() {
    if (!toolkit_display) return;
    Window window = current_window();
    if (!window) return;
    int screen = DefaultScreen(toolkit_display);
    set_size_hints(window, 1, 1, DisplayWidth(toolkit_display, screen),
                   DisplayHeight(toolkit_display, screen));
}

void disp_note_pointer_motion() {
    pointer_moved.store(1);
}

bool disp_poll_window_hooks() {
    if (!toolkit_display) return false;
    if (keymap_changed.exchange(0)) build_key_table();
    bool moved = pointer_moved.exchange(0) != 0;
    if (!raw_input_registered && moved) register_raw_motion();
    if (raw_display && read_raw_motion()) moved = true;
    return moved;
}
