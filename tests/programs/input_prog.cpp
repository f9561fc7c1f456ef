// A program that reads lines with INPUT the way the compiled program does (the prompt
// printed first, the targets in the InputTargetList, the statement protocol around
// the call) and reports what the targets and the page hold afterwards through
// RT_TEST_OUT; RT_TEST_CASE picks the statement. The test types with xdotool.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/number_scan.h"
#include "core/program.h"
#include "core/program_end.h"
#include "core/strings.h"
#include "display/composer.h"
#include "display/input_editor.h"
#include "display/keyboard.h"
#include "display/window_hooks.h"
#include "platform/platform.h"
#include "screen/images.h"
#include "screen/screen_modes.h"
#include "screen/text_output.h"
#include "screen/viewports.h"
#include "tests/programs/test_program.h"

namespace {

void print(const char* text) {
    scr_print_bytes(reinterpret_cast<const uint8_t*>(text), strlen(text), false);
}

void statement_pause() {
    rt_line_start(10, 1);
    plat_sleep_ms(1);
    rt_statement_check(1);
}

std::string number(float value) {
    char text[32];
    snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// Row `row` of the write page (a text page), trailing blanks removed.
std::string page_row(int32_t row) {
    const ImageRecord& page = *img_dest;
    std::string text;
    for (int32_t column = 0; column < page.width; ++column)
        text += static_cast<char>(page.pixels[((row - 1) * page.width + column) * 2]);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::string cursor() {
    return " row=" + std::to_string(basic_csrlin()) + " col=" + std::to_string(basic_pos(0));
}

// 10 INPUT "N"; N
void number_case() {
    float n = -1;
    rt_line_start(10, 1);
    print("N");
    print("? ");
    input_targets.address[1] = &n;
    input_targets.type[1] = TYPE_SINGLE;
    test_report("ready");
    RT_STATEMENT(1, basic_input(1, 1));
    test_report("N=" + number(n) + cursor() + " line=[" + page_row(1) + "]");
}

// 10 INPUT X(I), Y(I), as the regression program reads its points.
void points_case() {
    float x[2] = {-1, -1}, y[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        rt_line_start(10 + i, 1);
        print("? ");
        input_targets.address[1] = &x[i];
        input_targets.type[1] = TYPE_SINGLE_ELEMENT;
        input_targets.address[2] = &y[i];
        input_targets.type[2] = TYPE_SINGLE_ELEMENT;
        test_report("ready " + std::to_string(i));
        RT_STATEMENT(1, basic_input(2, 1));
        test_report("X=" + number(x[i]) + " Y=" + number(y[i]) + cursor());
    }
}

// 10 INPUT A$ in manual display: automatic display is on while the user types.
void string_case() {
    BasicString* a = bstr_new(0, 0);
    rt_line_start(10, 1);
    disp_auto_refresh.store(0);
    print("? ");
    input_targets.address[1] = a;
    input_targets.type[1] = TYPE_STRING;
    test_report("ready");
    RT_STATEMENT(1, basic_input(1, 1));
    test_report(
        "A$=" +
        std::string(reinterpret_cast<const char*>(a->text), static_cast<size_t>(a->length)) +
        cursor() + " auto=" + std::to_string(disp_auto_refresh.load()));
    bstr_free(a);
}

// Raw mouse movement reaches the window-event observer in the window's timer pass,
// after the pass has handed keys over. Armed (1), the observer holds the main thread
// there (2) until the program thread has gone into END and sleeps in it (3).
std::atomic<int> stall_state{0};
std::atomic<bool> in_end{false};

void stall_main_thread(int32_t event, int32_t, int32_t) {
    int armed = 1;
    if (event != kWindowHookRawMouse || !stall_state.compare_exchange_strong(armed, 2)) return;
    for (int i = 0; i < 10000; ++i) {
        if (in_end.load() && sys_wait_state().asleep) break;
        plat_sleep_ms(1);
    }
    stall_state.store(3);
}

// 10 INPUT A$: 20 END. Between the two a key wait that reads nothing holds back the
// keys that the burst typed past the line, as they are in the moment right after
// INPUT, which a test cannot time. END then begins while the main thread, which moves
// held keys into the BIOS buffer, is held (stall_main_thread): nothing moves in
// behind END's back until END sleeps.
void input_end_case() {
    BasicString* a = bstr_new(0, 0);
    rt_line_start(10, 1);
    print("? ");
    input_targets.address[1] = a;
    input_targets.type[1] = TYPE_STRING;
    test_report("ready");
    RT_STATEMENT(1, basic_input(1, 1));
    test_report("A$=" + std::string(reinterpret_cast<const char*>(a->text),
                                    static_cast<size_t>(a->length)));
    bstr_free(a);
    kbd_begin_key_wait();
    rt_window_event_observer = stall_main_thread;
    test_wait_trigger("end");
    stall_state.store(1);
    test_report("armed");
    while (stall_state.load() != 2) statement_pause();
    test_report("stalled");
    in_end.store(true);
    rt_line_start(20, 2);
    basic_end();
}

// INPUT on a graphics screen, the regression program's graph screen.
void graphics_case() {
    float n = -1;
    rt_line_start(10, 1);
    RT_STATEMENT(1, basic_screen(9, 0, 0, 0, 0, 1));
    print("? ");
    input_targets.address[1] = &n;
    input_targets.type[1] = TYPE_SINGLE;
    test_report("ready");
    RT_STATEMENT(2, basic_input(1, 1));
    test_report("N=" + number(n) + cursor());
}

}  // namespace

// This program arms no trap, so its trap dispatch has nothing to run.
void app_dispatch_trap(int32_t, int64_t) {}

void app_main(int32_t) {
    rt_program_enter();
    std::string which = test_case();
    if (which == "number") {
        number_case();
    } else if (which == "points") {
        points_case();
    } else if (which == "string") {
        string_case();
    } else if (which == "input_end") {
        input_end_case();
    } else if (which == "graphics") {
        graphics_case();
    } else if (which == "wait") {
        // Waits in INPUT until the process is ended: the idle benchmark's case.
        number_case();
    }
    test_program_end();
}
