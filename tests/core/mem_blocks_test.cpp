// Memory locks and blocks: validity across frees and reuse, the range check, pattern
// and typed fills, and the error order of copies.
#include "core/mem_blocks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "core/strings.h"
#include "display/keyboard.h"
#include "tests/support/test_startup.h"

namespace {

// SetUp runs rt_test_startup before each test and TearDown clears any pending error, so an error a
// test leaves raised does not carry into the next test.
class MemBlocksTest : public ::testing::Test {
protected:
    void SetUp() override { rt_test_startup(); }
    void TearDown() override { rt_test_clear_errors(); }
    static uint64_t address(const void* p) { return reinterpret_cast<uint64_t>(p); }
    // block.offset holds the block's start address, so this gives the absolute address `at` bytes
    // in; for example, offset 0x1000 and at 15 give 0x100F.
    static uint64_t address(const MemBlock& block, int64_t at) { return block.offset + at; }
    // Returns the runtime's pending error number, 0 when none, which the tests compare against the
    // expected codes.
    static int32_t pending() { return rt_get_pending_error(); }
    // The scratch area a failed check hands out is the caller's: the runtime leaves
    // it to the end of the process, the test frees it.
    static void free_scratch(uint64_t scratch) { free(reinterpret_cast<void*>(scratch)); }
};

TEST_F(MemBlocksTest, LockIdsStartAboveTheFreedMarkAndNeverRepeat) {
    uint64_t first = mem_new_lock();
    MemLock* lock = mem_current_lock;
    // The first id handed out lies above 0x3FFFFFFF.
    EXPECT_GT(first, 0x3FFFFFFFull);
    EXPECT_EQ(lock->id, first);
    mem_free_lock(lock);
    // A freed lock reads id 0, so no block still holding the old id can match it.
    EXPECT_EQ(lock->id, 0u);
    uint64_t again = mem_new_lock();
    EXPECT_EQ(mem_current_lock, lock);  // released records are reused first
    // The record is reused but its id is not: the new id is first + 1, so anything still holding
    // first stays stale.
    EXPECT_EQ(again, first + 1);
    mem_free_lock(lock);
    mem_free_lock(lock);  // a second release must not put the record on the stack twice
    mem_new_lock();
    MemLock* a = mem_current_lock;
    mem_new_lock();
    MemLock* b = mem_current_lock;
    // Had the double release pushed the record twice, both new locks would come from that one
    // record and a would equal b.
    EXPECT_NE(a, b);
}

TEST_F(MemBlocksTest, ManyLocksGrowTheTablesAndStayDistinct) {
    std::vector<MemLock*> taken;
    for (int i = 0; i < 25000; ++i) {
        mem_new_lock();
        taken.push_back(mem_current_lock);
    }
    for (MemLock* lock : taken) mem_free_lock(lock);  // more than the first free stack
    for (MemLock* lock : taken) ASSERT_EQ(lock->id, 0u);
    mem_new_lock();
    // The free stack is last in, first out: the last lock released, taken.back(), is the first one
    // handed out again.
    EXPECT_EQ(mem_current_lock, taken.back());
}

TEST_F(MemBlocksTest, NewBlockLifecycle) {
    MemBlock block = mem_new_block(100);
    MemBlock copy = block;
    EXPECT_NE(block.offset, 0u);
    EXPECT_EQ(block.size, 100);
    EXPECT_EQ(block.type, MEM_TYPE_PLAIN);
    EXPECT_EQ(block.element_size, 1);
    EXPECT_EQ(block.image, -1);
    EXPECT_EQ(block.lock->kind, MEM_LOCK_OWNED);
    EXPECT_EQ(mem_is_block_valid(block), -1);
    mem_free_block(&block);
    EXPECT_EQ(pending(), 0);
    // Freeing marks only the variable passed in; the copy keeps its old id and is invalid because
    // its lock was released.
    EXPECT_EQ(block.lock_id, MEM_FREED_BLOCK_ID);
    EXPECT_EQ(mem_is_block_valid(block), 0);
    EXPECT_EQ(mem_is_block_valid(copy), 0);
    // The record is reused with a new id: the old copy stays invalid.
    mem_new_block(8);
    EXPECT_EQ(mem_is_block_valid(copy), 0);
    mem_free_block(&block);
    // A second free raises 307, whether through the variable already marked freed or, below,
    // through the stale copy whose lock now carries another id.
    EXPECT_EQ(pending(), 307);
    rt_test_clear_errors();
    mem_free_block(&copy);
    EXPECT_EQ(pending(), 307);
}

TEST_F(MemBlocksTest, EmptyAndRejectedBlocks) {
    MemBlock empty = mem_new_block(0);
    // A zero-size block gets offset 1 and a plain lock instead of an owned one; it frees without
    // error and is invalid afterward.
    EXPECT_EQ(empty.offset, 1u);
    EXPECT_EQ(empty.size, 0);
    EXPECT_EQ(empty.lock->kind, MEM_LOCK_PLAIN);
    mem_free_block(&empty);
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(mem_is_block_valid(empty), 0);

    MemBlock negative = mem_new_block(-1);
    // A negative size raises 5 and leaves a block of size 0.
    EXPECT_EQ(pending(), 5);
    EXPECT_EQ(negative.size, 0);
    rt_test_clear_errors();

    uint8_t bytes[16];
    MemBlock raw = mem_make_raw_block(address(bytes), -1);
    // A raw block with a negative size raises 301 and comes back with size, offset and type all 0.
    EXPECT_EQ(pending(), 301);
    EXPECT_EQ(raw.size, 0);
    EXPECT_EQ(raw.offset, 0u);
    EXPECT_EQ(raw.type, 0);
    rt_test_clear_errors();

    MemBlock none{};
    mem_free_block(&none);
    // A value-initialised block has no lock: freeing it raises 309, and it is never valid.
    EXPECT_EQ(pending(), 309);
    EXPECT_EQ(mem_is_block_valid(none), 0);
}

TEST_F(MemBlocksTest, PendingErrorGivesEmptyBlocks) {
    // While error 62 is pending, new and raw blocks come back empty, with size, offset and type 0
    // and a plain lock, and 62 stays the pending error.
    rt_raise_error(62);
    MemBlock block = mem_new_block(100);
    EXPECT_EQ(block.size, 0);
    EXPECT_EQ(block.offset, 0u);
    EXPECT_EQ(block.type, 0);
    EXPECT_EQ(block.lock->kind, MEM_LOCK_PLAIN);
    uint8_t bytes[4];
    MemBlock raw = mem_make_raw_block(address(bytes), 4);
    EXPECT_EQ(raw.size, 0);
    EXPECT_EQ(pending(), 62);
}

TEST_F(MemBlocksTest, ImageBlocksShareTheRecordLock) {
    // Stands for the lock words of an image record.
    MemLock* record_lock = nullptr;
    uint64_t record_lock_id = 0;
    uint32_t pixels[6] = {};
    // record_lock starts null; the first call fills it with an image lock, and the second call
    // reuses that lock and its id. The arguments cover 24 bytes as six 4-byte elements over image
    // -5.
    MemBlock a = mem_make_pixel_block(&record_lock, &record_lock_id, pixels, 24, 4, -5);
    MemBlock b = mem_make_pixel_block(&record_lock, &record_lock_id, pixels, 24, 4, -5);
    EXPECT_EQ(a.lock, b.lock);
    EXPECT_EQ(a.lock_id, b.lock_id);
    EXPECT_EQ(record_lock->kind, MEM_LOCK_IMAGE);
    EXPECT_EQ(a.type, 3204);
    EXPECT_EQ(a.element_size, 4);
    EXPECT_EQ(a.image, -5);
    // Freeing an image block leaves the image's lock alive; only that copy dies.
    mem_free_block(&a);
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(mem_is_block_valid(a), 0);
    EXPECT_EQ(mem_is_block_valid(b), -1);
    // Freeing the image releases its lock: every block over it dies.
    mem_free_lock(record_lock);
    EXPECT_EQ(mem_is_block_valid(b), 0);

    // The empty image block is already marked with the freed id, so every use of it is refused.
    MemBlock bad = mem_empty_image_block();
    EXPECT_EQ(mem_is_block_valid(bad), 0);
    EXPECT_EQ(bad.lock_id, MEM_FREED_BLOCK_ID);
}

TEST_F(MemBlocksTest, CheckRangeAcceptsOnlyWholeRangesInsideALiveBlock) {
    uint8_t bytes[32] = {};
    MemBlock block = mem_make_raw_block(address(bytes), 16);
    struct Case {
        int64_t at;  // from the block's start
        int64_t size;
        bool inside;
    };
    // Offsets are from the start of a 16-byte block: 0 bytes at offset 16, the end, pass, but 1
    // byte at 16 or 17 bytes from 0 overshoot; a negative offset or size also fails. Every failure
    // raises 300.
    const Case cases[] = {
        {0, 16, true},  {15, 1, true},  {16, 0, true},  {0, 17, false},
        {16, 1, false}, {-1, 1, false}, {8, -1, false},
    };
    for (const Case& c : cases) {
        rt_test_clear_errors();
        uint64_t at = address(block, c.at);
        uint64_t got = mem_check_range(block, at, c.size);
        // Success shows as the asked address coming back; any other value is scratch memory that
        // the test must free.
        EXPECT_EQ(got == at, c.inside) << c.at << "+" << c.size;
        EXPECT_EQ(pending(), c.inside ? 0 : 300) << c.at << "+" << c.size;
        if (got != at) free_scratch(got);
    }
    // An address plus a size that wraps past 2^64 must not land inside.
    rt_test_clear_errors();
    uint64_t wrap_address = ~uint64_t{0} - 3;
    // The block covers 2^64-8 to 2^64-1. The range starts at 2^64-4, and 8 bytes would end 4 past
    // the top, so the end sum wraps to 4.
    uint64_t got = mem_check_range(mem_make_raw_block(~uint64_t{0} - 7, 8), wrap_address, 8);
    EXPECT_NE(got, wrap_address);
    EXPECT_EQ(pending(), 300);
    if (got != wrap_address) free_scratch(got);
}

TEST_F(MemBlocksTest, FailedCheckHandsOutZeroedScratch) {
    MemBlock block = mem_new_block(8);
    MemBlock copy = block;
    mem_free_block(&block);
    // A check through a copy of a freed block raises 308 and hands back 64 zeroed scratch bytes in
    // place of the freed memory.
    uint64_t got = mem_check_range(copy, copy.offset, 64);
    EXPECT_EQ(pending(), 308);
    ASSERT_NE(got, copy.offset);
    auto* scratch = reinterpret_cast<uint8_t*>(got);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(scratch[i], 0);
    memset(scratch, 1, 64);  // the access that follows is harmless
    free_scratch(got);
    rt_test_clear_errors();
    // A block with no lock raises 309 instead, and it still hands out scratch, which the test
    // frees.
    free_scratch(mem_check_range(MemBlock{}, 0, 4));
    EXPECT_EQ(pending(), 309);
}

#ifndef __SANITIZE_ADDRESS__  // the sanitizer's allocator aborts instead of failing
// Asking for INT64_MAX bytes of scratch cannot be met, and the child process ends through Critical
// Error #18 with exit code 0. It unsets DISPLAY and allows the exit before the call.
TEST_F(MemBlocksTest, ScratchThatCannotBeHadIsFatal) {
    uint8_t bytes[4] = {};
    MemBlock block = mem_make_raw_block(address(bytes), 4);
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            rt_test_allow_exit();
            mem_check_range(block, address(bytes) + 1, INT64_MAX);
        },
        ::testing::ExitedWithCode(0), "Critical Error #18");
}
#endif

TEST_F(MemBlocksTest, PatternFills) {
    struct Case {
        const char* pattern;
        int64_t length;
        const char* expected;
    };
    // The pattern repeats and is cut at the length: "ABC" over 7 bytes gives ABCABCA. A pattern
    // longer than the length is truncated, and a length of 0 writes nothing.
    const Case cases[] = {
        {"A", 5, "AAAAA"},      {"AB", 5, "ABABA"}, {"ABC", 7, "ABCABCA"},
        {"ABCDEFGH", 3, "ABC"}, {"AB", 0, ""},
    };
    for (const Case& c : cases) {
        char out[16];
        memset(out, '.', sizeof out);
        MemBlock block = mem_make_raw_block(address(out), 8);
        mem_fill_block(block, address(out), c.length, c.pattern,
                       static_cast<int64_t>(strlen(c.pattern)));
        EXPECT_EQ(pending(), 0);
        EXPECT_EQ(std::string(out, static_cast<size_t>(c.length)), c.expected) << c.pattern;
        // The '.' just past the length shows that no byte beyond the asked range is written.
        EXPECT_EQ(out[c.length], '.') << c.pattern;
    }
}

TEST_F(MemBlocksTest, LongPatternFillMatchesBytewiseRepetition) {
    // Large enough to pass the cached chunk several times, with a pattern length that
    // does not divide the chunk's size.
    const int64_t length = 300001;
    std::vector<uint8_t> out(length + 1, 0xEE);
    const uint8_t pattern[7] = {1, 2, 3, 4, 5, 6, 7};
    mem_fill_pattern(address(out.data()), length, pattern, 7);
    // Each byte must be pattern[i % 7]; for example, byte 300000 is pattern[1] = 2, because 300000
    // = 7 * 42857 + 1.
    for (int64_t i = 0; i < length; ++i) ASSERT_EQ(out[i], pattern[i % 7]) << i;
    // The guard byte past the end shows that the last partial pattern is not written out in full.
    EXPECT_EQ(out[length], 0xEE);
}

TEST_F(MemBlocksTest, PatternInsideTheRangeIsTakenFirst) {
    uint8_t bytes[12] = {0, 0, 0, 0, 0, 0, 9, 8, 7, 0, 0, 0};
    // The pattern sits in bytes 6 to 8 of the range being filled. The all-9,8,7 result shows that
    // the pattern's bytes are read before the fill overwrites them.
    mem_fill_pattern(address(bytes), 12, bytes + 6, 3);
    const uint8_t expected[12] = {9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 8, 7};
    EXPECT_EQ(memcmp(bytes, expected, 12), 0);
}

TEST_F(MemBlocksTest, TypedFills) {
    uint8_t out[40] = {};
    MemBlock block = mem_make_raw_block(address(out), 40);
    mem_fill_block_integer(block, address(out), 5, 0x1234);
    // Values are stored little-endian, repeated and cut at the length: 0x1234 over 5 bytes gives
    // 34 12 34 12 34.
    const uint8_t integer[5] = {0x34, 0x12, 0x34, 0x12, 0x34};
    EXPECT_EQ(memcmp(out, integer, 5), 0);
    EXPECT_EQ(out[5], 0);

    mem_fill_block_long(block, address(out), 6, 0x11223344);
    const uint8_t longs[6] = {0x44, 0x33, 0x22, 0x11, 0x44, 0x33};
    EXPECT_EQ(memcmp(out, longs, 6), 0);

    // Only the low byte of 0x1FF is stored, so every byte is 0xFF.
    mem_fill_block_byte(block, address(out), 3, 0x1FF);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[2], 0xFF);

    mem_fill_block_quad(block, address(out), 16, INT64_C(0x0102030405060708));
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[15], 1);

    float single = 1.5f;
    // This fill takes no block; 8 bytes hold two copies of the 4-byte single, the second at byte
    // 4.
    mem_fill_single(address(out), 8, single);
    EXPECT_EQ(memcmp(out + 4, &single, 4), 0);
    double dbl = -2.25;
    mem_fill_block_double(block, address(out), 16, dbl);
    EXPECT_EQ(memcmp(out + 8, &dbl, 8), 0);

    memset(out, 0xEE, sizeof out);
    long double ext = 3.0L;
    mem_fill_block_extended(block, address(out), 40, ext);
    EXPECT_EQ(memcmp(out, &ext, 10), 0);
    // The extended value's 10 bytes are followed by zeros up to byte 31. The next copy starts at
    // byte 32 and is cut at byte 40.
    for (int i = 10; i < 32; ++i) EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(memcmp(out + 32, &ext, 8), 0);

    // The address value is laid down little-endian: low byte 0x18 first, high byte 0xA1 last.
    mem_fill_address(address(out), 8, 0xA1B2C3D4E5F60718ull);
    EXPECT_EQ(out[0], 0x18);
    EXPECT_EQ(out[7], 0xA1);
    EXPECT_EQ(pending(), 0);
}

TEST_F(MemBlocksTest, FillErrors) {
    uint8_t out[8] = {};
    MemBlock live = mem_make_raw_block(address(out), 8);
    MemBlock freed = mem_make_raw_block(address(out), 8);
    MemBlock freed_copy = freed;
    mem_free_block(&freed);
    struct Case {
        MemBlock block;
        int64_t at;
        int64_t length;
        int64_t pattern_length;
        int32_t error;
    };
    // The codes are 309 for no lock, 308 for a freed block, 301 for a negative length or empty
    // pattern, and 300 for a range past the block: one byte over at offset 7, or an end that would
    // overflow with INT64_MAX.
    const Case cases[] = {
        {MemBlock{}, 0, 1, 1, 309},   {freed_copy, 0, 1, 1, 308}, {live, 0, -1, 1, 301},
        {live, 0, 1, 0, 301},         {live, 0, 9, 1, 300},       {live, 7, 2, 1, 300},
        {live, 1, INT64_MAX, 1, 300},
    };
    for (const Case& c : cases) {
        rt_test_clear_errors();
        mem_fill_block(c.block, address(out) + static_cast<uint64_t>(c.at), c.length, "x",
                       c.pattern_length);
        EXPECT_EQ(pending(), c.error) << c.error << " at " << c.at;
    }
    // Every case is refused before writing, so the buffer stays all zero.
    for (uint8_t b : out) EXPECT_EQ(b, 0);
}

TEST_F(MemBlocksTest, CopyMovesBytesWithOverlap) {
    uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MemBlock block = mem_make_raw_block(address(bytes), 10);
    mem_copy_block(block, address(bytes), 8, block, address(bytes) + 2);
    // The overlapping copy behaves as if through a buffer. A forward byte-by-byte copy would
    // instead leave 0,1 repeated from byte 2 onward.
    const uint8_t expected[10] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(memcmp(bytes, expected, 10), 0);
    EXPECT_EQ(pending(), 0);
}

TEST_F(MemBlocksTest, CopyErrorOrder) {
    uint8_t src_bytes[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    uint8_t dst_bytes[8] = {};
    MemBlock src = mem_make_raw_block(address(src_bytes), 8);
    MemBlock dst = mem_make_raw_block(address(dst_bytes), 8);
    MemBlock src_freed = mem_make_raw_block(address(src_bytes), 8);
    MemBlock dst_freed = mem_make_raw_block(address(dst_bytes), 8);
    // Releasing the locks directly leaves both blocks holding their old ids, which gives the
    // freed-lock cases.
    mem_free_lock(src_freed.lock);
    mem_free_lock(dst_freed.lock);
    const MemBlock none{};
    uint64_t s = address(src_bytes), d = address(dst_bytes);
    struct Case {
        const char* what;
        MemBlock source;
        uint64_t source_address;
        int64_t length;
        MemBlock destination;
        uint64_t destination_address;
        int32_t error;
    };
    // Missing locks are checked first (312, 310, 311), then freed locks (313, 305, 306) ahead of
    // the -1 length, then a negative length (301) ahead of the out-of-range +100 addresses. Ranges
    // come last: 304 for both outside, 302 for the source, 303 for the destination. A wrapping
    // length counts as both outside.
    const Case cases[] = {
        {"no locks", none, s, 1, none, d, 312},
        {"only destination locked", none, s, 1, dst, d, 310},
        {"only source locked", src, s, 1, none, d, 311},
        {"both freed", src_freed, s, -1, dst_freed, d, 313},
        {"source freed", src_freed, s, -1, dst, d, 305},
        {"destination freed", src, s, -1, dst_freed, d, 306},
        {"negative length", src, s + 100, -1, dst, d + 100, 301},
        {"both outside", src, s + 1, 8, dst, d + 1, 304},
        {"source one past its end", src, s + 1, 8, dst, d, 302},
        {"destination outside", src, s, 8, dst, d - 1, 303},
        {"wrapping length", src, s + 1, INT64_MAX, dst, d, 304},
    };
    for (const Case& c : cases) {
        rt_test_clear_errors();
        mem_copy_block(c.source, c.source_address, c.length, c.destination, c.destination_address);
        EXPECT_EQ(pending(), c.error) << c.what;
    }
    for (uint8_t b : dst_bytes) EXPECT_EQ(b, 0);
}

// With error 62 pending, the fills, the copy and the free all do nothing: the bytes stay zero, the
// block stays valid (-1) and 62 remains pending.
TEST_F(MemBlocksTest, PendingErrorStopsFillsCopiesAndFrees) {
    uint8_t bytes[4] = {};
    MemBlock block = mem_make_raw_block(address(bytes), 4);
    rt_raise_error(62);
    mem_fill_block_byte(block, address(bytes), 4, 1);
    mem_fill_byte(address(bytes), 4, 1);
    uint8_t source[4] = {2, 2, 2, 2};
    MemBlock other = mem_make_raw_block(address(source), 4);
    mem_copy_block(other, address(source), 4, block, address(bytes));
    mem_free_block(&block);
    for (uint8_t b : bytes) EXPECT_EQ(b, 0);
    EXPECT_EQ(mem_is_block_valid(block), -1);
    EXPECT_EQ(pending(), 62);
}

// A block over the emulated memory from &H400 (the BIOS data area) reaches the key
// buffer's cells, &H41E to &H43D. A cell that a fill or a copy writes, a single byte
// of it or the whole area at once, holds the program's own key from then on, no
// character typed beyond ASCII (the note, whose byte is Enter's); the bytes around
// the cells (the tail word, the byte past the last cell) leave the marks alone.
TEST_F(MemBlocksTest, FillsAndCopiesIntoTheKeyBufferTakeTheTypedSymbolsOutOfTheCells) {
    MemBlock bios = mem_make_raw_block(address(mem_conventional + 0x400), 0x100);
    uint8_t source[0x100] = {};
    MemBlock own = mem_make_raw_block(address(source), sizeof source);
    // at and length are captured by value because the outer lambda's parameters are gone by the
    // time write runs; own, bios and source are captured by reference.
    auto copy = [&](uint32_t at, int64_t length) {
        return [&, at, length] {
            mem_copy_block(own, address(source), length, bios, address(mem_conventional + at));
        };
    };
    auto fill = [&](uint32_t at, int64_t length) {
        return [&, at, length] {
            mem_fill_block_byte(bios, address(mem_conventional + at), length, 0x0D);
        };
    };
    struct Case {
        const char* what;
        std::function<void()> write;
        // Offsets from &H400: cell 30 is &H41E and cell 60 is &H43C.
        std::set<int> cleared;  // cells, by their offset from &H400
    };
    std::set<int> every;
    // Sixteen cells, 30 to 60 in steps of 2.
    for (int cell = 30; cell <= 60; cell += 2) every.insert(cell);
    const Case cases[] = {
        {"a copy into cell 32", copy(0x420, 2), {32}},
        {"a copy of no bytes", copy(0x420, 0), {}},
        {"a fill of the tail's high byte", fill(0x41D, 1), {}},
        {"a fill from the tail into cell 30", fill(0x41C, 3), {30}},
        {"a fill of the last cell's scan byte", fill(0x43D, 1), {60}},
        {"a fill just past the cells", fill(0x43E, 16), {}},
        {"a fill of a scan byte and the next cell", fill(0x421, 3), {32, 34}},
        {"a copy over the whole area", copy(0x400, 0x100), every},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fifteen notes fill the buffer from cell 30 and then from cell 32: between
        // them every cell holds one.
        std::set<int> cleared;
        // The round starting at cell 30 fills cells 30 to 58, and the round starting at 32 fills
        // 32 to 60.
        for (uint8_t start : {30, 32}) {
            kbd_reset_queues();
            // The head word (&H41A) and the tail word (&H41C) both start at the round's first cell
            // before the notes go in.
            mem_conventional[0x41A] = mem_conventional[0x41C] = start;
            for (int i = 0; i < 15; ++i) {
                std::lock_guard<std::mutex> hold(kbd_lock);
                kbd_unicode_char_down(0x266A);
                kbd_unicode_char_up(0x266A);
            }
            c.write();
            ASSERT_EQ(pending(), 0);
            mem_conventional[0x41A] = start;  // the copies may have moved head and tail
            // The tail is set 15 cells on from the start: 30 + 30 = 60 for the first round; 32 +
            // 30 = 62 lies past the last cell, so it wraps to 30 for the second.
            mem_conventional[0x41C] = start == 30 ? 60 : 30;
            for (int i = 0, cell = start; i < 15; ++i, cell += 2) {
                // Temporaries are freed after each read, so each string the read produces is
                // released on every pass.
                uint32_t mark = bstr_temp_mark();
                uint8_t symbol = 0xFF;
                kbd_inkey_symbol_str(&symbol);
                bstr_free_temporaries(mark, 0);
                // symbol starts at 0xFF, so only an entry the read reports as 0, one whose note
                // was taken out, counts as cleared.
                if (symbol == 0) cleared.insert(cell);
            }
        }
        EXPECT_EQ(cleared, c.cleared);
    }
    // The queues are emptied so that no notes are left for later tests, and both raw blocks are
    // freed.
    kbd_reset_queues();
    mem_free_block(&bios);
    mem_free_block(&own);
}

}  // namespace
