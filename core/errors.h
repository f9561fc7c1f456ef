// Runtime errors and the per-statement check of the compiled program.
//
// Any routine raises an error by number with rt_raise_error. A fatal number shows
// its box and ends the process at once; any other number becomes the pending error
// (the first one wins until it is reported) and is reported by rt_check_events at the
// next statement boundary: to the program's ON ERROR handler, else in a message box.
// Statements with side effects test rt_error_pending() first and return at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/run_control.h"

struct ErrorState {
    std::atomic<int32_t> pending{0};          // raised, not yet reported; 0 none
    std::atomic<int32_t> err{0};              // ERR
    std::atomic<double> erl{0.0};             // ERL
    std::atomic<int32_t> handler_jump{0};     // report is re-entering the program
    std::atomic<int32_t> on_error_active{0};  // an ON ERROR handler is armed
    std::atomic<int32_t> in_handler{0};       // inside the error handler
    std::atomic<int32_t> resume_request{0};   // RESUME asked for the statement again
    std::atomic<int32_t> retry{0};            // run the statement just executed again
    std::atomic<int32_t> source_line{0};      // statement index shown after "Line:"
    std::atomic<double> line_label{0.0};      // label of the last labelled line passed
};

extern ErrorState error_state;

// Where statements begin, for the file layer (program thread only). The first file
// transfer of a statement gives it the next serial (rt_statement_serial, counted on
// in rt_statement_serials_given) and sets rt_statement_moved_files; the statement
// ends when the compiled program starts another one: at a statement's or a line's
// check, and where a statement starts with no check before it (an ELSE branch, the
// statement after a FOR that ends at once). A slot notes the serial beside where
// that statement found the slot. To reach the check's slow path without making the
// fast path dearer, the transfer sets the event flag to RT_EVENT_STATEMENT_END
// unless it is set already; a statement check that finds only that value ends the
// statement and looks at nothing else. An event check inside a statement (a wait in
// a function, line 0) does not end it: the handlers and traps that such a check
// runs are statements of their own, and the interrupted statement goes on after
// them with its serial and its flag. A SUB or FUNCTION that a statement calls sets
// the statement aside the same way (rt_routine_enter and rt_routine_exit in
// core/program.h). The first serial is 1: a fresh slot's 0 names none.
extern uint8_t rt_statement_moved_files;
extern uint64_t rt_statement_serial;
extern uint64_t rt_statement_serials_given;
// How many running statements event checks inside them, or the SUBs and FUNCTIONs
// they called, have interrupted (nested ones count each): the statements of a
// handler, trap or routine run at a depth above the statement they interrupted,
// which is still running.
extern int32_t rt_statements_interrupted;
// The innermost running SUB or FUNCTION: its id from rt_routine_enter (counted on in
// rt_routine_ids_given), 0 in the main module. An event check sets it to 0 while it
// runs a handler or traps, whose statements are no part of a routine they interrupt.
// The port bytes that a routine's statements take are kept under it for the calling
// statement (devices/sequential_files.cpp).
extern uint64_t rt_routine_running;
extern uint64_t rt_routine_ids_given;

// The serial of the running statement, for a file transfer.
inline uint64_t rt_transfer_statement() {
    if (!rt_statement_moved_files) {
        rt_statement_moved_files = 1;
        rt_statement_serial = ++rt_statement_serials_given;
        int32_t idle = 0;
        run_control.event_flag.compare_exchange_strong(idle, RT_EVENT_STATEMENT_END);
    }
    return rt_statement_serial;
}

// The running statement has ended: the next transfer starts another one.
inline void rt_statement_end() {
    rt_statement_moved_files = 0;
}

// Raises error n from any thread. A fatal number never returns. Otherwise returns the
// number pending after the call (the earlier one when one was already pending).
int32_t rt_raise_error(int32_t n);

// The shared pending-error test of every statement with side effects.
inline bool rt_error_pending() {
    return error_state.pending.load(std::memory_order_relaxed) != 0;
}

// The per-statement check; program thread only. `line` is the statement index
// (0 from the runtime's own wait loops).
void rt_check_events(int32_t line);

// Reports the pending error; called only by rt_check_events.
void rt_report_error();

int32_t basic_err();
double basic_erl();
int32_t rt_get_pending_error();
int32_t rt_get_source_line();

// The message of a reportable error number, "Unprintable error" for the others.
const char* rt_error_message(int32_t n);

// True for the numbers that rt_raise_error reports at once and never records.
bool rt_is_fatal_error(int32_t n);

// The memory-block errors 300 to 313: reported as critical, never handed to ON ERROR.
inline bool rt_is_critical_error(int32_t n) {
    return n >= 300 && n <= 313;
}

// Return points of GOSUB: ids numbered by the compiled program, 0 leaves the routine.
struct GosubStack {
    uint32_t* ids;
    uint32_t count;
    int32_t capacity;
};
extern GosubStack gosub_stack;

// Doubles the GosubStack; failure is the fatal error 256.
void rt_grow_gosub_stack();

// Static initialiser of the GOSUB stack (part of rt_init_event_tables).
void rt_init_gosub_stack();
