// Window hooks on X11. freeglut destroys its window on a close request and does not
// report Pause, Break, Scroll Lock or Shift+Tab, nor raw mouse movement. A
// wire-to-event hook on freeglut's own display connection sees every event as it
// arrives from the server: it takes the close request (the window stays and the
// runtime decides), notes exposure, the first pointer motion, the loss of the
// keyboard focus and the window's destruction by another client, and takes every
// key event into a queue of its own. It runs with the connection locked, so it
// makes no Xlib calls beyond the converter it replaced.
// The queued keys are handed to the runtime on the main thread, outside the lock,
// in the order the server sent them: Pause, Break, Scroll Lock and the keys whose
// Ctrl or Shift form freeglut would lose (Tab, Enter, Backspace) by their keysym,
// characters beyond ASCII by their keysym's Unicode character as libxkbcommon knows
// it (freeglut would hand over a Latin-1 byte, or nothing beyond Latin-1), every
// other key as freeglut would have delivered it to the keyboard callbacks.
// One road for every key keeps a key from overtaking the keys typed before it.
// Raw mouse movement comes through XInput2 on a private connection, registered on
// the first pointer motion and read by the window's timer. Size hints keep the user
// from resizing the window (minimum = maximum) unless the program allows it.
#include "display/window_hooks.h"

#include <poll.h>

#include <mutex>

#include "core/clock.h"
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
#include <xkbcommon/xkbcommon.h>
#undef min
#undef max

std::atomic<uint64_t> disp_window_handle{0};
std::atomic<int32_t> disp_window_destroyed{0};
void (*rt_window_event_observer)(int32_t event, int32_t value1, int32_t value2) = nullptr;

namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// What the hook does with a key, by X key code.
enum HookKeyKind : uint8_t {
    kOtherKey,
    kPauseKey,
    kBreakKey,
    kScrollLockKey,
    kTabKey,
    kEnterKey,
    kBackspaceKey
};

Display* toolkit_display = nullptr;
WireToEvent previous_converter[LASTEvent];
Atom wm_protocols = 0;
Atom wm_delete_window = 0;
uint8_t hook_key_kind[256];
// The KeyCode each key's press was handed over as: its release is reported with the
// same code (Ctrl+Pause's release arrives without Control). 0: the toolkit had it.
int32_t pressed_key_code[256];
// The character beyond ASCII each key's press typed, 0 for none: its release lets go
// of the same character.
uint32_t pressed_code_point[256];

// The window the toolkit created at start-up: its destruction ends the program.
Window toolkit_window = 0;

// Key events and focus losses in the order the server sent them, from the hook to
// the main thread's hand-over. Both ends run on the main thread (the hook inside
// the Xlib call that read the event), so plain indices do.
enum class QueuedKind : uint8_t { kKey, kFocusOut };
struct QueuedInput {
    QueuedKind kind;
    XKeyEvent key;
};
constexpr uint32_t kInputQueueSize = 1024;
QueuedInput input_queue[kInputQueueSize];
uint32_t input_read = 0, input_write = 0;
// Entries that only releases and a focus loss may take: one release for each X key
// code, one focus loss. Pause and Break presses may take a few more than others.
constexpr uint32_t kReleaseRoom = 256 + 1;
constexpr uint32_t kPauseBreakRoom = 16;
// What the queue did with each key's presses since its last release: a release
// follows its key's fate.
enum class QueuedKeyState : uint8_t { kUp, kPressKept, kPressDropped };
QueuedKeyState queued_key_state[256];
// A focus loss was queued after the last press the queue kept.
bool focus_loss_since_press = false;

std::atomic<int32_t> pointer_moved{0};
std::atomic<int32_t> keymap_changed{0};

Display* raw_display = nullptr;
int raw_input_opcode = 0;
bool raw_input_registered = false;
// The raw-motion connection's socket, for the housekeeping thread's look while the
// window's timer is stopped; -1 until raw input is registered.
std::atomic<int> raw_socket{-1};

// The wake-up: while the window's timer is stopped the main thread sleeps in the
// toolkit's wait on its connection, and only an event on that connection ends the
// wait. The housekeeping thread sends one (a client message of its own type) to
// the window through a connection of its own, so it never reads or converts events
// of the toolkit's connection. Null until the window exists.
std::atomic<Display*> waker_display{nullptr};
Atom wake_message = 0;
// Set by the hook when a key or a focus loss came in: the hand-over then hurries the
// timer as input does; a wake-up alone only starts it again.
bool hand_over_is_input = false;

// The two motif hint words that matter: which functions the window manager offers
// and which decorations it draws.
constexpr long kMotifFunctions = 1, kMotifDecorations = 2;
constexpr long kMotifResize = 2, kMotifMove = 4, kMotifMinimize = 8, kMotifMaximize = 16,
               kMotifClose = 32;
constexpr long kDecorBorder = 2, kDecorResizeHandle = 4, kDecorTitle = 8, kDecorMenu = 16,
               kDecorMinimize = 32, kDecorMaximize = 64;

// The key's own event tells whether Shift and Control were down, also when they went
// down while another window had the keyboard focus.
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

// The KeyCode the hook decides for a key by its keysym, 0 when the key takes the
// toolkit's road. With Ctrl the toolkit turns Enter, Backspace and Tab into Ctrl+M,
// Ctrl+H and Ctrl+I, and Shift+Tab it drops: those keep their own character so
// that their Ctrl and Shift forms of the key table are reached.
int32_t hook_key_code(unsigned code, unsigned int state) {
    bool ctrl = (state & ControlMask) != 0;
    switch (hook_key_kind[code]) {
        case kPauseKey:
            return ctrl ? kKeyCodeBreak : kKeyCodePause;
        case kBreakKey:
            return kKeyCodeBreak;
        case kScrollLockKey:
            return kKeyCodeScrollLock;
        case kTabKey:
            return (state & (ShiftMask | ControlMask)) ? kKeyCodeTab : 0;
        case kEnterKey:
            return ctrl ? 13 : 0;
        case kBackspaceKey:
            return ctrl ? 8 : 0;
        default:
            return 0;
    }
}

// The toolkit's special-key number of a keysym, as freeglut reports it; 0 none.
int glut_special_key(KeySym sym) {
    struct SpecialKeysym {
        KeySym sym;
        int key;
    };
    static const SpecialKeysym kSpecial[] = {
        {XK_F1, GLUT_KEY_F1},
        {XK_F2, GLUT_KEY_F2},
        {XK_F3, GLUT_KEY_F3},
        {XK_F4, GLUT_KEY_F4},
        {XK_F5, GLUT_KEY_F5},
        {XK_F6, GLUT_KEY_F6},
        {XK_F7, GLUT_KEY_F7},
        {XK_F8, GLUT_KEY_F8},
        {XK_F9, GLUT_KEY_F9},
        {XK_F10, GLUT_KEY_F10},
        {XK_F11, GLUT_KEY_F11},
        {XK_F12, GLUT_KEY_F12},
        {XK_Left, GLUT_KEY_LEFT},
        {XK_KP_Left, GLUT_KEY_LEFT},
        {XK_Up, GLUT_KEY_UP},
        {XK_KP_Up, GLUT_KEY_UP},
        {XK_Right, GLUT_KEY_RIGHT},
        {XK_KP_Right, GLUT_KEY_RIGHT},
        {XK_Down, GLUT_KEY_DOWN},
        {XK_KP_Down, GLUT_KEY_DOWN},
        {XK_Prior, GLUT_KEY_PAGE_UP},
        {XK_KP_Prior, GLUT_KEY_PAGE_UP},
        {XK_Next, GLUT_KEY_PAGE_DOWN},
        {XK_KP_Next, GLUT_KEY_PAGE_DOWN},
        {XK_Home, GLUT_KEY_HOME},
        {XK_KP_Home, GLUT_KEY_HOME},
        {XK_End, GLUT_KEY_END},
        {XK_KP_End, GLUT_KEY_END},
        {XK_Insert, GLUT_KEY_INSERT},
        {XK_KP_Insert, GLUT_KEY_INSERT},
        {XK_Num_Lock, GLUT_KEY_NUM_LOCK},
        {XK_KP_Begin, GLUT_KEY_BEGIN},
        {XK_KP_Delete, GLUT_KEY_DELETE},
        {XK_Shift_L, GLUT_KEY_SHIFT_L},
        {XK_Shift_R, GLUT_KEY_SHIFT_R},
        {XK_Control_L, GLUT_KEY_CTRL_L},
        {XK_Control_R, GLUT_KEY_CTRL_R},
        {XK_Alt_L, GLUT_KEY_ALT_L},
        {XK_Alt_R, GLUT_KEY_ALT_R},
    };
    for (const SpecialKeysym& special : kSpecial)
        if (special.sym == sym) return special.key;
    return 0;
}

// Presses or releases a character beyond ASCII: the key model takes it as the
// code-page byte that shows it, or as a key code above 255 that no character
// reader sees when no byte shows it.
void hand_character_to_runtime(uint32_t code_point, bool down) {
    std::lock_guard<std::mutex> hold(kbd_lock);
    if (down)
        kbd_unicode_char_down(code_point);
    else
        kbd_unicode_char_up(code_point);
}

// Hands one queued key to the runtime (main thread, no Xlib lock held).
void deliver_key(XKeyEvent& key) {
    if (key.keycode > 255) return;
    unsigned code = key.keycode;
    bool down = key.type == KeyPress;
    int32_t key_code = 0;
    uint32_t pressed_character = 0;
    if (down) {
        key_code = hook_key_code(code, key.state);
        pressed_key_code[code] = key_code;
        pressed_code_point[code] = 0;
    } else {
        key_code = pressed_key_code[code];
        pressed_key_code[code] = 0;
        pressed_character = pressed_code_point[code];
        pressed_code_point[code] = 0;
    }
    // A character key is let go of as the character its press typed, whatever the
    // modifiers or the keymap say by the time it comes up.
    if (pressed_character != 0) {
        hand_character_to_runtime(pressed_character, false);
        return;
    }
    if (key_code == kKeyCodePause || key_code == kKeyCodeBreak) {
        rt_on_window_event(kWindowHookPauseBreak, key_code, down ? 1 : -1);
        return;
    }
    if (key_code != 0) {
        hand_key_to_runtime(key_code, down, key.state);
        return;
    }
    // The toolkit's road: a key that gives ASCII text goes to the character callbacks
    // with its first byte. A character beyond ASCII is taken by its keysym: the text
    // holds it only when the locale's encoding has it (Latin-1 at most, and as the
    // Latin-1 byte, not the code-page byte). Any other key goes to the special-key
    // callbacks when it has a number.
    char text[32] = {};
    KeySym sym = NoSymbol;
    int length = XLookupString(&key, text, sizeof text, &sym, nullptr);
    auto byte = static_cast<unsigned char>(text[0]);
    if (length <= 0 || byte >= 128) {
        // Only a press is taken by its character: a release of one was handed over
        // above, and any other release must not let go of a character never pressed.
        uint32_t code_point = down ? disp_keysym_to_unicode(static_cast<uint32_t>(sym)) : 0;
        if (code_point != 0) {
            pressed_code_point[code] = code_point;
            hand_character_to_runtime(code_point, true);
            return;
        }
        // Text of a keysym with no known character would be some other character.
        if (length > 0) return;
    }
    if (length > 0) {
        if (down)
            kbd_on_glut_char_down(byte, key.x, key.y);
        else
            kbd_on_glut_char_up(byte, key.x, key.y);
        return;
    }
    int special = glut_special_key(sym);
    if (special == 0) return;
    if (down)
        kbd_on_glut_special_down(special, key.x, key.y);
    else
        kbd_on_glut_special_up(special, key.x, key.y);
}

// A press of Pause or Break (Ctrl+Scroll Lock too): these act on the program, not
// through the BIOS buffer.
bool is_pause_or_break(const XKeyEvent& key) {
    if (key.type != KeyPress || key.keycode > 255) return false;
    int32_t code = hook_key_code(key.keycode, key.state);
    return code == kKeyCodePause || code == kKeyCodeBreak ||
           (code == kKeyCodeScrollLock && (key.state & ControlMask) != 0);
}

bool is_pause_or_break(const QueuedInput& entry) {
    return entry.kind == QueuedKind::kKey && is_pause_or_break(entry.key);
}

// Hook side: one more event for the hand-over. The queue fills only while keys are
// held back for room in the BIOS buffer (or the main thread is slow to hand them
// over): a press that finds it full is dropped, so that the keys typed first keep
// their place and their order. A release is never dropped while the runtime has
// its key down: the entries past the presses' room are kept for releases and one
// focus loss, and a release goes only when its press went (the key model never saw
// the key down). Pause and Break, which act at once, have a little room of their own.
void queue_input(QueuedKind kind, const XKeyEvent* key) {
    uint32_t used = input_write - input_read;
    bool room_for_press = used < kInputQueueSize - kReleaseRoom - kPauseBreakRoom;
    if (kind == QueuedKind::kFocusOut) {
        // A focus loss already queued after the last press lets go of every modifier
        // the runtime can hold.
        if (!room_for_press && focus_loss_since_press) return;
        focus_loss_since_press = true;
    } else if (key->keycode > 255) {
        if (!room_for_press) return;  // never handed over
    } else {
        QueuedKeyState& state = queued_key_state[key->keycode];
        if (key->type == KeyPress) {
            bool room = room_for_press ||
                        (is_pause_or_break(*key) && used < kInputQueueSize - kReleaseRoom);
            if (!room) {
                if (state != QueuedKeyState::kPressKept) state = QueuedKeyState::kPressDropped;
                return;
            }
            state = QueuedKeyState::kPressKept;
            focus_loss_since_press = false;
        } else {
            QueuedKeyState was = state;
            state = QueuedKeyState::kUp;
            if (was == QueuedKeyState::kPressDropped) return;
            // The release of a key pressed in another window: the runtime does not
            // have it down.
            if (was == QueuedKeyState::kUp && !room_for_press) return;
        }
    }
    // Cannot happen (the room above is enough for every release and a focus loss);
    // should it, the newest entry is the one lost.
    if (used == kInputQueueSize) return;
    QueuedInput& entry = input_queue[input_write % kInputQueueSize];
    entry.kind = kind;
    if (key) entry.key = *key;
    ++input_write;
}

// The number of queued entries up to and with the last press of Pause or Break, 0
// when none is queued.
uint32_t entries_through_pause_or_break() {
    uint32_t through = 0;
    for (uint32_t i = input_read; i != input_write; ++i)
        if (is_pause_or_break(input_queue[i % kInputQueueSize])) through = i - input_read + 1;
    return through;
}

// True when keys were left in the queue: while the program reads the keyboard in a
// key wait, a press goes over only when the BIOS buffer has room for it, and the
// keys after it keep their order behind it. The window's timer then keeps running
// and hands them over as the program takes keys. Pause and Break act at once: the
// keys before them go over now and meet the full buffer, which drops them as it
// would had the program not been reading.
// When the program asked for every key to go over now (END), every queued entry goes
// over whatever room the buffer has. An INKEY$ that found the buffer empty while keys
// were left here waits for the end of the next hand-over (kbd_end_hand_over).
bool deliver_queued_input() {
    if (input_read == input_write) return false;
    uint32_t forced = 0;  // entries that go over whatever room the buffer has
    if (kbd_begin_hand_over()) forced = input_write - input_read;
    while (input_read != input_write) {
        const QueuedInput& next = input_queue[input_read % kInputQueueSize];
        if (forced == 0 && next.kind == QueuedKind::kKey && next.key.type == KeyPress &&
            kbd_hold_keys_back()) {
            forced = entries_through_pause_or_break();
            if (forced == 0) {
                kbd_end_hand_over(true);
                return true;
            }
        }
        // A press let through for room may still find too little of it (a soft
        // key's text): it then stays first in the queue.
        bool room_checked =
            forced == 0 && next.kind == QueuedKind::kKey && next.key.type == KeyPress;
        if (forced > 0) --forced;
        QueuedInput entry = next;
        if (entry.kind == QueuedKind::kKey) {
            if (room_checked) kbd_begin_room_checked_press();
            deliver_key(entry.key);
            if (room_checked && kbd_end_room_checked_press()) {
                kbd_end_hand_over(true);
                return true;
            }
            ++input_read;
        } else {
            ++input_read;
            // Keys released in another window never come back here: let go of the
            // modifiers as their releases would.
            std::lock_guard<std::mutex> hold(kbd_lock);
            kbd_release_held_modifiers();
        }
    }
    kbd_end_hand_over(false);
    return false;
}

// Runs once right after the toolkit's pass over the events that brought keys in, a
// wake-up or a change the timer must see.
void deliver_when_idle() {
    glutIdleFunc(nullptr);
    if (deliver_queued_input()) hand_over_is_input = true;
    if (hand_over_is_input)
        disp_hurry_timer();
    else
        disp_resume_timer();
    hand_over_is_input = false;
}

// Hook side: the timer runs again as soon as the toolkit's pass over the events ends
// (setting the idle callback only stores a pointer).
void hand_over_when_idle(bool input) {
    if (input) hand_over_is_input = true;
    glutIdleFunc(deliver_when_idle);
}

// The wake-up: a client message of the runtime's own type to `window`.
XEvent wake_event(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = window;
    event.xclient.message_type = wake_message;
    event.xclient.format = 32;
    return event;
}

// Rewrites an event the toolkit must not see into a wake-up for the window.
void turn_into_wake(Display* display, XEvent* event) {
    unsigned long serial = event->xany.serial;
    *event = wake_event(display, event->xany.window);
    event->xclient.serial = serial;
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
            // A wake-up stays in the queue (the toolkit ignores a client message of
            // a type it does not know): the toolkit reads events once more right
            // before it waits on its connection, and an event taken there but
            // dropped would leave it waiting with the hand-over not yet run.
            if (wake_message != 0 && event->xclient.message_type == wake_message)
                hand_over_when_idle(false);
            break;
        case KeyPress:
        case KeyRelease:
            // Every key takes the one road; the toolkit never sees it. What the
            // toolkit gets in its place is a wake-up, for the reason above.
            queue_input(QueuedKind::kKey, &event->xkey);
            hand_over_when_idle(true);
            turn_into_wake(display, event);
            return True;
        case FocusOut:
            if (event->xfocus.detail != NotifyInferior) {
                queue_input(QueuedKind::kFocusOut, nullptr);
                hand_over_when_idle(true);
            }
            break;
        case DestroyNotify:
            // Another client destroyed the window: there is nothing left to show
            // anything in, so the program ends in order whatever its exit trap says.
            if (toolkit_window != 0 && event->xdestroywindow.window == toolkit_window) {
                disp_window_destroyed.store(1);
                run_control.quit_requested.store(1);
                // The housekeeping thread may be sleeping through idle passes.
                sys_end_sleep_while_asleep();
                hand_over_when_idle(false);  // the timer lets frames go from now on
            }
            break;
        case Expose:
        case MapNotify:
            disp_expose_pending.store(1);
            hand_over_when_idle(false);
            break;
        case MotionNotify:
            pointer_moved.store(1);
            hand_over_when_idle(true);
            break;
        case MappingNotify:
            keymap_changed.store(1);
            hand_over_when_idle(false);
            break;
        default:
            break;
    }
    return True;
}

// Keys already down when the hooks go in: the runtime's first look at the keyboard
// takes the modifiers among them as held, with no press through the queue, so their
// releases are kept as those of kept presses are.
void note_keys_already_down() {
    char keys[32] = {};
    XQueryKeymap(toolkit_display, keys);
    for (int code = 0; code < 256; ++code)
        if ((keys[code / 8] >> (code % 8)) & 1 && queued_key_state[code] == QueuedKeyState::kUp)
            queued_key_state[code] = QueuedKeyState::kPressKept;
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
        else if (plain == XK_Return || plain == XK_KP_Enter)
            hook_key_kind[code] = kEnterKey;
        else if (plain == XK_BackSpace)
            hook_key_kind[code] = kBackspaceKey;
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
    raw_socket.store(ConnectionNumber(raw_display));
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

uint32_t disp_keysym_to_unicode(uint32_t keysym) {
    // Keypad, control and function keysyms would come back as the control codes or
    // digits their text has (Return as 13, keypad 1 as "1"): those keys keep the
    // roads of their own (their text, the special-key numbers, the hook's codes).
    if (keysym >= 0xFF00 && keysym <= 0xFFFF) return 0;
    return xkb_keysym_to_utf32(keysym);
}

int32_t rt_on_window_event(int32_t event, int32_t value1, int32_t value2, int32_t, int32_t, int32_t,
                           int32_t, int32_t, int32_t, int32_t, int32_t) {
    if (rt_window_event_observer) rt_window_event_observer(event, value1, value2);
    switch (event) {
        case kWindowHookClose:
            // The window stays; the exit sequence or the program's exit trap decides.
            run_control.exit_request.fetch_or(1);
            // The housekeeping thread may be sleeping through idle passes.
            sys_end_sleep_while_asleep();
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
    wake_message = XInternAtom(toolkit_display, "RT_WINDOW_WAKE", False);
    build_key_table();
    note_keys_already_down();
    static const int kHookedEvents[] = {ClientMessage, KeyPress,  KeyRelease,
                                        Expose,        MapNotify, MotionNotify,
                                        MappingNotify, FocusOut,  DestroyNotify};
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
    if (window) {
        toolkit_window = window;
        // Opened last: the housekeeping thread takes the window and the message type
        // through it.
        if (!waker_display.load()) waker_display.store(XOpenDisplay(nullptr));
        set_motif_hints(window);
        // The toolkit does not ask for focus changes; the hook needs the focus loss.
        XWindowAttributes attributes;
        if (XGetWindowAttributes(toolkit_display, window, &attributes))
            XSelectInput(toolkit_display, window, attributes.your_event_mask | FocusChangeMask);
    }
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
    disp_hurry_timer();
}

bool disp_poll_window_hooks() {
    if (!toolkit_display) return false;
    // Keys that came in while the toolkit slept in its wait for the next timer, and
    // keys held back for room in the BIOS buffer: these keep the timer running.
    bool keys_left = deliver_queued_input();
    if (keymap_changed.exchange(0)) build_key_table();
    bool moved = pointer_moved.exchange(0) != 0;
    if (!raw_input_registered && moved) register_raw_motion();
    if (raw_display && read_raw_motion()) moved = true;
    return moved || keys_left;
}

bool disp_raw_motion_waiting() {
    int socket = raw_socket.load();
    if (socket < 0) return false;
    pollfd reader{socket, POLLIN, 0};
    return poll(&reader, 1, 0) > 0;
}

void disp_send_window_wake() {
    Display* display = waker_display.load();
    if (!display) return;
    XEvent event = wake_event(display, toolkit_window);
    // No event mask: the event goes to the client that made the window, the toolkit.
    XSendEvent(display, toolkit_window, False, NoEventMask, &event);
    XFlush(display);
}
