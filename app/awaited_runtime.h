// Runtime statements that the regression program calls and that are still being built
// on other branches (END and CLOSE with the file statements, INPUT$, BEEP). They are declared weak
// here, in this one place, so the program links while they are missing; each call goes to the
// runtime's routine as soon as it exists. This file goes away once they are all in the runtime.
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
}  // namespace awaited
