// The regression program's variables: made once with their initial values, kept from
// one entry to the next, and given their initial state again by the generated reset.
#include "app/regression.h"

#include <gtest/gtest.h>

#include "tests/support/test_startup.h"

namespace {

class RegressionVariablesTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        app_mark = mark;
        app_allocate_variables();
    }
};

TEST_F(RegressionVariablesTest, CellsAreMadeOnceAndKeepTheirValues) {
    float* n = app_var.N;
    *app_var.N = 3;
    *app_var.EGIM_int = 63;
    app_allocate_variables();  // a later entry finds every value as it was left
    EXPECT_EQ(app_var.N, n);
    EXPECT_EQ(*app_var.N, 3.0f);
    EXPECT_EQ(*app_var.EGIM_int, 63);
    EXPECT_EQ(app_var.X->flags & ARR_DIMENSIONED, 0u);
    EXPECT_EQ(app_var.X->data, rt_empty_array_data());
    EXPECT_EQ(app_var.S_str->length, 0);
}

TEST_F(RegressionVariablesTest, TheGeneratedResetGivesBackTheInitialState) {
    *app_var.N = 3;
    *app_var.DC = 4;
    *app_var.EGIM_int = -45;
    LET(app_var.S_str, "E");
    rt_dim_dynamic(app_var.X, 3);
    rt_single_element(app_var.X, 2) = 7;
    rt_gosub_push(2);
    app_clear_program_vars();
    EXPECT_EQ(*app_var.N, 0.0f);
    EXPECT_EQ(*app_var.DC, 0.0f);
    EXPECT_EQ(*app_var.EGIM_int, 0);
    EXPECT_EQ(app_var.S_str->length, 0);
    EXPECT_EQ(app_var.X->flags & ARR_DIMENSIONED, 0u);
    EXPECT_EQ(app_var.X->data, rt_empty_array_data());
    EXPECT_EQ(arr_dimensions(app_var.X)[0].lower_bound, ARR_UNSET_LOWER_BOUND);
    EXPECT_EQ(gosub_stack.count, 0u);
    // Dimensioned again, the array starts from zeros.
    rt_dim_dynamic(app_var.X, 3);
    EXPECT_EQ(rt_single_element(app_var.X, 2), 0.0f);
    rt_release_array(app_var.X);
}

}  // namespace
