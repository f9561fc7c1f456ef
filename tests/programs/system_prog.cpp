// A program that uses the system services in a real process; RT_TEST_CASE picks
// which: the environment it was started with ("environ"), the exit codes of SHELL
// functions ("codes"), an interactive SHELL on its standard input ("stdin"), a long SHELL that a
// close request ends ("sleep"), the clipboard with other X clients ("clipboard", "no_owner") and
// the debug value box ("showvalue"), PRINT # past a file-size limit under ON ERROR
// ("file_limit") and the signal dispositions a SHELL child starts with ("child_signals").
// It reports through RT_TEST_OUT.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/program.h"
#include "core/shell.h"
#include "core/strings.h"
#include "core/system_services.h"
#include "devices/files.h"
#include "platform/platform.h"
#include "tests/programs/test_program.h"

namespace {

BasicString* text(const std::string& value) {
    BasicString* s = bstr_new(static_cast<int32_t>(value.size()), 1);
    if (!value.empty()) memcpy(s->text, value.data(), value.size());
    return s;
}

std::string take(BasicString* s) {
    std::string out(reinterpret_cast<const char*>(s->text), static_cast<size_t>(s->length));
    bstr_free(s);
    return out;
}

std::string hex(const std::string& bytes) {
    std::string out;
    char buffer[4];
    for (unsigned char c : bytes) {
        snprintf(buffer, sizeof buffer, "%02X", c);
        out += buffer;
    }
    return out;
}

void environ_case() {
    int32_t k = plat_environment_count();
    test_report("k=" + std::to_string(k));
    test_report("e1=" + take(basic_environ_str_n(1)));
    test_report("e2=" + take(basic_environ_str_n(2)));
    test_report("ek=" + take(basic_environ_str_n(k)));
    test_report("ek1=" + take(basic_environ_str_n(k + 1)));
    take(basic_environ_str_n(0));
    test_report("e0 error=" + std::to_string(rt_get_pending_error()));
    error_state.pending.store(0);
    basic_environ(text("C=3"));
    test_report("c=" + take(basic_environ_str(text("C"))));
    test_report("ek1 after=" + take(basic_environ_str_n(k + 1)));
    basic_environ(text("A="));
    test_report("a=" + take(basic_environ_str(text("A"))) + " e1=" + take(basic_environ_str_n(1)));
}

void clipboard_case() {
    sys_set_clipboard_text(text("Hello \xE9"));
    test_report("own=" + hex(take(sys_get_clipboard_text())));
    test_report("set");
    test_wait_trigger("next");
    test_report("got=" + hex(take(sys_get_clipboard_text())));
}

// ON ERROR GOTO handler ... handler: report ERR, RESUME NEXT.
int32_t handler_entries = 0;

void error_handler() {
    error_state.in_handler.store(1);
    ++handler_entries;
    RT_STATEMENT(90, test_report("error " + std::to_string(basic_err())));
    error_state.in_handler.store(0);
}

// Lines of 100 bytes to big.txt until a PRINT # fails (the test's limit is below what
// the lines add up to), then CLOSE and go on.
void file_limit_case() {
    error_state.on_error_active.store(1);
    RT_STATEMENT(3, basic_open(text(test_trigger_path("big.txt")), OPEN_OUTPUT, 0, 0, 1, 0, 0));
    const std::string line(98, 'x');
    int32_t printed = 0;
    while (printed < 100 && handler_entries == 0) {
        RT_STATEMENT(4, basic_print_file(1, text(line), 0, 0, 1));
        ++printed;
    }
    RT_STATEMENT(5, basic_close(1, 1));
    test_report("printed " + std::to_string(printed));
}

}  // namespace

void app_dispatch_trap(int32_t, int64_t) {}

void app_main(int32_t) {
    // Entered by the error report: the handler runs, and its end returns to the report.
    if (error_state.handler_jump.load() != 0) {
        error_state.handler_jump.store(0);
        error_handler();
        return;
    }
    rt_program_enter();
    rt_line_start(1, 1);
    std::string which = test_case();
    if (which == "environ") {
        environ_case();
    } else if (which == "codes") {
        for (const char* command : {"exit 3", "true", "sh -c \"exit 7\""})
            test_report(std::string(command) + " -> " +
                        std::to_string(basic_shell_fn(text(command))));
    } else if (which == "stdin") {
        test_report("code=" + std::to_string(basic_shell_fn(text(""))));
    } else if (which == "sleep") {
        test_report("ready");
        RT_STATEMENT(2, basic_shell(text("sleep 30"), 1));
        test_report("returned");
    } else if (which == "clipboard") {
        clipboard_case();
    } else if (which == "clipboard_end") {
        sys_set_clipboard_text(text("Result 42"));
    } else if (which == "clipboard_cleared_end") {
        sys_set_clipboard_text(text("Result 42"));
        sys_set_clipboard_text(text(""));
    } else if (which == "no_owner") {
        test_report("got=" + hex(take(sys_get_clipboard_text())) + ".");
    } else if (which == "file_limit") {
        file_limit_case();
    } else if (which == "child_signals") {
        std::string status = test_trigger_path("status.txt");
        RT_STATEMENT(
            6, basic_shell(text("sh -c \"grep SigIgn /proc/self/status > '" + status + "'\""), 1));
    } else if (which == "showvalue") {
        sys_show_value_box(42);
        test_report("shown");
    }
    test_report("end");
    test_program_end();
}
