// The compiled program's side of the statement protocol. A compiled BASIC module is
// one routine (app_main for the main module) whose numbered lines and statements
// call these helpers; GOSUB and RETURN go through the GosubStack by return id.
//
//   app_main:        rt_program_enter();
//   a numbered line: rt_line_start(label, index);
//   a statement:     RT_STATEMENT(index, ...statement code...);
//   GOSUB site k:    rt_gosub_push(k); goto target;  return_k: the site's check
//   RETURN:          switch (rt_return_pop(highest_id)) { case 0: return; case k: goto return_k; }
#pragma once

#include <cstdint>

#include "core/errors.h"
#include "core/run_control.h"
#include "core/startup.h"

// Entry steps of the routine that the runtime owns: extended precision once per
// process, the floating-point signal handler, and the end of a program that has no
// error handler when error dispatch enters it (exit code 99).
void rt_program_enter();

// Start of a numbered line: store its label (the source of ERL), then the check.
inline void rt_line_start(double label, int32_t index) {
    error_state.line_label.store(label, std::memory_order_relaxed);
    if (run_control.event_flag.load(std::memory_order_relaxed)) {
        rt_check_events(index);
        error_state.retry.store(0, std::memory_order_relaxed);
    }
}

// The check after a statement: true when the statement is to run again.
inline bool rt_statement_check(int32_t index) {
    if (!run_control.event_flag.load(std::memory_order_relaxed)) return false;
    rt_check_events(index);
    return error_state.retry.load(std::memory_order_relaxed) != 0;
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
