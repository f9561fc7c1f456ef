// MK...$ and CV... functions, bit fields and the MBF conversions. Relies on
// core/strings.h for the new temporaries and core/errors.h for error 5.
//
// MBF single: byte 3 the exponent e (0 is zero), bit 7 of byte 2 the sign, then 23
// fraction bits; the value is (1 + f / 2^23) x 2^(e - 129). MBF double: byte 7 the
// exponent, bit 7 of byte 6 the sign, 55 fraction bits. An IEEE single exponent E is
// MBF e = E + 2, an IEEE double exponent E is e = E - 894.
#include "core/binary_packing.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "core/unaligned.h"

// The extended packers copy exactly 10 bytes of a long double, and that layout holds only where
// long double is the 64-bit-mantissa x87 format.
static_assert(LDBL_MANT_DIG == 64, "long double must be the x87 extended format");

namespace {

// The string holds 32 bytes, of which the first 10 are the x87 value.
constexpr int32_t EXTENDED_PACKED = 32;
constexpr int32_t EXTENDED_BYTES = 10;

// A new string of `count` bytes, copied from the value's memory in host byte order, which is
// little-endian on the x87 target the assert requires.
BasicString* pack(const void* bytes, int32_t count) {
    BasicString* s = bstr_new(count, 1);
    memcpy(s->text, bytes, static_cast<size_t>(count));
    return s;
}

// Copies the first `count` bytes of s into `out`; false (error 5 raised) when s is
// shorter.
bool unpack(const BasicString* s, void* out, int32_t count) {
    if (s->length < count) {
        rt_raise_error(5);
        return false;
    }
    memcpy(out, s->text, static_cast<size_t>(count));
    return true;
}

template <typename T>
T unpack_as(const BasicString* s) {
    // Zero-initialised, so a failed read gives 0 of type T.
    T value{};
    if (!unpack(s, &value, sizeof value)) return T{};
    return value;
}

// 64 is refused because bit_mask would then shift a 64-bit value by 64, which C++ leaves
// undefined.
bool valid_bits(int32_t bits) {
    return bits >= 1 && bits <= 63;
}

// For example, 12 bits give 0xFFF.
uint64_t bit_mask(int32_t bits) {
    return (uint64_t{1} << bits) - 1;
}

// For example, 12 bits need 2 bytes and 63 bits need 8.
int32_t bit_bytes(int32_t bits) {
    return (bits + 7) / 8;
}

}  // namespace

BasicString* bstr_pack_int8(int8_t value) {
    return pack(&value, 1);
}
BasicString* bstr_pack_uint8(uint8_t value) {
    return pack(&value, 1);
}
BasicString* basic_mki_str(int16_t value) {
    return pack(&value, 2);
}
BasicString* bstr_pack_uint16(uint16_t value) {
    return pack(&value, 2);
}
BasicString* basic_mkl_str(int32_t value) {
    return pack(&value, 4);
}
BasicString* bstr_pack_uint32(uint32_t value) {
    return pack(&value, 4);
}
BasicString* bstr_pack_int64(int64_t value) {
    return pack(&value, 8);
}
BasicString* bstr_pack_uint64(uint64_t value) {
    return pack(&value, 8);
}
BasicString* basic_mks_str(float value) {
    return pack(&value, 4);
}
BasicString* basic_mkd_str(double value) {
    return pack(&value, 8);
}

BasicString* bstr_pack_extended(long double value) {
    // Zeroed first, so the 22 bytes after the value are always zero whatever padding the long
    // double carries.
    uint8_t bytes[EXTENDED_PACKED] = {};
    memcpy(bytes, &value, EXTENDED_BYTES);
    return pack(bytes, EXTENDED_PACKED);
}

BasicString* bstr_pack_ubits(int32_t bits, uint64_t value) {
    if (!valid_bits(bits)) {
        rt_raise_error(5);
        return bstr_new(0, 1);
    }
    // For example, 12 bits of 0x1234 keep 0x234, packed as the 2 bytes 0x34 0x02.
    uint64_t masked = value & bit_mask(bits);
    return pack(&masked, bit_bytes(bits));
}

BasicString* bstr_pack_bits(int32_t bits, int64_t value) {
    return bstr_pack_ubits(bits, static_cast<uint64_t>(value));
}

BasicString* basic_mksmbf_str(float value) {
    BasicString* s = bstr_new(4, 1);
    uint8_t ieee[4];
    memcpy(ieee, &value, 4);
    if (num_ieee_to_mbf_single(ieee, s->text) != 0) {
        rt_raise_error(5);
        // A value MBF cannot hold leaves an empty string rather than partial bytes.
        s->length = 0;
    }
    return s;
}

BasicString* basic_mkdmbf_str(double value) {
    BasicString* s = bstr_new(8, 1);
    uint8_t ieee[8];
    memcpy(ieee, &value, 8);
    if (num_ieee_to_mbf_double(ieee, s->text) != 0) {
        rt_raise_error(5);
        s->length = 0;
    }
    return s;
}

int8_t bstr_unpack_int8(BasicString* s) {
    return unpack_as<int8_t>(s);
}
uint8_t bstr_unpack_uint8(BasicString* s) {
    return unpack_as<uint8_t>(s);
}
int16_t basic_cvi(BasicString* s) {
    return unpack_as<int16_t>(s);
}
uint16_t bstr_unpack_uint16(BasicString* s) {
    return unpack_as<uint16_t>(s);
}
int32_t basic_cvl(BasicString* s) {
    return unpack_as<int32_t>(s);
}
uint32_t bstr_unpack_uint32(BasicString* s) {
    return unpack_as<uint32_t>(s);
}
int64_t bstr_unpack_int64(BasicString* s) {
    return unpack_as<int64_t>(s);
}
uint64_t bstr_unpack_uint64(BasicString* s) {
    return unpack_as<uint64_t>(s);
}
float basic_cvs(BasicString* s) {
    return unpack_as<float>(s);
}
double basic_cvd(BasicString* s) {
    return unpack_as<double>(s);
}

long double bstr_unpack_extended(BasicString* s) {
    // The full 32-byte layout is required, not just the 10 meaningful bytes.
    if (s->length < EXTENDED_PACKED) {
        rt_raise_error(5);
        return 0.0L;
    }
    long double value = 0.0L;
    memcpy(&value, s->text, EXTENDED_BYTES);
    return value;
}

uint64_t bstr_unpack_ubits(BasicString* s, int32_t bits) {
    if (!valid_bits(bits)) {
        rt_raise_error(5);
        return 0;
    }
    // Zeroed so that the bytes beyond bit_bytes stay 0; the mask then drops the unused high bits
    // of the last byte.
    uint64_t value = 0;
    if (!unpack(s, &value, bit_bytes(bits))) return 0;
    return value & bit_mask(bits);
}

int64_t bstr_unpack_bits(BasicString* s, int32_t bits) {
    uint64_t value = bstr_unpack_ubits(s, bits);
    // Sign extension from bit n - 1: 4 bits holding 0xF give value | ~0xF, which is -1. For an
    // invalid width, ubits has already given 0 with error 5.
    if (valid_bits(bits) && ((value >> (bits - 1)) & 1)) value |= ~bit_mask(bits);
    return static_cast<int64_t>(value);
}

float basic_cvsmbf(BasicString* s) {
    uint8_t mbf[4];
    if (!unpack(s, mbf, 4)) return 0.0f;
    uint8_t ieee[4];
    num_mbf_to_ieee_single(mbf, ieee);
    float value;
    memcpy(&value, ieee, 4);
    return value;
}

double basic_cvdmbf(BasicString* s) {
    uint8_t mbf[8];
    if (!unpack(s, mbf, 8)) return 0.0;
    uint8_t ieee[8];
    num_mbf_to_ieee_double(mbf, ieee);
    double value;
    memcpy(&value, ieee, 8);
    return value;
}

int32_t num_mbf_to_ieee_single(const uint8_t* mbf, uint8_t* ieee) {
    uint32_t e = mbf[3];
    uint32_t sign = mbf[2] & 0x80u;
    uint32_t fraction = (uint32_t{mbf[2] & 0x7Fu} << 16) | (uint32_t{mbf[1]} << 8) | mbf[0];
    if (e == 0) {
        unaligned_store32(ieee, 0);
        return 0;
    }
    // MBF exponents 1 and 2 would give an IEEE exponent of 0 or below.
    if (e <= 2) {
        // 2^-128 and 2^-127 lie below the smallest normal IEEE single: give the
        // nearest subnormal rather than shifting the exponent out of its range.
        double magnitude = std::ldexp(1.0 + std::ldexp(static_cast<double>(fraction), -23),
                                      static_cast<int>(e) - 129);
        float value = static_cast<float>(sign ? -magnitude : magnitude);
        memcpy(ieee, &value, 4);
        return 0;
    }
    // For e of 3 and up, the IEEE exponent is e - 2 with the same 23 fraction bits. e = 129 with
    // fraction 0 becomes exponent 127, which is 1.0; e = 255 gives 253, so the result is always
    // finite.
    unaligned_store32(ieee, (sign << 24) | ((e - 2) << 23) | fraction);
    return 0;
}

int32_t num_ieee_to_mbf_single(const uint8_t* ieee, uint8_t* mbf) {
    uint32_t bits = unaligned_load32(ieee);
    uint32_t sign = bits >> 31;
    uint32_t exponent = (bits >> 23) & 0xFFu;
    uint32_t fraction = bits & 0x7FFFFFu;
    if (exponent == 0 && fraction == 0) {
        unaligned_store32(mbf, 0);
        return 0;
    }
    // Exponent 255 (infinity or NaN) and 254, which would need an MBF exponent of 256, cannot be
    // held.
    if (exponent >= 254) return 1;
    uint32_t e = exponent + 2;
    if (exponent == 0) {
        // A subnormal: normalised when MBF can hold it (from 2^-128 up), else it
        // fails as a too-small double does.
        int top = 31 - __builtin_clz(fraction);
        if (top < 21) return 1;
        e = static_cast<uint32_t>(top - 20);
        fraction = (fraction << (23 - top)) & 0x7FFFFFu;
    }
    unaligned_store32(mbf, (e << 24) | (sign << 23) | fraction);
    return 0;
}

int32_t num_mbf_to_ieee_double(const uint8_t* mbf, uint8_t* ieee) {
    uint64_t bits = unaligned_load64(mbf);
    uint64_t e = bits >> 56;
    if (e == 0) {
        unaligned_store64(ieee, 0);
        return 0;
    }
    uint64_t sign = (bits >> 55) & 1;
    // Dropping the low 3 of MBF's 55 fraction bits truncates toward zero rather than rounding.
    uint64_t fraction = (bits & ((uint64_t{1} << 55) - 1)) >> 3;  // the low 3 bits drop
    // e from 1 to 255 gives IEEE exponents 895 to 1149, so the result is always a normal finite
    // double. e = 129 gives 1023, the exponent of 1.0.
    unaligned_store64(ieee, (sign << 63) | ((e + 894) << 52) | fraction);
    return 0;
}

int32_t num_ieee_to_mbf_double(const uint8_t* ieee, uint8_t* mbf) {
    uint64_t bits = unaligned_load64(ieee);
    uint64_t sign = bits >> 63;
    uint64_t exponent = (bits >> 52) & 0x7FFu;
    uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    if (exponent == 0 && fraction == 0) {
        unaligned_store64(mbf, 0);
        return 0;
    }
    // Only exponents 895 to 1149 map to MBF e from 1 to 255. Subnormals, values below 2^-128 and
    // values of 2^127 and above, infinity and NaN all fail. The shift by 3 leaves MBF's three
    // extra fraction bits zero.
    if (exponent < 895 || exponent > 1149) return 1;
    unaligned_store64(mbf, ((exponent - 894) << 56) | (sign << 55) | (fraction << 3));
    return 0;
}
