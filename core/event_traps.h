// Event traps: the slot tables of ON STRIG, ON KEY and ON TIMER, and their dispatch
// on the program thread. The timer thread (core/startup.cpp) marks timers due here.
#pragma once

#include <atomic>
#include <cstdint>

// The head shared by the three slot kinds.
struct TrapHead {
    int32_t handler;       // handler id in the program's trap dispatch; 0 none
    int64_t handler_data;  // handed back to the dispatch with the id
    uint8_t state;         // 0 off, 1 on, 2 stop
};

struct TimerSlot {
    TrapHead head;
    std::atomic<uint8_t> pending;  // 0 none, 1 due, 2 running
    uint8_t in_use;
    double interval;               // seconds
    std::atomic<double> last;      // seconds on the millisecond clock; 0 restarts
};

struct KeySlot {
    TrapHead head;
    std::atomic<uint8_t> pending;  // remembered key presses
    int32_t key_code;              // KeyCode of the trap key
    int32_t alt_key_code;          // a second KeyCode for the same trap
    uint8_t scan_code;             // user-defined trap keys (slots 15 to 29)
    uint8_t shift_flags;
};

extern TimerSlot* rt_timer_slots;
extern std::atomic<int32_t> rt_timer_count;
extern KeySlot rt_key_slots[32];

// Static initialiser part: the trap tables (part of rt_init_event_tables).
void rt_init_trap_tables();

// Start-up step: key-trap defaults (F1 to F12 and the arrow keys with their keypad twins).
void rt_init_key_trap_defaults();
// Start-up step: timer slot 0, the plain ON TIMER, in use, off, nothing pending.
void rt_init_timer_slot0();

// Runs pending trap handlers; called by rt_check_events only.
void rt_dispatch_events();

// The timer thread's loop: marks due timers pending until the threads stop.
void rt_run_timer_loop();

// The compiled program's trap dispatch: runs handler `id` with its data.
void app_dispatch_trap(int32_t id, int64_t data);
