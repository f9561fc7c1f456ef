// A program that uses the clock functions and timer traps under the statement
// protocol; RT_TEST_CASE picks what it does, RT_TEST_OUT receives what it saw.
#include <atomic>
#include <string>

#include "core/clock.h"
#include "core/errors.h"
#include "core/event_traps.h"
#include "core/program.h"
#include "tests/programs/test_program.h"

namespace {

// Runs of the program's one timer handler (handler id 1).
std::atomic<int32_t> handler_runs{0};

void report_dates() {
    char date[10], time[8];
    rt_line_start(10, 1);
    int32_t date_length = 0, time_length = 0;
    RT_STATEMENT(1, date_length = sys_date_text(date); time_length = sys_time_text(time));
    test_report(std::string(date, date_length) + " " + std::string(time, time_length));
    test_program_end();
}

// ON TIMER(0.5) GOSUB handler: TIMER ON: delay 3.2 s.
void timer_during_delay() {
    rt_line_start(10, 1);
    RT_STATEMENT(1, basic_on_timer_gosub(0, 0.5, 1, 0));
    RT_STATEMENT(1, basic_timer_state(0, RT_ACTION_ON, 0));
    rt_line_start(20, 2);
    RT_STATEMENT(2, sys_wait_seconds(3.2));
    rt_line_start(30, 3);
    RT_STATEMENT(3, basic_timer_state(0, RT_ACTION_OFF, 0));
    test_report("runs=" + std::to_string(handler_runs.load()));
    test_program_end();
}

// ON TIMER(0.5): TIMER STOP: delay 0.6 s: TIMER ON: one more statement: TIMER OFF.
void stopped_timer_switched_on() {
    rt_line_start(10, 1);
    RT_STATEMENT(1, basic_on_timer_gosub(0, 0.5, 1, 0));
    RT_STATEMENT(1, basic_timer_state(0, RT_ACTION_STOP, 0));
    rt_line_start(20, 2);
    RT_STATEMENT(2, sys_wait_seconds(0.6));
    int32_t before_on = handler_runs.load();
    rt_line_start(30, 3);
    RT_STATEMENT(3, basic_timer_state(0, RT_ACTION_ON, 0));
    rt_line_start(40, 4);
    RT_STATEMENT(4, basic_timer_state(0, RT_ACTION_OFF, 0));
    test_report("before=" + std::to_string(before_on) +
                " runs=" + std::to_string(handler_runs.load()));
    test_program_end();
}

void free_timer_zero() {
    rt_line_start(10, 7);
    RT_STATEMENT(7, basic_timer_state(0, RT_ACTION_FREE, 1);
                 test_report("pending=" + std::to_string(rt_get_pending_error())));
    rt_line_start(20, 8);
    RT_STATEMENT(8, test_report("after"));
    test_program_end();
}

void free_and_allocate_again() {
    int32_t first = 0, again = 0;
    rt_line_start(10, 1);
    RT_STATEMENT(1, first = rt_alloc_timer());
    rt_line_start(20, 2);
    RT_STATEMENT(2, basic_timer_state(first, RT_ACTION_FREE, 1));
    rt_line_start(30, 3);
    RT_STATEMENT(3, again = rt_alloc_timer());
    test_report(std::to_string(first) + " " + std::to_string(again) +
                " pending=" + std::to_string(rt_get_pending_error()));
    test_program_end();
}

// SLEEP without seconds, ended by the timer's handler only.
void sleep_until_timer() {
    rt_line_start(10, 1);
    RT_STATEMENT(1, basic_on_timer_gosub(0, 0.3, 1, 0));
    RT_STATEMENT(1, basic_timer_state(0, RT_ACTION_ON, 0));
    rt_line_start(20, 2);
    RT_STATEMENT(2, basic_sleep(0, 0));
    rt_line_start(30, 3);
    RT_STATEMENT(3, basic_timer_state(0, RT_ACTION_OFF, 0));
    test_report("runs=" + std::to_string(handler_runs.load()));
    test_program_end();
}

// ON TIMER(0.1): TIMER ON: a statement that runs 250 ms (the timer falls due) and
// then raises error 5; after the box is answered, statements for 1.5 s.
void timer_after_error_box() {
    rt_line_start(10, 1);
    RT_STATEMENT(1, basic_on_timer_gosub(0, 0.1, 1, 0));
    RT_STATEMENT(1, basic_timer_state(0, RT_ACTION_ON, 0));
    rt_line_start(20, 2);
    RT_STATEMENT(2, plat_sleep_ms(250); rt_raise_error(5));
    int32_t before = handler_runs.load();
    int64_t start = sys_get_ticks_ms();
    while (sys_get_ticks_ms() - start < 1500) {
        rt_line_start(30, 3);
        RT_STATEMENT(3, plat_sleep_ms(5));
    }
    rt_line_start(40, 4);
    RT_STATEMENT(4, basic_timer_state(0, RT_ACTION_OFF, 0));
    test_report("before=" + std::to_string(before) +
                " after=" + std::to_string(handler_runs.load() - before));
    test_program_end();
}

void idle_until_stopped() {
    for (;;) {
        rt_line_start(10, 1);
        RT_STATEMENT(1, sys_wait_seconds(1));
    }
}

}  // namespace

void app_main(int32_t) {
    rt_program_enter();
    std::string which = test_case();
    if (which == "dates") report_dates();
    if (which == "on_timer") timer_during_delay();
    if (which == "timer_stop") stopped_timer_switched_on();
    if (which == "free0") free_timer_zero();
    if (which == "realloc") free_and_allocate_again();
    if (which == "sleep") sleep_until_timer();
    if (which == "after_box") timer_after_error_box();
    idle_until_stopped();
}

void app_dispatch_trap(int32_t id, int64_t) {
    if (id == 1) handler_runs.fetch_add(1);
}
