// The input-device table: the keyboard and the mouse devices, the mouse's states
// from the callbacks, the history bound, STICK and STRIG without a controller.
#include "display/input_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/errors.h"
#include "core/run_control.h"
#include "core/strings.h"
#include "display/mouse.h"
#include "tests/support/test_startup.h"

namespace {

// Each test starts from a fresh runtime with the device table enumerated as exactly two devices.
// Input states left over from earlier tests are drained and no error is left pending, so every
// test reads only the states it makes itself.
class InputDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();
        ASSERT_EQ(joy_enumerate_devices(), 2);
        // With both arguments 0 the search covers every device. It returns the number of the
        // device whose next state it took, or 0 once nothing is queued, so this loop empties every
        // queue.
        while (joy_next_device_input(0, 0)) {  // states other tests queued
        }
        rt_test_clear_errors();
    }
    void TearDown() override { rt_test_clear_errors(); }
    // Copies the device name into a std::string, then frees the temporaries made since the mark,
    // so the BasicString the call returned does not outlive the helper.
    static std::string name(int32_t n, int32_t given) {
        uint32_t mark = bstr_temp_mark();
        BasicString* s = joy_get_device_name(n, given);
        std::string text(reinterpret_cast<const char*>(s->text), static_cast<size_t>(s->length));
        bstr_free_temporaries(mark, 0);
        return text;
    }
};

TEST_F(InputDevicesTest, TableHoldsTheKeyboardAndTheMouse) {
    EXPECT_EQ(joy_device_count(), 2);
    EXPECT_EQ(joy_controller_count(), 0);
    EXPECT_EQ(name(1, 1), "[KEYBOARD][BUTTON]");
    EXPECT_EQ(name(2, 1), "[MOUSE][BUTTON][AXIS][WHEEL]");
    EXPECT_EQ(joy_count_buttons(1, 1), 512);
    EXPECT_EQ(joy_count_buttons(2, 1), 3);
    EXPECT_EQ(joy_count_axes(2, 1), 2);
    EXPECT_EQ(joy_count_wheels(2, 1), 3);
    // Device 3 does not exist: the name comes back empty and error 5 is left pending.
    EXPECT_EQ(name(3, 1), "");
    EXPECT_EQ(rt_get_pending_error(), 5);
}

TEST_F(InputDevicesTest, StickAndStrigWithoutAController) {
    // Without a controller, STICK gives 128 and STRIG gives 0 for these arguments with no error. A
    // negative first argument, or a third argument of 1, raises error 5.
    EXPECT_EQ(basic_stick(0, 0, 0), 128);
    EXPECT_EQ(basic_stick(1, 2, 1), 128);
    EXPECT_EQ(basic_strig(0, 0, 0), 0);
    EXPECT_EQ(basic_strig(1, 0, 0), 0);
    EXPECT_EQ(basic_strig(2, 0, 0), 0);
    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_EQ(basic_stick(-1, 0, 0), 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    EXPECT_EQ(basic_strig(0, 0, 1), 0);  // controller 0
    EXPECT_EQ(rt_get_pending_error(), 5);
}

TEST_F(InputDevicesTest, MouseClickReachesTheMouseDevice) {
    EXPECT_EQ(joy_next_device_input(0, 0), 0);
    // Button 0 goes down and then up. The mouse device gets one state per callback: first button 1
    // at -1 with change -1, then 0 with change 1.
    mouse_on_glut_button(0, 0, 1, 1);
    mouse_on_glut_button(0, 1, 1, 1);
    EXPECT_EQ(joy_next_device_input(0, 0), 2);
    EXPECT_EQ(joy_get_button(1, 1), -1);
    EXPECT_EQ(joy_get_button_change(1, 1), -1);
    EXPECT_EQ(joy_next_device_input(0, 0), 2);
    EXPECT_EQ(joy_get_button(1, 1), 0);
    EXPECT_EQ(joy_get_button_change(1, 1), 1);
    EXPECT_EQ(joy_next_device_input(0, 0), 0);
    EXPECT_EQ(joy_get_button(4, 1), 0);  // no selected device after an empty search
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();

    // With device 2 named, the search returns -1 when it took a state and 0 when the queue is
    // empty. Wheel 3 reads -1 for the step and then 0 at rest; asking for device 3 only raises
    // error 5.
    mouse_on_glut_wheel(0, 1, 1, 1);  // wheel up: -1, then at rest
    EXPECT_EQ(joy_next_device_input(2, 1), -1);
    EXPECT_FLOAT_EQ(joy_get_wheel(3, 1), -1.0f);
    EXPECT_EQ(joy_next_device_input(2, 1), -1);
    EXPECT_FLOAT_EQ(joy_get_wheel(3, 1), 0.0f);
    EXPECT_EQ(joy_next_device_input(2, 1), 0);
    EXPECT_EQ(joy_next_device_input(3, 1), 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
}

TEST_F(InputDevicesTest, HistoryKeepsItsNewest1024States) {
    // Alternately presses the first and second mouse buttons (state 0), 1500 states in all, more
    // than the history holds.
    for (int i = 0; i < 1500; ++i) mouse_on_glut_button(i % 2 ? 1 : 0, 0, 1, 1);
    int steps = 0;
    while (joy_next_device_input(2, 1)) ++steps;
    EXPECT_EQ(steps, 1022);  // a history of 1024: previous, current and 1022 queued
    EXPECT_EQ(joy_get_button(1, 1), -1);
    EXPECT_EQ(joy_get_button(2, 1), -1);
    // Releases both buttons and drains the queue, so the mouse device is not left pressed.
    mouse_on_glut_button(0, 1, 1, 1);
    mouse_on_glut_button(1, 1, 1, 1);
    while (joy_next_device_input(2, 1)) {
    }
}

TEST_F(InputDevicesTest, EnumerationParksTheHousekeepingThreadAndEndsWhenStopping) {
    // With threads started, enumeration asks the housekeeping thread to park. It sets
    // device_poll_lock to 1, waits for 2, and puts it back to 0 when it is done.
    run_control.threads_started.store(1);
    // Stands in for the housekeeping thread's side of the hand-shake.
    std::atomic<int32_t> answered{0};
    std::thread housekeeping([&answered] {
        while (run_control.device_poll_lock.load() != 1) std::this_thread::yield();
        run_control.device_poll_lock.store(2);
        answered.store(1);
        while (run_control.device_poll_lock.load() == 2) std::this_thread::yield();
    });
    EXPECT_EQ(joy_enumerate_devices(), 2);
    housekeeping.join();
    EXPECT_EQ(answered.load(), 1);
    EXPECT_EQ(run_control.device_poll_lock.load(), 0);
    // Nobody answers while the threads are being stopped: the request gives up.
    run_control.stop_threads.store(1);
    EXPECT_EQ(joy_enumerate_devices(), 2);
    EXPECT_EQ(run_control.device_poll_lock.load(), 0);
    run_control.stop_threads.store(0);
    run_control.threads_started.store(0);
}

}  // namespace
