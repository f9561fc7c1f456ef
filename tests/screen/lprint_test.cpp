// LPRINT and its printer page: the page's text, the printer column and LPOS, form
// feeds and full pages printed, the key bar left alone, and the housekeeping
// thread's idle print with its flags. Pages print into a folder at the page's own
// size, so a printed page can be read back pixel for pixel.
#include "screen/lprint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/strings.h"
#include "devices/printing.h"
#include "platform/platform.h"
#include "screen/fonts.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/key_bar.h"
#include "screen/screen_modes.h"
#include "screen/text_output.h"
#include "screen/viewports.h"
#include "tests/support/print_pages.h"
#include "tests/support/test_startup.h"

namespace {

// Tests drive the printer page through dev_lprint_bytes and read it back two ways: the live page
// record, and pages printed into the fixture's PrintFolder. Each test starts the runtime afresh.
// Teardown waits for the print thread before it drops the folder. Cell checks compare each 8x16
// glyph of font8x16_glyphs with the pixels: black where the glyph byte is set, white where it is
// clear. Idle printing is driven by fixing the clock and calling scr_lprint_idle_check, once from
// a separate thread.
void lprint(const std::string& text, bool newline) {
    dev_lprint_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), newline);
}

// The page handle is negative, as the first test asserts, so its negation is the record index.
ImageRecord& page() {
    return *img_record(-scr_lprint_page_handle());
}

// True when the printer page's cell shows `code` black on white.
bool shows(int row, int column, uint8_t code) {
    const ImageRecord& image = page();
    // Each glyph takes 128 bytes, one per pixel of its 8x16 cell, so 'A' (65) starts at byte 8320.
    const uint8_t* glyph = font8x16_glyphs + code * 128;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
            // Rows and columns count from 1 and the page is 640 pixels wide, so row 2, column 3, y
            // 0, x 0 is byte 16 * 640 + 16 = 10256.
            size_t at = static_cast<size_t>((row - 1) * 16 + y) * 640 + (column - 1) * 8 + x;
            if (image.pixels[at] != (glyph[y * 8 + x] ? 0 : 15)) return false;
        }
    return true;
}

// True when printed page n shows `code` black on white in the cell.
bool printed_shows(const PrintFolder& folder, int n, int row, int column, uint8_t code) {
    PrintedPage printed;
    // A page that cannot be read or has another size counts as not showing the character.
    if (!folder.read(n, &printed) || printed.width != 640 || printed.height != 960) return false;
    const uint8_t* glyph = font8x16_glyphs + code * 128;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
            uint32_t pixel = printed.at((column - 1) * 8 + x, (row - 1) * 16 + y);
            // On the printed page black is 0 and white is 0xFFFFFF, standing for the page's
            // colours 0 and 15.
            if (pixel != (glyph[y * 8 + x] ? 0u : 0xFFFFFFu)) return false;
        }
    return true;
}

bool all_paper() {
    const ImageRecord& image = page();
    // 640 x 960 covers all 60 rows of 16 pixels; any pixel other than 15 means the page is not
    // blank.
    for (size_t i = 0; i < 640u * 960u; ++i)
        if (image.pixels[i] != 15) return false;
    return true;
}

}  // namespace

class LprintTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name gives the size pages print at, the page's own 640x960, so printed pixels
        // map one to one.
        folder = std::make_unique<PrintFolder>("640x960");
        rt_test_startup();
    }
    void TearDown() override {
        sys_fix_clock_for_test(-1);
        rt_test_clear_errors();
        // Waiting before the folder is reset keeps a queued page from printing into a folder that
        // is gone.
        dev_print_wait_idle();
        folder.reset();
        plat_printer_read_environment();
    }
    // Pages printed so far, once the print thread has finished its work.
    int32_t printed() {
        dev_print_wait_idle();
        return folder->page_count();
    }
    std::unique_ptr<PrintFolder> folder;
};

TEST_F(LprintTest, FirstLprintMakesAWhitePageWithSixtyRows) {
    // Before any LPRINT there is no page and the handle is 0.
    EXPECT_EQ(scr_lprint_page_handle(), 0);
    int32_t dest = img_dest_index;
    // An empty LPRINT without a newline is enough to create the page.
    lprint("", false);
    ASSERT_LT(scr_lprint_page_handle(), 0);
    const ImageRecord& image = page();
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 960);
    EXPECT_EQ(image.font, 16);
    EXPECT_EQ(image.print_top, 1);
    EXPECT_EQ(image.print_bottom, 60);
    EXPECT_EQ(image.fg_color, 0u);
    EXPECT_EQ(image.bg_color, 15u);
    EXPECT_TRUE(all_paper());
    // Creating the page must leave the program's drawing destination where it was.
    EXPECT_EQ(img_dest_index, dest);
    EXPECT_EQ(dev_lprint_page.running.load(), 0);
}

TEST_F(LprintTest, PrinterWidthBreaksTheLine) {
    // 81 characters at the default width of 80 put the 81st at row 2, column 1; the newline then
    // moves to row 3, so LPOS is 1.
    lprint(std::string(81, 'A'), true);
    for (int column = 1; column <= 80; ++column) ASSERT_TRUE(shows(1, column, 'A')) << column;
    EXPECT_TRUE(shows(2, 1, 'A'));
    EXPECT_TRUE(shows(2, 2, ' '));
    EXPECT_EQ(basic_lpos(0), 1);
    EXPECT_EQ(page().cursor_y, 3);
    lprint("ABC", false);
    // After "ABC" the column is 4; arguments 0 and 3 are accepted, while 4 raises error 5.
    EXPECT_EQ(basic_lpos(3), 4);
    basic_lpos(4);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();

    // WIDTH LPRINT 40 breaks after the 40th character.
    basic_width(2, 40, 0, 1);
    // The newline starts a fresh row, so the 41 B's begin at column 1 and the 41st wraps.
    lprint("", true);
    int row = page().cursor_y;
    lprint(std::string(41, 'B'), false);
    EXPECT_TRUE(shows(row, 40, 'B'));
    EXPECT_TRUE(shows(row + 1, 1, 'B'));
    EXPECT_EQ(basic_lpos(0), 2);
    // Wrapped and broken lines alone never print a page.
    EXPECT_EQ(printed(), 0);
}

TEST_F(LprintTest, FormFeedHandsThePageToPrintingOnce) {
    lprint("HELLO", true);
    // A form feed prints the page once, clears it, resets LPOS and drops has_content.
    lprint("\x0C", true);
    EXPECT_EQ(printed(), 1);
    EXPECT_TRUE(printed_shows(*folder, 1, 1, 1, 'H'));
    EXPECT_TRUE(printed_shows(*folder, 1, 1, 5, 'O'));
    EXPECT_TRUE(all_paper());
    EXPECT_EQ(dev_lprint_page.has_content.load(), 0);
    EXPECT_EQ(basic_lpos(0), 1);
}

TEST_F(LprintTest, FullPagePrintsAndStartsClean) {
    // The 60th newline fills row 60 and prints the page at once, so "L60" is its last row.
    for (int line = 1; line <= 60; ++line) lprint("L" + std::to_string(line), true);
    EXPECT_EQ(printed(), 1);
    EXPECT_TRUE(printed_shows(*folder, 1, 60, 1, 'L'));
    EXPECT_TRUE(printed_shows(*folder, 1, 60, 2, '6'));
    EXPECT_TRUE(all_paper());
    lprint("NEXT", true);
    EXPECT_TRUE(shows(1, 1, 'N'));
    EXPECT_EQ(printed(), 1);
}

TEST_F(LprintTest, KeyBarOnLeavesPageZeroIntact) {
    BasicString* text = bstr_new_from_cstr("LIST");
    basic_key_define(1, text);
    bstr_free_temporaries(0, 0);
    basic_key_on();
    const char* words = "PAGE ZERO";
    scr_print_bytes(reinterpret_cast<const uint8_t*>(words), strlen(words), true);
    // 4000 bytes is the 80 x 25 text screen with attribute bytes, at segment B800.
    uint8_t before[4000];
    memcpy(before, mem_conventional + 0xB8000, sizeof before);
    lprint("PRINTED", true);
    lprint("\x0C", false);
    EXPECT_EQ(memcmp(before, mem_conventional + 0xB8000, sizeof before), 0);
    EXPECT_EQ(printed(), 1);
    EXPECT_EQ(basic_lpos(0), 1);
    // CSRLIN 2 comes from PRINT's newline; LPRINT's output never reached the screen.
    EXPECT_EQ(basic_csrlin(), 2);
}

TEST_F(LprintTest, IdlePageIsPrintedByTheHousekeepingPass) {
    sys_fix_clock_for_test(1000000);
    lprint("IDLE", false);
    // The program thread's state that the pass must not touch.
    BasicString* text = bstr_new_from_cstr("RUN");
    basic_key_define(2, text);
    bstr_free_temporaries(0, 0);
    basic_key_on();
    int32_t dest = img_dest_index, source = img_source_index;
    uint8_t before[4000];
    memcpy(before, mem_conventional + 0xB8000, sizeof before);

    // 9999 after the last LPRINT the page is not yet idle; at 10000 it is.
    sys_fix_clock_for_test(1000000 + 9999);
    scr_lprint_idle_check();
    EXPECT_EQ(printed(), 0);
    sys_fix_clock_for_test(1000000 + 10000);
    // A separate thread runs the check, as the housekeeping thread would.
    std::thread([] { scr_lprint_idle_check(); }).join();
    EXPECT_EQ(printed(), 1);
    EXPECT_TRUE(printed_shows(*folder, 1, 1, 1, 'I'));
    EXPECT_TRUE(printed_shows(*folder, 1, 1, 4, 'E'));
    EXPECT_TRUE(all_paper());
    EXPECT_EQ(page().cursor_x, 1);
    EXPECT_EQ(page().cursor_y, 1);
    EXPECT_EQ(page().pending_newline, 0);
    EXPECT_EQ(img_dest_index, dest);
    EXPECT_EQ(img_source_index, source);
    EXPECT_EQ(scr_key_bar_redraw, 0);
    EXPECT_EQ(memcmp(before, mem_conventional + 0xB8000, sizeof before), 0);
    // Printed once: nothing more until the next LPRINT.
    sys_fix_clock_for_test(1000000 + 30000);
    scr_lprint_idle_check();
    EXPECT_EQ(printed(), 1);
    EXPECT_EQ(dev_lprint_page.checking.load(), 0);
}

TEST_F(LprintTest, IdleCheckStaysAwayWhileLprintRuns) {
    sys_fix_clock_for_test(5000);
    lprint("X", true);
    sys_fix_clock_for_test(50000);
    // With running set, the check leaves the page alone and never sets checking.
    dev_lprint_page.running.store(1);
    scr_lprint_idle_check();
    EXPECT_EQ(printed(), 0);
    EXPECT_EQ(dev_lprint_page.checking.load(), 0);
    dev_lprint_page.running.store(0);
    // The page waiting since "X" prints once; a second call finds nothing left.
    scr_lprint_print_pending();  // the exit sequence
    EXPECT_EQ(printed(), 1);
    scr_lprint_print_pending();
    EXPECT_EQ(printed(), 1);
}

TEST_F(LprintTest, LprintWaitsWhileThePageIsBeingChecked) {
    lprint("", false);
    // While checking is set, LPRINT waits: the writer has not finished after 150 ms and completes
    // only once checking is cleared.
    dev_lprint_page.checking.store(1);
    std::atomic<bool> done{false};
    std::thread writer([&done] {
        lprint("W", false);
        done.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(done.load());
    dev_lprint_page.checking.store(0);
    writer.join();
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(shows(1, 1, 'W'));
}

namespace {

TEST_F(LprintTest, ThePrinterPageCannotBeFreedByItsHandle) {
    // The housekeeping thread keeps writing through this handle; a program that
    // guessed it must not free the record under that thread.
    lprint("A", false);
    int32_t handle = scr_lprint_page_handle();
    ASSERT_LT(handle, 0);
    // Freeing the page through its handle raises error 5, and the record stays in use with its
    // text.
    img_free_handle(handle, 1);
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_TRUE(img_record(-handle)->in_use);
    EXPECT_TRUE(shows(1, 1, 'A'));
}

}  // namespace
