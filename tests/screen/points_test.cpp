// PSET, PRESET and POINT: their roundings, STEP, default colours, the bounds each
// tests, values that are not finite, and POINT's results as doubles (whole 32-bit
// colours) with its errors.
#include "screen/points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/errors.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/screen_modes.h"
#include "screen/viewports.h"
#include "tests/support/screen_memory.h"
#include "tests/support/test_startup.h"

namespace {

constexpr uint32_t kStep = GFX_PSET_STEP, kColour = GFX_PSET_COLOR;

int count_set() {
    int n = 0;
    for (int i = 0; i < img_dest->width * img_dest->height; ++i) n += img_dest->pixels[i] != 0;
    return n;
}

}  // namespace

class PointsTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();
        basic_screen(12, 0, 0, 0, 0, 1);  // 640 x 480, 16 colours
    }
    void TearDown() override { rt_test_clear_errors(); }
};

TEST_F(PointsTest, PsetRoundsTiesToEvenAndPointReportsTheLastPoint) {
    basic_pset(2.5f, 3.5f, 0, 0);
    EXPECT_EQ(pixel(2, 4), img_dest->fg_color);
    EXPECT_EQ(count_set(), 1);
    EXPECT_EQ(basic_point(0, 0, 0), 2.0);
    EXPECT_EQ(basic_point(1, 0, 0), 4.0);
    EXPECT_EQ(basic_point(2, 0, 0), 2.5);
    EXPECT_EQ(basic_point(3, 0, 0), 3.5);
    EXPECT_EQ(rt_get_pending_error(), 0);
    for (float n : {4.0f, -1.0f, 3.5f}) {  // 3.5 rounds to 4
        EXPECT_EQ(basic_point(n, 0, 0), 0.0) << n;
        EXPECT_EQ(rt_get_pending_error(), 5) << n;
        rt_test_clear_errors();
    }

    basic_pset(10, 10, 3, kColour);
    basic_pset(5, 0, 3, kColour | kStep);
    EXPECT_EQ(pixel(10, 10), 3);
    EXPECT_EQ(pixel(15, 10), 3);
    EXPECT_EQ(img_dest->last_x, 15);
    EXPECT_EQ(img_dest->draw_color, 3u);
}

TEST_F(PointsTest, PresetDrawsWithTheBackgroundColour) {
    img_dest->bg_color = 6;
    basic_preset(20, 20, 0, 0);
    EXPECT_EQ(pixel(20, 20), 6);
    EXPECT_EQ(img_dest->draw_color, 6u);
    basic_preset(21, 20, 2, kColour);
    EXPECT_EQ(pixel(21, 20), 2);
}

TEST_F(PointsTest, PointReadsTheSourceAndAnswersMinusOneOutsideTheView) {
    basic_pset(7, 8, 9, kColour);
    EXPECT_EQ(basic_point(7, 8, 1), 9.0);
    EXPECT_EQ(basic_point(8, 8, 1), 0.0);
    EXPECT_EQ(basic_point(-1, 8, 1), -1.0);
    EXPECT_EQ(basic_point(640, 8, 1), -1.0);
    EXPECT_EQ(basic_point(std::nanf(""), 8, 1), -1.0);
    basic_view(100, 100, 200, 200, 0, 0, 1 | 2);
    EXPECT_EQ(basic_point(7, 8, 1), -1.0);

    // A whole 32-bit colour survives: a single would lose its low bits.
    int32_t handle = img_create(4, 4, 32, 1);
    ASSERT_LT(handle, 0);
    img_select_source(handle);
    auto* pixels = reinterpret_cast<uint32_t*>(img_source->pixels);
    pixels[1 * 4 + 2] = 0xFF000000u;
    pixels[0] = 0xFFFFFF01u;
    EXPECT_EQ(basic_point(2, 1, 1), 4278190080.0);
    EXPECT_EQ(basic_point(0, 0, 1), 4294967041.0);
    img_select_source(0);
    img_free_handle(handle, 1);
}

TEST_F(PointsTest, MappingThroughViewAndWindow) {
    // VIEW (100, 100)-(199, 199) without SCREEN: coordinates are relative to it.
    basic_view(100, 100, 199, 199, 0, 0, 1);
    basic_pset(5, 6, 4, kColour);
    EXPECT_EQ(pixel(105, 106), 4);
    EXPECT_EQ(basic_point(0, 0, 0), 5.0);  // POINT(0) leaves the view origin out
    basic_pset(150, 6, 4, kColour);        // beyond the view: nothing
    EXPECT_EQ(count_set(), 1);
    // WINDOW (0, 0)-(10, 10) over the 100 x 100 view: y grows upward.
    basic_window(0, 0, 10, 10, 1);
    basic_pset(2, 3, 7, kColour);
    EXPECT_EQ(img_dest->last_x, 2);
    int32_t px = -1, py = -1;
    img_map_point(*img_dest, 2, 3, &px, &py);
    EXPECT_NEAR(px, 100 + 20, 1);
    EXPECT_NEAR(py, 100 + 70, 1);
    EXPECT_EQ(pixel(px, py), 7);
    EXPECT_EQ(basic_point(0, 0, 0), static_cast<double>(px - 100));
    EXPECT_EQ(basic_point(1, 0, 0), static_cast<double>(py - 100));
    EXPECT_EQ(basic_point(2, 0, 0), 2.0);
}

TEST_F(PointsTest, NotFiniteCoordinatesAndErrors) {
    // NaN or infinite coordinates without a view become 0: row 0, column 0.
    const float inf = std::numeric_limits<float>::infinity();
    basic_pset(30, std::nanf(""), 2, kColour);
    EXPECT_EQ(pixel(30, 0), 2);
    basic_pset(inf, 40, 3, kColour);
    EXPECT_EQ(pixel(0, 40), 3);
    EXPECT_EQ(count_set(), 2);

    // A pending error: PSET and PRESET return at once; POINT still answers.
    rt_raise_error(6);
    basic_pset(50, 50, 2, kColour);
    basic_preset(51, 50, 2, kColour);
    EXPECT_EQ(count_set(), 2);
    EXPECT_EQ(basic_point(30, 0, 1), 2.0);
    rt_test_clear_errors();

    // Text pages are refused, by PSET, PRESET and both forms of POINT.
    basic_screen(0, 0, 0, 0, 0, 1);
    basic_pset(1, 1, 2, kColour);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    basic_preset(1, 1, 0, 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    EXPECT_EQ(basic_point(1, 1, 1), 0.0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    EXPECT_EQ(basic_point(0, 0, 0), 0.0);
    EXPECT_EQ(rt_get_pending_error(), 5);
}
