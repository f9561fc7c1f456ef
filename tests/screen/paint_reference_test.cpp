// The run fill of PAINT against the breadth-first reference (paint_reference.cpp),
// pixel for pixel, on random pictures: lines, boxes, circles and stray pixels of a
// few colours on every palette depth and on 32-bit images with blending on and off,
// random views (absolute and relative) and windows, seeds anywhere (on the border,
// outside the view, outside the image, with STEP), borders equal to the colour or
// not, colours beyond the colour mask, and the tile form with background strings.
// Then the DRAW corpus of the fuzz target: each P command against the reference.
#include "tests/screen/paint_reference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "core/strings.h"
#include "screen/circle.h"
#include "screen/draw.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/lines.h"
#include "screen/paint.h"
#include "screen/screen_modes.h"
#include "screen/viewports.h"
#include "tests/support/draw_start.h"
#include "tests/support/test_startup.h"

namespace {

// What a PAINT may change on the destination, taken before and compared after.
struct PaintState {
    std::vector<uint8_t> pixels;
    float last_x, last_y;
    uint32_t draw_color;
    int32_t error;
};

size_t image_bytes(const ImageRecord& image) {
    return static_cast<size_t>(image.width) * image.height * image.bytes_per_pixel;
}

PaintState take_state() {
    const ImageRecord& image = *img_dest;
    return {std::vector<uint8_t>(image.pixels, image.pixels + image_bytes(image)), image.last_x,
            image.last_y, image.draw_color, rt_get_pending_error()};
}

void put_state(const PaintState& state) {
    ImageRecord& image = *img_dest;
    memcpy(image.pixels, state.pixels.data(), state.pixels.size());
    image.last_x = state.last_x;
    image.last_y = state.last_y;
    image.draw_color = state.draw_color;
}

// Runs one PAINT through the runtime and through the reference from the same state
// and expects the same pixels, last point, draw colour and error. Leaves the
// runtime's result on the image. Counts the PAINTs that changed pixels, so that a
// run of cases can show it compared real fills.
int paints_compared = 0, paints_that_filled = 0;

template <class Runtime, class Reference>
void expect_same_paint(const std::string& what, Runtime runtime, Reference reference) {
    const PaintState before = take_state();
    reference();
    const PaintState expected = take_state();
    rt_test_clear_errors();
    put_state(before);
    runtime();
    const PaintState got = take_state();
    rt_test_clear_errors();
    ASSERT_EQ(got.error, expected.error) << what;
    ASSERT_EQ(got.last_x, expected.last_x) << what;
    ASSERT_EQ(got.last_y, expected.last_y) << what;
    ASSERT_EQ(got.draw_color, expected.draw_color) << what;
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < got.pixels.size(); ++i)
        if (got.pixels[i] != expected.pixels[i] && differ++ == 0) first = i;
    ASSERT_EQ(differ, 0u) << what << ": first differing byte " << first << " of "
                          << got.pixels.size();
    ++paints_compared;
    paints_that_filled += got.pixels != before.pixels;
}

class RandomPictures {
public:
    explicit RandomPictures(uint32_t seed) : rng_(seed) {}

    uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    bool chance(uint32_t percent) { return below(100) < percent; }
    float between(float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(rng_);
    }

    // A colour of the image: a few values (so that borders meet), sometimes beyond
    // the colour mask. 32-bit colours include equal colour bits with other alphas.
    uint32_t colour(const ImageRecord& image) {
        if (image.bytes_per_pixel == 4) {
            static constexpr uint32_t kColours[] = {0xFF000000u, 0xFFFFFFFFu, 0x7F0000FFu,
                                                    0xFF0000FFu, 0x80FF0000u, 0x00123456u,
                                                    0xFF102030u, 0x40A0B0C0u};
            return kColours[below(std::size(kColours))];
        }
        uint32_t value = below(image.color_mask < 5 ? image.color_mask + 1 : 5);
        if (chance(10)) value = image.color_mask;
        if (chance(10)) value += image.color_mask + 1;
        return value;
    }

    // Lines, boxes, filled boxes, circles and stray pixels, some of them clipped.
    void draw(ImageRecord& image) {
        memset(image.pixels, 0, image_bytes(image));
        const float w = static_cast<float>(image.width), h = static_cast<float>(image.height);
        const int shapes = static_cast<int>(below(12));
        for (int i = 0; i < shapes; ++i) {
            const uint32_t c = colour(image);
            switch (below(4)) {
                case 0:
                case 1:
                    basic_line(between(-10, w + 10), between(-10, h + 10), between(-10, w + 10),
                               between(-10, h + 10), c, static_cast<int32_t>(below(3)), 0, 1 | 8);
                    break;
                case 2:
                    basic_circle(between(0, w), between(0, h), between(1, w / 2), c, 0, 0, 0,
                                 GFX_CIRCLE_COLOR);
                    break;
                default:
                    for (int n = static_cast<int>(below(200)); n > 0; --n) {
                        size_t at = below(static_cast<uint32_t>(image.width * image.height));
                        uint32_t value = colour(image);
                        memcpy(image.pixels + at * image.bytes_per_pixel, &value,
                               image.bytes_per_pixel);
                    }
                    break;
            }
        }
        rt_test_clear_errors();
    }

    // A view (absolute or relative to its origin) and sometimes a window over it.
    void frame(const ImageRecord& image) {
        basic_window(0, 0, 0, 0, 0);
        if (chance(50)) {
            basic_view(0, 0, 0, 0, 0, 0, 0);
        } else {
            int32_t x1 = static_cast<int32_t>(below(static_cast<uint32_t>(image.width)));
            int32_t y1 = static_cast<int32_t>(below(static_cast<uint32_t>(image.height)));
            int32_t x2 = x1 + static_cast<int32_t>(below(static_cast<uint32_t>(image.width)));
            int32_t y2 = y1 + static_cast<int32_t>(below(static_cast<uint32_t>(image.height)));
            basic_view(x1, y1, x2, y2, 0, 0, chance(50) ? 1 | 2 : 1);
        }
        if (chance(20)) basic_window(-1, -1, 1, 1, chance(50) ? 1 : 1 | 2);
        rt_test_clear_errors();  // a view beyond the screen is refused; the old one stays
    }

    // A seed point in program units: anywhere in or near the image, on a pixel of
    // the border colour, or far off; with STEP a small offset from the last point.
    void point(const ImageRecord& image, uint32_t border, float* x, float* y, uint32_t* given) {
        const float w = static_cast<float>(image.width), h = static_cast<float>(image.height);
        if (image.coord_mode == 2) {
            *x = between(-1.2f, 1.2f);
            *y = between(-1.2f, 1.2f);
        } else if (chance(10)) {
            *x = between(-5000, 5000);
            *y = between(-5000, 5000);
        } else {
            *x = between(-4, w + 4);
            *y = between(-4, h + 4);
        }
        if (image.coord_mode == 0 && chance(15)) {
            // Look for a pixel of the border colour to start on.
            for (int tries = 0; tries < 200; ++tries) {
                uint32_t px = below(static_cast<uint32_t>(image.width));
                uint32_t py = below(static_cast<uint32_t>(image.height));
                uint32_t value = 0;
                memcpy(&value, image.pixels + (py * image.width + px) * image.bytes_per_pixel,
                       image.bytes_per_pixel);
                uint32_t mask = image.bytes_per_pixel == 4 ? 0xFFFFFFFFu : image.color_mask;
                if (value == (border & mask)) {
                    *x = static_cast<float>(px);
                    *y = static_cast<float>(py);
                    break;
                }
            }
        }
        if (image.coord_mode != 2 && chance(10)) {
            *given |= GFX_PAINT_STEP;
            *x = between(-30, 30);
            *y = between(-30, 30);
        }
    }

    // Random bytes, of which 0 and 255 are frequent (the background string's values).
    // The string wraps text kept until the next round.
    BasicString* bytes(int32_t length) {
        std::string& text = texts_.emplace_back();
        for (int32_t i = 0; i < length; ++i)
            text += static_cast<char>(chance(40) ? 0 : chance(40) ? 255 : below(256));
        return bstr_new_from_chars(text.data(), length);
    }

    // A few PAINTs, each compared, on one picture: the colour form, and on palette
    // images the tile form.
    void paint_and_compare(const std::string& where) {
        ImageRecord& image = *img_dest;
        for (int round = 0; round < 3; ++round) {
            frame(image);
            uint32_t given = 0;
            uint32_t colour = this->colour(image), border = this->colour(image);
            if (chance(85)) given |= GFX_PAINT_COLOR;
            if (chance(60)) given |= GFX_PAINT_BORDER;
            if (chance(20)) border = colour;
            float x, y;
            point(image, given & GFX_PAINT_BORDER ? border : colour, &x, &y, &given);
            const std::string what = where + " round " + std::to_string(round);
            const uint32_t mark = bstr_temp_mark();
            texts_.clear();
            if (image.bytes_per_pixel == 1 && chance(35)) {
                const int32_t bytes_per_row = image.bits_per_pixel == 4 ? 4 : 1;
                BasicString* tile = bytes(
                    1 + static_cast<int32_t>(below(static_cast<uint32_t>(8 * bytes_per_row))));
                BasicString* background = nullptr;
                if (chance(35)) {
                    given |= GFX_PAINT_BACKGROUND;
                    background = bytes(1 + static_cast<int32_t>(below(4)));
                }
                given |= GFX_PAINT_COLOR;
                ASSERT_NO_FATAL_FAILURE(expect_same_paint(
                    what + " tile",
                    [&] { basic_paint_tile(x, y, tile, border, background, given); },
                    [&] { paint_reference::paint_tile(x, y, tile, border, background, given); }));
            } else {
                ASSERT_NO_FATAL_FAILURE(expect_same_paint(
                    what, [&] { basic_paint(x, y, colour, border, nullptr, given); },
                    [&] { paint_reference::paint(x, y, colour, border, nullptr, given); }));
            }
            bstr_free_temporaries(mark, 0);
        }
    }

private:
    std::mt19937 rng_;
    std::deque<std::string> texts_;
};

}  // namespace

class PaintReferenceTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        paints_compared = paints_that_filled = 0;
    }
    // Most cases must fill something, or the comparison would show little.
    void TearDown() override {
        if (paints_compared >= 100) {
            EXPECT_GT(paints_that_filled * 3, paints_compared);
        }
        RuntimeTest::TearDown();
    }
};

TEST_F(PaintReferenceTest, ScreenModesMatchTheReference) {
    // 2 colours, 4 colours, 16 colours at three sizes, 256 colours.
    for (int32_t mode : {1, 2, 7, 9, 12, 13}) {
        basic_screen(mode, 0, 0, 0, 0, 1);
        RandomPictures pictures(static_cast<uint32_t>(mode) * 7919u);
        for (int picture = 0; picture < 60; ++picture) {
            pictures.draw(*img_dest);
            ASSERT_NO_FATAL_FAILURE(pictures.paint_and_compare(
                "mode " + std::to_string(mode) + " picture " + std::to_string(picture)));
        }
    }
}

TEST_F(PaintReferenceTest, ImagesOfEverySizeMatchTheReference) {
    // Narrow images leave rows shorter than the eight pixels a scan step takes.
    RandomPictures pictures(20261213u);
    for (int picture = 0; picture < 240; ++picture) {
        const int32_t width =
            1 + static_cast<int32_t>(pictures.below(pictures.chance(30) ? 12 : 300));
        const int32_t height =
            1 + static_cast<int32_t>(pictures.below(pictures.chance(30) ? 12 : 200));
        const int kind = picture % 3;  // 8-bit, 32-bit storing, 32-bit blending
        int32_t handle = img_create(width, height, kind == 0 ? 256 : 32, 1);
        ASSERT_LT(handle, -1);  // -1 is the failure value
        if (kind == 1) img_disable_blend(handle, 1);
        img_select_dest(handle);
        pictures.draw(*img_dest);
        ASSERT_NO_FATAL_FAILURE(pictures.paint_and_compare(
            std::to_string(width) + "x" + std::to_string(height) + " kind " + std::to_string(kind) +
            " picture " + std::to_string(picture)));
        img_select_dest(0);
        img_free_handle(handle, 1);
    }
}

// The DRAW seeds of the fuzz target, set up as the target sets them up; every P
// command whose two arguments are plain numbers is run by DRAW from the state the
// commands before it leave, and compared with the reference PAINT at the same point.
TEST_F(PaintReferenceTest, DrawCorpusMatchesTheReference) {
    basic_screen(13, 0, 0, 0, 0, 1);
    const int32_t image32 = img_new(40, 30, IMG_MODE_32BIT);
    ASSERT_NE(image32, 0);
    // The seeds write the low part of the string segment (for "=" references).
    uint8_t* ds = mem_conventional + BSTR_DS_SEGMENT * 16;
    const std::vector<uint8_t> saved(ds, ds + 256);
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(RT_DRAW_CORPUS)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(file)), {});
        if (data.size() < 1 + 256) continue;
        const std::string text = data.substr(1 + 256);
        for (size_t at = 0; at < text.size(); ++at) {
            if (text[at] != 'P' && text[at] != 'p') continue;
            size_t comma = text.find_first_not_of("0123456789", at + 1);
            if (comma == at + 1 || comma == std::string::npos || text[comma] != ',') continue;
            size_t end = text.find_first_not_of("0123456789", comma + 1);
            if (end == comma + 1) continue;
            if (end == std::string::npos) end = text.size();
            const uint32_t colour = static_cast<uint32_t>(std::stoul(text.substr(at + 1)));
            const uint32_t border = static_cast<uint32_t>(std::stoul(text.substr(comma + 1)));

            memcpy(ds, data.data() + 1, 256);
            draw_start(static_cast<uint8_t>(data[0]), image32);
            const uint32_t mark = bstr_temp_mark();
            basic_draw(bstr_new_from_chars(text.data(), static_cast<int32_t>(at)));
            if (rt_error_pending()) {  // the P is not a command of its own here
                rt_test_clear_errors();
                bstr_free_temporaries(mark, 0);
                continue;
            }
            const std::string what = entry.path().filename().string() + " at " + std::to_string(at);
            BasicString* command =
                bstr_new_from_chars(text.data() + at, static_cast<int32_t>(end - at));
            const PaintState before = take_state();
            basic_draw(command);
            const PaintState got = take_state();
            rt_test_clear_errors();
            put_state(before);
            paint_reference::paint(before.last_x, before.last_y, colour, border, nullptr,
                                   GFX_PAINT_COLOR | GFX_PAINT_BORDER);
            const PaintState expected = take_state();
            rt_test_clear_errors();
            EXPECT_EQ(got.error, expected.error) << what;
            EXPECT_TRUE(got.pixels == expected.pixels) << what;
            ++compared;
            bstr_free_temporaries(mark, 0);
        }
    }
    memcpy(ds, saved.data(), saved.size());
    img_set_dest(img_page_table[0]);
    img_release(image32);
    EXPECT_GE(compared, 3);
}
