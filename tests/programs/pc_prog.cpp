// A program that uses the PC emulation and the desktop statements the way a compiled
// program does: the palette, retrace and keyboard ports, CALL ABSOLUTE of routines
// that stop the process, desktop captures and injected input. RT_TEST_CASE picks what
// it does; it reports through RT_TEST_OUT and waits for trigger files of the test.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/ports.h"
#include "core/program.h"
#include "core/strings.h"
#include "display/desktop.h"
#include "display/keyboard.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/lines.h"
#include "screen/screen_modes.h"
#include "tests/programs/test_program.h"

namespace {

void statement(int32_t index) {
    rt_line_start(index, index);
    plat_sleep_ms(1);
    rt_statement_check(index);
}

void call_routine(const std::vector<uint8_t>& code) {
    memcpy(mem_conventional + 0x20000, code.data(), code.size());
    basic_def_seg(0x2000, 1);
    RT_STATEMENT(3, basic_call_absolute(0, 0));
}

void dac_case() {
    RT_STATEMENT(3, basic_screen(13, 0, 0, 0, 0, 1));
    gfx_fill_rect_device(0, 0, 319, 199, 1);
    gfx_fill_rect_device(100, 100, 139, 139, 2);
    test_report("ready");
    test_wait_trigger("red");
    RT_STATEMENT(4, basic_out(0x3C8, 1));
    for (int v : {63, 0, 0}) RT_STATEMENT(5, basic_out(0x3C9, v));
    test_report("entry 1 written");
    test_wait_trigger("second");
    for (int v : {32, 16, 63}) RT_STATEMENT(6, basic_out(0x3C9, v));
    test_report("entry 2 written");
    test_idle();
}

void keys_case() {
    test_report("ready");
    // The key's release has reached the key routines once the ring holds it; the port
    // queue was filled by the same calls.
    for (;;) {
        int32_t event = kbd_pop_key_event();
        if (event == -'a') break;
        statement(7);
    }
    std::string codes;
    for (int i = 0; i < 3; ++i) codes += std::to_string(basic_inp(0x60)) + " ";
    test_report("port " + codes);
    test_idle();
}

void wait_case() {
    test_report("ready");
    RT_STATEMENT(8, basic_wait(0x3DA, 8, 0, 0));
    test_report("retrace");
    // An AND mask of 0 never matches: only the end of the program ends this wait.
    RT_STATEMENT(9, basic_wait(0x3DA, 0, 0, 0));
    test_report("wait returned");
    test_idle();
}

// Dumps an image as its width, height and pixels (native 32-bit words).
void dump(int32_t handle, const std::string& name) {
    const ImageRecord& image = *img_record(-handle);
    FILE* out = fopen(test_trigger_path(name).c_str(), "wb");
    if (!out) return;
    int32_t size[2] = {image.width, image.height};
    fwrite(size, sizeof size, 1, out);
    fwrite(image.pixels, 4, static_cast<size_t>(image.width) * image.height, out);
    fclose(out);
}

void capture_case() {
    // A graphics screen: no blinking cursor in the window, wherever it is.
    RT_STATEMENT(3, basic_screen(12, 0, 0, 0, 0, 1));
    test_report("ready");
    test_wait_trigger("drawn");
    struct Capture {
        int32_t x1, y1, x2, y2, given;
        const char* name;
    };
    for (Capture c :
         {Capture{-10, -10, 99, 49, 1, "corner.bin"}, Capture{900, 600, 999, 649, 1, "middle.bin"},
          Capture{0, 0, 0, 0, 0, "whole.bin"}}) {
        int32_t handle = sys_capture_desktop(c.x1, c.y1, c.x2, c.y2, c.given);
        if (handle < -1) {
            dump(handle, c.name);
            img_free_handle(handle, 1);
        }
    }
    int32_t empty = sys_capture_desktop(50, 10, 10, 50, 1);
    test_report("empty " + std::to_string(empty) + " error " +
                std::to_string(rt_get_pending_error()));
    error_state.pending.store(0);  // read here instead of reported in a box
    for (int i = 0; i < 100; ++i) {
        int32_t side = i % 2 ? 64 : 100 + i;
        int32_t handle = sys_capture_desktop(0, 0, side - 1, side / 2, 1);
        if (handle < -1) img_free_handle(handle, 1);
        statement(10);
    }
    test_report("captures done");
    test_wait_trigger("end");
    test_program_end();
}

void inject_case() {
    test_report("ready");
    test_wait_trigger("go");
    uint32_t mark = bstr_temp_mark();
    static const char keys[] = "aB\x01\x09\x00\x48\x00\x0F";
    BasicString* text = bstr_new_from_chars(keys, sizeof keys - 1);
    RT_STATEMENT(11, sys_inject_keystrokes(text));
    RT_STATEMENT(12, sys_inject_mouse_click(350, 250));
    bstr_free_temporaries(mark, 0);
    test_report("injected");
    test_idle();
}

// Clicks far beyond the screen's edges, in the order the test lists them.
void far_clicks_case() {
    test_report("ready");
    test_wait_trigger("go");
    static const int32_t kClicks[][2] = {{66000, 10}, {40000, 500}, {500, 66000}, {-40000, 300}};
    for (const auto& click : kClicks) RT_STATEMENT(13, sys_inject_mouse_click(click[0], click[1]));
    test_report("injected");
    test_idle();
}

}  // namespace

void app_main(int32_t) {
    rt_program_enter();
    std::string which = test_case();
    if (which == "dac") dac_case();
    if (which == "keys") keys_case();
    if (which == "wait") wait_case();
    if (which == "capture") capture_case();
    if (which == "inject") inject_case();
    if (which == "far_clicks") far_clicks_case();
    if (which == "unknown_opcode") call_routine({0x0F, 0x05});
    if (which == "zero_byte") {
        basic_def_seg(0, 1);
        basic_poke(0, 42);
        call_routine({0xB8, 0x34, 0x12, 0x00});
    }
    test_report("routine returned");
    test_program_end();
}
