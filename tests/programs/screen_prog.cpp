// A program that changes screens while the runtime's threads run: every SCREEN and
// WIDTH that rebuilds pages holds the frame composer through the housekeeping
// thread's hand-shake. It reports the screens it made.
#include <string>

#include "core/errors.h"
#include "core/program.h"
#include "display/composer.h"
#include "screen/fonts.h"
#include "screen/images.h"
#include "screen/screen_modes.h"
#include "tests/programs/test_program.h"

namespace {

std::string describe() {
    const ImageRecord& page = *img_record(img_page_table[0]);
    return "mode=" + std::to_string(page.mode) + " size=" + std::to_string(page.width) + "x" +
           std::to_string(page.height) + " font=" + std::to_string(page.font) +
           " error=" + std::to_string(rt_get_pending_error());
}

}  // namespace

// This program arms no trap, so its trap dispatch has nothing to run.
void app_dispatch_trap(int32_t, int64_t) {}

void app_main(int32_t) {
    rt_program_enter();
    test_report("threads=" + std::to_string(run_control.threads_started.load()) +
                " auto=" + std::to_string(disp_auto_refresh.load()));
    rt_line_start(10, 1);
    RT_STATEMENT(1, basic_screen(9, 0, 0, 0, 0, 1));
    test_report(describe());
    rt_line_start(20, 2);
    RT_STATEMENT(2, basic_screen(9, 0, 1, 0, 0, 1 | 4));
    rt_line_start(30, 3);
    RT_STATEMENT(3, basic_width(0, 80, 43, 3));
    test_report(describe() + " pages=" + std::to_string(img_page_table[1]));
    rt_line_start(40, 4);
    RT_STATEMENT(4, basic_screen(0, 0, 0, 0, 0, 1));
    test_report(describe());
    rt_line_start(50, 5);
    RT_STATEMENT(5, basic_width(0, 40, 25, 3));
    test_report(describe());
    rt_line_start(60, 6);
    RT_STATEMENT(6, font_select(15, 0, 0));
    test_report(describe());
    test_program_end();
}
