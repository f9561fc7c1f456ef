// Display control statements against a composer running on a thread of its own, as
// the housekeeping thread runs it: refresh, frame waits, full-screen requests,
// resizing, hiding and the console statements.
#include "display/display_control.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/errors.h"
#include "core/run_control.h"
#include "display/composer.h"
#include "display/window.h"
#include "platform/platform.h"
#include "tests/support/test_startup.h"

namespace {

class DisplayControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();
        disp_auto_refresh.store(1);
        disp_screen_hidden.store(0);
        disp_full_screen_request.store(-1);
        disp_follow_frame_size.store(1);
        disp_resize_event.store(0);
    }
    void TearDown() override {
        stop_composer();
        run_control.stop_threads.store(0);
        disp_screen_hidden.store(0);
        disp_full_screen_request.store(-1);
        disp_follow_frame_size.store(1);
        disp_resize_scale_mode.store(0);
        disp_auto_refresh.store(1);
        disp_clear_frame_ring();
        rt_test_clear_errors();
    }
    // The housekeeping thread's part: a compose pass every few milliseconds while
    // automatic display is on.
    void start_composer() {
        composer_running = true;
        composer = std::thread([this] {
            while (composer_running.load()) {
                if (disp_auto_refresh.load() != 0) disp_compose_frame();
                plat_sleep_ms(2);
            }
        });
    }
    void stop_composer() {
        composer_running = false;
        if (composer.joinable()) composer.join();
    }
    std::atomic<bool> composer_running{false};
    std::thread composer;
};

TEST_F(DisplayControlTest, RefreshInAutomaticModeEndsInManualMode) {
    start_composer();
    disp_refresh_now();
    EXPECT_EQ(disp_auto_refresh.load(), 0);
    disp_enable_auto_refresh();
    EXPECT_EQ(disp_auto_refresh.load(), 1);
}

TEST_F(DisplayControlTest, RefreshEndsWhileTheScreenIsHidden) {
    start_composer();
    disp_hide_window();
    disp_refresh_now();  // used to wait for ever: a hidden pass skipped the tail
    EXPECT_EQ(disp_auto_refresh.load(), 0);
}

TEST_F(DisplayControlTest, ManualRefreshAndWaitComposeInTheCallingThread) {
    disp_auto_refresh.store(0);
    disp_frame_ready.store(0);
    disp_refresh_now();  // no composer thread: the pass ran here
    EXPECT_EQ(disp_frame_ready.load(), 1);
    disp_frame_ready.store(0);
    disp_wait_frame();
    EXPECT_EQ(disp_frame_ready.load(), 1);
    EXPECT_EQ(disp_auto_refresh.load(), 0);
}

TEST_F(DisplayControlTest, WaitFrameEndsAtTheComposersNextPass) {
    start_composer();
    disp_frame_ready.store(1);
    disp_wait_frame();
    EXPECT_EQ(disp_frame_ready.load(), 1);
}

TEST_F(DisplayControlTest, WaitsEndWhenTheThreadsAreStopped) {
    // No composer at all: only the stop ends the waits.
    std::thread stopper([] {
        plat_sleep_ms(20);
        run_control.stop_threads.store(1);
    });
    disp_wait_frame();
    disp_refresh_now();
    disp_full_screen_request.store(1);
    disp_request_full_screen(3, 0);
    stopper.join();
    EXPECT_EQ(disp_full_screen_request.load(), 1);  // the stopped request posted nothing
}

TEST_F(DisplayControlTest, SecondFullScreenRequestWaitsUntilTheFirstIsTaken) {
    start_composer();
    disp_request_full_screen(3, 1);
    EXPECT_EQ(disp_full_screen_request.load(), 2);
    EXPECT_EQ(disp_full_screen_smooth.load(), 1);
    std::atomic<bool> second_posted{false};
    std::thread second([&] {
        disp_request_full_screen(1, 0);
        second_posted = true;
    });
    plat_sleep_ms(30);
    EXPECT_FALSE(second_posted.load());
    disp_full_screen_request.store(-1);  // the display callback takes the first
    second.join();
    EXPECT_EQ(disp_full_screen_request.load(), 0);
}

// A hidden window is never drawn, so nothing would take a request: the second must
// not wait for the first to be taken. The last request is kept for the window.
TEST_F(DisplayControlTest, FullScreenRequestsWhileHiddenReturnAndTheLastIsKept) {
    start_composer();
    disp_hide_window();
    std::atomic<bool> returned{false};
    std::thread requests([&] {
        disp_request_full_screen(0, 0);
        disp_request_full_screen(1, 0);
        returned = true;
    });
    for (int i = 0; i < 5000 && !returned.load(); ++i) plat_sleep_ms(1);
    bool returned_in_time = returned.load();
    run_control.stop_threads.store(1);  // ends a request left waiting
    requests.join();
    EXPECT_TRUE(returned_in_time);
    EXPECT_EQ(disp_full_screen_request.load(), 0);  // leave replaced enter
}

TEST_F(DisplayControlTest, FullScreenOptionsMapToRequests) {
    start_composer();
    const int32_t expected[4] = {1, 0, 1, 2};
    for (int32_t option = 0; option < 4; ++option) {
        disp_full_screen_request.store(-1);
        disp_request_full_screen(option, 0);
        EXPECT_EQ(disp_full_screen_request.load(), expected[option]) << option;
    }
}

TEST_F(DisplayControlTest, ResizeEventsOnlyWhileTheUserMayResize) {
    disp_on_reshape(800, 499);
    EXPECT_EQ(disp_take_resize_event(), 0);  // resizing off: always 0
    disp_set_resize_mode(1, 1);
    EXPECT_EQ(disp_follow_frame_size.load(), 0);
    EXPECT_EQ(disp_resize_scale_mode.load(), 1);
    disp_on_reshape(800, 499);
    EXPECT_EQ(disp_take_resize_event(), -1);
    EXPECT_EQ(disp_take_resize_event(), 0);  // once per reshape
    EXPECT_EQ(disp_get_window_width(), 800);
    EXPECT_EQ(disp_get_window_height(), 499);
    disp_set_resize_mode(3, 0);  // other modes leave it
    EXPECT_EQ(disp_follow_frame_size.load(), 0);
    disp_set_resize_mode(2, 0);
    EXPECT_EQ(disp_follow_frame_size.load(), 1);
}

TEST_F(DisplayControlTest, HidingStopsCompositionAndShowingResumesIt) {
    disp_auto_refresh.store(0);
    uint32_t pixels[4] = {};
    disp_hide_window();
    EXPECT_EQ(disp_screen_hidden.load(), 1);
    EXPECT_FALSE(disp_push_frame(2, 2, pixels));
    disp_show_window();
    EXPECT_EQ(disp_screen_hidden.load(), 0);
    EXPECT_TRUE(disp_push_frame(2, 2, pixels));
}

TEST_F(DisplayControlTest, NoConsoleInThisProgram) {
    EXPECT_EQ(scr_get_console_image(), -1);
    sys_set_console_visible(0);
    EXPECT_EQ(sys_console_visible.load(), 1);
    sys_set_console_title("T", 1);
    rt_raise_error(5);
    EXPECT_EQ(scr_get_console_image(), -1);
}

TEST_F(DisplayControlTest, StatementsDoNothingWhileAnErrorIsPending) {
    rt_raise_error(5);
    disp_set_render_order(1);
    EXPECT_EQ(disp_draw_order.load(), 2);
    disp_hide_window();
    EXPECT_EQ(disp_screen_hidden.load(), 0);
    disp_request_full_screen(3, 0);
    EXPECT_EQ(disp_full_screen_request.load(), -1);
}

}  // namespace
