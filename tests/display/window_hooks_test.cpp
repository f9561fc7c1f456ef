// The window hook's entry into the runtime: close requests, Pause and Break, raw
// mouse movement and the window-style query.
#include "display/window_hooks.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/codepage.h"
#include "core/run_control.h"
#include "tests/support/test_startup.h"

namespace {

std::vector<std::vector<int32_t>> seen;
void record(int32_t event, int32_t value1, int32_t value2) {
    seen.push_back({event, value1, value2});
}

class WindowHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();
        run_control.exit_request.store(0);
        seen.clear();
        rt_window_event_observer = record;
    }
    void TearDown() override {
        rt_window_event_observer = nullptr;
        run_control.exit_request.store(0);
    }
};

TEST_F(WindowHookTest, CloseRequestOnlySetsTheExitRequestBit) {
    run_control.exit_request.store(2);  // Ctrl+Break already recorded
    EXPECT_EQ(rt_on_window_event(kWindowHookClose, 0, 0), 0);
    EXPECT_EQ(run_control.exit_request.load(), 3u);
    EXPECT_EQ(run_control.quit_requested.load(), 0);
}

TEST_F(WindowHookTest, EventResults) {
    struct Case {
        int32_t event, value1, value2, result;
    };
    const Case cases[] = {
        {kWindowHookPauseBreak, kKeyCodePause, 1, 0},
        {kWindowHookPauseBreak, kKeyCodePause, -1, 0},
        {kWindowHookPauseBreak, kKeyCodeBreak, 1, 0},
        {kWindowHookPauseBreak, 65, 1, -1},  // only Pause and Break come this way
        {kWindowHookRawMouse, 5, -3, 0},
        {4, 0, 0, -1},
        {0, 0, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rt_on_window_event(c.event, c.value1, c.value2), c.result)
            << c.event << " " << c.value1;
    EXPECT_EQ(run_control.exit_request.load(), 0u);
    ASSERT_EQ(seen.size(), std::size(cases));
    EXPECT_EQ(seen[1], (std::vector<int32_t>{kWindowHookPauseBreak, kKeyCodePause, -1}));
}

// Every keysym set types the character it names; the code page then shows it by its
// byte, or by none. Keypad, control, function, modifier and dead keys type no
// character here: they keep the key roads of their own.
TEST_F(WindowHookTest, KeysymsToUnicodeCharacters) {
    struct Case {
        uint32_t keysym, code_point;
        int32_t byte;  // the code-page byte, 0 when the code page lacks the character
    };
    const Case cases[] = {
        // Latin-1: the keysym is the code point.
        {0x41, 'A', 'A'},
        {0x7E, '~', '~'},
        {0xA0, 0xA0, 0},  // no-break space: byte 255 shows a plain space
        {0xE9, 0xE9, 130},
        {0xFF, 0xFF, 152},
        // Unicode keysyms.
        {0x01000131, 0x131, 0},
        {0x0100015F, 0x15F, 0},
        {0x010003B1, 0x3B1, 224},
        {0x0101F600, 0x1F600, 0},
        // Latin-2, Latin-3 and currency: S and G of the Turkish keyboard, the dotted
        // and dotless I, a with ogonek, the euro sign.
        {0x01AA, 0x15E, 0},
        {0x01BA, 0x15F, 0},
        {0x02AB, 0x11E, 0},
        {0x02BB, 0x11F, 0},
        {0x02A9, 0x130, 0},
        {0x02B9, 0x131, 0},
        {0x01B1, 0x105, 0},
        {0x20AC, 0x20AC, 0},
        // Latin-4: o with macron.
        {0x03F2, 0x14D, 0},
        // Greek: alpha, capital and small sigma. Beta and mu are not the code page's
        // sharp s (225) and micro sign (230) that look like them.
        {0x07E1, 0x3B1, 224},
        {0x07D2, 0x3A3, 228},
        {0x07F2, 0x3C3, 229},
        {0x07E2, 0x3B2, 0},
        {0x07EC, 0x3BC, 0},
        // Cyrillic: zhe, a.
        {0x06D6, 0x436, 0},
        {0x06C1, 0x430, 0},
        // Technical: greater-than-or-equal, less-than-or-equal, square root, infinity,
        // the top half of the integral sign, nabla.
        {0x08BE, 0x2265, 242},
        {0x08BC, 0x2264, 243},
        {0x08D6, 0x221A, 251},
        {0x08C2, 0x221E, 236},
        {0x08A4, 0x2320, 244},
        {0x08C5, 0x2207, 0},
        // Box drawing: the upper left and lower right corners, the horizontal and
        // vertical lines.
        {0x09EC, 0x250C, 218},
        {0x09EA, 0x2518, 217},
        {0x09F1, 0x2500, 196},
        {0x09F8, 0x2502, 179},
        // Publishing: the em dash, the decimal point.
        {0x0AA9, 0x2014, 0},
        {0x0ABD, '.', '.'},
        // No character: control codes, Return, BackSpace, Tab, Escape, Delete, keypad
        // Enter, Space, 1, * and =, F1, Shift, dead acute, beyond Unicode.
        {0x1F, 0, 0},
        {0x7F, 0, 0},
        {0x9F, 0, 0},
        {0xFF0D, 0, 0},
        {0xFF08, 0, 0},
        {0xFF09, 0, 0},
        {0xFF1B, 0, 0},
        {0xFFFF, 0, 0},
        {0xFF8D, 0, 0},
        {0xFF80, 0, 0},
        {0xFFB1, 0, 0},
        {0xFFAA, 0, 0},
        {0xFFBD, 0, 0},
        {0xFFBE, 0, 0},
        {0xFFE1, 0, 0},
        {0xFE51, 0, 0},
        {0x01110000, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t code_point = disp_keysym_to_unicode(c.keysym);
        EXPECT_EQ(code_point, c.code_point) << std::hex << c.keysym;
        // Characters below 128 are their own key codes; the code page is asked for
        // the others only.
        int32_t byte = code_point < 128 ? static_cast<int32_t>(code_point)
                                        : kbd_unicode_to_codepage(code_point);
        EXPECT_EQ(byte, c.byte) << std::hex << c.keysym;
    }
}

TEST_F(WindowHookTest, WindowIsNotResizableInThisProgram) {
    EXPECT_EQ(disp_get_resizable_flag(), 0);
}

}  // namespace
