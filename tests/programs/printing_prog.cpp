// A program that LPRINTs and then, by case, ends at once ("end": the exit sequence
// prints the page) or idles until the housekeeping thread has printed the page
// after its ten idle seconds ("idle"), reports that, and ends when told to.
#include <string>

#include "core/program.h"
#include "screen/lprint.h"
#include "tests/programs/test_program.h"

namespace {

void lprint(const std::string& text) {
    dev_lprint_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), true);
}

}  // namespace

// This program arms no trap, so its trap dispatch has nothing to run.
void app_dispatch_trap(int32_t, int64_t) {}

void app_main(int32_t) {
    rt_program_enter();
    rt_line_start(10, 1);
    RT_STATEMENT(1, lprint(test_case() == "idle" ? "IDLE" : "BYE"));
    if (test_case() == "idle") {
        while (dev_lprint_page.has_content.load()) {
            rt_line_start(20, 2);
            plat_sleep_ms(16);
            rt_statement_check(2);
        }
        test_report("printed");
        test_wait_trigger("done");
    }
    test_program_end();
}
