// Sleeping on a word with a time-out, and waking its sleepers: the Linux futex. The
// runtime's waits sleep here so that another thread can end their sleep at once.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "platform/platform.h"

// The futex works on the 32-bit word itself: the atomic must be exactly that word.
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t));
static_assert(std::atomic<int32_t>::is_always_lock_free);

void plat_wait_word(std::atomic<int32_t>& word, int32_t expected, int timeout_ms) {
    if (timeout_ms <= 0) return;
    timespec limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    // EAGAIN (the word changed first), EINTR and ETIMEDOUT all just return: the
    // caller tests its condition and the clock again.
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &limit,
            nullptr, 0);
}

void plat_wake_word(std::atomic<int32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}
