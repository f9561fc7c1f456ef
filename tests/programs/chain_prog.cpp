// A program that chains and is chained to. The test copies it under the names it
// plays: chain_a (the sender; RT_TEST_CASE picks what it sets up and which target it
// chains to; RT_TEST_TARGET names the target of cases "spelled" and "work_target",
// the second chaining from the folder "work"; case "run" starts chain_b with the
// run-and-stop statement instead), chain_b (the receiver, which reports what arrived
// and, in cases "lprint" and "run", LPRINTs a line that the end prints) and calc (a
// target in a folder of its own).
// Like every compiled program it receives a chain file through the routine's entry
// (rt_program_enter).
#include <cstring>
#include <string>

#include "core/chain.h"
#include "core/errors.h"
#include "core/program.h"
#include "core/program_end.h"
#include "core/shell.h"
#include "core/strings.h"
#include "core/system_services.h"
#include "platform/platform.h"
#include "screen/images.h"
#include "screen/lines.h"
#include "screen/lprint.h"
#include "screen/palette.h"
#include "screen/points.h"
#include "screen/screen_modes.h"
#include "screen/text_output.h"
#include "screen/viewports.h"
#include "tests/programs/test_program.h"

namespace {

std::string current_folder() {
    std::string path;
    return plat_current_directory(&path) ? path : "";
}

BasicString* text(const std::string& value) {
    BasicString* s = bstr_new(static_cast<int32_t>(value.size()), 1);
    if (!value.empty()) memcpy(s->text, value.data(), value.size());
    return s;
}

std::string command_line() {
    BasicString* line = basic_command_str();
    std::string out(reinterpret_cast<const char*>(line->text), static_cast<size_t>(line->length));
    bstr_free(line);
    return out;
}

std::string role() {
    std::string path = plat_executable_path();
    return path.substr(path.rfind('/') + 1);
}

std::string number(double value) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.9g", value);
    return buffer;
}

// The graphics state both sides report: the same lines must come out of each.
void report_graphics(const std::string& who) {
    test_report(who + " mode=" + std::to_string(img_dest->mode) + " dest=" +
                std::to_string(img_dest_index == img_page_table[1] ? 1 : 0) + " display=" +
                std::to_string(img_display_index.load() == img_page_table[0] ? 0 : 1));
    test_report(who + " point=" + number(basic_point(20, 20, 1)) + "," +
                number(basic_point(60, 60, 1)) + "," + number(basic_point(5, 95, 1)));
    test_report(who + " pmap=" + number(basic_pmap(50, 0)) + "," + number(basic_pmap(50, 1)) + "," +
                number(basic_pmap(100, 2)));
    test_report(who + " palette4=" + std::to_string(pal_get_entry(4, 0, 0) & 0xFFFFFF));
    test_report(who + " cursor=" + std::to_string(basic_csrlin()) + "," +
                std::to_string(basic_pos(0)));
}

void sender() {
    std::string which = test_case();
    std::string target = "chain_b arg1";
    if (which == "spelled" || which == "work_target") {
        const char* given = getenv("RT_TEST_TARGET");
        target = given ? given : "";
    }
    if (which == "work_target") RT_STATEMENT(2, basic_chdir(text("work")));
    if (which == "text" || which == "work" || which == "spelled") {
        if (which == "work") RT_STATEMENT(2, basic_chdir(text("work")));
        RT_STATEMENT(3, basic_screen(0, 0, 0, 0, 0, 1));
        RT_STATEMENT(4, basic_color(14, 1, 0, 3));
        RT_STATEMENT(5, basic_locate(5, 10, 0, 0, 0, 3));
        RT_STATEMENT(6, scr_print_bytes(reinterpret_cast<const uint8_t*>("HELLO"), 5, false));
    } else if (which == "graphics") {
        RT_STATEMENT(3, basic_screen(12, 0, 1, 0, 0, 1 | 4 | 8));
        // Page 0 (visible): a box of colour 4 that the changed palette shows.
        basic_screen(0, 0, 0, 0, 0, 4 | 8);
        basic_line(100, 100, 300, 200, 4, 2, 0, 1 | 8);
        basic_line(0, 0, 639, 479, 2, 0, 0, 1 | 8);
        basic_screen(0, 0, 1, 0, 0, 4 | 8);
        RT_STATEMENT(4, basic_view(10, 10, 300, 200, 0, 0, 1));
        RT_STATEMENT(5, basic_window(0, 0, 100, 100, 1));
        RT_STATEMENT(6, basic_palette(4, 0x2A0015, 3));
        RT_STATEMENT(7, basic_line(10, 10, 50, 50, 3, 2, 0, 1 | 8));
        basic_locate(3, 7, 0, 0, 0, 3);
        report_graphics("A");
        test_report("A ready");
        test_wait_trigger("go");
    } else if (which == "tools") {
        target = "tools\\calc arg";
    } else if (which == "missing") {
        target = "missing";
    }
    // Called outside the statement check, so that a failure is reported here rather
    // than in an error box. Only a failed CHAIN comes back.
    if (which == "run")
        sys_run_program_and_stop(text("./chain_b"));
    else
        basic_chain(text(target));
    test_report("A error " + std::to_string(rt_get_pending_error()));
    error_state.pending.store(0);
    test_program_end();
}

void receiver() {
    test_report("B pid " + std::to_string(getpid()));
    test_report("B command=" + command_line());
    test_report("B folder=" + current_folder());
    test_report("B error " + std::to_string(rt_get_pending_error()));
    if (test_case() == "lprint" || test_case() == "run") {
        static const char kLine[] = "PAGE";
        RT_STATEMENT(2, dev_lprint_bytes(reinterpret_cast<const uint8_t*>(kLine), 4, true));
    } else if (test_case() == "graphics") {
        report_graphics("B");
        test_report("B ready");
        test_wait_trigger("done");
    } else {
        test_report("B screen=" + std::to_string(basic_screen_fn(5, 10, 0, 0)) + "," +
                    std::to_string(basic_screen_fn(5, 10, 1, 1)) + " csrlin=" +
                    std::to_string(basic_csrlin()) + " pos=" + std::to_string(basic_pos(0)));
    }
    test_report("B done");
    test_program_end();
}

}  // namespace

void app_dispatch_trap(int32_t, int64_t) {}

void app_main(int32_t) {
    rt_program_enter();
    rt_line_start(1, 1);
    if (role() == "chain_a")
        sender();
    else
        receiver();
}
