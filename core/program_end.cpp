// Program end: END with its "Press any key to continue" wait, run-and-stop, the exit
// trap and the run reset.
//
// Relies on CLOSE of everything (devices/files.cpp), the destination page and text
// output (screen/), INKEY$ (display/keyboard.cpp) and the run-control words. The exit
// itself is the housekeeping thread's exit sequence (core/startup.cpp): END only
// asks for it and parks the program thread.
#include "core/program_end.h"

#include <cstdio>
#include <cstdlib>

#include "core/clock.h"
#include "core/errors.h"
#include "core/event_traps.h"
#include "core/math.h"
#include "core/run_control.h"
#include "core/startup.h"
#include "core/strings.h"
#include "devices/files.h"
#include "display/composer.h"
#include "display/keyboard.h"
#include "display/window.h"
#include "platform/platform.h"
#include "screen/fonts.h"
#include "screen/images.h"
#include "screen/palette.h"
#include "screen/screen_modes.h"
#include "screen/text_output.h"
#include "screen/viewports.h"

namespace {

// Reads INKEY$ once: true when it gave a key (the key string is released).
bool take_key() {
    BasicString* key = basic_inkey_str();
    bool got = key->length > 0;
    bstr_free(key);
    return got;
}

// The last text row of a page: its height on a text page, else its height over the
// height of its font.
int32_t last_text_row(const ImageRecord& page) {
    if (page.is_text) return page.height;
    int32_t font_rows = font_height_of(page.font);
    return font_rows > 0 ? page.height / font_rows : page.height;
}

}  // namespace

void basic_end() {
    if (run_control.in_render_scope.load() != 0) rt_raise_error(271);  // fatal
    file_close_all();
    // Requests that came while the program trapped them were the program's; taken
    // here, they cannot end the process in the middle of the key wait below.
    run_control.exit_request.store(0);
    run_control.exit_trapped.store(0);

    if (disp_screen_hidden.load() == 0) {
        img_set_dest(img_display_index.load());
        int32_t row = last_text_row(*img_dest);
        basic_view_print(row, row, 1);
        scr_print_string(bstr_empty, 1);
        scr_print_bytes(reinterpret_cast<const uint8_t*>(kEndPrompt), sizeof kEndPrompt - 1, false);
        // Keys typed before END do not answer the prompt, also those still held back
        // for room in the BIOS buffer: they are handed over first, then emptied.
        kbd_hand_over_held_keys();
        while (!rt_stopping() && take_key()) plat_sleep_ms(1);
        disp_auto_refresh.store(1);
        // A key press and the stop both wake the sleep: the prompt waits without
        // polling.
        kbd_begin_key_wait();
        for (;;) {
            int32_t seen = sys_wake_count();
            if (rt_stopping()) {
                kbd_end_key_wait();  // a parked thread reads no keys
                rt_park_program_thread();
            }
            if (take_key()) break;
            sys_sleep_unless_woken(seen, kSysWaitStepMs);
        }
        kbd_end_key_wait();
    } else if (rt_console_enabled) {
        fputs("\nPress enter to continue", stdout);
        fflush(stdout);
        getchar();
    }
    run_control.quit_requested.store(1);
    rt_park_program_thread();
}

void sys_run_program_and_stop(BasicString* command) {
    if (rt_error_pending()) return;
    // A command line, not a file name: its words keep their blanks and dots.
    char* line =
        file_normalize_command(command ? command->text : nullptr, command ? command->length : 0);
    bool started = line && plat_start_program(line);
    free(line);
    if (!started) {
        rt_raise_error(53);
        return;
    }
    run_control.quit_requested.store(1);
    rt_park_program_thread();
}

int32_t rt_take_exit_requests() {
    run_control.exit_trapped.store(1);
    return static_cast<int32_t>(run_control.exit_request.exchange(0));
}

void rt_reset_program_state() {
    for (int32_t slot = 1; slot <= 31; ++slot) {
        rt_key_slots[slot].head.handler.store(0);
        rt_key_slots[slot].head.state.store(RT_TRAP_OFF);
        rt_key_slots[slot].pending.store(0);
    }
    rt_key_busy.store(0);
    basic_screen(0, 0, 0, 0, 0, 1 | 4 | 8);
    basic_width(0, 80, 25, 1 | 2);
    pal_set_default_palette(*img_dest);
    img_dest->bg_color = 0;
    img_dest->fg_color = 7;
    num_reset_random_state();
}
