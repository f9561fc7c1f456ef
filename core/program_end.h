// Program end: END, the statement that starts another program and stops this one,
// the exit trap through which a program takes over the close box and Ctrl+Break, and
// the reset of the run state. END and run-and-stop end in the program thread parking
// and the housekeeping thread's exit sequence.
#pragma once

#include <cstdint>

struct BasicString;

// The text END shows on the last row before it waits for a key.
constexpr char kEndPrompt[] = "Press any key to continue";

// END (also reached when the program runs off its last line). Never returns.
[[noreturn]] void basic_end();
// Runs an external program and ends this one; returns only after raising error 53
// when the program did not start (or at once while an error is pending).
void sys_run_program_and_stop(BasicString* command);
// The extended exit-request function: from its first call the close box and
// Ctrl+Break no longer end the program; answers and clears the request bits (bit 0
// close box, bit 1 Ctrl+Break).
int32_t rt_take_exit_requests();
// Resets the run state: key traps, SCREEN 0, WIDTH 80, 25, the default palette and
// colours, and the random-number state.
void rt_reset_program_state();
