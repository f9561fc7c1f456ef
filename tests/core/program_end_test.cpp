// The exit trap's request bits, run-and-stop's start of another program (and its
// error when none starts), and the run reset.
#include "core/program_end.h"

#include <gtest/gtest.h>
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
    std::string out = dir + "/out";
    std::string content;
    for (int i = 0; i < 2000 && content != "started\n"; ++i) {
        plat_sleep_ms(2);
        FILE* file = fopen(out.c_str(), "r");
        if (!file) continue;
        char line[32] = {};
        content = fgets(line, sizeof line, file) ? line : "";
        fclose(file);
    }
    EXPECT_EQ(content, "started\n");
    // The started program is this process's child: reap it, so that no later test
    // finds it left over.
    for (int i = 0; i < 2000 && waitpid(-1, nullptr, WNOHANG) == 0; ++i) plat_sleep_ms(1);
    EXPECT_FALSE(plat_start_program("/no/such/program"));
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
