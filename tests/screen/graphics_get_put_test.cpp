// Graphics GET and PUT: the array layouts of every depth byte for byte, the sizes
// they need, the five actions on palette and 32-bit images, the transparent colour,
// rectangles reaching beyond the image, the header's 16-bit limits, STEP and the last
// point, and VIEW having no say.
#include "screen/graphics_get_put.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/static_pool.h"
#include "screen/images.h"
#include "screen/screen_modes.h"
#include "screen/viewports.h"
#include "tests/support/test_startup.h"

namespace {

// A caller's array: its bytes and the ByteBlock that describes them.
struct Array {
    std::vector<uint8_t> bytes;
    ByteBlock block{};
    explicit Array(size_t size, uint8_t fill = 0xAA) : bytes(size, fill) {
        mem_set_byte_block(reinterpret_cast<uint64_t>(bytes.data()),
                           static_cast<int32_t>(bytes.size()), &block);
    }
};

void screen(int mode) {
    basic_screen(mode, 0, 0, 0, 0, 1);
}

void set_pixel(int x, int y, uint32_t value) {
    ImageRecord& image = *img_dest;
    if (image.bytes_per_pixel == 4)
        memcpy(image.pixels + (static_cast<size_t>(y) * image.width + x) * 4, &value, 4);
    else
        image.pixels[y * image.width + x] = static_cast<uint8_t>(value);
}

uint32_t get_pixel(int x, int y) {
    ImageRecord& image = *img_dest;
    if (image.bytes_per_pixel == 4) {
        uint32_t value;
        memcpy(&value, image.pixels + (static_cast<size_t>(y) * image.width + x) * 4, 4);
        return value;
    }
    return image.pixels[y * image.width + x];
}

int32_t new_image(int width, int height, int mode) {
    int32_t index = img_new(width, height, mode);
    EXPECT_GT(index, 0);
    img_set_dest(index);
    img_set_source(index);
    return index;
}

void get(float x1, float y1, float x2, float y2, const Array& a, uint32_t outside = 0,
         uint32_t given = 0) {
    basic_get_graphics(x1, y1, x2, y2, &a.block, outside, given);
}

void put(float x, float y, const Array& a, uint32_t action, uint32_t given = 0,
         uint32_t transparent = 0) {
    basic_put_graphics(x, y, &a.block, action, transparent, given);
}

}  // namespace

class GetPutTest : public RuntimeTest {};

TEST_F(GetPutTest, TwoBitRowPacksAndPutsBack) {
    screen(1);
    const uint8_t row[] = {1, 2, 3, 0, 1, 2, 3, 0, 3, 1};
    for (int x = 0; x < 10; ++x) set_pixel(x, 0, row[x]);

    Array exact(7);
    get(0, 0, 9, 0, exact);
    ASSERT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(exact.bytes, (std::vector<uint8_t>{0x14, 0x00, 0x01, 0x00, 0x6C, 0x6C, 0xD0}));

    Array short_array(6);
    get(0, 0, 9, 0, short_array);
    EXPECT_EQ(rt_test_take_error(), 5);
    EXPECT_EQ(short_array.bytes, std::vector<uint8_t>(6, 0xAA));

    put(100, 50, exact, GFX_PUT_PSET);
    ASSERT_EQ(rt_test_take_error(), 0);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(get_pixel(100 + x, 50), row[x]) << x;
    put(100, 50, exact, GFX_PUT_XOR);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(get_pixel(100 + x, 50), 0u) << x;

    // A byte larger than the depth (left by an image copy) is got as its low bits,
    // never spilling into the pixel beside it.
    for (int x = 0; x < 10; ++x) set_pixel(x, 0, row[x] | 4);
    Array again(7);
    get(0, 0, 9, 0, again);
    EXPECT_EQ(again.bytes, (std::vector<uint8_t>{0x14, 0x00, 0x01, 0x00, 0x6C, 0x6C, 0xD0}));
}

TEST_F(GetPutTest, FourBitPlanes) {
    screen(12);
    const uint8_t values[] = {15, 1, 2, 4, 8};
    for (int x = 0; x < 5; ++x) set_pixel(x, 0, values[x]);
    set_pixel(9, 0, 5);
    Array a(12);
    get(0, 0, 9, 0, a);
    ASSERT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(a.bytes, (std::vector<uint8_t>{0x0A, 0x00, 0x01, 0x00, 0xC0, 0x40, 0xA0, 0x00, 0x90,
                                             0x40, 0x88, 0x00}));
    put(20, 7, a, GFX_PUT_PSET);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(get_pixel(20 + x, 7), get_pixel(x, 0)) << x;
}

TEST_F(GetPutTest, SizesAndHeadersOfEachDepth) {
    struct Case {
        int mode;  // 32: a 32-bit image
        float x2, y2;
        size_t bytes;
        uint16_t field, height;
    } cases[] = {
        {12, 9, 4, 44, 10, 5}, {13, 9, 4, 54, 80, 5}, {1, 9, 4, 19, 20, 5},
        {2, 9, 4, 14, 10, 5},  {32, 2, 1, 28, 3, 2},  {13, 0, 0, 5, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        if (c.mode == 32)
            new_image(16, 16, IMG_MODE_32BIT);
        else
            screen(c.mode);
        for (int y = 0; y <= c.y2; ++y)
            for (int x = 0; x <= c.x2; ++x)
                set_pixel(x, y, (x * 7 + y * 3 + 1) & img_dest->color_mask);
        Array too_short(c.bytes - 1);
        get(0, 0, c.x2, c.y2, too_short);
        EXPECT_EQ(rt_test_take_error(), 5);
        EXPECT_EQ(too_short.bytes, std::vector<uint8_t>(c.bytes - 1, 0xAA));
        Array a(c.bytes + 3);
        get(0, 0, c.x2, c.y2, a);
        ASSERT_EQ(rt_test_take_error(), 0);
        EXPECT_EQ(a.bytes[0] | (a.bytes[1] << 8), c.field);
        EXPECT_EQ(a.bytes[2] | (a.bytes[3] << 8), c.height);
        EXPECT_EQ(a.bytes[c.bytes], 0xAA);  // nothing written past the layout
        // The array put elsewhere reproduces the rectangle.
        put(5, 6, a, GFX_PUT_PSET);
        ASSERT_EQ(rt_test_take_error(), 0);
        for (int y = 0; y <= c.y2; ++y)
            for (int x = 0; x <= c.x2; ++x)
                ASSERT_EQ(get_pixel(5 + x, 6 + y), (x * 7 + y * 3 + 1) & img_dest->color_mask)
                    << x << "," << y;
    }
}

TEST_F(GetPutTest, ActionsCombineWithThePixelBelow) {
    struct Case {
        uint32_t action, result;
    };
    const Case palette_cases[] = {{0, 12}, {1, 6}, {2, 9}, {3, 2}, {4, 14}, {5, 12}, {6, 10}};
    screen(12);
    set_pixel(0, 0, 6);
    Array source(4 + 4);
    get(0, 0, 0, 0, source);
    for (const Case& c : palette_cases) {
        SCOPED_TRACE(c.action);
        set_pixel(3, 3, 10);
        put(3, 3, source, c.action);
        EXPECT_EQ(rt_test_take_error(), 0);
        EXPECT_EQ(get_pixel(3, 3), c.result);
    }

    // 32-bit: the whole word, alpha included, never blended.
    const Case word_cases[] = {{0, 0x7FFFFF00}, {1, 0x80FF0000}, {2, 0x7F00FFFF},
                               {3, 0x80000000}, {4, 0xFFFFFF00}, {7, 0xFF00FF00}};
    new_image(4, 4, IMG_MODE_32BIT);
    set_pixel(0, 0, 0x80FF0000);
    Array word(8);
    get(0, 0, 0, 0, word);
    for (const Case& c : word_cases) {
        SCOPED_TRACE(c.action);
        set_pixel(2, 2, 0xFF00FF00);
        put(2, 2, word, c.action);
        EXPECT_EQ(get_pixel(2, 2), c.result);
    }
}

TEST_F(GetPutTest, TransparentColourLeavesPixels) {
    screen(13);
    const uint8_t row[] = {0, 5, 0, 7};
    for (int x = 0; x < 4; ++x) set_pixel(x, 0, row[x]);
    Array a(8);
    get(0, 0, 3, 0, a);
    for (int x = 0; x < 4; ++x) set_pixel(10 + x, 0, 9);
    put(10, 0, a, GFX_PUT_PSET, GFX_PUT_TRANSPARENT, 0);
    EXPECT_EQ(get_pixel(10, 0), 9u);
    EXPECT_EQ(get_pixel(11, 0), 5u);
    EXPECT_EQ(get_pixel(12, 0), 9u);
    EXPECT_EQ(get_pixel(13, 0), 7u);
    // The transparent colour is masked to the depth: 256 + 5 leaves the 5.
    put(20, 0, a, GFX_PUT_PSET, GFX_PUT_TRANSPARENT, 261);
    EXPECT_EQ(get_pixel(21, 0), 0u);
    EXPECT_EQ(get_pixel(23, 0), 7u);
}

TEST_F(GetPutTest, HeadersThatDoNotFitTheDestination) {
    screen(13);
    Array ten(4 + 50, 0);
    ten.bytes[0] = 10;  // 10 is no multiple of 8
    ten.bytes[2] = 5;
    put(0, 0, ten, GFX_PUT_PSET);
    EXPECT_EQ(rt_test_take_error(), 5);

    screen(1);
    Array odd(4 + 5, 0);
    odd.bytes[0] = 5;
    odd.bytes[2] = 1;
    put(0, 0, odd, GFX_PUT_PSET);
    EXPECT_EQ(rt_test_take_error(), 5);

    Array tiny(3);
    put(0, 0, tiny, GFX_PUT_PSET);
    EXPECT_EQ(rt_test_take_error(), 5);

    // A header that promises more rows than the array holds is refused before any
    // row is read.
    Array lying(4 + 3, 0xFF);
    lying.bytes[0] = 12;
    lying.bytes[1] = 0;
    lying.bytes[2] = 2;
    lying.bytes[3] = 0;
    put(0, 0, lying, GFX_PUT_PSET);
    EXPECT_EQ(rt_test_take_error(), 5);
    EXPECT_EQ(get_pixel(0, 0), 0u);
}

TEST_F(GetPutTest, PartlyBeyondTheImage) {
    screen(13);  // 320 x 200
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) set_pixel(x, y, 10 * y + x + 1);
    Array a(4 + 12);
    get(0, 0, 3, 2, a);
    put(318, 198, a, GFX_PUT_PSET);
    EXPECT_EQ(rt_test_take_error(), 5);
    EXPECT_EQ(get_pixel(318, 198), 0u);

    put(318, 198, a, GFX_PUT_PSET, GFX_PUT_OUTSIDE);
    ASSERT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(get_pixel(318, 198), 1u);
    EXPECT_EQ(get_pixel(319, 198), 2u);
    EXPECT_EQ(get_pixel(318, 199), 11u);
    EXPECT_EQ(get_pixel(319, 199), 12u);
    // Left and above: the rows stay aligned.
    put(-2, -1, a, GFX_PUT_PSET, GFX_PUT_OUTSIDE);
    EXPECT_EQ(get_pixel(0, 0), 13u);
    EXPECT_EQ(get_pixel(1, 0), 14u);
    EXPECT_EQ(get_pixel(0, 1), 23u);
    EXPECT_EQ(get_pixel(1, 1), 24u);
    EXPECT_EQ(get_pixel(2, 0), 3u);  // untouched

    // GET beyond the image: error without the bit, the outside colour with it.
    Array b(4 + 100);
    get(-5, -5, 4, 4, b);
    EXPECT_EQ(rt_test_take_error(), 5);
    get(-5, -5, 4, 4, b, 0x1FE, GFX_GET_OUTSIDE);
    ASSERT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(b.bytes[0], 80);
    EXPECT_EQ(b.bytes[2], 10);
    EXPECT_EQ(b.bytes[4], 0xFE);               // (-5, -5)
    EXPECT_EQ(b.bytes[4 + 5 * 10 + 4], 0xFE);  // (-1, 0)
    EXPECT_EQ(b.bytes[4 + 5 * 10 + 5], 13);    // (0, 0)
    EXPECT_EQ(b.bytes[4 + 6 * 10 + 6], 24);    // (1, 1)
}

TEST_F(GetPutTest, HeaderLimitsAreErrorsNotWrappedFields) {
    struct Case {
        int mode;
        int width;  // of the image; the GET takes [0, x2] with the outside bit
        float x2;
        int error;
    } cases[] = {
        {IMG_MODE_8BIT, 8192, 8190, 0},  // field 65528
        {IMG_MODE_8BIT, 8192, 8191, 5},  // field 65536
        {1, 0, 32766, 0},                // 2 bits: field 65534
        {1, 0, 32767, 5},                // 2 bits: field 65536
        {IMG_MODE_32BIT, 16, 65534, 0},
        {IMG_MODE_32BIT, 16, 70000, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x2);
        if (c.width)
            new_image(c.width, 2, c.mode);
        else
            screen(c.mode);
        Array a(4 + 4 * 70001);
        get(0, 0, c.x2, 0, a, 0, GFX_GET_OUTSIDE);
        EXPECT_EQ(rt_test_take_error(), c.error);
        if (c.error) {
            EXPECT_EQ(a.bytes[0], 0xAA);
        }
    }
    // A height of more than 65535 rows.
    new_image(2, 2, IMG_MODE_8BIT);
    Array tall(4 + 8 * 70000);
    get(0, 0, 0, 65535, tall, 0, GFX_GET_OUTSIDE);
    EXPECT_EQ(rt_test_take_error(), 5);
    get(0, 0, 0, 65534, tall, 0, GFX_GET_OUTSIDE);
    EXPECT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(tall.bytes[2] | (tall.bytes[3] << 8), 65535);
}

TEST_F(GetPutTest, StepAndTheLastPoint) {
    screen(13);
    Array a(4 + 4);
    set_pixel(0, 0, 4);
    get(0, 0, 0, 0, a);
    img_dest->last_x = 50;
    img_dest->last_y = 60;
    put(1, 2, a, GFX_PUT_PSET);
    EXPECT_EQ(get_pixel(1, 2), 4u);
    EXPECT_EQ(img_dest->last_x, 50);
    put(10, 0, a, GFX_PUT_PSET, GFX_PUT_STEP);
    EXPECT_EQ(get_pixel(60, 60), 4u);
    EXPECT_EQ(img_dest->last_x, 60);
    EXPECT_EQ(img_dest->last_y, 60);

    // GET: STEP on the first point adds the last point, STEP on the second the
    // first; the last point moves even when the GET then fails.
    Array b(4 + 2);
    get(-60, -60, 1, 0, b, 0, GFX_GET_STEP1 | GFX_GET_STEP2);
    ASSERT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(b.bytes, (std::vector<uint8_t>{16, 0, 1, 0, 4, 0}));
    EXPECT_EQ(img_dest->last_x, 1);
    EXPECT_EQ(img_dest->last_y, 0);
    get(1000, 1000, 1, 1, b, 0, GFX_GET_STEP2);
    EXPECT_EQ(rt_test_take_error(), 5);
    EXPECT_EQ(img_dest->last_x, 1001);
    EXPECT_EQ(img_dest->last_y, 1001);
}

TEST_F(GetPutTest, ViewHasNoSay) {
    screen(13);
    basic_view(10, 10, 20, 20, 0, 0, 1);
    set_pixel(0, 0, 9);
    Array a(4 + 1);
    // The view origin moves the point, yet pixel (0, 0), outside the view, is got.
    get(-10, -10, -10, -10, a);
    ASSERT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(a.bytes[4], 9);
    a.bytes[4] = 0;
    basic_view(10, 10, 20, 20, 0, 0, 1 | 2);  // VIEW SCREEN: no origin
    get(0, 0, 0, 0, a);
    ASSERT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(a.bytes[4], 9);
    put(100, 100, a, GFX_PUT_PSET);
    ASSERT_EQ(rt_test_take_error(), 0);
    EXPECT_EQ(get_pixel(100, 100), 9u);
}

TEST_F(GetPutTest, TextPageIsRefused) {
    screen(0);
    Array a(64);
    basic_get_graphics(0, 0, 1, 1, &a.block, 0, 0);
    EXPECT_EQ(rt_test_take_error(), 5);
    basic_put_graphics(0, 0, &a.block, 1, 0, 0);
    EXPECT_EQ(rt_test_take_error(), 5);
    EXPECT_EQ(a.bytes, std::vector<uint8_t>(64, 0xAA));
}
