// The mouse queue and the mouse functions: positions mapped to text cells and
// pixels, buttons, the wheel, raw movement, the queue's bounds.
#include "display/mouse.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "display/window.h"
#include "screen/images.h"
#include "tests/support/test_startup.h"

namespace {

// Fixture that starts each test at SCREEN 0 with a one-to-one pixel map and an empty queue.
// TearDown restores the map because some tests change the offsets and limits.
class MouseTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();  // SCREEN 0: 80 x 25 cells of 8 x 16
        one_to_one();
        // Drains entries left by startup or an earlier test, so every count below starts at zero.
        while (mouse_next_event()) {
        }
    }
    void TearDown() override { one_to_one(); }
    static void one_to_one() {
        mouse_map_offset_x.store(0);
        mouse_map_offset_y.store(0);
        mouse_map_scale_x.store(1.0);
        mouse_map_scale_y.store(1.0);
        // The limits 639 and 399 are the last pixels of the 640 x 400 frame made of 80 x 25 cells
        // of 8 x 16.
        mouse_map_limit_x.store(639);
        mouse_map_limit_y.store(399);
    }
    // Moves to the newest entry.
    static void catch_up() {
        while (mouse_next_event()) {
        }
    }
};

TEST_F(MouseTest, TextCellsAtOneToOne) {
    struct Case {
        int x;
        float expected;
    };
    // A cell value is x / 8 + 0.5, so the cell's middle is a whole column: 17 gives 2.125 + 0.5 =
    // 2.625, and 639 gives 79.875 + 0.5 = 80.375.
    const Case cases[] = {{0, 0.501f}, {8, 1.5f}, {16, 2.501f}, {17, 2.625f}, {639, 80.375f}};
    for (const Case& c : cases) {
        mouse_on_passive_motion(c.x, 0);
        catch_up();
        EXPECT_FLOAT_EQ(mouse_get_x(), c.expected) << c.x;
    }
    mouse_on_passive_motion(0, 399);
    catch_up();
    EXPECT_FLOAT_EQ(mouse_get_y(), 24.9375f + 0.5f);  // row 25
}

TEST_F(MouseTest, LetterboxedFrameClampsToItsEdges) {
    // A negative offset shifts window pixels before the limit clamps them. Pixel 50 lands left of
    // the frame and clamps to column 1.
    mouse_map_offset_x.store(-100);  // the frame starts 100 pixels into the window
    mouse_map_limit_x.store(639);
    mouse_on_passive_motion(50, 0);  // on the left bar
    catch_up();
    EXPECT_FLOAT_EQ(mouse_get_x(), 0.501f);
    mouse_on_passive_motion(1000, 0);  // right of the frame: the last column
    catch_up();
    // Rounding 80.375 gives 80, so a point far right of the frame still reports a column inside
    // the page.
    EXPECT_EQ(static_cast<int>(mouse_get_x() + 0.5f), 80);
}

TEST_F(MouseTest, GraphicsPagePixels) {
    ImageRecord* page = img_display.load();
    ASSERT_NE(page, nullptr);
    uint8_t was_text = page->is_text;
    // With is_text cleared, positions come back as page pixels, not cells. The page is 80 x 25
    // pixels, so y = 40 clamps to row 24.
    page->is_text = 0;  // read as a 80 x 25 pixel page
    mouse_on_passive_motion(30, 40);
    catch_up();
    EXPECT_FLOAT_EQ(mouse_get_x(), 30.0f);
    EXPECT_FLOAT_EQ(mouse_get_y(), 24.0f);  // the page's last row
    page->is_text = was_text;
}

TEST_F(MouseTest, ClickWheelAndRawMovement) {
    mouse_on_glut_button(0, 0, 5, 5);
    // mouse_next_event answers -1 while it steps to an entry and 0 once the queue is empty. Button
    // 0 with state 0 is a press of button 1.
    ASSERT_EQ(mouse_next_event(), -1);
    EXPECT_EQ(mouse_is_button_down(1), -1);
    EXPECT_EQ(mouse_is_button_down(2), 0);
    EXPECT_EQ(mouse_next_event(), 0);
    mouse_on_glut_button(0, 1, 5, 5);
    mouse_on_glut_button(2, 0, 5, 5);  // right
    mouse_next_event();
    mouse_next_event();
    EXPECT_EQ(mouse_is_button_down(1), 0);
    EXPECT_EQ(mouse_is_button_down(2), -1);
    EXPECT_EQ(mouse_is_button_down(4), 0);
    mouse_on_glut_button(2, 1, 5, 5);
    catch_up();

    mouse_on_glut_wheel(0, 1, 5, 5);  // up
    // One wheel step leaves two entries. Only the first carries the direction: -1 for up, +1 for
    // down. The second reads 0.
    ASSERT_EQ(mouse_next_event(), -1);
    EXPECT_EQ(mouse_get_wheel(), -1);
    ASSERT_EQ(mouse_next_event(), -1);
    EXPECT_EQ(mouse_get_wheel(), 0);
    mouse_on_glut_wheel(0, -1, 5, 5);
    mouse_next_event();
    EXPECT_EQ(mouse_get_wheel(), 1);
    catch_up();
    // Horizontal scrolling: buttons 5 and 6 and the second wheel leave no entry.
    mouse_on_glut_button(5, 0, 5, 5);
    mouse_on_glut_button(6, 1, 5, 5);
    mouse_on_glut_wheel(1, 1, 5, 5);
    EXPECT_EQ(mouse_next_event(), 0);

    // Raw movement is also read once. The entry after it reports zero movement, and then the queue
    // is empty.
    mouse_on_raw_motion(5, -3);
    mouse_next_event();
    EXPECT_FLOAT_EQ(mouse_get_movement_x(), 5.0f);
    EXPECT_FLOAT_EQ(mouse_get_movement_y(), -3.0f);
    mouse_next_event();
    EXPECT_FLOAT_EQ(mouse_get_movement_x(), 0.0f);
    EXPECT_EQ(mouse_next_event(), 0);
}

TEST_F(MouseTest, ButtonZeroIsAnError) {
    // Button numbers start at 1. Button 0 returns 0 and leaves error 5 pending, which must be
    // cleared so later checks start clean.
    EXPECT_EQ(mouse_is_button_down(0), 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
}

TEST_F(MouseTest, PointerTargetMustLieOnThePage) {
    struct Case {
        float x, y;
        bool ok;
    };
    // Valid targets run from 0.5 to 80.5 across and 0.5 to 25.5 down, both ends included.
    const Case cases[] = {{0.5f, 0.5f, true},
                          {80.5f, 25.5f, true},
                          {0.4f, 1, false},
                          {81, 1, false},
                          {1, 25.6f, false}};
    for (const Case& c : cases) {
        mouse_check_pointer_target(c.x, c.y);
        EXPECT_EQ(rt_get_pending_error(), c.ok ? 0 : 5) << c.x << "," << c.y;
        rt_test_clear_errors();
    }
}

TEST_F(MouseTest, NewestEntryIsReadWithoutMovingTheReadIndex) {
    mouse_on_passive_motion(8, 0);
    mouse_on_glut_button(0, 0, 16, 0);
    MouseEvent newest = mouse_newest_event();
    EXPECT_EQ(newest.buttons, 1u);
    EXPECT_FLOAT_EQ(mouse_map_x(newest), 2.501f);
    int steps = 0;
    while (mouse_next_event()) ++steps;
    EXPECT_EQ(steps, 3);  // two motion entries and the click are all still there
}

TEST_F(MouseTest, FullQueueDropsItsOldestEntries) {
    // Each passive motion leaves two entries. 80000 entries overflow the queue, and the reader
    // finds only MOUSE_QUEUE_ENTRIES - 1 of them.
    for (int i = 0; i < 40000; ++i) mouse_on_passive_motion(i % 640, 0);  // 80000 entries
    int steps = 0;
    while (mouse_next_event()) ++steps;
    EXPECT_EQ(steps, MOUSE_QUEUE_ENTRIES - 1);
}

}  // namespace
