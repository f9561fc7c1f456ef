// Handle lists: handle order, reuse of released handles, zeroed records, stable
// record addresses and the rejected releases.
#include "core/handle_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/memory_limit.h"
#include "tests/support/test_startup.h"

namespace {

struct Record {
    void* pointer;
    int64_t value;
    char text[20];
};

class HandleListTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();
        list = rt_new_handle_list(sizeof(Record));
    }
    void TearDown() override { rt_destroy_handle_list(list); }
    Record* record(int32_t handle) {
        return static_cast<Record*>(rt_get_handle_record(list, handle));
    }
    HandleList* list = nullptr;
};

TEST_F(HandleListTest, ReleasedHandlesComeBackLastReleasedFirstAndZeroed) {
    EXPECT_EQ(rt_alloc_handle(list), 1);
    EXPECT_EQ(rt_alloc_handle(list), 2);
    memset(record(1), 0xAB, sizeof(Record));
    memset(record(2), 0xCD, sizeof(Record));
    EXPECT_EQ(rt_release_handle(list, 2), -1);
    EXPECT_EQ(rt_release_handle(list, 1), -1);
    EXPECT_EQ(rt_alloc_handle(list), 1);
    EXPECT_EQ(rt_alloc_handle(list), 2);
    const Record zero = {};
    EXPECT_EQ(memcmp(record(1), &zero, sizeof zero), 0);
    EXPECT_EQ(memcmp(record(2), &zero, sizeof zero), 0);
    EXPECT_EQ(rt_alloc_handle(list), 3);
}

TEST_F(HandleListTest, RecordsNeverMoveAndStayApart) {
    int32_t first = rt_alloc_handle(list);
    Record* kept = record(first);
    kept->value = 4242;
    std::vector<Record*> seen = {kept};
    for (int i = 0; i < 1000; ++i) {
        int32_t h = rt_alloc_handle(list);
        ASSERT_EQ(h, first + 1 + i);
        Record* r = record(h);
        // Records are aligned for the pointers and 64-bit values they hold.
        ASSERT_EQ(reinterpret_cast<uintptr_t>(r) % alignof(std::max_align_t), 0u);
        r->value = h;
        seen.push_back(r);
    }
    EXPECT_EQ(record(first), kept);
    EXPECT_EQ(kept->value, 4242);
    for (size_t i = 1; i < seen.size(); ++i) {
        ASSERT_EQ(record(static_cast<int32_t>(i + 1)), seen[i]);
        ASSERT_EQ(seen[i]->value, static_cast<int64_t>(i + 1));  // no record overlaps another
        ASSERT_EQ(rt_get_record_handle(list, seen[i]), static_cast<int32_t>(i + 1));
    }
}

TEST_F(HandleListTest, ReleasedRecordIsNotFoundAndItsHandleWordIsZero) {
    int32_t h = rt_alloc_handle(list);
    Record* r = record(h);
    r->value = 7;
    EXPECT_EQ(rt_get_record_handle(list, r), h);
    EXPECT_EQ(rt_release_handle(list, h), -1);
    EXPECT_EQ(rt_get_handle_record(list, h), nullptr);
    EXPECT_EQ(rt_get_record_handle(list, r), 0);
    EXPECT_EQ(r->value, 7);  // contents stay until the handle is reused
}

TEST_F(HandleListTest, BadReleasesChangeNothing) {
    rt_alloc_handle(list);
    rt_alloc_handle(list);
    EXPECT_EQ(rt_release_handle(list, 2), -1);
    for (int32_t bad : {0, -1, INT32_MIN, 3, INT32_MAX, 2 /* twice */})
        EXPECT_EQ(rt_release_handle(list, bad), 0) << bad;
    EXPECT_EQ(rt_get_handle_record(list, 0), nullptr);
    EXPECT_EQ(rt_get_handle_record(list, 3), nullptr);
    // One release of 2 went on the stack, so 2 comes back once, then 3.
    EXPECT_EQ(rt_alloc_handle(list), 2);
    EXPECT_EQ(rt_alloc_handle(list), 3);
}

TEST_F(HandleListTest, OddRecordSizesKeepTheHandleWordOutsideTheRecord) {
    HandleList* odd = rt_new_handle_list(5);
    int32_t a = rt_alloc_handle(odd);
    int32_t b = rt_alloc_handle(odd);
    memset(rt_get_handle_record(odd, a), 0xFF, 5);
    EXPECT_EQ(rt_get_record_handle(odd, rt_get_handle_record(odd, a)), a);
    EXPECT_EQ(rt_get_record_handle(odd, rt_get_handle_record(odd, b)), b);
    rt_destroy_handle_list(odd);
}

#ifndef __SANITIZE_ADDRESS__  // the sanitizer needs the address space the test caps
TEST_F(HandleListTest, AllocationFailureIsFatal) {
    // A list that lost a block would hand out records in memory it does not have.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            rt_test_allow_exit();
            HandleList* big = rt_new_handle_list(size_t{1} << 20);
            if (!rt_test_limit_address_space(int64_t{256} << 20)) exit(3);
            for (;;) rt_alloc_handle(big);
        },
        ::testing::ExitedWithCode(0), "Critical Error #1");
}
#endif

}  // namespace
