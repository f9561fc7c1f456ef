// The regression program end to end: the real executable on a private Xvfb, driven
// by keys as a person would, its screens read cell by cell against the built-in
// glyphs and by pixel, its beeps heard through OpenAL's wave back end, its error
// boxes found by caption and answered.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/wav_file.h"
#include "tests/x11/harness.h"

namespace {

// The text screen's colours and the graphics screen's.
constexpr uint32_t kBlack = 0x000000, kGrey = 0x555555, kLightGrey = 0xAAAAAA, kWhite = 0xFFFFFF,
                   kRed = 0xAA0000, kCyan = 0x00AAAA;

// The BEEP tones in the WAV that OpenAL's wave back end wrote: runs of sound separated
// by at least 50 ms of silence, each of which must be BEEP's 783.99 Hz for 0.2 s
// (156 upward zero crossings in its 8776 frames); -1 when any run is something else.
int count_beeps(const std::string& path) {
    wav_file::Wav wav = wav_file::parse_wav(wav_file::read_file(path));
    if (!wav.valid) return -1;
    int beeps = 0;
    int64_t quiet = 2205;
    for (int64_t f = 0; f < wav.frames(); ++f) {
        if (wav.left(f) == 0) {
            ++quiet;
            continue;
        }
        if (quiet >= 2205) {
            int32_t crossings = wav_file::upward_crossings(wav, f - 1, f - 1 + 8776);
            if (crossings < 155 || crossings > 157) return -1;
            ++beeps;
        }
        quiet = 0;
    }
    return beeps;
}

class RegressionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = x11::make_temp_dir();
        ASSERT_TRUE(x11::start_xvfb(server));
    }
    void TearDown() override {
        x11::kill_process(process);
        x11::stop_xvfb(server);
    }

    // Starts the program; with `listen` its sound goes to a WAV file.
    void start(bool listen = false) {
        std::map<std::string, std::string> env;
        if (listen) {
            wav = dir + "/sound.wav";
            std::string conf = dir + "/alsoft.conf";
            ASSERT_TRUE(wav_file::write_openal_conf(conf, wav));
            env = {{"ALSOFT_DRIVERS", "wave"}, {"ALSOFT_CONF", conf}};
        }
        process = x11::spawn(server, RT_APP_PATH, {}, env);
        window = x11::show_program_window(server.display);
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(x11::wait_window_size(server.display, window, 640, 400, 5000));
        expect_text(12, 30, "LINEER REGRESYON");
    }

    void keys(const std::vector<std::string>& names) {
        std::vector<std::string> args = {"key", "--delay", "60"};
        args.insert(args.end(), names.begin(), names.end());
        ASSERT_TRUE(x11::xdotool(server, args));
    }
    // Types the answer and Enter.
    void type(const std::string& text) {
        if (!text.empty()) {
            ASSERT_TRUE(x11::xdotool(server, {"type", "--delay", "60", "--", text}));
        }
        keys({"Return"});
    }

    // The text at (row, column), waited for; cell height 16 on the text screen and
    // 14 on the graph.
    void expect_text(int row, int column, const std::string& text, int cell_height = 16) {
        std::string seen;
        EXPECT_TRUE(
            x11::wait_text(server.display, window, row, column, text, cell_height, 5000, &seen))
            << "row " << row << " column " << column << ": \"" << seen << "\"";
    }
    bool bar_on(int row, int column, int count) {
        for (const x11::TextCell& cell :
             x11::read_cells(server.display, window, row, column, count, 16))
            if (cell.background != kLightGrey || (cell.code != ' ' && cell.foreground != kGrey))
                return false;
        return true;
    }
    bool wait_bar(int row, int column, int count) {
        for (int64_t end = x11::now_ms() + 5000; x11::now_ms() < end; x11::pause_ms(10))
            if (bar_on(row, column, count)) return true;
        return false;
    }
    uint32_t pixel(int x, int y) {
        std::vector<uint32_t> p = x11::grab(server.display, window, x, y, 1, 1);
        return p.empty() ? 0xFFFFFFFFu : p[0];
    }

    // Method, N and the points, up to the results screen.
    void enter_analysis(bool quadratic, const std::vector<std::string>& points) {
        if (quadratic)
            keys({"space", "Return"});
        else
            keys({"Return"});
        expect_text(7, 24, "VERI SAYISI   N=? ");
        type(std::to_string(points.size()));
        enter_points(points);
    }
    // Answers the points' prompts, one row each from row 9, after N was given.
    void enter_points(const std::vector<std::string>& points) {
        for (size_t i = 0; i < points.size(); ++i) {
            int number = static_cast<int>(i) + 1;
            expect_text(
                8 + number, 24,
                "X( " + std::to_string(number) + " ) , Y( " + std::to_string(number) + " ) =? ");
            type(points[i]);
        }
    }

    // END: the last row asks for a key, which ends the process with code 0.
    void expect_end() {
        expect_text(25, 1, "Press any key to continue");
        keys({"space"});
        ASSERT_TRUE(x11::wait_exit(process, 10000));
        EXPECT_EQ(process.exit_code, 0);
    }

    x11::Xvfb server;
    x11::Process process;
    Window window = 0;
    std::string dir, wav;
};

TEST_F(RegressionTest, FirstScreenShowsTitleKeyHelpAndMenu) {
    start();
    std::string top = "\xC9" + std::string(77, '\xCD') + "\xBB";
    expect_text(1, 2, top);
    expect_text(2, 2,
                "\xBA R  E  G  R  E  S  Y  O  N    A  N  A  L  I  Z  I    P  R  O  G  R  A  M  "
                "I  \xBA");
    expect_text(3, 2, "\xC8" + std::string(30, '\xCD') + "Dr. E. Tavik ORMEL");
    expect_text(24, 25, "ESC-CIKIS      BOSLUK CUBUGU-SECIM");
    expect_text(8, 24, "\xDA" + std::string(33, '\xC4') + "\xBF");
    expect_text(9, 23, "\xB1\xB3");
    expect_text(17, 23, "\xB1\xC0" + std::string(33, '\xC4') + "\xD9");
    expect_text(18, 23, std::string(34, '\xB1'));
    expect_text(13, 30, "QUADRATIK REGRESYON");
    // The bar (colour 8 on 7) on item 1; item 2 plain: its "Q" white, the rest grey.
    EXPECT_TRUE(wait_bar(12, 30, 16));
    std::vector<x11::TextCell> item2 = x11::read_cells(server.display, window, 13, 30, 2, 16);
    ASSERT_EQ(item2.size(), 2u);
    EXPECT_EQ(item2[0].foreground, kWhite);
    EXPECT_EQ(item2[1].foreground, kLightGrey);
    EXPECT_EQ(item2[1].background, kBlack);
    // The key help: "ESC" colour 8 on 7, "-CIKIS" colour 7 on 0.
    std::vector<x11::TextCell> help = x11::read_cells(server.display, window, 24, 25, 4, 16);
    ASSERT_EQ(help.size(), 4u);
    EXPECT_EQ(help[0].foreground, kGrey);
    EXPECT_EQ(help[0].background, kLightGrey);
    EXPECT_EQ(help[3].foreground, kLightGrey);
    EXPECT_EQ(help[3].background, kBlack);
}

TEST_F(RegressionTest, SpaceMovesTheBarAndBackAndEnterChoosesQuadratic) {
    start();
    keys({"space"});
    EXPECT_TRUE(wait_bar(13, 30, 19));
    EXPECT_FALSE(bar_on(12, 30, 16));
    keys({"space"});
    EXPECT_TRUE(wait_bar(12, 30, 16));
    EXPECT_FALSE(bar_on(13, 30, 19));
    keys({"space", "Return"});
    expect_text(5, 24, "\xBA     QUADRATIK  REGRESYON        \xBA");
    expect_text(2, 2, "\xBA R  E  G");  // the title again above the heading
    expect_text(7, 24, "VERI SAYISI   N=? ");
}

TEST_F(RegressionTest, ALetterBeepsAndLeavesTheBarOnItemOneAndEscEnds) {
    start(true);
    keys({"l"});
    EXPECT_TRUE(wait_bar(12, 30, 16));
    expect_text(12, 30, "LINEER REGRESYON");
    x11::pause_ms(500);  // the tone's 0.2 s and BEEP's wait
    keys({"Escape"});
    expect_end();
    EXPECT_EQ(count_beeps(wav), 1);
}

TEST_F(RegressionTest, EscOnTheSecondItemEnds) {
    start();
    keys({"space"});
    EXPECT_TRUE(wait_bar(13, 30, 19));
    keys({"Escape"});
    expect_end();
}

TEST_F(RegressionTest, NMustBePositiveAndThePointsAreAskedRowByRow) {
    start(true);
    keys({"Return"});
    expect_text(5, 24, "\xBA        LINEER REGRESYON         \xBA");
    expect_text(7, 24, "VERI SAYISI   N=? ");
    type("0");
    x11::pause_ms(500);
    type("-3");
    x11::pause_ms(500);
    type("3");
    enter_points({"1,2", "2,4", "3,6"});
    expect_text(20, 10, "ESITLIGE AIT GRAFIK (Printer/Ekran):");
    type("p");
    expect_end();
    EXPECT_EQ(count_beeps(wav), 2);  // for N = 0 and N = -3
}

TEST_F(RegressionTest, APointGivenOneNumberHasYZeroAndAnEmptyNIsZero) {
    start(true);
    enter_analysis(false, {"5", "1,4"});  // one number: X(1) = 5, Y(1) = 0
    expect_text(2, 37, "MX=    3.0");
    expect_text(3, 37, "MY=    2.0");
    type("E");
    ASSERT_TRUE(x11::wait_window_size(server.display, window, 640, 350, 5000));
    expect_text(3, 64, " 1     5.0    0.0", 14);
    expect_text(4, 64, " 2     1.0    4.0", 14);
    keys({"Escape"});
    ASSERT_TRUE(x11::wait_window_size(server.display, window, 640, 400, 5000));
    // N still holds 2 from the first analysis: an empty answer must make it 0, which
    // beeps and asks again instead of asking for points.
    keys({"Return"});
    expect_text(7, 24, "VERI SAYISI   N=? ");
    type("");
    x11::pause_ms(500);
    expect_text(9, 24, std::string(19, ' '));
    type("2");
    enter_points({"1,1", "2,3"});
    expect_text(20, 10, "ESITLIGE AIT GRAFIK (Printer/Ekran):");
    type("P");
    expect_end();
    EXPECT_EQ(count_beeps(wav), 1);
}

TEST_F(RegressionTest, LinearResultsGraphAndBackToTheMenu) {
    start();
    enter_analysis(false, {"1,2", "2,4", "3,6"});
    // White on blue.
    expect_text(2, 37, "MX=    2.0");
    expect_text(3, 37, "MY=    4.0");
    expect_text(4, 37, "r = 1.00");
    expect_text(7, 1, "         Y=     0.00 +     2.00X");
    std::vector<x11::TextCell> value = x11::read_cells(server.display, window, 2, 46, 1, 16);
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(value[0].foreground, kWhite);
    EXPECT_EQ(value[0].background, 0x0000AAu);
    expect_text(20, 10, "ESITLIGE AIT GRAFIK (Printer/Ekran):");

    type("E");
    ASSERT_TRUE(x11::wait_window_size(server.display, window, 640, 350, 5000));
    expect_text(22, 10, "Y=     0.00+(   2.00)X    , Egim (deg)= 63 ", 14);
    expect_text(23, 10, "Korelasyon r=  1.00", 14);
    expect_text(1, 64, "NO:   X      Y", 14);
    expect_text(3, 64, " 1     1.0    2.0", 14);
    expect_text(17, 19, "   1.0", 14);
    expect_text(17, 60, "   3.0", 14);
    expect_text(6, 11, "   6.0", 14);
    expect_text(15, 11, "   2.0", 14);
    // Point 2 at (328, 140): its circle's outline in white on the flooded ground.
    EXPECT_EQ(pixel(325, 140), kWhite);
    EXPECT_EQ(pixel(331, 140), kWhite);
    // The line from point 1 on, in red.
    EXPECT_EQ(pixel(166, 205), kRed);
    // The first PAINT floods the whole screen: axes and ground are colour 3.
    EXPECT_EQ(pixel(130, 100), kCyan);
    EXPECT_EQ(pixel(600, 300), kCyan);
    EXPECT_EQ(pixel(20, 330), kCyan);

    keys({"x"});  // any other key only beeps
    expect_text(24, 65, "ESC-CIKIS", 14);
    keys({"Escape"});
    ASSERT_TRUE(x11::wait_window_size(server.display, window, 640, 400, 5000));
    expect_text(3, 33, "Dr. E. Tavik ORMEL");
    EXPECT_TRUE(wait_bar(12, 30, 16));

    // A second analysis, larger than the first, takes new arrays without an error.
    enter_analysis(false, {"1,1", "2,2", "3,3", "4,4"});
    expect_text(2, 37, "MX=    2.5");
    expect_text(7, 1, "         Y=     0.00 +     1.00X");
}

TEST_F(RegressionTest, ACurveWhoseAbscissaStopsMovingStillFinishesTheGraph) {
    // From 2^17 on, 0.005 no longer moves the SINGLE abscissa, and this line (through
    // points whose squares SINGLE holds exactly) stays at or below YMAX there: the
    // curve must end where the abscissa stalls, and the graph be finished.
    start();
    enter_analysis(false, {"131072,1", "131136,2"});
    expect_text(4, 37, "r = 1.00");
    expect_text(7, 1, "         Y= -2047.00 +     0.02X");
    type("E");
    ASSERT_TRUE(x11::wait_window_size(server.display, window, 640, 350, 5000));
    expect_text(17, 19, "%131072.0", 14);
    expect_text(22, 10, "Y= -2047.00+(   0.02)X    , Egim (deg)= 1 ", 14);
    expect_text(24, 65, "ESC-CIKIS", 14);
    keys({"Escape"});
    ASSERT_TRUE(x11::wait_window_size(server.display, window, 640, 400, 5000));
}

TEST_F(RegressionTest, QuadraticResults) {
    start();
    enter_analysis(true, {"1,1", "2,4", "3,9"});
    expect_text(2, 37, "MX=    2.0");
    expect_text(4, 37, "r = 0.99");
    expect_text(7, 1, "         Y=     0.00 +     0.00X +     1.00X^2");
}

TEST_F(RegressionTest, ANanCoefficientIsReportedAtItsLineAndYesGoesOn) {
    start();
    enter_analysis(true, {"1,1", "2,2"});
    Window box = x11::find_window(server.display, "Unhandled Error #5", 10000);
    ASSERT_NE(box, 0u);
    ASSERT_TRUE(x11::wait_viewable(server.display, box, 5000));
    EXPECT_EQ(x11::box_text(server.display, box), "Line:82\nIllegal function call\nContinue?");
    // Yes to each of the three coefficients; the program goes on to the question.
    for (int answered = 0; answered < 3; ++answered) {
        box = x11::find_window(server.display, "Unhandled Error #5", 10000);
        ASSERT_NE(box, 0u);
        ASSERT_TRUE(x11::wait_viewable(server.display, box, 5000));
        x11::press_key(server.display, box, "y");
        for (int64_t end = x11::now_ms() + 5000;
             x11::now_ms() < end && x11::window_exists(server.display, "Unhandled Error #5");)
            x11::pause_ms(10);
    }
    XSetInputFocus(server.display, window, RevertToParent, CurrentTime);
    XSync(server.display, False);
    expect_text(20, 10, "ESITLIGE AIT GRAFIK (Printer/Ekran):");
}

TEST_F(RegressionTest, PrinterAnswerEndsOtherAnswersAskAgain) {
    start(true);
    enter_analysis(false, {"1,2", "2,4", "3,6"});
    expect_text(20, 10, "ESITLIGE AIT GRAFIK (Printer/Ekran):");
    type("x");
    x11::pause_ms(500);
    type("");
    x11::pause_ms(500);
    expect_text(20, 10, "ESITLIGE AIT GRAFIK (Printer/Ekran):");
    type("P");
    expect_end();
    EXPECT_EQ(count_beeps(wav), 2);
}

}  // namespace
