// CIRCLE: the default aspects by mode, the extreme pixels of a full figure, arcs and
// radius lines, the late plotting (the rim's extremes written twice, a radius of 0
// eight times), angle errors, figures outside the view, values that are not finite,
// and huge radii, whose work stays bounded by what can touch the view.
#include "screen/circle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/errors.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/screen_modes.h"
#include "screen/viewports.h"
#include "tests/support/screen_memory.h"
#include "tests/support/test_startup.h"

namespace {

constexpr uint32_t kColour = GFX_CIRCLE_COLOR, kStart = GFX_CIRCLE_START, kEnd = GFX_CIRCLE_END,
                   kAspect = GFX_CIRCLE_ASPECT;

// True when a pixel within one of (x, y) holds the value (thinning picks one of them).
bool set_near(int x, int y, uint32_t value) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (pixel32(x + dx, y + dy) == value) return true;
    return false;
}

void clear() {
    memset(img_dest->pixels, 0,
           static_cast<size_t>(img_dest->width) * img_dest->height * img_dest->bytes_per_pixel);
}

int count_set() {
    int n = 0;
    for (int i = 0; i < img_dest->width * img_dest->height; ++i) n += img_dest->pixels[i] != 0;
    return n;
}

// The bounding box of the set pixels of a palette page.
struct Extent {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Extent extent() {
    Extent e;
    for (int y = 0; y < img_dest->height; ++y)
        for (int x = 0; x < img_dest->width; ++x)
            if (pixel(x, y)) {
                e.left = std::min(e.left, x);
                e.right = std::max(e.right, x);
                e.top = std::min(e.top, y);
                e.bottom = std::max(e.bottom, y);
            }
    return e;
}

}  // namespace

class CircleTest : public ::testing::Test {
protected:
    void SetUp() override { rt_test_startup(); }
    void TearDown() override {
        rt_test_clear_errors();
        if (image32) {
            img_select_dest(0);
            img_free_handle(image32, 1);
        }
    }
    // A 32-bit image of opaque black as the destination.
    void make_image32(int side) {
        image32 = img_create(side, side, 32, 1);
        ASSERT_LT(image32, 0);
        img_select_dest(image32);
        auto* pixels = reinterpret_cast<uint32_t*>(img_dest->pixels);
        for (int i = 0; i < side * side; ++i) pixels[i] = 0xFF000000u;
    }
    int32_t image32 = 0;
};

TEST_F(CircleTest, DefaultAspectOfEachMode) {
    struct Case {
        uint16_t mode;
        double aspect;
    };
    const Case cases[] = {{1, 5.0 / 6},  {7, 5.0 / 6},   {13, 5.0 / 6},   {2, 5.0 / 12},
                          {8, 5.0 / 12}, {9, 35.0 / 48}, {10, 35.0 / 48}, {11, 1},
                          {12, 1},       {256, 1},       {32, 1}};
    for (const Case& c : cases) EXPECT_EQ(gfx_circle_default_aspect(c.mode), c.aspect) << c.mode;
}

TEST_F(CircleTest, ScreenNineEllipseSpansItsHalfAxes) {
    basic_screen(9, 0, 0, 0, 0, 1);
    basic_circle(320, 175, 100, 0, 0, 0, 0, 0);
    Extent e = extent();
    EXPECT_EQ(e.left, 220);
    EXPECT_EQ(e.right, 420);
    EXPECT_EQ(e.top, 102);
    EXPECT_EQ(e.bottom, 248);
    EXPECT_NE(pixel(220, 175), 0);
    EXPECT_NE(pixel(420, 175), 0);
    EXPECT_NE(pixel(320, 102), 0);
    EXPECT_NE(pixel(320, 248), 0);
    EXPECT_EQ(pixel(320, 101), 0);
    EXPECT_EQ(pixel(320, 249), 0);
    EXPECT_EQ(img_dest->draw_color, img_dest->fg_color);
    EXPECT_EQ(img_dest->last_x, 320);
    EXPECT_EQ(img_dest->last_y, 175);
    // Every row between the extremes holds exactly a left and a right pixel run: the
    // outline is closed and thin.
    for (int y = 103; y <= 247; ++y) {
        int runs = 0;
        for (int x = 220; x <= 420; ++x) runs += pixel(x, y) && !pixel(x - 1, y);
        EXPECT_EQ(runs, 2) << y;
    }
}

TEST_F(CircleTest, AspectShortensOneHalfAxis) {
    struct Case {
        double aspect;
        int half_width, half_height;
    };
    const Case cases[] = {
        {2, 25, 50},     // above 1: the horizontal half-axis is radius / aspect
        {0.5, 50, 25},   // below 1: the vertical one is radius x aspect
        {-0.5, 50, 25},  // between -1 and 0: radius x (aspect + 1)
        {-3, 50, 50},    // -1 and below: a circle
    };
    basic_screen(12, 0, 0, 0, 0, 1);
    for (const Case& c : cases) {
        clear();
        basic_circle(320, 240, 50, 1, 0, 0, c.aspect, kColour | kAspect);
        Extent e = extent();
        EXPECT_EQ(e.right - 320, c.half_width) << c.aspect;
        EXPECT_EQ(320 - e.left, c.half_width) << c.aspect;
        EXPECT_EQ(240 - e.top, c.half_height) << c.aspect;
        EXPECT_EQ(e.bottom - 240, c.half_height) << c.aspect;
    }
}

TEST_F(CircleTest, LatePlottingWritesTheCentreEightTimesAndTheExtremesTwice) {
    make_image32(11);
    basic_circle(5, 5, 0, 0x80FFFFFFu, 0, 0, 0, kColour);
    EXPECT_EQ(pixel32(5, 5), 0xFFFDFDFDu);  // eight halving writes from black
    EXPECT_EQ(pixel32(4, 5), 0xFF000000u);
    EXPECT_EQ(pixel32(5, 4), 0xFF000000u);

    img_select_dest(0);
    img_free_handle(image32, 1);
    make_image32(200);
    basic_circle(100, 100, 50, 0x80FFFFFFu, 0, 0, 0, kColour);
    // The four extremes twice; a pixel of the rim between them once.
    EXPECT_EQ(pixel32(150, 100), 0xFFBEBEBEu);
    EXPECT_EQ(pixel32(50, 100), 0xFFBEBEBEu);
    EXPECT_EQ(pixel32(100, 50), 0xFFBEBEBEu);
    EXPECT_EQ(pixel32(100, 150), 0xFFBEBEBEu);
    int once = 0, more = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            uint32_t value = pixel32(x, y);
            once += value == 0xFF7F7F7Fu;
            more += value != 0xFF7F7F7Fu && value != 0xFF000000u;
        }
    EXPECT_GT(once, 250);
    EXPECT_EQ(more, 4);
}

TEST_F(CircleTest, ArcsAndRadiusLines) {
    make_image32(200);
    const uint32_t white = 0xFFFFFFFFu;
    // Upper-left quarter from pi/2 to pi, with both radius lines: one pixel inside
    // the arc's ends.
    basic_circle(100, 100, 50, white, -GFX_PI / 2, -GFX_PI, 0, kColour | kStart | kEnd);
    EXPECT_EQ(pixel32(100, 51), white);
    EXPECT_EQ(pixel32(100, 75), white);
    EXPECT_EQ(pixel32(51, 100), white);
    EXPECT_EQ(pixel32(75, 100), white);
    EXPECT_EQ(pixel32(100, 50), white);  // the arc's ends
    EXPECT_EQ(pixel32(50, 100), white);
    // Near 50 x cos 45 degrees from the centre on the arc's side only.
    EXPECT_TRUE(set_near(65, 65, white));
    EXPECT_FALSE(set_near(135, 135, white));
    EXPECT_EQ(pixel32(135, 135), 0xFF000000u);
    EXPECT_EQ(pixel32(135, 65), 0xFF000000u);
    EXPECT_EQ(pixel32(150, 100), 0xFF000000u);
    EXPECT_EQ(pixel32(100, 101), 0xFF000000u);  // no line below the centre

    // Start 3 and end 1: the long arc from 3 counter-clockwise through 0 to 1.
    img_select_dest(0);
    img_free_handle(image32, 1);
    make_image32(200);
    basic_circle(100, 100, 50, white, 3, 1, 0, kColour | kStart | kEnd);
    EXPECT_EQ(pixel32(150, 100), white);       // angle 0
    EXPECT_EQ(pixel32(50, 100), white);        // angle pi, past 3
    EXPECT_EQ(pixel32(100, 150), white);       // angle 3 pi / 2
    EXPECT_EQ(pixel32(100, 50), 0xFF000000u);  // angle pi / 2 is not on it
    EXPECT_EQ(pixel32(100, 75), 0xFF000000u);  // no radius lines
}

TEST_F(CircleTest, AnglesBeyondTwoPiAreRefused) {
    basic_screen(12, 0, 0, 0, 0, 1);
    img_dest->last_x = 7;
    for (double angle : {7.0, -7.0}) {
        basic_circle(320, 240, 50, 1, angle, 0, 0, kColour | kStart);
        EXPECT_EQ(rt_get_pending_error(), 5) << angle;
        rt_test_clear_errors();
        basic_circle(320, 240, 50, 1, 0, angle, 0, kColour | kEnd);
        EXPECT_EQ(rt_get_pending_error(), 5) << angle;
        rt_test_clear_errors();
    }
    EXPECT_EQ(img_dest->last_x, 7);
    EXPECT_EQ(count_set(), 0);
    // A text page is refused too.
    basic_screen(0, 0, 0, 0, 0, 1);
    basic_circle(10, 10, 5, 1, 0, 0, 0, kColour);
    EXPECT_EQ(rt_get_pending_error(), 5);
}

TEST_F(CircleTest, OutsideTheViewAndNotFinite) {
    basic_screen(12, 0, 0, 0, 0, 1);
    uint32_t draw = img_dest->draw_color;
    // Wholly outside: nothing drawn, the last point moves, the draw colour stays.
    basic_circle(1000, 100, 50, 3, 0, 0, 0, kColour);
    EXPECT_EQ(count_set(), 0);
    EXPECT_EQ(img_dest->last_x, 1000);
    EXPECT_EQ(img_dest->draw_color, draw);
    // STEP from there.
    basic_circle(-700, 0, 10, 3, 0, 0, 0, kColour | GFX_CIRCLE_STEP);
    EXPECT_EQ(img_dest->last_x, 300);
    EXPECT_NE(pixel(310, 100), 0);

    // A NaN centre or radius, or an infinite x or radius (whose pixel radius is then
    // NaN or infinite): past the view test, so the draw colour is set, yet nothing is
    // drawn.
    clear();
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const double values[][3] = {
        {nan, 100, 10}, {100, nan, 10}, {inf, 100, 10}, {100, 100, inf}, {100, 100, nan}};
    uint32_t colour = 4;
    for (const auto& v : values) {
        basic_circle(v[0], v[1], v[2], colour, 0, 0, 0, kColour);
        EXPECT_EQ(img_dest->draw_color, colour) << v[0] << " " << v[1] << " " << v[2];
        ++colour;
    }
    // Also with radius lines asked for.
    basic_circle(100, 100, inf, 9, -1, -2, 0, kColour | kStart | kEnd);
    EXPECT_EQ(count_set(), 0);
    EXPECT_EQ(rt_get_pending_error(), 0);
}

TEST_F(CircleTest, HugeRadiiDrawOnlyWhatTouchesTheView) {
    basic_screen(12, 0, 0, 0, 0, 1);  // 640 x 480, aspect 1
    // Centre on screen, radius 1e9: nothing of it is visible, and it returns at once
    // (stepping every point would be 1.5e9 steps).
    basic_circle(320, 240, 1e9, 2, 0, 0, 0, kColour);
    EXPECT_EQ(count_set(), 0);
    EXPECT_EQ(img_dest->draw_color, 2u);

    // A circle of radius 1e9 whose rightmost point is (320, 240): the visible part
    // is a straight column at x = 320 over the whole height.
    basic_circle(320 - 1e9, 240, 1e9, 3, 0, 0, 0, kColour);
    EXPECT_EQ(count_set(), 480);
    for (int y = 0; y < 480; ++y) ASSERT_EQ(pixel(320, y), 3) << y;

    // Its top, through the view at row 100: a row.
    clear();
    basic_circle(320, 100 + 1e12, 1e12, 5, 0, 0, 0, kColour);
    EXPECT_EQ(count_set(), 640);
    for (int x = 0; x < 640; ++x) ASSERT_EQ(pixel(x, 100), 5) << x;

    // An arc of a huge circle keeps its angle limits: only the part above the
    // centre's row, here from angle 0 to pi/2 (which starts at row 240).
    clear();
    basic_circle(320 - 1e9, 240, 1e9, 6, 0, GFX_PI / 2, 0, kColour | kStart | kEnd);
    for (int y = 0; y < 480; ++y) ASSERT_EQ(pixel(320, y), y <= 240 ? 6 : 0) << y;
}

TEST_F(CircleTest, ClippedToTheView) {
    basic_screen(12, 0, 0, 0, 0, 1);
    basic_view(300, 200, 340, 280, 0, 0, 1 | 2);
    basic_circle(320, 240, 100, 1, 0, 0, 0, kColour);
    EXPECT_EQ(count_set(), 0);  // the rim lies outside the view on every side
    basic_circle(320, 240, 30, 1, 0, 0, 0, kColour);
    Extent e = extent();
    EXPECT_GE(e.left, 300);
    EXPECT_LE(e.right, 340);
    EXPECT_EQ(e.top, 210);
    EXPECT_EQ(e.bottom, 270);
}
