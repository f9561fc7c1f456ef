// Runtime errors: raising, the per-statement check, the report to the program's
// handler or in a message box, the message and fatal tables, and the GOSUB stack.
// Relies on the start-up code for parking the program thread and on the event traps
// for dispatching; leaves the compiled side of the protocol to core/program.h.
#include "core/errors.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/clock.h"
#include "core/event_traps.h"
#include "core/run_control.h"
#include "core/startup.h"
#include "core/strings.h"
#include "platform/platform.h"

ErrorState error_state;
uint8_t rt_statement_moved_files;
uint64_t rt_statement_serial;
uint64_t rt_statement_serials_given;
int32_t rt_statements_interrupted;
uint64_t rt_routine_running;
uint64_t rt_routine_ids_given;
GosubStack gosub_stack;

namespace {

struct ErrorMessage {
    int32_t code;
    const char* text;
};

constexpr ErrorMessage kMessages[] = {
    {1, "NEXT without FOR"},
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {8, "Label not defined"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {12, "Illegal in direct mode"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {17, "Cannot continue"},
    {18, "Function not defined"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {26, "FOR without NEXT"},
    {27, "Out of paper"},
    {29, "WHILE without WEND"},
    {30, "WEND without WHILE"},
    {33, "Duplicate label"},
    {35, "Subprogram not defined"},
    {37, "Argument-count mismatch"},
    {38, "Array not defined"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {258, "Invalid handle"},
    {262, "Function unavailable in MORVA"},
    {300, "Memory region out of range"},
    {301, "Invalid size"},
    {302, "Source memory region out of range"},
    {303, "Destination memory region out of range"},
    {304, "Source and destination memory regions out of range"},
    {305, "Source memory has been freed"},
    {306, "Destination memory has been freed"},
    {307, "Memory already freed"},
    {308, "Memory has been freed"},
    {309, "Memory not initialized"},
    {310, "Source memory not initialized"},
    {311, "Destination memory not initialized"},
    {312, "Source and destination memory not initialized"},
    {313, "Source and destination memory have been freed"},
};

struct FatalError {
    int32_t code;
    const char* caption;
    const char* text;
};

constexpr FatalError kFatal[] = {
    {11, "Critical Error", "Division by zero"},
    {256, "Critical Error", "Out of stack space"},
    {257, "Critical Error #1", "Out of memory"},
    {259, "Critical Error", "Cannot find dynamic library file"},
    {260, "Critical Error", "Sub/Function does not exist in dynamic library"},
    {261, "Critical Error", "Sub/Function does not exist in dynamic library"},
    {263, "Critical Error", "Paths/Filename illegal in MORVA"},
    {270, "Critical Error", "_GL command called outside of SUB _GL's scope"},
    {271, "Critical Error", "END/SYSTEM called within SUB _GL's scope"},
    {502, "Critical Error #2", "Out of memory"},
    {503, "Critical Error #3", "Out of memory"},
    {504, "Critical Error #4", "Out of memory"},
    {505, "Critical Error #5", "Out of memory"},
    {506, "Critical Error #6", "Out of memory"},
    {507, "Critical Error #7", "Out of memory"},
    {508, "Critical Error #8", "Out of memory"},
    {509, "Critical Error #9", "Out of memory"},
    {510, "Critical Error #10", "Out of memory"},
    {511, "Critical Error #11", "Out of memory"},
    {512, "Critical Error #12", "Out of memory"},
    {513, "Critical Error #13", "Out of memory"},
    {514, "Critical Error #14", "Out of memory"},
    {515, "Critical Error #15", "Out of memory"},
    {516, "Critical Error #16", "Out of memory"},
    {517, "Critical Error #17", "Out of memory"},
    {518, "Critical Error #18", "Out of memory"},
};

const FatalError* find_fatal(int32_t n) {
    for (const FatalError& f : kFatal)
        if (f.code == n) return &f;
    return nullptr;
}

// The box waits for its answer, but a process that is shutting down does not.
bool box_should_give_up() {
    return rt_stopping();
}

}  // namespace

const char* rt_error_message(int32_t n) {
    for (const ErrorMessage& m : kMessages)
        if (m.code == n) return m.text;
    return "Unprintable error";
}

bool rt_is_fatal_error(int32_t n) {
    return find_fatal(n) != nullptr;
}

int32_t rt_raise_error(int32_t n) {
    if (const FatalError* fatal = find_fatal(n)) {
        plat_message_box(fatal->caption, fatal->text, PLAT_BOX_OK, true);
        plat_exit_process(0);
    }
    if (n < 1) n = 5;
    // One compare-and-set from 0: the first error raised wins, also between threads.
    int32_t expected = 0;
    if (!error_state.pending.compare_exchange_strong(expected, n)) return expected;
    run_control.event_flag.store(1);
    sys_wake_waits();  // a program thread asleep in a wait reports it at once
    return n;
}

void rt_check_events(int32_t line) {
    run_control.event_flag.store(0);
    // The speed governor step: nothing in this system feeds its counters, so it
    // never waits and is left out.
    error_state.retry.store(0);
    // The key that ends the pause and the stop both wake the sleep, so a paused
    // program sleeps rather than polls.
    for (;;) {
        int32_t seen = sys_wake_count();
        if (run_control.stop_threads.load()) rt_park_program_thread();
        if (!run_control.pause_flag.load()) break;
        sys_sleep_unless_woken(seen, kSysWaitStepMs);
    }
    // A check inside a statement (a wait in a function) leaves that statement
    // running; the handler or the traps it runs make statements of their own, which
    // must neither share its serial nor end it.
    uint8_t interrupted = rt_statement_moved_files;
    uint64_t interrupted_serial = rt_statement_serial;
    rt_statement_end();
    if (interrupted) ++rt_statements_interrupted;
    // The handler and the traps free only the temporaries they make themselves: those
    // below the count now belong to the statement that this check interrupted.
    uint32_t temp_floor = bstr_temp_floor;
    bstr_temp_floor = std::max(temp_floor, bstr_temp_mark());
    uint64_t routine = rt_routine_running;
    rt_routine_running = 0;
    if (error_state.pending.load() != 0) {
        error_state.source_line.store(line);
        rt_report_error();
        if (error_state.resume_request.exchange(0) != 0) error_state.retry.store(1);
        // This check reported instead of dispatching, and it cleared the flag that a
        // due timer or a counted key press had set: a timer that stays due is never
        // flagged again by the timer thread. Flag the next check to dispatch them.
        run_control.event_flag.store(1);
    } else if (run_control.in_render_scope.load() == 0) {
        rt_dispatch_events();
    }
    bstr_temp_floor = temp_floor;
    rt_routine_running = routine;
    if (interrupted) --rt_statements_interrupted;
    rt_statement_moved_files = interrupted;
    rt_statement_serial = interrupted_serial;
    // The flag was cleared above: the statement's own check must still come to end it.
    int32_t idle = 0;
    if (interrupted) run_control.event_flag.compare_exchange_strong(idle, RT_EVENT_STATEMENT_END);
}

void rt_report_error() {
    int32_t number = error_state.pending.load();
    bool critical = rt_is_critical_error(number);

    if (error_state.on_error_active.load() && !error_state.in_handler.load() && !critical) {
        error_state.err.store(number);
        error_state.pending.store(0);
        error_state.erl.store(error_state.line_label.load());
        error_state.handler_jump.store(1);
        app_main(0);
        return;
    }

    char caption[64];
    char text[256];
    snprintf(caption, sizeof caption, "%s%u", critical ? "Critical Error #" : "Unhandled Error #",
             static_cast<unsigned>(number));
    snprintf(text, sizeof text, "Line:%u\n%s%s",
             static_cast<unsigned>(error_state.source_line.load()), rt_error_message(number),
             critical ? "" : "\nContinue?");

    if (critical) {
        plat_message_box(caption, text, PLAT_BOX_OK, false);
        plat_exit_process(0);
    }
    if (plat_message_box(caption, text, PLAT_BOX_YES_NO, true, box_should_give_up) ==
        PLAT_ANSWER_NO) {
        // The error stays pending; the housekeeping thread closes files regardless.
        run_control.quit_requested.store(1);
        rt_park_program_thread();
    }
    error_state.pending.store(0);
}

int32_t basic_err() {
    return error_state.err.load();
}
double basic_erl() {
    return error_state.erl.load();
}
int32_t rt_get_pending_error() {
    return error_state.pending.load();
}
int32_t rt_get_source_line() {
    return error_state.source_line.load();
}

void rt_init_gosub_stack() {
    gosub_stack.capacity = 16384;
    gosub_stack.count = 0;
    gosub_stack.ids = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * 16384));
    if (!gosub_stack.ids) rt_raise_error(256);
}

void rt_grow_gosub_stack() {
    if (gosub_stack.capacity < 0 || gosub_stack.capacity > (INT32_MAX / 2)) rt_raise_error(256);
    int32_t capacity = gosub_stack.capacity * 2;
    void* grown = realloc(gosub_stack.ids, sizeof(uint32_t) * static_cast<size_t>(capacity));
    if (!grown) rt_raise_error(256);
    gosub_stack.ids = static_cast<uint32_t*>(grown);
    gosub_stack.capacity = capacity;
}
