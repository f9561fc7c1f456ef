// A program that raises errors under the statement protocol; RT_TEST_CASE picks
// which. Statement indices are chosen so the boxes show known "Line:" values.
#include <string>
#include <thread>

#include "core/errors.h"
#include "core/program.h"
#include "core/strings.h"
#include "platform/platform.h"
#include "tests/programs/test_program.h"

namespace {

// Raises `number` at statement index 42, then reports from the next statement.
void raise_then_continue(int32_t first, int32_t second) {
    rt_line_start(10, 41);
    rt_line_start(20, 42);
    RT_STATEMENT(42, rt_raise_error(first); if (second) rt_raise_error(second));
    rt_line_start(30, 43);
    RT_STATEMENT(43, test_report("after pending=" + std::to_string(rt_get_pending_error())));
    test_program_end();
}

void nested_gosubs() {
    int32_t depth = 0;
    int32_t returns = 0;
L20:
    rt_line_start(20, 2);
    rt_gosub_push(1);
    goto L100;
R1:
    if (rt_statement_check(2)) goto L20;
    rt_line_start(30, 3);
    RT_STATEMENT(3, test_report("capacity=" + std::to_string(gosub_stack.capacity) +
                                " returns=" + std::to_string(returns)));
    rt_line_start(40, 4);
    // One RETURN more than there were GOSUBs.
    switch (rt_return_pop(2)) {
        case 1:
            goto R1;
        case 2:
            goto R2;
        case 0:
            return;
        default:
            break;
    }
    rt_statement_check(4);
    rt_line_start(50, 5);
    RT_STATEMENT(5, test_report("after"));
    test_program_end();
L100:
    rt_line_start(100, 10);
    if (++depth < 20000) {
        rt_gosub_push(2);
        goto L100;
    }
R2:
    rt_statement_check(10);
    rt_line_start(110, 11);
    ++returns;
    switch (rt_return_pop(2)) {
        case 1:
            goto R1;
        case 2:
            goto R2;
        case 0:
            return;
        default:
            break;
    }
    rt_statement_check(11);
    test_program_end();
}

}  // namespace

void app_main(int32_t) {
    rt_program_enter();
    std::string which = test_case();
    if (which == "box9") raise_then_continue(9, 0);
    if (which == "zero") raise_then_continue(0, 0);
    if (which == "unprintable") raise_then_continue(1000, 0);
    if (which == "first_wins") raise_then_continue(9, 5);
    if (which == "gosub") nested_gosubs();
    if (which == "fatal_other_thread") {
        std::thread([] { rt_raise_error(11); }).detach();
        test_idle();
    }
    if (which == "critical") {
        // An armed handler must not see a memory-block error.
        error_state.on_error_active.store(1);
        rt_line_start(10, 5);
        RT_STATEMENT(5, rt_raise_error(301));
        test_report("after");
        test_program_end();
    }
    if (which == "handler") {
        // An armed handler gets the error; this program has none, so it ends with 99.
        error_state.on_error_active.store(1);
        rt_line_start(10, 5);
        RT_STATEMENT(5, rt_raise_error(9));
        test_report("after");
        test_program_end();
    }
    if (which == "command") {
        test_report("[" +
                    std::string(reinterpret_cast<const char*>(sys_command_line->text),
                                sys_command_line->length) +
                    "]");
        test_program_end();
    }
    test_idle();
}

// No trap is armed here.
void app_dispatch_trap(int32_t, int64_t) {}
