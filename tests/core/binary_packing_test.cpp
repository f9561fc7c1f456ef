// MK...$ and CV... functions: native layouts, bit fields, the MBF conversions and
// their failures, and an exact MBF round trip over random doubles in range.
#include "core/binary_packing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/errors.h"
#include "tests/support/test_startup.h"

namespace {

// Widens each byte of the string to an int, so the result compares with the plain number lists
// below and a failure prints numbers rather than characters.
std::vector<int> bytes_of(const BasicString* s) {
    return std::vector<int>(s->text, s->text + s->length);
}

// Builds a string holding exactly these bytes; the copy is skipped for an empty list, where there
// is nothing to copy.
BasicString* bytes(std::vector<uint8_t> values) {
    BasicString* s = bstr_new(static_cast<int32_t>(values.size()), 1);
    if (!values.empty()) memcpy(s->text, values.data(), values.size());
    return s;
}

}  // namespace

class BinaryPackingTest : public RuntimeTest {};

TEST_F(BinaryPackingTest, NativeLayouts) {
    // -2 in 16 bits is 0xFFFE, stored low byte first as 254 then 255.
    EXPECT_EQ(bytes_of(basic_mki_str(-2)), (std::vector<int>{254, 255}));
    // CVI gives the signed 16-bit value, so CVI(MKI$(-2)) in an expression is -2.
    EXPECT_EQ(basic_cvi(basic_mki_str(-2)), -2);
    // The same two bytes read unsigned give 65536 - 2 = 65534.
    EXPECT_EQ(bstr_unpack_uint16(basic_mki_str(-2)), 65534);
    EXPECT_EQ(bstr_unpack_int8(bstr_pack_int8(-5)), -5);
    // -5 in one byte is 256 - 5 = 251 when read back unsigned.
    EXPECT_EQ(bstr_unpack_uint8(bstr_pack_int8(-5)), 251);
    // Low byte first: 0x01020304 is stored as 4, 3, 2, 1.
    EXPECT_EQ(bytes_of(basic_mkl_str(0x01020304)), (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ(basic_cvl(basic_mkl_str(-123456789)), -123456789);
    EXPECT_EQ(bstr_unpack_uint32(bstr_pack_uint32(0xFFFFFFFEu)), 0xFFFFFFFEu);
    EXPECT_EQ(bstr_unpack_int64(bstr_pack_int64(INT64_MIN + 7)), INT64_MIN + 7);
    EXPECT_EQ(bstr_unpack_uint64(bstr_pack_uint64(~0ull)), ~0ull);
    EXPECT_EQ(basic_cvs(basic_mks_str(1.5f)), 1.5f);
    // 1.0f is 0x3F800000, so its bytes low first are 0, 0, 128, 63.
    EXPECT_EQ(bytes_of(basic_mks_str(1.0f)), (std::vector<int>{0, 0, 128, 63}));
    EXPECT_EQ(basic_cvd(basic_mkd_str(-0.1)), -0.1);
    // The extended string is 32 bytes long; the value sits in its first ten bytes, and the loop
    // checks that the other 22 stay zero.
    BasicString* extended = bstr_pack_extended(1.0L / 3.0L);
    ASSERT_EQ(extended->length, 32);
    for (int i = 10; i < 32; ++i) EXPECT_EQ(extended->text[i], 0) << i;
    EXPECT_EQ(bstr_unpack_extended(extended), 1.0L / 3.0L);
    // Longer strings are read from their first bytes.
    EXPECT_EQ(basic_cvi(bytes({1, 2, 3, 4})), 0x0201);
    EXPECT_EQ(rt_get_pending_error(), 0);
}

// Each reader is given one byte fewer than it needs, must return 0 and must leave error 5; each
// result is cast to double so that one table holds every reader.
TEST_F(BinaryPackingTest, ShortStringsRaiseIllegalFunctionCall) {
    struct Case {
        const char* name;
        double (*read)(BasicString*);
        int32_t needed;
    };
    const Case cases[] = {
        {"CVI", [](BasicString* s) { return double(basic_cvi(s)); }, 2},
        {"CVL", [](BasicString* s) { return double(basic_cvl(s)); }, 4},
        {"CVS", [](BasicString* s) { return double(basic_cvs(s)); }, 4},
        {"CVD", [](BasicString* s) { return basic_cvd(s); }, 8},
        {"CVSMBF", [](BasicString* s) { return double(basic_cvsmbf(s)); }, 4},
        {"CVDMBF", [](BasicString* s) { return basic_cvdmbf(s); }, 8},
        {"int64", [](BasicString* s) { return double(bstr_unpack_int64(s)); }, 8},
        {"extended", [](BasicString* s) { return double(bstr_unpack_extended(s)); }, 32},
        {"12-bit", [](BasicString* s) { return double(bstr_unpack_bits(s, 12)); }, 2},
    };
    for (const Case& c : cases) {
        rt_test_clear_errors();
        // The bytes are 0x7F rather than zero, so a result of 0 can only come from the refusal and
        // not from the bytes read.
        std::vector<uint8_t> short_bytes(static_cast<size_t>(c.needed - 1), 0x7F);
        EXPECT_EQ(c.read(bytes(short_bytes)), 0.0) << c.name;
        EXPECT_EQ(rt_get_pending_error(), 5) << c.name;
    }
}

TEST_F(BinaryPackingTest, BitFields) {
    // -1 in a 12-bit field is 0xFFF, packed low byte first into two bytes as 255 and 15.
    EXPECT_EQ(bytes_of(bstr_pack_bits(12, -1)), (std::vector<int>{255, 15}));
    EXPECT_EQ(bstr_unpack_bits(bytes({255, 15}), 12), -1);
    EXPECT_EQ(bstr_unpack_ubits(bytes({255, 15}), 12), 4095u);
    // 0x7FF leaves the twelfth bit clear, so the signed read gives +2047.
    EXPECT_EQ(bstr_unpack_bits(bytes({0xFF, 0x07}), 12), 2047);
    // A one-bit field whose only bit is set reads as -1 when signed.
    EXPECT_EQ(bstr_unpack_bits(bytes({1}), 1), -1);
    // 63 bits round up to 8 bytes.
    EXPECT_EQ(bstr_pack_ubits(63, ~0ull)->length, 8);
    EXPECT_EQ(bstr_unpack_bits(bstr_pack_bits(63, INT64_MIN / 2), 63), INT64_MIN / 2);
    EXPECT_EQ(bstr_unpack_ubits(bstr_pack_ubits(33, 0x1FFFFFFFFull), 33), 0x1FFFFFFFFull);
    EXPECT_EQ(rt_get_pending_error(), 0);
    // A width outside 1 to 63 is refused rather than shifted out of range.
    EXPECT_EQ(bstr_pack_bits(64, 1)->length, 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    // A width of 0 is refused just like 64.
    EXPECT_EQ(bstr_unpack_ubits(bytes({1}), 0), 0u);
    EXPECT_EQ(rt_get_pending_error(), 5);
}

// In MBF the exponent is the last byte, with 1.0 at 129 and 0.5 at 128, and the sign is the top
// bit of the byte before it; -1.0 differs from 1.0 only by that 128. Zero and negative zero both
// pack as all zeros.
TEST_F(BinaryPackingTest, MbfLayouts) {
    struct Case {
        double value;
        bool single;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {1.0, true, {0, 0, 0, 129}},
        {-1.0, true, {0, 0, 128, 129}},
        {0.1, true, {205, 204, 76, 125}},
        {0.0, true, {0, 0, 0, 0}},
        {-0.0, true, {0, 0, 0, 0}},
        {1.0, false, {0, 0, 0, 0, 0, 0, 0, 129}},
        {0.5, false, {0, 0, 0, 0, 0, 0, 0, 128}},
        {0.0, false, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        BasicString* s =
            c.single ? basic_mksmbf_str(static_cast<float>(c.value)) : basic_mkdmbf_str(c.value);
        EXPECT_EQ(bytes_of(s), c.expected) << c.value << (c.single ? " single" : " double");
    }
    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(basic_cvdmbf(bytes({7, 0, 0, 0, 0, 0, 0, 0x81})), 1.0);  // low 3 bits drop
    EXPECT_EQ(basic_cvsmbf(bytes({1, 2, 3, 0})), 0.0f);                // exponent 0
    // Exponent 0x82 is one above 1.0's, and the sign bit 0x80 is set, which gives -2.0.
    EXPECT_EQ(basic_cvsmbf(bytes({0, 0, 0x80, 0x82})), -2.0f);
    EXPECT_EQ(basic_cvsmbf(basic_mksmbf_str(-3.75e-20f)), -3.75e-20f);
}

TEST_F(BinaryPackingTest, MbfFailuresAndTinyValues) {
    // Every value in this list, the tiny 1e-300 as well as the large and the non-finite ones,
    // packs to an empty string with error 5.
    const double too_big[] = {1e300, 1.7014118346046923e38 /* 2^127 */, INFINITY, NAN, 1e-300};
    for (double v : too_big) {
        rt_test_clear_errors();
        EXPECT_EQ(basic_mkdmbf_str(v)->length, 0) << v;
        EXPECT_EQ(rt_get_pending_error(), 5) << v;
    }
    for (float v : {3e38f, INFINITY, NAN}) {
        rt_test_clear_errors();
        EXPECT_EQ(basic_mksmbf_str(v)->length, 0) << v;
        EXPECT_EQ(rt_get_pending_error(), 5) << v;
    }
    rt_test_clear_errors();
    // MBF holds down to 2^-128, below the smallest normal single: those values come
    // back as the exact single subnormals, and single subnormals in that range pack.
    for (int exponent : {-127, -128}) {
        float tiny = std::ldexp(1.5f, exponent);
        BasicString* packed = basic_mksmbf_str(tiny);
        ASSERT_EQ(packed->length, 4) << exponent;
        // The exponent byte is exponent + 129: 1.5 * 2^-127 gives 2, and 1.5 * 2^-128 gives 1, the
        // lowest byte a non-zero value can have.
        EXPECT_EQ(packed->text[3], exponent + 129);
        EXPECT_EQ(basic_cvsmbf(packed), tiny) << exponent;
    }
    EXPECT_EQ(rt_get_pending_error(), 0);
    // 2^-140 lies below that lowest exponent byte, so it is refused.
    EXPECT_EQ(basic_mksmbf_str(std::ldexp(1.0f, -140))->length, 0);  // below 2^-128
    EXPECT_EQ(rt_get_pending_error(), 5);
}

TEST_F(BinaryPackingTest, MbfRoundTripOfRandomDoublesIsExact) {
    // The fixed seed makes any failing value repeat from run to run.
    std::mt19937_64 random(20240601);
    for (int i = 0; i < 1000000; ++i) {
        // Biased exponents 895 to 1149 are -128 to 126 unbiased, the range the double MBF form
        // holds; the sign and all 52 fraction bits are random.
        uint64_t exponent = 895 + random() % (1149 - 895 + 1);
        uint64_t bits = (random() & (uint64_t{1} << 63)) | (exponent << 52) |
                        (random() & ((uint64_t{1} << 52) - 1));
        double value;
        memcpy(&value, &bits, 8);
        // The mark and the free around each round trip release that pass's temporaries, so a
        // million passes do not pile them up.
        uint32_t statement = bstr_temp_mark();
        double back = basic_cvdmbf(basic_mkdmbf_str(value));
        bstr_free_temporaries(statement, 0);
        uint64_t back_bits;
        memcpy(&back_bits, &back, 8);
        // ASSERT stops at the first changed bit pattern instead of reporting up to a million
        // failures.
        ASSERT_EQ(back_bits, bits) << value;
    }
    EXPECT_EQ(rt_get_pending_error(), 0);
}
