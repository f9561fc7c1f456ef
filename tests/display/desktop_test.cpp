// Desktop capture and injection without a display (the unit tests have none): an
// empty desktop makes every capture an empty rectangle, and injection sends nothing.
#include "display/desktop.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/strings.h"
#include "tests/support/test_startup.h"

namespace {

class DesktopTest : public RuntimeTest {};

TEST_F(DesktopTest, WithoutADisplayCapturesRaiseFiveAndGiveZero) {
    struct Case {
        int32_t x1, y1, x2, y2, given;
    };
    for (Case c : {Case{0, 0, 0, 0, 0}, Case{0, 0, 9, 9, 1}, Case{50, 10, 10, 50, 1}}) {
        EXPECT_EQ(sys_capture_desktop(c.x1, c.y1, c.x2, c.y2, c.given), 0);
        EXPECT_EQ(rt_get_pending_error(), 5);
        rt_test_clear_errors();
    }
    // While an error is pending nothing is captured and nothing more is raised.
    rt_raise_error(7);
    EXPECT_EQ(sys_capture_desktop(0, 0, 9, 9, 1), 0);
    EXPECT_EQ(rt_get_pending_error(), 7);
}

TEST_F(DesktopTest, WithoutADisplayInjectionSendsNothing) {
    BasicString* text = bstr_new_from_chars("aB\x01\x00\x48", 5);
    sys_inject_keystrokes(text);
    sys_inject_mouse_click(10, 10);
    EXPECT_EQ(rt_get_pending_error(), 0);
}

}  // namespace
