// The thread words and the requester side of the three-state hand-shake.
#include "core/run_control.h"

#include "platform/platform.h"

RunControl run_control;
std::atomic<int64_t> sys_clock_base_ms{0};
std::atomic<int32_t> sys_clock_midnight_ms{0};
std::atomic<int32_t> cpu_retrace_latch{0};
std::atomic<int32_t> cpu_in_retrace{0};
int32_t rt_console_owned = 0;

bool rt_handshake_request(std::atomic<int32_t>& word, int sleep_ms, void (*wake_owner)()) {
    word.store(1);
    if (wake_owner) wake_owner();
    // Any value other than 1 ends the wait; the owner's answer of 2 is the expected one.
    while (word.load() == 1) {
        if (rt_stopping()) {
            // The stop withdraws the request, so the word is back at 0 and the caller, told false,
            // leaves the table alone.
            word.store(0);
            return false;
        }
        plat_sleep_ms(sleep_ms);
    }
    return true;
}
