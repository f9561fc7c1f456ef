// The pixel layer: the line clipper and its skipped count, stepping with its
// rounding, styles across a clip, boxes and filled boxes, blending, LINE's points,
// and clipping against a view that no longer fits its image.
#include "screen/lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/errors.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/screen_modes.h"
#include "screen/viewports.h"
#include "tests/support/test_startup.h"

namespace {

constexpr uint32_t kGiven1 = 1, kStep2 = 2, kStep1 = 4, kColour = 8, kStyle = 16;

}  // namespace

class LinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();
        basic_screen(13, 0, 0, 0, 0, 1);  // 320 x 200, one byte a pixel
    }
    void TearDown() override { rt_test_clear_errors(); }

    static uint8_t pixel(int x, int y) { return img_dest->pixels[y * img_dest->width + x]; }
    static int count(uint8_t colour) {
        int n = 0;
        for (int i = 0; i < img_dest->width * img_dest->height; ++i)
            n += img_dest->pixels[i] == colour;
        return n;
    }
};

TEST_F(LinesTest, ClipperCutsToTheRectangleAndCountsTheSkippedPixels) {
    struct Case {
        int x1, y1, x2, y2;
        bool visible;
        int cx1, cy1, cx2, cy2, skipped;
    };
    // Rectangle (0, 0)-(99, 49).
    const Case cases[] = {
        {10, 10, 10, 10, true, 10, 10, 10, 10, 0},    // one pixel inside
        {-3, 10, -3, 10, false, 0, 0, 0, 0, 0},       // one pixel outside
        {-5, 0, 20, 0, true, 0, 0, 20, 0, 5},         // horizontal into the left edge
        {5, -7, 5, 60, true, 5, 0, 5, 49, 7},         // vertical through both edges
        {-10, -10, 10, 10, true, 0, 0, 10, 10, 10},   // diagonal into the corner
        {120, 10, 150, 20, false, 0, 0, 0, 0, 0},     // both right
        {-20, 60, 120, -20, true, 0, 49, 85, 0, 20},  // across, both ends cut
        {50, 25, 200, 25, true, 50, 25, 99, 25, 0},   // only the far end cut
    };
    for (const Case& c : cases) {
        ClipResult r = gfx_clip_line(c.x1, c.y1, c.x2, c.y2, 0, 0, 99, 49);
        EXPECT_EQ(r.visible, c.visible) << c.x1 << "," << c.y1;
        if (!c.visible) continue;
        EXPECT_EQ(r.x1, c.cx1) << c.x1 << "," << c.y1;
        EXPECT_EQ(r.y1, c.cy1) << c.x1 << "," << c.y1;
        EXPECT_EQ(r.x2, c.cx2) << c.x1 << "," << c.y1;
        EXPECT_EQ(r.y2, c.cy2) << c.x1 << "," << c.y1;
        EXPECT_EQ(r.skipped, c.skipped) << c.x1 << "," << c.y1;
    }
    // An inverted rectangle is empty, whatever the points.
    EXPECT_FALSE(gfx_clip_line(5, 5, 6, 6, 10, 0, 3, 49).visible);
    EXPECT_FALSE(gfx_clip_line(5, 5, 5, 5, 0, 10, 99, 3).visible);
}

TEST_F(LinesTest, StylePhaseSurvivesTheClip) {
    // Only style bit 10 set: an unclipped line draws its 6th and 22nd pixels; a line
    // from x = -5 has its first 5 pixels cut off, so x = 0 is the pixel of bit 10.
    basic_line(-5, 0, 40, 0, 1, 0, 0x0400, kGiven1 | kColour | kStyle);
    EXPECT_EQ(pixel(0, 0), 1);
    EXPECT_EQ(pixel(16, 0), 1);
    EXPECT_EQ(pixel(32, 0), 1);
    EXPECT_EQ(count(1), 3);
    basic_line(0, 5, 40, 5, 2, 0, 0x0400, kGiven1 | kColour | kStyle);
    EXPECT_EQ(pixel(5, 5), 2);
    EXPECT_EQ(pixel(21, 5), 2);
    EXPECT_EQ(count(2), 3);
    // &HAAAA: every other pixel, starting with the first.
    basic_line(0, 9, 7, 9, 3, 0, 0xAAAA, kGiven1 | kColour | kStyle);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(pixel(x, 9), x % 2 == 0 ? 3 : 0) << x;
}

TEST_F(LinesTest, SteppingAndItsRounding) {
    // dx = dy steps along y: one pixel per row.
    basic_line(0, 0, 10, 10, 1, 0, 0, kGiven1 | kColour);
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(pixel(i, i), 1) << i;
    EXPECT_EQ(count(1), 11);
    // The minor coordinate rounds half away from zero: 10.5 gives 11 (ties to even
    // would give 10), going either way.
    basic_line(20, 10, 24, 11, 2, 0, 0, kGiven1 | kColour);
    EXPECT_EQ(pixel(22, 11), 2);
    EXPECT_EQ(pixel(22, 10), 0);
    basic_line(30, 11, 34, 10, 3, 0, 0, kGiven1 | kColour);
    EXPECT_EQ(pixel(32, 11), 3);
    EXPECT_EQ(pixel(33, 10), 3);
    // End points round ties to even: 2.5 gives 2, 3.5 gives 4.
    basic_line(2.5f, 50, 2.5f, 50, 4, 0, 0, kGiven1 | kColour);
    EXPECT_EQ(pixel(2, 50), 4);
    basic_line(3.5f, 52, 3.5f, 52, 4, 0, 0, kGiven1 | kColour);
    EXPECT_EQ(pixel(4, 52), 4);
    // An infinite or NaN axis lands far outside: nothing drawn.
    int before = count(0);
    float inf = std::numeric_limits<float>::infinity();
    basic_line(inf, 60, inf, 70, 5, 0, 0, kGiven1 | kColour);
    basic_line(std::nanf(""), 60, std::nanf(""), 70, 5, 0, 0, kGiven1 | kColour);
    EXPECT_EQ(count(0), before);
}

TEST_F(LinesTest, LinePointsStepAndTheLastPoint) {
    ImageRecord& page = *img_dest;
    basic_line(10, 10, 20, 20, 1, 0, 0, kGiven1 | kColour);
    EXPECT_EQ(page.last_x, 20);
    EXPECT_EQ(page.last_y, 20);
    basic_line(0, 0, 30, 20, 2, 0, 0, kColour);  // LINE -(30, 20) from the last point
    EXPECT_EQ(pixel(25, 20), 2);
    basic_line(1, 1, 2, 2, 3, 0, 0, kGiven1 | kStep1 | kStep2 | kColour);
    EXPECT_EQ(pixel(31, 21), 3);
    EXPECT_EQ(pixel(33, 23), 3);
    EXPECT_EQ(page.last_x, 33);
    EXPECT_EQ(page.last_y, 23);
    // Style 0 draws nothing, yet the last point and the drawing colour change.
    int before = count(0);
    basic_line(100, 100, 110, 100, 9, 0, 0, kGiven1 | kColour | kStyle);
    EXPECT_EQ(count(0), before);
    EXPECT_EQ(page.last_x, 110);
    EXPECT_EQ(page.draw_color, 9u);
    // Without a colour: the foreground.
    basic_line(0, 150, 5, 150, 0, 0, 0, kGiven1);
    EXPECT_EQ(pixel(3, 150), page.fg_color);
}

TEST_F(LinesTest, BoxesAndFilledBoxes) {
    basic_line(10, 10, 20, 15, 1, 1, 0, kGiven1 | kColour);
    EXPECT_EQ(count(1), 2 * 11 + 2 * 4);
    EXPECT_EQ(pixel(15, 12), 0);
    // BF ignores the style; corners in any order give the same box.
    basic_line(60, 40, 50, 30, 2, 2, 0x0001, kGiven1 | kColour | kStyle);
    EXPECT_EQ(count(2), 11 * 11);
    // Partly outside the view: cut to it; wholly outside: nothing.
    basic_view(100, 100, 149, 149, 0, 0, 1 | 2);
    basic_line(90, 90, 110, 110, 3, 2, 0, kGiven1 | kColour);
    EXPECT_EQ(count(3), 11 * 11);
    basic_line(0, 0, 20, 20, 4, 2, 0, kGiven1 | kColour);
    EXPECT_EQ(count(4), 0);
    // On a palette image with colour mask 15, colour 17 stores 1.
    basic_screen(12, 0, 0, 0, 0, 1);
    basic_line(0, 0, 4, 0, 17, 0, 0, kGiven1 | kColour);
    EXPECT_EQ(pixel(2, 0), 1);
}

TEST_F(LinesTest, BlendingOn32BitImages) {
    int32_t handle = img_create(32, 32, 32, 1);
    img_select_dest(handle);
    auto* pixels = reinterpret_cast<uint32_t*>(img_dest->pixels);
    for (int i = 0; i < 32 * 32; ++i) pixels[i] = 0xFF000000u;
    // A translucent box: each corner is written by both edges that meet there.
    basic_line(2, 2, 10, 10, 0x80FFFFFFu, 1, 0, kGiven1 | kColour);
    EXPECT_EQ(pixels[2 * 32 + 6] & 0xFFFFFF, 0x7F7F7Fu);
    EXPECT_EQ(pixels[2 * 32 + 2] & 0xFFFFFF, 0xBEBEBEu);
    // Alpha 0 with blending leaves the image; without blending it is stored.
    basic_line(0, 20, 31, 20, 0x00123456u, 0, 0, kGiven1 | kColour);
    EXPECT_EQ(pixels[20 * 32 + 5], 0xFF000000u);
    img_disable_blend(0, 0);
    basic_line(0, 20, 31, 20, 0x00123456u, 2, 0, kGiven1 | kColour);
    EXPECT_EQ(pixels[20 * 32 + 5], 0x00123456u);
    img_select_dest(0);
}

TEST_F(LinesTest, TextPageRefusesLine) {
    basic_screen(0, 0, 0, 0, 0, 1);
    float last_x = img_dest->last_x;
    basic_line(0, 0, 10, 10, 1, 0, 0, kGiven1 | kColour);
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(img_dest->last_x, last_x);
}

TEST_F(LinesTest, ViewLeftBeyondAShrunkImageClipsToTheImage) {
    // WIDTH on a 256-colour image keeps the view's first corner and moves its far
    // corner: the view ends up inverted or outside the image.
    int32_t handle = img_create(64, 64, 256, 1);
    img_select_dest(handle);
    basic_view(40, 40, 60, 60, 0, 0, 1 | 2);
    basic_width(0, 2, 2, 3);  // 16 x 32 pixels with font 16
    ASSERT_EQ(rt_get_pending_error(), 0);
    ImageRecord& image = *img_dest;
    ASSERT_EQ(image.width, 16);
    EXPECT_GT(image.view_x1, image.view_x2);
    basic_line(-100, -100, 100, 100, 7, 0, 0, kGiven1 | kColour);
    basic_line(0, 0, 63, 63, 7, 2, 0, kGiven1 | kColour);
    gfx_plot_pixel_clipped(45, 45, 7);
    gfx_draw_line(0, 0, 60, 60, 7);
    for (int i = 0; i < image.width * image.height; ++i) ASSERT_EQ(image.pixels[i], 0) << i;

    // A view whose first corner still lies inside is cut at the image's edge.
    image.view_x1 = 4;
    image.view_y1 = 4;
    image.view_x2 = 40;
    image.view_y2 = 40;
    basic_line(0, 0, 63, 63, 7, 2, 0, kGiven1 | kColour);
    int set = 0;
    for (int i = 0; i < image.width * image.height; ++i) set += image.pixels[i] == 7;
    EXPECT_EQ(set, 12 * 28);
    img_select_dest(0);
}
