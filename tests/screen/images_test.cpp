// Image records, the table and its growth, screen pages on demand, the constructors'
// defaults, the blending pixel write and the blend tables.
#include "screen/images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/rounding.h"
#include "screen/blend_rule.h"
#include "screen/image_handles.h"
#include "screen/screen_modes.h"
#include "tests/support/test_startup.h"

// Each test starts from rt_test_startup, and TearDown clears pending errors so that none reach the
// next test.
class ImagesTest : public ::testing::Test {
protected:
    void SetUp() override { rt_test_startup(); }
    void TearDown() override { rt_test_clear_errors(); }
};

// Records 0 and 1 are never in use. Resolving handle -1 fails with 0 and error 258, while handle 0
// resolves to page 0's record.
TEST_F(ImagesTest, RecordsZeroAndOneAreNeverValid) {
    EXPECT_FALSE(img_index_valid(0));
    EXPECT_FALSE(img_index_valid(1));
    EXPECT_EQ(img_resolve_handle(-1, true, img_dest_index), 0);
    EXPECT_EQ(rt_get_pending_error(), 258);
    rt_test_clear_errors();
    EXPECT_EQ(img_resolve_handle(0, true, 0), img_page_table[0]);
}

// a is released while b is still held, so the next record reuses a, and the one after that moves
// past b to b + 1.
TEST_F(ImagesTest, ReleasedIndexIsReusedFirst) {
    int32_t a = img_new(4, 4, 256), b = img_new(4, 4, 256);
    ASSERT_EQ(b, a + 1);
    img_release(a);
    EXPECT_FALSE(img_index_valid(a));
    EXPECT_EQ(img_new(4, 4, 256), a);
    EXPECT_EQ(img_new(4, 4, 256), b + 1);
}

// Freeing returns 0 for a negative index, for record 1 and for img_capacity, which is one past the
// last slot.
TEST_F(ImagesTest, FreeRecordRefusesIndicesNotInUse) {
    EXPECT_EQ(img_free_record(-5), 0);
    EXPECT_EQ(img_free_record(1), 0);
    EXPECT_EQ(img_free_record(img_capacity), 0);
}

// After 5000 more records the capacity reaches at least 8192. Pointers taken before that growth
// (the record itself, img_display and img_dest) still point at the same records, so a held
// ImageRecord* stays usable while the table grows.
TEST_F(ImagesTest, TableGrowsInChunksAndRecordsNeverMove) {
    int32_t first = img_new(2, 2, 32);
    ImageRecord* record = img_record(first);
    ImageRecord* display = img_display.load();
    std::vector<int32_t> made;
    for (int i = 0; i < 5000; ++i) made.push_back(img_new(1, 1, 256));
    EXPECT_GE(img_capacity, 8192);
    EXPECT_EQ(img_record(first), record);
    EXPECT_EQ(record->width, 2);
    EXPECT_EQ(img_display.load(), display);
    EXPECT_EQ(img_dest, img_record(img_dest_index));
    for (int32_t index : made) ASSERT_TRUE(img_index_valid(index));
}

// A side of 32768 does not fit the record's fields, a side of 0 is refused, and so are modes 3 and
// 14, including for a record made over a caller's buffer.
TEST_F(ImagesTest, ConstructorRefusesSizesBeyondTheRecordFields) {
    EXPECT_EQ(img_new(32768, 1, 256), 0);
    EXPECT_EQ(img_new(1, 32768, 256), 0);
    EXPECT_EQ(img_new(0, 5, 256), 0);
    EXPECT_EQ(img_new(5, 5, 3), 0);
    EXPECT_EQ(img_new_over_buffer(nullptr, 5, 5, 14), 0);
}

// Mode 0 is the text case, with 2 bytes and mask 0xFFFF for each cell. Palette modes start with
// clear colour -1, mode 32 starts with 0 and only mode 32 lacks a palette. The drawing colour
// starts equal to the foreground.
TEST_F(ImagesTest, PerModeDefaults) {
    struct Case {
        int mode;
        int bits, bytes, font;
        uint32_t fg, bg, mask;
    };
    const Case cases[] = {
        {0, 16, 2, 16, 7, 0, 0xFFFF},
        {1, 2, 1, 8, 3, 0, 3},
        {2, 1, 1, 8, 1, 0, 1},
        {7, 4, 1, 8, 15, 0, 15},
        {9, 4, 1, 14, 15, 0, 15},
        {10, 2, 1, 14, 3, 0, 3},
        {11, 1, 1, 16, 1, 0, 1},
        {12, 4, 1, 16, 15, 0, 15},
        {13, 8, 1, 8, 15, 0, 255},
        {256, 8, 1, 16, 15, 0, 255},
        {32, 32, 4, 16, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        int32_t index = img_new(64, 48, c.mode);
        ASSERT_NE(index, 0) << c.mode;
        const ImageRecord& image = *img_record(index);
        EXPECT_EQ(image.bits_per_pixel, c.bits) << c.mode;
        EXPECT_EQ(image.bytes_per_pixel, c.bytes) << c.mode;
        EXPECT_EQ(image.font, c.font) << c.mode;
        EXPECT_EQ(image.fg_color, c.fg) << c.mode;
        EXPECT_EQ(image.draw_color, c.fg) << c.mode;
        EXPECT_EQ(image.bg_color, c.bg) << c.mode;
        EXPECT_EQ(image.color_mask, c.mask) << c.mode;
        EXPECT_EQ(image.clear_color, c.mode == 32 ? 0 : -1) << c.mode;
        EXPECT_EQ(image.palette == nullptr, c.mode == 32) << c.mode;
        EXPECT_EQ(image.flags & IMG_OWNS_PIXELS, IMG_OWNS_PIXELS);
    }
    // A 3 by 2 text image has six cells. Each one, the last at index 5 included, starts as 0x0720:
    // a space with attribute 7.
    const ImageRecord& text = *img_record(img_new(3, 2, 0));
    EXPECT_EQ(text.is_text, 1);
    EXPECT_EQ(text.cursor_start, 4);
    EXPECT_EQ(reinterpret_cast<uint16_t*>(text.pixels)[5], 0x0720);
}

// A 200-pixel height with font 8 makes 25 rows, yet print_bottom is 24, while a one-row text image
// gets 1. The last point is the centre: 321 / 2 = 160.5 and 201 / 2 = 100.5. The view ends at
// width - 1 = 320.
TEST_F(ImagesTest, PrintRowsAndLastPoint) {
    const ImageRecord& tall = *img_record(img_new(320, 200, 13));
    EXPECT_EQ(tall.print_bottom, 24);
    const ImageRecord& one_row = *img_record(img_new(10, 1, 0));
    EXPECT_EQ(one_row.print_bottom, 1);
    const ImageRecord& odd = *img_record(img_new(321, 201, 256));
    EXPECT_FLOAT_EQ(odd.last_x, 160.5f);
    EXPECT_FLOAT_EQ(odd.last_y, 100.5f);
    EXPECT_EQ(odd.view_x2, 320);
    EXPECT_EQ(odd.view_y2, 200);
    EXPECT_FLOAT_EQ(odd.window_x2, 320.0f);
}

// SCREEN 12 starts with one page. Resolving page 5 makes that page alone, so the count goes to 6
// and the table entries for pages 1 to 4 stay 0.
TEST_F(ImagesTest, PageMadeOnDemandAlone) {
    basic_screen(12, 0, 0, 0, 0, 1);
    ASSERT_EQ(img_page_count, 1);
    int32_t page = img_resolve_handle(5, true, 0);
    ASSERT_NE(page, 0);
    EXPECT_EQ(img_page_count, 6);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(img_page_table[i], 0);
    const ImageRecord& first = *img_record(img_page_table[0]);
    const ImageRecord& fifth = *img_record(page);
    EXPECT_EQ(fifth.palette, first.palette);
    // The new page shares page 0's palette without owning it, so freeing the page cannot free page
    // 0's palette.
    EXPECT_EQ(fifth.flags & (IMG_OWNS_PALETTE | IMG_SCREEN_PAGE), IMG_SCREEN_PAGE);
    EXPECT_EQ(fifth.width, 640);
    EXPECT_EQ(fifth.mode, 12);
    EXPECT_EQ(fifth.font, first.font);
}

// One page past IMG_MAX_PAGE is refused with error 5, and the text screen keeps its eight pages.
TEST_F(ImagesTest, PageNumbersAreBounded) {
    EXPECT_EQ(img_resolve_handle(IMG_MAX_PAGE + 1, true, 0), 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(img_page_count, 8);
}

TEST_F(ImagesTest, PaletteWriteKeepsTheColourMask) {
    int32_t index = img_new(4, 4, 1);
    ImageRecord* saved = img_dest;
    int32_t saved_index = img_dest_index;
    img_set_dest(index);
    // Mode 1 has colour mask 3, so colour 259 is stored as 259 & 3 = 3, at index y × width + x = 2
    // × 4 + 1.
    gfx_plot_pixel_unclipped(1, 2, 259);
    EXPECT_EQ(img_record(index)->pixels[2 * 4 + 1], 3);
    // Setting the destination index back also sets img_dest back to the same record pointer.
    img_set_dest(saved_index);
    EXPECT_EQ(img_dest, saved);
}

// The helper makes a 1 by 1 32-bit image, sets the old pixel, plots the colour and releases the
// record, so no record is left behind between cases.
uint32_t blended(uint32_t below, uint32_t color, uint8_t no_blend = 0) {
    int32_t index = img_new(1, 1, 32);
    ImageRecord& image = *img_record(index);
    image.no_blend = no_blend;
    reinterpret_cast<uint32_t*>(image.pixels)[0] = below;
    img_plot_pixel(image, 0, 0, color);
    uint32_t result = reinterpret_cast<uint32_t*>(image.pixels)[0];
    img_release(index);
    return result;
}

TEST_F(ImagesTest, BlendingPixelWrite) {
    struct Case {
        uint32_t below, color, expected;
        uint8_t no_blend;
    };
    // The first case works as (0x10 + 0xFF) >> 1 = 0x87, and likewise 0x8F and 0x97. In the
    // second, img_blend(0x40, 0xFF, 0x10) = 0x4C for red. In the last, (0 + 0xFF) >> 1 = 0x7F for
    // each channel, with alpha 0x80.
    const Case cases[] = {
        {0xFF102030, 0x80FFFFFF, 0xFF878F97, 0},  // halving average, alpha from the table
        {0xFF102030, 0x40FF0000, 0xFF4C1824, 0},  // blend table per channel
        {0xFF102030, 0x00FFFFFF, 0xFF102030, 0},  // alpha 0 writes nothing
        {0xFF102030, 0xFFABCDEF, 0xFFABCDEF, 0},  // alpha 255 stores
        {0xFF102030, 0x12345678, 0x12345678, 1},  // no blending: stored as is
        {0x00000000, 0x80FFFFFF, 0x807F7F7F, 0},  // alpha over a transparent pixel
    };
    for (const Case& c : cases)
        EXPECT_EQ(blended(c.below, c.color, c.no_blend), c.expected) << std::hex << c.color;
}

TEST_F(ImagesTest, AlphaTableIsSymmetric) {
    // Equal alphas of 128 combine to 192, and an alpha of 255 on either side keeps 255.
    EXPECT_EQ(img_alpha(128, 128), 192);
    EXPECT_EQ(img_alpha(0, 0), 0);
    EXPECT_EQ(img_alpha(255, 7), 255);
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) ASSERT_EQ(img_alpha(a, b), img_alpha(b, a)) << a << " " << b;
}

// The table is filled in double; this checks it against the construction as stated,
// in extended precision, on every alpha and source over a spread of destinations.
TEST_F(ImagesTest, BlendTableMatchesTheExtendedPrecisionRule) {
    // The reference takes x = a / 255 in float, works out x × s + (1 - x) × d in long double, then
    // narrows to float and rounds with num_round_single_to_long. With a = 0 the result is d; with
    // a = 255 it is s.
    for (int a = 0; a < 256; ++a) {
        float x = static_cast<float>(a) / 255.0f;
        for (int s = 0; s < 256; ++s)
            for (int d : {0, 1, 2, 63, 64, 127, 128, 191, 200, 254, 255}) {
                long double value =
                    static_cast<long double>(x) * s + (1.0L - static_cast<long double>(x)) * d;
                int32_t expected = num_round_single_to_long(static_cast<float>(value));
                ASSERT_EQ(img_blend(a, s, d), expected) << a << " " << s << " " << d;
            }
    }
    EXPECT_EQ(img_blend(0, 200, 17), 17);
    EXPECT_EQ(img_blend(255, 200, 17), 200);
}

// The tables compiled into the runtime are the rule's, entry for entry, both of them.
TEST_F(ImagesTest, CompiledTablesEqualTheRuleEverywhere) {
    // img_fill_blend_tables builds both tables into caller buffers of the given sizes. Each built
    // table must match its compiled counterpart byte for byte.
    std::vector<uint8_t> blend(IMG_BLEND_TABLE_BYTES), alpha(IMG_ALPHA_TABLE_BYTES);
    img_fill_blend_tables(blend.data(), alpha.data());
    EXPECT_EQ(memcmp(img_blend_table, blend.data(), blend.size()), 0);
    EXPECT_EQ(memcmp(img_alpha_table, alpha.data(), alpha.size()), 0);
    // Spot checks that the comparison above is not between two wrong tables.
    EXPECT_EQ(img_blend(0x40, 0xFF, 0x10), 0x4C);
    // With x = 128 / 255, x × 255 = 128 and d is 0, so the result is 128.
    EXPECT_EQ(img_blend(128, 255, 0), 128);
}

// In mode 0, 2.5 maps to 2 and 3.5 maps to 4, so halves round to even.
TEST_F(ImagesTest, MappingFollowsTheCoordinateMode) {
    ImageRecord image{};
    int32_t x, y;
    image.coord_mode = 0;
    img_map_point(image, 2.5f, 3.5f, &x, &y);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 4);
    image.coord_mode = 1;
    image.view_origin_x = 10;
    image.view_origin_y = 20;
    img_map_point(image, 1.0f, 1.0f, &x, &y);
    EXPECT_EQ(x, 11);
    EXPECT_EQ(y, 21);
    // Mode 2 applies the window scale and offset and then adds the view origin left from mode 1: 3
    // × 2 + 1 + 10 = 17 and 40 × -1 + 100 + 20 = 80.
    image.coord_mode = 2;
    image.window_scale_x = 2.0f;
    image.window_offset_x = 1.0f;
    image.window_scale_y = -1.0f;
    image.window_offset_y = 100.0f;
    img_map_point(image, 3.0f, 40.0f, &x, &y);
    EXPECT_EQ(x, 17);
    EXPECT_EQ(y, 80);
    // NaN lands far outside every view; the origin never wraps it back in.
    image.coord_mode = 1;
    image.view_origin_x = -5;
    // NaN maps to INT32_MIN, and adding the origin of -5 does not wrap it back into range.
    img_map_point(image, NAN, 0.0f, &x, &y);
    EXPECT_EQ(x, INT32_MIN);
}
