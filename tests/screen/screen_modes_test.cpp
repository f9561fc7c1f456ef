// SCREEN, PCOPY and WIDTH: pages in video memory, rebuilds and page changes, text
// sizes and fonts, and the faults mended around freed pages and composer waits.
#include "screen/screen_modes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/errors.h"
#include "core/mem_blocks.h"
#include "core/memory.h"
#include "core/run_control.h"
#include "display/composer.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "tests/support/test_startup.h"

class ScreenModesTest : public ::testing::Test {
protected:
    void SetUp() override { rt_test_startup(); }
    void TearDown() override {
        run_control.threads_started.store(0);
        run_control.stop_threads.store(0);
        disp_auto_refresh.store(1);
        disp_compose_pause.store(0);
        rt_test_clear_errors();
    }

    static const ImageRecord& page(int n) { return *img_record(img_page_table[n]); }
    static uint8_t* video(size_t offset) { return mem_conventional + 0xB8000 + offset; }
};

TEST_F(ScreenModesTest, StartUpTextScreenLivesInVideoMemory) {
    ASSERT_EQ(img_page_count, 8);
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(page(n).pixels, video(n * 4096)) << n;
        EXPECT_EQ(page(n).flags & IMG_SCREEN_PAGE, IMG_SCREEN_PAGE);
        EXPECT_EQ(page(n).palette, page(0).palette);
    }
    EXPECT_EQ(page(0).width, 80);
    EXPECT_EQ(page(0).height, 25);
    EXPECT_EQ(page(0).font, 16);
    EXPECT_EQ(video(0)[0], 32);
    EXPECT_EQ(video(65534)[1], 7);
    EXPECT_EQ(img_dest, &page(0));
    EXPECT_EQ(img_display.load(), &page(0));
    EXPECT_EQ(scr_locate_grow_once, 1);
    basic_screen(0, 0, 0, 0, 0, 1);  // exactly SCREEN 0 keeps the LOCATE growth
    EXPECT_EQ(scr_locate_grow_once, 1);
    basic_screen(0, 0, 0, 0, 0, 1 | 4);
    EXPECT_EQ(scr_locate_grow_once, 0);
}

TEST_F(ScreenModesTest, RefusedModesAndPages) {
    struct Case {
        int32_t mode, active;
        uint32_t mask;
        int32_t error;
    };
    const Case cases[] = {{4, 0, 1, 5},    {3, 0, 1, 5},    {14, 0, 1, 5},   {0, -1, 4, 5},
                          {0, 1024, 4, 5}, {-1, 0, 1, 258}, {-50, 0, 1, 258}};
    for (const Case& c : cases) {
        rt_test_clear_errors();
        basic_screen(c.mode, 0, c.active, 0, 0, c.mask);
        EXPECT_EQ(rt_get_pending_error(), c.error) << c.mode << " " << c.active;
        EXPECT_EQ(img_record(img_page_table[0])->mode, 0);
    }
}

TEST_F(ScreenModesTest, SameModeRebuildsNothing) {
    basic_screen(9, 0, 0, 0, 0, 1);
    int32_t first = img_page_table[0];
    basic_screen(9, 0, 0, 0, 0, 1);
    EXPECT_EQ(img_page_table[0], first);
    basic_screen(9, 0, 1, 0, 0, 1 | 4);  // page 1 on demand, active and visual
    ASSERT_EQ(img_page_count, 2);
    EXPECT_EQ(img_page_table[0], first);
    EXPECT_EQ(img_dest_index, img_page_table[1]);
    EXPECT_EQ(img_source_index, img_page_table[1]);
    EXPECT_EQ(img_display_index.load(), img_page_table[1]);
    EXPECT_EQ(img_active_page, 1);
}

TEST_F(ScreenModesTest, Mode13LivesAtA0000) {
    mem_conventional[0xA0000 + 10] = 99;
    basic_screen(13, 0, 0, 0, 0, 1);
    EXPECT_EQ(page(0).pixels, mem_conventional + 0xA0000);
    EXPECT_EQ(mem_conventional[0xA0000 + 10], 0);
    EXPECT_EQ(page(0).width, 320);
}

TEST_F(ScreenModesTest, PageChangeCopiesTheGraphicsState) {
    basic_screen(12, 0, 0, 0, 0, 1);
    img_dest->view_x1 = 10;
    img_dest->fg_color = 3;
    basic_screen(12, 0, 2, 0, 0, 1 | 4);
    EXPECT_EQ(img_dest->view_x1, 10);
    EXPECT_EQ(img_dest->fg_color, 15u);  // the page-switch reset
}

TEST_F(ScreenModesTest, WidthOnTheTextScreen) {
    basic_width(0, 40, 0, 1);
    ASSERT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(page(0).width, 40);
    EXPECT_EQ(page(0).height, 25);
    EXPECT_EQ(page(0).font, 17);
    for (int n = 0; n < 8; ++n) EXPECT_EQ(page(n).pixels, video(n * 2048)) << n;
    EXPECT_EQ(scr_locate_grow_once, 0);

    basic_width(0, 80, 30, 3);
    EXPECT_EQ(page(0).width, 80);
    EXPECT_EQ(page(0).height, 30);
    EXPECT_EQ(page(0).font, 16);
    EXPECT_EQ(page(1).pixels, video(80 * 30 * 2));

    basic_width(0, 0, 30, 2);  // WIDTH , 30 from 80 x 25 too
    EXPECT_EQ(page(0).height, 30);
    int32_t first = img_page_table[0];
    basic_width(0, 80, 0, 1);  // same size and font: nothing
    EXPECT_EQ(img_page_table[0], first);
    basic_width(0, 0, 0, 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
}

TEST_F(ScreenModesTest, WidthPicksAFontOnGraphicsScreens) {
    basic_screen(12, 0, 0, 0, 0, 1);
    int32_t first = img_page_table[0];
    basic_width(0, 0, 60, 2);
    EXPECT_EQ(page(0).font, 8);
    EXPECT_EQ(img_page_table[0], first);
    EXPECT_EQ(page(0).width, 640);
    basic_width(0, 0, 30, 2);
    EXPECT_EQ(page(0).font, 16);
    basic_width(0, 0, 40, 2);
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(page(0).font, 16);
    rt_test_clear_errors();
    basic_width(0, 0, 50, 2);  // no font: SCREEN 0 with 50 rows
    EXPECT_EQ(page(0).mode, 0);
    EXPECT_EQ(page(0).width, 80);
    EXPECT_EQ(page(0).height, 50);
    EXPECT_EQ(page(0).font, 8);

    basic_screen(9, 0, 0, 0, 0, 1);
    basic_width(0, 80, 43, 3);
    EXPECT_EQ(page(0).font, 8);
    EXPECT_EQ(page(0).height, 350);
    EXPECT_EQ(page(0).coord_mode, 0);
    basic_screen(0, 0, 0, 0, 0, 1);  // 80 x 43 cells become 80 x 43 text with font 8
    EXPECT_EQ(page(0).height, 43);
    EXPECT_EQ(page(0).font, 8);
}

TEST_F(ScreenModesTest, WidthResizesAnAdoptedImageScreen) {
    int32_t handle = img_create(100, 50, 32, 1);
    basic_screen(handle, 0, 0, 0, 0, 1);
    EXPECT_EQ(img_page_table[0], -handle);
    EXPECT_EQ(scr_screen_is_image, 1);
    basic_width(0, 20, 10, 3);
    EXPECT_EQ(page(0).width, 160);
    EXPECT_EQ(page(0).height, 160);
    EXPECT_EQ(page(0).fg_color, 0xFFFFFFFFu);
    basic_screen(0, 0, 0, 0, 0, 1);
    EXPECT_TRUE(img_index_valid(-handle));  // lives on as an image
    EXPECT_EQ(img_record(-handle)->flags & IMG_SCREEN_PAGE, 0u);
    EXPECT_EQ(img_get_width(handle, 1), 160);
}

TEST_F(ScreenModesTest, WidthResizeEndsBlocksOverTheOldPixels) {
    // WIDTH gives an 8-bit or 32-bit image new pixel memory and frees the old: a
    // memory block made over the old pixels must die with them, and a new block
    // covers the new pixels.
    int32_t handle = img_create(64, 64, 256, 1);
    img_select_dest(handle);
    MemBlock old_block = mem_make_image_block(handle, 1);
    ASSERT_EQ(mem_is_block_valid(old_block), -1);
    basic_width(0, 2, 2, 3);  // 16 x 32 pixels with font 16
    ASSERT_EQ(rt_get_pending_error(), 0);
    const ImageRecord& image = *img_record(-handle);
    ASSERT_EQ(image.width, 16);
    EXPECT_EQ(mem_is_block_valid(old_block), 0);
    MemBlock new_block = mem_make_image_block(handle, 1);
    EXPECT_EQ(mem_is_block_valid(new_block), -1);
    EXPECT_EQ(new_block.offset, reinterpret_cast<uint64_t>(image.pixels));
    EXPECT_EQ(new_block.size, 16 * 32);
    img_select_dest(0);
}

TEST_F(ScreenModesTest, AdoptingAnotherPageOfTheScreenIsRefused) {
    basic_screen(-img_page_table[3], 0, 0, 0, 0, 1);
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(page(0).mode, 0);
}

TEST_F(ScreenModesTest, PcopyCopiesCells) {
    video(4096)[0] = 'Q';
    video(4096)[1] = 0x1E;
    basic_pcopy(1, 0);
    EXPECT_EQ(video(0)[0], 'Q');
    EXPECT_EQ(video(0)[1], 0x1E);

    int32_t two_bit = img_create(8, 8, 1, 1), four_bit = img_create(8, 8, 7, 1);
    img_record(-two_bit)->pixels[5] = 3;
    basic_pcopy(two_bit, four_bit);
    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(img_record(-four_bit)->pixels[5], 3);
    basic_pcopy(four_bit, two_bit);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    basic_pcopy(-3000, 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
}

TEST_F(ScreenModesTest, WidthForThePrinter) {
    basic_width(2, 100, 0, 1);
    EXPECT_EQ(dev_lprint_width, 100);
    for (int32_t columns : {0, 256}) {
        rt_test_clear_errors();
        basic_width(2, columns, 0, 1);
        EXPECT_EQ(rt_get_pending_error(), 5);
    }
    rt_test_clear_errors();
    basic_width(2, 80, 10, 3);
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(dev_lprint_width, 100);
}

// Sizes are bounded by the record's 16-bit fields.
TEST_F(ScreenModesTest, WidthRefusesSizesBeyondTheFields) {
    basic_width(0, 32768, 0, 1);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    int32_t handle = img_create(10, 10, 32, 1);
    img_select_dest(handle);
    basic_width(0, 5000, 0, 1);  // 40000 pixels
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(img_record(-handle)->width, 10);
}

// WIDTH used to free page 1 while it was the destination and the active page: the
// destination is re-read after the freeing, and a later SCREEN copies the graphics
// state from a page that exists.
TEST_F(ScreenModesTest, WidthFreeingTheActivePage) {
    basic_screen(9, 0, 1, 0, 0, 1 | 4);
    ASSERT_EQ(img_active_page, 1);
    int32_t freed = img_page_table[1];
    basic_width(0, 80, 43, 3);
    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_FALSE(img_index_valid(freed));
    EXPECT_EQ(img_page_table[1], 0);
    EXPECT_EQ(img_dest_index, img_page_table[0]);
    EXPECT_EQ(img_display_index.load(), img_page_table[0]);
    EXPECT_EQ(page(0).font, 8);
    EXPECT_EQ(img_active_page, 0);
    basic_screen(9, 0, 2, 0, 0, 1 | 4);
    EXPECT_EQ(img_dest->view_x2, 639);
    EXPECT_EQ(img_dest->view_y2, 349);
}

// The composer hand-shake: with nobody answering, the wait ends when automatic
// display goes off or the threads are being stopped, instead of hanging.
TEST_F(ScreenModesTest, ComposerWaitEnds) {
    run_control.threads_started.store(1);
    struct Case {
        void (*end_wait)();
    };
    const Case cases[] = {{[] { disp_auto_refresh.store(0); }},
                          {[] { run_control.stop_threads.store(1); }}};
    int32_t mode = 12;
    for (const Case& c : cases) {
        disp_auto_refresh.store(1);
        run_control.stop_threads.store(0);
        std::thread ender([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            c.end_wait();
        });
        basic_screen(mode, 0, 0, 0, 0, 1);
        ender.join();
        EXPECT_EQ(page(0).mode, mode);
        EXPECT_EQ(disp_compose_pause.load(), 0);
        mode = 9;
    }
}

// The composer's side of the hand-shake as a pass of the housekeeping thread runs it.
TEST_F(ScreenModesTest, ComposerAnswersTheHandshake) {
    run_control.threads_started.store(1);
    std::atomic<bool> done{false};
    std::thread composer([&] {
        while (!done.load()) {
            disp_compose_frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    basic_screen(12, 0, 0, 0, 0, 1);
    done.store(true);
    composer.join();
    EXPECT_EQ(page(0).mode, 12);
    EXPECT_EQ(disp_compose_pause.load(), 0);
    // SCREEN leaves the previous frame invalid until the composer has built a whole
    // frame of the new screen.
    if (disp_previous_frame_valid.load() != 0) {
        int32_t newest = disp_frame_newest.load();
        ASSERT_NE(newest, 0);
        EXPECT_EQ(disp_frame_ring[newest].width, 640);
        EXPECT_EQ(disp_frame_ring[newest].height, 480);
    }
    disp_clear_frame_ring();
}
