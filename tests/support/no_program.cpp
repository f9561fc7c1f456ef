// Unit tests run no compiled program: the runtime's entry into it does nothing, its
// trap dispatch hands each handler call to the hook a test sets, and its entry by
// error dispatch runs the error handler a test sets.
#include <cstdint>

#include "core/errors.h"
#include "tests/support/test_startup.h"

void (*rt_test_trap_handler)(int32_t id, int64_t data) = nullptr;
void (*rt_test_error_handler)() = nullptr;

void app_main(int32_t) {
    // As a compiled program's entry does when the error report enters it: the jump
    // word is cleared and the ON ERROR handler runs.
    if (rt_test_error_handler && error_state.handler_jump.load() != 0) {
        error_state.handler_jump.store(0);
        rt_test_error_handler();
    }
}

void app_dispatch_trap(int32_t id, int64_t data) {
    if (rt_test_trap_handler) rt_test_trap_handler(id, data);
}
