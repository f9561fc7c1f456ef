// The frame composer: the compose pass and its tail; golden frames of text and
// palette pages; when a frame is built (changes, blink phase, cursor, mode 10's
// blink, 32-bit pages on every pass); incremental text frames; buffer reuse of a
// steady picture; the full ring; the cursor-line table.
#include "display/composer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/mem_blocks.h"
#include "core/static_pool.h"
#include "core/strings.h"
#include "display/window.h"
#include "screen/circle.h"
#include "screen/draw.h"
#include "screen/fonts.h"
#include "screen/graphics_get_put.h"
#include "screen/image_copy.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/lines.h"
#include "screen/paint.h"
#include "screen/palette.h"
#include "screen/points.h"
#include "screen/screen_modes.h"
#include "screen/text_output.h"
#include "screen/triangles.h"
#include "screen/viewports.h"
#include "tests/support/test_startup.h"

namespace {

class ComposePassTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();
        disp_screen_hidden.store(0);
        disp_compose_pause.store(0);
        disp_auto_refresh.store(1);
    }
    void TearDown() override {
        disp_screen_hidden.store(0);
        disp_compose_pause.store(0);
        disp_clear_frame_ring();
        img_set_display(img_page_table[0]);
    }
    uint32_t pixels[4] = {1, 2, 3, 4};
};

TEST_F(ComposePassTest, EveryPassEndsWithTheTail) {
    struct Case {
        const char* name;
        int32_t hidden;
        int32_t pause;
        bool offer_frame;
        bool published;
    };
    const Case cases[] = {
        {"no display page", 0, 0, false, false},
        // The hidden screen used to return before the tail: a refresh then waited for ever.
        {"hidden screen", 1, 0, true, false},
        {"held by SCREEN", 0, 2, true, false},
        {"frame built", 0, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        disp_clear_frame_ring();
        disp_screen_hidden.store(c.hidden);
        disp_compose_pause.store(c.pause);
        disp_auto_refresh.store(-1);
        disp_frame_ready.store(0);
        if (!c.offer_frame) img_set_display(0);
        bool published =
            c.offer_frame ? disp_push_frame(2, 2, pixels) : (disp_compose_frame(), false);
        img_set_display(img_page_table[0]);
        EXPECT_EQ(published, c.published);
        EXPECT_EQ(disp_frame_ready.load(), 1);
        EXPECT_EQ(disp_auto_refresh.load(), 0);
        EXPECT_EQ(disp_frame_newest.load(), c.published ? 1 : 0);
    }
}

TEST_F(ComposePassTest, AnswersThePauseRequestAndTouchesNothing) {
    disp_compose_pause.store(1);
    EXPECT_FALSE(disp_push_frame(2, 2, pixels));
    EXPECT_EQ(disp_compose_pause.load(), 2);
    disp_compose_frame();  // the display page is left alone too
    EXPECT_EQ(disp_frame_newest.load(), 0);
    // The requester's 0 lets the next pass build.
    disp_compose_pause.store(0);
    EXPECT_TRUE(disp_push_frame(2, 2, pixels));
}

TEST_F(ComposePassTest, AutomaticDisplayStaysOn) {
    disp_compose_frame();
    EXPECT_EQ(disp_auto_refresh.load(), 1);
    disp_auto_refresh.store(0);
    disp_compose_frame();
    EXPECT_EQ(disp_auto_refresh.load(), 0);
}

// ---- Composing pages ----

// Known rows of the PC text fonts (one byte a glyph row, bit 7 leftmost).
constexpr uint8_t kGlyphA16[16] = {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE,
                                   0xC6, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kGlyph176x16[16] = {0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44,
                                      0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44};
constexpr uint8_t kGlyph201x8[8] = {0x00, 0x00, 0x3F, 0x30, 0x37, 0x36, 0x36, 0x36};

constexpr uint32_t kBlack = 0xFF000000u;  // default palette entries carry 0xFF on top
constexpr uint32_t kBlue = 0xFF0000AAu;
constexpr uint32_t kRed = 0xFFAA0000u;
constexpr uint32_t kGrey = 0xFFAAAAAAu;
constexpr uint32_t kYellow = 0xFFFFFF55u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

class ComposerTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();
        disp_screen_hidden.store(0);
        disp_compose_pause.store(0);
        disp_auto_refresh.store(1);
        disp_frame_counter.store(0);
    }
    void TearDown() override {
        disp_clear_frame_ring();
        disp_frame_counter.store(0);
        sys_fix_clock_for_test(-1);
        rt_test_clear_errors();
    }

    static ImageRecord& display() { return *img_display.load(); }
    static const FrameSlot& newest() { return disp_frame_ring[disp_frame_newest.load()]; }
    static uint32_t at(int x, int y) { return newest().pixels[y * newest().width + x]; }
    static std::vector<uint32_t> newest_pixels() {
        const FrameSlot& slot = newest();
        return std::vector<uint32_t>(slot.pixels, slot.pixels + slot.width * slot.height);
    }
    // One pass, then what the display callback does once it has drawn the frame.
    // True when the pass published a new frame.
    static bool compose() {
        int32_t before = disp_frame_newest.load();
        disp_compose_frame();
        disp_mark_superseded_before_newest();
        return disp_frame_newest.load() != before;
    }
    static void set_phase(int32_t phase) { disp_frame_counter.store(phase ? 8 : 0); }
    static void put_cell(int column, int row, uint8_t character, uint8_t attribute) {
        ImageRecord& page = display();
        uint8_t* cell = page.pixels + (row * page.width + column) * 2;
        cell[0] = character;
        cell[1] = attribute;
    }
    // The text cell at (column, row) of the newest frame against glyph rows (bit 7
    // leftmost), each glyph pixel `scale` frame pixels wide.
    static void expect_cell(int column, int row, int cell_width, int cell_height,
                            const uint8_t* rows, int scale, uint32_t fg, uint32_t bg) {
        for (int y = 0; y < cell_height; ++y)
            for (int x = 0; x < cell_width; ++x) {
                bool set = (rows[y] & (0x80 >> (x / scale))) != 0;
                ASSERT_EQ(at(column * cell_width + x, row * cell_height + y), set ? fg : bg)
                    << "cell (" << column << "," << row << ") pixel (" << x << "," << y << ")";
            }
    }
    static void screen(int mode) {
        basic_screen(mode, 0, 0, 0, 0, 1);
        ASSERT_EQ(display().mode, mode);
    }
};

TEST_F(ComposerTest, GoldenTextFrames) {
    struct Case {
        int32_t font;
        int cell_width, cell_height;
        uint8_t character;
        uint8_t attribute;
        const uint8_t* rows;
        int scale;
        uint32_t fg, bg;
    };
    const Case cases[] = {
        {16, 8, 16, 'A', 0x1E, kGlyphA16, 1, kYellow, kBlue},
        {14, 8, 14, 'A', 0x1E, kGlyphA16 + 1, 1, kYellow, kBlue},  // rows 1 to 14
        {17, 16, 16, 'A', 0x1E, kGlyphA16, 2, kYellow, kBlue},
        {8, 8, 8, 201, 0x4F, kGlyph201x8, 1, kWhite, kRed},
        {9, 16, 8, 201, 0x4F, kGlyph201x8, 2, kWhite, kRed},
        {16, 8, 16, 176, 0x07, kGlyph176x16, 1, kGrey, kBlack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        disp_clear_frame_ring();
        font_select(c.font, 0, 0);
        ASSERT_EQ(display().font, c.font);
        put_cell(0, 0, c.character, c.attribute);
        put_cell(79, 24, c.character, c.attribute);
        ASSERT_TRUE(compose());
        ASSERT_EQ(newest().width, 80 * c.cell_width);
        ASSERT_EQ(newest().height, 25 * c.cell_height);
        EXPECT_EQ(disp_frame_width.load(), 80 * c.cell_width);
        EXPECT_EQ(disp_frame_height.load(), 25 * c.cell_height);
        expect_cell(0, 0, c.cell_width, c.cell_height, c.rows, c.scale, c.fg, c.bg);
        expect_cell(79, 24, c.cell_width, c.cell_height, c.rows, c.scale, c.fg, c.bg);
        // Every other cell is a blank (space, grey on black): all black.
        std::vector<uint32_t> frame = newest_pixels();
        int width = newest().width, height = newest().height, others = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                bool first = x < c.cell_width && y < c.cell_height;
                bool last = x >= width - c.cell_width && y >= height - c.cell_height;
                if (!first && !last) others += frame[y * width + x] != kBlack;
            }
        EXPECT_EQ(others, 0);
        put_cell(0, 0, ' ', 0x07);
        put_cell(79, 24, ' ', 0x07);
    }
}

TEST_F(ComposerTest, GoldenPalettePageFrames) {
    screen(1);  // 320 x 200, 2 bits: entries 0 to 3 are default entries 0, 3, 5, 7
    gfx_plot_pixel_unclipped(0, 0, 1);
    gfx_plot_pixel_unclipped(10, 20, 2);
    gfx_plot_pixel_unclipped(319, 199, 3);
    // A byte above the colour mask, as direct memory writes can leave: it names
    // palette entry 200, which the composer must keep and compare too.
    display().pixels[5 * 320 + 5] = 200;
    pal_set_entry(200, 0x123456, 0, 0);
    ASSERT_TRUE(compose());
    ASSERT_EQ(newest().width, 320);
    ASSERT_EQ(newest().height, 200);
    std::vector<uint32_t> expected(320 * 200, kBlack);
    expected[0] = 0xFF00AAAAu;
    expected[20 * 320 + 10] = 0xFFAA00AAu;
    expected[199 * 320 + 319] = kGrey;
    expected[5 * 320 + 5] = 0x123456u;  // entries are shown as stored
    EXPECT_EQ(newest_pixels(), expected);

    EXPECT_FALSE(compose());  // unchanged
    pal_set_entry(200, 0x654321, 0, 0);
    ASSERT_TRUE(compose());
    EXPECT_EQ(at(5, 5), 0x654321u);

    screen(13);
    gfx_plot_pixel_unclipped(10, 20, 4);
    ASSERT_TRUE(compose());
    EXPECT_EQ(at(10, 20), kRed);
    EXPECT_EQ(at(11, 20), kBlack);
    basic_palette(4, 63, 3);
    ASSERT_TRUE(compose());
    EXPECT_EQ(at(10, 20), 0xFF0000u);
    gfx_plot_pixel_unclipped(0, 0, 4);
    ASSERT_TRUE(compose());
    EXPECT_EQ(at(0, 0), 0xFF0000u);
}

TEST_F(ComposerTest, Mode10BlinksEvery512MillisecondsAndMasksItsCodes) {
    screen(10);
    basic_palette(1, 2, 3);  // attribute 1 shows code 2: black, then white
    gfx_plot_pixel_unclipped(0, 0, 1);
    gfx_plot_pixel_unclipped(1, 0, 3);  // attribute 3: code 8, white in both phases
    // A program can store any value into the entries of the codes.
    pal_set_entry(6, 0xFFFFFFFFu, 0, 0);
    gfx_plot_pixel_unclipped(2, 0, 2);
    struct Step {
        int64_t ms;
        bool frame;
        uint32_t code2, code8;
    };
    const Step steps[] = {
        {0, true, 0x000000, 0xFFFFFF},    {300, false, 0x000000, 0xFFFFFF},
        {512, true, 0xFFFFFF, 0xFFFFFF},  {1000, false, 0xFFFFFF, 0xFFFFFF},
        {1024, true, 0x000000, 0xFFFFFF},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.ms);
        sys_fix_clock_for_test(step.ms);
        EXPECT_EQ(compose(), step.frame);
        EXPECT_EQ(at(0, 0), step.code2);
        EXPECT_EQ(at(1, 0), step.code8);
        EXPECT_EQ(at(2, 0), 0xFFFFFFu);  // a code beyond 8 shows as code 8
    }
}

TEST_F(ComposerTest, AnUnchangedPageYieldsAFrameOnlyWhenTheBlinkPhaseFlips) {
    put_cell(0, 0, 'A', 0x1E);
    std::vector<int64_t> frames;
    for (int64_t counter = 0; counter < 32; ++counter) {
        disp_frame_counter.store(counter);
        if (compose()) frames.push_back(counter);
    }
    EXPECT_EQ(frames, (std::vector<int64_t>{0, 8, 16, 24}));
    // A changed cell, a moved cursor and a changed palette each yield one frame.
    disp_frame_counter.store(33);
    put_cell(3, 3, 'B', 0x07);
    EXPECT_TRUE(compose());
    EXPECT_FALSE(compose());
    display().cursor_x = 9;
    EXPECT_TRUE(compose());
    EXPECT_FALSE(compose());
    basic_palette(1, 4, 3);
    EXPECT_TRUE(compose());
    EXPECT_FALSE(compose());
}

// Blink-phase frames of a steady page go round the ring's buffers; a buffer that
// still shows the newest picture is not copied again, so every frame must still equal
// one built whole: while nothing changes, after a change, and with a blinking cell.
TEST_F(ComposerTest, ReusedBuffersKeepEveryFrameEqualToAWholeOne) {
    put_cell(0, 0, 'A', 0x1E);
    put_cell(10, 2, 'Z', 0x4F);
    set_phase(0);
    ASSERT_TRUE(compose());
    std::vector<uint32_t> steady = newest_pixels();
    int64_t allocated = disp_frame_buffers_allocated.load();
    for (int i = 1; i <= 20; ++i) {
        set_phase(i & 1);
        ASSERT_TRUE(compose());
        EXPECT_EQ(newest_pixels(), steady) << i;
    }
    EXPECT_LE(disp_frame_buffers_allocated.load() - allocated, 5);  // buffers went round
    auto matches_whole_frame = [] {
        std::vector<uint32_t> incremental = newest_pixels();
        disp_previous_frame_valid.store(0);
        compose();
        return newest_pixels() == incremental;
    };
    put_cell(3, 3, 'B', 0x07);
    ASSERT_TRUE(compose());
    std::vector<uint32_t> changed = newest_pixels();
    EXPECT_NE(changed, steady);
    // The phase frames after the change take buffers that still show the old picture.
    for (int i = 1; i <= 10; ++i) {
        set_phase(i & 1);
        ASSERT_TRUE(compose());
        EXPECT_EQ(newest_pixels(), changed) << i;
    }
    EXPECT_TRUE(matches_whole_frame());
    put_cell(5, 5, 'C', 0x9E);  // blinks
    for (int i = 0; i < 12; ++i) {
        set_phase(i & 1);
        compose();
        EXPECT_TRUE(matches_whole_frame()) << i;
    }
}

TEST_F(ComposerTest, ThirtyTwoBitPagesYieldAFrameEveryPass) {
    int32_t index = img_new(16, 8, IMG_MODE_32BIT);
    ASSERT_NE(index, 0);
    auto* pixels = reinterpret_cast<uint32_t*>(img_record(index)->pixels);
    for (int i = 0; i < 16 * 8; ++i) pixels[i] = 0x80000000u | static_cast<uint32_t>(i);
    img_set_display(index);
    for (int pass = 0; pass < 5; ++pass) EXPECT_TRUE(compose());
    EXPECT_EQ(newest().width, 16);
    EXPECT_EQ(at(3, 2), 0x80000000u | 35u);  // copied as it is, alpha included
    img_set_display(img_page_table[0]);
    img_release(index);
}

// A 32-bit page is compared and copied block by block, and a frame's buffer, moved on
// from an earlier frame, is brought up to date only where the pictures since may
// differ. Through changes in the first, a middle and the last (partial) block, still
// runs, a change undone, pushed frames and a window that stops drawing for a while,
// every frame must equal the page, and repeat the newest frame's picture number
// exactly when it repeats its pixels.
TEST_F(ComposerTest, ThirtyTwoBitFramesEqualThePageThroughChangesAndReusedBuffers) {
    constexpr int kWidth = 300, kHeight = 101;  // 121200 bytes: 14 whole blocks and a part
    int32_t index = img_new(kWidth, kHeight, IMG_MODE_32BIT);
    ASSERT_NE(index, 0);
    auto* pixels = reinterpret_cast<uint32_t*>(img_record(index)->pixels);
    for (int i = 0; i < kWidth * kHeight; ++i) pixels[i] = 0xFF000000u | static_cast<uint32_t>(i);
    img_set_display(index);
    enum Step { Still, First, Middle, Last, Undo, Everything, Push, NoDrawing };
    const Step steps[] = {Still, Still, Last,  Still,      Still, Still, Middle, First,  Still,
                          Undo,  Still, Last,  Last,       Push,  Still, Still,  Middle, NoDrawing,
                          Still, Last,  Still, Everything, Still, Still, Undo,   First,  Still};
    std::vector<uint32_t> page_before;  // no frame yet
    uint32_t stamp = 0;
    int last_changed = 0;
    uint32_t last_value = 0;
    bool drawing = true;
    for (int round = 0; round < 6; ++round) {
        for (size_t s = 0; s < std::size(steps); ++s) {
            SCOPED_TRACE(testing::Message() << "round " << round << " step " << s);
            int at = -1;
            switch (steps[s]) {
                case Still:
                    break;
                case First:
                    at = 7;
                    break;
                case Middle:
                    at = 60 * kWidth + 123;
                    break;
                case Last:
                    at = kWidth * kHeight - 1;
                    break;
                case Undo:
                    pixels[last_changed] = last_value;
                    break;
                case Everything:
                    for (int i = 0; i < kWidth * kHeight; ++i) pixels[i] ^= 0x00010101u;
                    break;
                case Push: {
                    std::vector<uint32_t> other(kWidth * kHeight, 0xFF00FF00u);
                    ASSERT_TRUE(disp_push_frame(kWidth, kHeight, other.data()));
                    disp_mark_superseded_before_newest();
                    page_before = other;
                    break;
                }
                case NoDrawing:
                    drawing = !drawing;
                    break;
            }
            if (at >= 0) {
                last_changed = at;
                last_value = pixels[at];
                pixels[at] = 0xFF000000u | (++stamp * 7919u);
            }
            int64_t picture_before = disp_frame_newest.load() ? newest().picture : 0;
            disp_compose_frame();
            if (drawing) disp_mark_superseded_before_newest();
            std::vector<uint32_t> page(pixels, pixels + kWidth * kHeight);
            ASSERT_EQ(newest_pixels(), page);
            EXPECT_EQ(newest().picture == picture_before, page == page_before);
            page_before = page;
        }
    }
    img_set_display(img_page_table[0]);
    img_release(index);
}

// A still 32-bit page is not read again (and yields no frame) while the program
// thread sleeps in a wait, but every write made between two of its sleeps, or by another thread in a way the
// runtime counts, shows in the next frame, although the program is asleep at both
// passes.
TEST_F(ComposerTest, AThirtyTwoBitPageWrittenBetweenSleepsShowsInTheNextFrame) {
    constexpr int kWidth = 300, kHeight = 101;  // several blocks and a part
    int32_t index = img_new(kWidth, kHeight, IMG_MODE_32BIT);
    ASSERT_NE(index, 0);
    auto* pixels = reinterpret_cast<uint32_t*>(img_record(index)->pixels);
    for (int i = 0; i < kWidth * kHeight; ++i) pixels[i] = 0xFF000000u | static_cast<uint32_t>(i);
    img_set_display(index);
    const int spots[] = {7, 60 * kWidth + 123, kWidth * kHeight - 1, 7, 7};
    constexpr int kCycles = static_cast<int>(std::size(spots));
    std::atomic<int> cycle{0};
    std::atomic<bool> failed{false};
    std::thread composer([&] {
        auto frame_is_page = [&] {
            const FrameSlot& frame = newest();
            return frame.pixels && frame.width == kWidth && frame.height == kHeight &&
                   memcmp(frame.pixels, pixels, sizeof(uint32_t) * kWidth * kHeight) == 0;
        };
        for (int c = 1; c <= kCycles; ++c) {
            // The program has written and sleeps.
            int64_t give_up = sys_get_ticks_ms() + 10000;
            while (cycle.load() != c || !sys_program_quiet().asleep) {
                if (sys_get_ticks_ms() > give_up) {
                    failed = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The first pass reads the changed page; the next two, with the program
            // asleep all along, build nothing. (A one-second step of the sleep that
            // ends between them would make them read it again: then nothing is said.)
            bool built[3];
            int32_t wakes = sys_program_quiet().wakes;
            for (int pass = 0; pass < 3; ++pass) {
                built[pass] = compose();
                if (!frame_is_page()) failed = true;
            }
            if (!built[0] || (sys_program_quiet().wakes == wakes && (built[1] || built[2])))
                failed = true;
            if (c == 3) {
                // A page write on another thread that the runtime counts.
                pixels[kWidth + 1] ^= 0x00FFFFFFu;
                sys_note_page_write_elsewhere();
                if (!compose() || !frame_is_page()) failed = true;
            }
            sys_sleep_wake.store(1);
            sys_wake_waits();
            if (failed.load()) return;
        }
    });
    for (int c = 1; c <= kCycles; ++c) {
        pixels[spots[c - 1]] ^= 0x00FFFFFFu;
        cycle.store(c);
        basic_sleep(0, 0);  // until the composer wakes it
        if (failed.load()) break;
    }
    composer.join();
    EXPECT_FALSE(failed.load());
}

// Nothing tells the composer that a 32-bit page changed: whatever wrote its pixels,
// the next pass must build a new picture that equals the page. One case for each kind
// of writer, on a 32-bit screen that starts each case from the same pattern.
TEST_F(ComposerTest, ThirtyTwoBitPagesShowTheWorkOfEveryWriter) {
    constexpr int kWidth = 64, kHeight = 48;
    int32_t index = img_new(kWidth, kHeight, IMG_MODE_32BIT);
    ASSERT_NE(index, 0);
    basic_screen(-index, 0, 0, 0, 0, 1);
    ASSERT_EQ(img_display.load(), img_record(index));
    int32_t other = img_new(kWidth, kHeight, IMG_MODE_32BIT);
    ASSERT_NE(other, 0);
    auto* other_pixels = reinterpret_cast<uint32_t*>(img_record(other)->pixels);
    for (int i = 0; i < kWidth * kHeight; ++i) other_pixels[i] = 0xFFABCDEFu;
    auto text = [](const char* chars) {
        return bstr_new_from_chars(chars, static_cast<int32_t>(strlen(chars)));
    };
    std::vector<uint8_t> array(4 + 8 * 8 * 4);
    ByteBlock block{};
    mem_set_byte_block(reinterpret_cast<uint64_t>(array.data()), static_cast<int32_t>(array.size()),
                       &block);
    constexpr uint32_t kCopyHandles = IMG_COPY_SOURCE_HANDLE | IMG_COPY_DEST_HANDLE;
    constexpr uint32_t kTriangleHandles = GFX_TRIANGLE_SOURCE | GFX_TRIANGLE_DESTINATION;
    struct Case {
        const char* name;
        std::function<void()> write;
    };
    const Case cases[] = {
        {"PSET", [] { basic_pset(3, 4, 0xFFFF0000u, GFX_PSET_COLOR); }},
        {"LINE", [] { basic_line(0, 40, 63, 40, 0xFF00FF00u, 0, 0, 1 | 8); }},
        {"LINE BF", [] { basic_line(2, 2, 6, 6, 0xFF0000FFu, 2, 0, 1 | 8); }},
        {"CIRCLE", [] { basic_circle(32, 24, 10, 0xFFFFFF00u, 0, 0, 0, GFX_CIRCLE_COLOR); }},
        {"PAINT",
         [] {
             basic_paint(20, 20, 0xFF123456u, 0xFF654321u, nullptr,
                         GFX_PAINT_COLOR | GFX_PAINT_BORDER);
         }},
        {"DRAW", [&] { basic_draw(text("BM1,1 R20 D5")); }},
        {"PRINT", [&] { scr_print_string(text("Hi"), 1); }},
        {"CLS", [] { basic_cls(0, 0, 0); }},
        {"VIEW with a fill", [] { basic_view(5, 5, 20, 20, 0xFF445566u, 0, 1 | 4); }},
        {"GET and PUT",
         [&] {
             basic_get_graphics(40, 30, 47, 37, &block, 0, 0);
             basic_put_graphics(0, 0, &block, GFX_PUT_PSET, 0, 0);
         }},
        {"image copy",
         [&] { img_copy_scaled(0, 0, 10, 10, -other, -index, 0, 0, 0, 0, kCopyHandles | 1); }},
        {"triangle",
         [&] {
             gfx_map_triangle(0, 0, 7, 0, 0, 7, -other, 30, 30, 37, 30, 30, 37, -index,
                              kTriangleHandles);
         }},
        {"PCOPY", [&] { basic_pcopy(-other, 0); }},
        {"memory block",
         [&] {
             MemBlock pixels = mem_make_image_block(-index, 1);
             mem_fill_block(pixels, pixels.offset + 4 * 100, 8, "\x11\x22\x33\xFF", 4);
         }},
    };
    auto* pixels = reinterpret_cast<uint32_t*>(img_record(index)->pixels);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        basic_view(0, 0, 0, 0, 0, 0, 0);  // the whole page again
        for (int i = 0; i < kWidth * kHeight; ++i)
            pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x010203);
        ASSERT_TRUE(compose());
        ASSERT_TRUE(compose());  // still: the picture repeats
        std::vector<uint32_t> page(pixels, pixels + kWidth * kHeight);
        int64_t still = newest().picture;
        c.write();
        ASSERT_EQ(rt_test_take_error(), 0);
        std::vector<uint32_t> written(pixels, pixels + kWidth * kHeight);
        ASSERT_NE(written, page) << "the writer changed nothing";
        ASSERT_TRUE(compose());
        EXPECT_NE(newest().picture, still);
        EXPECT_EQ(newest_pixels(), written);
    }
    basic_screen(0, 0, 0, 0, 0, 1);
    img_free_handle(-other, 1);
}

// The display callback draws a frame again only when its picture differs from the
// one on screen: a frame that repeats the newest frame's pixels keeps its number.
TEST_F(ComposerTest, AFrameThatRepeatsThePictureKeepsItsPictureNumber) {
    auto picture = [] { return newest().picture; };
    put_cell(0, 0, 'A', 0x1E);
    set_phase(0);
    ASSERT_TRUE(compose());
    int64_t first = picture();
    // Nothing blinks and the cursor is hidden: the phase frame shows the same pixels.
    set_phase(1);
    ASSERT_TRUE(compose());
    EXPECT_EQ(picture(), first);
    put_cell(3, 3, 'B', 0x07);
    ASSERT_TRUE(compose());
    EXPECT_NE(picture(), first);
    int64_t changed = picture();
    // A blinking cell or a shown cursor makes the phase frame a new picture.
    put_cell(5, 5, 'C', 0x9E);
    ASSERT_TRUE(compose());
    int64_t blinking = picture();
    EXPECT_NE(blinking, changed);
    set_phase(0);
    ASSERT_TRUE(compose());
    EXPECT_NE(picture(), blinking);
    put_cell(5, 5, 'C', 0x1E);
    ASSERT_TRUE(compose());
    int64_t steady = picture();
    display().cursor_shown = 1;
    set_phase(1);
    ASSERT_TRUE(compose());
    EXPECT_NE(picture(), steady);
    display().cursor_shown = 0;

    // A 32-bit page yields a frame every pass; an unchanged one repeats its picture.
    int32_t index = img_new(16, 8, IMG_MODE_32BIT);
    ASSERT_NE(index, 0);
    auto* pixels = reinterpret_cast<uint32_t*>(img_record(index)->pixels);
    img_set_display(index);
    ASSERT_TRUE(compose());
    int64_t rgb = picture();
    EXPECT_NE(rgb, steady);
    ASSERT_TRUE(compose());
    EXPECT_EQ(picture(), rgb);
    pixels[17] = 0xFF123456u;
    ASSERT_TRUE(compose());
    EXPECT_NE(picture(), rgb);
    img_set_display(img_page_table[0]);
    img_release(index);
}

TEST_F(ComposerTest, TextFramesRepaintOnlyChangedCells) {
    put_cell(0, 0, 'A', 0x1E);
    ASSERT_TRUE(compose());
    std::vector<uint32_t> before = newest_pixels();
    put_cell(10, 5, 'A', 0x1E);
    ASSERT_TRUE(compose());
    std::vector<uint32_t> after = newest_pixels();
    int min_x = 640, min_y = 400, max_x = -1, max_y = -1;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            if (before[y * 640 + x] != after[y * 640 + x]) {
                min_x = std::min(min_x, x), max_x = std::max(max_x, x);
                min_y = std::min(min_y, y), max_y = std::max(max_y, y);
            }
    // The glyph's set pixels lie inside cell (10, 5): x 80..87, y 80..95.
    EXPECT_GE(min_x, 80);
    EXPECT_LE(max_x, 87);
    EXPECT_GE(min_y, 80);
    EXPECT_LE(max_y, 95);
    expect_cell(10, 5, 8, 16, kGlyphA16, 1, kYellow, kBlue);
}

TEST_F(ComposerTest, IncrementalFramesStartFromTheNewestAndInvalidationRebuildsWhole) {
    ASSERT_TRUE(compose());
    // A stray pixel in the newest frame: an incremental frame carries it over...
    disp_frame_ring[disp_frame_newest.load()].pixels[399 * 640 + 639] = 0x12345678u;
    set_phase(1);
    ASSERT_TRUE(compose());
    EXPECT_EQ(at(639, 399), 0x12345678u);
    // ...while the frame after SCREEN or a font change is complete, even with cells
    // and palette unchanged.
    disp_previous_frame_valid.store(0);
    ASSERT_TRUE(compose());
    EXPECT_EQ(at(639, 399), kBlack);
    // A pushed frame is no base for an incremental one either.
    uint32_t pushed[640 * 400];
    for (uint32_t& p : pushed) p = 0xFF00FF00u;
    ASSERT_TRUE(disp_push_frame(640, 400, pushed));
    disp_mark_superseded_before_newest();
    put_cell(1, 1, 'A', 0x1E);
    ASSERT_TRUE(compose());
    EXPECT_EQ(at(639, 399), kBlack);
}

TEST_F(ComposerTest, BlinkingCharactersAndTheCursorFollowThePhase) {
    put_cell(0, 0, 'A', 0x9E);  // blinking yellow on blue
    ImageRecord& page = display();
    page.cursor_shown = 1;  // start 4, stop 4: line 14 of a 16-line cell
    page.cursor_x = 3;
    page.cursor_y = 2;
    put_cell(2, 1, 'A', 0x1E);
    uint8_t cursor_rows[16];
    memcpy(cursor_rows, kGlyphA16, 16);
    cursor_rows[14] = 0xFF;
    uint8_t blank[16] = {};

    set_phase(0);
    ASSERT_TRUE(compose());
    expect_cell(0, 0, 8, 16, kGlyphA16, 1, kYellow, kBlue);
    expect_cell(2, 1, 8, 16, kGlyphA16, 1, kYellow, kBlue);
    set_phase(1);
    ASSERT_TRUE(compose());
    expect_cell(0, 0, 8, 16, blank, 1, kYellow, kBlue);  // hidden in its background
    expect_cell(2, 1, 8, 16, cursor_rows, 1, kYellow, kBlue);

    // Moving the cursor repaints the cell it left and the one it reached.
    page.cursor_x = 5;
    page.cursor_y = 4;
    put_cell(4, 3, 'A', 0x1E);
    ASSERT_TRUE(compose());
    expect_cell(2, 1, 8, 16, kGlyphA16, 1, kYellow, kBlue);
    expect_cell(4, 3, 8, 16, cursor_rows, 1, kYellow, kBlue);

    // LOCATE's held position shows the cursor at the next row's start.
    page.cursor_x = 80;
    page.cursor_y = 7;
    page.pending_newline = 2;
    put_cell(0, 7, 'A', 0x1E);
    ASSERT_TRUE(compose());
    expect_cell(0, 7, 8, 16, cursor_rows, 1, kYellow, kBlue);
    expect_cell(4, 3, 8, 16, kGlyphA16, 1, kYellow, kBlue);
    page.pending_newline = 0;
}

TEST_F(ComposerTest, EachNewPictureRecordsTheRowsItChanged) {
    // What the window uploads and draws of a new frame: the cursor's blink changes
    // the rows of its cell, a typed character those of its row, a whole build all.
    ImageRecord& page = display();
    page.cursor_shown = 1;
    page.cursor_x = 3;
    page.cursor_y = 2;  // the rows 16 to 31 of the frame
    set_phase(0);
    ASSERT_TRUE(compose());
    int64_t whole = newest().picture;
    int32_t first = -1, end = -1;
    int64_t previous = whole;
    for (int i = 1; i <= 6; ++i) {
        set_phase(i & 1);
        ASSERT_TRUE(compose());
        ASSERT_TRUE(disp_picture_rows_since(previous, newest().picture, 640, 400, &first, &end));
        EXPECT_EQ(first, 16) << i;
        EXPECT_EQ(end, 32) << i;
        previous = newest().picture;
    }
    put_cell(40, 10, 'A', 0x1E);
    ASSERT_TRUE(compose());
    ASSERT_TRUE(disp_picture_rows_since(previous, newest().picture, 640, 400, &first, &end));
    EXPECT_EQ(first, 160);
    EXPECT_EQ(end, 176);
    // From the first picture on: every band since, joined.
    ASSERT_TRUE(disp_picture_rows_since(whole, newest().picture, 640, 400, &first, &end));
    EXPECT_EQ(first, 16);
    EXPECT_EQ(end, 176);
    disp_previous_frame_valid.store(0);
    previous = newest().picture;
    ASSERT_TRUE(compose());
    ASSERT_TRUE(disp_picture_rows_since(previous, newest().picture, 640, 400, &first, &end));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, 400);
}

TEST_F(ComposerTest, ASteadyPictureReusesItsBuffersWithoutAllocating) {
    struct Case {
        const char* name;
        int32_t mode;
    };
    const Case cases[] = {{"text, blinking", 0}, {"32-bit", IMG_MODE_32BIT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        disp_clear_frame_ring();
        int32_t image = 0;
        if (c.mode == IMG_MODE_32BIT) {
            image = img_new(320, 200, IMG_MODE_32BIT);
            img_set_display(image);
        }
        int64_t counter = 0;
        int frames = 0;
        auto run = [&](int passes) {
            for (int i = 0; i < passes; ++i) {
                disp_frame_counter.store(counter++);
                frames += compose();
            }
        };
        run(100);  // the ring fills to its steady state
        int64_t allocated = disp_frame_buffers_allocated.load();
        int64_t held = disp_frame_ring_bytes.load();
        frames = 0;
        run(400);
        EXPECT_GE(frames, 50);
        EXPECT_EQ(disp_frame_buffers_allocated.load(), allocated);
        EXPECT_EQ(disp_frame_ring_bytes.load(), held);
        if (image) {
            img_set_display(img_page_table[0]);
            img_release(image);
        }
    }
}

TEST_F(ComposerTest, AFullRingComposesNothingButSetsFrameReady) {
    int32_t index = img_new(8, 8, IMG_MODE_32BIT);
    img_set_display(index);
    // No display callback runs: nothing is superseded.
    for (int pass = 0; pass < kFrameRingSlots; ++pass) disp_compose_frame();
    EXPECT_EQ(disp_frame_newest.load(), kFrameRingSlots);
    int64_t allocated = disp_frame_buffers_allocated.load();
    disp_frame_ready.store(0);
    disp_auto_refresh.store(-1);
    disp_compose_frame();
    EXPECT_EQ(disp_frame_newest.load(), kFrameRingSlots);
    EXPECT_EQ(disp_frame_oldest.load(), 1);
    EXPECT_EQ(disp_frame_buffers_allocated.load(), allocated);
    EXPECT_EQ(disp_frame_ready.load(), 1);
    EXPECT_EQ(disp_auto_refresh.load(), 0);
    // Once the window has drawn the newest, superseded frames are freed and the
    // composer builds again.
    disp_mark_superseded_before_newest();
    disp_compose_frame();
    EXPECT_EQ(disp_frame_newest.load(), 1);
    img_set_display(img_page_table[0]);
    disp_clear_frame_ring();
    img_release(index);
}

// The housekeeping thread may be inside a pass when the program turns automatic
// display off and composes itself: the two passes must not share the ring's slots.
TEST_F(ComposerTest, PassesOfTwoThreadsDoNotOverlap) {
    int32_t index = img_new(8, 8, IMG_MODE_32BIT);
    img_set_display(index);
    std::atomic<bool> done{false};
    std::thread window([&] {
        while (!done.load()) disp_mark_superseded_before_newest();
    });
    std::thread housekeeping([] {
        for (int i = 0; i < 20000; ++i) disp_compose_frame();
    });
    for (int i = 0; i < 20000; ++i) disp_compose_frame();
    housekeeping.join();
    done.store(true);
    window.join();
    // Every held slot has its own buffer.
    std::set<uint32_t*> buffers;
    int held = 0;
    for (int32_t slot = 1; slot <= kFrameRingSlots; ++slot)
        if (disp_frame_ring[slot].pixels) {
            ++held;
            buffers.insert(disp_frame_ring[slot].pixels);
        }
    EXPECT_EQ(static_cast<int>(buffers.size()), held);
    EXPECT_EQ(disp_frame_ring_bytes.load(), int64_t{held} * 8 * 8 * 4);
    img_set_display(img_page_table[0]);
    disp_clear_frame_ring();
    img_release(index);
}

TEST(CursorLines, TableForEachRowAndFontHeight) {
    struct Case {
        int32_t start, stop;
        CursorLines h8, h14, h16;
    };
    const Case cases[] = {
        {0, 0, {0, 1}, {0, 1}, {0, 1}},      // E = 0, S = 0: the top line
        {5, 0, {0, 0}, {0, 0}, {0, 0}},      // E = 0, S not 0: none
        {7, 3, {3, 5}, {3, 11}, {3, 13}},    // E < S: E to the last line
        {12, 10, {0, 0}, {10, 4}, {10, 6}},  // ... none when E is past the cell
        {2, 2, {2, 1}, {2, 1}, {2, 1}},      // S = E up to 3: line S
        {4, 4, {7, 1}, {13, 1}, {14, 1}},    // S = E from 4: the bottom line
        {6, 7, {6, 2}, {12, 2}, {13, 2}},    // S from 3, E = S + 1: bottom 2
        {3, 5, {5, 3}, {11, 3}, {12, 3}},    // E = S + 2: bottom 3
        {3, 9, {4, 4}, {7, 7}, {8, 8}},      // E from S + 3: the bottom half
        {0, 3, {0, 4}, {0, 4}, {0, 4}},      // S up to 1, E up to 3: S to E
        {1, 7, {1, 7}, {1, 13}, {1, 15}},    // S up to 1, E from 4: S to the last
        {2, 3, {2, 2}, {2, 2}, {2, 2}},      // S = 2, E = 3
        {2, 4, {5, 3}, {11, 3}, {12, 3}},    // S = 2, E = 4: bottom 3
        {2, 6, {2, 6}, {2, 12}, {2, 14}},    // S = 2, E from 5: 2 to the last
    };
    for (const Case& c : cases) {
        const CursorLines* expected[3] = {&c.h8, &c.h14, &c.h16};
        const int32_t heights[3] = {8, 14, 16};
        for (int i = 0; i < 3; ++i) {
            CursorLines got = disp_cursor_lines(c.start, c.stop, heights[i]);
            EXPECT_EQ(got.count, expected[i]->count)
                << "start " << c.start << " stop " << c.stop << " height " << heights[i];
            if (expected[i]->count > 0) {
                EXPECT_EQ(got.first, expected[i]->first)
                    << "start " << c.start << " stop " << c.stop << " height " << heights[i];
            }
        }
    }
}

}  // namespace
