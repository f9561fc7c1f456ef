// Arrays: the descriptor before and after DIM, element offsets through the index
// check (rounding, both ends, indices far outside), LBOUND and UBOUND.
#include "core/arrays.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.h"
#include "tests/support/test_startup.h"

namespace {

class ArraysTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();
        array = arr_new_descriptor(1, reserved);
    }
    void TearDown() override { rt_test_clear_errors(); }
    // DIM X(lower TO upper) of SINGLE, as compiled code does it.
    void dim(int32_t lower, int32_t upper) {
        ArrayDimension& d = arr_dimensions(array)[0];
        d.lower_bound = lower;
        d.element_count = upper - lower + 1;
        d.multiplier = 1;
        array->data = reinterpret_cast<uint8_t*>(elements);
        array->flags |= ARR_DIMENSIONED;
    }
    uint8_t reserved[8] = {};
    float elements[16] = {};
    ArrayDescriptor* array = nullptr;
};

TEST_F(ArraysTest, NewDescriptorIsUndimensionedWithAnArrayLock) {
    EXPECT_EQ(array->data, reserved);
    EXPECT_EQ(array->flags, 0u);
    EXPECT_EQ(arr_dimensions(array)[0].lower_bound, 2147483647);
    EXPECT_EQ(arr_dimensions(array)[0].element_count, 0);
    EXPECT_EQ(arr_dimensions(array)[0].multiplier, 0);
    ASSERT_NE(array->lock, nullptr);
    EXPECT_EQ(array->lock->kind, MEM_LOCK_ARRAY);
    EXPECT_NE(array->lock->id, 0u);
    // Any index of an undimensioned array is error 9 and reaches only element 0.
    EXPECT_EQ(arr_element_offset(array, 0.0L), 0);
    EXPECT_EQ(rt_get_pending_error(), 9);
}

TEST_F(ArraysTest, ElementOffsets) {
    dim(0, 5);
    struct Case {
        long double index;
        int64_t offset;
        bool error;
    };
    const Case cases[] = {
        {0.0L, 0, false},
        {5.0L, 5, false},
        {2.5L, 2, false},  // ties to even
        {3.5L, 4, false},
        {-0.5L, 0, false},
        {5.4L, 5, false},
        {5.5L, 0, true},  // rounds to 6
        {6.0L, 0, true},
        {-1.0L, 0, true},
        // Far outside: must not wrap around into the array.
        {4294967296.0L, 0, true},
        {4294967297.0L, 0, true},
        {-4294967295.0L, 0, true},
        {1e30L, 0, true},
        {-1e30L, 0, true},
        {NAN, 0, true},
    };
    for (const Case& c : cases) {
        rt_test_clear_errors();
        EXPECT_EQ(arr_element_offset(array, c.index), c.offset) << static_cast<double>(c.index);
        EXPECT_EQ(rt_get_pending_error(), c.error ? 9 : 0) << static_cast<double>(c.index);
    }
}

TEST_F(ArraysTest, ElementOffsetsWithALowerBound) {
    dim(-3, 2);
    EXPECT_EQ(arr_element_offset(array, -3.0L), 0);
    EXPECT_EQ(arr_element_offset(array, 2.0L), 5);
    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(arr_element_offset(array, -4.0L), 0);
    EXPECT_EQ(rt_get_pending_error(), 9);
    rt_test_clear_errors();
    // A lower bound near the bottom of the 32-bit range with an index near the top of
    // the 64-bit range must not overflow the subtraction.
    dim(INT32_MIN, INT32_MIN + 3);
    EXPECT_EQ(arr_element_offset(array, 9.2e18L), 0);
    EXPECT_EQ(rt_get_pending_error(), 9);
}

TEST_F(ArraysTest, CheckIndex) {
    struct Case {
        int64_t offset;
        int64_t count;
        int64_t expected;
        bool error;
    };
    const Case cases[] = {
        {0, 6, 0, false},
        {5, 6, 5, false},
        {6, 6, 0, true},
        {-1, 6, 0, true},
        {0, 0, 0, true},
        {INT64_MIN, 6, 0, true},
        {int64_t{1} << 32, 6, 0, true},
    };
    for (const Case& c : cases) {
        rt_test_clear_errors();
        EXPECT_EQ(arr_check_index(c.offset, c.count), c.expected) << c.offset;
        EXPECT_EQ(rt_get_pending_error(), c.error ? 9 : 0) << c.offset;
    }
}

TEST_F(ArraysTest, Bounds) {
    EXPECT_EQ(basic_lbound(array, 1, 1), 0);  // before DIM
    EXPECT_EQ(rt_get_pending_error(), 9);
    rt_test_clear_errors();
    EXPECT_EQ(basic_ubound(array, 1, 1), 0);
    EXPECT_EQ(rt_get_pending_error(), 9);
    rt_test_clear_errors();

    dim(0, 5);
    EXPECT_EQ(basic_lbound(array, 1, 1), 0);
    EXPECT_EQ(basic_ubound(array, 1, 1), 5);
    dim(-3, 10);
    EXPECT_EQ(basic_lbound(array, 1, 1), -3);
    EXPECT_EQ(basic_ubound(array, 1, 1), 10);
    EXPECT_EQ(rt_get_pending_error(), 0);
    for (int32_t d : {2, 0, -1}) {
        rt_test_clear_errors();
        EXPECT_EQ(basic_lbound(array, d, 1), 0) << d;
        EXPECT_EQ(rt_get_pending_error(), 9) << d;
        rt_test_clear_errors();
        EXPECT_EQ(basic_ubound(array, d, 1), 0) << d;
        EXPECT_EQ(rt_get_pending_error(), 9) << d;
    }
}

TEST_F(ArraysTest, DimensionsAreStoredLastFirst) {
    ArrayDescriptor* grid = arr_new_descriptor(2, reserved);
    // DIM G(1 TO 3, -2 TO 4): the first record describes the last dimension.
    arr_dimensions(grid)[0] = ArrayDimension{-2, 7, 1};
    arr_dimensions(grid)[1] = ArrayDimension{1, 3, 7};
    grid->flags |= ARR_DIMENSIONED;
    EXPECT_EQ(basic_lbound(grid, 1, 2), 1);
    EXPECT_EQ(basic_ubound(grid, 1, 2), 3);
    EXPECT_EQ(basic_lbound(grid, 2, 2), -2);
    EXPECT_EQ(basic_ubound(grid, 2, 2), 4);
    EXPECT_EQ(rt_get_pending_error(), 0);
}

}  // namespace
