// PRINT USING under random masks and items through every front end: no crash, no
// hang, no memory fault, and without an overflow mark or an error every numeric field
// is exactly as long as its mask field (literals copy one for one, so the text of
// one item is as long as the part of the mask it used).
//
// Input: a selector byte (front end, or a string item), 10 value bytes, then the mask.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/print_using.h"
#include "core/strings.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/test_startup.h"

namespace {

int32_t print_one(uint8_t selector, const uint8_t* raw, BasicString* mask, int32_t start,
                  BasicString* output) {
    switch (selector % 6) {
        case 0: {
            float v;
            memcpy(&v, raw, 4);
            return basic_print_using_single(mask, v, start, output);
        }
        case 1: {
            double v;
            memcpy(&v, raw, 8);
            return basic_print_using_double(mask, v, start, output);
        }
        case 2:
            return basic_print_using_extended(mask, extended_from(raw), start, output);
        case 3: {
            int64_t v;
            memcpy(&v, raw, 8);
            return basic_print_using_int64(mask, v, start, output);
        }
        case 4: {
            uint64_t v;
            memcpy(&v, raw, 8);
            return basic_print_using_uint64(mask, v, start, output);
        }
        default: {
            BasicString* item =
                bstr_new_from_chars(reinterpret_cast<const char*>(raw), raw[0] % 11);
            return basic_print_using(mask, start, output, item);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rt_test_startup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 11 || size > 65536) return 0;
    uint8_t selector = data[0];
    const uint8_t* raw = data + 1;
    const char* mask_text = reinterpret_cast<const char*>(data + 11);
    int32_t mask_length = static_cast<int32_t>(size - 11);
    uint32_t mark = bstr_temp_mark();
    BasicString* mask = bstr_new_from_chars(mask_text, mask_length);

    // One item from the start: the length property.
    BasicString* output = bstr_new(0, 0);
    int32_t next = print_one(selector, raw, mask, 0, output);
    bool numeric = selector % 6 != 5;
    if (numeric && !rt_error_pending() && !memchr(mask_text, '_', mask_length) &&
        !memchr(output->text, '%', output->length)) {
        int32_t used = next == 0 ? mask_length : next;
        if (output->length != used) {
            fprintf(stderr, "output of %d bytes for %d mask bytes\n", output->length, used);
            abort();
        }
    }
    rt_test_clear_errors();

    // Several items continuing through the mask, each from the returned position.
    BasicString* continued = bstr_new(0, 0);
    int32_t position = 0;
    for (int item = 0; item < 4 && !rt_error_pending(); ++item)
        position = print_one(static_cast<uint8_t>(selector + item), raw, mask, position, continued);
    rt_test_clear_errors();

    bstr_free(output);
    bstr_free(continued);
    bstr_free_temporaries(mark, 0);
    return 0;
}
