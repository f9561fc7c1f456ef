// A program that uses the system services in a real process; RT_TEST_CASE picks
// which: the environment it was started with ("environ"), the exit codes of SHELL
// functions ("codes"), an interactive SHELL on its standard input ("stdin"), a long SHELL that a
// close request ends ("sleep"), the clipboard with other X clients ("clipboard", "no_owner") and
// the debug value box ("showvalue"). It reports through RT_TEST_OUT.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/program.h"
#include "core/shell.h"
#include "core/strings.h"
#include "core/system_services.h"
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

}  // namespace

void app_dispatch_trap(int32_t, int64_t) {}

void app_main(int32_t) {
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
    } else if (which == "no_owner") {
        test_report("got=" + hex(take(sys_get_clipboard_text())) + ".");
    } else if (which == "showvalue") {
        sys_show_value_box(42);
        test_report("shown");
    }
    test_report("end");
    test_program_end();
}
