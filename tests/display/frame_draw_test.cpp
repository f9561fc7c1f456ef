// Frame geometry of the display callback: letterboxing with square pixels, the
// window's aspect correction, and when the callback has something to draw.
#include <gtest/gtest.h>

#include "core/run_control.h"
#include "display/composer.h"
#include "display/window.h"
#include "tests/support/test_startup.h"

namespace {

TEST(Letterbox, BarsAndMouseMapping) {
    struct Case {
        int32_t target_w, target_h, frame_w, frame_h;
        bool bars;
        int32_t x1, y1, x2, y2;
        int32_t offset_x, offset_y, limit_x, limit_y;
    };
    const Case cases[] = {
        // 640 x 400 on a 1920 x 1080 desktop: 96-pixel bars left and right.
        {1920, 1080, 640, 400, true, 96, 0, 1824, 1080, -96, 0, 1727, 1079},
        // Same aspect: no bars, the whole target.
        {1280, 800, 640, 400, false, 0, 0, 1280, 800, 0, 0, 1279, 799},
        // 4:3 frame on 16:9: w = 1440.
        {1920, 1080, 640, 480, true, 240, 0, 1680, 1080, -240, 0, 1439, 1079},
        // 1.6 frame on 4:3: bars top and bottom; the single-precision aspect gives 639.
        {1024, 768, 640, 400, true, 0, 65, 1024, 704, 0, -65, 1023, 638},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.target_w << "x" << c.target_h << " " << c.frame_w << "x" << c.frame_h);
        LetterboxLayout box = disp_compute_letterbox(c.target_w, c.target_h, c.frame_w, c.frame_h);
        EXPECT_EQ(box.bars, c.bars);
        EXPECT_EQ(box.x1, c.x1);
        EXPECT_EQ(box.y1, c.y1);
        EXPECT_EQ(box.x2, c.x2);
        EXPECT_EQ(box.y2, c.y2);
        EXPECT_EQ(box.offset_x, c.offset_x);
        EXPECT_EQ(box.offset_y, c.offset_y);
        EXPECT_EQ(box.limit_x, c.limit_x);
        EXPECT_EQ(box.limit_y, c.limit_y);
    }
    LetterboxLayout box = disp_compute_letterbox(1920, 1080, 640, 400);
    EXPECT_DOUBLE_EQ(box.scale_x, 640.0 / 1728.0);
    EXPECT_DOUBLE_EQ(box.scale_y, 400.0 / 1080.0);
}

TEST(AspectCorrection, KeepsTheDimensionTheUserChanged) {
    struct Case {
        int32_t client_w, client_h, previous_w, previous_h;
        int32_t new_w, new_h;
    };
    const Case cases[] = {
        {800, 400, 640, 400, 800, 499},  // width dragged: 499, not 500
        {640, 500, 640, 400, 800, 500},  // height dragged
        {700, 600, 640, 400, 960, 600},  // both, height changed more
        {900, 410, 640, 400, 900, 562},  // both, width changed more
        {640, 400, 640, 400, 640, 399},  // neither: width kept
    };
    for (const Case& c : cases) {
        int32_t width = 0, height = 0;
        disp_correct_aspect(c.client_w, c.client_h, c.previous_w, c.previous_h, 640.0f / 400.0f,
                            &width, &height);
        EXPECT_EQ(width, c.new_w) << c.client_w << "x" << c.client_h;
        EXPECT_EQ(height, c.new_h) << c.client_w << "x" << c.client_h;
    }
}

// Every size the correction gives counts as corrected, whichever dimension it kept,
// so that a late answer to an earlier correction starts no new one.
TEST(AspectCorrection, EverySizeItGivesNeedsNoFurtherCorrection) {
    const float aspect = 640.0f / 400.0f;
    struct Case {
        int32_t width, height;
        bool keeps;
    };
    const Case cases[] = {
        {800, 499, true},   {800, 500, true},   {1024, 639, true}, {1022, 639, true},
        {640, 400, true},   {640, 399, true},   {1, 1, true},      {800, 400, false},
        {1024, 552, false}, {1024, 641, false}, {640, 500, false}, {801, 499, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(disp_size_keeps_aspect(c.width, c.height, aspect), c.keeps)
            << c.width << "x" << c.height;
    // Whatever the user did, the corrected size is one the check takes as it is.
    for (int32_t width : {300, 641, 799, 800, 1023, 1920})
        for (int32_t height : {200, 399, 401, 552, 1080}) {
            int32_t new_width = 0, new_height = 0;
            disp_correct_aspect(width, height, 640, 400, aspect, &new_width, &new_height);
            EXPECT_TRUE(disp_size_keeps_aspect(new_width, new_height, aspect))
                << width << "x" << height << " -> " << new_width << "x" << new_height;
        }
}

class DisplayWorkTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();
        disp_auto_refresh.store(0);
        disp_reshape_pending.store(0);
        disp_expose_pending.store(0);
        disp_full_screen_request.store(-1);
        run_control.pause_flag.store(0);
    }
    void TearDown() override {
        disp_clear_frame_ring();
        disp_reshape_pending.store(0);
        disp_expose_pending.store(0);
        disp_full_screen_request.store(-1);
    }
};

TEST_F(DisplayWorkTest, RedisplayOnlyWhenThereIsSomethingToDraw) {
    EXPECT_FALSE(disp_display_has_work());  // nothing composed yet
    uint32_t pixels[4] = {};
    ASSERT_TRUE(disp_push_frame(2, 2, pixels));
    EXPECT_TRUE(disp_display_has_work());  // a new frame
    disp_frame_ring[1].shown.store(1);
    EXPECT_FALSE(disp_display_has_work());  // a still picture: idle
    disp_expose_pending.store(1);
    EXPECT_TRUE(disp_display_has_work());
    disp_expose_pending.store(0);
    disp_reshape_pending.store(1);
    EXPECT_TRUE(disp_display_has_work());
    disp_reshape_pending.store(0);
    disp_full_screen_request.store(2);
    EXPECT_TRUE(disp_display_has_work());
}

}  // namespace
