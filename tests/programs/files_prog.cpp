// A program that ends through END, as a compiled program does: it leaves a file open,
// prints the END prompt's text on its first row (so the test can compare the last
// row's pixels with it), and calls END. RT_TEST_CASE picks what happens first: keys
// typed before END ("end"), or the exit trap and a close request that the program
// never takes ("trap").
#include <string>

#include "core/program.h"
#include "core/program_end.h"
#include "core/strings.h"
#include "devices/files.h"
#include "display/keyboard.h"
#include "platform/platform.h"
#include "screen/text_output.h"
#include "tests/programs/test_program.h"

namespace {

void statement(int32_t index) {
    rt_line_start(index, index);
    plat_sleep_ms(1);
    rt_statement_check(index);
}

BasicString* text(const std::string& value) {
    BasicString* s = bstr_new(static_cast<int32_t>(value.size()), 1);
    for (size_t i = 0; i < value.size(); ++i) s->text[i] = static_cast<uint8_t>(value[i]);
    return s;
}

// OPEN dir/left_open.txt FOR OUTPUT AS #1 and 1000 lines, never closed by the program.
void write_left_open_file() {
    std::string path = test_trigger_path("left_open.txt");
    uint32_t mark = bstr_temp_mark();
    RT_STATEMENT(1, basic_open(text(path), OPEN_OUTPUT, 0, 0, 1, 0, 0));
    for (int i = 1; i <= 1000; ++i) {
        RT_STATEMENT(2, basic_print_file(1, text("line " + std::to_string(i)), 0, 0, 1));
        bstr_free_temporaries(mark, 0);
    }
}

void end_case() {
    test_report("ready");
    // Waits until the typed keys have arrived (their release events), leaving them in
    // the BIOS buffer for END to discard.
    for (;;) {
        int32_t event = kbd_pop_key_event();
        if (event == -'z') break;
        if (event == 0) statement(3);
    }
    test_report("keys");
}

void trap_case() {
    test_report("trapped " + std::to_string(rt_take_exit_requests()));
    int32_t requests = 0;
    while ((requests = rt_take_exit_requests()) == 0) statement(3);
    test_report("requests " + std::to_string(requests));
    test_report("then " + std::to_string(rt_take_exit_requests()));
    // A second request, left for END.
    while (run_control.exit_request.load() == 0) statement(4);
    test_report("pending");
}

}  // namespace

void app_dispatch_trap(int32_t, int64_t) {}

void app_main(int32_t) {
    rt_program_enter();
    write_left_open_file();
    scr_print_bytes(reinterpret_cast<const uint8_t*>(kEndPrompt), sizeof kEndPrompt - 1, false);
    if (test_case() == "trap")
        trap_case();
    else
        end_case();
    basic_end();
}
