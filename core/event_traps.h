// Event traps: the slot tables of ON STRIG, ON KEY and ON TIMER, the statements that
// arm, switch and free them, timer-number allocation, the counting entries that other
// threads call when an event happens, and the dispatch of handlers on the program
// thread. The timer thread (started by core/startup.cpp) runs rt_run_timer_loop.
#pragma once

#include <atomic>
#include <cstdint>

// A slot's state.
constexpr uint8_t RT_TRAP_OFF = 0;   // no events counted
constexpr uint8_t RT_TRAP_ON = 1;    // events counted and handled
constexpr uint8_t RT_TRAP_STOP = 2;  // events remembered (one), handled after ON

// The action numbers of the switching statements.
constexpr int32_t RT_ACTION_ON = 1;
constexpr int32_t RT_ACTION_OFF = 2;
constexpr int32_t RT_ACTION_STOP = 3;
constexpr int32_t RT_ACTION_FREE = 4;  // timers only

// A timer's `pending`.
constexpr uint8_t RT_TIMER_IDLE = 0;
constexpr uint8_t RT_TIMER_DUE = 1;
constexpr uint8_t RT_TIMER_RUNNING = 2;
// The timer thread is marking the timer due; it becomes due only if the program did
// not restart the schedule meanwhile (the program clears this value like a due one).
constexpr uint8_t RT_TIMER_MARKING = 3;

// The head shared by the three slot kinds. Every field is read by another thread
// (the timer thread, or the thread that counts key presses), so each is atomic.
struct TrapHead {
    std::atomic<int32_t> handler;       // handler id in the program's trap dispatch; 0 none
    std::atomic<int64_t> handler_data;  // handed back to the dispatch with the id
    std::atomic<uint8_t> state;         // RT_TRAP_OFF, RT_TRAP_ON or RT_TRAP_STOP
};

// Remembered events of a key or trigger slot: counted up by the thread that delivers
// the event, down by the dispatch; saturates at this value instead of wrapping.
constexpr int32_t RT_TRAP_PENDING_MAX = INT32_MAX;

struct StrigSlot {
    TrapHead head;
    std::atomic<int32_t> pending;  // remembered triggers
};

struct KeySlot {
    TrapHead head;
    std::atomic<int32_t> pending;  // remembered key presses
    int32_t key_code;              // KeyCode of the trap key
    int32_t alt_key_code;          // a second KeyCode for the same trap
    uint8_t scan_code;             // user-defined trap keys (slots 15 to 29)
    uint8_t shift_flags;
};

struct TimerSlot {
    TrapHead head;
    std::atomic<uint8_t> pending;  // RT_TIMER_IDLE, _DUE, _RUNNING or _MARKING
    std::atomic<uint8_t> in_use;
    std::atomic<double> interval;  // seconds
    std::atomic<double> last;      // seconds on the millisecond clock; 0 restarts
};

// 256 devices x 256 buttons: slot = button + 256 x (device - 1).
constexpr int32_t RT_STRIG_SLOTS = 65536;

extern StrigSlot* rt_strig_slots;
extern KeySlot rt_key_slots[32];
// The timer table: its pointer changes only under the timer_table_lock hand-shake.
extern TimerSlot* rt_timer_slots;
extern std::atomic<int32_t> rt_timer_count;
// 1 while a trigger handler or a key handler runs.
extern std::atomic<int32_t> rt_strig_busy;
extern std::atomic<int32_t> rt_key_busy;

// Static initialiser part: the trap tables (part of rt_init_event_tables).
void rt_init_trap_tables();

// Start-up step: key-trap defaults (F1 to F12 and the arrow keys with their keypad twins).
void rt_init_key_trap_defaults();
// Start-up step: timer slot 0, the plain ON TIMER, in use, off, nothing pending.
void rt_init_timer_slot0();
// The timer table as start-up leaves it: timer 0 only, no free numbers. Only while
// the timer thread is not running (a test that starts from a clean table).
void rt_reset_timer_table();

// ON STRIG(n[, device]) GOSUB handler.
void basic_on_strig_gosub(int32_t n, int32_t device, int32_t device_given, int32_t handler,
                          int64_t data);
// STRIG(n[, device]) ON/OFF/STOP; `given` bit 0: n, bit 1: device; 0: every slot.
void basic_strig_state(int32_t n, int32_t device, int32_t action, int32_t given);
// ON KEY(n) GOSUB handler, n 1 to 31.
void basic_on_key_gosub(int32_t n, int32_t handler, int64_t data);
// KEY(n) ON/OFF/STOP, n 0 to 31; 0 switches slots 0 to 31.
void basic_key_state(int32_t n, int32_t action);

// A free timer number for a new numbered timer (0 while an error is pending, or when
// the threads are being stopped and the table cannot be grown).
int32_t rt_alloc_timer();
// Gives timer number n back; it is the next one allocated.
void rt_release_timer(int32_t n);
// ON TIMER([n,] seconds) GOSUB handler; the plain form passes n = 0.
void basic_on_timer_gosub(int32_t n, double seconds, int32_t handler, int64_t data);
// TIMER[(n)] ON/OFF/STOP/FREE; without n timer 0.
void basic_timer_state(int32_t n, int32_t action, int32_t n_given);

// Counting entries, called in the thread that delivers the event. A slot that is on
// or stopped and has a handler remembers the event (on: one more; stop: one) and
// flags it for the program thread; true when the event was taken by the trap (a
// trapped key is then not queued as a key).
// Key slot 1 to 31, as matched by the key-press routine.
bool rt_count_key_trap(int32_t slot);
// Controller `controller` (0 for the first controller-type input device, the
// numbering of the dispatch), button 0 to 255.
bool rt_count_strig_trap(int32_t controller, int32_t button);

// Runs pending trap handlers; called by rt_check_events only.
void rt_dispatch_events();
// The trigger section of that dispatch for `controllers` controller-type input
// devices; rt_dispatch_events passes the input-device table's number.
void rt_dispatch_strig_traps(int32_t controllers);

// Ends the timer thread's sleep at once: every change of a timer calls it, so that
// the thread can sleep long while no timer runs.
void rt_wake_timer_thread();

// The timer thread's loop: marks due timers pending until the threads stop.
void rt_run_timer_loop();

// The compiled program's trap dispatch: runs handler `id` with its data.
void app_dispatch_trap(int32_t id, int64_t data);
