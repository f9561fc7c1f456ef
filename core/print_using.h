// PRINT USING: the mask engine and its five numeric front ends.
//
// The engine walks the mask from a start position, appends literal characters and
// the one item it is given (formatted into the next numeric or string field) to an
// output string, and returns where the next item continues: 0 when the mask was used
// up (the next item starts again at the beginning). Compiled code passes 0 for the
// first item and the returned position for each further one, appending everything to
// one output string, which it prints afterwards.
//
// Every routine returns 0 at once while an error is pending. Errors: 13 when a
// numeric field meets a string item or a string field a number; 5 when the mask holds
// no field at all, or for an infinite or NaN floating item. Text appended before an
// error stays in the output. A field too small for its value is no error: it is
// marked with "%". The engine never frees its arguments, the output string included.
#pragma once

#include <cfloat>
#include <cstdint>

#include "core/strings.h"

// Room for every digit of the longest conversion: the fixed text of the largest
// extended value has LDBL_MAX_10_EXP + 1 integer digits and 255 decimals.
constexpr int32_t PRINT_USING_DIGITS = LDBL_MAX_10_EXP + 1 + 255 + 16;

// The numeric item: the digit string read as a whole number, times 10^exponent. The
// floating front ends fill it when the engine reaches the item's field, with as many
// digits as that field's rounding needs.
struct PrintUsingNumber {
    char digits[PRINT_USING_DIGITS];  // ASCII, first non-zero unless the value is zero
    int32_t digit_count;
    int32_t exponent;
    int32_t negative;
};
extern PrintUsingNumber print_using_number;

// The engine; a null string item means that print_using_number is the item.
int32_t basic_print_using(BasicString* mask, int32_t start, BasicString* output, BasicString* item);

int32_t basic_print_using_int64(BasicString* mask, int64_t value, int32_t start,
                                BasicString* output);
int32_t basic_print_using_uint64(BasicString* mask, uint64_t value, int32_t start,
                                 BasicString* output);
// Exponent letter "E".
int32_t basic_print_using_single(BasicString* mask, float value, int32_t start,
                                 BasicString* output);
// Exponent letter "D".
int32_t basic_print_using_double(BasicString* mask, double value, int32_t start,
                                 BasicString* output);
// Exponent letter "F".
int32_t basic_print_using_extended(BasicString* mask, long double value, int32_t start,
                                   BasicString* output);
