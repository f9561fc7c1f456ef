// Runtime statements that the regression program calls and that are still being built
// on other branches (END and CLOSE with the file statements, INPUT$, BEEP, PSET,
// CIRCLE and PAINT). They are declared weak here, in this one place, so the program
// links while they are missing; each call goes to the runtime's routine as soon as it
// exists. This file goes away once they are all in the runtime.
#pragma once

#include <cstdint>

#include "core/errors.h"
#include "core/run_control.h"
#include "core/startup.h"
#include "core/strings.h"
#include "display/keyboard.h"
#include "platform/platform.h"

[[gnu::weak]] void basic_close(int32_t number, int32_t number_given);
[[gnu::weak]] void basic_end();
[[gnu::weak]] BasicString* basic_input_str(int32_t count, int32_t file_number, int32_t file_given);
[[gnu::weak]] void basic_beep();
[[gnu::weak]] void basic_pset(float x, float y, uint32_t colour, uint32_t given);
[[gnu::weak]] void basic_circle(double x, double y, double radius, uint32_t colour, double start,
                                double end, double aspect, uint32_t given);
[[gnu::weak]] void basic_paint(float x, float y, uint32_t colour, uint32_t border,
                               BasicString* background, uint32_t given);

namespace awaited {

inline void close_all() {
    if (basic_close) basic_close(0, 0);
}

// Without END's key wait the program ends in order at once.
[[noreturn]] inline void end() {
    if (basic_end) basic_end();
    run_control.quit_requested.store(1);
    rt_park_program_thread();
}

// Without INPUT$ one key is waited for through INKEY$ under the event check.
inline BasicString* input_str(int32_t count) {
    if (basic_input_str) return basic_input_str(count, 0, 0);
    for (;;) {
        BasicString* key = basic_inkey_str();
        if (key->length > 0 || rt_error_pending()) return key;
        plat_sleep_ms(5);
        rt_check_events(0);
    }
}

inline void beep() {
    if (basic_beep) basic_beep();
}
inline void pset(float x, float y, uint32_t colour, uint32_t given) {
    if (basic_pset) basic_pset(x, y, colour, given);
}
inline void circle(double x, double y, double radius, uint32_t colour, double start, double end,
                   double aspect, uint32_t given) {
    if (basic_circle) basic_circle(x, y, radius, colour, start, end, aspect, given);
}
inline void paint(float x, float y, uint32_t colour, uint32_t border, BasicString* background,
                  uint32_t given) {
    if (basic_paint) basic_paint(x, y, colour, border, background, given);
}

}  // namespace awaited
