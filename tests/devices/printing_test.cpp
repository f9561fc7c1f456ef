// Printing through the page-file printer: pages written to a private folder as PNG
// files and read back pixel for pixel. Also the printer that is not there (a CUPS
// server on a dead socket) and the row conversion for raster printers.
#include "devices/printing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/rounding.h"
#include "display/composer.h"
#include "platform/platform.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/lprint.h"
#include "screen/text_output.h"
#include "tests/support/print_pages.h"
#include "tests/support/test_startup.h"

namespace {

// Paper colour of a printed page, as RGB with no alpha byte.
constexpr uint32_t kWhite = 0xFFFFFF;

// Sends the bytes of `text` to the line-printer page; `newline` is passed through as given.
void lprint(const std::string& text, bool newline) {
    dev_lprint_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), newline);
}

// The source pixel that destination pixel `k` of `dest_size` samples when a side of
// `source_size` pixels is stretched over it: the destination's ends sample just
// inside the source's outer edges.
int sample(int k, int source_size, int dest_size) {
    // The ends sit 0.000001 inside -0.5 and size-0.5, so rounding stays in 0..source_size-1. For
    // 640 over 480 the step is 639.999998/479, about 1.33612; k=0 gives -0.499999, which rounds to
    // 0, and k=479 gives 639.499999, which rounds to 639.
    double first = -0.499999, last = source_size - 1 + 0.499999;
    return num_round_double_to_long(first + k * ((last - first) / (dest_size - 1)));
}

bool lprint_page_is_paper() {
    // The record is found through the negated handle, as with img_create handles below. This is
    // true only when every pixel still holds 15, which these tests take as the blank line-printer
    // page.
    const ImageRecord& page = *img_record(-scr_lprint_page_handle());
    for (size_t i = 0; i < static_cast<size_t>(page.width) * page.height; ++i)
        if (page.pixels[i] != 15) return false;
    return true;
}

class PrintingTest : public ::testing::Test {
protected:
    // Every test expects a 480x660 page unless it calls use_folder again.
    void SetUp() override { use_folder("480x660"); }
    // Waiting for idle comes first, so a page still being printed is not written after the folder
    // is gone. CUPS_SERVER is then unset and the environment read again, so a printer chosen by
    // one test does not carry into the next.
    void TearDown() override {
        dev_print_wait_idle();
        sys_fix_clock_for_test(-1);
        rt_test_clear_errors();
        folder.reset();
        unsetenv("CUPS_SERVER");
        plat_printer_read_environment();
    }
    // A fresh page folder with this page size, read as start-up reads it.
    void use_folder(const std::string& size) {
        folder.reset();
        folder = std::make_unique<PrintFolder>(size);
        rt_test_startup();
    }
    // A failed read is recorded as a test failure but still returns the default page, so the test
    // goes on.
    PrintedPage page(int n) {
        PrintedPage printed;
        EXPECT_TRUE(folder->read(n, &printed)) << "page " << n;
        return printed;
    }
    std::unique_ptr<PrintFolder> folder;
};

TEST_F(PrintingTest, TextScreenIsStretchedOverThePage) {
    // "X" in cell (1, 1) leaves the cursor in cell (1, 2); cell (1, 3) holds a
    // blinking "X", which a printed page shows.
    scr_print_bytes(reinterpret_cast<const uint8_t*>("X"), 1, false);
    ImageRecord& screen = *img_record(img_page_table[0]);
    // Each cell takes two bytes, the character and then its attribute, so bytes 4 and 5 are the
    // third cell; 0x87 sets the blink bit over colour 7.
    screen.pixels[4] = 'X';
    screen.pixels[5] = 0x87;
    int32_t width = 0, height = 0;
    // 640x400 is 80 columns of 8 pixels by 25 rows of 16 pixels.
    ASSERT_TRUE(disp_text_page_pixel_size(screen, &width, &height));
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 400);
    std::vector<uint32_t> rendering(static_cast<size_t>(width) * height);
    ASSERT_TRUE(disp_render_text_page(screen, rendering.data()));

    dev_print_image(0);
    EXPECT_EQ(rt_get_pending_error(), 0);
    ASSERT_EQ(folder->names(), std::vector<std::string>({"page-000001.png"}));
    PrintedPage printed = page(1);
    ASSERT_EQ(printed.width, 480);
    ASSERT_EQ(printed.height, 660);
    int mismatches = 0, first_cell_ink = 0, blinking_cell_ink = 0;
    for (int y = 0; y < 660; ++y)
        for (int x = 0; x < 480; ++x) {
            // Each page pixel maps back to one screen pixel on each axis, for example x=479 to
            // column 639 and y=659 to row 399.
            int column = sample(x, 640, 480), row = sample(y, 400, 660);
            // The top byte is masked off because the printed page has no alpha.
            uint32_t want = rendering[static_cast<size_t>(row) * 640 + column] & 0xFFFFFF;
            uint32_t got = printed.at(x, y);
            if (got != want) ++mismatches;
            if (got == 0) continue;
            EXPECT_EQ(got, 0xAAAAAAu) << x << "," << y;
            // Cell (1, 1) covers columns 0..5 and rows 0..26 of the page.
            if (x <= 5 && y <= 26)
                ++first_cell_ink;
            else if (column / 8 == 2 && row < 16)
                ++blinking_cell_ink;
            else
                ADD_FAILURE() << "ink at " << x << "," << y;
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(first_cell_ink, 10);
    EXPECT_GT(blinking_cell_ink, 10);
}

TEST_F(PrintingTest, FormFeedPrintsTheLprintPageAtOnce) {
    lprint("HI", true);
    lprint("\x0C", true);
    // Printed by the program thread itself: the page is there without waiting.
    ASSERT_EQ(folder->page_count(), 1);
    PrintedPage printed = page(1);
    bool ink_h = false, ink_i = false;
    for (int y = 0; y < printed.height; ++y)
        for (int x = 0; x < printed.width; ++x) {
            uint32_t pixel = printed.at(x, y);
            if (pixel == kWhite) continue;
            EXPECT_EQ(pixel, 0u) << x << "," << y;
            EXPECT_TRUE(x <= 11 && y <= 10) << x << "," << y;
            if (x <= 5) ink_h = true;
            if (x >= 6) ink_i = true;
        }
    EXPECT_TRUE(ink_h);
    EXPECT_TRUE(ink_i);
    // After the form feed prints it, the line-printer page is blank again.
    EXPECT_TRUE(lprint_page_is_paper());
}

TEST_F(PrintingTest, ImagePrintsWithoutBlending) {
    int32_t image = img_create(2, 1, IMG_MODE_32BIT, 1);
    auto* words = reinterpret_cast<uint32_t*>(img_record(-image)->pixels);
    // The alpha byte is dropped, not blended with white, so this pixel still prints pure red.
    words[0] = 0x00FF0000;  // alpha 0 prints all the same
    words[1] = 0xFF0000FF;
    dev_print_image(image);
    EXPECT_EQ(rt_get_pending_error(), 0);
    PrintedPage printed = page(1);
    ASSERT_EQ(printed.width, 480);
    int wrong = 0;
    for (int y = 0; y < printed.height; ++y)
        for (int x = 0; x < printed.width; ++x)
            if (printed.at(x, y) != (x < 240 ? 0xFF0000u : 0x0000FFu)) ++wrong;
    EXPECT_EQ(wrong, 0);
}

TEST_F(PrintingTest, FreedImageHandleRaises258AndPrintsNothing) {
    int32_t image = img_create(4, 4, IMG_MODE_32BIT, 1);
    img_free_handle(image, 1);
    dev_print_image(image);
    EXPECT_EQ(rt_get_pending_error(), 258);
    // Waiting for idle makes sure no print started in the background before the folder is counted.
    dev_print_wait_idle();
    EXPECT_EQ(folder->page_count(), 0);
}

TEST_F(PrintingTest, IdlePrintWhileAnErrorIsPendingLeavesPageZeroAndTheError) {
    sys_fix_clock_for_test(1000000);
    lprint("IDLE", true);
    rt_raise_error(5);
    // 4000 bytes is the 80x25 text screen at two bytes per cell, kept to show the idle print
    // leaves the screen alone.
    std::vector<uint8_t> screen(mem_conventional + 0xB8000, mem_conventional + 0xB8000 + 4000);
    int32_t records = img_count;
    sys_fix_clock_for_test(1000000 + 10000);
    // The idle check runs on a thread other than the program's, as the idle timer would, and the
    // clock has moved past the fixed start.
    std::thread([] { scr_lprint_idle_check(); }).join();
    dev_print_wait_idle();
    EXPECT_EQ(folder->page_count(), 1);
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(std::vector<uint8_t>(mem_conventional + 0xB8000, mem_conventional + 0xB8000 + 4000),
              screen);
    // No image record is left behind by the idle print.
    EXPECT_EQ(img_count, records);
    EXPECT_TRUE(lprint_page_is_paper());
    PrintedPage printed = page(1);
    bool ink = false;  // the I in the first cell
    for (int y = 0; y <= 10; ++y)
        for (int x = 0; x <= 5; ++x) ink = ink || printed.at(x, y) == 0;
    EXPECT_TRUE(ink);
}

TEST_F(PrintingTest, TestPage) {
    dev_print_test_page();
    PrintedPage printed = page(1);
    ASSERT_EQ(printed.width, 480);
    ASSERT_EQ(printed.height, 660);
    EXPECT_EQ(printed.at(100, 300), 0xFF002Cu);
    EXPECT_EQ(printed.at(0, 300), 0x00FFFFu);
    EXPECT_EQ(printed.at(478, 300), 0xFF00FFu);
    EXPECT_EQ(printed.at(100, 658), 0x0000FFu);
    EXPECT_EQ(printed.at(100, 200), 0xFF00C8u);
    // Below the ruler, the last column is paper.
    for (int y = 16; y < 660; ++y) ASSERT_EQ(printed.at(479, y), kWhite) << y;
    // The bottom row is paper all the way across.
    for (int x = 0; x < 480; ++x) ASSERT_EQ(printed.at(x, 659), kWhite) << x;
    // The ruler's first digit over the top left, black on white.
    bool ink = false;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) ink = ink || printed.at(x, y) == 0;
    EXPECT_TRUE(ink);
}

TEST_F(PrintingTest, PagesTakeTheNextFreeNumberAndLeaveNoTemporaries) {
    // A file already holding the first page name, with text that is not a PNG, must be skipped,
    // not overwritten.
    FILE* earlier = fopen((folder->path() + "/page-000001.png").c_str(), "w");
    ASSERT_NE(earlier, nullptr);
    fputs("kept", earlier);
    fclose(earlier);
    int32_t image = img_create(2, 2, IMG_MODE_8BIT, 1);
    dev_print_image(image);
    dev_print_image(image);
    // The exact list also shows that no temporary file is left in the folder.
    EXPECT_EQ(folder->names(),
              std::vector<std::string>({"page-000001.png", "page-000002.png", "page-000003.png"}));
    PrintedPage kept;
    // The kept file is still the text written above, so it does not read as a page.
    EXPECT_FALSE(folder->read(1, &kept));
    EXPECT_EQ(page(3).width, 480);
}

TEST_F(PrintingTest, SidesBeyondTheRecordLimitPrintAtALowerResolution) {
    use_folder("40000x100");
    int32_t image = img_create(2, 1, IMG_MODE_32BIT, 1);
    dev_print_image(image);
    PrintedPage printed = page(1);
    // Both sides are halved, keeping the 400:1 shape of the page.
    EXPECT_EQ(printed.width, 20000);
    EXPECT_EQ(printed.height, 50);
}

TEST_F(PrintingTest, WithoutAPrinterNothingIsPrintedAndNoErrorRaised) {
    std::string dead = folder->path() + "/no-server.sock";
    // Without the page folder setting, printing goes to the CUPS server named here, whose socket
    // was never created.
    unsetenv("RT_PRINT_DIR");
    setenv("CUPS_SERVER", dead.c_str(), 1);
    plat_printer_read_environment();
    lprint("LOST", true);
    lprint("\x0C", true);
    int32_t image = img_create(2, 1, IMG_MODE_32BIT, 1);
    dev_print_image(image);
    dev_print_test_page();
    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_TRUE(lprint_page_is_paper());
    // The form feed dropped the line-printer page rather than keeping it for later.
    EXPECT_EQ(dev_lprint_page.has_content.load(), 0);
    EXPECT_EQ(folder->page_count(), 0);
}

TEST(PrinterRows, BgraWordsBecomeRgbBytes) {
    const uint32_t row[] = {0xFF102030, 0x00A0B0C0, 0x80FFFFFF, 0};
    uint8_t rgb[12];
    // The 0xEE fill shows which bytes the conversion wrote.
    memset(rgb, 0xEE, sizeof rgb);
    plat_print_rgb_row(row, 3, rgb);
    // Each word gives its bytes 2, 1 and 0 in that order, and the alpha byte is dropped. Only 3 of
    // the 4 words are converted, so the last 3 bytes keep 0xEE.
    const uint8_t want[12] = {0x10, 0x20, 0x30, 0xA0, 0xB0, 0xC0,
                              0xFF, 0xFF, 0xFF, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(memcmp(rgb, want, sizeof want), 0);
}

}  // namespace
