// The compose pass: the compose-pause hand-shake, the hidden screen and the tail that
// ends every pass, whether it built a frame or not.
#include "display/composer.h"

#include <gtest/gtest.h>

#include "display/window.h"
#include "tests/support/test_startup.h"

namespace {

class ComposePassTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();
        disp_screen_hidden.store(0);
        disp_compose_pause.store(0);
        disp_auto_refresh.store(1);
    }
    void TearDown() override {
        disp_screen_hidden.store(0);
        disp_compose_pause.store(0);
        disp_clear_frame_ring();
    }
    uint32_t pixels[4] = {1, 2, 3, 4};
};

TEST_F(ComposePassTest, EveryPassEndsWithTheTail) {
    struct Case {
        const char* name;
        int32_t hidden;
        int32_t pause;
        bool offer_frame;
        bool published;
    };
    const Case cases[] = {
        {"no display page", 0, 0, false, false},
        // The hidden screen used to return before the tail: a refresh then waited for ever.
        {"hidden screen", 1, 0, true, false},
        {"held by SCREEN", 0, 2, true, false},
        {"frame built", 0, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        disp_clear_frame_ring();
        disp_screen_hidden.store(c.hidden);
        disp_compose_pause.store(c.pause);
        disp_auto_refresh.store(-1);
        disp_frame_ready.store(0);
        bool published = c.offer_frame ? disp_push_frame(2, 2, pixels) : (disp_compose_frame(), false);
        EXPECT_EQ(published, c.published);
        EXPECT_EQ(disp_frame_ready.load(), 1);
        EXPECT_EQ(disp_auto_refresh.load(), 0);
        EXPECT_EQ(disp_frame_newest.load(), c.published ? 1 : 0);
    }
}

TEST_F(ComposePassTest, AnswersThePauseRequestAndTouchesNothing) {
    disp_compose_pause.store(1);
    EXPECT_FALSE(disp_push_frame(2, 2, pixels));
    EXPECT_EQ(disp_compose_pause.load(), 2);
    // The requester's 0 lets the next pass build.
    disp_compose_pause.store(0);
    EXPECT_TRUE(disp_push_frame(2, 2, pixels));
}

TEST_F(ComposePassTest, AutomaticDisplayStaysOn) {
    disp_compose_frame();
    EXPECT_EQ(disp_auto_refresh.load(), 1);
    disp_auto_refresh.store(0);
    disp_compose_frame();
    EXPECT_EQ(disp_auto_refresh.load(), 0);
}

}  // namespace
