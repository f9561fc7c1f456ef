// The emulated ports: the DAC registers on the destination's palette, the retrace
// bit of &H3DA, the keyboard port &H60, the ports that are not there, and WAIT.
#include "core/ports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/run_control.h"
#include "display/keyboard.h"
#include "screen/image_handles.h"
#include "screen/images.h"
#include "screen/screen_modes.h"
#include "tests/support/test_startup.h"

namespace {

// SetUp clears both retrace flags after start-up so that &H3DA reads 0 at the start. TearDown also
// clears stop_threads, so a stop set by one test does not carry into the next one.
class PortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();
        cpu_retrace_latch.store(0);
        cpu_in_retrace.store(0);
    }
    void TearDown() override {
        cpu_retrace_latch.store(0);
        cpu_in_retrace.store(0);
        run_control.stop_threads.store(0);
        rt_test_clear_errors();
    }
    static void screen(int32_t mode) {
        basic_screen(mode, 0, 0, 0, 0, 1);
        ASSERT_EQ(rt_get_pending_error(), 0);
    }
    // The mask keeps only the low 24 bits, so comparisons use 0xRRGGBB, with red in the top byte.
    static uint32_t entry(int i) { return img_dest->palette->entries[i] & 0xFFFFFF; }
    // &H3C8 sets the write index. Three writes to &H3C9 then give red, green and blue, and after
    // the blue the index moves to the next entry: writing entry 1 leaves write_index at 2.
    static void write_rgb(int index, int r, int g, int b) {
        basic_out(0x3C8, index);
        basic_out(0x3C9, r);
        basic_out(0x3C9, g);
        basic_out(0x3C9, b);
    }
    // The elements of a braced list are evaluated left to right, so the three reads come back in
    // red, green, blue order.
    static std::vector<int32_t> read_rgb(int index) {
        basic_out(0x3C7, index);
        return {basic_inp(0x3C9), basic_inp(0x3C9), basic_inp(0x3C9)};
    }
};

// Six-bit values are scaled to eight bits on write, but a read gives back the six-bit value that
// was written.
TEST_F(PortsTest, DacWritesAndReadsInSixBitSteps) {
    screen(13);
    write_rgb(1, 63, 0, 0);
    EXPECT_EQ(entry(1), 0xFF0000u);
    EXPECT_EQ(cpu_ports.write_index, 2);
    EXPECT_EQ(cpu_ports.write_component, 0);
    EXPECT_EQ(read_rgb(1), (std::vector<int32_t>{63, 0, 0}));

    for (int v = 0; v < 64; ++v) {
        write_rgb(5, v, 0, 63);
        // For example, v = 63 gives 63 × 4.0634918… = 255.99998…, which floors to 255, and v = 16
        // gives 65.0158…, which floors to 65.
        auto expected = static_cast<uint32_t>(std::floor(v * 4.0634918212890625L));
        EXPECT_EQ(entry(5), (expected << 16) | 0xFF) << v;
        EXPECT_EQ(read_rgb(5), (std::vector<int32_t>{v, 0, 63})) << v;
    }
    const int spot[][2] = {{16, 65}, {32, 130}, {48, 195}, {63, 255}, {15, 60}};
    for (const auto& s : spot) {
        write_rgb(6, 0, s[0], 0);
        EXPECT_EQ(entry(6), static_cast<uint32_t>(s[1]) << 8) << s[0];
    }
    // Only the low six bits of a value count.
    write_rgb(7, 64, 65, 127);
    // 64 masks to 0 and becomes 0; 65 masks to 1 and becomes 4; 127 masks to 63 and becomes 255.
    EXPECT_EQ(entry(7), (0u << 16) | (4u << 8) | 255u);
}

TEST_F(PortsTest, DefaultPaletteReadsBackAndIndexWraps) {
    screen(13);
    EXPECT_EQ(read_rgb(1), (std::vector<int32_t>{0, 0, 42}));
    // After entry 255 the write index comes back to 0.
    basic_out(0x3C8, 255);
    for (int v : {1, 2, 3, 4, 5, 6}) basic_out(0x3C9, v);
    EXPECT_EQ(entry(255), (4u << 16) | (8u << 8) | 12u);
    EXPECT_EQ(entry(0), (16u << 16) | (20u << 8) | 24u);
    EXPECT_EQ(cpu_ports.write_index, 1);
}

TEST_F(PortsTest, WithoutAPaletteWritesOnlyAdvanceAndReadsGiveZero) {
    screen(13);
    // A 32-bit image has no palette here. The handle it returns is below -1.
    int32_t handle = img_create(8, 8, 32, 1);
    ASSERT_LT(handle, -1);
    img_select_dest(handle);
    write_rgb(3, 10, 20, 30);
    basic_out(0x3C9, 40);
    EXPECT_EQ(cpu_ports.write_index, 4);
    EXPECT_EQ(cpu_ports.write_component, 1);
    basic_out(0x3C7, 9);
    // Without a palette, reads do not move the read counters, so they stay at index 9 and
    // component 0.
    basic_inp(0x3C9);  // the counters stay
    EXPECT_EQ(basic_inp(0x3C9), 0);
    EXPECT_EQ(cpu_ports.read_index, 9);
    EXPECT_EQ(cpu_ports.read_component, 0);
    img_select_dest(0);
    img_free_handle(handle, 1);
}

TEST_F(PortsTest, RetraceBitFromTheLatchOrTheWindow) {
    EXPECT_EQ(basic_inp(0x3DA), 0);
    cpu_retrace_latch.store(1);
    // A set latch gives bit 8 once and is cleared by the read. cpu_in_retrace gives bit 8 on every
    // read for as long as it stays set.
    EXPECT_EQ(basic_inp(0x3DA), 8);
    EXPECT_EQ(basic_inp(0x3DA), 0);  // the read cleared the latch
    cpu_in_retrace.store(1);
    EXPECT_EQ(basic_inp(0x3DA), 8);
    EXPECT_EQ(basic_inp(0x3DA), 8);
    EXPECT_EQ(basic_inp(0x3DA - 65536), 8);  // negative ports wrap
}

TEST_F(PortsTest, KeyboardPortGivesQueuedCodesThenTheLastAgain) {
    // With nothing queued, the port gives 0x81.
    EXPECT_EQ(basic_inp(0x60), 0x81);
    {
        // The pushes happen under kbd_lock, the same lock the key routines use.
        std::lock_guard<std::mutex> hold(kbd_lock);
        kbd_push_scan_code(0x1E);
        kbd_push_release_scan_code(0x1E);
    }
    EXPECT_EQ(basic_inp(0x60), 0x1E);
    // The release code is the make code with bit 7 set: 0x1E | 0x80 = 0x9E. Once the queue is
    // empty, the last code repeats.
    EXPECT_EQ(basic_inp(0x60), 0x9E);
    EXPECT_EQ(basic_inp(0x60), 0x9E);
}

TEST_F(PortsTest, OtherPortsAndRangeErrors) {
    EXPECT_EQ(basic_inp(0x379), 0);
    basic_wait(0x379, 1, 0, 0);  // not emulated: returns at once
    EXPECT_EQ(rt_get_pending_error(), 0);
    // 0x3C7 + 3 × 65536 reduces to port 0x3C7, and 300 reduces to 44.
    basic_out(0x3C7 + 65536 * 3, 300);  // port and value taken modulo
    EXPECT_EQ(cpu_ports.read_index, 300 & 255);
    struct Case {
        const char* what;
        void (*call)();
    };
    // Each call is past a range limit: ports above 65535 or below -65536, an AND mask below
    // -32768, and an XOR mask of 65536.
    const Case cases[] = {
        {"INP(70000)", [] { EXPECT_EQ(basic_inp(70000), 0); }},
        {"INP(-65537)", [] { basic_inp(-65537); }},
        {"WAIT 70000, 1", [] { basic_wait(70000, 1, 0, 0); }},
        {"WAIT &H3DA, -32769", [] { basic_wait(0x3DA, -32769, 0, 0); }},
        {"WAIT &H3DA, 8, 65536", [] { basic_wait(0x3DA, 8, 65536, 1); }},
    };
    for (const Case& c : cases) {
        c.call();
        EXPECT_EQ(rt_get_pending_error(), 6) << c.what;
        rt_test_clear_errors();
    }
    // OUT does nothing while an error is pending.
    rt_raise_error(5);
    basic_out(0x3C8, 77);
    EXPECT_NE(cpu_ports.write_index, 77);
}

TEST_F(PortsTest, WaitEndsOnTheBitOrOnStop) {
    cpu_retrace_latch.store(1);
    // The latch satisfies the wait at once, and the wait's own read of &H3DA clears the latch.
    basic_wait(0x3DA, 8, 0, 0);
    EXPECT_EQ(cpu_retrace_latch.load(), 0);
    // XOR 8 inverts the bit: waiting for "not in retrace" returns at once.
    basic_wait(0x3DA, 8, 8, 1);
    // An AND mask of 0 never matches: only the stop ends the wait.
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        run_control.stop_threads.store(1);
    });
    // This call would not return on its own. It ends when the other thread sets stop_threads after
    // about 20 ms.
    basic_wait(0x3DA, 0, 0, 0);
    stopper.join();
    EXPECT_EQ(run_control.stop_threads.load(), 1);
}

}  // namespace
