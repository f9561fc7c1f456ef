// Number to text: STR$ of every numeric type, HEX$ and OCT$. Every result is a new
// heap temporary. None of these functions tests the pending error; only the floating
// HEX$ and OCT$ raise an error (6, with an empty result).
#pragma once

#include <cstdint>

#include "core/strings.h"

// STR$: a sign place ("-" or a space), then the digits.
BasicString* basic_str_str_int64(int64_t value);
BasicString* basic_str_str_int32(int32_t value);
BasicString* basic_str_str_int16(int16_t value);
BasicString* basic_str_str_int8(int8_t value);
BasicString* basic_str_str_uint64(uint64_t value);
BasicString* basic_str_str_uint32(uint32_t value);
BasicString* basic_str_str_uint16(uint16_t value);
BasicString* basic_str_str_uint8(uint8_t value);
// Seven significant digits, fixed or with the exponent letter "E"; an infinity or
// NaN gives the conversion's own text (" INF", "-INF", " NAN").
BasicString* basic_str_str_single(float value);
// Sixteen significant digits, fixed or with the exponent letter "D".
BasicString* basic_str_str_double(double value);
// Rounded to a double, then as basic_str_str_double.
BasicString* basic_str_str_extended(long double value);

// HEX$ of a 64-bit value; `width_hint` in digits (at most 16) keeps negative values
// at the width of their type.
BasicString* basic_hex_str(int64_t value, int32_t width_hint);
// OCT$ of a 64-bit value; `width_hint` in bits (at most 64).
BasicString* basic_oct_str(int64_t value, int32_t width_hint);
// HEX$ and OCT$ of a floating argument: rounded to a 64-bit integer (ties to even)
// with the 32-bit hints; a magnitude of 2^63 or more, or NaN, raises 6.
BasicString* basic_hex_str_real(long double value);
BasicString* basic_oct_str_real(long double value);
