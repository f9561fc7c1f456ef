// A program that LPRINTs and then, by case, ends at once ("end": the exit sequence
// prints the page) or idles until the housekeeping thread has printed the page
// after its ten idle seconds ("idle"), reports that, and ends when told to. Case
// "chdir" first changes to the folder "work" beside the program, then ends as "end".
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/program.h"
#include "core/strings.h"
#include "core/system_services.h"
#include "screen/lprint.h"
#include "tests/programs/test_program.h"

namespace {

void lprint(const std::string& text) {
    dev_lprint_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), true);
}

BasicString* text(const std::string& value) {
    BasicString* s = bstr_new(static_cast<int32_t>(value.size()), 1);
    if (!value.empty()) memcpy(s->text, value.data(), value.size());
    return s;
}

}  // namespace

// This program arms no trap, so its trap dispatch has nothing to run.
void app_dispatch_trap(int32_t, int64_t) {}

void app_main(int32_t) {
    rt_program_enter();
    rt_line_start(10, 1);
    if (test_case() == "chdir") {
        basic_chdir(text("work"));
        test_report("chdir error " + std::to_string(rt_get_pending_error()));
    }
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
