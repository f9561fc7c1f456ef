// The PRINT core: cells and attributes, wrap and the held cursor, scrolling of the
// print rows, tabs and zones, control characters, glyphs on graphics pages, and the
// guard that keeps text inside images smaller than one character cell.
#include "screen/text_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "core/run_control.h"
#include "core/strings.h"
#include "screen/fonts.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/palette.h"
#include "screen/screen_modes.h"
#include "screen/viewports.h"
#include "tests/support/screen_memory.h"
#include "tests/support/test_startup.h"

namespace {

// True when the cell at (row, column) of a graphics image with an 8 x 16 font shows
// `code` in the foreground `fg` over the background `bg`.
bool shows_glyph(const ImageRecord& image, int row, int column, uint8_t code, uint32_t fg,
                 uint32_t bg) {
    const uint8_t* glyph = font8x16_glyphs + code * 128;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
            size_t at =
                static_cast<size_t>((row - 1) * 16 + y) * image.width + (column - 1) * 8 + x;
            if (image.pixels[at] != (glyph[y * 8 + x] ? fg : bg)) return false;
        }
    return true;
}

}  // namespace

class TextOutputTest : public ::testing::Test {
protected:
    void SetUp() override { rt_test_startup(); }
    void TearDown() override {
        scr_control_chars_off = 0;
        rt_test_clear_errors();
    }
};

TEST_F(TextOutputTest, CellsTakeTheColourAttribute) {
    basic_color(14, 1, 0, 3);
    print("A", false);
    EXPECT_EQ(cell(1, 1), 0x1E41);
    basic_color(31, 9, 0, 3);  // blink bit from foreground bit 4, background AND 7
    print("B", false);
    EXPECT_EQ(cell(1, 2), 0x9F42);
    basic_color(32, 0, 0, 1);
    EXPECT_EQ(rt_get_pending_error(), 5);
}

TEST_F(TextOutputTest, LastColumnHoldsTheCursorUntilTheNextItem) {
    print(std::string(80, 'X'), false);
    EXPECT_EQ(img_dest->pending_newline, 1);
    EXPECT_EQ(img_dest->cursor_x, 80);
    EXPECT_EQ(basic_csrlin(), 2);
    EXPECT_EQ(basic_pos(0), 1);
    EXPECT_EQ(cell(1, 80), 0x0758);
    print("Y", false);
    EXPECT_EQ(cell(2, 1), 0x0759);
    EXPECT_EQ(basic_csrlin(), 2);
    EXPECT_EQ(basic_pos(0), 2);

    // One PRINT of 81 characters wraps after the 80th.
    basic_cls(0, 0, 0);
    print(std::string(80, 'X') + "Z", true);
    EXPECT_EQ(cell(1, 80), 0x0758);
    EXPECT_EQ(cell(2, 1), 0x075A);
    EXPECT_EQ(basic_csrlin(), 3);

    // A held cursor and PRINT "" with a line end: the mark goes and one new line.
    basic_cls(0, 0, 0);
    print(std::string(80, 'X'), false);
    print("", true);
    EXPECT_EQ(img_dest->pending_newline, 0);
    EXPECT_EQ(basic_csrlin(), 2);
    EXPECT_EQ(basic_pos(0), 1);

    // Exactly 80 characters with a line end make one new line, not two.
    basic_cls(0, 0, 0);
    print(std::string(80, 'X'), true);
    EXPECT_EQ(basic_csrlin(), 2);
}

// The cursor fields are 16-bit and the cursor stands one past the last column or
// row before a wrap: on the widest text page it still wraps, and a page one cell
// wider, whose cursor could not be held, is refused.
TEST_F(TextOutputTest, WidestTextPageStillWraps) {
    basic_width(0, 32766, 3, 3);
    ASSERT_EQ(rt_get_pending_error(), 0);
    ASSERT_EQ(img_dest->width, 32766);
    basic_locate(1, 32765, 0, 0, 0, 3);
    print("abc", false);
    const uint8_t* cells = img_dest->pixels;
    EXPECT_EQ(cells[32765 * 2], 'b');
    EXPECT_EQ(cells[32766 * 2], 'c');
    EXPECT_EQ(basic_csrlin(), 2);
    EXPECT_EQ(basic_pos(0), 2);
    basic_locate(2, 32766, 0, 0, 0, 3);
    print("de", false);
    EXPECT_EQ(basic_csrlin(), 2);  // the print rows scrolled
    EXPECT_EQ(basic_pos(0), 2);

    basic_width(0, 32767, 3, 3);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    EXPECT_EQ(img_dest->width, 32766);
    basic_width(0, 80, 32767, 3);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    EXPECT_EQ(img_create(32767, 1, 0, 1), 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    EXPECT_EQ(img_create(1, 32767, 0, 1), 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
}

TEST_F(TextOutputTest, NewLineBelowThePrintRowsScrollsOnlyThem) {
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column) {
            uint8_t* p = mem_conventional + 0xB8000 + ((row - 1) * 80 + column - 1) * 2;
            p[0] = static_cast<uint8_t>('A' + row % 26);
            p[1] = static_cast<uint8_t>(row);
        }
    basic_locate(24, 1, 0, 0, 0, 3);
    print("", true);
    for (int row = 1; row <= 23; ++row)
        EXPECT_EQ(cell(row, 7), ((row + 1) << 8) | ('A' + (row + 1) % 26)) << row;
    for (int column = 1; column <= 80; ++column) EXPECT_EQ(cell(24, column), 0x0720);
    EXPECT_EQ(cell(25, 1), (25 << 8) | ('A' + 25 % 26));
    EXPECT_EQ(basic_csrlin(), 24);

    // From the row below the print rows a new line scrolls and stays on row 24.
    basic_locate(25, 1, 0, 0, 0, 3);
    print("Q", true);
    EXPECT_EQ(cell(25, 1), 0x0751);
    EXPECT_EQ(basic_csrlin(), 24);
}

TEST_F(TextOutputTest, TabsAndZones) {
    struct Case {
        int from;
        int to;
    };
    const Case tabs[] = {{1, 9}, {3, 9}, {8, 9}, {9, 17}, {16, 17}, {75, 81}};
    for (const Case& c : tabs) {
        basic_cls(0, 0, 0);
        basic_locate(1, c.from, 0, 0, 0, 2);
        print("\t", false);
        if (c.to > 80) {
            EXPECT_EQ(img_dest->pending_newline, 1) << c.from;
        } else {
            EXPECT_EQ(basic_pos(0), c.to) << c.from;
        }
    }
    basic_cls(0, 0, 0);
    print("A", false);
    scr_print_next_zone();
    print("B", false);
    EXPECT_EQ(cell(1, 15), 0x0742);
    const Case zones[] = {{2, 15}, {15, 29}, {44, 57}, {60, 80}};
    for (const Case& c : zones) {
        basic_cls(0, 0, 0);
        basic_locate(1, c.from, 0, 0, 0, 2);
        scr_print_next_zone();
        EXPECT_EQ(basic_pos(0), c.to) << c.from;
    }
    BasicString* tab = basic_tab(40000);
    EXPECT_EQ(rt_get_pending_error(), 7);
    EXPECT_EQ(tab->length, 0);
}

TEST_F(TextOutputTest, TabAcrossTheLineEndStopsAtTheNextStopOnTheNewLine) {
    // Fault mended: a tab stopped after 8 blanks, so one that crossed the line end
    // stopped short of column 9 on the next line (column 7 from column 29 of 30).
    // The last case is a page narrower than 8 columns, which has no stop: 8 blanks.
    struct Case {
        const char* what;
        int mode;  // SCREEN mode, or -1 for an image of `width` pixels
        int columns, width, font;
        int from;  // cursor column before the tab
        int row, column;
    };
    const Case cases[] = {
        {"30-column text page", 0, 30, 0, 0, 29, 2, 9},
        {"132-column text page", 0, 132, 0, 0, 130, 2, 9},
        {"SCREEN 13, 16-pixel font", 13, 0, 0, 17, 19, 2, 9},
        {"100-pixel image, 8-pixel font", -1, 0, 100, 16, 11, 2, 9},
        {"3-column image", -1, 0, 24, 16, 1, 3, 3},
    };
    for (const Case& c : cases) {
        int32_t handle = 0;
        if (c.mode >= 0) {
            basic_screen(c.mode, 0, 0, 0, 0, 1);
            if (c.columns) basic_width(0, c.columns, 25, 3);
            if (c.font) font_select(c.font, 0, 0);
        } else {
            handle = img_create(c.width, 64, 13, 1);
            ASSERT_LT(handle, 0) << c.what;
            img_select_dest(handle);
            font_select(c.font, handle, 1);
        }
        ASSERT_EQ(rt_get_pending_error(), 0) << c.what;
        ImageRecord& image = *img_dest;
        image.cursor_y = 1;
        image.cursor_x = static_cast<int16_t>(c.from);
        print("\t", false);
        EXPECT_EQ(image.cursor_y, c.row) << c.what;
        EXPECT_EQ(image.cursor_x, c.column) << c.what;
        if (image.is_text) {
            print("X", false);
            const uint8_t* cells = image.pixels;
            EXPECT_EQ(cells[((c.row - 1) * image.width + c.column - 1) * 2], 'X') << c.what;
        }
        if (handle) {
            img_select_dest(0);
            img_free_handle(handle, 1);
        }
    }
    basic_screen(0, 0, 0, 0, 0, 1);
    basic_width(0, 80, 25, 3);
}

TEST_F(TextOutputTest, ControlCharacters) {
    print("AB\x1D\x1DX", false);  // two cursor-left moves
    EXPECT_EQ(cell(1, 1), 0x0758);
    print("\x1C\x1F", false);  // right, down
    EXPECT_EQ(basic_pos(0), 3);
    EXPECT_EQ(basic_csrlin(), 2);
    print("\x1E\x0B", false);  // up, home
    EXPECT_EQ(basic_csrlin(), 1);
    EXPECT_EQ(basic_pos(0), 1);
    print("\x08", false);  // drawn as its glyph
    EXPECT_EQ(cell(1, 1), 0x0708);
    print("\x0D", false);
    EXPECT_EQ(basic_csrlin(), 2);

    scr_set_control_char_mode(2);
    print("\x0D\x0A", false);
    EXPECT_EQ(cell(2, 1), 0x070D);
    EXPECT_EQ(cell(2, 2), 0x070A);
    EXPECT_EQ(basic_csrlin(), 2);
    scr_set_control_char_mode(0);
    EXPECT_EQ(scr_control_chars_off, 0);
}

TEST_F(TextOutputTest, WrapCheckStartsALineForAnItemThatDoesNotFit) {
    basic_locate(1, 75, 0, 0, 0, 2);
    BasicString* item = bstr_new_from_cstr("ABCDEF");
    scr_wrap_if_needed(item);
    EXPECT_EQ(basic_csrlin(), 1);
    item = bstr_new_from_cstr("ABCDEFG");
    scr_wrap_if_needed(item);
    EXPECT_EQ(basic_csrlin(), 2);
    EXPECT_EQ(basic_pos(0), 1);
    bstr_free_temporaries(0, 0);
}

TEST_F(TextOutputTest, GlyphsOnGraphicsPages) {
    basic_screen(12, 0, 0, 0, 0, 1);
    print("A", false);
    EXPECT_TRUE(shows_glyph(*img_dest, 1, 1, 'A', 15, 0));
    EXPECT_EQ(basic_screen_fn(1, 1, 0, 0), 65);
    EXPECT_EQ(basic_screen_fn(1, 1, 1, 1), 15);
    EXPECT_EQ(basic_screen_fn(1, 2, 0, 0), 32);  // no pixel set
    EXPECT_EQ(basic_screen_fn(1, 2, 1, 1), 1);

    // Print mode 2 (glyph pixels only) leaves the background as it was.
    font_set_print_mode(2, 0, 0);
    basic_locate(2, 1, 0, 0, 0, 3);
    basic_cls(0, 4, 2);
    basic_color(2, 0, 0, 1);
    basic_locate(2, 1, 0, 0, 0, 3);
    print("I", false);
    EXPECT_TRUE(shows_glyph(*img_dest, 2, 1, 'I', 2, 4));
}

TEST_F(TextOutputTest, GraphicsScrollMovesPixelRowsAndFillsTheBackground) {
    basic_screen(13, 0, 0, 0, 0, 1);  // 320 x 200, font 8: 25 rows, print rows 1 to 24
    basic_color(15, 3, 0, 3);
    print("Z", true);
    for (int i = 0; i < 22; ++i) print("", true);
    ImageRecord& page = *img_dest;
    EXPECT_EQ(basic_csrlin(), 24);
    auto z_seen = [&page]() {
        bool seen = false;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) seen |= page.pixels[y * 320 + x] == 15;
        return seen;
    };
    EXPECT_TRUE(z_seen());
    print("", true);  // scroll: row 1 leaves the page, row 24 is the background colour
    EXPECT_FALSE(z_seen());
    EXPECT_EQ(page.pixels[23 * 8 * 320 + 5], 3);
    EXPECT_EQ(page.pixels[24 * 8 * 320 + 5], 0);  // the row below the print rows stays
}

TEST_F(TextOutputTest, ImagesSmallerThanACellTakeNoText) {
    // Nothing is drawn or scrolled outside the image, and TAB and SPC have no
    // columns to divide by.
    struct Case {
        int width, height, mode;
    };
    const Case cases[] = {{4, 4, 13}, {4, 4, 32}, {12, 10, 256}, {1, 40, 13}};
    for (const Case& c : cases) {
        int32_t handle = img_create(c.width, c.height, c.mode, 1);
        ASSERT_LT(handle, 0);
        img_select_dest(handle);
        print("HELLO, WORLD\t\r\n", true);
        scr_print_next_zone();
        scr_new_line();
        BasicString* tab = basic_tab(10);
        BasicString* spc = basic_spc(10);
        EXPECT_EQ(tab->length, 0);
        EXPECT_EQ(spc->length, 0);
        EXPECT_EQ(rt_get_pending_error(), 0);
        img_select_dest(0);
        img_free_handle(handle, 1);
    }
    bstr_free_temporaries(0, 0);

    // An image one cell wide and two rows high: a glyph fits and a long text wraps
    // and scrolls inside it.
    int32_t handle = img_create(12, 35, 13, 1);
    img_select_dest(handle);
    font_select(16, handle, 1);
    print("ABCDEFG", false);
    EXPECT_TRUE(shows_glyph(*img_dest, 1, 1, 'G', 15, 0));
    img_select_dest(0);
}

TEST_F(TextOutputTest, DoubleWidthFontFillsItsSixteenPixelCell) {
    basic_screen(12, 0, 0, 0, 0, 1);
    font_select(17, 0, 0);
    print("I", false);
    const ImageRecord& page = *img_dest;
    const uint8_t* glyph = font8x16_glyphs + 'I' * 128;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(page.pixels[y * 640 + x], glyph[y * 8 + x / 2] ? 15 : 0) << x << "," << y;
    EXPECT_EQ(basic_pos(0), 2);
}

TEST_F(TextOutputTest, BlendedGlyphOnA32BitImage) {
    int32_t handle = img_create(64, 32, 32, 1);
    img_select_dest(handle);
    ImageRecord& image = *img_dest;
    auto* pixels = reinterpret_cast<uint32_t*>(image.pixels);
    for (int i = 0; i < 64 * 32; ++i) pixels[i] = 0xFF000000u;
    image.fg_color = 0x80FFFFFFu;
    font_set_print_mode(2, 0, 0);
    print("\xDB", false);  // full block: every pixel of the cell
    EXPECT_EQ(pixels[0] & 0xFFFFFF, 0x7F7F7Fu);
    img_select_dest(0);
}

// Each bell is a pause of a quarter second; a run of 200 must not hold off the end
// of the program (close box, Ctrl+Break) for 50 seconds: the pause ends once the
// threads are being stopped. The bound below is far under the 50 s, far over the
// time the bells take to notice the stop.
TEST_F(TextOutputTest, BellsEndOnceTheThreadsAreBeingStopped) {
    const std::string bells(200, '\x07');
    auto started = std::chrono::steady_clock::now();
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        run_control.stop_threads.store(1);
    });
    print(bells, false);
    auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    run_control.stop_threads.store(0);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(cell(1, 1), 0x0720);  // a bell prints nothing
}
