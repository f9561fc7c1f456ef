// A program that waits in one of the runtime's wait states while the test kills the
// X server under it: SLEEP without an argument, an INKEY$ loop, or PRINT scrolling
// the text screen as fast as it can. RT_TEST_CASE picks the state; "ready" in
// RT_TEST_OUT says the program is in it.
#include <string>

#include "core/clock.h"
#include "core/program.h"
#include "core/strings.h"
#include "display/keyboard.h"
#include "platform/platform.h"
#include "screen/text_output.h"
#include "tests/programs/test_program.h"

void app_main(int32_t) {
    rt_program_enter();
    std::string which = test_case();
    rt_line_start(10, 1);
    test_report("ready");
    if (which == "sleep") {
        for (;;) {
            rt_line_start(20, 2);
            RT_STATEMENT(2, basic_sleep(0, 0));
        }
    } else if (which == "inkey") {
        for (;;) {
            rt_line_start(30, 3);
            uint32_t mark = bstr_temp_mark();
            RT_STATEMENT(3, basic_inkey_str());
            bstr_free_temporaries(mark, 0);
            plat_sleep_ms(1);
        }
    } else if (which == "scroll") {
        BasicString* line = bstr_new_from_cstr("The quick brown fox jumps over the lazy dog");
        for (;;) {
            rt_line_start(40, 4);
            RT_STATEMENT(4, scr_print_string(line, 1));
        }
    }
    test_idle();
}
