// Fonts: the built-in glyph tables, the font table, loading (which fails without a
// font engine), selection, print modes, drawing and measuring text, code-page entries.
#include "screen/fonts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/codepage.h"
#include "core/errors.h"
#include "core/strings.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/screen_modes.h"
#include "tests/support/test_startup.h"
#include "tools/known_glyphs.h"

namespace {

const uint8_t* bytes(const char* text) {
    return reinterpret_cast<const uint8_t*>(text);
}

// A glyph row of the expanded table packed back into one byte.
uint8_t packed_row(const uint8_t* glyph_row) {
    // Packs one byte per pixel, 0 or 255, back into bits, with column 0 as 0x80. For example,
    // columns 0 and 7 set give 0x81.
    uint8_t bits = 0;
    for (int column = 0; column < 8; ++column)
        if (glyph_row[column]) bits |= 0x80 >> column;
    return bits;
}

}  // namespace

class FontsTest : public ::testing::Test {
protected:
    // Each test starts from the startup state and leaves no pending error behind.
    void SetUp() override { rt_test_startup(); }
    void TearDown() override { rt_test_clear_errors(); }
};

TEST_F(FontsTest, KnownGlyphBytes) {
    for (const KnownGlyph& c : kKnownGlyphs) {
        // Glyphs take 128 bytes in the 8 x 16 table (16 rows of 8) and 64 bytes in the 8 x 8
        // table.
        const uint8_t* glyph =
            c.height == 16 ? font8x16_glyphs + c.code * 128 : font8x8_glyphs + c.code * 64;
        for (int row = 0; row < c.height; ++row)
            EXPECT_EQ(packed_row(glyph + row * 8), c.rows[row]) << c.code << " row " << row;
    }
}

TEST_F(FontsTest, FullBlockAndBlanks) {
    for (int code = 0; code < 256; ++code) {
        bool blank16 = true, blank8 = true, full16 = true, full8 = true;
        for (int i = 0; i < 128; ++i) {
            uint8_t v = font8x16_glyphs[code * 128 + i];
            // Every expanded byte is 0 or 255; only codes 0, 32 and 255 are blank and only 219 is
            // solid.
            ASSERT_TRUE(v == 0 || v == 255);
            blank16 = blank16 && v == 0;
            full16 = full16 && v == 255;
        }
        for (int i = 0; i < 64; ++i) {
            blank8 = blank8 && font8x8_glyphs[code * 64 + i] == 0;
            full8 = full8 && font8x8_glyphs[code * 64 + i] == 255;
        }
        bool should_be_blank = code == 0 || code == 32 || code == 255;
        EXPECT_EQ(blank16, should_be_blank) << code;
        EXPECT_EQ(blank8, should_be_blank) << code;
        EXPECT_EQ(full16, code == 219) << code;
        EXPECT_EQ(full8, code == 219) << code;
    }
}

TEST_F(FontsTest, BuiltinEntries) {
    struct Case {
        int font, width, height;
    };
    // Fonts 9, 15 and 17 are the 16-wide versions of 8, 14 and 16.
    for (Case c : {Case{8, 8, 8}, Case{14, 8, 14}, Case{16, 8, 16}, Case{9, 16, 8},
                   Case{15, 16, 14}, Case{17, 16, 16}}) {
        EXPECT_EQ(font_width[c.font], c.width);
        EXPECT_EQ(font_height[c.font], c.height);
        EXPECT_EQ(font_flags[c.font], FONT_MONOSPACE);
        EXPECT_EQ(font_object[c.font], 0u);
    }
    EXPECT_EQ(font_last, 48);
    EXPECT_EQ(font_get_width(16, 1), 8);
    EXPECT_EQ(font_get_height(14, 1), 14);
    EXPECT_EQ(font_get_width(0, 0), 8);  // the destination's font 16
    font_get_width(9, 1);
    // Font 9 has a table entry, yet this query reports 258.
    EXPECT_EQ(rt_get_pending_error(), 258);
}

TEST_F(FontsTest, LoadingGivesMinusOneWithoutAnEngine) {
    EXPECT_EQ(font_load_file_bytes(bytes("font.ttf"), 8, 16, nullptr, 0, 0), -1);
    // Temporary strings made after the mark are released by bstr_free_temporaries.
    uint32_t mark = bstr_temp_mark();
    EXPECT_EQ(font_load_file(bstr_new_from_chars("font.ttf", 8), 16, nullptr, 0), -1);
    bstr_free_temporaries(mark, 0);
    // An empty name and a height of 3000 also return -1 with no error. A height of 0 or an unknown
    // style word returns 0 and raises 5, and font_last stays 48.
    EXPECT_EQ(font_load_file_bytes(bytes(""), 0, 16, nullptr, 0, 0), -1);
    EXPECT_EQ(font_load_file_bytes(bytes("font.ttf"), 8, 3000, nullptr, 0, 0), -1);
    EXPECT_EQ(font_load_with_style_bytes(bytes("font.ttf"), 8, 16, FONT_BOLD), -1);
    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(font_load_file_bytes(bytes("font.ttf"), 8, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    const char* bad = "BOLDER";
    EXPECT_EQ(font_load_file_bytes(bytes("font.ttf"), 8, 16, bytes(bad), strlen(bad), 1), 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(font_last, 48);
}

TEST_F(FontsTest, StyleWords) {
    struct Case {
        const char* words;
        bool ok;
        uint32_t bits;
    };
    const Case cases[] = {
        {"bold, Italic", true, 3},
        {" UNDERLINE ", true, 4},
        {"dontblend,monospace,unicode", true, 56},
        {"BOLD,bold", false, 0},
        {"BOLDER", false, 0},
        {"bold,", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // Preset to 99 so a parse that returns true must write the bits; on refusal they are not
        // checked.
        uint32_t bits = 99;
        // Bold is 1, italic 2 and underline 4. The three other words together give 56; duplicates,
        // unknown words, a trailing comma and the empty list are refused.
        EXPECT_EQ(font_parse_style_words(bytes(c.words), strlen(c.words), &bits), c.ok) << c.words;
        if (c.ok) {
            EXPECT_EQ(bits, c.bits) << c.words;
        }
    }
}

TEST_F(FontsTest, SelectOnTheTextScreenChangesEveryPage) {
    font_select(12, 0, 0);
    // Font 12 is not an entry, so 258.
    EXPECT_EQ(rt_get_pending_error(), 258);
    rt_test_clear_errors();
    img_dest->cursor_x = 5;
    img_dest->cursor_y = 7;
    font_select(9, 0, 0);
    // On the text screen, all 8 pages take the font and the cursor is left where it was.
    for (int page = 0; page < 8; ++page) EXPECT_EQ(img_record(img_page_table[page])->font, 9);
    EXPECT_EQ(img_dest->cursor_x, 5);
    EXPECT_EQ(img_dest->cursor_y, 7);
}

TEST_F(FontsTest, SelectOnAnImageResetsItsPrintRows) {
    int32_t handle = img_create(320, 200, 13, 1);
    // img_create returns a handle that img_record takes negated.
    ImageRecord& image = *img_record(-handle);
    image.cursor_x = 3;
    font_select(16, handle, 1);
    EXPECT_EQ(image.font, 16);
    EXPECT_EQ(image.cursor_x, 1);
    // On an image, selecting resets cursor_x to 1 and sets print_bottom to the text rows minus
    // one: 200 / 16 = 12, giving 11.
    EXPECT_EQ(image.print_bottom, 11);  // 200 / 16 - 1
    EXPECT_EQ(font_get_current(handle, 1), 16);
}

TEST_F(FontsTest, PrintModes) {
    font_set_print_mode(2, 0, 0);
    // On the text screen, kind 2 is refused with 5 while kind 1 is accepted.
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    font_set_print_mode(1, 0, 0);
    EXPECT_EQ(rt_get_pending_error(), 0);
    int32_t handle = img_create(16, 16, 256, 1);
    struct Case {
        int kind, mode;
    };
    // The mode read back for each kind: 2 gives 1, 3 gives 2, and both 1 and 7 give 3.
    for (Case c : {Case{2, 1}, Case{3, 2}, Case{1, 3}, Case{7, 3}}) {
        font_set_print_mode(c.kind, handle, 1);
        EXPECT_EQ(font_get_print_mode(handle, 1), c.mode) << c.kind;
    }
}

TEST_F(FontsTest, MeasureText) {
    basic_screen(12, 0, 0, 0, 0, 1);
    uint32_t mark = bstr_temp_mark();
    // Three 8-wide glyphs measure 24 and the empty string 0; on a text page measuring raises 5.
    EXPECT_EQ(font_measure_text(bstr_new_from_chars("ABC", 3), 0, 0), 24);
    EXPECT_EQ(font_measure_text(bstr_new_from_chars("", 0), 0, 0), 0);
    bstr_free_temporaries(mark, 0);
    basic_screen(0, 0, 0, 0, 0, 1);
    font_measure_text_bytes(bytes("ABC"), 3, 0, 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
}

TEST_F(FontsTest, DrawTextByPrintMode) {
    int32_t handle = img_create(24, 20, 256, 1);
    ImageRecord& image = *img_record(-handle);
    image.fg_color = 4;
    image.bg_color = 9;
    memset(image.pixels, 1, 24 * 20);
    // In the image's first print mode both glyph and background pixels are written (4 and 9) over
    // the 8 x 16 box at (2, 1); pixel 0 keeps its 1.
    font_draw_text_bytes(2, 1, bytes("A"), 1, handle, 2);
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 8; ++column) {
            uint8_t want = font8x16_glyphs['A' * 128 + row * 8 + column] ? 4 : 9;
            ASSERT_EQ(image.pixels[(row + 1) * 24 + column + 2], want) << row << " " << column;
        }
    EXPECT_EQ(image.pixels[0], 1);
    EXPECT_FLOAT_EQ(image.last_x, 2.0f);

    // Glyph pixels only, drawn again at the last point with STEP (0, 0).
    memset(image.pixels, 1, 24 * 20);
    font_set_print_mode(2, handle, 1);
    // Kind 2 sets mode 1, where only glyph pixels take 4 and the rest keep 1; the text is drawn at
    // the last point (2, 1), so the same offsets apply.
    font_draw_text_bytes(0, 0, bytes("A"), 1, handle, 1 | 2);
    int glyph_pixels = 0;
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 8; ++column) {
            bool set = font8x16_glyphs['A' * 128 + row * 8 + column];
            ASSERT_EQ(image.pixels[(row + 1) * 24 + column + 2], set ? 4 : 1);
            glyph_pixels += set;
        }
    EXPECT_GT(glyph_pixels, 20);
}

TEST_F(FontsTest, DrawTextClipsToTheView) {
    int32_t handle = img_create(10, 10, 256, 1);
    ImageRecord& image = *img_record(-handle);
    image.view_x1 = 2;
    image.view_x2 = 5;
    font_select(8, handle, 1);
    // Font 8 is 8 wide, so two blocks from -4 cover columns -4 to 11; with view columns 2 to 5
    // only those are set, checked on row 3.
    font_draw_text_bytes(-4, 0, bytes("\xDB\xDB"), 2, handle, 2);  // two full blocks
    for (int x = 0; x < 10; ++x) EXPECT_EQ(image.pixels[3 * 10 + x], x >= 2 && x <= 5 ? 15 : 0);
    // A start of 2e30 lies wholly outside and draws nothing without error; handle 0 is the text
    // page, which raises 5.
    font_draw_text_bytes(2e30f, 0, bytes("\xDB"), 1, handle, 2);  // far outside: nothing
    EXPECT_EQ(rt_get_pending_error(), 0);
    font_draw_text_bytes(0, 0, bytes("A"), 1, 0, 2);
    EXPECT_EQ(rt_get_pending_error(), 5);  // text page
}

TEST_F(FontsTest, CoverageRendering) {
    int32_t handle = img_create(3, 1, 32, 1);
    ImageRecord& image = *img_record(-handle);
    uint32_t* pixels = reinterpret_cast<uint32_t*>(image.pixels);
    pixels[0] = pixels[1] = pixels[2] = 0xFF000000;
    font_draw_coverage_pixel(image, 0, 0, 255, 0xFFFFFFFF, 0xFF000000, 1);
    EXPECT_EQ(pixels[0], 0xFFFFFFFFu);
    // In mode 2 a fully covered pixel keeps its existing black rather than taking either colour
    // given.
    font_draw_coverage_pixel(image, 1, 0, 255, 0xFFFFFFFF, 0xFF0000FF, 2);
    EXPECT_EQ(pixels[1], 0xFF000000u);  // full coverage: no background
    // Mode 3 at coverage 0 gives the background, at 255 the foreground.
    font_draw_coverage_pixel(image, 2, 0, 0, 0xFFFFFFFF, 0xFF102030, 3);
    EXPECT_EQ(pixels[2], 0xFF102030u);
    font_draw_coverage_pixel(image, 2, 0, 255, 0xFFFFFFFF, 0xFF102030, 3);
    EXPECT_EQ(pixels[2], 0xFFFFFFFFu);
}

TEST_F(FontsTest, CodePageEntries) {
    EXPECT_EQ(font_get_codepage_entry(65), 65);
    // Entry 1 maps to 0x263A while 65 maps to itself.
    EXPECT_EQ(font_get_codepage_entry(1), 0x263A);
    font_set_codepage_entry(0x20AC, 128);
    EXPECT_EQ(font_get_codepage_entry(128), 0x20AC);
    // Writes 0xC7 back into entry 128 after the 0x20AC check.
    font_set_codepage_entry(0xC7, 128);
    // 70000 does not fit 16 bits and index 256 is past 255; both raise 5.
    font_set_codepage_entry(70000, 1);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    font_get_codepage_entry(256);
    EXPECT_EQ(rt_get_pending_error(), 5);
}

TEST_F(FontsTest, FreeingABuiltinFontIsAnInvalidHandle) {
    // Built-in fonts cannot be freed; the attempt reports 258.
    font_free(16);
    EXPECT_EQ(rt_get_pending_error(), 258);
}
