// Float-to-integer conversion: every conversion of the runtime rounds to the nearest
// integer, ties to even, as the processor's integer store does; a value outside the
// result's range (or NaN) gives the most negative integer of that width. Never
// convert with a C++ cast, which truncates and is undefined out of range.
#pragma once

#include <cstdint>

int32_t num_round_single_to_long(float value);
int32_t num_round_double_to_long(double value);
int64_t num_round_extended_to_quad(long double value);
// The same conversion, used as unsigned: 2^63 and above give 2^63.
uint64_t num_round_extended_to_unsigned_quad(long double value);
