// The image copy: plain and scaled paths, mirroring, clipping on both sides, corners
// far out in the 32-bit range, the pixel rules and the refusals, on real images of
// the image table.
#include "screen/image_copy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "tests/support/test_startup.h"

namespace {

// Fill value of every destination before a copy, so any pixel still 255 afterwards was never
// written; the expected rows below spell it out as 255.
constexpr uint8_t kUntouched = 255;

// img_create hands back a negative handle, and the test expects it to be below -1.
int32_t make_image(int32_t width, int32_t height, int32_t mode) {
    int32_t handle = img_create(width, height, mode, 1);
    EXPECT_LT(handle, -1);
    return handle;
}

// Handles are negative, so the record is looked up by the negated handle.
ImageRecord& record_of(int32_t handle) {
    return *img_record(-handle);
}

// An 8-bit image whose pixel (x, y) is pixel(x, y).
int32_t make_filled(int32_t width, int32_t height, const std::function<int(int, int)>& pixel) {
    // Pixels are written row by row with a stride of width bytes, one byte each, as an 8-bit image
    // stores them.
    int32_t handle = make_image(width, height, IMG_MODE_8BIT);
    ImageRecord& image = record_of(handle);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.pixels[y * width + x] = static_cast<uint8_t>(pixel(x, y));
    return handle;
}

// Copies width × height bytes, one per pixel, so it reads palette images of any depth here, not
// 32-bit ones.
std::vector<int> pixels_of(int32_t handle) {
    const ImageRecord& image = record_of(handle);
    return std::vector<int>(image.pixels, image.pixels + image.width * image.height);
}

constexpr uint32_t kHandles = IMG_COPY_SOURCE_HANDLE | IMG_COPY_DEST_HANDLE;
constexpr uint32_t kDestCorners = IMG_COPY_DEST_FIRST | IMG_COPY_DEST_SECOND;
constexpr uint32_t kSourceCorners = IMG_COPY_SOURCE_FIRST | IMG_COPY_SOURCE_SECOND;

// Each column gets a value of its own, so a result names the source column it came from.
int row_source(int x, int) {
    return 100 + x;
}
// 10 * y + x names both coordinates at once on the 10 × 10 images and stays below kUntouched.
int grid_source(int x, int y) {
    return 10 * y + x;
}

struct CopyCase {
    const char* name;
    int source_width, source_height;
    int (*source_pixel)(int, int);
    int dest_width, dest_height;
    ImageCopyCorners corners;
    uint32_t options;
    // Expected destination pixel; kUntouched where the copy must not write.
    std::function<int(int, int)> expected;
};

// Turns a braced list into the vector that from_row captures.
std::vector<int> row(std::initializer_list<int> values) {
    return std::vector<int>(values);
}

// The vector is captured by value, so the lambda outlives its argument; y is ignored, which suits
// the one-row destinations.
std::function<int(int, int)> from_row(std::vector<int> values) {
    return [values](int x, int) { return values[static_cast<size_t>(x)]; };
}

// The largest single-precision value below 2^31: corners pass through SINGLE.
const double kBig = 2147483520.0;

// The expected rows agree with sampling source column x * (source width - 1) / (destination width
// - 1), rounded: ten onto five gives 0, 2.25, 4.5, 6.75 and 9, so 100, 102, 105, 107 and 109. In
// "scaled, source starting left of its image" the six source columns -2..3 double onto twelve
// destination columns. The two columns left of the image would land on destination 0..3, so those
// stay 255. An empty corner list leaves every corner at zero, and corners are read only where the
// options set their flags.
const CopyCase kCopyCases[] = {
    {"ten onto five",
     10,
     1,
     row_source,
     5,
     1,
     {},
     kHandles,
     from_row(row({100, 102, 105, 107, 109}))},
    {"five onto ten",
     5,
     1,
     row_source,
     10,
     1,
     {},
     kHandles,
     from_row(row({100, 100, 101, 101, 102, 102, 103, 103, 104, 104}))},
    {"two onto four", 2, 1, row_source, 4, 1, {}, kHandles, from_row(row({100, 100, 101, 101}))},
    {"three onto two", 3, 1, row_source, 2, 1, {}, kHandles, from_row(row({100, 102}))},
    {"same size, whole", 10, 10, grid_source, 10, 10, {}, kHandles, grid_source},
    {"destination corners run back across: mirrored, plain",
     10,
     10,
     grid_source,
     10,
     10,
     {9, 0, 0, 9, 0, 0, 0, 0},
     kHandles | kDestCorners,
     [](int x, int y) { return 10 * y + 9 - x; }},
    {"both axes mirrored by the source corners",
     10,
     10,
     grid_source,
     10,
     10,
     {0, 0, 9, 9, 9, 9, 0, 0},
     kHandles | kDestCorners | kSourceCorners,
     [](int x, int y) { return 10 * (9 - y) + 9 - x; }},
    {"first corner only, partly off the destination",
     10,
     10,
     grid_source,
     10,
     10,
     {-3, 2, 0, 0, 0, 0, 0, 0},
     kHandles | IMG_COPY_DEST_FIRST,
     [](int x, int y) { return x <= 6 && y >= 2 ? 10 * (y - 2) + x + 3 : kUntouched; }},
    {"scaled, source starting left of its image",
     10,
     1,
     row_source,
     12,
     1,
     {0, 0, 11, 0, -2, 0, 3, 0},
     kHandles | kDestCorners | kSourceCorners,
     from_row(row({255, 255, 255, 255, 100, 100, 101, 101, 102, 102, 103, 103}))},
    {"plain, source starting left of its image",
     10,
     1,
     row_source,
     6,
     1,
     {0, 0, 5, 0, -2, 0, 3, 0},
     kHandles | kDestCorners | kSourceCorners,
     from_row(row({255, 255, 100, 101, 102, 103}))},
    {"scaled, destination starting left of its image",
     10,
     1,
     row_source,
     3,
     1,
     {-2, 0, 2, 0, 0, 0, 0, 0},
     kHandles | kDestCorners,
     from_row(row({105, 107, 109}))},
    {"first source corner takes the destination's size",
     10,
     1,
     row_source,
     6,
     1,
     {1, 0, 4, 0, 2, 0, 0, 0},
     kHandles | kDestCorners | IMG_COPY_SOURCE_FIRST,
     from_row(row({255, 102, 103, 104, 105, 255}))},
    {"second corners without first corners are not read",
     10,
     1,
     row_source,
     10,
     1,
     {5, 0, 9, 0, 5, 0, 9, 0},
     kHandles | IMG_COPY_DEST_SECOND | IMG_COPY_SOURCE_SECOND,
     row_source},
    // A single destination column is not clipped against the source: the sample
    // beyond the source's right edge is clamped to its last column.
    {"single column sampling beyond the source",
     10,
     1,
     row_source,
     3,
     1,
     {1, 0, 1, 0, 12, 0, 15, 0},
     kHandles | kDestCorners | kSourceCorners,
     from_row(row({255, 109, 255}))},
    {"single row sampling above the source",
     10,
     10,
     grid_source,
     10,
     3,
     {0, 1, 9, 1, 0, -8, 9, -4},
     kHandles | kDestCorners | kSourceCorners,
     [](int x, int y) { return y == 1 ? x : kUntouched; }},
    // Corners at the end of the 32-bit range: the spans pass it.
    {"far right corner",
     10,
     1,
     row_source,
     12,
     1,
     {0, 0, kBig, 0, 0, 0, 0, 0},
     kHandles | kDestCorners,
     [](int, int) { return 100; }},
    {"far right corner, mirrored",
     10,
     1,
     row_source,
     12,
     1,
     {kBig, 0, 0, 0, 0, 0, 0, 0},
     kHandles | kDestCorners,
     [](int, int) { return 109; }},
    {"source from far left to far right, plain",
     10,
     1,
     row_source,
     4,
     1,
     {-kBig, 0, kBig, 0, -kBig, 0, kBig, 0},
     kHandles | kDestCorners | kSourceCorners,
     from_row(row({100, 101, 102, 103}))},
    {"wholly outside",
     10,
     1,
     row_source,
     4,
     1,
     {5, 0, 0, 0, 0, 0, 0, 0},
     kHandles | IMG_COPY_DEST_FIRST,
     [](int, int) { return kUntouched; }},
    // A NaN corner lies at the far left: the whole source spans 2^31 columns, of
    // which the destination shows the last few.
    {"NaN corner",
     10,
     1,
     row_source,
     4,
     1,
     {NAN, 0, 3, 0, 0, 0, 0, 0},
     kHandles | kDestCorners,
     [](int, int) { return 109; }},
};

// Each test starts from a fresh runtime, and any error still pending is cleared afterwards so it
// cannot leak into the next test.
class ImageCopyTest : public ::testing::Test {
protected:
    void SetUp() override { rt_test_startup(); }
    void TearDown() override { rt_test_clear_errors(); }
};

TEST_F(ImageCopyTest, CopyCases) {
    for (const CopyCase& c : kCopyCases) {
        SCOPED_TRACE(c.name);
        int32_t source = make_filled(c.source_width, c.source_height, c.source_pixel);
        int32_t dest =
            make_filled(c.dest_width, c.dest_height, [](int, int) { return kUntouched; });
        // The current destination and source selections are saved so the test can check that a
        // copy by handles leaves them as they were.
        int32_t dest_index = img_dest_index, source_index = img_source_index;
        const ImageCopyCorners& k = c.corners;
        // The destination corners come first, then the two handles, then the source corners and
        // the option bits.
        img_copy_scaled(k.dest_x1, k.dest_y1, k.dest_x2, k.dest_y2, source, dest, k.source_x1,
                        k.source_y1, k.source_x2, k.source_y2, c.options);
        EXPECT_EQ(rt_get_pending_error(), 0);
        EXPECT_EQ(img_dest_index, dest_index);
        EXPECT_EQ(img_source_index, source_index);
        std::vector<int> got = pixels_of(dest);
        for (int y = 0; y < c.dest_height; ++y)
            for (int x = 0; x < c.dest_width; ++x) {
                EXPECT_EQ(got[static_cast<size_t>(y * c.dest_width + x)], c.expected(x, y))
                    << "at " << x << "," << y;
            }
        // Both images are freed and the errors cleared before the next case, so every case starts
        // from a clean table.
        img_free_handle(source, 1);
        img_free_handle(dest, 1);
        rt_test_clear_errors();
    }
}

// Worked through: the source corners 0..2 plus its view origin 2 select columns 2..4, that is
// 102..104. The destination's first corner 1 becomes 2 * 1 + 1 in world units, plus its view
// origin 1, giving column 4. So columns 4..6 receive 102, 103 and 104.
TEST_F(ImageCopyTest, CornersFollowEachImagesOwnCoordinates) {
    int32_t source = make_filled(10, 1, row_source);
    int32_t dest = make_filled(10, 1, [](int, int) { return kUntouched; });
    // Source: view origin 2 added to its corners. Destination: world x = 2v + 1,
    // plus its view origin 1.
    ImageRecord& s = record_of(source);
    s.coord_mode = 1;
    s.view_origin_x = 2;
    ImageRecord& d = record_of(dest);
    d.coord_mode = 2;
    d.window_scale_x = 2.0f;
    d.window_offset_x = 1.0f;
    // The y axis is given a scale of 1 as well, and the result lands on row 0.
    d.window_scale_y = 1.0f;
    d.view_origin_x = 1;
    img_copy_scaled(1, 0, 0, 0, source, dest, 0, 0, 2, 0,
                    kHandles | IMG_COPY_DEST_FIRST | kSourceCorners);
    EXPECT_EQ(pixels_of(dest),
              std::vector<int>({255, 255, 255, 255, 102, 103, 104, 255, 255, 255}));
}

TEST_F(ImageCopyTest, PixelRules) {
    // Palette onto palette: the index itself, not masked to the destination's colours.
    int32_t indices = make_filled(3, 1, [](int x, int) { return x == 0 ? 0 : 200 + x; });
    // A mode 1 image of four colours still receives 201 and 202 unchanged.
    int32_t four_colour = make_image(3, 1, 1);
    img_copy_scaled(0, 0, 0, 0, indices, four_colour, 0, 0, 0, 0, kHandles);
    EXPECT_EQ(pixels_of(four_colour), std::vector<int>({0, 201, 202}));

    // Palette onto 32-bit: the palette entry, all 32 bits, never blended; the clear
    // colour leaves the destination.
    ImageRecord& source = record_of(indices);
    // With the source's clear colour at 0, pixel 0 of the source is skipped, and words[0] keeps
    // 0xFF112233.
    source.clear_color = 0;
    // The alpha of 0x00 is stored as it stands, so a palette entry is copied whole and not
    // blended.
    source.palette->entries[201] = 0x00ABCDEF;
    source.palette->entries[202] = 0x80123456;
    int32_t rgb = make_image(3, 1, IMG_MODE_32BIT);
    uint32_t* words = reinterpret_cast<uint32_t*>(record_of(rgb).pixels);
    for (int i = 0; i < 3; ++i) words[i] = 0xFF112233;
    img_copy_scaled(0, 0, 0, 0, indices, rgb, 0, 0, 0, 0, kHandles);
    EXPECT_EQ(words[0], 0xFF112233u);
    EXPECT_EQ(words[1], 0x00ABCDEFu);
    EXPECT_EQ(words[2], 0x80123456u);

    // 32-bit onto a blending 32-bit image: alpha 0 leaves it, 128 averages, 255
    // replaces; with blending off on the source every pixel is stored.
    int32_t colours = make_image(3, 1, IMG_MODE_32BIT);
    uint32_t* source_words = reinterpret_cast<uint32_t*>(record_of(colours).pixels);
    // Alpha 0, 128 and 255 in turn, all laid over opaque blue 0xFF0000FF.
    source_words[0] = 0x00FF0000;
    source_words[1] = 0x80FF0000;
    source_words[2] = 0xFF00FF00;
    for (int i = 0; i < 3; ++i) words[i] = 0xFF0000FF;
    img_copy_scaled(0, 0, 0, 0, colours, rgb, 0, 0, 0, 0, kHandles);
    EXPECT_EQ(words[0], 0xFF0000FFu);
    // Alpha 128 gives 0x7F in both red and blue, while the destination's alpha stays 0xFF.
    EXPECT_EQ(words[1], 0xFF7F007Fu);
    EXPECT_EQ(words[2], 0xFF00FF00u);
    // With blending off on the source, even the alpha-0 word replaces the destination word.
    img_disable_blend(colours, 1);
    img_copy_scaled(0, 0, 0, 0, colours, rgb, 0, 0, 0, 0, kHandles);
    EXPECT_EQ(words[0], 0x00FF0000u);
    EXPECT_EQ(words[1], 0x80FF0000u);
    // None of the copies above may leave an error pending.
    EXPECT_EQ(rt_get_pending_error(), 0);
}

TEST_F(ImageCopyTest, Refusals) {
    int32_t palette = make_filled(10, 1, row_source);
    int32_t other = make_filled(10, 1, [](int, int) { return kUntouched; });
    int32_t rgb = make_image(10, 1, IMG_MODE_32BIT);
    // A freed handle is made for the refusals that expect 258, and the error state is cleared
    // after freeing it.
    int32_t freed = make_filled(2, 1, row_source);
    img_free_handle(freed, 1);
    rt_test_clear_errors();
    // Handle 0 is the start-up screen, which is a text page.
    int32_t text_page = 0;  // the start-up screen is SCREEN 0

    struct Refusal {
        const char* name;
        int32_t source, dest;
        ImageCopyCorners corners;
        uint32_t options;
        int32_t error;
    };
    // The two mixed cases show the source is checked before the destination. A freed source beside
    // a text destination reports 258, and a text source beside a freed destination reports 5. A
    // first source corner is refused alone or with only the first destination corner, though with
    // both destination corners it is accepted.
    const Refusal refusals[] = {
        {"one image on both sides, rectangles apart",
         palette,
         palette,
         {0, 0, 1, 0, 5, 0, 6, 0},
         kHandles | kDestCorners | kSourceCorners,
         5},
        {"first source corner alone", palette, other, {}, kHandles | IMG_COPY_SOURCE_FIRST, 5},
        {"first source corner and first destination corner",
         palette,
         other,
         {},
         kHandles | IMG_COPY_SOURCE_FIRST | IMG_COPY_DEST_FIRST,
         5},
        {"text source", text_page, other, {}, kHandles, 5},
        {"text destination", palette, text_page, {}, kHandles, 5},
        {"32-bit onto palette", rgb, other, {}, kHandles, 5},
        {"freed source", freed, other, {}, kHandles, 258},
        {"freed destination", palette, freed, {}, kHandles, 258},
        {"freed source before a text destination", freed, text_page, {}, kHandles, 258},
        {"text source before a freed destination", text_page, freed, {}, kHandles, 5},
    };
    // Snapshots taken so that each refusal can be shown to write nothing into either palette
    // image.
    std::vector<int> before = pixels_of(other);
    std::vector<int> palette_before = pixels_of(palette);
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const ImageCopyCorners& k = r.corners;
        img_copy_scaled(k.dest_x1, k.dest_y1, k.dest_x2, k.dest_y2, r.source, r.dest, k.source_x1,
                        k.source_y1, k.source_x2, k.source_y2, r.options);
        EXPECT_EQ(rt_get_pending_error(), r.error);
        EXPECT_EQ(pixels_of(other), before);
        EXPECT_EQ(pixels_of(palette), palette_before);
        // Clears the refusal's error, so the next case's pending error is its own.
        rt_test_clear_errors();
    }
}

}  // namespace
