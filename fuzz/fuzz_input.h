// What the fuzz targets share: the input read one byte at a time, and the check that
// ends a run with its message when a property does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

inline void fuzz_check(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "%s\n", what);
        abort();
    }
}

// The input's bytes in order; 0 once they are used up. Targets that read numbers of
// their own shape derive from it.
struct FuzzBytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
};

// A valid x87 encoding from 10 raw bytes: the explicit integer bit agrees with the
// exponent (the processor refuses unnormals and pseudo-denormals).
inline long double extended_from(const uint8_t* raw) {
    uint8_t bytes[16] = {};
    memcpy(bytes, raw, 10);
    uint16_t exponent = static_cast<uint16_t>((bytes[8] | bytes[9] << 8) & 0x7FFF);
    if (exponent == 0)
        bytes[7] &= 0x7F;
    else
        bytes[7] |= 0x80;
    long double value;
    memcpy(&value, bytes, sizeof value);
    return value;
}
