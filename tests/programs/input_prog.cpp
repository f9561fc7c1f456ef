// A program that reads lines with INPUT the way the compiled program does (the prompt
// printed first, the targets in the InputTargetList, the statement protocol around
// the call) and reports what the targets and the page hold afterwards through
// RT_TEST_OUT; RT_TEST_CASE picks the statement. The test types with xdotool.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/number_scan.h"
#include "core/program.h"
#include "core/strings.h"
#include "display/composer.h"
#include "display/input_editor.h"
#include "screen/images.h"
#include "screen/screen_modes.h"
#include "screen/text_output.h"
#include "screen/viewports.h"
#include "tests/programs/test_program.h"

namespace {

void print(const char* text) {
    scr_print_bytes(reinterpret_cast<const uint8_t*>(text), strlen(text), false);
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
    } else if (which == "graphics") {
        graphics_case();
    } else if (which == "wait") {
        // Waits in INPUT until the process is ended: the idle benchmark's case.
        number_case();
    }
    test_program_end();
}
