// Screens in a real process: SCREEN, WIDTH and the font change on the text screen
// hold the frame composer through the housekeeping thread while the runtime's
// threads run, and none of them waits for ever.
#include <gtest/gtest.h>

#include <string>

#include "tests/x11/harness.h"

namespace {

class ScreenProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(x11::start_xvfb(server)); }
    static void TearDownTestSuite() { x11::stop_xvfb(server); }
    void TearDown() override { x11::kill_process(process); }

    static x11::Xvfb server;
    x11::Process process;
};

x11::Xvfb ScreenProgramTest::server;

TEST_F(ScreenProgramTest, ScreensChangeWhileTheComposerRuns) {
    std::string out = x11::make_temp_dir() + "/out.txt";
    process = x11::spawn(server, std::string(RT_PROGRAM_DIR) + "/screen_prog", {},
                         {{"RT_TEST_OUT", out}});
    ASSERT_TRUE(x11::wait_exit(process, 10000));
    EXPECT_EQ(process.exit_code, 0);
    EXPECT_EQ(x11::read_file(out),
              "threads=1 auto=1\n"
              "mode=9 size=640x350 font=14 error=0\n"
              "mode=9 size=640x350 font=8 error=0 pages=0\n"
              "mode=0 size=80x43 font=8 error=0\n"
              "mode=0 size=40x25 font=17 error=0\n"
              "mode=0 size=40x25 font=15 error=0\n");
}

}  // namespace
