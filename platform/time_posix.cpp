// Time services on Linux: the monotonic millisecond clock and calendar time.
#include <time.h>

#include <cerrno>

#include "platform/platform.h"

int64_t plat_monotonic_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t plat_calendar_seconds() {
    return static_cast<int64_t>(time(nullptr));
}

int64_t plat_local_ms_of_day(int64_t calendar_seconds) {
    time_t when = static_cast<time_t>(calendar_seconds);
    tm local;
    if (!localtime_r(&when, &local)) return -1;
    return (static_cast<int64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * 1000;
}

void plat_sleep_until_next_second(int64_t from_seconds) {
    // Sleep to the wall clock's next whole second, then confirm: a short sleep can
    // end a hair early, so poll in 1 ms steps for the last moment. A wall clock that
    // does not move (stopped, or faked for a test) must not hold start-up: the wait
    // ends after kLimitMs on the monotonic clock, and, should that clock stand still
    // too, once the sleeps asked for add up to the same time.
    constexpr int64_t kLimitMs = 1100;
    const int64_t start = plat_monotonic_ms();
    int64_t slept_ms = 0;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec == from_seconds) {
        long rest_ns = 1000000000L - now.tv_nsec;
        // At exactly .000 the rest is a whole second, which a nanosecond field cannot hold.
        timespec rest{rest_ns / 1000000000L, rest_ns % 1000000000L};
        while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
        }
        slept_ms = rest_ns / 1000000;
    }
    while (time(nullptr) == from_seconds) {
        if (plat_monotonic_ms() - start >= kLimitMs || slept_ms >= kLimitMs) return;
        timespec step{0, 1000000L};
        while (nanosleep(&step, &step) != 0 && errno == EINTR) {
        }
        ++slept_ms;
    }
}

bool plat_local_time(int64_t calendar_seconds, PlatLocalTime* out) {
    time_t when = static_cast<time_t>(calendar_seconds);
    tm local;
    if (!localtime_r(&when, &local)) return false;
    *out = PlatLocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                         local.tm_hour,        local.tm_min,     local.tm_sec};
    return true;
}
