// Event traps: the slot tables and the timer thread's scan of them. The statements
// that arm and switch traps, and the dispatch of handlers, build on these tables.
#include "core/event_traps.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "core/clock.h"
#include "core/errors.h"
#include "core/run_control.h"

TimerSlot* rt_timer_slots;
std::atomic<int32_t> rt_timer_count{0};
KeySlot rt_key_slots[32];

void rt_init_trap_tables() {
    rt_timer_slots = static_cast<TimerSlot*>(calloc(1, sizeof(TimerSlot)));
    if (!rt_timer_slots) rt_raise_error(257);
    new (rt_timer_slots) TimerSlot{};
    rt_timer_count.store(1);
}

void rt_init_key_trap_defaults() {
    for (int slot = 1; slot <= 10; ++slot) rt_key_slots[slot].key_code = (0x3B + slot - 1) << 8;
    struct Arrow {
        int slot, key, keypad;
    };
    // The second code of each arrow is its keypad twin with Num Lock on.
    constexpr Arrow kArrows[] = {
        {11, 0x4800, 100264}, {12, 0x4B00, 100260}, {13, 0x4D00, 100262}, {14, 0x5000, 100258}};
    for (const Arrow& a : kArrows) {
        rt_key_slots[a.slot].key_code = a.key;
        rt_key_slots[a.slot].alt_key_code = a.keypad;
    }
    rt_key_slots[30].key_code = 0x8500;
    rt_key_slots[31].key_code = 0x8600;
}

void rt_init_timer_slot0() {
    TimerSlot& slot = rt_timer_slots[0];
    slot.in_use = 1;
    slot.head = TrapHead{};
    slot.pending.store(0);
}

// Placeholder until the trap statements exist: no statement can arm a trap yet, so
// there is never a handler to run.
void rt_dispatch_events() {}

namespace {

// Marks due timers pending. Returns false when the table hand-shake interrupted the
// scan (the caller starts the pass again); `wait_ms` gets the time to the next due.
bool scan_timers(double& wait_ms) {
    double now = static_cast<double>(sys_get_ticks_ms()) * 0.001;
    int32_t count = rt_timer_count.load();
    for (int32_t i = 0; i < count; ++i) {
        TimerSlot& slot = rt_timer_slots[i];
        if (slot.in_use && slot.head.handler != 0 && slot.head.state != 0 &&
            slot.pending.load() == 0) {
            double last = slot.last.load();
            if (now - last > slot.interval) {
                if (last == 0) {
                    // First pass after ON TIMER or TIMER OFF: start the schedule.
                    slot.last.store(now);
                } else {
                    last += slot.interval;
                    // Fallen behind by a whole interval: fire once and restart from now.
                    if (std::fabs(now - last) >= slot.interval) last = now;
                    slot.last.store(last);
                    slot.pending.store(1);
                    run_control.event_flag.store(1);
                }
            }
            double due_in = (slot.last.load() + slot.interval - now) * 1000.0;
            if (due_in < wait_ms) wait_ms = due_in;
        }
        if (run_control.timer_table_lock.load() == 1) return false;
    }
    return true;
}

}  // namespace

void rt_run_timer_loop() {
    while (!rt_stopping()) {
        if (run_control.timer_table_lock.load() == 1) run_control.timer_table_lock.store(2);
        if (run_control.timer_table_lock.load() != 0) {
            // Hold still while the program thread changes the table.
            sys_sleep_ms(0);
            continue;
        }
        // With no timer running a longer sleep costs nothing (the first pass over a
        // new timer only starts its schedule) and keeps an idle program idle.
        double wait_ms = 20.0;
        if (!scan_timers(wait_ms)) continue;
        // Sleep toward the earliest due timer, in 1 ms steps once it is close: a
        // sleep, never a spin, with millisecond resolution kept.
        int32_t sleep_ms = 1;
        if (wait_ms >= 20.0) {
            sleep_ms = 20;
        } else if (wait_ms > 5.0) {
            sleep_ms = static_cast<int32_t>(wait_ms) - 4;  // wake a little early
        }
        sys_sleep_ms(sleep_ms);
    }
    run_control.threads_done.fetch_or(2);
}
