// Clock functions and timer traps in real processes on a private Xvfb: DATE$ and
// TIME$ under a faked wall clock, timers running during waits, TIMER STOP and ON,
// freeing and allocating timer numbers.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/x11/harness.h"

namespace {

const std::string kTimersProgram = std::string(RT_PROGRAM_DIR) + "/timers_prog";

class TimersProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(x11::start_xvfb(server)); }
    static void TearDownTestSuite() { x11::stop_xvfb(server); }

    void SetUp() override { out = x11::make_temp_dir() + "/out.txt"; }
    void TearDown() override { x11::kill_process(process); }

    // Runs a case to its end and returns what it reported.
    std::string run_case(const std::string& which) {
        process =
            x11::spawn(server, kTimersProgram, {}, {{"RT_TEST_CASE", which}, {"RT_TEST_OUT", out}});
        EXPECT_TRUE(x11::wait_exit(process, 15000));
        EXPECT_EQ(process.exit_code, 0);
        return x11::read_file(out);
    }

    static x11::Xvfb server;
    x11::Process process;
    std::string out;
};

x11::Xvfb TimersProgramTest::server;

TEST_F(TimersProgramTest, DateAndTimeFromTheFakedLocalClock) {
    // The faked clock starts at 09:07:03 and runs; start-up waits for the next whole
    // second, so a few seconds may have passed when the program reads it.
    auto env = x11::faked_clock_env("@2014-03-05 09:07:03", false);
    ASSERT_FALSE(env.empty()) << "faketime is not installed";
    env["RT_TEST_CASE"] = "dates";
    env["RT_TEST_OUT"] = out;
    env["TZ"] = "UTC";
    env["ASAN_OPTIONS"] += ":detect_leaks=0";
    process = x11::spawn(server, kTimersProgram, {}, env);
    ASSERT_TRUE(x11::wait_exit(process, 15000));
    EXPECT_EQ(process.exit_code, 0);
    std::string seen = x11::read_file(out);
    EXPECT_TRUE(std::regex_match(seen, std::regex("03-05-2014 09:07:0[3-9]\n"))) << seen;
}

TEST_F(TimersProgramTest, HalfSecondTimerRunsSixTimesDuringADelayOf3Point2Seconds) {
    EXPECT_EQ(run_case("on_timer"), "runs=6\n");
}

TEST_F(TimersProgramTest, StoppedTimerRunsExactlyOnceWhenSwitchedOn) {
    EXPECT_EQ(run_case("timer_stop"), "before=0 runs=1\n");
}

TEST_F(TimersProgramTest, TimerHandlerEndsSleep) {
    EXPECT_EQ(run_case("sleep"), "runs=1\n");
}

TEST_F(TimersProgramTest, FreedTimerNumberIsAllocatedAgain) {
    EXPECT_EQ(run_case("realloc"), "1 1 pending=0\n");
}

TEST_F(TimersProgramTest, FreeingTimerZeroRaisesIllegalFunctionCall) {
    process =
        x11::spawn(server, kTimersProgram, {}, {{"RT_TEST_CASE", "free0"}, {"RT_TEST_OUT", out}});
    Window box = x11::find_window(server.display, "Unhandled Error #5", 10000);
    ASSERT_NE(box, 0u);
    EXPECT_EQ(x11::box_text(server.display, box), "Line:7\nIllegal function call\nContinue?");
    x11::press_key(server.display, box, "y");
    ASSERT_TRUE(x11::wait_exit(process, 5000));
    EXPECT_EQ(x11::read_file(out), "pending=5\nafter\n");
}

TEST_F(TimersProgramTest, DueTimerRunsAgainAfterAnErrorBox) {
    // Fault mended: the timer fell due in the statement that raised the error; the
    // check that reported it cleared the event flag, and the timer, still due, was
    // never flagged again: it never ran after the box.
    process = x11::spawn(server, kTimersProgram, {},
                         {{"RT_TEST_CASE", "after_box"}, {"RT_TEST_OUT", out}});
    Window box = x11::find_window(server.display, "Unhandled Error #5", 10000);
    ASSERT_NE(box, 0u);
    x11::press_key(server.display, box, "y");
    ASSERT_TRUE(x11::wait_exit(process, 10000));
    EXPECT_EQ(process.exit_code, 0);
    std::string seen = x11::read_file(out);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(seen, m, std::regex("before=(\\d+) after=(\\d+)\n"))) << seen;
    // The 100 ms timer fell due during the 250 ms statement but could not run before
    // the report; afterwards it runs about 15 times in 1.5 s.
    EXPECT_EQ(m[1], "0");
    EXPECT_GE(std::stoi(m[2]), 10) << seen;
}

}  // namespace
