// Window hooks: what the window toolkit does not report on its own (the close
// request, Pause and Break, the keys it drops, raw mouse movement) enters the runtime
// through rt_on_window_event; the window's size hints keep the user from resizing it
// unless the program allows it. The X11 side lives in display/window_hooks.cpp.
#pragma once

#include <atomic>
#include <cstdint>

// Event numbers of rt_on_window_event.
enum WindowHookEvent : int32_t {
    kWindowHookClose = 1,       // close request: values 0, 0
    kWindowHookPauseBreak = 2,  // KeyCode 100019 Pause or 100318 Break; 1 down (also
                                // every auto-repeat), -1 up
    kWindowHookRawMouse = 3,    // relative movement x, y in device units
};

constexpr int32_t kKeyCodePause = 100019;
constexpr int32_t kKeyCodeBreak = 100318;
constexpr int32_t kKeyCodeScrollLock = 100302;
constexpr int32_t kKeyCodeTab = 9;

// Handles one hook event (main thread). Returns 0 when handled, -1 for an unknown
// event number or a key other than Pause and Break. The eight further arguments of
// the toolkit's call are always 0 and not read.
int32_t rt_on_window_event(int32_t event, int32_t value1, int32_t value2, int32_t = 0, int32_t = 0,
                           int32_t = 0, int32_t = 0, int32_t = 0, int32_t = 0, int32_t = 0,
                           int32_t = 0);

// Whether the user may resize the window (a build option, 0 in this program).
int32_t disp_get_resizable_flag();
// The native handle of the window the toolkit created last (main thread).
void disp_set_window_handle(uint64_t handle);
extern std::atomic<uint64_t> disp_window_handle;
// Set when another client destroyed the window: nothing is drawn any more, and the
// program ends through the exit sequence.
extern std::atomic<int32_t> disp_window_destroyed;
// A self re-arming redisplay timer of the toolkit; nothing registers it here (the
// window uses disp_on_timer).
void disp_redisplay_timer(int period);

// Test seam: when set, sees every key the hook hands to the key routines (code,
// 1 down or -1 up) and every other hook event, before it is handled.
extern void (*rt_window_event_observer)(int32_t event, int32_t value1, int32_t value2);

// The Unicode character an X keysym types, 0 when it types none: keypad, control,
// function, cursor, modifier and dead keys, and keysyms that name no character.
// Every keysym set is known (Latin-1 to 4, Greek, Cyrillic, technical, publishing,
// box drawing, ..., and the keysyms 0x01000000 + U, which are U).
uint32_t disp_keysym_to_unicode(uint32_t keysym);

// ---- Main thread, X11 ----
// Installs the hooks on the toolkit's display connection for the current window:
// the wire-to-event hook (close request, every key event, the focus loss, the
// window's destruction, exposure and the first pointer motion), detectable
// auto-repeat and the size hints.
void disp_install_window_hooks(int32_t width, int32_t height);
// The window's size hints for a client area of width x height: minimum = maximum
// unless the user may resize. Called before every resize the program makes.
void disp_apply_size_hints(int32_t width, int32_t height);
// Size hints that let the window cover the screen (before full screen in a window).
void disp_allow_full_screen_size();
// Pointer motion seen by the toolkit's motion callbacks. freeglut takes pointer
// events through XInput2 where the server has it, and then no core motion event
// reaches the hook: the mouse callbacks report motion here instead.
void disp_note_pointer_motion();
// True when raw mouse movement waits on its connection (any thread).
bool disp_raw_motion_waiting();
// Sends the main thread the event that ends its wait on the toolkit's connection
// (housekeeping thread); the hook then starts the window's timer again.
void disp_send_window_wake();
// Timer work: hands over keys the hook queued that are still waiting, registers raw
// mouse input after the first pointer motion, hands raw movement to the runtime and
// rebuilds the hook's key table after a keymap change.
// True when there was input (pointer motion or raw movement) since the last call, or
// when keys still wait for room in the BIOS buffer during a key wait.
bool disp_poll_window_hooks();
