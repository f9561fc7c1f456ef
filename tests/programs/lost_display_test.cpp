// The X server killed under a running program: whatever the program waits in, it
// ends with exit code 1 and one line on standard error, every time; it neither
// crashes nor hangs.
#include <gtest/gtest.h>

#include <string>

#include "tests/x11/harness.h"

namespace {

const std::string kLostDisplayProgram = std::string(RT_PROGRAM_DIR) + "/lost_display_prog";

// Runs the case `runs` times; each run kills the server once the program is in its
// wait state and expects the line and the end.
void expect_clean_end(const std::string& which, int runs) {
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(which + " run " + std::to_string(run));
        std::string dir = x11::make_temp_dir();
        std::string out = dir + "/out.txt", errors = dir + "/stderr.txt";
        x11::Xvfb server;
        ASSERT_TRUE(x11::start_xvfb(server));
        x11::Process process = x11::spawn(server, kLostDisplayProgram, {},
                                          {{"RT_TEST_CASE", which}, {"RT_TEST_OUT", out}}, errors);
        bool up = x11::find_window(server.display, "Untitled", 10000) != 0 &&
                  x11::wait_file_contains(out, "ready", 5000);
        if (!up) {
            x11::kill_process(process);
            x11::stop_xvfb(server);
            FAIL() << "the program did not come up";
        }
        x11::pause_ms(100 + 37 * run);  // well inside the wait, at a different moment
        x11::kill_xvfb(server);
        // The runtime says so and ends at once; taking down the address space of a
        // sanitised process with its GL threads can then take the kernel a second or
        // more on a loaded machine, so the end is awaited with room for that: a
        // program that hangs never ends at all.
        const std::string line = "The connection to the X display was lost: the program ends.\n";
        EXPECT_TRUE(x11::wait_file_contains(errors, line, 10000))
            << "nothing said ten seconds after the server went";
        bool ended = x11::wait_exit(process, 10000);
        if (!ended) x11::kill_process(process);
        EXPECT_TRUE(ended) << "still running ten seconds after the server went";
        EXPECT_EQ(process.exit_code, 1);
        // One line of ours, once, whichever threads noticed; not Xlib's own message,
        // which comes with exit() from every thread that notices.
        std::string said = x11::read_file(errors);
        size_t first = said.find(line);
        EXPECT_NE(first, std::string::npos) << said;
        EXPECT_EQ(said.find(line, first + 1), std::string::npos) << said;
        EXPECT_EQ(said.find("X connection to"), std::string::npos) << said;
    }
}

TEST(LostDisplayTest, ServerKilledDuringSleepEndsWithCodeOne) {
    expect_clean_end("sleep", 10);
}

TEST(LostDisplayTest, ServerKilledDuringAnInkeyLoopEndsWithCodeOne) {
    expect_clean_end("inkey", 10);
}

TEST(LostDisplayTest, ServerKilledWhileScrollingEndsWithCodeOne) {
    expect_clean_end("scroll", 10);
}

}  // namespace
