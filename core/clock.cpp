// The millisecond clock and the time-of-day reckoning shared by TIMER and the
// emulated BIOS tick count.
#include "core/clock.h"

#include "core/memory.h"
#include "core/run_control.h"
#include "platform/platform.h"

namespace {
// The clock reads from the first call on, so every thread sees one time base.
const int64_t clock_origin_ms = plat_monotonic_ms();
}  // namespace

int64_t sys_get_ticks_ms() { return plat_monotonic_ms() - clock_origin_ms; }

void sys_sleep_ms(int32_t ms) { plat_sleep_ms(ms); }

uint32_t sys_ms_of_day(int64_t now_ms) {
    constexpr int64_t kDayMs = 86400000;
    int64_t t = (now_ms - sys_clock_base_ms.load() + sys_clock_midnight_ms.load()) % kDayMs;
    if (t < 0) t += kDayMs;
    return static_cast<uint32_t>(t);
}

uint32_t sys_bios_ticks(int64_t now_ms) {
    // 18.2 ticks a second: t x 0.0182 truncated, computed exactly in integers.
    return static_cast<uint32_t>(static_cast<uint64_t>(sys_ms_of_day(now_ms)) * 182 / 10000);
}

void sys_store_bios_ticks(int64_t now_ms) {
    uint32_t ticks = sys_bios_ticks(now_ms);
    mem_conventional[0x46C] = static_cast<uint8_t>(ticks);
    mem_conventional[0x46D] = static_cast<uint8_t>(ticks >> 8);
    mem_conventional[0x46E] = static_cast<uint8_t>(ticks >> 16);
}
