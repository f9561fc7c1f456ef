// A program that sounds BEEP, SOUND and PLAY under the statement protocol while the
// runtime's own housekeeping thread feeds OpenAL; RT_TEST_CASE picks what it does,
// RT_TEST_OUT receives how long each statement took. The test points OpenAL Soft at
// its wave back end and reads the WAV file that the exit sequence completes.
#include <string>

#include "core/clock.h"
#include "core/errors.h"
#include "core/program.h"
#include "core/strings.h"
#include "devices/play.h"
#include "devices/sound.h"
#include "tests/programs/test_program.h"

namespace {

// Runs one statement and reports its time in milliseconds as `name=ms`.
template <typename Statement>
void timed(const char* name, int32_t index, Statement statement) {
    rt_line_start(index * 10, index);
    int64_t start = sys_get_ticks_ms();
    RT_STATEMENT(index, statement());
    test_report(std::string(name) + "=" + std::to_string(sys_get_ticks_ms() - start));
}

// BEEP, then SOUND 440, 18.2, then a pause for the sound to play out.
void beep_then_sound() {
    timed("beep", 1, [] { basic_beep(); });
    timed("sound", 2, [] { basic_sound(440, 18.2); });
    timed("rest", 3, [] { sys_wait_seconds(0.8); });
    test_program_end();
}

// PLAY in the background returns at once while its notes play on; PLAY MF waits
// again.
void play_background_then_foreground() {
    timed("background", 1, [] { basic_play(bstr_new_from_cstr("MBT120L4O2AAAA")); });
    timed("foreground", 2, [] { basic_play(bstr_new_from_cstr("MFO2A")); });
    timed("rest", 3, [] { sys_wait_seconds(0.8); });
    test_program_end();
}

}  // namespace

void app_main(int32_t) {
    rt_program_enter();
    std::string which = test_case();
    if (which == "beep_sound") beep_then_sound();
    if (which == "play") play_background_then_foreground();
    test_idle();
}

void app_dispatch_trap(int32_t, int64_t) {}
