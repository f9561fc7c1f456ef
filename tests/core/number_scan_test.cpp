// VAL, READ of DATA items into every kind of target, the conversions' limit texts,
// and the shared item grammar fed one byte at a time.
#include "core/number_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "tests/support/test_startup.h"

namespace {

const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

constexpr TypeWord kInt16 = 16;
constexpr TypeWord kUint16 = TYPE_UNSIGNED | 16;
constexpr TypeWord kInt8 = 8;
constexpr TypeWord kDouble = TYPE_FLOAT | 64;
constexpr TypeWord kExtended = TYPE_FLOAT | 256;

}  // namespace

class NumberScanTest : public RuntimeTest {};

TEST_F(NumberScanTest, Val) {
    struct Case {
        const char* text;
        long double expected;
    };
    const Case cases[] = {
        {" - 1 2 . 5 e 1", -125},
        {"12abc", 12},
        {"1e", 1},
        {"-&H1", 0},
        {".5", 0.5L},
        {"&H", 0},
        {"&HFFFFFFFFFFFFFFFF", -1},
        {"&H00000000000000001", 1},  // leading zeros do not count
        {"&o17", 15},
        {"&O1777777777777777777777", -1},
        {"&", 0},
        {"&x12", 0},
        {"", 0},
        {"  \t ", 0},
        {"-9223372036854775808", -9223372036854775808.0L},
        {"9223372036854775807", 9223372036854775807.0L},
        {"12345678901234567890", 12345678901234567890.0L},
        {"1.5D3", 1500},
        {"-0.000125", -0.000125L},
        {"1E1234567890123456789", HUGE_VALL},  // the 19th exponent digit ends it
        {"1E-1234567890123456789", 0},
        {"3.14.15", 3.14L},
        {"+7", 7},
        {"1e-2x", 0.01L},
    };
    for (const Case& c : cases) {
        long double v = basic_val(bstr_new_from_cstr(c.text));
        EXPECT_EQ(v, c.expected) << c.text;
    }
    EXPECT_EQ(rt_get_pending_error(), 0);
}

TEST_F(NumberScanTest, ValRadixOverflowRaisesSix) {
    const char* texts[] = {"&H10000000000000000", "&O2000000000000000000000",
                           "&O11111111111111111111111"};
    for (const char* text : texts) {
        EXPECT_EQ(basic_val(bstr_new_from_cstr(text)), 0) << text;
        EXPECT_EQ(rt_get_pending_error(), 6) << text;
        rt_test_clear_errors();
    }
}

TEST_F(NumberScanTest, ValOfVeryManyDigits) {
    // Fault mended: every significant digit used to go to a 256-byte buffer without a
    // bound. Digits past the kept ones still count in the exponent. The value is that
    // of the first 256 significant digits followed by a sticky digit, a 1 when any
    // dropped digit is non-zero: it breaks a tie that the kept digits make the right
    // way, but a text that agrees with a tie between two extended values for 256
    // digits and differs only further on may still round to the other neighbour.
    std::string many = "1" + std::string(5000, '0') + "e-4990";
    EXPECT_EQ(basic_val(bstr_new_from_cstr(many.c_str())), 1e10L);
    std::string fraction = "0." + std::string(400, '3');
    EXPECT_EQ(basic_val(bstr_new_from_cstr(fraction.c_str())), 1.0L / 3);
    // 1 + 2^-64 exactly is a tie; a non-zero digit far beyond the kept ones breaks it.
    std::string tie = "1.0000000000000000000542101086242752217003726400434970855712890625";
    EXPECT_EQ(basic_val(bstr_new_from_cstr(tie.c_str())), 1.0L);
    std::string above = tie + std::string(300, '0') + "1";
    EXPECT_EQ(basic_val(bstr_new_from_cstr(above.c_str())), 1.0L + 0x1p-63L);
}

TEST_F(NumberScanTest, ReadIntoTypes) {
    struct Case {
        const char* item;
        TypeWord type;
        long double expected;
        int32_t error;
    };
    const Case cases[] = {
        {"12.5", kInt16, 12, 0},  // ties to even
        {"13.5", kInt16, 14, 0},
        {"&HFFFF", kInt16, -1, 0},
        {"&HFFFF", kUint16, 65535, 0},
        {"&H10000", kInt16, 0, 6},
        {"&H10000", kUint16, 0, 6},
        {"&H7F", kInt8, 127, 0},
        {"&H80", kInt8, -128, 0},
        {"&O177777", kInt16, -1, 0},
        {"&H00000000000000001", kInt16, 0, 6},  // 17 digits
        {"32767", kInt16, 32767, 0},
        {"32768", kInt16, 0, 6},
        {"-32768", kInt16, -32768, 0},
        {"-1", kUint16, 0, 6},
        {"1E39", TYPE_SINGLE, 0, 6},
        {"-1E39", TYPE_SINGLE, 0, 6},
        {"1E39", kDouble, static_cast<long double>(1e39), 0},
        {"3.4E38", TYPE_SINGLE, static_cast<long double>(3.4e38), 0},
        {"1.7976931348623157E308", kDouble, static_cast<long double>(1.7976931348623157e308), 0},
        {"1.7976931348623158E308", kDouble, 0, 6},
        {"1E309", kExtended, 0, 6},
        {"1E-400", kDouble, 0, 0},
        {"", TYPE_SINGLE, 0, 0},
        {"-0.0", TYPE_SINGLE, 0, 0},
        {"&", kInt16, 0, 0},
        {"1 2", TYPE_SINGLE, 0, 2},
        {"1x", TYPE_SINGLE, 0, 2},
        {"&X1", kInt16, 0, 2},
        {"&H1G", kInt16, 0, 2},
        {"1..2", TYPE_SINGLE, 0, 2},
        {"1E2E3", TYPE_SINGLE, 0, 2},
        {"--1", TYPE_SINGLE, 0, 2},
        {"1E1234567890123456789", kDouble, 0, 6},  // a 19th exponent digit
        {"-.5e+1", TYPE_SINGLE, -5, 0},
        {"0.000125", kDouble, static_cast<long double>(0.000125), 0},
    };
    for (const Case& c : cases) {
        std::string data = std::string(c.item) + ",9";
        int32_t position = 0;
        long double v =
            basic_read_num(bytes(data), &position, static_cast<int32_t>(data.size()), c.type);
        EXPECT_EQ(rt_get_pending_error(), c.error) << c.item;
        EXPECT_EQ(v, c.expected) << c.item;
        // Past the item and its comma, or restored to the item's start after an error.
        EXPECT_EQ(position, c.error == 0 ? static_cast<int32_t>(strlen(c.item)) + 1 : 0) << c.item;
        rt_test_clear_errors();
    }
}

TEST_F(NumberScanTest, ReadWalksTheDataText) {
    std::string data = "1,,-2.5E1,&H10";
    int32_t position = 0;
    int32_t length = static_cast<int32_t>(data.size());
    EXPECT_EQ(basic_read_num(bytes(data), &position, length, TYPE_SINGLE), 1);
    EXPECT_EQ(basic_read_num(bytes(data), &position, length, TYPE_SINGLE), 0);  // empty item
    EXPECT_EQ(basic_read_num(bytes(data), &position, length, TYPE_SINGLE), -25);
    EXPECT_EQ(basic_read_num(bytes(data), &position, length, TYPE_SINGLE), 16);
    EXPECT_EQ(position, length);
    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(basic_read_num(bytes(data), &position, length, TYPE_SINGLE), 0);
    EXPECT_EQ(rt_get_pending_error(), 4);
    rt_test_clear_errors();

    // While an error is pending nothing is read.
    position = 0;
    rt_raise_error(9);
    EXPECT_EQ(basic_read_num(bytes(data), &position, length, TYPE_SINGLE), 0);
    EXPECT_EQ(basic_read_int64(bytes(data), &position, length), 0);
    EXPECT_EQ(position, 0);
}

TEST_F(NumberScanTest, Read64) {
    struct Case {
        const char* item;
        bool is_unsigned;
        int64_t expected;  // the bits of the unsigned value for unsigned rows
        int32_t error;
    };
    const Case cases[] = {
        {"12.5", false, 13, 0},  // half away from zero
        {"-12.5", false, -13, 0},
        {"12.4", false, 12, 0},
        {"9223372036854775807", false, INT64_MAX, 0},
        {"9223372036854775807.5", false, 0, 6},
        {"9223372036854775808", false, 0, 6},
        {"-9223372036854775808", false, INT64_MIN, 0},
        {"-9223372036854775808.5", false, 0, 6},
        {"-9223372036854775809", false, 0, 6},
        {"1E18", false, 1000000000000000000, 0},
        {"1E19", false, 0, 6},
        {"&HFFFFFFFFFFFFFFFF", false, -1, 0},
        {"&H1FFFFFFFFFFFFFFFF", false, 0, 6},
        {"&O1777777777777777777777", false, -1, 0},
        {"&O2777777777777777777777", false, 0, 6},
        {"0.5", false, 1, 0},
        {"-0.4", false, 0, 0},
        {"18446744073709551615", true, -1, 0},
        {"18446744073709551615.5", true, 0, 6},
        {"18446744073709551616", true, 0, 6},
        {"1E19", true, static_cast<int64_t>(10000000000000000000ULL), 0},
        {"1E20", true, 0, 6},
        {"-0.4", true, 0, 0},
        {"-0.5", true, 0, 6},
        {"-1", true, 0, 6},
        {"&HFFFFFFFFFFFFFFFF", true, -1, 0},
        {"1 2", true, 0, 2},
    };
    for (const Case& c : cases) {
        std::string data = c.item;
        int32_t position = 0;
        int32_t length = static_cast<int32_t>(data.size());
        int64_t v = c.is_unsigned
                        ? static_cast<int64_t>(basic_read_uint64(bytes(data), &position, length))
                        : basic_read_int64(bytes(data), &position, length);
        EXPECT_EQ(rt_get_pending_error(), c.error) << c.item;
        EXPECT_EQ(v, c.expected) << c.item;
        EXPECT_EQ(position, c.error == 0 ? length : 0) << c.item;
        rt_test_clear_errors();
    }
}

TEST_F(NumberScanTest, ReadStrings) {
    struct Case {
        const char* data;
        const char* expected;
        int32_t next;  // position afterwards
        int32_t error;
    };
    const Case cases[] = {
        {" ab c ,x", " ab c ", 7, 0},  // blanks remain
        {"\"a,b\",x", "a,b", 6, 0},    // quotes open and close, commas inside kept
        {"a\"b,x", "a\"b", 4, 0},      // a quote inside an unquoted item stays
        {"\"ab\"zz,x", "", 0, 4},      // bytes after the closing quote
        {"\"open", "open", 5, 0},      // an unclosed quote runs to the end
        {",x", "", 1, 0},
        {"last", "last", 4, 0},
    };
    for (const Case& c : cases) {
        BasicString* variable = bstr_new(3, 0);
        memcpy(variable->text, "old", 3);
        std::string data = c.data;
        int32_t position = 0;
        basic_read_str(bytes(data), &position, static_cast<int32_t>(data.size()), variable);
        EXPECT_EQ(text_of(variable), c.expected) << c.data;
        EXPECT_EQ(position, c.next) << c.data;
        EXPECT_EQ(rt_get_pending_error(), c.error) << c.data;
        rt_test_clear_errors();
        bstr_free(variable);
    }
    // No item left: error 4 and the variable emptied; a fixed-length one gets spaces.
    char storage[4] = {'a', 'b', 'c', 'd'};
    BasicString* fixed = bstr_new_fixed(storage, 4, 0);
    int32_t position = 1;
    basic_read_str(bytes("x"), &position, 1, fixed);
    EXPECT_EQ(rt_get_pending_error(), 4);
    EXPECT_EQ(std::string(storage, 4), "    ");
    bstr_free(fixed);
}

TEST_F(NumberScanTest, TooManyDigits) {
    std::string digits(257, '1');
    int32_t position = 0;
    EXPECT_EQ(num_scan_buffer_field(bytes(digits), &position, 257), NUM_SCAN_TOO_MANY);
    std::string fits(256, '1');
    position = 0;
    EXPECT_EQ(num_scan_buffer_field(bytes(fits), &position, 256), NUM_SCAN_OK);
    EXPECT_EQ(num_scan.exponent, 255);
    std::string zeros = "0." + std::string(1000, '0') + "5";
    position = 0;
    EXPECT_EQ(num_scan_buffer_field(bytes(zeros), &position, static_cast<int32_t>(zeros.size())),
              NUM_SCAN_OK);
    EXPECT_EQ(num_scan.exponent, -1001);
    EXPECT_EQ(num_scan_to_float(), 1);
    EXPECT_EQ(num_scan.float_value, 0);  // below the double range
    position = 5;
    EXPECT_EQ(num_scan_buffer_field(bytes(zeros), &position, 5), NUM_SCAN_NO_ITEM);
}

TEST_F(NumberScanTest, LenientFeedEndsAtForeignBytes) {
    // The INPUT # field grammar: a byte outside the grammar ends the item.
    struct Case {
        const char* bytes;
        int32_t stop;  // index of the byte that ended the item
        long double value;
    };
    const Case cases[] = {
        {"12.5 x", 4, 12.5L}, {"&Q7", 1, 0}, {"&H1F;", 4, 31}, {"-3e2\r", 4, -300}, {"7,8", 1, 7},
    };
    for (const Case& c : cases) {
        num_scan_start();
        int32_t at = 0;
        int32_t fed = NUM_FEED_TAKEN;
        for (; c.bytes[at]; ++at) {
            fed = num_scan_feed(static_cast<uint8_t>(c.bytes[at]), 1);
            if (fed != NUM_FEED_TAKEN) break;
        }
        EXPECT_EQ(fed, NUM_FEED_END) << c.bytes;
        EXPECT_EQ(at, c.stop) << c.bytes;
        num_scan_finish();
        ASSERT_EQ(num_scan_to_float(), 1);
        EXPECT_EQ(num_scan.float_value, c.value) << c.bytes;
    }
}

TEST_F(NumberScanTest, FitToType) {
    // Shared with INPUT #: steps after the scan.
    long double v = 65535;
    EXPECT_TRUE(num_fit_to_type(kInt16, 1, &v));
    EXPECT_EQ(v, -1);
    v = 2.5L;
    EXPECT_TRUE(num_fit_to_type(kInt16, 0, &v));
    EXPECT_EQ(v, 2);
    v = 4611686018427387904.0L;  // 2^62 into a signed 63-bit field
    EXPECT_FALSE(num_fit_to_type(63, 0, &v));
    v = 4611686018427387903.0L;
    EXPECT_TRUE(num_fit_to_type(63, 0, &v));
    v = -4611686018427387904.0L;
    EXPECT_TRUE(num_fit_to_type(63, 0, &v));
    v = 9223372036854775808.0L;
    EXPECT_FALSE(num_fit_to_type(TYPE_UNSIGNED | 63, 0, &v));
    v = 1e300L;
    EXPECT_TRUE(num_fit_to_type(kDouble, 0, &v));
    v = 3.5e38L;
    EXPECT_FALSE(num_fit_to_type(TYPE_SINGLE, 0, &v));
}

TEST_F(NumberScanTest, MakeInt64AndTypeWords) {
    EXPECT_EQ(num_make_int64(0x80000000u, 0), INT64_MIN);
    EXPECT_EQ(num_make_uint64(0xFFFFFFFFu, 0xFFFFFFFFu), UINT64_MAX);
    EXPECT_EQ(type_size_bits(TYPE_SINGLE_ELEMENT), 32);
    EXPECT_TRUE(TYPE_LINE_INPUT_STRING & TYPE_STRING);
    EXPECT_EQ(type_size_bits(TYPE_SIGNED_16), 16);
}
