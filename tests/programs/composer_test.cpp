// What the frame composer shows, seen from outside: a real program on a private Xvfb
// with the composer running in its housekeeping thread; the test reads the window's
// sizes, name and pixels.
#include <gtest/gtest.h>
#include <time.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/x11/harness.h"
#include "tests/x11/program_fixture.h"

namespace {

const std::string kComposerProgram = std::string(RT_PROGRAM_DIR) + "/composer_prog";

// Rows of glyph 65 ("A") of the 8 x 16 table, bit 7 leftmost.
constexpr uint8_t kGlyphA16[16] = {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE,
                                   0xC6, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00};

class ComposerProgramTest : public x11::ProgramFixture {
protected:
    ComposerProgramTest() : ProgramFixture(kComposerProgram) {}
    void SetUp() override {
        ProgramFixture::SetUp();
        ASSERT_TRUE(x11::start_xvfb(server));
    }
    void start(const std::string& which) {
        x11::watch_window_sizes(server.display);
        spawn_case(which);
        window = x11::find_window(server.display, "Untitled", 10000);
        ASSERT_NE(window, 0u);
        // The toolkit places the window at (-1, -1): a grab needs it on the screen.
        x11::move_window(server.display, window, 0, 0);
    }
    bool wait_size(int width, int height, int timeout_ms) {
        return x11::wait_window_size(server.display, window, width, height, timeout_ms);
    }
    uint32_t pixel(int x, int y) {
        std::vector<uint32_t> p = x11::grab(server.display, window, x, y, 1, 1);
        return p.empty() ? 0xFFFFFFFFu : p[0];
    }
    // Milliseconds until the pixel shows the colour; -1 when it does not in time.
    int64_t wait_pixel(int x, int y, uint32_t colour, int timeout_ms = 5000) {
        int64_t start = x11::now_ms();
        do {
            if (pixel(x, y) == colour) return x11::now_ms() - start;
            x11::pause_ms(1);
        } while (x11::now_ms() - start < timeout_ms);
        return -1;
    }
};

TEST_F(ComposerProgramTest, TextScreenSizesTheWindowAndShowsTheGlyphInItsColours) {
    start("text");
    ASSERT_TRUE(wait_report("ready"));
    EXPECT_EQ(x11::window_name(server.display, window), "Untitled");
    int64_t asked = x11::now_ms();
    trigger("go");
    ASSERT_TRUE(wait_size(640, 400, 5000));
    // The 1 s is generous for the composer's 32 ms and the window's timer.
    EXPECT_LT(x11::now_ms() - asked, 1000);
    std::vector<std::pair<int, int>> sizes = x11::window_sizes(server.display, window);
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(sizes.front(), std::make_pair(1024, 552));  // first the creation size
    EXPECT_EQ(sizes.back(), std::make_pair(640, 400));
    EXPECT_EQ(x11::window_name(server.display, window), "Untitled");

    trigger("print");
    ASSERT_TRUE(wait_report("printed"));
    ASSERT_GE(wait_pixel(0, 0, 0x0000AA), 0);
    std::vector<uint32_t> cell;
    for (int64_t deadline = x11::now_ms() + 2000; x11::now_ms() < deadline; x11::pause_ms(5)) {
        cell = x11::grab(server.display, window, 0, 0, 8, 16);
        if (cell.size() == 128 && cell[3 * 8 + 2] == 0xFFFF55u) break;  // glyph drawn
    }
    ASSERT_EQ(cell.size(), 128u);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
            uint32_t expected = (kGlyphA16[y] & (0x80 >> x)) ? 0xFFFF55u : 0x0000AAu;
            EXPECT_EQ(cell[y * 8 + x], expected) << "(" << x << "," << y << ")";
        }
    EXPECT_EQ(pixel(8, 0), 0x000000u);  // the next cell is a blank
}

// The 100 ms target of the palette change is measured by bench/display_bench.cpp;
// here the change must show within a generous second.
TEST_F(ComposerProgramTest, Screen13ShowsThePixelAndFollowsThePalette) {
    start("mode13");
    ASSERT_TRUE(wait_report("ready"));
    ASSERT_TRUE(wait_size(320, 200, 5000));
    ASSERT_GE(wait_pixel(10, 20, 0xAA0000), 0);
    EXPECT_EQ(pixel(11, 20), 0x000000u);
    trigger("palette");
    ASSERT_TRUE(wait_report("changed"));
    int64_t took = wait_pixel(10, 20, 0xFF0000);
    EXPECT_GE(took, 0);
    EXPECT_LT(took, 1000);
}

}  // namespace
