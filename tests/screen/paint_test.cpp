// PAINT: the region a fill reaches (edge neighbours only, inside the view, up to the
// border colour), the last point and draw colour, masking, the 32-bit fills with
// each pixel blended once, a generation far larger than 65536 pixels, and the tile
// form with its errors.
#include "screen/paint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/strings.h"
#include "screen/circle.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/lines.h"
#include "screen/screen_modes.h"
#include "screen/viewports.h"
#include "tests/support/screen_memory.h"
#include "tests/support/test_startup.h"

namespace {

constexpr uint32_t kColour = GFX_PAINT_COLOR, kBorder = GFX_PAINT_BORDER;
constexpr uint32_t kLineGiven1 = 1, kLineColour = 8;

int count(uint8_t colour) {
    int n = 0;
    for (int i = 0; i < img_dest->width * img_dest->height; ++i) n += img_dest->pixels[i] == colour;
    return n;
}

void box(int x1, int y1, int x2, int y2, uint32_t colour) {
    basic_line(x1, y1, x2, y2, colour, 1, 0, kLineGiven1 | kLineColour);
}

}  // namespace

class PaintTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        basic_screen(13, 0, 0, 0, 0, 1);  // 320 x 200, one byte a pixel
    }
};

TEST_F(PaintTest, FillsTheInsideOfABoxAndNothingElse) {
    box(10, 10, 20, 20, 4);
    basic_paint(15, 15, 2, 4, nullptr, kColour | kBorder);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            bool inside = x >= 11 && x <= 19 && y >= 11 && y <= 19;
            bool outline = !inside && x >= 10 && x <= 20 && y >= 10 && y <= 20;
            ASSERT_EQ(pixel(x, y), inside ? 2 : outline ? 4 : 0) << x << "," << y;
        }
    EXPECT_EQ(count(2), 81);
    EXPECT_EQ(count(4), 40);
    EXPECT_EQ(img_dest->draw_color, 2u);

    // A seed on the border paints nothing, yet moves the last point and takes the
    // colour as the draw colour.
    std::vector<uint8_t> before(img_dest->pixels, img_dest->pixels + 320 * 200);
    basic_paint(10, 10, 5, 4, nullptr, kColour | kBorder);
    EXPECT_EQ(0, memcmp(before.data(), img_dest->pixels, before.size()));
    EXPECT_EQ(img_dest->last_x, 10);
    EXPECT_EQ(img_dest->last_y, 10);
    EXPECT_EQ(img_dest->draw_color, 5u);
}

TEST_F(PaintTest, ADiagonalBorderHoldsAndTheViewBoundsTheFill) {
    basic_view(0, 0, 9, 9, 0, 0, 1 | 2);  // VIEW SCREEN (0, 0)-(9, 9)
    basic_line(0, 9, 9, 0, 4, 0, 0, kLineGiven1 | kLineColour);
    basic_paint(0, 0, 1, 4, nullptr, kColour | kBorder);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            uint8_t expected = x + y < 9 ? 1 : (x + y == 9 && x <= 9) ? 4 : 0;
            ASSERT_EQ(pixel(x, y), expected) << x << "," << y;
        }
    EXPECT_EQ(count(1), 45);

    // With a border colour that no pixel has, the fill spreads over the earlier fill
    // and the diagonal alike: the whole view, and nothing beyond it.
    basic_paint(8, 8, 6, 9, nullptr, kColour | kBorder);
    EXPECT_EQ(count(6), 100);
    EXPECT_EQ(pixel(9, 9), 6);
    EXPECT_EQ(pixel(10, 10), 0);
    EXPECT_EQ(pixel(10, 0), 0);
}

TEST_F(PaintTest, FillColourAndBorderDefaultsAndTheSeedRules) {
    // A circle outline of colour 3 painted at its centre with 3 and no border: the
    // inside fills, the outside stays.
    basic_circle(160, 100, 30, 3, 0, 0, 0, GFX_CIRCLE_COLOR);
    basic_paint(160, 100, 3, 0, nullptr, kColour);
    EXPECT_EQ(pixel(160, 100), 3);
    EXPECT_EQ(pixel(175, 110), 3);
    EXPECT_EQ(pixel(100, 100), 0);
    EXPECT_EQ(pixel(160, 40), 0);

    // No colour: the foreground colour fills, up to itself.
    box(215, 10, 225, 20, 7);
    box(200, 10, 210, 20, img_dest->fg_color);
    basic_paint(205, 15, 0, 0, nullptr, 0);
    EXPECT_EQ(pixel(205, 15), img_dest->fg_color);
    EXPECT_EQ(pixel(211, 15), 0);

    // STEP adds to the last point (205, 15); the seed lands inside the second box.
    basic_paint(15, 0, 8, 7, nullptr, GFX_PAINT_STEP | kColour | kBorder);
    EXPECT_EQ(img_dest->last_x, 220);
    EXPECT_EQ(pixel(220, 15), 8);
    EXPECT_EQ(pixel(226, 15), 0);

    // A seed outside the view: nothing painted, the last point still moves.
    basic_view(100, 150, 150, 190, 0, 0, 1 | 2);
    int zeros = count(0);
    basic_paint(10, 10, 9, 9, nullptr, kColour | kBorder);
    EXPECT_EQ(count(0), zeros);
    EXPECT_EQ(img_dest->last_x, 10);
    EXPECT_EQ(img_dest->draw_color, 9u);
}

TEST_F(PaintTest, ColourMaskAppliesToColourAndBorder) {
    basic_screen(12, 0, 0, 0, 0, 1);  // colour mask 15
    box(10, 10, 20, 20, 4);
    basic_paint(15, 15, 19, 20, nullptr, kColour | kBorder);
    EXPECT_EQ(pixel(15, 15), 3);
    EXPECT_EQ(pixel(10, 15), 4);
    EXPECT_EQ(pixel(9, 15), 0);
    EXPECT_EQ(img_dest->draw_color, 3u);
}

TEST_F(PaintTest, ErrorsChangeNothing) {
    img_dest->last_x = 1;
    BasicString* background = bstr_new_from_chars("x", 1);
    basic_paint(15, 15, 2, 4, background, kColour | kBorder | GFX_PAINT_BACKGROUND);
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(img_dest->last_x, 1);
    EXPECT_EQ(count(2), 0);
    // A pending error: PAINT returns at once.
    basic_paint(15, 15, 2, 4, nullptr, kColour | kBorder);
    EXPECT_EQ(count(2), 0);
    EXPECT_EQ(img_dest->last_x, 1);
    rt_test_clear_errors();

    basic_screen(0, 0, 0, 0, 0, 1);
    basic_paint(1, 1, 2, 4, nullptr, kColour | kBorder);
    EXPECT_EQ(rt_get_pending_error(), 5);
}

TEST_F(PaintTest, ThirtyTwoBitFillsStoreOrBlendEachPixelOnce) {
    int32_t handle = img_create(8, 8, 32, 1);
    ASSERT_LT(handle, 0);
    img_select_dest(handle);
    auto* pixels = reinterpret_cast<uint32_t*>(img_dest->pixels);
    for (int i = 0; i < 64; ++i) pixels[i] = 0xFF204060u;
    basic_paint(3, 3, 0x80FF0000u, 0, nullptr, kColour);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(pixels[i], 0xFF8F2030u) << i;
    EXPECT_EQ(img_dest->draw_color, 0x80FF0000u);

    // Alpha 0 with blending on changes nothing.
    basic_paint(3, 3, 0x00FFFFFFu, 0, nullptr, kColour);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(pixels[i], 0xFF8F2030u) << i;

    // A border matches the whole word: equal colour bits with another alpha are no
    // border. Blending off stores the colour as it is, alpha included.
    img_disable_blend(handle, 1);
    for (int y = 0; y < 8; ++y) pixels[y * 8 + 4] = 0x7F0000FFu;
    pixels[2 * 8 + 4] = 0xFF0000FFu;  // a gap in the wall: not the border value
    basic_paint(0, 0, 0x11223344u, 0x7F0000FFu, nullptr, kColour | kBorder);
    EXPECT_EQ(pixel32(0, 0), 0x11223344u);
    EXPECT_EQ(pixel32(4, 2), 0x11223344u);
    EXPECT_EQ(pixel32(7, 7), 0x11223344u);
    EXPECT_EQ(pixel32(4, 3), 0x7F0000FFu);

    // A wall without a gap holds.
    pixels[2 * 8 + 4] = 0x7F0000FFu;
    basic_paint(0, 0, 0xFF000001u, 0x7F0000FFu, nullptr, kColour | kBorder);
    EXPECT_EQ(pixel32(3, 5), 0xFF000001u);
    EXPECT_EQ(pixel32(5, 5), 0x11223344u);
    img_select_dest(0);
    img_free_handle(handle, 1);
}

// A tree of one-pixel corridors (an H-tree) on a 4096 x 4096 image: every leaf is
// the same distance from the root, so the last generations of the flood hold one
// entry for each of the 65536 smallest H shapes' arms, far more than 65536 pixels.
// The fill must still reach every corridor pixel.
namespace {

void draw_h_tree(ImageRecord& image, int cx, int cy, int side) {
    int reach = side / 4;
    auto put = [&image](int x, int y) { image.pixels[y * image.width + x] = 0; };
    for (int x = cx - reach; x <= cx + reach; ++x) put(x, cy);
    for (int y = cy - reach; y <= cy + reach; ++y) {
        put(cx - reach, y);
        put(cx + reach, y);
    }
    if (side == 16) return;
    for (int sx : {-1, 1})
        for (int sy : {-1, 1}) draw_h_tree(image, cx + sx * reach, cy + sy * reach, side / 2);
}

// The largest generation of a breadth-first walk over the 0 pixels from the seed.
size_t largest_generation(const ImageRecord& image, int sx, int sy) {
    std::vector<uint8_t> seen(static_cast<size_t>(image.width) * image.height);
    std::vector<int> current{sy * image.width + sx}, next;
    seen[current[0]] = 1;
    size_t largest = 1;
    while (!current.empty()) {
        next.clear();
        for (int at : current) {
            int x = at % image.width, y = at / image.width;
            const int neighbours[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : neighbours) {
                if (n[0] < 0 || n[1] < 0 || n[0] >= image.width || n[1] >= image.height) continue;
                int to = n[1] * image.width + n[0];
                if (seen[to] || image.pixels[to] != 0) continue;
                seen[to] = 1;
                next.push_back(to);
            }
        }
        largest = std::max(largest, next.size());
        current.swap(next);
    }
    return largest;
}

}  // namespace

TEST_F(PaintTest, GenerationsBeyondSixtyFiveThousandPixels) {
    constexpr int kSide = 4096;
    int32_t handle = img_create(kSide, kSide, 256, 1);
    ASSERT_LT(handle, 0);
    img_select_dest(handle);
    ImageRecord& image = *img_dest;
    memset(image.pixels, 1, static_cast<size_t>(kSide) * kSide);
    draw_h_tree(image, kSide / 2, kSide / 2, kSide);
    size_t corridor = 0;
    for (size_t i = 0; i < static_cast<size_t>(kSide) * kSide; ++i)
        corridor += image.pixels[i] == 0;
    ASSERT_GT(largest_generation(image, kSide / 2, kSide / 2), 65536u);

    basic_paint(kSide / 2, kSide / 2, 2, 1, nullptr, kColour | kBorder);
    ASSERT_EQ(rt_get_pending_error(), 0);
    size_t filled = 0, left = 0;
    for (size_t i = 0; i < static_cast<size_t>(kSide) * kSide; ++i) {
        filled += image.pixels[i] == 2;
        left += image.pixels[i] == 0;
    }
    EXPECT_EQ(filled, corridor);
    EXPECT_EQ(left, 0u);

    // The visited map is clean afterwards: a second fill reaches the same region.
    basic_paint(kSide / 2, kSide / 2, 3, 1, nullptr, kColour | kBorder);
    size_t refilled = 0;
    for (size_t i = 0; i < static_cast<size_t>(kSide) * kSide; ++i)
        refilled += image.pixels[i] == 3;
    EXPECT_EQ(refilled, corridor);
    img_select_dest(0);
    img_free_handle(handle, 1);
}

TEST_F(PaintTest, TileFormFillsWithThePattern) {
    struct Case {
        int mode;
        const char* tile;
        int tile_length;
        // Expected pixels of rows 0 and 1 at x = 0..7 of the pattern.
        uint8_t row0[8], row1[8];
    };
    const Case cases[] = {
        // 8 bits a pixel: one pixel a row.
        {13, "\x05\x09", 2, {5, 5, 5, 5, 5, 5, 5, 5}, {9, 9, 9, 9, 9, 9, 9, 9}},
        // 1 bit a pixel (640 x 200): most significant bit first.
        {2, "\xF0\x81", 2, {1, 1, 1, 1, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 1}},
        // 2 bits a pixel: four fields from the top.
        {1, "\x1B\xE4", 2, {0, 1, 2, 3, 0, 1, 2, 3}, {3, 2, 1, 0, 3, 2, 1, 0}},
        // 4 bits a pixel: four plane bytes a row, bit 1 first.
        {12,
         "\xFF\x00\x00\x00"
         "\x0F\xF0\x0F\x00",
         8,
         {1, 1, 1, 1, 1, 1, 1, 1},
         {2, 2, 2, 2, 5, 5, 5, 5}},
    };
    for (const Case& c : cases) {
        basic_screen(c.mode, 0, 0, 0, 0, 1);
        // The border is the highest colour, which on one-bit screens the pattern also
        // writes: a written pixel is never looked at again.
        uint32_t border = img_dest->color_mask;
        box(15, 15, 32, 32, border);
        BasicString* tile = bstr_new_from_chars(c.tile, c.tile_length);
        basic_paint_tile(20, 20, tile, border, nullptr, GFX_PAINT_COLOR | GFX_PAINT_BORDER);
        ASSERT_EQ(rt_get_pending_error(), 0) << c.mode;
        for (int y = 16; y <= 31; ++y)
            for (int x = 16; x <= 31; ++x) {
                const uint8_t* row = y % 2 == 0 ? c.row0 : c.row1;
                ASSERT_EQ(pixel(x, y), row[x % 8]) << c.mode << ": " << x << "," << y;
            }
        EXPECT_EQ(pixel(14, 20), 0) << c.mode;
    }
}

TEST_F(PaintTest, TileFormErrorsAndSeedRules) {
    BasicString* tile = bstr_new_from_chars("\x05", 1);
    BasicString* empty = bstr_new_from_chars("", 0);
    std::vector<char> long_text(65, 'x');
    BasicString* too_long = bstr_new_from_chars(long_text.data(), 65);
    struct Case {
        const char* what;
        const BasicString* tile;
        const BasicString* background;
        uint32_t given;
    };
    const Case cases[] = {
        {"no tile", tile, nullptr, 0},
        {"empty tile", empty, nullptr, GFX_PAINT_COLOR},
        {"65-byte tile", too_long, nullptr, GFX_PAINT_COLOR},
        {"empty background", tile, empty, GFX_PAINT_COLOR | GFX_PAINT_BACKGROUND},
    };
    for (const Case& c : cases) {
        img_dest->last_x = 3;
        basic_paint_tile(20, 20, c.tile, 0, c.background, c.given);
        EXPECT_EQ(rt_get_pending_error(), 5) << c.what;
        EXPECT_EQ(img_dest->last_x, 3) << c.what;
        EXPECT_EQ(count(5), 0) << c.what;
        rt_test_clear_errors();
    }
    // 32-bit images have no defined tile decoding: error 5.
    int32_t handle = img_create(8, 8, 32, 1);
    img_select_dest(handle);
    basic_paint_tile(2, 2, tile, 0, nullptr, GFX_PAINT_COLOR);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    img_select_dest(0);
    img_free_handle(handle, 1);

    // Mode 12 takes up to 256 bytes (64 rows of four planes).
    basic_screen(12, 0, 0, 0, 0, 1);
    std::vector<char> planes(256, 0);
    BasicString* full = bstr_new_from_chars(planes.data(), 256);
    basic_paint_tile(20, 20, full, 15, nullptr, GFX_PAINT_COLOR | GFX_PAINT_BORDER);
    EXPECT_EQ(rt_get_pending_error(), 0);
    std::vector<char> more(257, 0);
    basic_paint_tile(20, 20, bstr_new_from_chars(more.data(), 257), 15, nullptr,
                     GFX_PAINT_COLOR | GFX_PAINT_BORDER);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();

    // Mode 13: a seed already showing its tile pixel paints nothing, unless that
    // pixel is the background value.
    basic_screen(13, 0, 0, 0, 0, 1);
    box(10, 10, 20, 20, 4);
    basic_line(11, 11, 19, 19, 5, 2, 0, kLineGiven1 | kLineColour);  // inside already 5
    basic_paint_tile(15, 15, tile, 4, nullptr, GFX_PAINT_COLOR | GFX_PAINT_BORDER);
    EXPECT_EQ(count(5), 81);
    EXPECT_EQ(img_dest->last_x, 15);
    // Tile "\x06" over the 5s: every inside pixel differs from its tile pixel.
    basic_paint_tile(15, 15, bstr_new_from_chars("\x06", 1), 4, nullptr,
                     GFX_PAINT_COLOR | GFX_PAINT_BORDER);
    EXPECT_EQ(count(6), 81);
    EXPECT_EQ(count(4), 40);
    // With background CHR$(6) the tile may paint over its own colour: a tile of
    // 6 and 7 rows now spreads over the 6s.
    BasicString* background = bstr_new_from_chars("\x06", 1);
    basic_paint_tile(15, 15, bstr_new_from_chars("\x06\x07", 2), 4, background,
                     GFX_PAINT_COLOR | GFX_PAINT_BORDER | GFX_PAINT_BACKGROUND);
    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(pixel(15, 11), 7);
    EXPECT_EQ(pixel(15, 12), 6);
    EXPECT_EQ(count(7), 5 * 9);  // rows 11, 13, 15, 17, 19
}

// The graph's data points: CIRCLE (PX, PY), 3 in the foreground colour, then PAINT
// (PX, PY), 3 with no border. The border is colour 3 itself, so the first fill is
// not held by the circle and covers the whole screen; a later point's PAINT starts on
// colour 3 and paints nothing.
TEST_F(PaintTest, GraphDataPointsFloodTheScreenOnce) {
    basic_screen(9, 0, 0, 0, 0, 1);
    ASSERT_EQ(img_dest->fg_color, 15u);
    basic_line(40, 300, 600, 300, 0, 0, 0, kLineGiven1);  // an axis in colour 15
    basic_circle(100, 200, 3, 0, 0, 0, 0, 0);
    basic_paint(100, 200, 3, 0, 0, kColour);
    EXPECT_EQ(count(3), 640 * 350);

    basic_circle(300, 100, 3, 0, 0, 0, 0, 0);
    int outline = count(15);
    EXPECT_GT(outline, 8);
    basic_paint(300, 100, 3, 0, 0, kColour);
    EXPECT_EQ(count(15), outline);
    EXPECT_EQ(count(3), 640 * 350 - outline);
    EXPECT_EQ(img_dest->last_x, 300);
    EXPECT_EQ(img_dest->draw_color, 3u);
}
