// DRAW: the moves on a screen with non-square pixels, turning and scaling, the
// prefixes, moves to a point under a window, number syntax, the syntax errors (with
// the lines before them kept and the last point untouched), variable references of
// every numeric type, P through PAINT, X nesting to its limit, and a fan-out that
// would run for ages ending when the program is being stopped.
#include "screen/draw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "core/run_control.h"
#include "core/string_functions.h"
#include "core/strings.h"
#include "screen/images.h"
#include "screen/points.h"
#include "screen/screen_modes.h"
#include "screen/viewports.h"
#include "tests/support/test_startup.h"

namespace {

// Builds the command string from data() and size() rather than a C string, because references
// carry raw bytes such as a zero offset byte, and a terminator would cut them short.
void draw(const std::string& commands) {
    basic_draw(bstr_new_from_chars(commands.data(), static_cast<int32_t>(commands.size())));
}

// Reads one byte per pixel in row-major order, so it fits palette pages only; the caller keeps x
// and y inside the image.
uint8_t pixel(int x, int y) {
    return img_dest->pixels[y * img_dest->width + x];
}

// Reads four bytes per pixel in native byte order; the offset is computed in size_t before scaling
// by 4, and memcpy avoids an unaligned load.
uint32_t pixel32(int x, int y) {
    uint32_t value;
    memcpy(&value, img_dest->pixels + (static_cast<size_t>(y) * img_dest->width + x) * 4, 4);
    return value;
}

// Counts nonzero bytes over width x height, which equals the lit pixel count only on a
// one-byte-per-pixel page.
int lit_pixels() {
    int n = 0;
    for (int i = 0; i < img_dest->width * img_dest->height; ++i) n += img_dest->pixels[i] != 0;
    return n;
}

// A string variable in the DS segment holding `text`, and its 3-byte reference.
BasicString* ds_string(const std::string& text) {
    // Creates the string in the DS segment first and assigns afterwards, so the descriptor offset
    // that reference_to needs exists.
    BasicString* s = bstr_new_ds(0, 0);
    bstr_assign(s, bstr_new_from_chars(text.data(), static_cast<int32_t>(text.size())));
    return s;
}

// Packs the type byte and then the offset low byte first. For example, reference(3, 0x1234) gives
// the bytes 3, 0x34, 0x12.
std::string reference(uint8_t type, uint16_t offset) {
    return std::string{static_cast<char>(type), static_cast<char>(offset & 0xFF),
                       static_cast<char>(offset >> 8)};
}

// Type 3 is the kind of reference that X takes, as the X tests below show; any other type there is
// an error.
std::string reference_to(const BasicString* s) {
    return reference(3, s->ds_descriptor_offset);
}

// A pixel rectangle, both corners included.
struct Span {
    int x1, y1, x2, y2;
};

}  // namespace

// Every test starts on screen 9 from the state that fresh_screen9 checks.
class DrawTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        fresh_screen9();
    }
    void TearDown() override {
        // Clears the stop flag, so a test that sets it cannot leave later tests stopping at once.
        run_control.stop_threads.store(0);
        RuntimeTest::TearDown();
    }
    // SCREEN 9, 640 x 350, last point at its centre (320, 175), angle 0, scale 1.
    static void fresh_screen9() {
        // Going through screen 0 first gives every call the same starting state, even after an
        // earlier DRAW changed the angle, scale or colour on screen 9.
        basic_screen(0, 0, 0, 0, 0, 1);
        basic_screen(9, 0, 0, 0, 0, 1);
        // These ASSERTs sit in a helper, so a failure ends only this function, not the calling
        // test.
        ASSERT_EQ(img_dest->width, 640);
        ASSERT_EQ(img_dest->last_x, 320);
        ASSERT_EQ(img_dest->last_y, 175);
    }
};

TEST_F(DrawTest, MovesSetExactlyTheirPixelsAndLeaveTheLastPoint) {
    struct Case {
        const char* commands;
        std::vector<Span> lit;  // every pixel set, nothing else
        // Kept as float because turned moves leave fractional points, such as 320 - 10 x 48/35 =
        // 306.2857.
        float last_x, last_y;
    } cases[] = {
        {"U10R10D10L10",
         {{320, 165, 330, 165}, {320, 175, 330, 175}, {320, 165, 320, 175}, {330, 165, 330, 175}},
         320,
         175},
        // Turned left by 90 degrees: 10 x 48/35 pixels on this screen's aspect.
        {"TA90U10", {{306, 175, 320, 175}}, 306.2857f, 175},
        {"A1U10", {{306, 175, 320, 175}}, 306.2857f, 175},
        {"S8U10", {{320, 155, 320, 175}}, 320, 155},
        {"NU20", {{320, 155, 320, 175}}, 320, 175},
        {"BU20", {}, 320, 155},
        {"U 1 0", {{320, 165, 320, 175}}, 320, 165},
        {"U-5", {{320, 175, 320, 180}}, 320, 180},
        {"u10;r10", {{320, 165, 320, 175}, {320, 165, 330, 165}}, 330, 165},
        {"U5.0 E2", {{320, 170, 320, 175}, {321, 169, 321, 169}, {322, 168, 322, 168}}, 322, 168},
        {"BM10,-5U", {}, 10, -6},
    };
    // Each case gets a fresh page and is compared over the full 640 x 350, with 15 as the drawing
    // colour, so any stray pixel fails. In the last case, U with no number moves by 1, so BM10,-5
    // ends at y -6.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands);
        fresh_screen9();
        draw(c.commands);
        ASSERT_EQ(rt_get_pending_error(), 0);
        std::vector<uint8_t> expected(640 * 350, 0);
        for (const Span& s : c.lit)
            for (int y = s.y1; y <= s.y2; ++y)
                for (int x = s.x1; x <= s.x2; ++x) expected[y * 640 + x] = 15;
        for (int y = 0; y < 350; ++y)
            for (int x = 0; x < 640; ++x)
                ASSERT_EQ(pixel(x, y), expected[y * 640 + x]) << x << "," << y;
        // Point functions 2 and 3 give the last point as a float; EXPECT_FLOAT_EQ absorbs the
        // rounding of the 48/35 factor.
        EXPECT_FLOAT_EQ(basic_point(2, 0, 0), c.last_x);
        EXPECT_FLOAT_EQ(basic_point(3, 0, 0), c.last_y);
    }
}

TEST_F(DrawTest, RelativeMoveToAPointDrawsToItsEnd) {
    draw("M+10,-5");
    EXPECT_EQ(pixel(320, 175), 15);
    EXPECT_EQ(pixel(330, 170), 15);
    // From (320, 175) to (330, 170) the line covers 10 columns, which is 11 pixels with both ends.
    EXPECT_EQ(lit_pixels(), 11);
    EXPECT_EQ(img_dest->last_x, 330);
    EXPECT_EQ(img_dest->last_y, 170);
    // The turn applies to a relative M: turned by 180 degrees it goes the other way.
    fresh_screen9();
    // A2 turns by 180 degrees, so +10,-5 becomes -10,+5: 320 - 10 = 310 and 175 + 5 = 180.
    draw("A2BM+10,-5");
    EXPECT_FLOAT_EQ(img_dest->last_x, 310);
    EXPECT_FLOAT_EQ(img_dest->last_y, 180);
}

TEST_F(DrawTest, AbsoluteMoveIgnoresTheWindow) {
    // The window maps 0..100 onto the page, yet BM100,50 still ends at pixel (100, 50), which
    // point functions 0 and 1 report.
    basic_window(0, 0, 100, 100, 1);
    draw("BM100,50");
    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(lit_pixels(), 0);
    EXPECT_EQ(basic_point(0, 0, 0), 100);
    EXPECT_EQ(basic_point(1, 0, 0), 50);
}

TEST_F(DrawTest, MinusOneIsTheHighestColour) {
    basic_screen(12, 0, 0, 0, 0, 1);
    // On screen 12, C-1 plots 15 while draw_color keeps all 32 bits set.
    draw("C-1BM2,2R0");
    EXPECT_EQ(pixel(2, 2), 15);
    EXPECT_EQ(img_dest->draw_color, 0xFFFFFFFFu);

    // img_new returns a positive index here; R1 covers columns 2 and 3, and column 4 keeps the
    // image's initial 0.
    int32_t index = img_new(8, 8, IMG_MODE_32BIT);
    ASSERT_GT(index, 0);
    img_set_dest(index);
    draw("C-1BM2,2R1");
    EXPECT_EQ(pixel32(2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(pixel32(3, 2), 0xFFFFFFFFu);
    EXPECT_EQ(pixel32(4, 2), 0u);
}

TEST_F(DrawTest, SyntaxErrorsKeepEarlierLinesAndTheLastPoint) {
    // Each entry is a bad tail. It covers digits missing after a sign, point or comma, a fraction
    // where an integer is needed, an unknown letter, and references that are cut short, of a type
    // not accepted there, placed after a number, or of a non-string type after X.
    const std::string cases[] = {
        "C4.5",
        "U5.",
        "S-1",
        "TA",
        "T45",
        "A4",
        "A1.5",
        "M10",
        "M,5",
        "M10,",
        "M",
        "M  ",
        "Q",
        "U10Q",
        "U-",
        "U--5",
        "C",
        "P4",
        "P4,",
        "P4.5,2",
        "U=" + reference(1, 0).substr(0, 2),
        "U=" + reference(7, 0x80),
        "U5=" + reference(1, 0x80),
        "X" + reference(4, 0x80),
        "X" + reference(3, 0x80).substr(0, 2),
    };
    for (const std::string& bad : cases) {
        SCOPED_TRACE(bad);
        fresh_screen9();
        // The U10 before the bad tail draws rows 165 to 175 before the error is found. The last
        // point is then expected back at 175, not 165, so the whole string's move is undone.
        draw("U10" + bad);
        EXPECT_EQ(rt_get_pending_error(), 5);
        rt_test_clear_errors();
        for (int y = 165; y <= 175; ++y) ASSERT_EQ(pixel(320, y), 15) << y;
        EXPECT_EQ(img_dest->last_x, 320);
        EXPECT_EQ(img_dest->last_y, 175);
    }
}

TEST_F(DrawTest, TextPageAndPendingError) {
    basic_screen(0, 0, 0, 0, 0, 1);
    draw("U1");
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();

    fresh_screen9();
    // With error 6 already pending, DRAW draws nothing and leaves the last point alone.
    rt_raise_error(6);
    draw("U10");
    EXPECT_EQ(lit_pixels(), 0);
    EXPECT_EQ(img_dest->last_y, 175);
}

TEST_F(DrawTest, ReferencesOfEveryNumericType) {
    struct Case {
        uint8_t type;
        std::vector<uint8_t> bytes;  // little-endian
        float last_y;
    } cases[] = {
        {1, {7}, 168},
        {129, {7}, 168},
        {2, {7, 0}, 168},
        {130, {7, 0}, 168},
        {20, {7, 0, 0, 0}, 168},
        {148, {7, 0, 0, 0}, 168},
        {5, {7, 0, 0, 0, 0, 0, 0, 0}, 168},
        {133, {7, 0, 0, 0, 0, 0, 0, 0}, 168},
        {4, {0x00, 0x00, 0xE0, 0x40}, 168},                 // 7.0f
        {8, {0, 0, 0, 0, 0, 0, 0x1C, 0x40}, 168},           // 7.0
        {6, {0, 0, 0, 0, 0, 0, 0, 0xE0, 0x01, 0x40}, 168},  // 7.0 extended
        {1, {0xFD}, 178},                                   // -3 moves down
        {129, {0xFD}, 175 - 253},                           // 253 unsigned
        {2, {0xFE, 0xFF}, 177},                             // -2
    };
    BasicString* cell = bstr_new_ds(16, 0);
    // The offset is measured from mem_conventional + 0x500, the base these references are relative
    // to.
    const auto offset = static_cast<uint16_t>(cell->text - (mem_conventional + 0x500));
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        fresh_screen9();
        // Filling with 0xAA first means a reader that took more bytes than its type holds would
        // get a different value than 7.
        memset(cell->text, 0xAA, 16);
        memcpy(cell->text, c.bytes.data(), c.bytes.size());
        // The sign before a reference is refused; a blank before it is not.
        draw("BU =" + reference(c.type, offset));
        EXPECT_EQ(rt_get_pending_error(), 0);
        EXPECT_EQ(img_dest->last_y, c.last_y);
        EXPECT_EQ(img_dest->last_x, 320);
    }
    // A reference as both numbers of M.
    fresh_screen9();
    // Only the first byte changes; type 1 reads a single byte, so both numbers are 7.
    memcpy(cell->text, "\x07", 1);
    draw("BM=" + reference(1, offset) + ",=" + reference(1, offset));
    EXPECT_EQ(img_dest->last_x, 7);
    EXPECT_EQ(img_dest->last_y, 7);
}

TEST_F(DrawTest, PaintFillsAtThePenAndAFailureRestoresTheLastPoint) {
    // Draws a 10 x 10 outline in colour 15 from (10, 10), fills inside it at (15, 15) with 2
    // bounded by 15, then plots one pixel at (30, 30). Column 21 lies outside the outline and
    // stays 0.
    draw("BM10,10C15R10D10L10U10BM15,15P2,15BM30,30R0");
    ASSERT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(pixel(15, 15), 2);
    EXPECT_EQ(pixel(11, 19), 2);
    EXPECT_EQ(pixel(10, 10), 15);
    EXPECT_EQ(pixel(21, 15), 0);
    EXPECT_EQ(pixel(30, 30), 2);  // the pen colour became the paint colour
    EXPECT_EQ(img_dest->last_x, 30);

    // PAINT moved the last point to the pen; the error after it puts it back.
    fresh_screen9();
    draw("BM100,100P4,15Q");
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(img_dest->last_x, 320);
    EXPECT_EQ(img_dest->last_y, 175);
    // The restore covers the last point only; the paint colour stays as the draw colour.
    EXPECT_EQ(img_dest->draw_color, 4u);
}

TEST_F(DrawTest, AngleScaleAndColourPersistIntoTheNextDraw) {
    // A string of only settings draws nothing, but its angle, scale and colour carry over to the
    // next call, as no fresh_screen9 comes between.
    draw("TA90S8C3");
    draw("BM100,100U10");
    EXPECT_EQ(img_dest->draw_angle, 90);
    // S8 is stored as 2, so U10 moves 20 units; 100 - 20 x 48/35 = 72.57, which puts the line's
    // far end on column 73.
    EXPECT_EQ(img_dest->draw_scale, 2);
    // 20 turned units to the left on this screen: 20 x 48/35 pixels.
    EXPECT_FLOAT_EQ(img_dest->last_x, static_cast<float>(100 - 20 * 48.0 / 35.0));
    EXPECT_EQ(pixel(100, 100), 3);
    EXPECT_EQ(pixel(73, 100), 3);
}

TEST_F(DrawTest, ExecutesStringsAndOverflowsPastTheNestingLimit) {
    BasicString* square = ds_string("R10D10");
    // Trace: R10 to (20, 10), D10 to (20, 20), L10 to (10, 20), then R10 to (20, 20) and D10 to
    // (20, 30).
    draw("BM10,10X" + reference_to(square) + "L10;X" + reference_to(square));
    ASSERT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(pixel(20, 20), 15);
    EXPECT_EQ(pixel(10, 20), 15);
    EXPECT_EQ(pixel(20, 30), 15);
    EXPECT_EQ(img_dest->last_x, 20);
    EXPECT_EQ(img_dest->last_y, 30);

    // A string that runs itself: 8192 suspended strings are allowed, one more is 6.
    int32_t index = img_new(4, 9000, IMG_MODE_32BIT);
    ASSERT_GT(index, 0);
    img_set_dest(index);
    img_dest->draw_color = 0xFFFFFFFF;
    img_dest->last_x = 1;
    img_dest->last_y = 8999;
    // Created empty so its descriptor offset exists before the text that refers to it is built.
    BasicString* self = ds_string("");
    bstr_assign(self, bstr_concat(bstr_new_from_chars("U1X", 3),
                                  basic_varptr_str(3, self->ds_descriptor_offset)));
    draw("X" + reference_to(self));
    EXPECT_EQ(rt_get_pending_error(), 6);
    // Rows 807 to 8999 are 8193 pixels, that is 8192 one-pixel U1 steps, before error 6; the last
    // point then returns to (1, 8999).
    for (int y = 807; y <= 8999; ++y) ASSERT_EQ(pixel32(1, y), 0xFFFFFFFFu) << y;
    EXPECT_EQ(pixel32(1, 806), 0u);
    EXPECT_EQ(img_dest->last_x, 1);
    EXPECT_EQ(img_dest->last_y, 8999);
}

TEST_F(DrawTest, AFanOutEndsWhenTheProgramIsBeingStopped) {
    // Each level runs the one below twice: 2^64 moves, unless the stop is seen.
    BasicString* level = ds_string("U1D1");
    // Each new string runs the previous one twice, so after 64 levels the innermost U1D1 would run
    // 2^64 times.
    for (int depth = 0; depth < 64; ++depth) {
        std::string twice = "X" + reference_to(level) + "X" + reference_to(level);
        level = ds_string(twice);
    }
    // The flag is set before the call, so the loop must look at it while running for the call to
    // end.
    run_control.stop_threads.store(1);
    draw("X" + reference_to(level));
    run_control.stop_threads.store(0);
    EXPECT_EQ(img_dest->last_x, 320);
    EXPECT_EQ(img_dest->last_y, 175);
    EXPECT_EQ(pixel(320, 174), 15);  // it ran until it looked
}

TEST_F(DrawTest, ReadNumberStopsAtTheFirstCharacterItDoesNotTake) {
    struct Case {
        const char* text;
        double value;
        bool incomplete, empty;
        uint32_t end;
    } cases[] = {
        {"12R", 12, false, false, 2}, {" 1 0 ;", 10, false, false, 5},
        {"-5", -5, false, false, 2},  {"+5", 5, false, false, 2},
        {"5.", 5, true, false, 2},    {"5.25", 5.25, false, false, 4},
        {".5", 0.5, false, false, 2}, {"1.2.3", 1.2, false, false, 3},
        {"-", 0, true, true, 1},      {"5-3", 5, false, false, 1},
        {"R", 0, false, true, 0},     {"", 0, false, true, 0},
        {"-.", 0, true, true, 2},     {".", 0, false, true, 1},
        {"5=", 5, true, false, 1},    {"=\x01", 0, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The cursor holds the text, its length and a start position of 0; position afterwards is
        // the index of the first byte not taken.
        DrawCursor cursor{reinterpret_cast<const uint8_t*>(c.text),
                          static_cast<uint32_t>(strlen(c.text)), 0};
        DrawNumber number = gfx_draw_read_number(&cursor);
        EXPECT_DOUBLE_EQ(number.value, c.value);
        EXPECT_EQ(number.incomplete, c.incomplete);
        EXPECT_EQ(number.empty, c.empty);
        // Examples: " 1 0 ;" skips the blanks between digits and stops at the ';' at 5; "5-3"
        // stops at 1, as a sign only leads; "1.2.3" stops at the second point at 3.
        EXPECT_EQ(cursor.position, c.end);
    }
}

TEST_F(DrawTest, PenCoordinatesKeepTheLow32BitsOfTheirRounding) {
    // 2^32 + 5 lands on column 5; a NaN coordinate lands on 0.
    draw("BM4294967301,10R0");
    EXPECT_EQ(pixel(5, 10), 15);
    BasicString* cell = bstr_new_ds(4, 0);
    const uint32_t nan_bits = 0x7FC00000;
    memcpy(cell->text, &nan_bits, 4);
    const auto offset = static_cast<uint16_t>(cell->text - (mem_conventional + 0x500));
    // Type 4 reads four bytes from the cell as the coordinate.
    draw("BM=" + reference(4, offset) + ",20R0");
    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(pixel(0, 20), 15);
    EXPECT_EQ(lit_pixels(), 2);
}
