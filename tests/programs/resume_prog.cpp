// A program with an ON ERROR handler that waits out another program's lock and then
// RESUMEs, as compiled code makes it: the handler is entered through the program's
// own entry when the error report calls it. RT_TEST_CASE picks the part: "lock F L"
// holds bytes F TO L of data.txt locked until the test says "unlock"; "input text",
// "input number" and "print" run a statement of two items that meets that lock;
// "function append" and "function output" run PRINT #1, "ab"; F$(); G; "!", where F$
// is a FUNCTION and G fails once. The handler reports ERR and waits for "resume"; it
// RESUMEs at its first error and RESUME NEXTs at any later one.
#include <cstdio>
#include <functional>
#include <string>

#include "core/errors.h"
#include "core/program.h"
#include "core/strings.h"
#include "devices/files.h"
#include "devices/random_files.h"
#include "tests/programs/test_program.h"

namespace {

BasicString* text(const std::string& value) {
    return bstr_new_from_chars(value.data(), static_cast<int32_t>(value.size()));
}

std::string text_of(const BasicString* s) {
    return std::string(reinterpret_cast<const char*>(s->text), static_cast<size_t>(s->length));
}

std::string number_text(long double value) {
    char digits[32];
    snprintf(digits, sizeof digits, "%g", static_cast<double>(value));
    return digits;
}

int32_t handler_entries = 0;
// What the handler does before it RESUMEs, when the case sets it.
std::function<void()> handler_mends;

// ON ERROR GOTO handler ... handler: report ERR, wait for the lock to go, RESUME.
void error_handler() {
    error_state.in_handler.store(1);
    ++handler_entries;
    RT_STATEMENT(90, test_report("error " + std::to_string(basic_err())));
    test_wait_trigger("resume");
    if (handler_entries == 1 && handler_mends) handler_mends();
    error_state.in_handler.store(0);
    if (handler_entries == 1) error_state.resume_request.store(1);  // RESUME
}

void open_data(int32_t mode) {
    RT_STATEMENT(1, basic_open(text(test_trigger_path("data.txt")), mode, 0, 0, 1, 0, 0));
}

void locker(int64_t first, int64_t last) {
    constexpr int32_t kRange = FILE_LOCK_FIRST_GIVEN | FILE_LOCK_LAST_GIVEN;
    open_data(OPEN_BINARY);
    RT_STATEMENT(2, basic_lock(1, first, last, kRange));
    test_report("locked " + std::to_string(rt_get_pending_error()));
    test_wait_trigger("unlock");
    RT_STATEMENT(3, basic_unlock(1, first, last, kRange));
    test_report("unlocked");
    test_idle();
}

// LINE INPUT #1, X$ (the line before), then INPUT #1 of two items.
void input_case(bool numbers) {
    BasicString* line = rt_new_string_cell();
    BasicString* a = rt_new_string_cell();
    BasicString* b = rt_new_string_cell();
    long double x = -1, y = -1;
    open_data(OPEN_INPUT);
    RT_STATEMENT(2, basic_line_input_file(1, line));
    test_report("ready " + text_of(line));
    test_wait_trigger("go");
    if (numbers) {
        RT_STATEMENT(3, x = basic_input_file_num(1, 0x20000020);
                     if (!rt_error_pending()) y = basic_input_file_num(1, 0x20000020));
        RT_STATEMENT(4, test_report("read " + number_text(x) + "|" + number_text(y)));
    } else {
        RT_STATEMENT(3, basic_input_file_str(1, a);
                     if (!rt_error_pending()) basic_input_file_str(1, b));
        RT_STATEMENT(4, test_report("read " + text_of(a) + "|" + text_of(b)));
    }
    test_program_end();
}

// PRINT #1, "x" (the line before), then PRINT #1, "ab"; "cd".
void print_case() {
    open_data(OPEN_OUTPUT);
    RT_STATEMENT(2, basic_print_file(1, text("x"), 0, 0, 1));
    test_report("ready");
    test_wait_trigger("go");
    RT_STATEMENT(3, basic_print_file(1, text("ab"), 0, 0, 0);
                 if (!rt_error_pending()) basic_print_file(1, text("cd"), 0, 0, 1));
    RT_STATEMENT(4, basic_close(1, 1));
    test_report("written");
    test_program_end();
}

// FUNCTION F$: F$ = "cd": END FUNCTION.
BasicString* function_cd() {
    RoutineMark entry = rt_routine_enter();
    BasicString* result = bstr_new(0, 0);
    RT_STATEMENT(50, bstr_assign(result, bstr_new_from_chars("cd", 2));
                 bstr_free_temporaries(entry.temporaries, 0));
    rt_routine_exit(entry);
    return bstr_make_temp(result);
}

// PRINT #1, "x" (the line before), then PRINT #1, "ab"; F$(); G; "!" with G the value
// of X(5) while X( ) is not dimensioned (error 9); the handler dimensions X( ) and
// sets X(5) to 7 before its RESUME runs the statement again.
void function_case(int32_t mode, uint32_t mark) {
    ArrayDescriptor* x = rt_new_dynamic_array();
    handler_mends = [x] {
        rt_dim_dynamic(x, 5);
        rt_single_element(x, 5) = 7;
    };
    open_data(mode);
    RT_STATEMENT(2, basic_print_file(1, text("x"), 0, 0, 1));
    test_report("ready");
    test_wait_trigger("go");
    RT_STATEMENT(3, {
        basic_print_file(1, text("ab"), 0, 0, 0);
        BasicString* f = function_cd();
        if (!rt_error_pending()) basic_print_file(1, f, 0, 0, 0);
        float g = rt_single_element(x, 5);
        if (!rt_error_pending()) basic_print_file(1, text(" " + number_text(g) + " "), 0, 0, 0);
        if (!rt_error_pending()) basic_print_file(1, text("!"), 0, 0, 1);
        bstr_free_temporaries(mark, 0);
    });
    RT_STATEMENT(4, basic_close(1, 1));
    test_report("written");
    test_program_end();
}

}  // namespace

void app_main(int32_t) {
    // Entered by the error report: the handler runs, and its end returns to the report.
    if (error_state.handler_jump.load() != 0) {
        error_state.handler_jump.store(0);
        error_handler();
        return;
    }
    static MemLock* scope_lock;
    uint32_t mark = rt_program_enter(scope_lock, nullptr);
    error_state.on_error_active.store(1);  // ON ERROR GOTO handler
    std::string which = test_case();
    long long first = 0, last = 0;
    if (sscanf(which.c_str(), "lock %lld %lld", &first, &last) == 2) locker(first, last);
    if (which == "input text") input_case(false);
    if (which == "input number") input_case(true);
    if (which == "print") print_case();
    if (which == "function append") function_case(OPEN_APPEND, mark);
    if (which == "function output") function_case(OPEN_OUTPUT, mark);
    test_idle();
}

void app_dispatch_trap(int32_t, int64_t) {}
