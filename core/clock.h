// The runtime's one time base: a 64-bit count of milliseconds on the monotonic
// clock, and the time of day derived from it and the start-up second.
#pragma once

#include <cstdint>

// Milliseconds since an arbitrary fixed point; every thread reads it.
int64_t sys_get_ticks_ms();

// Sleeps the calling thread (0 yields).
void sys_sleep_ms(int32_t ms);

// Milliseconds since local midnight at clock reading `now_ms`, reckoned from the
// time of day noted at start-up; wraps to 0 at each midnight. Uses the full 64-bit
// count, so it does not jump when the low 32 bits wrap.
uint32_t sys_ms_of_day(int64_t now_ms);

// The emulated BIOS tick count (18.2 per second since midnight) at clock reading
// `now_ms`, stored as its low three bytes at &H46C to &H46E of ConventionalMemory.
uint32_t sys_bios_ticks(int64_t now_ms);
void sys_store_bios_ticks(int64_t now_ms);
