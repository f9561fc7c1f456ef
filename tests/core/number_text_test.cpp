// STR$, HEX$ and OCT$: the texts PRINT shows for each type, the fixed/scientific
// switch of singles and doubles, and the width rules of HEX$ and OCT$.
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/errors.h"
#include "tests/support/test_startup.h"

// Each test compares text_of of the returned string with the exact text PRINT shows, so the
// leading blank that stands where a minus sign would go is part of every expected value.
class NumberTextTest : public RuntimeTest {};

TEST_F(NumberTextTest, Singles) {
    struct Case {
        float value;
        const char* expected;
    };
    // Up to seven significant digits print in fixed form without a zero before the point, as in "
    // .1". 12345678 needs eight, so it switches to scientific form with seven digits and a
    // two-digit exponent: 1.2345678 rounds to " 1.234568E+07". The small end switches between
    // 1E-7, still fixed as " .0000001", and 1E-8. -0.0 prints as " 0", without a minus sign.
    const Case cases[] = {
        {0.1f, " .1"},
        {100, " 100"},
        {1234567, " 1234567"},
        {12345678, " 1.234568E+07"},
        {1e-7f, " .0000001"},
        {1e-8f, " 1E-08"},
        {-0.0f, " 0"},
        {0, " 0"},
        {-0.25f, "-.25"},
        {0.5f, " .5"},
        {1.0f / 3.0f, " .3333333"},
        {2.0f / 3.0f, " .6666667"},
        {1e20f, " 1E+20"},
        {-1.5e-9f, "-1.5E-09"},
        {-12.5f, "-12.5"},
        {9999999.0f, " 9999999"},
        {3.4028235e38f, " 3.402823E+38"},
        {1.4e-45f, " 1.401298E-45"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_of(basic_str_str_single(c.value)), c.expected) << c.value;
}

TEST_F(NumberTextTest, Doubles) {
    struct Case {
        double value;
        const char* expected;
    };
    // Doubles keep sixteen digits in fixed form: 1E15 prints all sixteen, and 1E16 goes to the D
    // form. 0.1 + 0.2 is 0.30000000000000004; rounded to sixteen digits its trailing zeros drop,
    // giving " .3". 1E-16 is still fixed and 1E-17 is not. The exponent widens to three digits
    // when needed, as in D-120.
    const Case cases[] = {
        {1e15, " 1000000000000000"},
        {1e16, " 1D+16"},
        {0.1 + 0.2, " .3"},
        {0.7, " .7"},
        {std::nextafter(1e21, 0.0), " 1D+21"},  // the 15-digit text carries into the exponent
        {1.234567890123457e-120, " 1.234567890123457D-120"},
        {1e20, " 1D+20"},
        {-2.5, "-2.5"},
        {1.0 / 3.0, " .3333333333333333"},
        {123456789012.25, " 123456789012.25"},
        {1e-16, " .0000000000000001"},
        {1e-17, " 1D-17"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_of(basic_str_str_double(c.value)), c.expected) << c.value;
    // An extended value prints with the sixteen digits of a double, so 1/3 gives the same text as
    // the double case above.
    EXPECT_EQ(text_of(basic_str_str_extended(0.1L)), " .1");
    EXPECT_EQ(text_of(basic_str_str_extended(1.0L / 3)), " .3333333333333333");
}

// The sign column is kept for INF and NAN as for numbers, and none of these raises an error.
TEST_F(NumberTextTest, NonFiniteGiveTheConversionText) {
    // Unspecified by the dialect: the conversion's own text.
    EXPECT_EQ(text_of(basic_str_str_single(std::numeric_limits<float>::infinity())), " INF");
    EXPECT_EQ(text_of(basic_str_str_single(-std::numeric_limits<float>::infinity())), "-INF");
    EXPECT_EQ(text_of(basic_str_str_single(std::numeric_limits<float>::quiet_NaN())), " NAN");
    EXPECT_EQ(text_of(basic_str_str_double(std::numeric_limits<double>::infinity())), " INF");
    EXPECT_EQ(text_of(basic_str_str_double(std::numeric_limits<double>::quiet_NaN())), " NAN");
    EXPECT_EQ(rt_get_pending_error(), 0);
}

// The lowest value of each signed type prints without overflow, and the top unsigned values print
// with the blank sign column.
TEST_F(NumberTextTest, Integers) {
    EXPECT_EQ(text_of(basic_str_str_int16(-32768)), "-32768");
    EXPECT_EQ(text_of(basic_str_str_int16(7)), " 7");
    EXPECT_EQ(text_of(basic_str_str_int8(-128)), "-128");
    EXPECT_EQ(text_of(basic_str_str_int32(0)), " 0");
    EXPECT_EQ(text_of(basic_str_str_int64(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(text_of(basic_str_str_uint8(255)), " 255");
    EXPECT_EQ(text_of(basic_str_str_uint16(65535)), " 65535");
    EXPECT_EQ(text_of(basic_str_str_uint32(4294967295u)), " 4294967295");
    EXPECT_EQ(text_of(basic_str_str_uint64(UINT64_MAX)), " 18446744073709551615");
    BasicString* s = basic_str_str_int16(1);
    // The result is marked as a temporary string.
    EXPECT_EQ(s->is_temp, 1);
}

TEST_F(NumberTextTest, Hex) {
    struct Case {
        int64_t value;
        int32_t hint;
        const char* expected;
    };
    // The hint is a starting width in digits. -1 with hint 4 gives four F's. -32769 lies below
    // -32768, the lowest signed value that four digits (16 bits) hold, so it widens to eight
    // digits, and -2147483649 widens to sixteen. Non-negative values drop leading zeros, and
    // INT64_MIN fills sixteen digits whatever the hint.
    const Case cases[] = {
        {-1, 4, "FFFF"},
        {-32768, 4, "8000"},
        {-32769, 4, "FFFF7FFF"},
        {255, 4, "FF"},
        {0, 4, "0"},
        {-1, 8, "FFFFFFFF"},
        {-1, 16, "FFFFFFFFFFFFFFFF"},
        {INT64_MIN, 4, "8000000000000000"},
        {-2147483649LL, 8, "FFFFFFFF7FFFFFFF"},
        {-8, 1, "8"},  // one digit keeps the sign of -8
        {0x7FFFFFFFFFFFFFFFLL, 4, "7FFFFFFFFFFFFFFF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_of(basic_hex_str(c.value, c.hint)), c.expected) << c.value << "/" << c.hint;
}

TEST_F(NumberTextTest, Octal) {
    struct Case {
        int64_t value;
        int32_t hint;
        const char* expected;
    };
    // Here the hint counts bits. Thirty-two bits of -1 make eleven octal digits whose top digit is
    // 3, and sixteen bits make six digits. -32769 needs 32 bits. All 64 bits make 22 digits with a
    // top digit of 1.
    const Case cases[] = {
        {-1, 32, "37777777777"},
        {-1, 16, "177777"},
        {8, 32, "10"},
        {0, 32, "0"},
        {-32769, 16, "37777677777"},  // needs 32 bits
        {-1, 64, "1777777777777777777777"},
        {INT64_MIN, 16, "1000000000000000000000"},
        {511, 16, "777"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_of(basic_oct_str(c.value, c.hint)), c.expected) << c.value << "/" << c.hint;
}

TEST_F(NumberTextTest, FloatingHexAndOctal) {
    // A real argument is rounded half to even before conversion: 2.5 gives "2" and 3.5 gives "4".
    // -1 prints at 32 bits, the same as the integer form with a 32-bit width.
    EXPECT_EQ(text_of(basic_hex_str_real(-1.0L)), "FFFFFFFF");
    EXPECT_EQ(text_of(basic_hex_str_real(2.5L)), "2");  // ties to even
    EXPECT_EQ(text_of(basic_hex_str_real(3.5L)), "4");
    EXPECT_EQ(text_of(basic_oct_str_real(-1.0L)), "37777777777");
    EXPECT_EQ(rt_get_pending_error(), 0);

    // Both +2^63 and -2^63 are refused here, as are NaN and infinity. Each gives an empty string
    // and pending error 6 from both HEX$ and OCT$.
    const long double refused[] = {9223372036854775808.0L, -9223372036854775808.0L, NAN, INFINITY};
    for (long double v : refused) {
        BasicString* hex = basic_hex_str_real(v);
        EXPECT_EQ(hex->length, 0);
        EXPECT_EQ(rt_get_pending_error(), 6);
        rt_test_clear_errors();
        BasicString* oct = basic_oct_str_real(v);
        EXPECT_EQ(oct->length, 0);
        EXPECT_EQ(rt_get_pending_error(), 6);
        rt_test_clear_errors();
    }
}
