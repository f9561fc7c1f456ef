// The static pool (growth, marks, negative sizes) and ByteBlock descriptors.
#include "core/static_pool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "tests/support/memory_limit.h"
#include "tests/support/test_startup.h"

namespace {

class StaticPoolTest : public ::testing::Test {
protected:
    // Start-up gives a fresh pool block with the cursor at its start.
    void SetUp() override { rt_test_startup(); }
    void TearDown() override {
        rt_test_clear_errors();
        for (uint8_t* block : left_behind) free(block);
    }
    static int64_t room() { return mem_static_pool.limit - mem_static_pool.next; }
    // mem_alloc_static, noting the block a growth leaves behind: the runtime never
    // frees it (its cells stay valid), the test does once it is over.
    void* take(int64_t n) {
        uint8_t* base = mem_static_pool.base;
        void* p = mem_alloc_static(n);
        if (mem_static_pool.base != base) left_behind.push_back(base);
        return p;
    }
    std::vector<uint8_t*> left_behind;
};

TEST_F(StaticPoolTest, AllocationsAreAlignedAndApart) {
    auto* a = static_cast<uint8_t*>(mem_alloc_static(3));
    auto* b = static_cast<uint8_t*>(mem_alloc_static(8));
    EXPECT_EQ(a, mem_static_pool.base);
    EXPECT_GE(b, a + 3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(mem_static_pool.next, b + 8);
}

TEST_F(StaticPoolTest, FullPoolIsReplacedByALargerBlockAndOldPointersStayValid) {
    EXPECT_EQ(mem_static_pool.size, 1048576);
    auto* old_cell = static_cast<uint8_t*>(mem_alloc_static(16));
    memset(old_cell, 0x5A, 16);
    uint8_t* old_base = mem_static_pool.base;
    // Fill the pool to its last byte: a request ending exactly at the limit also
    // starts a new block, so take one byte less first.
    take(room() - 1);
    EXPECT_EQ(room(), 1);
    auto* p = static_cast<uint8_t*>(take(100));
    EXPECT_EQ(mem_static_pool.size, 2097252);
    EXPECT_EQ(p, mem_static_pool.base);
    EXPECT_NE(mem_static_pool.base, old_base);
    EXPECT_EQ(mem_static_pool.next, p + 100);
    memset(p, 1, 100);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(old_cell[i], 0x5A);
}

TEST_F(StaticPoolTest, RequestEndingAtTheLimitStartsANewBlock) {
    uint8_t* old_base = mem_static_pool.base;
    take(room());
    EXPECT_NE(mem_static_pool.base, old_base);
    EXPECT_EQ(mem_static_pool.size, 2 * 1048576 + 1048576);
}

TEST_F(StaticPoolTest, MarksRestoreTheCursor) {
    void* mark = mem_static_pool.next;
    mem_alloc_static(1000);
    EXPECT_EQ(mem_restore_static_mark(mark), mark);
    EXPECT_EQ(mem_static_pool.next, mark);
    // A mark from an abandoned block resets the cursor to the current block's start.
    take(mem_static_pool.size);
    EXPECT_EQ(mem_restore_static_mark(mark), mem_static_pool.base);
    EXPECT_EQ(mem_restore_static_mark(mem_static_pool.limit), mem_static_pool.limit);
}

TEST_F(StaticPoolTest, NegativeSizeIsRejectedAndTakesNothing) {
    // A negative size would move the cursor back over cells still in use.
    uint8_t* before = mem_static_pool.next;
    mem_alloc_static(-16);
    EXPECT_EQ(rt_get_pending_error(), 5);
    EXPECT_EQ(mem_static_pool.next, before);
}

TEST_F(StaticPoolTest, ByteBlocks) {
    uint64_t address = 0x123456789ABCull;
    ByteBlock* taken = mem_new_byte_block(address, 40);
    EXPECT_EQ(taken->address, 0x56789ABCu);
    EXPECT_EQ(taken->address_high, 0x1234u);
    EXPECT_EQ(taken->length, 40);
    EXPECT_EQ(reinterpret_cast<uint64_t>(mem_byte_block_address(*taken)), address);
    EXPECT_GE(reinterpret_cast<uint8_t*>(taken), mem_static_pool.base);
    EXPECT_LE(reinterpret_cast<uint8_t*>(taken + 1), mem_static_pool.next);

    ByteBlock own{};
    EXPECT_EQ(mem_set_byte_block(7, -3, &own), &own);
    EXPECT_EQ(own.length, 0);
    EXPECT_EQ(own.address, 7u);
}

TEST_F(StaticPoolTest, PoolThatCannotGrowIsFatal) {
    // The new block's size (n + 2 x the old size) cannot be represented.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            rt_test_allow_exit();
            mem_alloc_static(INT64_MAX - 1000);
        },
        ::testing::ExitedWithCode(0), "Critical Error #4");
#ifndef __SANITIZE_ADDRESS__  // the sanitizer needs the address space the test caps
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            rt_test_allow_exit();
            if (!rt_test_limit_address_space(int64_t{256} << 20)) exit(3);
            for (;;) mem_alloc_static(int64_t{64} << 20);
        },
        ::testing::ExitedWithCode(0), "Critical Error #4");
#endif
}

}  // namespace
