// The INPUT line editor under random keystrokes: no crash, no memory fault, and what
// it stores in a floating target can be read as a number of the target's type
// (finite, a single within the single range).
//
// Input: a selector byte (the target types), then up to 14 keys that wait in the BIOS
// keyboard buffer; Enter ends the line after them.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/errors.h"
#include "core/number_scan.h"
#include "core/strings.h"
#include "display/composer.h"
#include "display/input_editor.h"
#include "display/keyboard.h"
#include "fuzz/fuzz_input.h"
#include "screen/viewports.h"
#include "tests/support/test_startup.h"

namespace {

constexpr TypeWord kTargets[] = {TYPE_SINGLE, TYPE_FLOAT | 64,    16,          TYPE_UNSIGNED | 8,
                                 64,          TYPE_UNSIGNED | 64, TYPE_STRING, TYPE_FLOAT | 256};
constexpr size_t kMostKeys = 14;  // the buffer holds 15 keys: these and Enter

void tap(int32_t code) {
    std::lock_guard<std::mutex> hold(kbd_lock);
    kbd_code_down(code);
    kbd_code_up(code);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rt_test_startup();
    disp_auto_refresh.store(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMostKeys + 1) return 0;
    uint8_t selector = data[0];
    uint32_t mark = bstr_temp_mark();
    kbd_reset_queues();
    basic_cls(0, 0, 0);
    // Two targets: the selector's low and high nibble choose their types.
    alignas(16) uint8_t storage[3][32] = {};
    BasicString* text = bstr_new(0, 0);
    for (int32_t k = 1; k <= 2; ++k) {
        TypeWord type = kTargets[(selector >> (4 * (k - 1))) & 7];
        input_targets.type[k] = type;
        input_targets.address[k] = (type & TYPE_STRING) ? static_cast<void*>(text) : storage[k];
    }
    bool line_input = selector & 0x08;
    if (line_input) {
        input_targets.type[1] = TYPE_LINE_INPUT_STRING;
        input_targets.address[1] = text;
    }
    // No NUL (not a key of its own) and no bell (a quarter-second sound each).
    for (size_t i = 1; i < size; ++i) tap(data[i] == 0 || data[i] == 7 ? ' ' : data[i]);
    tap(13);
    basic_input(line_input ? 1 : 2, 1);
    fuzz_check(!rt_error_pending(), "INPUT raised an error");
    for (int32_t k = 1; k <= 2 && !line_input; ++k) {
        TypeWord type = input_targets.type[k];
        if (type == TYPE_SINGLE) {
            float value;
            memcpy(&value, storage[k], sizeof value);
            fuzz_check(std::isfinite(value), "a single target holds no finite number");
        } else if (type == (TYPE_FLOAT | 64)) {
            double value;
            memcpy(&value, storage[k], sizeof value);
            fuzz_check(std::isfinite(value), "a double target holds no finite number");
        }
    }
    bstr_free(text);
    bstr_free_temporaries(mark, 0);
    kbd_reset_queues();
    return 0;
}
