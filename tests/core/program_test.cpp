// The compiled side of the statements: FOR and NEXT on their f64 record, ON selectors,
// the INTEGER store, DIM of a dynamic array (sizes, duplicate definition, sizes that
// cannot be had), the release of an array, PRINT and PRINT USING as compiled code
// makes them, and the GOSUB stack's RETURN.
#include "core/program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "core/memory.h"
#include "screen/viewports.h"
#include "tests/support/memory_limit.h"
#include "tests/support/test_startup.h"

namespace {

std::string row_text(int row, int from, int count) {
    std::string text;
    for (int column = from; column < from + count; ++column)
        text += static_cast<char>(mem_conventional[0xB8000 + ((row - 1) * 80 + column - 1) * 2]);
    return text;
}

class ProgramTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        basic_cls(0, 0, 0);
        array = rt_new_dynamic_array();
    }
    void TearDown() override {
        rt_release_array(array);
        RuntimeTest::TearDown();
    }
    ArrayDescriptor* array = nullptr;
};

TEST_F(ProgramTest, ForLoopsRunOnTheRoundedVariable) {
    struct Case {
        long double from, to, step;
        int passes;
        float after;  // the variable once the loop has ended
    };
    const Case cases[] = {
        {1, 0, 1, 0, 1.0f},         // ends before the first pass, the variable set
        {1, 3, 1, 3, 4.0f},         // 1, 2, 3, then 4
        {205, 60, -15, 10, 55.0f},  // the Y ticks: 205 down to 70
        {166, 490, 36, 10, 526.0f}, {1, 1.05L, 0.005L, 11, 1.055f},
    };
    for (const Case& c : cases) {
        ForRecord loop{};
        float v = -99;
        int passes = 0;
        if (rt_for_start(loop, v, c.from, c.to, c.step)) {
            do ++passes;
            while (rt_for_next(loop, v) && passes < 100000);
        }
        EXPECT_EQ(passes, c.passes) << c.from << " to " << c.to;
        EXPECT_NEAR(v, c.after, 1e-4) << c.from << " to " << c.to;
    }
}

TEST_F(ProgramTest, AnAbscissaBeyondTwoToTheSeventeenthStallsAndIsSeen) {
    // 131072 + 0.005 rounds back to 131072 in SINGLE: without the stall test the
    // curve loop would never end.
    ForRecord loop{};
    float v = 0;
    ASSERT_TRUE(rt_for_start(loop, v, 131072, 131073, 0.005L));
    float before = v;
    EXPECT_TRUE(rt_for_next(loop, v));
    EXPECT_TRUE(rt_for_stalled(before, v));
    // Between 2^16 and 2^17 the step is one grid unit, 2^-7: it still moves.
    ASSERT_TRUE(rt_for_start(loop, v, 65536, 65537, 0.005L));
    before = v;
    EXPECT_TRUE(rt_for_next(loop, v));
    EXPECT_FALSE(rt_for_stalled(before, v));
    EXPECT_EQ(v, 65536.0f + 0.0078125f);
}

TEST_F(ProgramTest, ForWithAnErrorPendingLeavesTheVariableAndRunsTheBody) {
    ForRecord loop{};
    float v = 7;
    rt_raise_error(5);
    EXPECT_TRUE(rt_for_start(loop, v, 1, 0));
    EXPECT_EQ(v, 7.0f);
}

TEST_F(ProgramTest, OnSelectorsRoundTiesToEvenAndRejectNegatives) {
    struct Case {
        float x;
        int32_t selected, error;
    };
    const Case cases[] = {{1, 1, 0}, {2.5f, 2, 0}, {1.5f, 2, 0}, {0, 0, 0},
                          {3, 0, 0}, {0.4f, 0, 0}, {-1, 0, 5}};
    for (const Case& c : cases) {
        int32_t selector = 0;
        EXPECT_EQ(rt_on_select(selector, c.x, 2), c.selected) << c.x;
        EXPECT_EQ(rt_get_pending_error(), c.error) << c.x;
        rt_test_clear_errors();
    }
}

TEST_F(ProgramTest, IntegerStoresRoundThroughSingleTiesToEven) {
    struct Case {
        long double value;
        int16_t stored;
    };
    const Case cases[] = {{57.5L, 58},       {56.5L, 56}, {63.434948L, 63},
                          {-44.99999L, -45}, {65537, 1},  // the low 16 bits
                          {32767.5L, -32768}};
    for (const Case& c : cases) EXPECT_EQ(rt_integer_value(c.value), c.stored) << (double)c.value;
}

TEST_F(ProgramTest, DimMakesElementsZeroToTheRoundedBound) {
    rt_dim_dynamic(array, 3.5L);  // 3.5 rounds to 4
    ASSERT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(arr_dimensions(array)[0].element_count, 5);
    EXPECT_EQ(arr_dimensions(array)[0].lower_bound, 0);
    rt_single_element(array, 4) = 2.5f;
    EXPECT_EQ(rt_single_element(array, 4), 2.5f);
    EXPECT_EQ(rt_single_element(array, 0), 0.0f);
    rt_single_element(array, 5);
    EXPECT_EQ(rt_get_pending_error(), 9);
    rt_test_clear_errors();

    rt_dim_dynamic(array, 0.5L);  // 0.5 rounds to 0: element 0 only, and error 10
    EXPECT_EQ(rt_get_pending_error(), 10);
    EXPECT_EQ(arr_dimensions(array)[0].element_count, 5);
    EXPECT_EQ(rt_single_element(array, 4), 2.5f);
    rt_test_clear_errors();

    // Released, the array takes a new size and starts from zeros.
    rt_release_array(array);
    EXPECT_EQ(array->data, rt_empty_array_data());
    EXPECT_EQ(arr_dimensions(array)[0].lower_bound, ARR_UNSET_LOWER_BOUND);
    rt_dim_dynamic(array, 20);
    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(arr_dimensions(array)[0].element_count, 21);
    EXPECT_EQ(rt_single_element(array, 4), 0.0f);
    EXPECT_EQ(rt_single_element(array, 20), 0.0f);
}

TEST_F(ProgramTest, AnUndimensionedArrayReadsTheReservedZeros) {
    EXPECT_EQ(rt_single_element(array, 1), 0.0f);
    EXPECT_EQ(rt_get_pending_error(), 9);
}

TEST_F(ProgramTest, DimOfACountBeyondTheDescriptorIsOutOfMemory) {
    // 2^31 elements would wrap the descriptor's count negative.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            rt_test_allow_exit();
            rt_dim_dynamic(array, 2147483647.0L);
        },
        ::testing::ExitedWithCode(0), "Out of memory");
}

#ifndef __SANITIZE_ADDRESS__  // the sanitizer needs the address space the test caps
TEST_F(ProgramTest, DimTakesItsByteCountInSixtyFourBits) {
    // 2^30 + 1 elements are 4 GB and 4 bytes; taken in 32 bits the count would be 4
    // bytes, which the index check would then let the program write far beyond.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            rt_test_allow_exit();
            if (!rt_test_limit_address_space(int64_t{512} << 20)) exit(3);
            rt_dim_dynamic(array, 1073741824.0L);
        },
        ::testing::ExitedWithCode(0), "Out of memory");
}
#endif

TEST_F(ProgramTest, PrintShowsNumbersWithSignPlaceAndTrailingBlank) {
    basic_locate(3, 1, 0, 0, 0, 3);
    float one = 1;
    int16_t angle = -45;
    rt_print(mark, PRINT_SEMICOLON, {"X(", one, ") =", angle});
    EXPECT_EQ(row_text(3, 1, 12), "X( 1 ) =-45 ");
    EXPECT_EQ(basic_pos(0), 13);  // the cursor stays after the last item
    rt_print(mark, PRINT_LINE_END, {"!"});
    EXPECT_EQ(basic_csrlin(), 4);
    EXPECT_EQ(bstr_temp_mark(), mark);
}

TEST_F(ProgramTest, PrintUsingShowsWhatWasFormattedAndKeepsTheError) {
    basic_locate(5, 1, 0, 0, 0, 3);
    rt_print_using_single(mark, "#####.#", 2.0f, PRINT_SEMICOLON);
    EXPECT_EQ(row_text(5, 1, 7), "    2.0");
    EXPECT_EQ(rt_get_pending_error(), 0);
    rt_print_using_single(mark, "#####.##", std::nanf(""), PRINT_SEMICOLON);
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(bstr_temp_mark(), mark);
}

TEST_F(ProgramTest, ReturnFollowsThePushedIdsAndRejectsTheUnknown) {
    uint32_t base = gosub_stack.count;
    rt_gosub_push(4);
    rt_gosub_push(9);
    EXPECT_EQ(rt_return_pop(9), 9);
    EXPECT_EQ(rt_return_pop(9), 4);
    EXPECT_EQ(gosub_stack.count, base);
    rt_gosub_push(10);
    EXPECT_EQ(rt_return_pop(9), -1);
    EXPECT_EQ(rt_get_pending_error(), 3);
}

}  // namespace
