// The image copy under random corners, options and coordinate states: no memory
// fault (AddressSanitizer sees every image's exact pixel block), no undefined
// arithmetic, no hang, and a refused copy leaves the destination as it was.
//
// Input: source and destination selectors, two option bytes, a coordinate-state
// byte, then eight corners, each a selector byte (a value from the table of awkward
// values, or eight raw bytes of a double).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "core/errors.h"
#include "fuzz/fuzz_input.h"
#include "screen/image_copy.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "tests/support/test_startup.h"

namespace {

struct Shape {
    int32_t width, height, mode;
};
// Each shape becomes one image, made once at start-up; the 1 x 1, 300 x 2 and 1 x 7 images put
// single rows and columns under the copy's corner arithmetic.
constexpr Shape kShapes[] = {
    {10, 10, IMG_MODE_8BIT},  {1, 1, IMG_MODE_8BIT},    {37, 5, 13},
    {10, 10, IMG_MODE_32BIT}, {300, 2, IMG_MODE_32BIT}, {1, 7, IMG_MODE_32BIT},
};
constexpr int kShapeCount = sizeof kShapes / sizeof kShapes[0];
int32_t handles[kShapeCount + 1];  // the last one is the text page 0

// Corner values picked directly: signs, NaN, infinities, values at and near the 32-bit integer
// limits, halves and small sizes.
const double kAwkward[] = {
    0.0,
    -1.0,
    1.0,
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    1e30,
    -1e30,
    2147483647.0,
    -2147483648.0,
    2147483520.0,
    -2147483520.0,
    1073741824.0,
    0.5,
    -0.5,
    4294967296.0,
    9.0,
    299.0,
    36.5,
    -3.0,
    1e-300,
    65535.0,
    32767.0,
    -32768.0,
};
constexpr size_t kAwkwardCount = sizeof kAwkward / sizeof kAwkward[0];
// Window scales, picked by bits 2 to 4 and 5 to 7 of the coordinate-state byte.
const float kScales[] = {1.0f, -1.0f, 0.0f, 1e-6f, 1e6f, 3.4e38f, 2.5f, -0.01f};

struct Reader : FuzzBytes {
    // A selector below the table's count picks that value; up to 199, or whenever fewer than 8
    // bytes remain after it, the selector itself gives selector - 220 (150 gives -70.0); 200 and
    // above takes the next 8 raw bytes as a double, which may be NaN, infinite or denormal.
    double corner() {
        uint8_t selector = byte();
        if (selector < kAwkwardCount) return kAwkward[selector];
        if (selector < 200 || size - at < 8) return static_cast<double>(selector) - 220.0;
        double value;
        memcpy(&value, data + at, 8);
        at += 8;
        return value;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rt_test_startup();
    for (int i = 0; i < kShapeCount; ++i) {
        handles[i] = img_create(kShapes[i].width, kShapes[i].height, kShapes[i].mode, 1);
        // Only a handle of -2 or below goes on; its negation finds the image's record.
        if (handles[i] >= -1) abort();
        ImageRecord& image = *img_record(-handles[i]);
        size_t bytes = static_cast<size_t>(image.width) * image.height * image.bytes_per_pixel;
        // A position-dependent pattern, so that a refused copy that changed any pixel fails the
        // comparison below.
        for (size_t b = 0; b < bytes; ++b) image.pixels[b] = static_cast<uint8_t>(b * 7 + i);
    }
    // Page 0 has no record here: the coordinate loop and the snapshot skip every handle of 0 or
    // above.
    handles[kShapeCount] = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    Reader in{{data, size}};
    // Modulo 7 picks one of the six images or page 0; source and destination may be the same.
    int32_t source = handles[in.byte() % (kShapeCount + 1)];
    int32_t dest = handles[in.byte() % (kShapeCount + 1)];
    uint32_t options = in.byte() | (static_cast<uint32_t>(in.byte()) << 8);
    uint8_t state = in.byte();
    for (int32_t handle : {source, dest}) {
        if (handle >= 0) continue;
        ImageRecord& image = *img_record(-handle);
        // Each image gets its settings from the state byte; with state 0 the source gets mode 0,
        // scale 1.0, offset -100, then state becomes 11, giving the destination mode 2, x scale
        // 0.0, y scale 1.0, offset -89.
        image.coord_mode = static_cast<uint8_t>(state % 3);
        image.window_scale_x = kScales[(state >> 2) % 8];
        image.window_scale_y = kScales[(state >> 5) % 8];
        image.window_offset_x = static_cast<float>(state) - 100.0f;
        image.window_offset_y = -image.window_offset_x;
        // Bits 0 and 1 put the view origin near the 32-bit limits, so the copy's offset arithmetic
        // meets overflow.
        image.view_origin_x = (state & 1) ? 2147483000 : -3;
        image.view_origin_y = (state & 2) ? -2147483000 : 4;
        image.clear_color = (state & 8) ? 7 : -1;
        image.no_blend = (state >> 4) & 1;
        state = static_cast<uint8_t>(state * 37 + 11);
    }
    double c[8];
    for (double& value : c) value = in.corner();

    std::vector<uint8_t> before;
    // Only an image destination is snapshotted and compared; page 0 is not.
    if (dest < 0) {
        const ImageRecord& image = *img_record(-dest);
        before.assign(image.pixels, image.pixels + static_cast<size_t>(image.width) * image.height *
                                                       image.bytes_per_pixel);
    }
    img_copy_scaled(c[0], c[1], c[2], c[3], source, dest, c[4], c[5], c[6], c[7], options);
    int32_t error = rt_get_pending_error();
    // A copy either succeeds or is refused with 5 or 258; any other error ends the run.
    if (error != 0 && error != 5 && error != 258) abort();
    if (error != 0 && dest < 0) {
        const ImageRecord& image = *img_record(-dest);
        if (memcmp(before.data(), image.pixels, before.size()) != 0) abort();
    }
    // The next run starts with no pending error; every setting above is set anew each run.
    rt_test_clear_errors();
    return 0;
}
