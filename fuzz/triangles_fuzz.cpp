// Textured triangles under random points, handles and options, NaN and the limits
// included: no crash, no memory fault, and a refused triangle draws nothing.
//
// Input: a selector byte (8-bit images with or without a clear colour, 32-bit images
// blending or not, or the same image as source and destination), an options byte,
// six source coordinates as 32-bit floats, then six destination coordinates as
// 16-bit values (a flag bit widens them past the accepted range).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "fuzz/fuzz_input.h"
#include "screen/images.h"
#include "screen/triangles.h"
#include "tests/support/test_startup.h"

namespace {

constexpr size_t kInput = 2 + 6 * 4 + 6 * 2;
int32_t source8 = 0, dest8 = 0, source32 = 0, dest32 = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rt_test_startup();
    source8 = img_new(13, 7, IMG_MODE_8BIT);
    dest8 = img_new(29, 17, IMG_MODE_8BIT);
    source32 = img_new(11, 9, IMG_MODE_32BIT);
    dest32 = img_new(31, 19, IMG_MODE_32BIT);
    for (int32_t index : {source8, source32}) {
        ImageRecord& image = *img_record(index);
        const size_t bytes =
            static_cast<size_t>(image.width) * image.height * image.bytes_per_pixel;
        for (size_t i = 0; i < bytes; ++i) image.pixels[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kInput) return 0;
    const uint8_t selector = data[0];
    const uint8_t options = data[1];
    float s[6];
    memcpy(s, data + 2, sizeof s);
    int32_t d[6];
    for (int i = 0; i < 6; ++i) {
        const uint8_t* p = data + 2 + 24 + 2 * i;
        d[i] = static_cast<int16_t>(p[0] | (p[1] << 8));
        if (options & 0x80) d[i] *= 3;
    }
    const bool wide = selector & 1;
    int32_t source = wide ? source32 : source8, dest = wide ? dest32 : dest8;
    if (selector & 2) source = dest;
    img_record(source8)->clear_color = (selector & 4) ? 11 : -1;
    img_record(dest32)->no_blend = (selector & 8) ? 1 : 0;
    if (selector & 16) source = wide ? source8 : source32;  // sizes differ: refused

    ImageRecord& target = *img_record(dest);
    const size_t bytes = static_cast<size_t>(target.width) * target.height * target.bytes_per_pixel;
    std::vector<uint8_t> before(target.pixels, target.pixels + bytes);
    gfx_map_triangle(s[0], s[1], s[2], s[3], s[4], s[5], -source, d[0], d[1], d[2], d[3], d[4],
                     d[5], -dest, (options & 1) | 6);
    if (rt_error_pending()) {
        fuzz_check(rt_get_pending_error() == 5, "unexpected error number");
        fuzz_check(memcmp(before.data(), target.pixels, bytes) == 0, "a refused triangle drew");
    }
    rt_test_clear_errors();
    return 0;
}
