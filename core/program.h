// The compiled program's side of the statement protocol and of the statement forms
// that compiled code is made of. A compiled BASIC module is one routine (app_main for
// the main module) whose numbered lines and statements call these helpers; GOSUB and
// RETURN go through the GosubStack by return id, jumps are gotos inside the routine.
//
//   app_main:        mark = rt_program_enter(scope_lock, allocate_variables);
//   SUB/FUNCTION:    RoutineMark entry = rt_routine_enter();  then its local cells;
//                    statements, which free temporaries down to entry.temporaries;
//                    bstr_free of its local strings; rt_routine_exit(entry);
//                    a FUNCTION then returns bstr_make_temp(result)
//   a numbered line: rt_line_start(label, index);
//   a statement:     RT_STATEMENT(index, ...statement code...);
//   GOSUB site k:    rt_gosub_push(k); goto target;  return_k: the site's check
//   RETURN:          switch (rt_return_pop(highest_id)) { case 0: return; case k: goto return_k; }
//   FOR ... NEXT:    start: if (!rt_for_start(...)) goto after_next;
//                    check: if (rt_statement_check(index)) goto start;  body
//                    NEXT:  if (rt_for_next(...)) goto check;  after_next:
//   IF c THEN ... ELSE ...:
//                    again: switch (rt_if_way(c, index)) {
//                               case IF_AGAIN: goto again;
//                               case IF_PAST: goto after_if;
//                               case IF_THEN: THEN branch (a line number: goto it)
//                               case IF_ELSE: ELSE branch (none: goto after_if)
//                           }
//   ON x GOTO/GOSUB: select: switch (rt_on_select(selector, x, n)) { case k: target k }
//                    return points: if (rt_statement_check(index)) goto select;
//
// A statement ends where the next one starts: at a statement's or a line's check,
// and where there is no check before the next one (the ELSE branch, the statement
// after a FOR that ends at once) in the helpers that lead there. A SUB or FUNCTION
// that a statement calls runs statements of its own between rt_routine_enter and
// rt_routine_exit: their checks end and report them (an error inside the routine is
// RESUMEd at the routine's statement), and the calling statement goes on after the
// call as the statement it was, so that a rerun of it puts back every file that it,
// or the routine, moved. A call is an item of its statement: like the others, it is
// skipped while an error is pending, so that the error is reported at the calling
// statement's check and not at the routine's first statement. An IF whose
// condition, or an ON whose selector, raised an error takes neither branch nor
// target: the error is reported at the IF's or the ON's own check.
//
// Numeric expressions are evaluated as long double (the 64-bit mantissa that entry
// sets) and rounded only when stored: a SINGLE store is the C++ conversion of the
// long double to float (round to nearest), an INTEGER store goes through
// rt_integer_value. Relies on the runtime's errors, strings, number text, PRINT USING,
// text output and the keyboard INPUT editor; the statements themselves are the
// runtime's basic_ routines.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/arrays.h"
#include "core/errors.h"
#include "core/number_scan.h"
#include "core/rounding.h"
#include "core/run_control.h"
#include "core/startup.h"
#include "core/strings.h"

// The entry of a main-module routine, in order: extended precision once per process,
// the floating-point signal handler, the temporary mark (returned), the program-scope
// lock (made once, kind 3, kept in `scope_lock`), the program's variables
// (`allocate_variables` makes every cell whose pointer is still null), and the end of
// a program that has no error handler when error dispatch enters it (exit code 99),
// and the reception of a chain file named on the command line (rt_receive_chain).
uint32_t rt_program_enter(MemLock*& scope_lock, void (*allocate_variables)());
// The same for a routine without variables of its own (the test programs).
void rt_program_enter();

// What a SUB or FUNCTION keeps at its entry and puts back at its exit: its temporary
// mark, the static-pool cursor, the DS descriptor top, and the statement that called
// it (its serial, whether it has moved files).
struct RoutineMark {
    uint32_t temporaries;  // the routine's statements free their temporaries down to it
    void* pool_cursor;
    uint64_t descriptor_top;
    uint64_t caller_serial;
    uint8_t caller_moved_files;
    uint64_t routine;        // the routine's id (rt_routine_running while it runs)
    uint64_t outer_routine;  // the caller's rt_routine_running
};

// The entry of a SUB or FUNCTION: takes the marks, and sets the calling statement
// aside so that the routine's statements are statements of their own, with serials
// of their own, which do not end it.
RoutineMark rt_routine_enter();
// The exit: frees the temporaries the routine left, puts the pool cursor and the
// descriptor top back (the routine's local cells and descriptors go), ends the
// routine's last statement and makes the calling statement the running one again. A
// FUNCTION's string result is handed over after it, with bstr_make_temp.
void rt_routine_exit(const RoutineMark& entry);

// ---- Program variables: cells from the static pool, never given back ----
float* rt_new_single_cell();        // 0.0
int16_t* rt_new_integer_cell();     // 0
BasicString* rt_new_string_cell();  // length 0
// A one-dimensional dynamic SINGLE array, not yet dimensioned.
ArrayDescriptor* rt_new_dynamic_array();
// The 8 reserved zero bytes at the top of the DS string area that every undimensioned
// array's data points at.
uint8_t* rt_empty_array_data();

// The INTEGER store: the value rounded to SINGLE, then to the nearest integer (ties to
// even), of which the low 16 bits are kept.
inline int16_t rt_integer_value(long double value) {
    return static_cast<int16_t>(
        static_cast<uint16_t>(num_round_single_to_long(static_cast<float>(value))));
}

// ---- Arrays of SINGLE, one dimension ----
// The element a(index): the index is checked (error 9 and element 0 outside).
inline float& rt_single_element(ArrayDescriptor* array, long double index) {
    int64_t offset = arr_element_offset(array, index);
    return reinterpret_cast<float*>(array->data)[offset];
}
// DIM a(n) of a dynamic array: error 10 when it is already dimensioned (or static);
// elements 0 to n rounded (ties to even), zeroed. The byte count is taken in 64 bits;
// an element count outside the 32-bit descriptor, or memory that cannot be had, is
// the fatal error 257.
void rt_dim_dynamic(ArrayDescriptor* array, long double upper_bound);
// Gives a dimensioned dynamic array's data back and leaves it undimensioned (a static
// one only has its data zeroed), as the generated reset does.
void rt_release_array(ArrayDescriptor* array);

// The line check when the event flag is set: the statement before (one that jumped
// here, say) ends, the check runs and its retry is dropped.
void rt_line_check_events(int32_t index);

// The check at the start of a line; a line that holds only GOTO makes just this one.
inline void rt_line_check(int32_t index) {
    if (run_control.event_flag.load(std::memory_order_relaxed)) rt_line_check_events(index);
}

// Start of a numbered line: store its label (the source of ERL), then the check.
inline void rt_line_start(double label, int32_t index) {
    error_state.line_label.store(label, std::memory_order_relaxed);
    rt_line_check(index);
}

// The check after a statement when the event flag is set: a statement that moved
// files ends, the check runs (unless the flag asked only for that end), and when the
// statement is to run again the files it moved are put back where it found them.
// True for a rerun.
bool rt_statement_check_events(int32_t index);

// The check after a statement: true when the statement is to run again.
inline bool rt_statement_check(int32_t index) {
    if (!run_control.event_flag.load(std::memory_order_relaxed)) return false;
    return rt_statement_check_events(index);
}

// One statement under the protocol: runs it, then repeats it while its check asks
// for a retry (the arguments are evaluated afresh each time).
#define RT_STATEMENT(index, ...) \
    do {                         \
        __VA_ARGS__;             \
    } while (rt_statement_check(index))

// GOSUB: push the site's return id; the stack doubles when it is full.
inline void rt_gosub_push(uint32_t id) {
    gosub_stack.ids[gosub_stack.count++] = id;
    if (gosub_stack.count >= static_cast<uint32_t>(gosub_stack.capacity)) rt_grow_gosub_stack();
}

// RETURN: the id to return through, 0 to leave the routine, or -1 after raising
// error 3 (empty stack, or an id above the program's highest site id).
inline int64_t rt_return_pop(uint32_t highest_id) {
    if (gosub_stack.count == 0) {
        rt_raise_error(3);
        return -1;
    }
    uint32_t id = gosub_stack.ids[--gosub_stack.count];
    if (id > highest_id) {
        rt_raise_error(3);
        return -1;
    }
    return id;
}

// ---- FOR and NEXT on an f64 record ----
struct ForRecord {
    double counter;
    double end;
    double step;
    uint8_t step_negative;
};

// FOR v = from TO to STEP step, steps 1 to 4: false when the loop has ended before
// its first pass (execution goes on after the NEXT, with no check between: the FOR
// statement ends here). While an error is pending the variable is not set and the
// body runs (after the FOR's check has reported it).
inline bool rt_for_start(ForRecord& loop, float& variable, long double from, long double to,
                         long double step = 1) {
    loop.counter = static_cast<double>(from);
    loop.end = static_cast<double>(to);
    loop.step = static_cast<double>(step);
    loop.step_negative = loop.step < 0 ? 1 : 0;
    if (rt_error_pending()) return true;
    variable = static_cast<float>(loop.counter);
    if (loop.step_negative ? !(loop.counter < loop.end) : !(loop.counter > loop.end)) return true;
    rt_statement_end();
    return false;
}

// NEXT: the new counter is the variable (as rounded to SINGLE) plus the step; true when
// the body runs again (execution goes back to the FOR's check). A loop whose variable
// no longer changes when the step is added would never end on the counter; callers
// that must end then test rt_for_stalled.
inline bool rt_for_next(ForRecord& loop, float& variable) {
    loop.counter = static_cast<double>(static_cast<long double>(variable) + loop.step);
    variable = static_cast<float>(loop.counter);
    return loop.step_negative ? !(loop.counter < loop.end) : !(loop.counter > loop.end);
}

// True when the last NEXT left the variable where it was: the SINGLE grid at its
// magnitude is coarser than the step.
inline bool rt_for_stalled(float before, float after) {
    return before == after;
}

// ---- ON x GOTO / ON x GOSUB ----
// The selected position (1 to count), or 0 when nothing is selected: a selector of 0
// or above count, a negative one after error 5, and any selector while an error is
// pending (the selector's expression failed): the ON statement's check then reports
// it, and RESUME runs the ON again. The rounded selector stays in the statement's
// record.
inline int32_t rt_on_select(int32_t& selector, float x, int32_t count) {
    selector = num_round_single_to_long(x);
    if (selector < 0) {
        rt_raise_error(5);
        return 0;
    }
    if (rt_error_pending()) return 0;
    return selector <= count ? selector : 0;
}

// ---- IF ----
// The condition's value after its string temporaries are freed.
inline int32_t rt_if_strings(uint32_t mark, int32_t value) {
    return bstr_free_temporaries(mark, value);
}

// Where an IF goes once its condition is evaluated.
enum IfWay : int32_t {
    IF_THEN,   // the THEN branch (its check has run)
    IF_ELSE,   // the ELSE branch, or past the IF when it has none
    IF_AGAIN,  // the check asked for the IF again: evaluate the condition anew
    IF_PAST,   // the condition failed and the IF is not run again: neither branch
};

// The IF's way when the event flag is set: a failed condition is reported at the
// IF's own check, a true one at the THEN branch's check; the ELSE branch, which has
// no check before it, ends the condition's statement.
IfWay rt_if_way_events(int32_t value, int32_t index);

// The IF's way after its condition's value (-1 or 0).
inline IfWay rt_if_way(int32_t value, int32_t index) {
    if (!run_control.event_flag.load(std::memory_order_relaxed)) return value ? IF_THEN : IF_ELSE;
    return rt_if_way_events(value, index);
}
// A numeric comparison's value: -1 true, 0 false (unordered compares false).
inline int32_t rt_truth(bool holds) {
    return holds ? -1 : 0;
}

// ---- PRINT ----
enum PrintEnd : int32_t {
    PRINT_LINE_END = 0,   // the statement ends the line
    PRINT_SEMICOLON = 1,  // the statement ends with ";": the cursor stays
};

// One item of a PRINT: a literal, a string value or a number (a SINGLE or an INTEGER,
// printed as STR$ followed by one blank).
struct PrintItem {
    enum Kind { LITERAL, STRING, SINGLE, INTEGER } kind;
    const char* literal;
    BasicString* string;
    float single;
    int16_t integer;

    PrintItem(const char* text)
        : kind(LITERAL), literal(text), string(nullptr), single(0), integer(0) {}
    PrintItem(BasicString* value)
        : kind(STRING), literal(nullptr), string(value), single(0), integer(0) {}
    PrintItem(float value)
        : kind(SINGLE), literal(nullptr), string(nullptr), single(value), integer(0) {}
    PrintItem(int16_t value)
        : kind(INTEGER), literal(nullptr), string(nullptr), single(0), integer(value) {}
};

// Prints one item; false when an error is pending afterwards (the statement's
// remaining items and its line end are then skipped).
bool rt_print_item(const PrintItem& item);

// PRINT item; item; ... : each item in order, then the line end unless the statement
// ends with ";" or was cut short by an error; the statement's temporaries are freed.
// PRINT without items is rt_print(mark, PRINT_LINE_END, {}).
void rt_print(uint32_t mark, PrintEnd end, std::initializer_list<PrintItem> items);

// PRINT USING mask; value [;] with one SINGLE value. A formatting error is kept while
// the text formatted so far is printed, and stays pending for the statement's check.
void rt_print_using_single(uint32_t mark, const char* mask, float value, PrintEnd end);
// The error number that PRINT USING statements keep while they print.
extern int32_t rt_print_using_error_save;

// ---- INPUT and LINE INPUT ----
// INPUT without a prompt text prints "? " first.
void rt_input_question();
// Target k (from 1) of the statement.
inline void rt_input_target(int32_t k, void* address, TypeWord type) {
    input_targets.address[k] = address;
    input_targets.type[k] = type;
}
// Runs the keyboard INPUT for `count` targets and ends the line; parks the program
// thread when the threads are being stopped meanwhile; frees the temporaries.
void rt_input(uint32_t mark, int32_t count);
