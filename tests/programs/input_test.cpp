// INPUT seen from outside: a real program on a private Xvfb reads lines with the line
// editor while the test types with xdotool; the program reports its variables and
// cursor, and the test reads the window's pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/x11/harness.h"
#include "tests/x11/program_fixture.h"
#include "tools/known_glyphs.h"

namespace {

const std::string kInputProgram = std::string(RT_PROGRAM_DIR) + "/input_prog";

constexpr uint32_t kGrey = 0xAAAAAA;  // colour 7, the text screen's foreground
constexpr uint32_t kBlack = 0x000000;

const KnownGlyph& glyph_a16() {
    for (const KnownGlyph& glyph : kKnownGlyphs)
        if (glyph.height == 16 && glyph.code == 'A') return glyph;
    return kKnownGlyphs[0];
}

class InputProgramTest : public x11::ProgramFixture {
protected:
    InputProgramTest() : ProgramFixture(kInputProgram) {}
    void start(const std::string& which) {
        ASSERT_TRUE(x11::start_xvfb(server));
        spawn_case(which);
        window = x11::show_program_window(server.display);
        ASSERT_NE(window, 0u);
    }
    void xdotool(const std::vector<std::string>& args) { ASSERT_TRUE(x11::xdotool(server, args)); }
    // The last line the program reported.
    std::string last_report() {
        std::string text = x11::read_file(out);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text.substr(text.rfind('\n') + 1);
    }
    // Rows 0 to 11 of the 8 x 16 text cell at column `column` (1-based) of row 1, the
    // part the text cursor never covers, match the glyph in grey on black.
    bool cell_shows(int column, const KnownGlyph* glyph) {
        std::vector<uint32_t> cell = x11::grab(server.display, window, (column - 1) * 8, 0, 8, 12);
        if (cell.size() != 96) return false;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 8; ++x) {
                bool on = glyph && (glyph->rows[static_cast<size_t>(y)] & (0x80 >> x));
                if (cell[static_cast<size_t>(y * 8 + x)] != (on ? kGrey : kBlack)) return false;
            }
        return true;
    }
    bool wait_cell(int column, const KnownGlyph* glyph) {
        for (int64_t deadline = x11::now_ms() + 5000; x11::now_ms() < deadline; x11::pause_ms(5))
            if (cell_shows(column, glyph)) return true;
        return false;
    }
};

TEST_F(InputProgramTest, NumberIsTypedAfterThePromptWithBackspaceAndRefusedKeys) {
    start("number");
    ASSERT_TRUE(wait_report("ready"));
    xdotool({"type", "1x2"});
    xdotool({"key", "BackSpace"});
    xdotool({"type", "5.25"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_report("N="));
    EXPECT_EQ(last_report(), "N=15.25 row=2 col=1 line=[N? 15.25]");
    ASSERT_TRUE(x11::wait_exit(process, 5000));
    EXPECT_EQ(process.exit_code, 0);
}

TEST_F(InputProgramTest, PointsAreReadAsTwoCommaSeparatedFields) {
    start("points");
    ASSERT_TRUE(wait_report("ready 0"));
    xdotool({"type", "1.5,-2"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_report("ready 1"));
    // A second comma is refused: the line has room for two fields only.
    xdotool({"type", "3,,4,5"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_report("X=3"));
    std::string text = x11::read_file(out);
    EXPECT_NE(text.find("X=1.5 Y=-2 row=2 col=1"), std::string::npos) << text;
    EXPECT_NE(text.find("X=3 Y=45 row=3 col=1"), std::string::npos) << text;
}

TEST_F(InputProgramTest, TypedTextShowsInTheWindowAtTheColumnAfterThePrompt) {
    start("string");
    ASSERT_TRUE(wait_report("ready"));
    xdotool({"type", "A"});
    EXPECT_TRUE(wait_cell(3, &glyph_a16())) << "A after \"? \"";
    xdotool({"key", "BackSpace"});
    EXPECT_TRUE(wait_cell(3, nullptr)) << "Backspace took the A away";
    // Ctrl+G rings the bell and adds nothing.
    xdotool({"key", "ctrl+g"});
    xdotool({"type", "AA"});
    EXPECT_TRUE(wait_cell(4, &glyph_a16()));
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_report("A$="));
    // Automatic display was off before the statement and is off again after it.
    EXPECT_EQ(last_report(), "A$=AA row=2 col=1 auto=0");
}

// Characters beyond ASCII are typed as the code-page bytes that show them: the
// echo shows their glyphs and the string holds those bytes. One that the code page
// lacks (the Turkish s with cedilla) adds nothing.
TEST_F(InputProgramTest, CharactersBeyondAsciiAreTypedAsTheirCodePageBytes) {
    start("string");
    ASSERT_TRUE(wait_report("ready"));
    ASSERT_TRUE(x11::map_spare_keys(server.display, {"eacute", "ccedilla", "odiaeresis",
                                                     "udiaeresis", "sterling", "scedilla"}));
    xdotool({"key", "eacute", "ccedilla", "scedilla", "odiaeresis", "udiaeresis", "sterling"});
    const std::string typed = "\x82\x87\x94\x81\x9C";
    std::string seen;
    EXPECT_TRUE(x11::wait_text(server.display, window, 1, 3, typed, 16, 5000, &seen)) << seen;
    EXPECT_TRUE(cell_shows(8, nullptr)) << "nothing after the five characters";
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_report("A$="));
    EXPECT_EQ(last_report(), "A$=" + typed + " row=2 col=1 auto=0");
}

// Keysyms beyond Latin-1 type their characters too: Greek alpha, the technical
// greater-than-or-equal and the box-drawing upper left corner are echoed with their
// glyphs and kept as their code-page bytes; the Cyrillic zhe, which the code page
// lacks, adds nothing.
TEST_F(InputProgramTest, CharactersOfEveryKeysymSetAreTypedAsTheirCodePageBytes) {
    start("string");
    ASSERT_TRUE(wait_report("ready"));
    ASSERT_TRUE(x11::map_spare_keys(
        server.display, {"Greek_alpha", "greaterthanequal", "upleftcorner", "Cyrillic_zhe"}));
    xdotool({"key", "Greek_alpha", "Cyrillic_zhe", "greaterthanequal", "upleftcorner"});
    const std::string typed = "\xE0\xF2\xDA";
    std::string seen;
    EXPECT_TRUE(x11::wait_text(server.display, window, 1, 3, typed, 16, 5000, &seen)) << seen;
    EXPECT_TRUE(cell_shows(6, nullptr)) << "nothing after the three characters";
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_report("A$="));
    EXPECT_EQ(last_report(), "A$=" + typed + " row=2 col=1 auto=0");
}

// Symbols typed through XTest whose code-page bytes are those of Enter (the note,
// 13), Backspace (the inverse bullet, 8) and Tab (the circle, 9) are characters of
// the line, echoed as their glyphs; only the real Return ends it.
TEST_F(InputProgramTest, SymbolsWithTheBytesOfEditingKeysAreCharactersOfTheLine) {
    start("string");
    ASSERT_TRUE(wait_report("ready"));
    ASSERT_TRUE(x11::map_spare_keys(server.display, {"U266A", "U25D8", "U25CB"}));
    xdotool({"key", "A", "U266A", "B", "U25D8", "C", "U25CB", "D"});
    // The screen is read on either side of the inverse bullet, whose cell would read
    // as the bullet in inverse colours.
    std::string seen;
    EXPECT_TRUE(x11::wait_text(server.display, window, 1, 3, "A\rB", 16, 5000, &seen)) << seen;
    EXPECT_TRUE(x11::wait_text(server.display, window, 1, 7, "C\tD", 16, 5000, &seen)) << seen;
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_report("A$="));
    EXPECT_EQ(last_report(), "A$=A\rB\bC\tD row=2 col=1 auto=0");
}

// INPUT waits with its first key shown; 62 characters and Return then come at once,
// far more than the 15 keys the BIOS buffer holds: every one reaches the line, in
// order.
TEST_F(InputProgramTest, AQuickBurstOfKeysReachesTheLineWhole) {
    start("string");
    ASSERT_TRUE(wait_report("ready"));
    xdotool({"type", "A"});
    ASSERT_TRUE(wait_cell(3, &glyph_a16()));
    const std::string burst = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    ASSERT_EQ(burst.size(), 62u);
    // One xdotool run: Return (a typed carriage return) follows the characters at
    // once.
    xdotool({"type", "--delay", "0", burst + "\r"});
    ASSERT_TRUE(wait_report("A$=")) << x11::read_text(server.display, window, 1, 1, 80, 16);
    EXPECT_EQ(last_report(), "A$=A" + burst + " row=2 col=1 auto=0");
}

// A burst that runs past the Return of INPUT leaves keys waiting for room in the
// BIOS buffer when END begins: typed before END, they must not answer its prompt.
TEST_F(InputProgramTest, KeysHeldBackWhenEndBeginsDoNotAnswerItsPrompt) {
    start("input_end");
    ASSERT_TRUE(wait_report("ready"));
    const std::string w = std::to_string(window);
    xdotool({"mousemove", "--window", w, "100", "100"});  // raw movement is read from now on
    const std::string after = "abcdefghijklmnopqrstuvwxyzabcdefghijklmn";  // 40 keys
    xdotool({"type", "--delay", "0", "line\r" + after});
    ASSERT_TRUE(wait_report("A$=line"));
    trigger("end");
    ASSERT_TRUE(wait_report("armed"));
    for (int64_t deadline = x11::now_ms() + 10000;
         !wait_report("stalled", 50) && x11::now_ms() < deadline;)
        xdotool({"mousemove_relative", "--", "1", "1"});
    ASSERT_TRUE(wait_report("stalled"));
    ASSERT_TRUE(
        x11::wait_text(server.display, window, 25, 1, "Press any key to continue", 16, 5000));
    EXPECT_FALSE(x11::wait_exit(process, 1000)) << "a key typed before END answered it";
    xdotool({"key", "q"});
    ASSERT_TRUE(x11::wait_exit(process, 5000));
    EXPECT_EQ(process.exit_code, 0);
}

TEST_F(InputProgramTest, TheCursorBlinksWhileTheProgramSleepsAndAKeyStillShowsAtOnce) {
    // While the program sleeps in its key wait the housekeeping thread sleeps through
    // the passes that have nothing to do: the cursor (line 14 of the cell after the
    // prompt) still blinks four times a second, and a key typed then shows.
    start("string");
    ASSERT_TRUE(wait_report("ready"));
    auto cursor_on = [this]() -> int {
        std::vector<uint32_t> line = x11::grab(server.display, window, 16, 14, 8, 1);
        if (line.size() != 8) return -1;
        for (uint32_t pixel : line)
            if (pixel != line[0] || (pixel != kGrey && pixel != kBlack)) return -1;
        return line[0] == kGrey ? 1 : 0;
    };
    int changes = 0, last = -1;
    for (int64_t end = x11::now_ms() + 3000; x11::now_ms() < end; x11::pause_ms(20)) {
        int on = cursor_on();
        if (on < 0) continue;
        if (last >= 0 && on != last) ++changes;
        last = on;
    }
    EXPECT_GE(changes, 4) << "about 12 in 3 s";
    EXPECT_LE(changes, 16);
    xdotool({"type", "A"});
    EXPECT_TRUE(wait_cell(3, &glyph_a16()));
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_report("A$="));
    EXPECT_EQ(last_report(), "A$=A row=2 col=1 auto=0");
}

TEST_F(InputProgramTest, GraphicsScreenReadsANumber) {
    start("graphics");
    ASSERT_TRUE(wait_report("ready"));
    xdotool({"key", "minus"});
    xdotool({"type", "7x2"});
    xdotool({"key", "BackSpace"});
    xdotool({"type", "3"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(wait_report("N="));
    EXPECT_EQ(last_report(), "N=-73 row=2 col=1");
}

}  // namespace
