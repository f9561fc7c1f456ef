// Start-up pieces that need no threads: the BIOS tick bytes, COMMAND$, the program
// directory, and the state the tables are in at the first statement.
#include "core/startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/event_traps.h"
#include "core/memory.h"
#include "core/run_control.h"
#include "tests/support/memory_limit.h"
#include "tests/support/test_startup.h"

namespace {

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { rt_test_startup(); }
};

std::vector<uint8_t> tick_bytes() {
    return {mem_conventional[0x46C], mem_conventional[0x46D], mem_conventional[0x46E],
            mem_conventional[0x46F]};
}

TEST_F(StartupTest, BiosTickBytesWrapAtMidnight) {
    sys_clock_base_ms.store(0);
    sys_clock_midnight_ms.store(0);
    mem_conventional[0x46F] = 0xAA;  // the fourth byte is never touched
    sys_store_bios_ticks(86399999);
    EXPECT_EQ(sys_bios_ticks(86399999), 1572479u);
    EXPECT_EQ(tick_bytes(), (std::vector<uint8_t>{0x7F, 0xFE, 0x17, 0xAA}));
    sys_store_bios_ticks(86400000);
    EXPECT_EQ(tick_bytes(), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0xAA}));
}

TEST_F(StartupTest, TimeOfDayFollowsTheStartSecondAndTheFull64BitClock) {
    struct Case {
        int64_t base, midnight, now;
        uint32_t ms_of_day;
    };
    const Case cases[] = {
        {1000, 3600000, 1000, 3600000},  // at the start second
        {1000, 86399000, 2000, 0},       // one second later: midnight
        {0, 0, 86400000LL * 3 + 5, 5},   // days later
        // Past 2^32 ms (49.7 days) the reckoning goes on without a jump.
        {0, 0, (1LL << 32) + 1000, static_cast<uint32_t>(((1LL << 32) + 1000) % 86400000)},
    };
    for (const Case& c : cases) {
        sys_clock_base_ms.store(c.base);
        sys_clock_midnight_ms.store(static_cast<int32_t>(c.midnight));
        EXPECT_EQ(sys_ms_of_day(c.now), c.ms_of_day) << c.now;
    }
}

// The housekeeping thread starts after the program thread: the count must already
// be there for the program's first statements.
TEST_F(StartupTest, BiosTickCountIsStoredBeforeTheThreadsStart) {
    sys_fix_clock_for_test(5000);
    rt_test_startup();  // clears ConventionalMemory and aligns the clock at 5000 ms
    uint32_t ticks = sys_bios_ticks(5000);
    sys_fix_clock_for_test(-1);
    std::vector<uint8_t> bytes = tick_bytes();
    EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16, static_cast<int>(ticks));
    // At the start second the count is the time of day since midnight; zero only in
    // the first 55 ms after midnight.
    if (sys_clock_midnight_ms.load() >= 55) {
        EXPECT_NE(ticks, 0u);
    }
}

#ifndef __SANITIZE_ADDRESS__  // the sanitizer needs the address space the test caps
// A thread that cannot start (no room for its stack) ends the process as every
// other resource start-up cannot get: the fatal "Out of memory", not an abort.
TEST(StartupThreads, ThreadThatCannotStartIsTheFatalOutOfMemory) {
    // A process of its own: thread stacks cached from other tests would be reused.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            rt_test_allow_exit();
            if (!rt_test_limit_address_space(int64_t{1} << 20)) exit(3);
            rt_start_thread([] {});
            exit(4);  // the thread started after all
        },
        ::testing::ExitedWithCode(0), "Critical Error #1");
    GTEST_FLAG_SET(death_test_style, style);
}
#endif

TEST(CommandLine, ArgumentsAfterTheProgramNameJoinedBySingleBlanks) {
    char prog[] = "prog", x[] = "x", bc[] = "b c", empty[] = "";
    char* two[] = {prog, x, bc, nullptr};
    char* none[] = {prog, nullptr};
    char* with_empty[] = {prog, empty, x, nullptr};
    EXPECT_EQ(rt_join_command_line(3, two), "x b c");
    EXPECT_EQ(rt_join_command_line(1, none), "");
    EXPECT_EQ(rt_join_command_line(3, with_empty), " x");
}

TEST(ProgramDirectory, CutAtTheLastSeparator) {
    struct Case {
        const char* path;
        const char* directory;
    };
    const Case cases[] = {
        {"/usr/local/bin/regression", "/usr/local/bin"},
        {"C:prog.exe", "C:"},  // a drive and a file name: the drive's directory
        {"dir\\sub\\prog.exe", "dir\\sub"},
        {"prog", ""},  // nothing to cut: the directory stays as it was
        {"/prog", "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(rt_program_directory(c.path), c.directory) << c.path;
}

TEST_F(StartupTest, KeyTrapDefaultsAndTimerSlotZero) {
    EXPECT_EQ(rt_key_slots[1].key_code, 0x3B00);
    EXPECT_EQ(rt_key_slots[10].key_code, 0x4400);
    EXPECT_EQ(rt_key_slots[11].key_code, 0x4800);
    EXPECT_EQ(rt_key_slots[11].alt_key_code, 100264);
    EXPECT_EQ(rt_key_slots[14].alt_key_code, 100258);
    EXPECT_EQ(rt_key_slots[30].key_code, 0x8500);
    EXPECT_EQ(rt_key_slots[31].key_code, 0x8600);
    EXPECT_EQ(rt_key_slots[15].key_code, 0);
    EXPECT_EQ(rt_timer_slots[0].in_use, 1);
    EXPECT_EQ(rt_timer_slots[0].head.state, 0);
    EXPECT_EQ(rt_timer_slots[0].pending.load(), 0);
}

TEST(Handshake, RequesterWaitsForTheOwnerAndGivesUpWhenStopping) {
    std::atomic<int32_t> word{0};
    std::thread owner([&] {
        while (word.load() != 1) std::this_thread::yield();
        word.store(2);
    });
    EXPECT_TRUE(rt_handshake_request(word, 0));
    EXPECT_EQ(word.load(), 2);
    rt_handshake_release(word);
    owner.join();
    EXPECT_EQ(word.load(), 0);

    // No owner answers: the wait ends once the threads are being stopped.
    run_control.stop_threads.store(1);
    EXPECT_FALSE(rt_handshake_request(word, 1));
    EXPECT_EQ(word.load(), 0);
    run_control.stop_threads.store(0);
}

}  // namespace
