// ConventionalMemory: the block heap's placement, reuse and fatal errors; DEF SEG,
// PEEK and POKE with their range rules.
#include "core/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "core/clock.h"
#include "core/errors.h"
#include "core/run_control.h"
#include "tests/support/test_startup.h"

namespace {

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override { rt_test_startup(); }
    void TearDown() override { rt_test_clear_errors(); }
    static int64_t offset_of(const uint8_t* p) { return p - mem_conventional; }
};

// Fatal errors end the process with their box; without a display it goes to stderr.
#define EXPECT_FATAL(statement, caption) \
    EXPECT_EXIT(                         \
        {                                \
            unsetenv("DISPLAY");         \
            rt_test_allow_exit();        \
            statement;                   \
        },                               \
        ::testing::ExitedWithCode(0), caption)

TEST_F(MemoryTest, HeapPlacesFirstFitFromTheTopInGranules) {
    uint8_t* first = mem_alloc_conventional(1);
    EXPECT_EQ(offset_of(first), 0x9FFF0);
    uint8_t* second = mem_alloc_conventional(20);
    EXPECT_EQ(offset_of(second), 0x9FFD0);
    mem_free_conventional(first);
    EXPECT_EQ(offset_of(mem_alloc_conventional(16)), 0x9FFF0);
    // A gap too small for a request is passed over.
    EXPECT_EQ(offset_of(mem_alloc_conventional(17)), 0x9FFB0);
}

TEST_F(MemoryTest, HeapGapBetweenBlocksIsReused) {
    uint8_t* a = mem_alloc_conventional(64);  // &H9FFC0
    uint8_t* b = mem_alloc_conventional(64);  // &H9FF80
    uint8_t* c = mem_alloc_conventional(64);  // &H9FF40
    mem_free_conventional(b);
    EXPECT_EQ(mem_alloc_conventional(48), b + 16);  // fits in b's gap, at its top
    EXPECT_EQ(offset_of(a), 0x9FFC0);
    EXPECT_EQ(offset_of(c), 0x9FF40);
    EXPECT_EQ(offset_of(mem_alloc_conventional(32)), 0x9FF20);
}

TEST_F(MemoryTest, ZeroRequestAndStrayFreesChangeNothing) {
    uint8_t* top = mem_alloc_conventional(0);
    EXPECT_EQ(offset_of(top), 0xA0000);
    mem_free_conventional(top);
    mem_free_conventional(nullptr);
    uint8_t* a = mem_alloc_conventional(16);
    mem_free_conventional(a + 1);
    mem_free_conventional(mem_conventional + 0x500);
    EXPECT_EQ(offset_of(mem_alloc_conventional(16)), 0x9FFE0);
    mem_free_conventional(a);
    mem_free_conventional(a);  // twice: the second finds no block
    EXPECT_EQ(mem_alloc_conventional(16), a);
}

TEST_F(MemoryTest, HeapFillsToItsBottom) {
    // &H10500 to &H9FFFF holds exactly 8 blocks of 65536 bytes and 64256 more.
    for (int i = 0; i < 8; ++i) mem_alloc_conventional(65536);
    uint8_t* last = mem_alloc_conventional(64256);
    EXPECT_EQ(offset_of(last), 0x10500);
}

TEST_F(MemoryTest, HeapFatalErrors) {
    EXPECT_FATAL(mem_alloc_conventional(65537), "Critical Error #5");
    EXPECT_FATAL(
        {
            for (int i = 0; i < 9; ++i) mem_alloc_conventional(65536);
        },
        "Critical Error #6");
}

TEST_F(MemoryTest, DefSegPeekAndPoke) {
    basic_def_seg(0xB800, 1);
    basic_poke(0, 65);
    EXPECT_EQ(mem_conventional[0xB8000], 65);
    basic_poke(1, 0x1234);  // only the low 8 bits are stored
    EXPECT_EQ(mem_conventional[0xB8001], 0x34);

    basic_def_seg(0, 0);
    mem_conventional[0x500] = 99;
    EXPECT_EQ(basic_peek(0), 99);

    basic_def_seg(-1, 1);
    mem_conventional[1114095] = 200;
    EXPECT_EQ(basic_peek(0xFFFF), 200);
    EXPECT_EQ(basic_peek(-1), 200);
    EXPECT_EQ(rt_get_pending_error(), 0);
}

TEST_F(MemoryTest, ArgumentsOutsideTheirRangeOverflow) {
    struct Case {
        int32_t offset;
        bool accepted;
        int64_t written;  // image offset the POKE writes in segment 0
    };
    const Case cases[] = {
        {65535, true, 0xFFFF}, {65536, false, -1}, {-65536, true, 0},
        {-65537, false, -1},   {-1, true, 0xFFFF}, {INT32_MIN, false, -1},
    };
    for (const Case& c : cases) {
        rt_test_clear_errors();
        mem_clear_conventional();
        basic_def_seg(0, 1);
        basic_poke(c.offset, 7);
        EXPECT_EQ(rt_get_pending_error(), c.accepted ? 0 : 6) << c.offset;
        if (c.accepted) {
            EXPECT_EQ(mem_conventional[c.written], 7) << c.offset;
        }
        rt_test_clear_errors();
        EXPECT_EQ(basic_peek(c.offset), c.accepted ? 7 : 0) << c.offset;
        EXPECT_EQ(rt_get_pending_error(), c.accepted ? 0 : 6) << c.offset;
    }
    rt_test_clear_errors();
    basic_def_seg(0xB800, 1);
    basic_def_seg(65536, 1);
    EXPECT_EQ(rt_get_pending_error(), 6);
    rt_test_clear_errors();
    basic_poke(0, 1);
    EXPECT_EQ(mem_conventional[0xB8000], 1);  // the failed DEF SEG left the segment
}

TEST_F(MemoryTest, PendingErrorStopsPokeAndDefSegButNotPeek) {
    basic_def_seg(0, 1);
    mem_conventional[5] = 11;
    rt_raise_error(62);
    basic_poke(5, 1);
    basic_def_seg(0xB800, 1);
    EXPECT_EQ(basic_peek(5), 11);
    EXPECT_EQ(mem_conventional[5], 11);
}

// The housekeeping thread rewrites the tick bytes every pass and the key routines
// the keyboard bytes while the program PEEKs and POKEs the same area: each byte is
// one atomic access on both sides (a race detector shows a plain access).
TEST_F(MemoryTest, PeekAndPokeMeetTheBiosAreaWritersOfOtherThreads) {
    sys_clock_base_ms.store(0);
    sys_clock_midnight_ms.store(0);
    sys_store_bios_ticks(0);  // start-up stored the count of the real time of day
    constexpr int64_t kLastMs = 20000;
    std::thread housekeeping([] {
        for (int64_t ms = 0; ms <= kLastMs; ++ms) sys_store_bios_ticks(ms);
    });
    basic_def_seg(0x40, 1);
    int32_t highest = 0;
    for (int i = 0; i < 20000; ++i) {
        highest = std::max(highest, basic_peek(0x6D));
        basic_poke(0x6F, i);  // the byte after the count, not written by the thread
    }
    housekeeping.join();
    uint32_t ticks = sys_bios_ticks(kLastMs);
    EXPECT_EQ(basic_peek(0x6C), static_cast<int32_t>(ticks & 0xFF));
    EXPECT_EQ(basic_peek(0x6D), static_cast<int32_t>(ticks >> 8 & 0xFF));
    EXPECT_LE(highest, static_cast<int32_t>(ticks >> 8 & 0xFF));
    EXPECT_EQ(mem_conventional[0x46F], static_cast<uint8_t>(19999));
    EXPECT_EQ(rt_get_pending_error(), 0);
}

}  // namespace
