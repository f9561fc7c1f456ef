#include "tests/support/test_startup.h"

#include <cstdio>
#include <cstdlib>

#include "core/errors.h"
#include "core/run_control.h"
#include "core/startup.h"
#include "platform/platform.h"

namespace {
bool tables_built = false;

void unexpected_exit(int code) {
    fprintf(stderr, "unit test: the process was ended (code %d), by a fatal error?\n", code);
    abort();
}
}  // namespace

void rt_test_allow_exit() {
    plat_exit_hook = nullptr;
}

void rt_test_clear_errors() {
    error_state.pending.store(0);
    error_state.retry.store(0);
    error_state.resume_request.store(0);
    run_control.event_flag.store(0);
}

void rt_test_startup() {
    if (!tables_built) {
        // Boxes go to standard error in unit tests: nobody is there to answer them.
        unsetenv("DISPLAY");
        plat_exit_hook = unexpected_exit;
        rt_init_event_tables();
        rt_init_runtime_tables();
        tables_built = true;
    }
    char name[] = "unit_tests";
    char* argv[] = {name, nullptr};
    // A test that left an error pending would make start-up's statements (SCREEN 0)
    // return at once: clear it first.
    rt_test_clear_errors();
    // A test that pressed Pause or Break leaves the program paused or ending: every
    // later statement check would wait for ever, in whatever order the tests run.
    run_control.pause_flag.store(0);
    run_control.quit_requested.store(0);
    rt_prepare_runtime(1, argv, RtStartOptions{false, false});
    rt_test_clear_errors();
}
