// Start-up, the runtime's threads and the end of the process.
//
// Before rt_main the two static initialisers allocate the growable tables. rt_main
// prepares everything a program sees at its first statement, starts the program,
// timer and housekeeping threads, and hands the main thread to the window's event
// loop. The housekeeping thread ends the process in order (the exit sequence).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct BasicString;

// The compiled main program: run on the program thread with argument 0.
void app_main(int32_t unused);

// Static initialisers: allocate the tables; run before rt_main, in either order.
void rt_init_event_tables();
void rt_init_runtime_tables();

// A hook of the compiled program that rt_main calls first; empty in this system.
void rt_prepare_startup();

// The process's main function. Never returns.
[[noreturn]] void rt_main(int argc, char** argv);

// What rt_prepare_runtime does beyond building tables: the test start-up helper
// turns both off (no sound device, no wait for the next whole second).
struct RtStartOptions {
    bool open_sound = true;
    bool align_clock = true;
};

// Start-up steps 1 to 26: everything before the threads start.
void rt_prepare_runtime(int argc, char** argv, const RtStartOptions& options);

// Starts a detached thread running `routine`; a thread that cannot be started is
// the fatal error 257 ("Out of memory"), never an uncaught exception.
void rt_start_thread(void (*routine)());

// Thread start routines.
void rt_enter_program_thread();
void rt_enter_timer_thread();
void rt_enter_housekeeping_thread();

// The housekeeping thread's loop, and its orderly exit sequence.
void rt_run_housekeeping_loop();
// Test seam: when set, the housekeeping thread calls it right after each of its
// looks at the lock keys, so that a test can hold the thread there. The argument is
// true for the look that comes right before a sleep through idle passes.
extern std::atomic<void (*)(bool before_sleep)> rt_lock_look_observer;
[[noreturn]] void rt_exit_sequence();

// Stops the program thread for good (program thread only). Never returns.
[[noreturn]] void rt_park_program_thread();

// The floating-point exception handler: raises the fatal error 11.
void rt_handle_sigfpe(int signal_number);

// COMMAND$ text: the arguments after the program name joined by single blanks.
std::string rt_join_command_line(int argc, char** argv);
// The string behind COMMAND$, built at start-up.
extern BasicString* sys_command_line;
extern int32_t sys_environ_count;

// The directory part of an executable's path, as start-up makes it current: cut at
// the last slash or backslash, or after the last colon (which stays); "" when the
// name has none of the three (the directory is then left as it is).
std::string rt_program_directory(const std::string& path);

// Exchanges n bytes between two memory runs (SWAP of fixed-size values).
void mem_swap_bytes(void* p, void* q, int32_t n);
