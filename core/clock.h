// The runtime's one time base: a 64-bit count of milliseconds on the monotonic
// clock, and the time of day derived from it and the start-up second. On top of it:
// TIMER, the DATE$ and TIME$ texts, SLEEP, the delay statement and the loop-rate
// limiter, and the interruptible sleep that every runtime wait uses.
#pragma once

#include <atomic>
#include <cstdint>

// Milliseconds since an arbitrary fixed point; every thread reads it.
int64_t sys_get_ticks_ms();

// Test hook: while `ms` is 0 or more, sys_get_ticks_ms returns exactly `ms`; a
// negative value lets the monotonic clock run again.
void sys_fix_clock_for_test(int64_t ms);

// Sleeps the calling thread (0 yields).
void sys_sleep_ms(int32_t ms);

// Milliseconds since local midnight at clock reading `now_ms`, reckoned from the
// time of day noted at start-up; wraps to 0 at each midnight. Uses the full 64-bit
// count, so it does not jump when the low 32 bits wrap.
uint32_t sys_ms_of_day(int64_t now_ms);

// The emulated BIOS tick count (18.2 per second since midnight) at clock reading
// `now_ms`, stored as its low three bytes at &H46C to &H46E of ConventionalMemory.
uint32_t sys_bios_ticks(int64_t now_ms);
void sys_store_bios_ticks(int64_t now_ms);

// Set by every key press (a trapped one before its trap is counted) and after every
// timer handler. SLEEP clears it and ends when it is set again; a SLEEP that found it
// set gives it back when it returns, for the SLEEP whose trap handler it ran in.
extern std::atomic<int32_t> sys_sleep_wake;

// Wakes the program thread out of a runtime wait's sleep at once, so that an event
// counted by another thread (a due timer, a trapped key, a key press for SLEEP) is
// handled within a millisecond instead of at the end of the wait's step. Call
// it after setting event_flag or sys_sleep_wake.
void sys_wake_waits();

// A wait that only a key press (or the stop of the threads) can end, without polling
// often: take the wake count, look for the key, and when there is none sleep until
// the count moves on or `ms` pass. A press between the look and the sleep is not
// missed, since it has already moved the count.
int32_t sys_wake_count();
void sys_sleep_unless_woken(int32_t seen, int32_t ms);
// While a thread sleeps in sys_sleep_unless_woken (in the runtime, always the
// program thread in one of its key waits) it writes no page: the housekeeping thread
// then need not look at the display page until the sleep ends or something is due.
// `leaves` counts the ends of such sleeps; a thread leaving one stores the BIOS
// tick count (the housekeeping thread may not have stored it for a while).
struct SysWaitState {
    bool asleep;
    int32_t leaves;
};
SysWaitState sys_wait_state();
// The housekeeping thread's sleep between its passes: up to `ms` while the count
// taken with sys_housekeeping_wake_count has not moved on. It moves on when a sleep
// of the key waits begins (the program's page is then complete) or ends, and when
// sys_wake_housekeeping or sys_end_sleep_while_asleep is called.
int32_t sys_housekeeping_wake_count();
void sys_sleep_housekeeping(int32_t seen, int32_t ms);
// Sleeps up to `ms` while no sleep of the waits has ended since `leaves` was read.
void sys_sleep_while_asleep(int32_t leaves, int32_t ms);
// Ends the housekeeping thread's sleep: something may be due (a lock key changed).
void sys_wake_housekeeping();
// Ends the housekeeping thread's sleep as the end of a key wait does, so that its
// passes are no longer taken as idle: a thread that asks something of the
// housekeeping thread (the close box) calls it.
void sys_end_sleep_while_asleep();
// Whether the program thread can have written anything (a page's pixels, say) since
// another thread last looked: `asleep` while it sleeps in one of the waits of this
// file (SLEEP, the delay statement, the rate limiter, the key waits), and `wakes`
// counts the ends of those sleeps and every page write made on another thread
// (sys_note_page_write_elsewhere). A reader that saw `asleep` and later sees the
// same count knows that nothing was written in between. Only the program thread may
// sleep in these waits.
struct SysProgramQuiet {
    bool asleep;
    int32_t wakes;
};
SysProgramQuiet sys_program_quiet();
void sys_note_page_write_elsewhere();
// The program thread took a key (INKEY$, the key-event function). What it draws in
// answer is complete when it next sleeps in one of these waits: that sleep wakes the
// housekeeping thread, which shows the page then rather than at its next compose
// pass. `sys_keys_taken` counts the keys taken.
void sys_note_key_taken();
int32_t sys_keys_taken();
// The longest single sleep of such a wait (and of the waits above): everything that
// can end one wakes it at once, so this is only the net under a wake that went
// astray, and long enough that a waiting program stays cheap.
constexpr int32_t kSysWaitStepMs = 1000;

// TIMER (no accuracy): seconds since midnight in steps of 1/18.2 s, as a SINGLE.
// TIMER(accuracy): in steps of `accuracy` seconds, as a DOUBLE; an accuracy that is
// not a finite number above 0 raises error 5 and gives 0.
double basic_timer_fn(double accuracy, int32_t accuracy_given);

// The texts of DATE$ ("mm-dd-yyyy", 10 characters) and TIME$ ("hh:mm:ss", 8
// characters) for the local time now, without a terminating NUL. They return the
// number of characters written, or 0 after raising error 5 when the local time
// cannot be read. They make no pending-error test.
int32_t sys_date_text(char out[10]);
int32_t sys_time_text(char out[8]);
// The same texts for a given calendar time (seconds since the epoch).
int32_t sys_date_text_at(int64_t calendar_seconds, char out[10]);
int32_t sys_time_text_at(int64_t calendar_seconds, char out[8]);

// DATE$ and TIME$: those texts as temporary strings (empty after error 5).
struct BasicString;
BasicString* basic_date_str_fn();
BasicString* basic_time_str_fn();

// DATE$ = and TIME$ =: the system clock is never changed; both return the pending
// error number.
int32_t basic_date_str();
int32_t basic_time_str();

// SLEEP [seconds]: waits until the seconds pass, a key is pressed or a timer handler
// runs; without seconds (or with seconds of 0 or less) only the last two end it.
void basic_sleep(int32_t seconds, int32_t seconds_given);

// The delay statement: waits `seconds` (0 to 2147483.647; else error 5), running the
// event check between its sleeps. A key press does not end it.
void sys_wait_seconds(double seconds);

// The loop-rate limiter: holds the loop that calls it to `rate` passes per second
// (error 5 unless the rate is above 0 and its period at most 60 s). One due time
// serves every limiter statement of the program.
void sys_limit_rate(double rate);
