// The regression program's arithmetic, run as the program runs it: the points are
// put into X and Y, then the blocks of lines for the sums, the statistics and the fit
// of the chosen method, and every variable is read back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/regression.h"
#include "tests/support/test_startup.h"

namespace {

struct Point {
    float x, y;
};

class RegressionFitsTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        app_mark = mark;
        app_allocate_variables();
    }
    void TearDown() override {
        rt_release_array(app_var.X);
        rt_release_array(app_var.Y);
        RuntimeTest::TearDown();
    }
    // Data entry as lines 5650 to 5700 leave it, then the sums and the statistics,
    // then the fit of method k (the subroutine that ON K GOSUB enters).
    void analyse(const std::vector<Point>& points, int k) {
        *app_var.N = static_cast<float>(points.size());
        *app_var.K = static_cast<float>(k);
        rt_release_array(app_var.X);
        rt_release_array(app_var.Y);
        rt_dim_dynamic(app_var.X, *app_var.N);
        rt_dim_dynamic(app_var.Y, *app_var.N);
        for (size_t i = 0; i < points.size(); ++i) {
            rt_single_element(app_var.X, i + 1) = points[i].x;
            rt_single_element(app_var.Y, i + 1) = points[i].y;
        }
        app_accumulate_sums();
        app_compute_statistics();
        if (k == 1)
            app_solve_linear();
        else
            app_solve_quadratic();
    }
};

TEST_F(RegressionFitsTest, LineThroughTwiceX) {
    analyse({{1, 2}, {2, 4}, {3, 6}}, 1);
    const AppVariables& v = app_var;
    EXPECT_EQ(*v.SX, 6.0f);
    EXPECT_EQ(*v.SY, 12.0f);
    EXPECT_EQ(*v.SX2, 14.0f);
    EXPECT_EQ(*v.SXY, 28.0f);
    EXPECT_EQ(*v.MX, 2.0f);
    EXPECT_EQ(*v.MY, 4.0f);
    EXPECT_EQ(*v.P, 12.0f);
    EXPECT_EQ(*v.Q, 12.0f);
    EXPECT_EQ(*v.R, 1.0f);
    EXPECT_EQ(*v.D, 6.0f);
    EXPECT_EQ(*v.A, 0.0f);
    EXPECT_EQ(*v.B, 2.0f);
    EXPECT_EQ(*v.EGIM_int, 63);  // 63.434... degrees
    EXPECT_EQ(rt_get_pending_error(), 0);
}

TEST_F(RegressionFitsTest, ParabolaThroughTheSquares) {
    analyse({{1, 1}, {2, 4}, {3, 9}}, 2);
    const AppVariables& v = app_var;
    EXPECT_EQ(*v.D, 4.0f);
    EXPECT_EQ(*v.DA, 0.0f);
    EXPECT_EQ(*v.DB, 0.0f);
    EXPECT_EQ(*v.DC, 4.0f);
    EXPECT_EQ(*v.A, 0.0f);
    EXPECT_EQ(*v.B, 0.0f);
    EXPECT_EQ(*v.C, 1.0f);
    EXPECT_EQ(*v.P, 24.0f);
    EXPECT_EQ(*v.Q, static_cast<float>(std::sqrt(588.0)));
    EXPECT_NEAR(*v.R, 0.9897f, 5e-5f);
    EXPECT_EQ(*v.SX3, 36.0f);
    EXPECT_EQ(*v.SX4, 98.0f);
    EXPECT_EQ(*v.SX2Y, 98.0f);
}

TEST_F(RegressionFitsTest, SlopeAnglesInWholeDegrees) {
    struct Case {
        std::vector<Point> points;
        float slope;
        int16_t angle;
    };
    const Case cases[] = {
        {{{1, 1}, {2, 2}, {3, 3}}, 1, 45},
        {{{1, 3}, {2, 2}, {3, 1}}, -1, -45},
        {{{0, 0}, {10, 100}}, 10, 84},  // 84.29 degrees
    };
    for (const Case& c : cases) {
        analyse(c.points, 1);
        EXPECT_EQ(*app_var.B, c.slope);
        EXPECT_EQ(*app_var.EGIM_int, c.angle) << c.slope;
    }
}

TEST_F(RegressionFitsTest, ALevelLineHasAngleZeroAndNoCorrelation) {
    analyse({{1, 5}, {2, 5}, {3, 5}}, 1);
    EXPECT_EQ(*app_var.B, 0.0f);
    EXPECT_EQ(*app_var.A, 5.0f);
    EXPECT_EQ(*app_var.EGIM_int, 0);
    EXPECT_EQ(*app_var.Q, 0.0f);
    EXPECT_TRUE(std::isnan(*app_var.R));  // 0 / 0
    EXPECT_EQ(rt_get_pending_error(), 0);
}

TEST_F(RegressionFitsTest, TwoPointsLeaveTheParabolaUndetermined) {
    analyse({{1, 1}, {2, 2}}, 2);
    const AppVariables& v = app_var;
    EXPECT_EQ(*v.SX, 3.0f);
    EXPECT_EQ(*v.SX2, 5.0f);
    EXPECT_EQ(*v.SX3, 9.0f);
    EXPECT_EQ(*v.SX4, 17.0f);
    EXPECT_EQ(*v.D, 0.0f);
    EXPECT_TRUE(std::isnan(*v.A));
    EXPECT_TRUE(std::isnan(*v.B));
    EXPECT_TRUE(std::isnan(*v.C));
}

TEST_F(RegressionFitsTest, AnotherMethodLeavesTheOtherResultsAsTheyWere) {
    analyse({{1, 1}, {2, 4}, {3, 9}}, 2);
    analyse({{1, 2}, {2, 4}, {3, 6}}, 1);
    EXPECT_EQ(*app_var.C, 1.0f);  // the linear fit does not touch C
    analyse({{1, 1}, {2, 4}, {3, 9}}, 2);
    EXPECT_EQ(*app_var.EGIM_int, 63);  // nor the parabola the angle
}

}  // namespace
