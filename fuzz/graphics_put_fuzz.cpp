// Graphics PUT and GET under random arrays, points, sizes and flags: no crash, no
// memory fault; a refused PUT leaves the image as it was and a refused GET leaves the
// array as it was; whatever GET writes stays inside the length it was given.
//
// Input: a selector byte (the image: 1, 2, 4 or 8 bits a pixel, or 32-bit), an
// action byte, a flag byte, the point as two 16-bit values, the transparent colour
// byte, the GET rectangle as four 16-bit values and a 16-bit array length, then the
// array bytes that PUT reads.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/static_pool.h"
#include "fuzz/fuzz_input.h"
#include "screen/graphics_get_put.h"
#include "screen/images.h"
#include "tests/support/test_startup.h"

namespace {

constexpr size_t kHeader = 18;
constexpr int kModes[] = {1, 2, 12, 13, IMG_MODE_32BIT};
int32_t images[5];  // one small image of each depth, made once

int16_t s16(const uint8_t* p) {
    return static_cast<int16_t>(p[0] | (p[1] << 8));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rt_test_startup();
    for (int i = 0; i < 5; ++i) images[i] = img_new(37, 23, kModes[i]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader || size > 65536) return 0;
    const int32_t index = images[data[0] % 5];
    if (!index) return 0;
    img_set_dest(index);
    img_set_source(index);
    ImageRecord& image = *img_dest;
    const size_t bytes = static_cast<size_t>(image.width) * image.height * image.bytes_per_pixel;
    for (size_t i = 0; i < bytes; ++i) image.pixels[i] = static_cast<uint8_t>(i * 7 + data[1]);
    image.last_x = 3;
    image.last_y = 4;

    // PUT of the input's array bytes (a copy of exactly that length, so any read past
    // it is a fault the sanitizer sees).
    std::vector<uint8_t> array(data + kHeader, data + size);
    ByteBlock block;
    mem_set_byte_block(reinterpret_cast<uint64_t>(array.data()), static_cast<int32_t>(array.size()),
                       &block);
    std::vector<uint8_t> before(image.pixels, image.pixels + bytes);
    basic_put_graphics(s16(data + 3), s16(data + 5), &block, data[1] % 8, data[7], data[2] & 7);
    if (rt_error_pending()) {
        fuzz_check(rt_get_pending_error() == 5, "PUT raised an error other than 5");
        fuzz_check(memcmp(before.data(), image.pixels, bytes) == 0, "a refused PUT drew");
    }
    rt_test_clear_errors();

    // GET of a random rectangle into an array of a random length.
    std::vector<uint8_t> out(static_cast<uint16_t>(s16(data + 16)), 0xA5);
    mem_set_byte_block(reinterpret_cast<uint64_t>(out.data()), static_cast<int32_t>(out.size()),
                       &block);
    basic_get_graphics(s16(data + 8), s16(data + 10), s16(data + 12), s16(data + 14), &block,
                       data[7], (data[2] >> 3) & 7);
    if (rt_error_pending()) {
        fuzz_check(rt_get_pending_error() == 5, "GET raised an error other than 5");
        for (uint8_t b : out) fuzz_check(b == 0xA5, "a refused GET wrote");
    } else {
        fuzz_check(out.size() >= 4, "GET wrote into a short array");
        const int64_t field = out[0] | (out[1] << 8), height = out[2] | (out[3] << 8);
        fuzz_check(field > 0 && height > 0, "GET wrote an empty header");
    }
    rt_test_clear_errors();
    return 0;
}
