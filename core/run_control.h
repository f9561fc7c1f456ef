// The words through which the runtime's four threads meet: the program thread
// (the compiled BASIC program), the timer thread, the housekeeping thread and the
// main thread that runs the window's event loop. Every word is an atomic written
// whole, so each thread sees the others' writes in order; none is guarded by a lock.
// The three-state hand-shake on one word (timer table, device table) is here too.
#pragma once

#include <atomic>
#include <cstdint>

struct RunControl {
    std::atomic<int32_t> event_flag{0};        // program thread must call rt_check_events
    std::atomic<uint8_t> pause_flag{0};        // bit 0: paused by the pause keys
    std::atomic<uint8_t> stop_threads{0};      // set once by the exit sequence
    std::atomic<uint8_t> quit_requested{0};    // housekeeping runs the exit sequence
    std::atomic<uint32_t> exit_request{0};     // bit 0 close box, bit 1 Ctrl+Break
    std::atomic<int32_t> exit_trapped{0};      // the program reads exit requests itself
    std::atomic<uint32_t> threads_done{0};     // bit 0 program parked, bit 1 timer ended
    std::atomic<int32_t> in_render_scope{0};   // always 0 here
    std::atomic<int64_t> exit_code{0};         // exit code of the orderly exit sequence
    std::atomic<int32_t> shell_active{0};      // 1 child runs, -1 last frame composed
    std::atomic<int32_t> timer_table_lock{0};  // hand-shake word of the timer table
    std::atomic<int32_t> device_poll_lock{0};  // hand-shake word of the device table
    std::atomic<int32_t> threads_started{0};   // composer hand-shake usable
};

extern RunControl run_control;

// The event flag's value when only the file layer asked for the running statement's
// check, to end a statement that moved files (core/errors.h); every other cause
// stores 1.
constexpr int32_t RT_EVENT_STATEMENT_END = 2;

// Clock base, set once at start-up: the millisecond clock at the start-up second
// (all 64 bits, so the time of day never jumps when the low half wraps), and that
// second's local time of day in milliseconds.
extern std::atomic<int64_t> sys_clock_base_ms;
extern std::atomic<int32_t> sys_clock_midnight_ms;

// Emulated vertical retrace, read through port &H3DA.
extern std::atomic<int32_t> cpu_retrace_latch;
extern std::atomic<int32_t> cpu_in_retrace;

// Build options of the compiled program: all off in this system.
constexpr int32_t rt_console_enabled = 0;
constexpr int32_t rt_screen_hidden_option = 0;
constexpr int32_t disp_allow_resize_setting = 0;
constexpr int32_t disp_resize_scale_option = 0;
extern int32_t rt_console_owned;

// True once the exit sequence has begun: every wait loop ends when it sees this.
inline bool rt_stopping() {
    return run_control.stop_threads.load() != 0;
}

// Requester side of the three-state hand-shake: writes 1 and waits until the owner
// thread answers 2 (it then holds still), or until the threads are being stopped.
// Returns false when the wait ended because of the stop; the caller then must not
// touch the table. `sleep_ms` 0 yields between polls (short hand-shakes only).
// `wake_owner`, when given, is called once the 1 is written, for an owner thread
// that may be asleep.
bool rt_handshake_request(std::atomic<int32_t>& word, int sleep_ms, void (*wake_owner)() = nullptr);
// Requester side, end: the table is changed, the owner may go on.
inline void rt_handshake_release(std::atomic<int32_t>& word) {
    word.store(0);
}
