// The millisecond clock and the time-of-day reckoning shared by TIMER and the
// emulated BIOS tick count; DATE$ and TIME$ texts; SLEEP, the delay statement and
// the loop-rate limiter. The waits sleep in steps of at most 1 s on a word that
// sys_wake_waits can end early, and run the event check (traps, errors, parking)
// between their sleeps. Relies on the error and run-control words and on the
// platform's clock, calendar and word-sleep.
#include "core/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "core/rounding.h"
#include "core/run_control.h"
#include "core/strings.h"
#include "display/keyboard.h"
#include "platform/platform.h"

std::atomic<int32_t> sys_sleep_wake{0};

namespace {

// The clock reads from the first call on, so every thread sees one time base.
const int64_t clock_origin_ms = plat_monotonic_ms();

// -1: the monotonic clock runs; otherwise the reading fixed by a test.
std::atomic<int64_t> fixed_clock_ms{-1};

// Counts calls of sys_wake_waits; a wait sleeps on it.
std::atomic<int32_t> wait_wake_word{0};
// 1 while a thread sleeps in sys_sleep_unless_woken; the count of such sleeps that
// ended.
std::atomic<int32_t> wait_asleep{0};
std::atomic<int32_t> wait_leaves{0};
// Moves on when such a sleep begins or ends and when something is asked of the
// housekeeping thread; that thread's sleep between passes sleeps on it.
std::atomic<int32_t> housekeeping_word{0};
// sys_program_quiet's words: 1 while the program thread sleeps in a wait; the count
// of those sleeps' ends and of page writes made elsewhere.
std::atomic<int32_t> program_asleep{0};
std::atomic<int32_t> program_wakes{0};
// Keys the program thread has taken, and (program thread only) the count its last
// sleep saw.
std::atomic<int32_t> keys_taken{0};
int32_t keys_taken_at_sleep = 0;

// The loop-rate limiter's due time in milliseconds on the clock; 0 before first use.
// Program thread only.
double limiter_due_ms = 0;

// The longest single sleep of a wait (kSysWaitStepMs), in the 64-bit milliseconds
// the waits count in. Everything that can end or interrupt a wait wakes it at once: a
// key press, a trap counted or a timer due (the event flag), an error raised by
// another thread, the pause keys and a stop request all call sys_wake_waits.
constexpr int64_t kWaitStepMs = kSysWaitStepMs;

// Sleeps up to `ms` milliseconds; ends early when sys_wake_waits is called, when
// an event is flagged for the program thread, when the threads are being stopped,
// or when `also_end` (if given) is set. Callers re-read the clock afterwards.
// Around every sleep of the program thread's waits. Everything written before the
// sleep is seen by a thread that sees `asleep`; the count moves on before anything
// is written after it, and only after `asleep` is cleared, so that a reader that
// takes the new count cannot still see the ending sleep's `asleep`.
// The sleep wakes the housekeeping thread when a key was taken since the last one
// (the answer drawn to it is complete now), and always when `page_complete` says so.
void enter_program_sleep(bool page_complete) {
    program_asleep.store(1);
    int32_t taken = keys_taken.load(std::memory_order_relaxed);
    bool key_taken = taken != keys_taken_at_sleep;
    keys_taken_at_sleep = taken;
    if (key_taken || page_complete) sys_wake_housekeeping();
}
void leave_program_sleep() {
    program_asleep.store(0);
    program_wakes.fetch_add(1);
}

void wait_sleep(int64_t ms, const std::atomic<int32_t>* also_end) {
    int32_t seen = wait_wake_word.load();
    // The flag may ask only for the end of the statement that this wait is inside
    // (core/errors.h): nothing to run for that, and it stays set until that end.
    int32_t flag = run_control.event_flag.load();
    if ((flag != 0 && flag != RT_EVENT_STATEMENT_END) || rt_stopping()) return;
    if (also_end && also_end->load() != 0) return;
    enter_program_sleep(false);
    plat_wait_word(wait_wake_word, seen, static_cast<int>(std::clamp<int64_t>(ms, 1, kWaitStepMs)));
    leave_program_sleep();
}

// Whole milliseconds still to wait, rounded up: a wait that wakes a fraction of a
// millisecond early would end (or, in the limiter, return) before its due time.
int64_t remaining_ms(long double wait, long double elapsed) {
    int64_t rest = num_round_extended_to_quad(ceill(wait - elapsed));
    return rest < 1 ? 1 : rest;
}

int32_t write_two_digits(char* out, int32_t value) {
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
    return 2;
}

}  // namespace

int64_t sys_get_ticks_ms() {
    int64_t fixed = fixed_clock_ms.load(std::memory_order_relaxed);
    if (fixed >= 0) return fixed;
    return plat_monotonic_ms() - clock_origin_ms;
}

void sys_fix_clock_for_test(int64_t ms) {
    fixed_clock_ms.store(ms < 0 ? -1 : ms);
    // A jump of the test clock is noticed at once, as the passing of real time ends
    // a wait's sleep: the waits read the clock again.
    sys_wake_waits();
}

void sys_sleep_ms(int32_t ms) {
    plat_sleep_ms(ms);
}

uint32_t sys_ms_of_day(int64_t now_ms) {
    constexpr int64_t kDayMs = 86400000;
    int64_t t = (now_ms - sys_clock_base_ms.load() + sys_clock_midnight_ms.load()) % kDayMs;
    if (t < 0) t += kDayMs;
    return static_cast<uint32_t>(t);
}

uint32_t sys_bios_ticks(int64_t now_ms) {
    // 18.2 ticks a second: t x 0.0182 truncated, computed exactly in integers.
    return static_cast<uint32_t>(static_cast<uint64_t>(sys_ms_of_day(now_ms)) * 182 / 10000);
}

void sys_store_bios_ticks(int64_t now_ms) {
    uint32_t ticks = sys_bios_ticks(now_ms);
    mem_shared_byte(&mem_conventional[0x46C]).store(static_cast<uint8_t>(ticks));
    mem_shared_byte(&mem_conventional[0x46D]).store(static_cast<uint8_t>(ticks >> 8));
    mem_shared_byte(&mem_conventional[0x46E]).store(static_cast<uint8_t>(ticks >> 16));
}

void sys_wake_waits() {
    wait_wake_word.fetch_add(1);
    plat_wake_word(wait_wake_word);
}

int32_t sys_wake_count() {
    return wait_wake_word.load();
}

void sys_sleep_unless_woken(int32_t seen, int32_t ms) {
    if (rt_stopping()) return;
    // Everything the waiting thread wrote is seen before the mark that it sleeps.
    wait_asleep.store(1);
    // The page is complete now: the housekeeping thread shows it at once.
    enter_program_sleep(true);
    plat_wait_word(wait_wake_word, seen, ms < 1 ? 1 : ms);
    leave_program_sleep();
    wait_asleep.store(0);
    sys_store_bios_ticks(sys_get_ticks_ms());
    sys_end_sleep_while_asleep();
}

void sys_end_sleep_while_asleep() {
    wait_leaves.fetch_add(1);
    sys_wake_housekeeping();
}

void sys_wake_housekeeping() {
    housekeeping_word.fetch_add(1);
    plat_wake_word(housekeeping_word);
}

int32_t sys_housekeeping_wake_count() {
    return housekeeping_word.load();
}

void sys_sleep_housekeeping(int32_t seen, int32_t ms) {
    plat_wait_word(housekeeping_word, seen, ms < 1 ? 1 : ms);
}

void sys_sleep_while_asleep(int32_t leaves, int32_t ms) {
    int64_t end = plat_monotonic_ms() + (ms < 1 ? 1 : ms);
    for (;;) {
        int32_t seen = housekeeping_word.load();
        int64_t rest = end - plat_monotonic_ms();
        if (wait_leaves.load() != leaves || rest <= 0) return;
        plat_wait_word(housekeeping_word, seen, static_cast<int>(rest));
    }
}

SysWaitState sys_wait_state() {
    // The count first: a sleep that ends after it was read shows in the count, so a
    // caller that sees `asleep` cannot miss an end (and what the thread wrote after
    // it) between the two loads.
    int32_t leaves = wait_leaves.load();
    return SysWaitState{wait_asleep.load() != 0, leaves};
}

SysProgramQuiet sys_program_quiet() {
    // The count first: a sleep that ends after it was read, and whatever the thread
    // then wrote, shows in the count the next look reads.
    int32_t wakes = program_wakes.load();
    return SysProgramQuiet{program_asleep.load() != 0, wakes};
}

void sys_note_page_write_elsewhere() {
    program_wakes.fetch_add(1);
}

void sys_note_key_taken() {
    keys_taken.fetch_add(1);
}

int32_t sys_keys_taken() {
    return keys_taken.load();
}

double basic_timer_fn(double accuracy, int32_t accuracy_given) {
    if (rt_error_pending()) return 0;
    // Evaluated in extended precision, as the program evaluates its expressions.
    long double steps = 18.2L;
    if (accuracy_given) {
        // NaN and infinity would give NaN or 0/0 below: refused like 0.
        if (!(accuracy > 0) || !std::isfinite(accuracy)) {
            rt_raise_error(5);
            return 0;
        }
        steps = 1.0L / accuracy;
    }
    long double seconds = static_cast<double>(sys_ms_of_day(sys_get_ticks_ms())) / 1000.0;
    long double scaled = seconds * steps;
    // A step finer than the rounding can represent leaves the seconds as they are,
    // rather than the out-of-range result of the integer rounding.
    long double result = fabsl(scaled) < 0x1p62L
                             ? static_cast<long double>(num_round_extended_to_quad(scaled)) / steps
                             : seconds;
    if (!accuracy_given) return static_cast<float>(result);
    return static_cast<double>(result);
}

int32_t sys_date_text_at(int64_t calendar_seconds, char out[10]) {
    PlatLocalTime local;
    if (!plat_local_time(calendar_seconds, &local) || local.year < 0 || local.year > 9999) {
        rt_raise_error(5);
        return 0;
    }
    write_two_digits(out, local.month);
    out[2] = '-';
    write_two_digits(out + 3, local.day);
    out[5] = '-';
    write_two_digits(out + 6, local.year / 100);
    write_two_digits(out + 8, local.year % 100);
    return 10;
}

int32_t sys_time_text_at(int64_t calendar_seconds, char out[8]) {
    PlatLocalTime local;
    if (!plat_local_time(calendar_seconds, &local)) {
        rt_raise_error(5);
        return 0;
    }
    write_two_digits(out, local.hour);
    out[2] = ':';
    write_two_digits(out + 3, local.minute);
    out[5] = ':';
    write_two_digits(out + 6, local.second);
    return 8;
}

int32_t sys_date_text(char out[10]) {
    int64_t now = plat_calendar_seconds();
    if (now < 0) {
        rt_raise_error(5);
        return 0;
    }
    return sys_date_text_at(now, out);
}

int32_t sys_time_text(char out[8]) {
    int64_t now = plat_calendar_seconds();
    if (now < 0) {
        rt_raise_error(5);
        return 0;
    }
    return sys_time_text_at(now, out);
}

int32_t basic_date_str() {
    return rt_get_pending_error();
}
int32_t basic_time_str() {
    return rt_get_pending_error();
}

namespace {
void sleep_until_woken(int64_t wait) {
    int64_t start = sys_get_ticks_ms();
    for (;;) {
        rt_check_events(0);
        if (sys_sleep_wake.load() != 0 || rt_stopping()) return;
        if (wait <= 0) {
            wait_sleep(kWaitStepMs, &sys_sleep_wake);
            continue;
        }
        int64_t now = sys_get_ticks_ms();
        if (now < start) return;
        int64_t elapsed = now - start;
        if (elapsed >= wait) return;
        // Also the last stretch loops once more: a wake during it is an event to run,
        // not the end of the wait.
        wait_sleep(std::min(wait - elapsed, kWaitStepMs), &sys_sleep_wake);
    }
}
}  // namespace

void basic_sleep(int32_t seconds, int32_t seconds_given) {
    if (rt_error_pending()) return;
    // A wake from before the start does not end this SLEEP. It may belong to a SLEEP
    // that this one interrupts, from a trap handler: the key that ran the handler, or
    // one pressed while the handler ran before its SLEEP. That SLEEP ends on it once
    // the handler returns, so the wake is given back at the end; a wake during this
    // SLEEP stays set for it too.
    // Keys that the window thread still holds back for room in the key buffer were
    // typed before this SLEEP: they go over first (what does not fit is dropped, as
    // it would be once the program no longer reads keys), so that their presses do
    // not end it.
    kbd_hand_over_held_keys();
    int32_t earlier_wake = sys_sleep_wake.exchange(0);
    // In 64 bits: from 2,147,484 seconds on the product no longer fits 32 bits, and a
    // wrapped negative wait would turn into a wait for a key.
    sleep_until_woken(seconds_given ? static_cast<int64_t>(seconds) * 1000 : 0);
    if (earlier_wake != 0) sys_sleep_wake.store(1);
}

void sys_wait_seconds(double seconds) {
    if (rt_error_pending()) return;
    int64_t start = sys_get_ticks_ms();
    if (!(seconds >= 0 && seconds <= 2147483.647)) {  // NaN is refused too
        rt_raise_error(5);
        return;
    }
    long double wait = static_cast<long double>(seconds) * 1000;
    int64_t counted = 0;  // elapsed at the previous reading
    for (;;) {
        int64_t elapsed = sys_get_ticks_ms() - start;
        if (elapsed < 0) {
            // The clock went back: keep what had elapsed up to the previous reading.
            start -= counted - elapsed;
            elapsed = counted;
        }
        counted = elapsed;
        if (elapsed >= wait) return;
        wait_sleep(std::min(remaining_ms(wait, elapsed), kWaitStepMs), nullptr);
        rt_check_events(0);
        if (rt_stopping()) return;
    }
}

void sys_limit_rate(double rate) {
    if (rt_error_pending()) return;
    if (!(rate > 0)) {  // NaN is refused too
        rt_raise_error(5);
        return;
    }
    long double period = 1000.0L / rate;
    if (period > 60000) {
        rt_raise_error(5);
        return;
    }
    for (;;) {
        double now = static_cast<double>(sys_get_ticks_ms());
        if (limiter_due_ms == 0 || limiter_due_ms > now) {
            // First use, or the clock went back: start the schedule here.
            limiter_due_ms = now;
            return;
        }
        long double elapsed = now - limiter_due_ms;
        if (elapsed >= period) {
            // Late by more than 16 ms: no burst of catching up, start again from now.
            if (elapsed > period + 16)
                limiter_due_ms = now;
            else
                limiter_due_ms = static_cast<double>(limiter_due_ms + period);
            return;
        }
        int64_t rest = remaining_ms(period, elapsed);
        wait_sleep(std::min(rest, kWaitStepMs), nullptr);
        if (rest <= kWaitStepMs && sys_get_ticks_ms() >= limiter_due_ms + period) {
            // Slept the rest in full (rounded up, so the next call finds the new due
            // time reached, not still ahead, and does not return at once).
            limiter_due_ms = static_cast<double>(limiter_due_ms + period);
            return;
        }
        rt_check_events(0);
        if (rt_stopping()) return;
    }
}

namespace {
BasicString* text_as_temporary(const char* text, int32_t length) {
    BasicString* result = bstr_new(length, 1);
    if (length > 0) memcpy(result->text, text, static_cast<size_t>(length));
    return result;
}
}  // namespace

BasicString* basic_date_str_fn() {
    char text[10];
    return text_as_temporary(text, sys_date_text(text));
}

BasicString* basic_time_str_fn() {
    char text[8];
    return text_as_temporary(text, sys_time_text(text));
}
