// Image handles: making, copying and freeing images, the current images, blending
// switches, clear colours, alpha values and the queries.
#include "screen/image_handles.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/mem_blocks.h"
#include "screen/fonts.h"
#include "screen/images.h"
#include "screen/palette.h"
#include "screen/screen_modes.h"
#include "tests/support/test_startup.h"

// Each test starts from a fresh runtime through rt_test_startup, and TearDown clears any pending
// error so that it cannot reach the next test.
class ImageHandlesTest : public ::testing::Test {
protected:
    void SetUp() override { rt_test_startup(); }
    void TearDown() override { rt_test_clear_errors(); }

    // A handle is a negated record index, so -handle picks the record; the pixels are read as
    // 32-bit words, which fits only images made in mode 32.
    static uint32_t* pixels(int32_t handle) {
        return reinterpret_cast<uint32_t*>(img_record(-handle)->pixels);
    }
};

// Records 2 to 9 hold the pages, so the first image made gets record 10 (handle -10) and the next
// one gets -11; freeing -10 lets the next create take it again.
TEST_F(ImageHandlesTest, HandlesFollowTheTextScreensPages) {
    // Records 2 to 9 are SCREEN 0's eight pages.
    EXPECT_EQ(img_page_table[0], 2);
    EXPECT_EQ(img_page_table[7], 9);
    int32_t first = img_create(10, 10, 256, 1);
    EXPECT_EQ(first, -10);
    EXPECT_EQ(img_create(10, 10, 256, 1), -11);
    img_free_handle(first, 1);
    EXPECT_EQ(img_create(10, 10, 256, 1), -10);
    // Handle -1 names record 1, which is never valid, so the query returns 0 and leaves error 258
    // pending.
    EXPECT_EQ(img_get_width(-1, 1), 0);
    EXPECT_EQ(rt_get_pending_error(), 258);
}

// The first two cases have a zero side, the next two have modes that are refused (3 and 14), and
// the last two have a side of 32768 or more; each one must give handle 0 with error 5.
TEST_F(ImageHandlesTest, CreateRefusesBadSizesAndModes) {
    struct Case {
        int32_t width, height, mode;
    };
    const Case cases[] = {{0, 10, 32},  {10, 0, 32},    {10, 10, 3},
                          {10, 10, 14}, {32768, 1, 32}, {1, 40000, 256}};
    for (const Case& c : cases) {
        // The error is cleared before each case, so the check reads only this case's error and no
        // earlier one is still pending when img_create runs.
        rt_test_clear_errors();
        EXPECT_EQ(img_create(c.width, c.height, c.mode, 1), 0);
        EXPECT_EQ(rt_get_pending_error(), 5) << c.width << " " << c.height << " " << c.mode;
    }
}

TEST_F(ImageHandlesTest, CreateWithoutModeTakesTheDestinationsLook) {
    basic_screen(13, 0, 0, 0, 0, 1);
    img_dest->palette->entries[7] = 0x123456;
    img_dest->fg_color = 9;
    // A last argument of 0, where the other calls pass 1, makes the new image take its mode, font,
    // foreground and palette entries from the destination set up by SCREEN 13 above.
    int32_t handle = img_create(100, 50, 0, 0);
    const ImageRecord& image = *img_record(-handle);
    EXPECT_EQ(image.mode, 13);
    EXPECT_EQ(image.font, 8);
    EXPECT_EQ(image.fg_color, 9u);
    EXPECT_EQ(image.palette->entries[7], 0x123456u);
    // The palette holds the same entries but is a separate block, so later palette writes to
    // either image leave the other unchanged.
    EXPECT_NE(image.palette, img_dest->palette);

    // The defaults for a 32-bit image are opaque white on opaque black, with blending on (-1).
    int32_t wide = img_create(100, 50, 32, 1);
    EXPECT_EQ(img_get_fg_color(wide, 1), 0xFFFFFFFFu);
    EXPECT_EQ(img_get_bg_color(wide, 1), 0xFF000000u);
    EXPECT_EQ(img_get_blend(wide, 1), -1);
}

TEST_F(ImageHandlesTest, DuplicateCopiesPixelsAndPalette) {
    int32_t handle = img_create(3, 2, 256, 1);
    img_record(-handle)->pixels[4] = 77;
    img_record(-handle)->palette->entries[1] = 0xABCDEF;
    int32_t copy = img_duplicate(handle, 1);
    ASSERT_LT(copy, 0);
    const ImageRecord& a = *img_record(-handle);
    const ImageRecord& b = *img_record(-copy);
    EXPECT_NE(a.pixels, b.pixels);
    EXPECT_NE(a.palette, b.palette);
    EXPECT_EQ(b.pixels[4], 77);
    EXPECT_EQ(b.palette->entries[1], 0xABCDEFu);
    // The copy owns both its pixels and its palette, so freeing it releases only its own buffers
    // and never the source's.
    EXPECT_EQ(b.flags, IMG_OWNS_PIXELS | IMG_OWNS_PALETTE);

    // A copy of a screen page is an image of its own.
    int32_t page_copy = img_duplicate(0, 1);
    // Handle 0 resolves to page 0, yet the copy drops the screen-page flag, so freeing it below
    // leaves no error.
    EXPECT_EQ(img_record(-page_copy)->flags & IMG_SCREEN_PAGE, 0u);
    img_free_handle(page_copy, 1);
    EXPECT_EQ(rt_get_pending_error(), 0);
}

TEST_F(ImageHandlesTest, FreeingTheDestinationFallsBackToTheDisplay) {
    int32_t handle = img_create(8, 8, 256, 1);
    img_select_dest(handle);
    img_select_source(handle);
    EXPECT_EQ(img_get_dest_handle(), handle);
    img_free_handle(handle, 1);
    EXPECT_EQ(img_get_dest_handle(), img_get_display_handle());
    EXPECT_EQ(img_get_source_handle(), img_get_display_handle());
    // Handle 0 names a screen page, and freeing it is refused with error 5.
    img_free_handle(0, 1);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    img_free_handle(-img_page_table[1], 1);  // a page through its negative handle
    EXPECT_EQ(rt_get_pending_error(), 5);
    // The refused free leaves the page record in use.
    EXPECT_TRUE(img_index_valid(img_page_table[1]));
}

// img_free_all frees plain images but keeps any record with is_console set, and all eight pages.
TEST_F(ImageHandlesTest, FreeAllKeepsPagesAndTheConsoleImage) {
    int32_t plain = img_create(4, 4, 32, 1);
    int32_t console = img_create(80, 25, 0, 1);
    img_record(-console)->is_console = 1;
    img_free_all();
    EXPECT_FALSE(img_index_valid(-plain));
    EXPECT_TRUE(img_index_valid(-console));
    for (int page = 0; page < 8; ++page) EXPECT_TRUE(img_index_valid(img_page_table[page]));
}

// Only the 32-bit image can blend: on the 256-colour image, switching blending off passes quietly
// while switching it on raises error 5.
TEST_F(ImageHandlesTest, BlendSwitches) {
    int32_t wide = img_create(2, 2, 32, 1);
    img_disable_blend(wide, 1);
    EXPECT_EQ(img_get_blend(wide, 1), 0);
    img_enable_blend(wide, 1);
    EXPECT_EQ(img_get_blend(wide, 1), -1);
    int32_t narrow = img_create(2, 2, 256, 1);
    img_disable_blend(narrow, 1);
    EXPECT_EQ(rt_get_pending_error(), 0);
    img_enable_blend(narrow, 1);
    EXPECT_EQ(rt_get_pending_error(), 5);
}

// On a palette image, flags 2|4 set colour 12 and 1|4 turn the clear colour off, which reads back
// as -1; colour 256 is beyond the palette and raises error 5.
TEST_F(ImageHandlesTest, ClearColourByKindOfImage) {
    int32_t narrow = img_create(2, 2, 256, 1);
    img_set_clear_color(12, narrow, 2 | 4);
    EXPECT_EQ(img_get_clear_color(narrow, 1), 12);
    img_set_clear_color(0, narrow, 1 | 4);
    EXPECT_EQ(img_get_clear_color(narrow, 1), -1);
    img_set_clear_color(256, narrow, 2 | 4);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();

    // The text page has no clear colour. Turning it off is accepted there, but setting a colour
    // raises error 5.
    EXPECT_EQ(img_get_clear_color(0, 1), -1);  // the text page
    img_set_clear_color(0, 0, 1 | 4);
    EXPECT_EQ(rt_get_pending_error(), 0);
    img_set_clear_color(3, 0, 2 | 4);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();

    int32_t wide = img_create(2, 1, 32, 1);
    pixels(wide)[0] = 0xFF112233;
    pixels(wide)[1] = 0x80112234;
    // On a 32-bit image the call clears the alpha of pixel 0, which is opaque 0x112233, while
    // pixel 1 (alpha 0x80, blue 0x34) keeps its value; the getter still reads 0.
    img_set_clear_color(0x7F112233, wide, 2 | 4);
    EXPECT_EQ(pixels(wide)[0], 0x00112233u);
    EXPECT_EQ(pixels(wide)[1], 0x80112234u);
    EXPECT_EQ(img_get_clear_color(wide, 1), 0);
}

// Each channel of a pixel, alpha included, must lie between the low and high bounds. p[0] and p[1]
// fall inside and get alpha 0, p[2] has red 0x0B above 0x0A, and p[3] has alpha 0x80 below 0xFF.
TEST_F(ImageHandlesTest, AlphaByColourRange) {
    int32_t wide = img_create(4, 1, 32, 1);
    uint32_t* p = pixels(wide);
    p[0] = 0xFF000000;
    p[1] = 0xFF0A0505;
    p[2] = 0xFF0B0000;
    p[3] = 0x80000000;
    img_set_alpha(0, 0xFF000000, 0xFF0A0A0A, wide, 1 | 2 | 4);
    EXPECT_EQ(p[0], 0x00000000u);
    EXPECT_EQ(p[1], 0x000A0505u);
    EXPECT_EQ(p[2], 0xFF0B0000u);  // red 11 is outside
    EXPECT_EQ(p[3], 0x80000000u);  // not opaque: outside the alpha range

    // Flags 1|2 with only a low colour set the alpha of the pixels equal to it, here p[2]. Flags 2
    // alone set every pixel's alpha, and an alpha of 256 raises error 5.
    img_set_alpha(0x40, 0xFF0B0000, 0, wide, 1 | 2);
    EXPECT_EQ(p[2], 0x400B0000u);
    img_set_alpha(0x11, 0, 0, wide, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p[i] >> 24, 0x11u);
    img_set_alpha(256, 0, 0, wide, 2);
    EXPECT_EQ(rt_get_pending_error(), 5);
}

// The text page has pixel size 0 and measures 80 by 25 cells. After SCREEN 12 it has 1 byte a
// pixel and a width of 640, while a mode-32 image has 4 bytes a pixel.
TEST_F(ImageHandlesTest, Queries) {
    EXPECT_EQ(img_get_pixel_size(0, 1), 0);
    EXPECT_EQ(img_get_width(0, 1), 80);
    EXPECT_EQ(img_get_height(0, 0), 25);
    basic_screen(12, 0, 0, 0, 0, 1);
    EXPECT_EQ(img_get_pixel_size(0, 1), 1);
    EXPECT_EQ(img_get_width(0, 0), 640);
    EXPECT_EQ(img_get_pixel_size(img_create(1, 1, 32, 1), 1), 4);
}

// With error 9 pending, create returns 0 and free leaves the record in use. The width query gives
// 0, while the destination query still answers page 0's negative index.
TEST_F(ImageHandlesTest, PendingErrorStopsEverythingButTheGetters) {
    int32_t handle = img_create(2, 2, 256, 1);
    rt_raise_error(9);
    EXPECT_EQ(img_create(2, 2, 256, 1), 0);
    img_free_handle(handle, 1);
    EXPECT_TRUE(img_index_valid(-handle));
    EXPECT_EQ(img_get_width(handle, 1), 0);
    EXPECT_EQ(img_get_dest_handle(), -img_page_table[0]);
}

TEST_F(ImageHandlesTest, PaletteEntries) {
    int32_t narrow = img_create(2, 2, 256, 1);
    // The setter returns the value as given. The getter reads it back with alpha forced to 0xFF,
    // while the stored entry keeps alpha 0, as the copy below shows.
    EXPECT_EQ(pal_set_entry(3, 0x00102030, narrow, 1), 0x00102030u);
    EXPECT_EQ(pal_get_entry(3, narrow, 1), 0xFF102030u);
    pal_set_entry(256, 1, narrow, 1);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    // A 32-bit image has no palette, so reading an entry raises error 5.
    pal_get_entry(0, img_create(2, 2, 32, 1), 1);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    // Copying from the narrow image into handle 0 overwrites the destination's palette, so entry 3
    // arrives exactly as stored.
    pal_copy_palette(narrow, 0, 1 | 2);
    EXPECT_EQ(img_dest->palette->entries[3], 0x00102030u);
}

TEST_F(ImageHandlesTest, ImageMemoryBlockLivesAsLongAsItsImage) {
    // Size is 4 bytes × 10 wide × 4 high = 160; type 3204 and element size 4 go with this 32-bit
    // image.
    int32_t handle = img_create(10, 4, 32, 3);  // 32-bit image
    MemBlock block = mem_make_image_block(handle, 1);
    ImageRecord& image = *img_record(-handle);
    EXPECT_EQ(block.offset, reinterpret_cast<uint64_t>(image.pixels));
    EXPECT_EQ(block.size, 4 * 10 * 4);
    EXPECT_EQ(block.type, 3204);
    EXPECT_EQ(block.element_size, 4);
    EXPECT_EQ(block.image, handle);
    EXPECT_NE(mem_is_block_valid(block), 0);
    // A second block shares the record's lock.
    MemBlock again = mem_make_image_block(handle, 1);
    EXPECT_EQ(again.lock_id, block.lock_id);
    // Freeing the image makes the block read as invalid, because the block tracks the image's
    // lifetime.
    img_free_handle(handle, 1);
    EXPECT_EQ(mem_is_block_valid(block), 0);  // the pixels are gone with the image

    // Without a handle: the destination, the text screen (2 bytes a cell).
    MemBlock screen = mem_make_image_block(0, 0);
    // The text screen gives 2 × 80 × 25 = 4000 bytes, type 3202, and names the destination record
    // by its negative index.
    EXPECT_EQ(screen.size, 2 * 80 * 25);
    EXPECT_EQ(screen.type, 3202);
    EXPECT_EQ(screen.image, -img_dest_index);

    // A handle that names no image: error 258 and a block that is never valid.
    MemBlock bad = mem_make_image_block(handle, 1);
    EXPECT_EQ(rt_get_pending_error(), 258);
    EXPECT_EQ(mem_is_block_valid(bad), 0);
    EXPECT_EQ(bad.image, -1);
}
