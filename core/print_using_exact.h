// PRINT USING with the exact digits of every floating item, and counts of where the
// digits of each floating field came from. The front ends of core/print_using.h
// convert a floating item only as far as its field needs, and take the exact digits
// when that leaves the field's rounding in doubt; the two give the same text for
// every value, which the tests hold them to.
#pragma once

#include <cstdint>

#include "core/print_using.h"

enum PrintUsingType : int32_t {
    PRINT_USING_SINGLE = 0,
    PRINT_USING_DOUBLE = 1,
    PRINT_USING_EXTENDED = 2,
};

// As basic_print_using_single, _double or _extended (the value is first rounded to
// the type), with the exact digits: the 256 significant digits of "% .255E" (every
// digit of the fixed text for an extended value from 1 up).
int32_t print_using_exact(BasicString* mask, long double value, PrintUsingType type, int32_t start,
                          BasicString* output);

// Floating fields formatted since start-up, by the conversion their digits came from.
struct PrintUsingPathCounts {
    uint64_t short_digits;
    uint64_t exact_digits;
};
extern PrintUsingPathCounts print_using_path_counts;
