// Checked size and position arithmetic: sizes and positions are computed in 64 bits
// and a result that cannot be represented is reported, never wrapped.
#pragma once

#include <cstdint>

// a + b into *out; false on overflow.
inline bool rt_checked_add(int64_t a, int64_t b, int64_t* out) {
    return !__builtin_add_overflow(a, b, out);
}

// a x b into *out; false on overflow.
inline bool rt_checked_mul(int64_t a, int64_t b, int64_t* out) {
    return !__builtin_mul_overflow(a, b, out);
}

// True when [offset, offset + length) lies inside [0, size), all in 64 bits.
inline bool rt_range_inside(int64_t offset, int64_t length, int64_t size) {
    int64_t end;
    return offset >= 0 && length >= 0 && rt_checked_add(offset, length, &end) && end <= size;
}
