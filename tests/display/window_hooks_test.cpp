// The window hook's entry into the runtime: close requests, Pause and Break, raw
// mouse movement and the window-style query.
#include "display/window_hooks.h"

#include <gtest/gtest.h>

#include <vector>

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

TEST_F(WindowHookTest, KeysymsToUnicodeCharacters) {
    struct Case {
        uint32_t keysym, code_point;
    };
    const Case cases[] = {
        // Latin-1: the keysym is the code point.
        {0x41, 'A'},
        {0x7E, '~'},
        {0xA0, 0xA0},
        {0xE9, 0xE9},
        {0xFF, 0xFF},
        // Unicode keysyms.
        {0x01000131, 0x131},
        {0x0100015F, 0x15F},
        {0x0101F600, 0x1F600},
        // The older Latin-2, Latin-3 and currency keysyms known here: S and G of the
        // Turkish keyboard, the dotted and dotless I, the euro sign.
        {0x01AA, 0x15E},
        {0x01BA, 0x15F},
        {0x02AB, 0x11E},
        {0x02BB, 0x11F},
        {0x02A9, 0x130},
        {0x02B9, 0x131},
        {0x20AC, 0x20AC},
        // No character: control codes, Return, F1, Shift, an older set not known
        // here, beyond Unicode.
        {0x1F, 0},
        {0x7F, 0},
        {0x9F, 0},
        {0xFF0D, 0},
        {0xFFBE, 0},
        {0xFFE1, 0},
        {0x06C1, 0},
        {0x01110000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(disp_keysym_to_unicode(c.keysym), c.code_point) << std::hex << c.keysym;
}

TEST_F(WindowHookTest, WindowIsNotResizableInThisProgram) {
    EXPECT_EQ(disp_get_resizable_flag(), 0);
}

}  // namespace
