// The exit trap's request bits, run-and-stop's start of another program (and its
// error when none starts), and the run reset.
#include "core/program_end.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "core/event_traps.h"
#include "core/math.h"
#include "core/run_control.h"
#include "core/strings.h"
#include "platform/platform.h"
#include "screen/images.h"
#include "screen/palette.h"
#include "screen/screen_modes.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_startup.h"

namespace {

// The first line of the file once a started program has written it whole ("" when
// none came within four seconds).
std::string wait_first_line(const std::string& path) {
    std::string content;
    for (int i = 0; i < 2000 && (content.empty() || content.back() != '\n'); ++i) {
        plat_sleep_ms(2);
        FILE* file = fopen(path.c_str(), "r");
        if (!file) continue;
        char line[128] = {};
        content = fgets(line, sizeof line, file) ? line : "";
        fclose(file);
    }
    return content;
}

// Reaps the started program, this process's child, so that no later test finds it
// left over.
void reap_started_program() {
    for (int i = 0; i < 2000 && waitpid(-1, nullptr, WNOHANG) == 0; ++i) plat_sleep_ms(1);
}

class ProgramEndTest : public RuntimeTest {
protected:
    void TearDown() override {
        run_control.exit_trapped.store(0);
        run_control.exit_request.store(0);
        RuntimeTest::TearDown();
    }
};

TEST_F(ProgramEndTest, ExitRequestsAreTakenOnceAndTrapTheCloseBox) {
    EXPECT_EQ(run_control.exit_trapped.load(), 0);
    EXPECT_EQ(rt_take_exit_requests(), 0);
    EXPECT_EQ(run_control.exit_trapped.load(), 1);
    run_control.exit_request.fetch_or(1);  // the close box
    EXPECT_EQ(rt_take_exit_requests(), 1);
    EXPECT_EQ(rt_take_exit_requests(), 0);
    run_control.exit_request.fetch_or(1);
    run_control.exit_request.fetch_or(2);  // Ctrl+Break
    EXPECT_EQ(rt_take_exit_requests(), 3);
    EXPECT_EQ(run_control.exit_request.load(), 0u);
}

TEST_F(ProgramEndTest, RunAndStopOfACommandThatNamesNoProgramRaises53) {
    for (const char* command : {"", "   ", "/no/such/program --flag", "\\no\\such\\program"}) {
        sys_run_program_and_stop(temp_string(command));
        EXPECT_EQ(rt_get_pending_error(), 53) << command;
        rt_test_clear_errors();
    }
    EXPECT_EQ(run_control.quit_requested.load(), 0);
}

TEST_F(ProgramEndTest, StartedProgramsGetTheirWordsWithoutAShell) {
    TempFolder folder("rt-spawn");
    const std::string& dir = folder.path();
    ASSERT_FALSE(dir.empty());
    // The quoted word reaches sh whole; a shell around the command would have split
    // it and run the redirection itself.
    std::string command = "/bin/sh -c \"echo started > '" + dir + "/out'\" ignored";
    ASSERT_TRUE(plat_start_program(command.c_str()));
    EXPECT_EQ(wait_first_line(dir + "/out"), "started\n");
    reap_started_program();
    EXPECT_FALSE(plat_start_program("/no/such/program"));
    EXPECT_TRUE(folder.remove());
}

// The program CHAIN or run-and-stop starts gets the file-size limit's signal back at
// its default: the runtime ignores it, and an ignored signal stays so across exec.
TEST_F(ProgramEndTest, StartedProgramsGetTheFileSizeSignalAtItsDefault) {
    TempFolder folder("rt-spawn");
    ASSERT_FALSE(folder.path().empty());
    std::string out = folder.path() + "/status";
    std::string command = "/bin/sh -c \"grep SigIgn /proc/self/status > '" + out + "'\"";
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    bool started = plat_start_program(command.c_str());
    signal(SIGXFSZ, previous);
    ASSERT_TRUE(started);
    // "SigIgn:\t" and the mask in hexadecimal, bit n - 1 for signal n.
    std::string status = wait_first_line(out);
    reap_started_program();
    ASSERT_EQ(status.rfind("SigIgn:", 0), 0u) << status;
    EXPECT_EQ(strtoull(status.c_str() + 7, nullptr, 16) & (1ull << (SIGXFSZ - 1)), 0u) << status;
    EXPECT_TRUE(folder.remove());
}

TEST_F(ProgramEndTest, RunResetRestoresScreenKeysColoursAndRandomState) {
    basic_screen(12, 0, 0, 0, 0, 1);
    ASSERT_EQ(img_dest->mode, 12);
    img_dest->fg_color = 3;
    img_dest->bg_color = 2;
    rt_key_slots[5].head.handler.store(9);
    rt_key_slots[5].head.state.store(RT_TRAP_ON);
    rt_key_slots[5].pending.store(2);
    rt_key_busy.store(1);
    basic_rnd(1, 0);
    ASSERT_NE(num_random_state, NUM_RANDOM_START);

    rt_reset_program_state();
    EXPECT_EQ(img_dest->mode, 0);
    EXPECT_EQ(img_dest->width, 80);
    EXPECT_EQ(img_dest->height, 25);
    EXPECT_EQ(img_dest->fg_color, 7u);
    EXPECT_EQ(img_dest->bg_color, 0u);
    EXPECT_EQ(rt_key_slots[5].head.handler.load(), 0);
    EXPECT_EQ(rt_key_slots[5].head.state.load(), RT_TRAP_OFF);
    EXPECT_EQ(rt_key_slots[5].pending.load(), 0);
    EXPECT_EQ(rt_key_busy.load(), 0);
    EXPECT_EQ(num_random_state, NUM_RANDOM_START);
}

}  // namespace
