// A program whose window shows what the frame composer makes of its screen pages:
// the text screen with a character written into its first cell, and a SCREEN 13
// picture whose palette changes. RT_TEST_CASE picks the case; it waits for trigger
// files that the test creates in the directory of RT_TEST_OUT and reports there.
#include <unistd.h>

#include <string>

#include "core/clock.h"
#include "core/program.h"
#include "display/composer.h"
#include "display/display_control.h"
#include "platform/platform.h"
#include "screen/images.h"
#include "screen/palette.h"
#include "screen/screen_modes.h"
#include "tests/programs/test_program.h"

namespace {

// Writes a cell of the display page as PRINT would leave it.
void put_cell(int column, int row, uint8_t character, uint8_t attribute) {
    ImageRecord& page = *img_display.load();
    uint8_t* cell = page.pixels + (row * page.width + column) * 2;
    cell[0] = character;
    cell[1] = attribute;
}

}  // namespace

// This program arms no trap, so its trap dispatch has nothing to run.
void app_dispatch_trap(int32_t, int64_t) {}

void app_main(int32_t) {
    rt_program_enter();
    std::string which = test_case();
    if (which == "text") {
        // Nothing composed until the test has seen the window's creation size.
        disp_auto_refresh.store(0);
        test_report("ready");
        test_wait_trigger("go");
        disp_enable_auto_refresh();
        test_wait_trigger("print");
        basic_color(14, 1, 0, 3);
        // COLOR 14,1 : PRINT "A" leaves the character with attribute &H1E in the
        // first cell.
        put_cell(0, 0, 'A', static_cast<uint8_t>(img_dest->fg_color | img_dest->bg_color << 4));
        test_report("printed");
    } else if (which == "mode13") {
        basic_screen(13, 0, 0, 0, 0, 1);
        gfx_plot_pixel_unclipped(10, 20, 4);  // PSET (10, 20), 4
        test_report("ready");
        test_wait_trigger("palette");
        basic_palette(4, 63, 3);
        test_report("changed");
    } else if (which == "still_text" || which == "still_text_no_cursor") {
        // A still text screen; the cursor blinks, as an idle program's does, unless
        // the program hid it.
        for (int column = 0; column < 80; ++column) put_cell(column, 0, 'A' + column % 26, 0x1E);
        img_display.load()->cursor_shown = which == "still_text" ? 1 : 0;
    } else if (which == "still13") {
        basic_screen(13, 0, 0, 0, 0, 1);
        for (int x = 0; x < 320; ++x) gfx_plot_pixel_unclipped(x, 100, x & 255);
    } else if (which == "sleep_text" || which == "sleep32") {
        // A still picture and then SLEEP: the text screen as it starts, or a 1920 x
        // 1080 32-bit page with a gradient that becomes the screen.
        if (which == "sleep32") {
            int32_t index = img_new(1920, 1080, IMG_MODE_32BIT);
            auto* pixels = reinterpret_cast<uint32_t*>(img_record(index)->pixels);
            for (uint32_t y = 0; y < 1080; ++y)
                for (uint32_t x = 0; x < 1920; ++x)
                    pixels[y * 1920 + x] = 0xFF000000u | ((x & 0xFF) << 16) | ((y & 0xFF) << 8);
            basic_screen(-index, 0, 0, 0, 0, 1);
        }
        for (;;) {
            rt_line_start(10, 3);
            basic_sleep(0, 0);
            rt_statement_check(3);
        }
    }
    test_idle();
}
