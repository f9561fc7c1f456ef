// The regression program's main routine. Placeholder until the program is built: it
// runs an idle loop under the statement protocol, so the window stays up until it is
// closed.
#include "core/program.h"
#include "platform/platform.h"

void app_main(int32_t) {
    rt_program_enter();
    for (;;) {
        rt_line_start(10, 1);
        plat_sleep_ms(50);
        if (rt_statement_check(1)) continue;
    }
}

// The program arms no trap: its trap dispatch has no targets.
void app_dispatch_trap(int32_t, int64_t) {}
