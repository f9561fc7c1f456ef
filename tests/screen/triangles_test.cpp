// Textured triangles: which pixels a triangle covers and which source pixel each
// shows, the seamless option on shared edges (also for random quads clipped at the
// top of the image), the repeating source, degenerate triangles, the limits and
// refusals, and the pixels a clear colour or alpha 0 leaves alone.
#include "screen/triangles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/errors.h"
#include "screen/images.h"
#include "screen/screen_modes.h"
#include "tests/support/test_startup.h"

namespace {

constexpr uint32_t kHandles = GFX_TRIANGLE_SOURCE | GFX_TRIANGLE_DESTINATION;
constexpr uint32_t kSeamless = GFX_TRIANGLE_SEAMLESS;
constexpr uint8_t kUntouched = 200;
// A half-transparent white blended over opaque black, once and twice.
constexpr uint32_t kWhiteHalf = 0x80FFFFFF, kBlack = 0xFF000000;
constexpr uint32_t kOnce = 0xFF7F7F7F, kTwice = 0xFFBEBEBE;

struct Image {
    int32_t index;
    int32_t handle() const { return -index; }
    ImageRecord& record() const { return *img_record(index); }
    uint8_t at(int x, int y) const { return record().pixels[y * record().width + x]; }
    uint32_t at32(int x, int y) const {
        uint32_t value;
        memcpy(&value, record().pixels + (static_cast<size_t>(y) * record().width + x) * 4, 4);
        return value;
    }
};

// An 8-bit image whose pixel (x, y) is 10y + x, or filled with one value.
Image palette_image(int width, int height, int fill = -1) {
    Image image{img_new(width, height, IMG_MODE_8BIT)};
    EXPECT_GT(image.index, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.record().pixels[y * width + x] =
                static_cast<uint8_t>(fill < 0 ? 10 * y + x : fill);
    return image;
}

Image image32(int width, int height, uint32_t fill) {
    Image image{img_new(width, height, IMG_MODE_32BIT)};
    EXPECT_GT(image.index, 0);
    for (int i = 0; i < width * height; ++i) memcpy(image.record().pixels + i * 4, &fill, 4);
    return image;
}

struct Point {
    float x, y;
};
struct Pixel {
    int x, y;
};

// Maps source points s onto destination pixels d.
void map(const Image& source, const Image& dest, Point s1, Point s2, Point s3, Pixel d1, Pixel d2,
         Pixel d3, uint32_t options = 0) {
    gfx_map_triangle(s1.x, s1.y, s2.x, s2.y, s3.x, s3.y, source.handle(), d1.x, d1.y, d2.x, d2.y,
                     d3.x, d3.y, dest.handle(), options | kHandles);
}

// The same points for source and destination.
void map_same(const Image& source, const Image& dest, Pixel a, Pixel b, Pixel c,
              uint32_t options = 0) {
    map(source, dest, {float(a.x), float(a.y)}, {float(b.x), float(b.y)}, {float(c.x), float(c.y)},
        a, b, c, options);
}

}  // namespace

class TriangleTest : public RuntimeTest {};

TEST_F(TriangleTest, EachPixelShowsItsOwnSourcePixel) {
    Image source = palette_image(6, 6), dest = palette_image(6, 6, kUntouched);
    map_same(source, dest, {0, 0}, {4, 0}, {0, 4});
    ASSERT_EQ(rt_test_take_error(), 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(dest.at(x, y), y <= 4 && x <= 4 - y ? 10 * y + x : kUntouched)
                << x << "," << y;
}

TEST_F(TriangleTest, SeamlessPairDrawsTheSharedEdgeOnce) {
    Image source = image32(6, 6, kWhiteHalf);
    for (bool seamless : {true, false}) {
        SCOPED_TRACE(seamless);
        Image dest = image32(6, 6, kBlack);
        uint32_t options = seamless ? kSeamless : 0;
        map_same(source, dest, {0, 0}, {4, 0}, {0, 4}, options);
        map_same(source, dest, {4, 0}, {4, 4}, {0, 4}, options);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) {
                uint32_t expected = kBlack;
                if (seamless && x <= 3 && y <= 3) expected = kOnce;
                if (!seamless && x <= 4 && y <= 4) expected = x + y == 4 ? kTwice : kOnce;
                EXPECT_EQ(dest.at32(x, y), expected) << x << "," << y;
            }
    }
}

TEST_F(TriangleTest, RepeatingAndScaledSources) {
    Image source = palette_image(4, 4);
    {
        // Beyond the source's right edge: it repeats.
        Image dest = palette_image(10, 10, kUntouched);
        map_same(source, dest, {0, 0}, {8, 0}, {0, 8});
        const uint8_t row[] = {0, 1, 2, 3, 0, 1, 2, 3, 0};
        for (int x = 0; x < 9; ++x) EXPECT_EQ(dest.at(x, 0), row[x]) << x;
        EXPECT_EQ(dest.at(9, 0), kUntouched);
        EXPECT_EQ(dest.at(0, 8), 0);
        EXPECT_EQ(dest.at(0, 5), 10);
    }
    {
        // One source width to the left: moved back onto the source itself.
        Image dest = palette_image(10, 10, kUntouched);
        map(source, dest, {-4, 0}, {-2, 0}, {-4, 2}, {0, 0}, {2, 0}, {0, 2});
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                EXPECT_EQ(dest.at(x, y), x + y <= 2 ? 10 * y + x : kUntouched) << x << "," << y;
    }
    {
        // Doubled: the source point 0.5 of column 1 rounds up to pixel 1.
        Image dest = palette_image(10, 10, kUntouched);
        map(source, dest, {0, 0}, {2, 0}, {0, 2}, {0, 0}, {4, 0}, {0, 4});
        const uint8_t row[] = {0, 1, 1, 2, 2};
        for (int x = 0; x < 5; ++x) EXPECT_EQ(dest.at(x, 0), row[x]) << x;
        EXPECT_EQ(dest.at(5, 0), kUntouched);
    }
    EXPECT_EQ(rt_test_take_error(), 0);
}

TEST_F(TriangleTest, ThreeVerticesOnOneRow) {
    Image source = palette_image(4, 4);
    for (bool seamless : {false, true}) {
        Image dest = palette_image(10, 10, kUntouched);
        map(source, dest, {3, 0}, {0, 0}, {2, 3}, {7, 2}, {1, 2}, {4, 2}, seamless ? kSeamless : 0);
        EXPECT_EQ(rt_test_take_error(), 0);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                if (seamless || y != 2 || x < 1 || x > 7) {
                    EXPECT_EQ(dest.at(x, y), kUntouched) << x << "," << y;
                }
            }
        if (!seamless) {
            // From the leftmost vertex's source point to the rightmost's, along row 0.
            EXPECT_EQ(dest.at(1, 2), 0);
            EXPECT_EQ(dest.at(7, 2), 3);
            EXPECT_EQ(dest.at(4, 2), 2);
        }
    }
}

TEST_F(TriangleTest, LimitsAndRefusals) {
    Image source = palette_image(4, 4), dest = palette_image(10, 10, kUntouched);
    Image wide = image32(4, 4, kBlack);
    struct Case {
        float sx1;
        int dx1;
        const Image* source;
        int32_t source_handle;  // 0: the source's
        int error;
    } cases[] = {
        {-16384.0f, 0, &source, 0, 5},  // below the fixed-point range
        {16383.0f, 0, &source, 0, 5},   // above it
        {-16383.0f, 0, &source, 0, 0}, {16382.99f, 0, &source, 0, 0}, {NAN, 0, &source, 0, 5},
        {0, 16384, &source, 0, 5},     {0, -16384, &source, 0, 5},    {0, 16383, &source, 0, 0},
        {0, 0, &wide, 0, 5},  // pixel sizes differ
        {0, 0, &source, -9999, 258},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sx1);
        SCOPED_TRACE(c.dx1);
        gfx_map_triangle(c.sx1, 0, 1, 0, 0, 1,
                         c.source_handle ? c.source_handle : c.source->handle(), c.dx1, 0, 1, 0, 0,
                         1, dest.handle(), kHandles);
        EXPECT_EQ(rt_test_take_error(), c.error);
    }
    // A text page on either side.
    basic_screen(0, 0, 0, 0, 0, 1);
    gfx_map_triangle(0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, dest.handle(), kHandles);
    EXPECT_EQ(rt_test_take_error(), 5);

    // Wholly left of column 0: nothing drawn, no error.
    Image clean = palette_image(10, 10, kUntouched);
    map(source, clean, {0, 0}, {2, 0}, {0, 2}, {-10, 0}, {-5, 0}, {-10, 5});
    map(source, clean, {0, 0}, {2, 0}, {0, 2}, {0, -9}, {5, -9}, {0, -1});
    EXPECT_EQ(rt_test_take_error(), 0);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(clean.record().pixels[i], kUntouched);
}

TEST_F(TriangleTest, ClearColourAndAlphaZeroLeavePixels) {
    Image source = palette_image(4, 4, 3);
    source.record().pixels[0] = 7;
    source.record().clear_color = 3;
    Image dest = palette_image(4, 4, kUntouched);
    map_same(source, dest, {0, 0}, {3, 0}, {0, 3});
    EXPECT_EQ(dest.at(0, 0), 7);
    EXPECT_EQ(dest.at(1, 0), kUntouched);
    EXPECT_EQ(dest.at(0, 1), kUntouched);

    Image clear32 = image32(4, 4, 0x00FFFFFF);
    Image dest32 = image32(4, 4, kBlack);
    map_same(clear32, dest32, {0, 0}, {3, 0}, {0, 3});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(dest32.at32(x, y), kBlack);
    // With blending off the same pixels are stored as they are.
    dest32.record().no_blend = 1;
    map_same(clear32, dest32, {0, 0}, {3, 0}, {0, 3});
    EXPECT_EQ(dest32.at32(0, 0), 0x00FFFFFFu);
    EXPECT_EQ(dest32.at32(3, 3), kBlack);
}

// Random convex quads split on a diagonal and drawn seamless: no pixel twice and no
// gap inside any row, both inside the image and clipped at its top edge.
TEST_F(TriangleTest, SeamlessQuadsHaveNoOverlapAndNoHoles) {
    constexpr int kSize = 96;
    Image source = image32(kSize, kSize, kWhiteHalf);
    Image dest = image32(kSize, kSize, kBlack);
    struct Case {
        uint32_t seed;
        int centre_y_low, centre_y_high;  // clipped at the top when the centre is high
    } cases[] = {{1, 30, 66}, {2, 30, 66}, {3, -20, 10}, {4, -20, 10}, {5, -40, 5}, {6, -5, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        std::mt19937 random(c.seed);
        int drawn = 0;
        for (int quad = 0; quad < 600; ++quad) {
            std::uniform_real_distribution<double> unit(0, 1);
            const double cx = 20 + unit(random) * 56;
            const double cy = c.centre_y_low + unit(random) * (c.centre_y_high - c.centre_y_low);
            const double r = 4 + unit(random) * 36;
            double angles[4];
            for (double& a : angles) a = unit(random) * 6.283185307179586;
            std::sort(angles, angles + 4);
            Pixel p[4];
            for (int i = 0; i < 4; ++i)
                p[i] = {static_cast<int>(std::lround(cx + r * std::cos(angles[i]))),
                        static_cast<int>(std::lround(cy + r * std::sin(angles[i])))};
            // Rounding can bend or flatten the quad: keep strictly convex ones.
            bool convex = true;
            for (int i = 0; i < 4; ++i) {
                const Pixel a = p[i], b = p[(i + 1) % 4], d = p[(i + 2) % 4];
                const long cross = static_cast<long>(b.x - a.x) * (d.y - b.y) -
                                   static_cast<long>(b.y - a.y) * (d.x - b.x);
                if (cross <= 0) convex = false;
            }
            if (!convex) continue;
            for (int i = 0; i < kSize * kSize; ++i)
                memcpy(dest.record().pixels + i * 4, &kBlack, 4);
            map_same(source, dest, p[0], p[1], p[2], kSeamless);
            map_same(source, dest, p[0], p[2], p[3], kSeamless);
            ASSERT_EQ(rt_test_take_error(), 0);
            ++drawn;
            for (int y = 0; y < kSize; ++y) {
                int first = -1, last = -1, count = 0;
                for (int x = 0; x < kSize; ++x) {
                    const uint32_t v = dest.at32(x, y);
                    ASSERT_NE(v, kTwice) << "quad " << quad << " pixel " << x << "," << y;
                    if (v == kOnce) {
                        if (first < 0) first = x;
                        last = x;
                        ++count;
                    }
                }
                ASSERT_EQ(count, first < 0 ? 0 : last - first + 1)
                    << "quad " << quad << " row " << y;
            }
        }
        EXPECT_GT(drawn, 300);
    }
}
