// The frame ring: slot order, the free and reuse rules, the full ring and its byte
// budget, seen through the composer's seam for ready-made frames.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/run_control.h"
#include "display/composer.h"
#include "display/window.h"
#include "tests/support/test_startup.h"

namespace {

class FrameRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();  // clears the ring
        disp_screen_hidden.store(0);
        disp_compose_pause.store(0);
        disp_auto_refresh.store(0);
    }
    void TearDown() override { disp_clear_frame_ring(); }

    // A frame of one colour.
    bool push(int32_t width, int32_t height, uint32_t colour = 0xFF0000AA) {
        std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, colour);
        return disp_push_frame(width, height, pixels.data());
    }
    // What the display callback does with the ring when it draws the newest frame.
    void display_draws() {
        disp_mark_superseded_before_newest();
        disp_frame_ring[disp_frame_newest.load()].shown.store(1);
    }
};

TEST_F(FrameRingTest, FirstFrameIsSlotOneBothOldestAndNewest) {
    EXPECT_EQ(disp_frame_oldest.load(), 0);
    ASSERT_TRUE(push(4, 2, 0xFF112233));
    EXPECT_EQ(disp_frame_oldest.load(), 1);
    EXPECT_EQ(disp_frame_newest.load(), 1);
    const FrameSlot& slot = disp_frame_ring[1];
    EXPECT_EQ(slot.width, 4);
    EXPECT_EQ(slot.height, 2);
    EXPECT_EQ(slot.byte_size, 32);
    EXPECT_EQ(slot.pixels[7], 0xFF112233u);
    EXPECT_EQ(disp_frame_width.load(), 4);
    EXPECT_EQ(disp_frame_height.load(), 2);
    EXPECT_EQ(disp_frame_ring_bytes.load(), 32);
}

TEST_F(FrameRingTest, IndicesWrapFrom64To1) {
    EXPECT_EQ(disp_ring_next(64), 1);
    EXPECT_EQ(disp_ring_next(1), 2);
    EXPECT_EQ(disp_ring_previous(1), 64);
    for (int i = 0; i < 70; ++i) {
        ASSERT_TRUE(push(2, 2)) << i;
        display_draws();
    }
    EXPECT_EQ(disp_frame_newest.load(), 70 - 64);
}

TEST_F(FrameRingTest, SteadyPictureReusesItsBuffers) {
    std::set<uint32_t*> buffers;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(push(64, 48));
        buffers.insert(disp_frame_ring[disp_frame_newest.load()].pixels);
        display_draws();
    }
    // The four newest are kept and a fifth buffer moves on: no allocation per frame.
    EXPECT_LE(buffers.size(), 6u);
    EXPECT_LE(disp_frame_ring_bytes.load(), 6 * 64 * 48 * 4);
}

TEST_F(FrameRingTest, FreesSupersededFramesButNeverTheNewestFour) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(push(2, 2));
    display_draws();  // slots 1 to 9 superseded
    disp_free_superseded_frames();
    EXPECT_EQ(disp_frame_oldest.load(), 7);
    for (int slot = 1; slot <= 6; ++slot) EXPECT_EQ(disp_frame_ring[slot].pixels, nullptr);
    for (int slot = 7; slot <= 10; ++slot) EXPECT_NE(disp_frame_ring[slot].pixels, nullptr);
}

TEST_F(FrameRingTest, FreeingStopsAtAFrameNotYetSuperseded) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(push(2, 2));
    disp_frame_ring[1].superseded.store(1);
    disp_frame_ring[2].superseded.store(1);
    disp_free_superseded_frames();
    EXPECT_EQ(disp_frame_oldest.load(), 3);
}

TEST_F(FrameRingTest, FullRingComposesNothingButEndsThePass) {
    for (int i = 0; i < kFrameRingSlots; ++i) ASSERT_TRUE(push(2, 2)) << i;
    EXPECT_TRUE(disp_frame_ring_full(16));
    disp_frame_ready.store(0);
    // A refresh waiting for its one more frame must see manual display even now.
    disp_auto_refresh.store(-1);
    EXPECT_FALSE(push(2, 2));
    EXPECT_EQ(disp_frame_ready.load(), 1);
    EXPECT_EQ(disp_auto_refresh.load(), 0);
    EXPECT_EQ(disp_frame_newest.load(), 64);
    // Once the display has drawn, frames can be freed and composing goes on.
    display_draws();
    EXPECT_TRUE(push(2, 2));
    EXPECT_EQ(disp_frame_newest.load(), 1);
}

TEST_F(FrameRingTest, ByteBudgetBoundsACoveredWindow) {
    // 1920 x 1080 frames while nothing draws them: 64 would be over half a gigabyte.
    int composed = 0;
    for (int i = 0; i < kFrameRingSlots; ++i) composed += push(1920, 1080) ? 1 : 0;
    EXPECT_GE(composed, kFrameRingMinFrames);
    EXPECT_LT(composed, kFrameRingSlots);
    EXPECT_LE(disp_frame_ring_bytes.load(), kFrameRingByteBudget);
    display_draws();
    EXPECT_TRUE(push(1920, 1080));  // the oldest superseded buffer is reused
}

TEST_F(FrameRingTest, HugeFramesStillShowTheNewestFew) {
    // Frames larger than the budget allows together: the newest are always composed.
    for (int i = 0; i < kFrameRingMinFrames; ++i) EXPECT_TRUE(push(2900, 2900)) << i;
}

TEST_F(FrameRingTest, UnusableSizesComposeNothing) {
    uint32_t pixel = 0;
    EXPECT_FALSE(disp_push_frame(0, 10, &pixel));
    EXPECT_FALSE(disp_push_frame(10, -1, &pixel));
    EXPECT_FALSE(disp_push_frame(1, 1, nullptr));
    EXPECT_EQ(disp_take_frame_slot(INT32_MAX, INT32_MAX), 0);
    EXPECT_EQ(disp_frame_newest.load(), 0);
}

TEST(PictureRows, TheRowsSinceAPictureJoinTheBandsOfThePicturesAfterIt) {
    // Pictures 1001 to 1006 of 64 x 40: a whole one, then bands; 1007 at another size.
    disp_record_picture_rows(1001, 64, 40, 0, 40);
    disp_record_picture_rows(1002, 64, 40, 16, 24);
    disp_record_picture_rows(1003, 64, 40, 0, 0);  // a new number, no row changed
    disp_record_picture_rows(1004, 64, 40, 32, 40);
    disp_record_picture_rows(1005, 64, 40, 8, 16);
    disp_record_picture_rows(1006, 64, 40, 16, 24);
    disp_record_picture_rows(1007, 40, 64, 0, 64);
    struct Case {
        int64_t from, to;
        int32_t width, height;
        bool known;
        int32_t first, end;
    };
    const Case cases[] = {
        {1001, 1001, 64, 40, true, 0, 0},  // the same picture
        {1001, 1002, 64, 40, true, 16, 24}, {1002, 1003, 64, 40, true, 0, 0},
        {1002, 1004, 64, 40, true, 32, 40}, {1001, 1004, 64, 40, true, 16, 40},
        {1004, 1006, 64, 40, true, 8, 24},  {1000, 1002, 64, 40, false, 0, 0},  // not recorded
        {1002, 1001, 64, 40, false, 0, 0},                                      // backwards
        {1002, 1004, 40, 64, false, 0, 0},                                      // another size
        {1006, 1007, 64, 40, false, 0, 0},  // the size changed between
        {1006, 1007, 40, 64, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        int32_t first = -1, end = -1;
        ASSERT_EQ(disp_picture_rows_since(c.from, c.to, c.width, c.height, &first, &end), c.known);
        if (!c.known) continue;
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(end, c.end);
    }
    // Overwritten by a picture 256 numbers on, or too far apart: not known.
    int32_t first = 0, end = 0;
    disp_record_picture_rows(1003 + 256, 64, 40, 0, 8);
    EXPECT_FALSE(disp_picture_rows_since(1002, 1004, 64, 40, &first, &end));
    for (int64_t picture = 2000; picture <= 2040; ++picture)
        disp_record_picture_rows(picture, 64, 40, 0, 8);
    EXPECT_TRUE(disp_picture_rows_since(2008, 2040, 64, 40, &first, &end));
    EXPECT_FALSE(disp_picture_rows_since(2000, 2040, 64, 40, &first, &end));
}

TEST_F(FrameRingTest, DisplayMarksOnlyOlderFramesSuperseded) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(push(2, 2));
    disp_mark_superseded_before_newest();
    EXPECT_EQ(disp_frame_ring[1].superseded.load(), 1);
    EXPECT_EQ(disp_frame_ring[2].superseded.load(), 1);
    EXPECT_EQ(disp_frame_ring[3].superseded.load(), 0);
}

using FrameRingDeathTest = FrameRingTest;

TEST_F(FrameRingDeathTest, SlotStillHoldingPixelsEndsTheProcess) {
    ASSERT_TRUE(push(2, 2));
    // Broken bookkeeping: the slot after the newest still holds a frame.
    disp_frame_ring[2].pixels = static_cast<uint32_t*>(malloc(16));
    // 9090 as an 8-bit exit status.
    EXPECT_EXIT(
        {
            rt_test_allow_exit();
            disp_take_frame_slot(2, 2);
        },
        ::testing::ExitedWithCode(9090 & 0xFF), "");
    free(disp_frame_ring[2].pixels);
    disp_frame_ring[2].pixels = nullptr;
}

}  // namespace
