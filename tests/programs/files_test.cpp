// END seen from outside: a real program on a private Xvfb ends through END. The test
// reads the prompt on the last row (its pixels against the same text the program
// printed on row 1), types keys and sends close requests, and reads the file the
// program left open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/x11/harness.h"
#include "tests/x11/program_fixture.h"

namespace {

const std::string kFilesProgram = std::string(RT_PROGRAM_DIR) + "/files_prog";

// The prompt's 25 cells of 8 x 16 pixels.
constexpr int kPromptWidth = 25 * 8;
constexpr int kCellHeight = 16;

class EndProgramTest : public x11::ProgramFixture {
protected:
    EndProgramTest() : ProgramFixture(kFilesProgram) {}
    void SetUp() override {
        ProgramFixture::SetUp();
        ASSERT_TRUE(x11::start_xvfb(server));
    }
    void start(const std::string& which) {
        spawn_case(which);
        window = x11::show_program_window(server.display);
        ASSERT_NE(window, 0u);
    }
    // True once row 25 shows the same pixels as row 1 (which holds the prompt's text)
    // and row 1 is not blank.
    bool wait_prompt_on_last_row(int timeout_ms) {
        for (int64_t deadline = x11::now_ms() + timeout_ms; x11::now_ms() < deadline;
             x11::pause_ms(5)) {
            std::vector<uint32_t> first =
                x11::grab(server.display, window, 0, 0, kPromptWidth, kCellHeight);
            std::vector<uint32_t> last =
                x11::grab(server.display, window, 0, 24 * kCellHeight, kPromptWidth, kCellHeight);
            bool drawn = false;
            for (uint32_t pixel : first) drawn |= pixel != first[0];
            if (drawn && first.size() == last.size() && first == last) return true;
        }
        return false;
    }
};

TEST_F(EndProgramTest, PromptOnTheLastRowKeysBeforeDoNotCountAKeyEnds) {
    start("end");
    ASSERT_TRUE(wait_report("ready"));
    EXPECT_FALSE(wait_prompt_on_last_row(50));  // not before END
    ASSERT_TRUE(x11::xdotool(server, {"type", "xyz"}));
    ASSERT_TRUE(wait_report("keys"));
    ASSERT_TRUE(wait_prompt_on_last_row(5000));
    // The three keys typed before END wait in the BIOS buffer; END must not take them.
    EXPECT_FALSE(x11::wait_exit(process, 500)) << "END took a key typed before it";
    // The file left open is closed and complete before the key wait.
    std::string expected;
    for (int i = 1; i <= 1000; ++i) expected += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(x11::read_file(dir + "/left_open.txt"), expected);
    ASSERT_TRUE(x11::xdotool(server, {"key", "q"}));
    ASSERT_TRUE(x11::wait_exit(process, 5000));
    EXPECT_EQ(process.exit_code, 0);
}

TEST_F(EndProgramTest, TrappedRequestsAreTheProgramsAndEndWaitsThenTheCloseBoxEnds) {
    start("trap");
    ASSERT_TRUE(wait_report("trapped 0"));
    x11::send_close_request(server.display, window);
    ASSERT_TRUE(wait_report("then 0"));
    EXPECT_NE(x11::read_file(out).find("requests 1"), std::string::npos);
    EXPECT_FALSE(x11::wait_exit(process, 100)) << "a trapped close request ended the program";
    x11::send_close_request(server.display, window);
    ASSERT_TRUE(wait_report("pending"));
    ASSERT_TRUE(wait_prompt_on_last_row(5000));
    // The request that came while the program trapped them does not end END's wait.
    EXPECT_FALSE(x11::wait_exit(process, 500)) << "an old request ended END's wait";
    x11::send_close_request(server.display, window);
    ASSERT_TRUE(x11::wait_exit(process, 5000));
    EXPECT_EQ(process.exit_code, 0);
}

}  // namespace
