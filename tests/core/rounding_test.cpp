// Float-to-integer rounding: nearest with ties to even, and the most negative value
// of the result width for anything out of range or NaN.
#include "core/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/test_startup.h"

namespace {

// The answer every out-of-range or NaN case below expects from the conversions to 32 bits.
constexpr int32_t kLongMin = INT32_MIN;
// The same answer for the conversions to 64 bits.
constexpr int64_t kQuadMin = INT64_MIN;

class RoundingTest : public ::testing::Test {
protected:
    // Each test runs on a runtime set up afresh by rt_test_startup.
    void SetUp() override { rt_test_startup(); }
};

TEST_F(RoundingTest, SingleToLong) {
    struct Case {
        float value;
        int32_t expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 2147483520 is 2^31 - 128, the largest float below 2^31, so it converts unchanged; the float
    // 2147483648 is 2^31 itself and falls out of range. 0.49999997f is the float just below one
    // half and rounds to 0.
    const Case cases[] = {
        {2.5f, 2},
        {3.5f, 4},
        {-0.5f, 0},
        {-1.5f, -2},
        {-2.5f, -2},
        {0.49999997f, 0},
        {1.0f, 1},
        {-7.0f, -7},
        {3e9f, kLongMin},
        {-3e9f, kLongMin},
        {nan, kLongMin},
        {inf, kLongMin},
        {-inf, kLongMin},
        {2147483520.0f, 2147483520},
        {-2147483648.0f, kLongMin},
        {2147483648.0f, kLongMin},
    };
    for (const Case& c : cases) EXPECT_EQ(num_round_single_to_long(c.value), c.expected) << c.value;
}

TEST_F(RoundingTest, DoubleToLong) {
    struct Case {
        double value;
        int32_t expected;
    };
    const Case cases[] = {
        {0.5, 0},
        {1.5, 2},
        {-1.5, -2},
        {2147483647.0, 2147483647},
        {2147483647.4, 2147483647},
        // The tie between 2^31 - 1 and 2^31 goes to the even one, out of range.
        {2147483647.5, kLongMin},
        {-2147483648.5, kLongMin},
        {-2147483648.4, kLongMin},
        {4294967296.0, kLongMin},
        {std::nan(""), kLongMin},
    };
    for (const Case& c : cases) EXPECT_EQ(num_round_double_to_long(c.value), c.expected) << c.value;
}

TEST_F(RoundingTest, ExtendedToQuad) {
    struct Case {
        long double value;
        int64_t expected;
    };
    const long double two63 = 9223372036854775808.0L;
    // two63 is 2^63: one past INT64_MAX, so it is out of range, while two63 - 1 converts to
    // INT64_MAX and -two63 + 1 to -INT64_MAX.
    const Case cases[] = {
        {2.5L, 2},
        {-3.5L, -4},
        {two63, kQuadMin},
        {-two63, kQuadMin},
        {two63 - 1.0L, INT64_MAX},
        {-two63 + 1.0L, -INT64_MAX},
        // Extended precision carries the half exactly: a double could not.
        {4503599627370497.5L, 4503599627370498},
        {1e30L, kQuadMin},
        {std::nanl(""), kQuadMin},
    };
    for (const Case& c : cases)
        EXPECT_EQ(num_round_extended_to_quad(c.value), c.expected) << static_cast<double>(c.value);
}

TEST_F(RoundingTest, ExtendedToUnsignedQuad) {
    const long double two63 = 9223372036854775808.0L;
    const uint64_t top_bit = uint64_t{1} << 63;
    // Here 2^64 is out of range and maps to the top bit, 2^63, which 2^63 itself also yields since
    // it is in range for an unsigned result.
    EXPECT_EQ(num_round_extended_to_unsigned_quad(two63 * 2.0L), top_bit);
    EXPECT_EQ(num_round_extended_to_unsigned_quad(two63), top_bit);
    EXPECT_EQ(num_round_extended_to_unsigned_quad(12.5L), 12u);
    // -1.0 comes back as all 64 bits set, the two's-complement pattern of -1.
    EXPECT_EQ(num_round_extended_to_unsigned_quad(-1.0L), ~uint64_t{0});
}

}  // namespace
