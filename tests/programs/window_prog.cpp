// A program that drives the window with hand-made frames pushed into the frame ring
// (manual display, so this thread is the only one composing); RT_TEST_CASE picks
// what it does. It waits for trigger files that the test creates in the directory of
// RT_TEST_OUT, and reports what it saw there.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/program.h"
#include "core/shell.h"
#include "core/strings.h"
#include "display/composer.h"
#include "display/display_control.h"
#include "display/window.h"
#include "display/window_hooks.h"
#include "platform/platform.h"
#include "screen/images.h"
#include "screen/screen_modes.h"
#include "tests/programs/test_program.h"

namespace {

void push_solid(int32_t width, int32_t height, uint32_t colour) {
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0xFF000000u | colour);
    disp_push_frame(width, height, pixels.data());
}

// 320 x 200 with a colour that tells each pixel's position.
void push_pattern() {
    std::vector<uint32_t> pixels(320 * 200);
    for (uint32_t y = 0; y < 200; ++y)
        for (uint32_t x = 0; x < 320; ++x)
            pixels[y * 320 + x] = 0xFF000040u | ((x & 0xFF) << 16) | ((y & 0xFF) << 8);
    disp_push_frame(320, 200, pixels.data());
}

// 640 x 400 green with a white first and a blue last column, as a 32-bit image that
// becomes the screen: the full-screen request composes a frame of the display page,
// so the picture must be the page itself.
void show_edged() {
    int32_t index = img_new(640, 400, IMG_MODE_32BIT);
    auto* pixels = reinterpret_cast<uint32_t*>(img_record(index)->pixels);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            pixels[y * 640 + x] = x == 0 ? 0xFFFFFFFFu : x == 639 ? 0xFF0000FFu : 0xFF00AA00u;
    basic_screen(-index, 0, 0, 0, 0, 1);
    disp_refresh_now();
}

void record_event(int32_t event, int32_t value1, int32_t value2) {
    test_report(std::to_string(event) + " " + std::to_string(value1) + " " +
                std::to_string(value2));
}

void wait_full_screen_mode(int32_t mode) {
    for (int i = 0; i < 5000 && disp_get_full_screen_mode() != mode; ++i) plat_sleep_ms(1);
}

// Waits until the display callback has taken the request posted last.
void wait_request_taken() {
    for (int i = 0; i < 5000 && disp_full_screen_request.load() != -1; ++i) plat_sleep_ms(1);
}

}  // namespace

void app_main(int32_t) {
    rt_program_enter();
    disp_auto_refresh.store(0);  // frames come from this thread only
    std::string which = test_case();
    if (which == "frame") {
        test_wait_trigger("go");
        push_pattern();
    } else if (which == "close_trap") {
        run_control.exit_trapped.store(1);
        push_solid(320, 200, 0x0000AA);
        test_report("ready");
        while ((run_control.exit_request.load() & 1) == 0) {
            rt_line_start(10, 1);
            plat_sleep_ms(1);
            rt_statement_check(1);
        }
        test_report("close recorded");
    } else if (which == "title") {
        push_solid(320, 200, 0x0000AA);
        test_report("ready");
        test_wait_trigger("go");
        disp_set_window_title("Regression Title", 16);
    } else if (which == "resize") {
        push_solid(640, 400, 0xAA0000);
        test_wait_trigger("go");  // once the window has the frame's size
        disp_set_resize_mode(1, 1);
        test_report("ready");
    } else if (which == "full") {
        show_edged();
        disp_request_full_screen(3, 0);
        wait_full_screen_mode(2);
        test_report("mode=" + std::to_string(disp_get_full_screen_mode()));
        test_wait_trigger("leave");
        disp_request_full_screen(1, 0);
        wait_full_screen_mode(0);
        test_report("mode=" + std::to_string(disp_get_full_screen_mode()));
    } else if (which == "hidden_full") {
        // Requests while hidden return at once; the window takes the last when shown.
        // The test lets the requests go once the window is off the screen.
        push_solid(320, 200, 0x0000AA);
        test_wait_trigger("go");  // once the window is up and drawn
        disp_hide_window();
        test_wait_trigger("hidden");
        disp_request_full_screen(0, 0);
        disp_request_full_screen(1, 0);
        test_report("first returned");
        disp_show_window();
        wait_request_taken();
        test_report("first mode=" + std::to_string(disp_get_full_screen_mode()));
        test_wait_trigger("again");
        disp_hide_window();
        test_wait_trigger("hidden again");
        disp_request_full_screen(1, 0);
        disp_request_full_screen(0, 0);
        test_report("second returned");
        disp_show_window();
        wait_full_screen_mode(1);
        test_report("second mode=" + std::to_string(disp_get_full_screen_mode()));
    } else if (which == "unmapped_full") {
        // Unmapped by another client, as a window manager does to minimise it.
        push_solid(320, 200, 0x0000AA);
        test_wait_trigger("unmapped");
        disp_request_full_screen(0, 0);
        disp_request_full_screen(1, 0);
        test_report("returned");
        test_wait_trigger("mapped");
        wait_request_taken();
        test_report("mode=" + std::to_string(disp_get_full_screen_mode()));
    } else if (which == "hidden_shell" || which == "hidden_shell_leave") {
        // SHELL leaves full screen around its child and takes back what the program
        // asked for last: with the window hidden it must not wait for the window to do
        // either. In the second case a request to leave, made while hidden, is the
        // program's last word and must hold once the window is shown.
        push_solid(320, 200, 0x0000AA);
        disp_request_full_screen(0, 0);
        wait_full_screen_mode(1);
        test_report("full mode=" + std::to_string(disp_get_full_screen_mode()));
        disp_hide_window();
        test_wait_trigger("hidden");
        if (which == "hidden_shell_leave") disp_request_full_screen(1, 0);
        uint32_t mark = bstr_temp_mark();
        basic_shell(bstr_new_from_chars("true", 4), 1);
        bstr_free_temporaries(mark, 0);
        test_report("shell returned");
        disp_show_window();
        wait_request_taken();
        test_report("shown mode=" + std::to_string(disp_get_full_screen_mode()));
    } else if (which == "frameless_full") {
        // No frame at all yet: hidden before anything was drawn, and the display is
        // manual, so nothing composes one. The window drawn again has nothing to draw
        // and takes no request: a second request must not wait for it.
        test_wait_trigger("go");  // once the window is up
        disp_hide_window();
        test_wait_trigger("hidden");
        disp_request_full_screen(1, 0);
        disp_show_window();
        test_wait_trigger("shown");  // once the window is on the screen again
        disp_request_full_screen(0, 0);
        test_report("returned");
        push_solid(320, 200, 0x0000AA);
        wait_full_screen_mode(1);
        test_report("mode=" + std::to_string(disp_get_full_screen_mode()));
    } else if (which == "pause") {
        push_solid(320, 200, 0x0000AA);
        test_wait_trigger("pause");
        run_control.pause_flag.store(1);
        push_solid(320, 200, 0xAA0000);
        test_report("pushed");
        test_wait_trigger("resume");
        run_control.pause_flag.store(0);
    } else if (which == "date") {
        char date[10];
        int32_t length = sys_date_text(date);
        test_report("date " + std::string(date, static_cast<size_t>(length)));
    } else if (which == "quiet") {
        // Nothing else makes frames here, so a window gone quiet has only the
        // housekeeping thread's wake-up to see these by.
        rt_window_event_observer = record_event;
        push_solid(320, 200, 0x0000AA);
        test_report("ready");
        test_wait_trigger("frame");
        push_solid(320, 200, 0xAA0000);
        test_wait_trigger("title");
        disp_set_window_title("Quiet Title", 11);
    } else if (which == "keys") {
        // Ctrl+Pause is Break: recorded for the program rather than ending it.
        run_control.exit_trapped.store(1);
        rt_window_event_observer = record_event;
        push_solid(320, 200, 0x0000AA);
    } else {
        push_solid(320, 200, 0x00AA00);
    }
    test_idle();
}
