// VIEW, VIEW PRINT, CLS, LOCATE with its one-time growth, CSRLIN and POS, TAB and
// SPC, PMAP and SCREEN().
#include "screen/viewports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/memory.h"
#include "core/strings.h"
#include "screen/fonts.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/key_bar.h"
#include "screen/palette.h"
#include "screen/screen_modes.h"
#include "screen/text_output.h"
#include "tests/support/screen_memory.h"
#include "tests/support/test_startup.h"

namespace {

// Fills all 80 x 25 cells of the text page at &HB800 with one character and attribute &H17, so a
// cell left alone reads back as &H17 high and the character low ('#' gives &H1723).
void fill_screen(uint8_t character) {
    for (int i = 0; i < 80 * 25; ++i) {
        mem_conventional[0xB8000 + 2 * i] = character;
        mem_conventional[0xB8000 + 2 * i + 1] = 0x17;
    }
}

}  // namespace

class ViewportsTest : public ::testing::Test {
protected:
    void SetUp() override { rt_test_startup(); }
    // Resets the printer-target flag that one test sets and drops any pending error, so neither
    // carries into the next test.
    void TearDown() override {
        scr_tab_lprint = 0;
        rt_test_clear_errors();
    }
};

// With WINDOW (0,0)-(100,100) on the 640 x 350 page, y grows upward: world y 0 maps to row 349 and
// world x 100 to column 639, and functions 2 and 3 map back.
TEST_F(ViewportsTest, PmapAgreesWithTheLineMapping) {
    basic_screen(9, 0, 0, 0, 0, 1);
    basic_window(0, 0, 100, 100, 1);
    struct Case {
        float value;
        int function;
        float result;
    };
    const Case cases[] = {{0, 0, 0},     {0, 1, 349}, {100, 0, 639}, {100, 1, 0},
                          {639, 2, 100}, {349, 3, 0}, {0, 3, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(basic_pmap(c.value, c.function), c.result) << c.value << " " << c.function;
    // The world point PMAP names is where LINE puts its pixel.
    for (float x = 0; x <= 100; x += 0.7f) {
        float px = basic_pmap(x, 0), py = basic_pmap(x, 1);
        int32_t mx, my;
        img_map_point(*img_dest, x, x, &mx, &my);
        ASSERT_EQ(px, static_cast<float>(mx)) << x;
        ASSERT_EQ(py, static_cast<float>(my)) << x;
    }
    // Function 4 is past the last one, and PMAP on a text screen (SCREEN 0) is refused too; both
    // set error 5.
    basic_pmap(0, 4);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    basic_screen(0, 0, 0, 0, 0, 1);
    basic_pmap(0, 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
}

// The view is 100 x 100 pixels filled with 1; the border is the one-pixel ring just outside, 102 x
// 102, whose perimeter is 4 * 102 - 4 = 404 pixels of colour 2.
TEST_F(ViewportsTest, ViewFillAndBorder) {
    basic_screen(9, 0, 0, 0, 0, 1);
    basic_view(10, 10, 109, 109, 1, 2, 1 | 4 | 8);
    ImageRecord& page = *img_dest;
    auto pixel = [&page](int x, int y) { return page.pixels[y * 640 + x]; };
    EXPECT_EQ(pixel(10, 10), 1);
    EXPECT_EQ(pixel(109, 109), 1);
    EXPECT_EQ(pixel(9, 9), 2);
    EXPECT_EQ(pixel(110, 110), 2);
    EXPECT_EQ(pixel(110, 9), 2);
    EXPECT_EQ(pixel(9, 110), 2);
    // Two pixels outside the view is past the border, so it stays at the cleared colour.
    EXPECT_EQ(pixel(8, 8), 0);
    int ones = 0, twos = 0;
    for (int i = 0; i < 640 * 350; ++i) {
        ones += page.pixels[i] == 1;
        twos += page.pixels[i] == 2;
    }
    EXPECT_EQ(ones, 100 * 100);
    EXPECT_EQ(twos, 404);
    EXPECT_EQ(page.view_origin_x, 10);
    EXPECT_EQ(page.coord_mode, 1);

    // A border at the image's edge is drawn only where it lies inside the image.
    basic_view(0, 0, 639, 349, 3, 4, 1 | 2 | 4 | 8);
    EXPECT_EQ(rt_get_pending_error(), 0);

    // Out of range or parts without coordinates: error 5.
    basic_view(0, 0, 640, 10, 0, 0, 1);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    basic_view(0, 0, 0, 0, 1, 0, 4);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    // With no parts given, the view returns to the whole image and the coordinate mode to 0.
    basic_view(0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(page.view_x2, 639);
    EXPECT_EQ(page.coord_mode, 0);
}

// Setting the print rows also moves the cursor to the top one.
TEST_F(ViewportsTest, ViewPrintSetsThePrintRows) {
    basic_view_print(5, 10, 1);
    EXPECT_EQ(img_dest->print_top, 5);
    EXPECT_EQ(img_dest->print_bottom, 10);
    EXPECT_EQ(basic_csrlin(), 5);
    struct Case {
        int top, bottom;
    };
    // Refused: a top row of 0, rows past 25, a bottom above the top, and a bottom of 26; after
    // each, the rows set before remain.
    const Case bad[] = {{0, 10}, {26, 26}, {10, 9}, {1, 26}};
    for (const Case& c : bad) {
        basic_view_print(c.top, c.bottom, 1);
        EXPECT_EQ(rt_get_pending_error(), 5) << c.top;
        rt_test_clear_errors();
        EXPECT_EQ(img_dest->print_top, 5);
    }
    // The bare form restores the full range 1 to 25.
    basic_view_print(0, 0, 0);
    EXPECT_EQ(img_dest->print_top, 1);
    EXPECT_EQ(img_dest->print_bottom, 25);
}

// Starting from a cursor at (10, 10), every kind must send it home to (1, 1); &H0720 is a blank
// with attribute 7.
TEST_F(ViewportsTest, ClsKindsOnATextPage) {
    struct Case {
        int kind;
        uint32_t mask;
        bool clears_print_rows, clears_last_row;
    };
    const Case cases[] = {
        {0, 0, true, true}, {0, 1, true, true}, {1, 1, false, false}, {2, 1, true, false}};
    for (const Case& c : cases) {
        fill_screen('#');
        basic_locate(10, 10, 0, 0, 0, 3);
        basic_cls(c.kind, 0, c.mask);
        EXPECT_EQ(cell(1, 1), c.clears_print_rows ? 0x0720 : 0x1723) << c.kind << c.mask;
        EXPECT_EQ(cell(24, 80), c.clears_print_rows ? 0x0720 : 0x1723) << c.kind << c.mask;
        EXPECT_EQ(cell(25, 1), c.clears_last_row ? 0x0720 : 0x1723) << c.kind << c.mask;
        EXPECT_EQ(basic_csrlin(), 1);
        EXPECT_EQ(basic_pos(0), 1);
    }
    // A background colour of 3 puts 3 in the attribute's high nibble over foreground 7: &H37.
    basic_cls(0, 3, 2);
    EXPECT_EQ(cell(1, 1), 0x3720);
    // Kind 3 is beyond the valid kinds and sets error 5.
    basic_cls(3, 0, 1);
    EXPECT_EQ(rt_get_pending_error(), 5);
}

TEST_F(ViewportsTest, ClsOnGraphicsFillsTheViewAndCentresTheLastPoint) {
    basic_screen(13, 0, 0, 0, 0, 1);
    ImageRecord& page = *img_dest;
    // On the 320-wide mode 13 page, the view (10,10)-(110,60) covers 101 x 51 pixels.
    basic_view(10, 10, 110, 60, 0, 0, 1);
    basic_cls(0, 5, 2);
    EXPECT_EQ(page.pixels[10 * 320 + 10], 5);
    EXPECT_EQ(page.pixels[60 * 320 + 110], 5);
    EXPECT_EQ(page.pixels[9 * 320 + 10], 0);
    // The centre is a float: a 101-pixel view has its centre at 50.5.
    EXPECT_EQ(page.last_x, 50.5f);
    // 51 rows put the view-relative centre at 25.5.
    EXPECT_EQ(page.last_y, 25.5f);
    basic_cls(0, 6, 1 | 2);  // kind 0: the whole image
    EXPECT_EQ(page.pixels[0], 6);
    // Colour 256 does not fit a one-byte pixel; error 5.
    basic_cls(0, 256, 2);
    EXPECT_EQ(rt_get_pending_error(), 5);
}

// A row past 25 on the start-up screen makes it 50 rows tall on every page and keeps the text: the
// byte at &HB800:0 is 72, the 'H' printed first.
TEST_F(ViewportsTest, LocateGrowsTheStartUpScreenOnce) {
    print("HELLO", true);
    basic_locate(30, 1, 0, 0, 0, 3);
    ASSERT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(img_dest->height, 50);
    EXPECT_EQ(img_record(img_page_table[0])->height, 50);
    basic_def_seg(0xB800, 1);
    EXPECT_EQ(basic_peek(0), 72);
    basic_def_seg(0, 0);
    EXPECT_EQ(basic_csrlin(), 30);
    // The one-time growth is used up after it happens.
    EXPECT_EQ(scr_locate_grow_once, 0);

    // After an explicit WIDTH of 25 rows, row 30 is refused instead of growing the screen.
    rt_test_startup();
    basic_width(0, 80, 25, 3);
    basic_locate(30, 1, 0, 0, 0, 3);
    EXPECT_EQ(rt_get_pending_error(), 5);

    // Row 25 lies below the print rows but is the last row: allowed.
    rt_test_clear_errors();  // a start-up with an error pending would run no SCREEN 0
    rt_test_startup();
    basic_locate(25, 1, 0, 0, 0, 3);
    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(img_dest->height, 25);
    EXPECT_EQ(basic_csrlin(), 25);
}

TEST_F(ViewportsTest, LocateRefusesAndChangesNothing) {
    basic_locate(5, 6, 0, 0, 0, 3);
    struct Case {
        int row, column, cursor, start, stop;
        uint32_t mask;
    };
    // Each mask bit enables one argument (1 row, 2 column, 4 cursor, 8 start, 16 stop); every case
    // puts one of them out of range, row 51 being past even the grown screen.
    const Case cases[] = {{0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 2},  {1, 81, 0, 0, 0, 2},
                          {1, 1, 2, 0, 0, 4}, {1, 1, 0, 32, 0, 8}, {1, 1, 0, 0, -1, 16},
                          {51, 1, 0, 0, 0, 1}};
    for (const Case& c : cases) {
        basic_locate(c.row, c.column, c.cursor, c.start, c.stop, c.mask);
        EXPECT_EQ(rt_get_pending_error(), 5) << c.row << " " << c.column;
        rt_test_clear_errors();
        EXPECT_EQ(basic_csrlin(), 5);
        EXPECT_EQ(basic_pos(0), 6);
        EXPECT_EQ(img_dest->height, 25);
    }
    // The cursor shape reaches every page of the screen.
    basic_locate(0, 0, 1, 3, 7, 4 | 8 | 16);
    for (int page = 0; page < img_page_count; ++page) {
        const ImageRecord& record = *img_record(img_page_table[page]);
        EXPECT_EQ(record.cursor_shown, 1);
        EXPECT_EQ(record.cursor_start, 3);
        EXPECT_EQ(record.cursor_stop, 7);
    }
    // A held cursor becomes the LOCATE form 2.
    basic_locate(5, 1, 0, 0, 0, 3);
    // 80 characters from column 1 fill row 5 and leave the cursor held at its end.
    print(std::string(80, 'x'), false);
    basic_locate(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(img_dest->pending_newline, 2);
}

TEST_F(ViewportsTest, TabAndSpc) {
    struct Case {
        bool tab;
        int column, n;
        const char* result;
    };
    // Behind the target, TAB starts a new line: TAB(5) from column 10 gives a return and 4 spaces.
    // SPC(5) from column 78 fits 3, wraps, then writes the 2 left.
    const Case cases[] = {
        {true, 10, 5, "\r    "}, {true, 1, 90, "         "}, {true, 3, 3, ""},
        {true, 5, -7, "\r"},     {true, 1, 160, ""},         {false, 1, 85, "     "},
        {false, 78, 5, "\r  "},  {false, 1, -3, ""},         {false, 10, 3, "   "},
    };
    for (const Case& c : cases) {
        basic_locate(1, c.column, 0, 0, 0, 2);
        BasicString* s = c.tab ? basic_tab(c.n) : basic_spc(c.n);
        EXPECT_EQ(text_of(s), c.result) << (c.tab ? "TAB " : "SPC ") << c.n << " from " << c.column;
        EXPECT_TRUE(s->is_temp);
    }
    // A count below the integer range sets error 7; the temporaries are freed so none outlive the
    // test.
    basic_spc(-40000);
    EXPECT_EQ(rt_get_pending_error(), 7);
    bstr_free_temporaries(0, 0);
}

// With the printer as target, TAB measures from the printer's column 1 rather than the screen's
// 50, and the destination image is unchanged afterwards.
TEST_F(ViewportsTest, TabMeasuresThePrinterPageWhenItIsTheTarget) {
    int32_t dest = img_dest_index;
    basic_locate(1, 50, 0, 0, 0, 2);
    scr_tab_lprint = 1;
    BasicString* s = basic_tab(5);  // the printer page's cursor is in column 1
    EXPECT_EQ(text_of(s), "    ");
    EXPECT_EQ(img_dest_index, dest);
    bstr_free_temporaries(0, 0);
}

TEST_F(ViewportsTest, ScreenFunctionReadsTheSourceImage) {
    // Foreground 14 on background 1 makes attribute &H1E, which the attribute form returns.
    basic_color(14, 1, 0, 3);
    print("Q", false);
    EXPECT_EQ(basic_screen_fn(1, 1, 0, 0), 'Q');
    EXPECT_EQ(basic_screen_fn(1, 1, 1, 1), 0x1E);
    EXPECT_EQ(basic_screen_fn(1, 1, 1, 0), 'Q');  // a flag not given counts as 0
    // Row 26 lies past the 25-row page; error 5.
    basic_screen_fn(26, 1, 0, 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();

    basic_screen(9, 0, 0, 0, 0, 1);  // font 14
    basic_color(3, 0, 0, 1);
    print("7", false);
    EXPECT_EQ(basic_screen_fn(1, 1, 0, 0), '7');
    EXPECT_EQ(basic_screen_fn(1, 1, 1, 1), 3);
    // A pattern that is no glyph: character 32, colour 0.
    img_dest->pixels[640 * 20 + 3] = 9;
    EXPECT_EQ(basic_screen_fn(2, 1, 0, 0), 32);
    EXPECT_EQ(basic_screen_fn(2, 1, 1, 1), 0);
    // With font 17 selected, SCREEN() sets error 5 instead of reading the cell.
    font_select(17, 0, 0);
    basic_screen_fn(1, 1, 0, 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
}
