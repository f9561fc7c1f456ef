// Binary packing: MK...$ turn a number into a new temporary string of its raw bytes
// (little-endian integers, IEEE floats, the x87 extended float, bit fields, and the
// Microsoft Binary Format of older dialects); the CV... functions read a number back
// from the first bytes of a string. A string shorter than the layout needs raises
// error 5 and gives 0; longer strings are read from their first bytes. The readers
// free nothing and none of these functions tests the pending error.
#pragma once

#include <cstdint>

#include "core/strings.h"

BasicString* bstr_pack_int8(int8_t value);
BasicString* bstr_pack_uint8(uint8_t value);
BasicString* basic_mki_str(int16_t value);
BasicString* bstr_pack_uint16(uint16_t value);
BasicString* basic_mkl_str(int32_t value);
BasicString* bstr_pack_uint32(uint32_t value);
BasicString* bstr_pack_int64(int64_t value);
BasicString* bstr_pack_uint64(uint64_t value);
BasicString* basic_mks_str(float value);
BasicString* basic_mkd_str(double value);
// 32 bytes: the 10-byte x87 value, then 22 zero bytes.
BasicString* bstr_pack_extended(long double value);
// The low n bits (n from 1 to 63) in (n + 7) / 8 bytes; another n raises error 5
// and gives an empty string.
BasicString* bstr_pack_bits(int32_t bits, int64_t value);
BasicString* bstr_pack_ubits(int32_t bits, uint64_t value);
// MBF packing: a value MBF cannot hold raises error 5 and gives an empty string.
BasicString* basic_mksmbf_str(float value);
BasicString* basic_mkdmbf_str(double value);

// The integer readers give the value in their own width and signedness, so that
// CVI(MKI$(-2)) is -2 in an expression, not 65534.
int8_t bstr_unpack_int8(BasicString* s);
uint8_t bstr_unpack_uint8(BasicString* s);
int16_t basic_cvi(BasicString* s);
uint16_t bstr_unpack_uint16(BasicString* s);
int32_t basic_cvl(BasicString* s);
uint32_t bstr_unpack_uint32(BasicString* s);
int64_t bstr_unpack_int64(BasicString* s);
uint64_t bstr_unpack_uint64(BasicString* s);
float basic_cvs(BasicString* s);
double basic_cvd(BasicString* s);
long double bstr_unpack_extended(BasicString* s);
uint64_t bstr_unpack_ubits(BasicString* s, int32_t bits);
int64_t bstr_unpack_bits(BasicString* s, int32_t bits);
float basic_cvsmbf(BasicString* s);
double basic_cvdmbf(BasicString* s);

// MBF <-> IEEE byte images (4 bytes single, 8 bytes double): 0 success, 1 failure.
int32_t num_mbf_to_ieee_single(const uint8_t* mbf, uint8_t* ieee);
int32_t num_ieee_to_mbf_single(const uint8_t* ieee, uint8_t* mbf);
int32_t num_mbf_to_ieee_double(const uint8_t* mbf, uint8_t* ieee);
int32_t num_ieee_to_mbf_double(const uint8_t* ieee, uint8_t* mbf);
