// Unit tests run no compiled program: the runtime's entry into it does nothing, and
// its trap dispatch hands each handler call to the hook a test sets.
#include <cstdint>

#include "tests/support/test_startup.h"

void (*rt_test_trap_handler)(int32_t id, int64_t data) = nullptr;

void app_main(int32_t) {}

void app_dispatch_trap(int32_t id, int64_t data) {
    if (rt_test_trap_handler) rt_test_trap_handler(id, data);
}
