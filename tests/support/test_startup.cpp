#include "tests/support/test_startup.h"

#include "core/errors.h"
#include "core/run_control.h"
#include "core/startup.h"

namespace {
bool tables_built = false;
}

void rt_test_clear_errors() {
    error_state.pending.store(0);
    error_state.retry.store(0);
    error_state.resume_request.store(0);
    run_control.event_flag.store(0);
}

void rt_test_startup() {
    if (!tables_built) {
        rt_init_event_tables();
        rt_init_runtime_tables();
        tables_built = true;
    }
    char name[] = "unit_tests";
    char* argv[] = {name, nullptr};
    rt_prepare_runtime(1, argv, RtStartOptions{false, false});
    rt_test_clear_errors();
}
