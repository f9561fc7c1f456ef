// Start-up, the statement protocol and error reporting, seen from outside: real
// processes on a private Xvfb, their message boxes found by caption and answered
// with keys, their reports read from files.
#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "tests/x11/harness.h"

namespace {

// Every fixture test runs this binary. run_case passes the case name in RT_TEST_CASE and the
// report file in RT_TEST_OUT, while the last two tests start it through a shell instead.
const std::string kErrorsProgram = std::string(RT_PROGRAM_DIR) + "/errors_prog";

// One Xvfb serves the whole suite and is started once. Each test gets a fresh temporary directory
// and report path, and TearDown kills the spawned process so a failed assertion does not leave it
// running.
class ProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(x11::start_xvfb(server)); }
    static void TearDownTestSuite() { x11::stop_xvfb(server); }

    void SetUp() override {
        dir = x11::make_temp_dir();
        out = dir + "/out.txt";
    }
    void TearDown() override { x11::kill_process(process); }

    // This only spawns the process and does not wait for it; callers then wait with box,
    // wait_for_file or wait_exit.
    void run_case(const std::string& which, const std::vector<std::string>& args = {}) {
        process = x11::spawn(server, kErrorsProgram, args,
                             {{"RT_TEST_CASE", which}, {"RT_TEST_OUT", out}});
    }

    // Looks for a window by caption with a 20000 limit; 0 means no such window appeared, which
    // every caller asserts against.
    Window box(const std::string& caption) {
        return x11::find_window(server.display, caption, 20000);
    }

    static x11::Xvfb server;
    x11::Process process;
    std::string dir, out;
};

// The static member declared in the class needs this one definition outside it.
x11::Xvfb ProgramTest::server;

TEST_F(ProgramTest, UnhandledErrorBoxYesContinuesWithNextStatement) {
    run_case("box9");
    Window b = box("Unhandled Error #9");
    ASSERT_NE(b, 0u);
    EXPECT_EQ(x11::box_text(server.display, b), "Line:42\nSubscript out of range\nContinue?");
    // Yes lets the program go on with the statement after the failing one, and that statement
    // writes the report line checked below.
    x11::press_key(server.display, b, "y");
    ASSERT_TRUE(x11::wait_for_file(out, 20000));
    EXPECT_EQ(x11::read_file(out), "after pending=0\n");
    ASSERT_TRUE(x11::wait_exit(process, 20000));
    EXPECT_EQ(process.exit_code, 0);
}

TEST_F(ProgramTest, UnhandledErrorBoxNoEndsTheProgramWithinASecond) {
    run_case("box9");
    Window b = box("Unhandled Error #9");
    ASSERT_NE(b, 0u);
    // The clock is read just before the key, so the one-second limit covers only the time from
    // answer to exit.
    int64_t answered = x11::now_ms();
    x11::press_key(server.display, b, "n");
    ASSERT_TRUE(x11::wait_exit(process, 20000));
    EXPECT_LT(x11::now_ms() - answered, 1000);
    EXPECT_EQ(process.exit_code, 0);
    EXPECT_EQ(x11::read_file(out), "");  // the next statement never ran
}

TEST_F(ProgramTest, ReportedNumbersAndMessages) {
    struct Case {
        const char* which;
        const char* caption;
        const char* text;
    };
    const Case cases[] = {
        {"zero", "Unhandled Error #5", "Line:42\nIllegal function call\nContinue?"},
        {"unprintable", "Unhandled Error #1000", "Line:42\nUnprintable error\nContinue?"},
        // Error 9 then 5 in one statement: only 9 is reported.
        {"first_wins", "Unhandled Error #9", "Line:42\nSubscript out of range\nContinue?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        // Every case reuses the same report path, so the old file is removed first and the check
        // sees only this run's output.
        std::remove(out.c_str());
        run_case(c.which);
        Window b = box(c.caption);
        ASSERT_NE(b, 0u);
        EXPECT_EQ(x11::box_text(server.display, b), c.text);
        x11::press_key(server.display, b, "Return");  // Enter takes the default, Yes
        ASSERT_TRUE(x11::wait_exit(process, 20000));
        EXPECT_EQ(process.exit_code, 0);
        // After Yes nothing is pending, and no second box came for the dropped error.
        EXPECT_EQ(x11::read_file(out), "after pending=0\n");
    }
}

TEST_F(ProgramTest, FatalErrorFromAnotherThreadEndsTheProcess) {
    run_case("fatal_other_thread");
    // The critical box for an error raised on another thread offers no Continue text, and Return
    // answers it.
    Window b = box("Critical Error");
    ASSERT_NE(b, 0u);
    EXPECT_EQ(x11::box_text(server.display, b), "Division by zero");
    x11::press_key(server.display, b, "Return");
    ASSERT_TRUE(x11::wait_exit(process, 20000));
    EXPECT_EQ(process.exit_code, 0);
}

TEST_F(ProgramTest, MemoryBlockErrorIsCriticalAndSkipsTheHandler) {
    run_case("critical");
    Window b = box("Critical Error #301");
    ASSERT_NE(b, 0u);
    EXPECT_EQ(x11::box_text(server.display, b), "Line:5\nInvalid size");
    // OK only: Y does nothing, Enter answers.
    x11::press_key(server.display, b, "y");
    // The short 300 wait shows the process is still alive after Y, so only Return can close this
    // box.
    EXPECT_FALSE(x11::wait_exit(process, 300));
    x11::press_key(server.display, b, "Return");
    ASSERT_TRUE(x11::wait_exit(process, 20000));
    EXPECT_EQ(process.exit_code, 0);  // 99 would mean the handler was entered
    EXPECT_EQ(x11::read_file(out), "");
}

TEST_F(ProgramTest, ArmedHandlerReentersAProgramWithoutOneAndEndsWith99) {
    run_case("handler");
    ASSERT_TRUE(x11::wait_exit(process, 10000));
    EXPECT_EQ(process.exit_code, 99);
}

// The report is read while the box is still up: the capacity and return counts are written before
// error 3 is raised. After Yes the program adds "after".
TEST_F(ProgramTest, TwentyThousandNestedGosubs) {
    run_case("gosub");
    Window b = box("Unhandled Error #3");
    ASSERT_NE(b, 0u);
    EXPECT_EQ(x11::read_file(out), "capacity=32768 returns=20000\n");
    EXPECT_EQ(x11::box_text(server.display, b), "Line:4\nRETURN without GOSUB\nContinue?");
    x11::press_key(server.display, b, "y");
    ASSERT_TRUE(x11::wait_exit(process, 20000));
    EXPECT_EQ(x11::read_file(out), "capacity=32768 returns=20000\nafter\n");
}

TEST_F(ProgramTest, CommandLineJoinsArgumentsWithSingleBlanks) {
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    };
    // The arguments "x" and "b c" give "[x b c]": the blank inside an argument stays, and one
    // blank joins the arguments. No arguments give "[]".
    const Case cases[] = {{{"x", "b c"}, "[x b c]\n"}, {{}, "[]\n"}};
    for (const Case& c : cases) {
        std::remove(out.c_str());
        run_case("command", c.args);
        ASSERT_TRUE(x11::wait_exit(process, 10000));
        EXPECT_EQ(process.exit_code, 0);
        EXPECT_EQ(x11::read_file(out), c.expected);
    }
}

TEST_F(ProgramTest, WindowOpensAsUntitledAndCloseRequestEndsTheProgram) {
    // The composer's first frame soon resizes the window: its creation size is read
    // from the server's structure events rather than from a racing size query.
    x11::watch_window_sizes(server.display);
    // Sizes are watched before the spawn, so the window's first size is already recorded when
    // find_window returns.
    process = x11::spawn(server, RT_APP_PATH, {});
    Window w = x11::find_window(server.display, "Untitled", 20000);
    ASSERT_NE(w, 0u);
    std::vector<std::pair<int, int>> sizes = x11::window_sizes(server.display, w);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes[0], std::make_pair(1024, 552));
    x11::send_close_request(server.display, w);
    ASSERT_TRUE(x11::wait_exit(process, 20000));
    EXPECT_EQ(process.exit_code, 0);
}

TEST(NoDisplay, SaysAnXDisplayIsNeededAndExitsWithOne) {
    x11::Xvfb none;
    none.display_name = "";
    std::string dir = x11::make_temp_dir();
    std::string err = dir + "/stderr.txt";
    // env -u removes DISPLAY from the child's environment, and stderr goes to a file that is then
    // searched for the message.
    std::string command = "env -u DISPLAY ALSOFT_DRIVERS=null " + kErrorsProgram + " 2>" + err;
    // system returns a wait status, which WIFEXITED and WEXITSTATUS decode into the exit code.
    int status = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(x11::read_file(err).find("needs an X display"), std::string::npos);
}

TEST_F(ProgramTest, NoAudioDeviceEndsWith111AndSaysHowToRunWithoutSound) {
    std::string err = dir + "/stderr.txt";
    // The display is real here, but ALSOFT_DRIVERS names a driver that does not exist, so the
    // program must fail on audio with exit code 111.
    std::string command = "DISPLAY=" + server.display_name + " ALSOFT_DRIVERS=no-such-driver " +
                          kErrorsProgram + " 2>" + err;
    int status = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 111);
    EXPECT_NE(x11::read_file(err).find("ALSOFT_DRIVERS=null"), std::string::npos);
}

}  // namespace
