// Event traps: the slot tables, the ON STRIG/KEY/TIMER statements and their switches,
// timer-number allocation under the timer_table_lock hand-shake, the counting entries
// of other threads, the dispatch on the program thread and the timer thread's scan.
// Relies on the clock, the error words and the input-device table's controller
// count; the key-press routine (keyboard) decides which key slot a key matches.
//
// The timer thread writes a timer's `last` and moves `pending` from idle to due; the
// program thread writes everything else. A restart of the schedule (ON TIMER, TIMER
// OFF) stores `last` = 0 while the timer thread may be advancing `last`: the thread
// advances it with a compare-and-set and marks the timer through RT_TIMER_MARKING, so
// a restart is never overwritten and a timer restarted mid-mark never turns due.
#include "core/event_traps.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "core/checked.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/rounding.h"
#include "core/run_control.h"
#include "display/input_devices.h"
#include "platform/platform.h"

StrigSlot* rt_strig_slots;
KeySlot rt_key_slots[32];
TimerSlot* rt_timer_slots;
std::atomic<int32_t> rt_timer_count{0};
std::atomic<int32_t> rt_strig_busy{0};
std::atomic<int32_t> rt_key_busy{0};

namespace {

// Free timer numbers, reused last-released first. Program thread only.
int32_t* free_timers;
int32_t free_timer_count;
int32_t free_timer_capacity;

// calloc for a table of `count` records of `size` bytes; fatal 257 when it fails or
// the size cannot be represented.
void* alloc_table(int64_t count, int64_t size) {
    int64_t bytes;
    void* block = nullptr;
    if (rt_checked_mul(count, size, &bytes))
        block = calloc(static_cast<size_t>(count), static_cast<size_t>(size));
    if (!block) rt_raise_error(257);
    return block;
}

template <typename Slot>
Slot* new_slots(int64_t count) {
    auto* slots = static_cast<Slot*>(alloc_table(count, sizeof(Slot)));
    for (int64_t i = 0; i < count; ++i) new (&slots[i]) Slot{};
    return slots;
}

void flag_event() {
    run_control.event_flag.store(1);
    sys_wake_waits();
}

// One more remembered event, saturating rather than wrapping.
void count_up(std::atomic<int32_t>& pending) {
    int32_t seen = pending.load();
    while (seen < RT_TRAP_PENDING_MAX && !pending.compare_exchange_weak(seen, seen + 1)) {
    }
}

// One remembered event fewer; false when there was none.
bool count_down(std::atomic<int32_t>& pending) {
    int32_t seen = pending.load();
    while (seen > 0) {
        if (pending.compare_exchange_weak(seen, seen - 1)) return true;
    }
    return false;
}

// The counting rule of key and trigger slots.
bool count_trap(TrapHead& head, std::atomic<int32_t>& pending) {
    uint8_t state = head.state.load();
    if (state == RT_TRAP_OFF || head.handler.load() == 0) return false;
    if (state == RT_TRAP_ON)
        count_up(pending);
    else
        pending.store(1);
    flag_event();
    return true;
}

// ON, OFF and STOP on a key or trigger slot.
void switch_trap(TrapHead& head, std::atomic<int32_t>& pending, int32_t action) {
    switch (action) {
        case RT_ACTION_ON:
            head.state.store(RT_TRAP_ON);
            if (pending.load() != 0) run_control.event_flag.store(1);
            break;
        case RT_ACTION_OFF:
            head.state.store(RT_TRAP_OFF);
            pending.store(0);
            break;
        case RT_ACTION_STOP: {
            head.state.store(RT_TRAP_STOP);
            // At most one remembered event while stopped.
            int32_t seen = pending.load();
            while (seen > 1 && !pending.compare_exchange_weak(seen, 1)) {
            }
            break;
        }
        default:
            break;
    }
}

// A trigger slot chosen by n and device. Returns the slot, -1 after raising error 5,
// or -2 for a device above 256 or a button above 255 (accepted and ignored).
int32_t strig_slot_index(int32_t n, int32_t device, bool device_given) {
    if (n < 0 || n > 65535) {
        rt_raise_error(5);
        return -1;
    }
    if (!device_given) {
        device = 1;
        if (n & 2) {
            n -= 2;
            device = 2;
        }
    } else if (device < 1 || device > 65535) {
        rt_raise_error(5);
        return -1;
    }
    if (n & 1) {
        rt_raise_error(5);
        return -1;
    }
    if (device > 256 || n >= 1024) return -2;
    return n / 4 + 256 * (device - 1);
}

// A timer number that names an allocated slot, else error 5.
bool valid_timer(int32_t n) {
    if (n < 0 || n >= rt_timer_count.load() || !rt_timer_slots[n].in_use.load()) {
        rt_raise_error(5);
        return false;
    }
    return true;
}

// Clears a due mark (also one the timer thread is still making); a running handler
// keeps its mark.
void clear_due(TimerSlot& slot) {
    uint8_t seen = slot.pending.load();
    while ((seen == RT_TIMER_DUE || seen == RT_TIMER_MARKING) &&
           !slot.pending.compare_exchange_weak(seen, RT_TIMER_IDLE)) {
    }
}

// The schedule starts again at the timer thread's next pass. `last` first, then the
// due mark: a mark begun on the old schedule then either fails or is cleared.
void restart_schedule(TimerSlot& slot) {
    slot.last.store(0);
    clear_due(slot);
}

void push_free_timer(int32_t n) {
    if (free_timer_count >= free_timer_capacity) {
        int64_t capacity;
        if (!rt_checked_mul(free_timer_capacity, 2, &capacity) || capacity > INT32_MAX)
            rt_raise_error(257);
        auto* grown = static_cast<int32_t*>(alloc_table(capacity, sizeof(int32_t)));
        for (int32_t i = 0; i < free_timer_count; ++i) grown[i] = free_timers[i];
        free(free_timers);
        free_timers = grown;
        free_timer_capacity = static_cast<int32_t>(capacity);
    }
    free_timers[free_timer_count++] = n;
}

// Grows the timer table by one slot; the caller holds the hand-shake, so the timer
// thread holds no reference into the old table.
void grow_timer_table(int32_t count) {
    TimerSlot* grown = new_slots<TimerSlot>(static_cast<int64_t>(count) + 1);
    for (int32_t i = 0; i < count; ++i) {
        TimerSlot& from = rt_timer_slots[i];
        TimerSlot& to = grown[i];
        to.head.handler.store(from.head.handler.load());
        to.head.handler_data.store(from.head.handler_data.load());
        to.head.state.store(from.head.state.load());
        to.pending.store(from.pending.load());
        to.in_use.store(from.in_use.load());
        to.interval.store(from.interval.load());
        to.last.store(from.last.load());
    }
    TimerSlot* old = rt_timer_slots;
    rt_timer_slots = grown;
    free(old);
}

bool dispatch_blocked() {
    return error_state.in_handler.load() != 0;
}

void dispatch_keys() {
    if (dispatch_blocked()) return;
    for (int32_t i = 1; i <= 31; ++i) {
        KeySlot& slot = rt_key_slots[i];
        if (slot.head.handler.load() == 0 || slot.head.state.load() != RT_TRAP_ON ||
            rt_key_busy.load() != 0 || slot.pending.load() == 0)
            continue;
        rt_key_busy.store(1);
        count_down(slot.pending);
        app_dispatch_trap(slot.head.handler.load(), slot.head.handler_data.load());
        rt_key_busy.store(0);
        i = 0;  // one handler call per press: scan again from slot 1
    }
}

std::atomic<int32_t> timer_wake_word{0};

void dispatch_timers() {
    if (dispatch_blocked()) return;
    for (int32_t i = 0; i < rt_timer_count.load(); ++i) {
        // The handler may grow the table: index afresh rather than keep a reference.
        TimerSlot& slot = rt_timer_slots[i];
        uint8_t due = RT_TIMER_DUE;
        if (!slot.in_use.load() || slot.head.handler.load() == 0 ||
            slot.head.state.load() != RT_TRAP_ON ||
            !slot.pending.compare_exchange_strong(due, RT_TIMER_RUNNING))
            continue;
        app_dispatch_trap(slot.head.handler.load(), slot.head.handler_data.load());
        rt_timer_slots[i].pending.store(RT_TIMER_IDLE);
        rt_wake_timer_thread();  // the slot takes part in the scan again
        sys_sleep_wake.store(1);
    }
}

// Marks due timers pending. Returns false when the table hand-shake interrupted the
// scan (the caller starts the pass again); `wait_ms` gets the time to the next due.
bool scan_timers(double& wait_ms) {
    double now = static_cast<double>(sys_get_ticks_ms()) * 0.001;
    int32_t count = rt_timer_count.load();
    for (int32_t i = 0; i < count; ++i) {
        TimerSlot& slot = rt_timer_slots[i];
        if (slot.in_use.load() && slot.head.handler.load() != 0 &&
            slot.head.state.load() != RT_TRAP_OFF && slot.pending.load() == RT_TIMER_IDLE) {
            double interval = slot.interval.load();
            double last = slot.last.load();
            if (last == 0) {
                // First pass after ON TIMER or TIMER OFF: start the schedule. This is
                // not tied to being due: the clock counts from the process start, so
                // a timer armed within its first interval would otherwise start late.
                // (A start at clock 0 stays 0 and starts again on the next pass.)
                slot.last.compare_exchange_strong(last, now);
            } else if (now - last > interval) {
                double next = last + interval;
                // Fallen behind by a whole interval: fire once and restart from now.
                if (std::fabs(now - next) >= interval) next = now;
                uint8_t idle = RT_TIMER_IDLE;
                if (slot.pending.compare_exchange_strong(idle, RT_TIMER_MARKING)) {
                    uint8_t marking = RT_TIMER_MARKING;
                    if (!slot.last.compare_exchange_strong(last, next)) {
                        // The program restarted the schedule meanwhile.
                        slot.pending.compare_exchange_strong(marking, RT_TIMER_IDLE);
                    } else if (slot.pending.compare_exchange_strong(marking, RT_TIMER_DUE)) {
                        flag_event();
                    }
                }
            }
            double due_in = (slot.last.load() + interval - now) * 1000.0;
            if (due_in < wait_ms) wait_ms = due_in;
        }
        if (run_control.timer_table_lock.load() == 1) return false;
    }
    return true;
}

}  // namespace

void rt_init_trap_tables() {
    rt_strig_slots = new_slots<StrigSlot>(RT_STRIG_SLOTS);
    rt_timer_slots = new_slots<TimerSlot>(1);
    rt_timer_count.store(1);
    free_timer_capacity = 8;
    free_timer_count = 0;
    free_timers = static_cast<int32_t*>(alloc_table(free_timer_capacity, sizeof(int32_t)));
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
    slot.head.handler.store(0);
    slot.head.handler_data.store(0);
    slot.head.state.store(RT_TRAP_OFF);
    slot.pending.store(RT_TIMER_IDLE);
    slot.in_use.store(1);
}

void rt_reset_timer_table() {
    TimerSlot* old = rt_timer_slots;
    rt_timer_slots = new_slots<TimerSlot>(1);
    rt_timer_count.store(1);
    free(old);
    free_timer_count = 0;
    rt_init_timer_slot0();
}

void basic_on_strig_gosub(int32_t n, int32_t device, int32_t device_given, int32_t handler,
                          int64_t data) {
    if (rt_error_pending()) return;
    int32_t index = strig_slot_index(n, device, device_given != 0);
    if (index < 0) return;
    StrigSlot& slot = rt_strig_slots[index];
    slot.pending.store(0);
    slot.head.handler_data.store(data);
    slot.head.handler.store(handler);
    if (joy_device_count() == 0) joy_enumerate_devices();
}

void basic_strig_state(int32_t n, int32_t device, int32_t action, int32_t given) {
    if (rt_error_pending()) return;
    if (given == 0) {
        for (int32_t i = 0; i < RT_STRIG_SLOTS; ++i)
            switch_trap(rt_strig_slots[i].head, rt_strig_slots[i].pending, action);
        return;
    }
    int32_t index = strig_slot_index(n, device, (given & 2) != 0);
    if (index < 0) return;
    switch_trap(rt_strig_slots[index].head, rt_strig_slots[index].pending, action);
}

void basic_on_key_gosub(int32_t n, int32_t handler, int64_t data) {
    if (rt_error_pending()) return;
    if (n < 1 || n > 31) {
        rt_raise_error(5);
        return;
    }
    KeySlot& slot = rt_key_slots[n];
    slot.pending.store(0);
    slot.head.handler_data.store(data);
    slot.head.handler.store(handler);
}

void basic_key_state(int32_t n, int32_t action) {
    if (rt_error_pending()) return;
    if (n < 0 || n > 31) {
        rt_raise_error(5);
        return;
    }
    int32_t first = n == 0 ? 0 : n;
    int32_t last = n == 0 ? 31 : n;
    for (int32_t i = first; i <= last; ++i)
        switch_trap(rt_key_slots[i].head, rt_key_slots[i].pending, action);
}

int32_t rt_alloc_timer() {
    if (rt_error_pending()) return 0;
    int32_t number;
    if (free_timer_count > 0) {
        number = free_timers[--free_timer_count];
    } else {
        // Once the threads are being stopped the timer thread may have ended and
        // would never answer: give up rather than wait for ever.
        if (!rt_handshake_request(run_control.timer_table_lock, 0, rt_wake_timer_thread)) return 0;
        number = rt_timer_count.load();
        grow_timer_table(number);
        rt_handshake_release(run_control.timer_table_lock);
        rt_timer_slots[number].pending.store(RT_TIMER_IDLE);
    }
    TimerSlot& slot = rt_timer_slots[number];
    slot.head.state.store(RT_TRAP_OFF);
    slot.head.handler.store(0);
    slot.in_use.store(1);
    // The new slot is complete before the timer thread can count it.
    if (number == rt_timer_count.load()) rt_timer_count.fetch_add(1);
    rt_wake_timer_thread();
    return number;
}

void rt_release_timer(int32_t n) {
    if (rt_error_pending()) return;
    // Only an allocated numbered timer: releasing a number twice would hand it out
    // twice, and timer 0 is never released.
    if (n < 1) {
        rt_raise_error(5);
        return;
    }
    if (!valid_timer(n)) return;
    TimerSlot& slot = rt_timer_slots[n];
    slot.in_use.store(0);
    slot.head.handler.store(0);
    push_free_timer(n);
    rt_wake_timer_thread();
}

void basic_on_timer_gosub(int32_t n, double seconds, int32_t handler, int64_t data) {
    if (rt_error_pending()) return;
    if (!valid_timer(n)) return;
    TimerSlot& slot = rt_timer_slots[n];
    clear_due(slot);
    slot.interval.store(seconds);
    slot.head.handler_data.store(data);
    restart_schedule(slot);
    slot.head.handler.store(handler);
    rt_wake_timer_thread();
}

void basic_timer_state(int32_t n, int32_t action, int32_t n_given) {
    if (rt_error_pending()) return;
    if (!n_given) n = 0;
    if (!valid_timer(n)) return;
    TimerSlot& slot = rt_timer_slots[n];
    switch (action) {
        case RT_ACTION_ON:
            slot.head.state.store(RT_TRAP_ON);
            if (slot.pending.load() == RT_TIMER_DUE) run_control.event_flag.store(1);
            break;
        case RT_ACTION_OFF:
            slot.head.state.store(RT_TRAP_OFF);
            restart_schedule(slot);
            break;
        case RT_ACTION_STOP:
            // The timer keeps its schedule and is still marked due, once.
            slot.head.state.store(RT_TRAP_STOP);
            break;
        case RT_ACTION_FREE:
            if (n == 0) {
                rt_raise_error(5);
                return;
            }
            slot.head.state.store(RT_TRAP_OFF);
            clear_due(slot);
            rt_release_timer(n);
            break;
        default:
            break;
    }
    rt_wake_timer_thread();
}

bool rt_count_key_trap(int32_t slot) {
    if (slot < 1 || slot > 31) return false;
    return count_trap(rt_key_slots[slot].head, rt_key_slots[slot].pending);
}

bool rt_count_strig_trap(int32_t controller, int32_t button) {
    if (controller < 0 || controller > 255 || button < 0 || button > 255) return false;
    StrigSlot& slot = rt_strig_slots[button + 256 * controller];
    return count_trap(slot.head, slot.pending);
}

void rt_dispatch_strig_traps(int32_t controllers) {
    if (dispatch_blocked()) return;
    int32_t slots = (controllers < 0 ? 0 : controllers > 256 ? 256 : controllers) * 256;
    for (int32_t i = 0; i < slots; ++i) {
        StrigSlot& slot = rt_strig_slots[i];
        if (slot.head.handler.load() == 0 || slot.head.state.load() != RT_TRAP_ON ||
            rt_strig_busy.load() != 0 || slot.pending.load() == 0)
            continue;
        rt_strig_busy.store(1);
        count_down(slot.pending);
        app_dispatch_trap(slot.head.handler.load(), slot.head.handler_data.load());
        rt_strig_busy.store(0);
        i = -1;  // start the scan again until a full scan runs nothing
    }
}

// A program that arms no trap needs no dispatch of its own: this default runs
// nothing, and a program's own dispatch takes its place at link time.
__attribute__((weak)) void app_dispatch_trap(int32_t, int64_t) {}

void rt_dispatch_events() {
    rt_dispatch_strig_traps(joy_controller_count());
    dispatch_keys();
    dispatch_timers();
}

void rt_wake_timer_thread() {
    timer_wake_word.fetch_add(1);
    plat_wake_word(timer_wake_word);
}

void rt_run_timer_loop() {
    // With no timer running the thread sleeps long: every change of a timer wakes it.
    constexpr double kIdleSleepMs = kSysWaitStepMs;
    while (!rt_stopping()) {
        if (run_control.timer_table_lock.load() == 1) run_control.timer_table_lock.store(2);
        if (run_control.timer_table_lock.load() != 0) {
            // Hold still while the program thread changes the table.
            sys_sleep_ms(0);
            continue;
        }
        int32_t seen = timer_wake_word.load();
        double wait_ms = kIdleSleepMs;
        if (!scan_timers(wait_ms)) continue;
        // Sleep toward the earliest due timer, in 1 ms steps once it is close: a
        // sleep, never a spin, with millisecond resolution kept.
        int32_t sleep_ms = 1;
        if (wait_ms > 5.0) sleep_ms = num_round_double_to_long(std::floor(wait_ms)) - 4;
        plat_wait_word(timer_wake_word, seen, sleep_ms);
    }
    run_control.threads_done.fetch_or(2);
}
