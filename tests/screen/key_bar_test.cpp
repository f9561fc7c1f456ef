// The function-key bar and the KEY statements: the bar's cells on text pages, its
// labels on graphics pages, redraw requests, KEY LIST, soft-key texts and user trap
// keys.
#include "screen/key_bar.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/event_traps.h"
#include "core/memory.h"
#include "core/strings.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/palette.h"
#include "screen/screen_modes.h"
#include "screen/text_output.h"
#include "screen/viewports.h"
#include "tests/support/screen_memory.h"
#include "tests/support/test_startup.h"

namespace {

void define(int n, const std::string& text) {
    basic_key_define(n, temp_string(text));
    bstr_free_temporaries(0, 0);
}

std::string row_text(int row, int columns = 80) {
    std::string text;
    for (int column = 1; column <= columns; ++column)
        text += static_cast<char>(cell(row, column, columns) & 255);
    return text;
}

}  // namespace

class KeyBarTest : public ::testing::Test {
protected:
    void SetUp() override { rt_test_startup(); }
    void TearDown() override { rt_test_clear_errors(); }
};

TEST_F(KeyBarTest, BarOnTheTextScreen) {
    define(1, "LIST");
    define(2, "RUN\r");
    basic_key_on();
    EXPECT_EQ(cell(25, 1), 0x0731);
    const uint16_t list[] = {0x704C, 0x7049, 0x7053, 0x7054, 0x7020, 0x7020};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(cell(25, 2 + i), list[i]) << i;
    EXPECT_EQ(cell(25, 8), 0x0720);  // one blank column between keys
    EXPECT_EQ(cell(25, 9), 0x0732);
    EXPECT_EQ(cell(25, 13), 0x701B);  // CHR$(13) shows as the glyph of 27
    EXPECT_EQ(cell(25, 17), 0x0733);  // a key without text: its number only
    EXPECT_EQ(cell(25, 18), 0x0720);
    EXPECT_EQ(cell(25, 73), 0x0731);
    EXPECT_EQ(cell(25, 74), 0x0730);
    // The cursor and colours of page 0 are put back.
    EXPECT_EQ(basic_csrlin(), 1);
    EXPECT_EQ(img_dest->fg_color, 7u);

    basic_key_off();
    for (int column = 1; column <= 80; ++column) EXPECT_EQ(cell(25, column), 0x0720) << column;
}

TEST_F(KeyBarTest, ReverseTextOnALightBackground) {
    basic_color(1, 3, 0, 3);
    define(1, "A");
    basic_key_on();
    EXPECT_EQ(cell(25, 1), 0x3131);
    EXPECT_EQ(cell(25, 2), 0x0741);  // background not 0: foreground 7 on 0
}

TEST_F(KeyBarTest, ClsRedrawsTheBarWhenItIsOn) {
    define(1, "LIST");
    basic_key_on();
    mem_conventional[0xB8000 + 24 * 160] = 'Z';
    // The bar is on and was drawn, yet the redraw request must draw it again.
    basic_cls(0, 0, 0);
    EXPECT_EQ(cell(25, 1), 0x0731);
    EXPECT_EQ(cell(25, 2), 0x704C);
    basic_key_off();
    basic_cls(0, 0, 0);
    EXPECT_EQ(cell(25, 1), 0x0720);
    // A CLS of an image never draws the bar on page 0.
    basic_key_on();
    mem_conventional[0xB8000 + 24 * 160] = 'Z';
    int32_t handle = img_create(64, 64, 13, 1);
    img_select_dest(handle);
    basic_cls(0, 0, 0);
    img_select_dest(0);
    EXPECT_EQ(cell(25, 1) & 255, 'Z');
}

TEST_F(KeyBarTest, FortyColumnsShowFiveKeys) {
    basic_width(0, 40, 25, 3);
    define(5, "FIVE");
    define(6, "SIX");
    basic_key_on();
    EXPECT_EQ(cell(25, 33, 40), 0x0735);
    EXPECT_EQ(cell(25, 34, 40), 0x7046);
    EXPECT_EQ(cell(25, 40, 40), 0x0720);
}

TEST_F(KeyBarTest, BarOnAGraphicsPage) {
    basic_screen(12, 0, 0, 0, 0, 1);  // 640 x 480, font 16: 30 rows
    define(1, "AB");
    basic_key_on();
    EXPECT_EQ(basic_screen_fn(30, 1, 0, 0), '1');
    EXPECT_EQ(basic_screen_fn(30, 2, 0, 0), 'A');
    EXPECT_EQ(basic_screen_fn(30, 3, 0, 0), 'B');
    basic_key_off();
    EXPECT_EQ(basic_screen_fn(30, 1, 0, 0), 32);
}

TEST_F(KeyBarTest, KeyDefineChecksItsNumbers) {
    struct Case {
        int n;
        int error;
    };
    const Case cases[] = {{0, 5},  {1, 0},  {10, 0}, {11, 5}, {12, 5}, {14, 5},
                          {15, 0}, {29, 0}, {30, 0}, {31, 0}, {32, 5}};
    for (const Case& c : cases) {
        define(c.n, "x");
        EXPECT_EQ(rt_get_pending_error(), c.error) << c.n;
        rt_test_clear_errors();
    }
    define(31, "F12TEXT");
    EXPECT_EQ(scr_soft_key_texts[31].length, 7);
    EXPECT_EQ(scr_soft_key_texts[31].bytes[0], 'F');
    define(3, std::string(15, 'k'));
    EXPECT_EQ(scr_soft_key_texts[3].length, 15);
    define(3, std::string(16, 'k'));
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(scr_soft_key_texts[3].length, 15);
    rt_test_clear_errors();

    define(15, std::string("\x04\x2E", 2));  // Ctrl with scan code 46
    EXPECT_EQ(rt_key_slots[15].scan_code, 46);
    EXPECT_EQ(rt_key_slots[15].shift_flags, 4);
    define(15, "");
    EXPECT_EQ(rt_key_slots[15].scan_code, 0);
}

TEST_F(KeyBarTest, KeyList) {
    define(1, "LIST");
    define(2, "A\rB");
    define(31, "END");
    basic_key_list();
    EXPECT_EQ(row_text(1).substr(0, 8), "F1  LIST");
    EXPECT_EQ(row_text(2).substr(0, 7), "F2  A B");
    EXPECT_EQ(row_text(3).substr(0, 4), "F3  ");
    EXPECT_EQ(row_text(10).substr(0, 4), "F10 ");
    EXPECT_EQ(row_text(12).substr(0, 7), "F12 END");
    EXPECT_EQ(basic_csrlin(), 13);
}
