// DRAW under random command strings and random variables: no crash, no hang, no
// memory fault; no string is made while a DRAW runs; a DRAW that fails leaves the
// last point where it was.
//
// Input: a selector byte (the image: a 320 x 200 palette screen, a small 32-bit
// image, or the palette screen under a window), 256 bytes that fill the low part of
// the DS segment (so that "=" references and X strings find numbers, descriptors and
// texts there), then the command string. The fan-out of X strings that fit those
// 256 bytes stays within a few million commands.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "core/strings.h"
#include "fuzz/fuzz_input.h"
#include "screen/draw.h"
#include "screen/images.h"
#include "screen/screen_modes.h"
#include "screen/viewports.h"
#include "tests/support/draw_start.h"
#include "tests/support/test_startup.h"

namespace {

constexpr size_t kDataBytes = 256;

int32_t image32 = 0;  // a 40 x 30 32-bit image

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rt_test_startup();
    basic_screen(13, 0, 0, 0, 0, 1);
    image32 = img_new(40, 30, IMG_MODE_32BIT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 + kDataBytes || size > 4096) return 0;
    const uint8_t selector = data[0];
    uint8_t* ds = mem_conventional + BSTR_DS_SEGMENT * 16;
    uint8_t saved[kDataBytes];
    memcpy(saved, ds, kDataBytes);
    memcpy(ds, data + 1, kDataBytes);
    const uint8_t* text = data + 1 + kDataBytes;
    const auto length = static_cast<int32_t>(size - 1 - kDataBytes);
    uint32_t mark = bstr_temp_mark();

    draw_start(selector, image32);
    BasicString* commands = bstr_new_from_chars(reinterpret_cast<const char*>(text), length);
    const float last_x = img_dest->last_x, last_y = img_dest->last_y;
    const uint32_t temporaries = bstr_temp_mark();
    const uint64_t ds_fill = ds_string_area.fill, heap_fill = string_heap.fill;
    basic_draw(commands);
    fuzz_check(bstr_temp_mark() == temporaries && ds_string_area.fill == ds_fill &&
                   string_heap.fill == heap_fill,
               "a string was made while DRAW ran");
    if (rt_error_pending()) {
        const int32_t error = rt_get_pending_error();
        fuzz_check(error == 5 || error == 6 || error == 7, "unexpected error number");
        fuzz_check(memcmp(&img_dest->last_x, &last_x, sizeof last_x) == 0 &&
                       memcmp(&img_dest->last_y, &last_y, sizeof last_y) == 0,
                   "a failed DRAW moved the last point");
    }
    rt_test_clear_errors();

    img_set_dest(img_page_table[0]);
    memcpy(ds, saved, kDataBytes);
    bstr_free_temporaries(mark, 0);
    return 0;
}
