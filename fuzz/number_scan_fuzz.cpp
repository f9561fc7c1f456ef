// VAL and READ under random texts: no crash, no hang, no memory fault; READ walks the
// DATA text forward (or stops with an error), and what it accepts lies in the
// target's range.
//
// Input: a selector byte (the target types to read), then the text.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/number_scan.h"
#include "core/strings.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/test_startup.h"

namespace {

constexpr TypeWord kTargets[] = {TYPE_SINGLE, TYPE_FLOAT | 64,    TYPE_FLOAT | 256,
                                 16,          TYPE_UNSIGNED | 16, 8,
                                 32,          TYPE_UNSIGNED | 63};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rt_test_startup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    uint8_t selector = data[0];
    const uint8_t* text = data + 1;
    int32_t length = static_cast<int32_t>(size - 1);
    uint32_t mark = bstr_temp_mark();

    basic_val(bstr_new_from_chars(reinterpret_cast<const char*>(text), length));
    rt_test_clear_errors();

    // READ every item in turn into a target chosen by the selector.
    BasicString* variable = bstr_new(0, 0);
    int32_t position = 0;
    for (int32_t item = 0; position < length; ++item) {
        int32_t before = position;
        int32_t kind = (selector + item) % 11;
        if (kind < 8) {
            TypeWord type = kTargets[kind];
            long double v = basic_read_num(text, &position, length, type);
            if (!rt_error_pending()) {
                if (type == TYPE_SINGLE) fuzz_check(fabsl(v) <= FLT_MAX, "single out of range");
                if (type == 16) fuzz_check(v >= -32768 && v <= 32767, "16-bit out of range");
                if (type == (TYPE_UNSIGNED | 16))
                    fuzz_check(v >= 0 && v <= 65535, "unsigned out of range");
            }
        } else if (kind == 8) {
            basic_read_int64(text, &position, length);
        } else if (kind == 9) {
            uint64_t v = basic_read_uint64(text, &position, length);
            (void)v;
        } else {
            basic_read_str(text, &position, length, variable);
        }
        if (rt_error_pending()) {
            fuzz_check(position == before, "position moved by a failed READ");
            break;
        }
        fuzz_check(position > before && position <= length, "READ did not advance");
    }
    rt_test_clear_errors();

    // The lenient grammar (INPUT # fields) over the same bytes.
    num_scan_start();
    for (int32_t i = 0; i < length; ++i)
        if (num_scan_feed(text[i], 1) != NUM_FEED_TAKEN) break;
    num_scan_finish();
    num_scan_to_float();
    num_scan_to_int64();
    num_scan_to_uint64();

    bstr_free(variable);
    bstr_free_temporaries(mark, 0);
    return 0;
}
