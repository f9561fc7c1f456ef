// What the fuzz targets share: the input read one byte at a time, and the check that
// ends a run with its message when a property does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
