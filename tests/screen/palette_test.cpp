// Palettes: the default tables, per-mode defaults, PALETTE, PALETTE USING, COLOR,
// nearest entries, composing and taking colours apart.
#include "screen/palette.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/errors.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/screen_modes.h"
#include "tests/support/test_startup.h"

// Each test starts from the state rt_test_startup builds and clears pending errors afterward, so
// an error one test leaves pending cannot reach the next test's pal_get_entry or
// rt_get_pending_error checks.
class PaletteTest : public ::testing::Test {
protected:
    void SetUp() override { rt_test_startup(); }
    void TearDown() override { rt_test_clear_errors(); }

    // Reads entry n with both trailing arguments 0; tests compare the result against colours
    // carrying alpha 0xFF.
    static uint32_t entry(int n) { return pal_get_entry(n, 0, 0); }
};

TEST_F(PaletteTest, DefaultTables) {
    // The first 16 default entries must equal these colours with 0xFF000000 ORed on, and entries
    // 16 to 31 a grey ramp from 0x000000 to 0xFFFFFF.
    const uint32_t ega16[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    const uint32_t greys[16] = {0x000000, 0x141414, 0x202020, 0x2D2D2D, 0x393939, 0x454545,
                                0x515151, 0x616161, 0x717171, 0x828282, 0x929292, 0xA2A2A2,
                                0xB6B6B6, 0xCACACA, 0xE3E3E3, 0xFFFFFF};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(pal_default_table[i], 0xFF000000u | ega16[i]) << i;
        EXPECT_EQ(pal_default_table[16 + i], 0xFF000000u | greys[i]) << i;
    }
    // First ring: blue to magenta to red at full brightness and saturation.
    EXPECT_EQ(pal_default_table[32], 0xFF0000FFu);
    EXPECT_EQ(pal_default_table[36], 0xFFFF00FFu);
    EXPECT_EQ(pal_default_table[40], 0xFFFF0000u);
    EXPECT_EQ(pal_default_table[44], 0xFFFFFF00u);
    EXPECT_EQ(pal_default_table[48], 0xFF00FF00u);
    // The last eight default entries, 248 to 255, are opaque black.
    for (int i = 248; i < 256; ++i) EXPECT_EQ(pal_default_table[i], 0xFF000000u);
    EXPECT_EQ(pal_ega_table[6], 0xFFAAAA00u);
    EXPECT_EQ(pal_ega_table[20], 0xFFAA5500u);
    EXPECT_EQ(pal_ega_table[56], 0xFF555555u);
    EXPECT_EQ(pal_ega_table[63], 0xFFFFFFFFu);
    EXPECT_EQ(pal_mono_blink[0][4], 0x808080u);  // level 4 / 3
    EXPECT_EQ(pal_mono_blink[1][5], 0xFFFFFFu);  // level 5 mod 3
    EXPECT_EQ(pal_mono_blink[0][8], 0xFFFFFFu);
}

TEST_F(PaletteTest, ModeDefaults) {
    basic_screen(1, 0, 0, 0, 0, 1);
    EXPECT_EQ(entry(0), 0xFF000000u);
    EXPECT_EQ(entry(1), 0xFF00AAAAu);
    EXPECT_EQ(entry(2), 0xFFAA00AAu);
    EXPECT_EQ(entry(3), 0xFFAAAAAAu);
    basic_screen(9, 0, 0, 0, 0, 1);
    EXPECT_EQ(entry(6), 0xFFAA5500u);
    EXPECT_EQ(entry(8), 0xFF555555u);
    basic_screen(10, 0, 0, 0, 0, 1);
    // Mode 10 entries hold small numbers, not ARGB colours, so they are read straight from the
    // record's entries array instead of through entry().
    EXPECT_EQ(img_dest->palette->entries[5], 4u);
    EXPECT_EQ(img_dest->palette->entries[7], 8u);
}

TEST_F(PaletteTest, PaletteOnMode13ScalesSixBitLevels) {
    basic_screen(13, 0, 0, 0, 0, 1);
    // Red sits in the low six bits of the colour argument, green in bits 8 to 13 and blue in bits
    // 16 to 21. Each 6-bit level is scaled to 8 bits: 63 gives 0xFF, and 1 gives 0x04.
    basic_palette(1, 63, 3);
    EXPECT_EQ(entry(1), 0xFFFF0000u);
    basic_palette(1, 64, 3);
    // 64 does not fit in six bits, so error 5 is raised. Entry 1 keeps 0xFFFF0000, which shows
    // once the error is cleared.
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(entry(1), 0u);  // pending: the getter answers 0
    rt_test_clear_errors();
    EXPECT_EQ(entry(1), 0xFFFF0000u);
    basic_palette(2, 0x3F0000, 3);  // blue 63
    EXPECT_EQ(entry(2), 0xFF0000FFu);
    basic_palette(3, 0x000100, 3);  // green 1
    EXPECT_EQ(entry(3), 0xFF000400u);
}

TEST_F(PaletteTest, PaletteRangesByMode) {
    basic_screen(12, 0, 0, 0, 0, 1);
    // 257 & 0xFF selects attribute 1. Red level 4 scales to 0x10, giving 0xFF100000.
    basic_palette(257, 4, 3);  // the attribute is cut to 8 bits
    EXPECT_EQ(entry(1), 0xFF100000u);
    // Mode 12 has attributes 0 to 15 only, so attribute 16 raises error 5.
    basic_palette(16, 0, 3);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();

    basic_screen(9, 0, 0, 0, 0, 1);
    basic_palette(6, 1, 3);
    EXPECT_EQ(entry(6), 0xFF0000AAu);
    basic_palette(0, 0, 0);  // no arguments: the EGA defaults again
    EXPECT_EQ(entry(6), 0xFFAA5500u);

    basic_screen(10, 0, 0, 0, 0, 1);
    // In mode 10, attribute 2 is stored at entries[6], and values up to 8 are accepted while 9 is
    // refused.
    basic_palette(2, 7, 3);
    EXPECT_EQ(img_dest->palette->entries[6], 7u);
    basic_palette(2, 9, 3);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();

    // PALETTE aimed at a 32-bit image destination raises error 5.
    int32_t wide = img_create(2, 2, 32, 1);
    img_select_dest(wide);
    basic_palette(1, 1, 3);
    EXPECT_EQ(rt_get_pending_error(), 5);
}

TEST_F(PaletteTest, PaletteUsing) {
    int32_t values[16];
    for (int i = 0; i < 16; ++i) values[i] = 63 - i;
    values[3] = -1;
    uint32_t before3 = entry(3);
    // The element size is 32 bits, so the 64-byte array gives 16 entries. Entry i takes
    // pal_ega_table[values[i]]: entry 0 gets index 63 and entry 15 gets index 48. The value -1
    // leaves entry 3 as it was.
    basic_palette_using(reinterpret_cast<const uint8_t*>(values), sizeof values, 32);
    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(entry(0), pal_ega_table[63]);
    EXPECT_EQ(entry(15), pal_ega_table[48]);
    EXPECT_EQ(entry(3), before3);

    values[5] = -2;
    values[4] = 1;
    values[6] = 1;
    // The value -2 at element 5 stops the walk with error 5. Element 4 has already been applied,
    // and element 6 is never reached.
    basic_palette_using(reinterpret_cast<const uint8_t*>(values), sizeof values, 32);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    EXPECT_EQ(entry(4), pal_ega_table[1]);       // set before the stop
    EXPECT_EQ(entry(6), pal_ega_table[63 - 6]);  // not reached

    // 60 bytes hold only 15 four-byte elements, fewer than the 16 entries needed, so error 5 is
    // raised.
    basic_palette_using(reinterpret_cast<const uint8_t*>(values), 60, 32);  // too short
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();

    basic_screen(13, 0, 0, 0, 0, 1);
    int16_t narrow[256] = {};
    basic_palette_using(reinterpret_cast<const uint8_t*>(narrow), sizeof narrow, 16);
    EXPECT_EQ(rt_get_pending_error(), 5);  // 16-bit elements on a 256-colour mode
}

TEST_F(PaletteTest, ColorOnTheTextScreen) {
    basic_color(14, 1, 0, 3);
    EXPECT_EQ(img_dest->fg_color, 14u);
    EXPECT_EQ(img_dest->bg_color, 1u);
    basic_color(0, 9, 0, 2);
    EXPECT_EQ(img_dest->bg_color, 1u);
    // On the text screen a border argument is accepted with mask 7, without error.
    basic_color(7, 0, 3, 7);
    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(img_dest->fg_color, 7u);
    // Foreground 32 is out of range. Error 5 is raised and fg_color keeps 7.
    basic_color(32, 0, 0, 1);
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(img_dest->fg_color, 7u);
}

TEST_F(PaletteTest, ColorPerMode) {
    basic_screen(9, 0, 0, 0, 0, 1);
    // In mode 9 the second argument changes palette entry 0 rather than bg_color.
    basic_color(3, 15, 0, 3);
    EXPECT_EQ(img_dest->fg_color, 3u);
    EXPECT_EQ(entry(0), 0xFFAAAAFFu);
    basic_color(3, 0, 1, 7);  // no border outside the text screen
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();

    // Every check before any change.
    basic_screen(12, 0, 0, 0, 0, 1);
    // Background 16 fails the check before the foreground is stored, so fg_color stays at mode
    // 12's default 15.
    basic_color(5, 16, 0, 3);
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(img_dest->fg_color, 15u);
    rt_test_clear_errors();

    // SCREEN 1: the first argument is the background, the second selects a palette.
    basic_screen(1, 0, 0, 0, 0, 1);
    // Palette selection 0 maps entries 1 to 3 onto default-table entries 2, 4 and 6, and selection
    // 1 moves entry 1 to table entry 3.
    basic_color(1, 0, 0, 3);
    EXPECT_EQ(entry(0), 0xFF0000AAu);
    EXPECT_EQ(entry(1), pal_default_table[2]);
    EXPECT_EQ(entry(2), pal_default_table[4]);
    EXPECT_EQ(entry(3), pal_default_table[6]);
    EXPECT_EQ(img_dest->fg_color, 3u);
    basic_color(0, 1, 0, 2);
    EXPECT_EQ(entry(1), pal_default_table[3]);

    basic_screen(10, 0, 0, 0, 0, 1);
    basic_color(2, 6, 0, 3);
    EXPECT_EQ(img_dest->palette->entries[4], 6u);
    EXPECT_EQ(img_dest->draw_color, 3u);  // COLOR leaves the draw colour alone
}

TEST_F(PaletteTest, ResetPageColors) {
    struct Case {
        int mode;
        uint32_t fg;
    };
    // Each case pairs a mode with its default foreground. The reset also zeroes bg_color and
    // copies the foreground into draw_color.
    for (Case c : {Case{0, 7}, Case{1, 3}, Case{2, 1}, Case{10, 3}, Case{11, 1}, Case{12, 15}}) {
        basic_screen(c.mode, 0, 0, 0, 0, 1);
        img_dest->fg_color = 99;
        img_dest->bg_color = 5;
        gfx_reset_page_colors();
        EXPECT_EQ(img_dest->fg_color, c.fg) << c.mode;
        EXPECT_EQ(img_dest->bg_color, 0u) << c.mode;
        EXPECT_EQ(img_dest->draw_color, c.fg) << c.mode;
    }
}

TEST_F(PaletteTest, NearestEntry) {
    basic_screen(12, 0, 0, 0, 0, 1);
    // (170, 85, 0) matches attribute 6's 0xAA5500 exactly. (1, 1, 1) lies nearest black, at
    // attribute 0.
    EXPECT_EQ(pal_nearest_in_dest(170, 85, 0), 6);
    EXPECT_EQ(pal_nearest_in_dest(255, 255, 255), 15);
    EXPECT_EQ(pal_nearest_in_dest(1, 1, 1), 0);
    EXPECT_EQ(pal_compose_rgb(300, -5, 0, 0, 0), 4u);  // clamped to (255, 0, 0): AA0000
}

TEST_F(PaletteTest, ComposeAndTakeApart) {
    int32_t wide = img_create(1, 1, 32, 1);
    // A 32-bit target packs alpha, red, green and blue from high byte to low. Blue 300 clamps to
    // 0xFF, and alpha 128 becomes the top byte 0x80.
    EXPECT_EQ(pal_compose_rgb(1, 2, 3, wide, 1), 0xFF010203u);
    EXPECT_EQ(pal_compose_rgba(1, 2, 300, 128, wide, 1), 0x800102FFu);
    // The getters take red from bits 16 to 23, alpha from bits 24 to 31 and blue from bits 0 to 7
    // of the given colour.
    EXPECT_EQ(pal_get_red(0x80FF8040, wide, 1), 255);
    EXPECT_EQ(pal_get_alpha(0x80FF8040, wide, 1), 128);
    EXPECT_EQ(pal_get_blue(0x80FF8040, wide, 1), 0x40);

    int32_t narrow = img_create(1, 1, 256, 1);
    // With clear colour 9 set, composing a fully transparent colour answers index 9. pal_get_alpha
    // reports 0 for that index and 255 for any other.
    img_set_clear_color(9, narrow, 2 | 4);
    EXPECT_EQ(pal_compose_rgba(0, 0, 0, 0, narrow, 1), 9u);
    EXPECT_EQ(pal_get_alpha(9, narrow, 1), 0);
    EXPECT_EQ(pal_get_alpha(8, narrow, 1), 255);
    EXPECT_EQ(pal_get_green(2, narrow, 1), 0xAA);

    EXPECT_EQ(pal_get_red(300, 0, 0), 0);  // text page: a colour above 255
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    // Handle -1 names no image, so error 258 is raised and the getter answers 0.
    EXPECT_EQ(pal_get_red(0, -1, 1), 0);
    EXPECT_EQ(rt_get_pending_error(), 258);
}
