// Raising errors: numbers below 1, first error wins (also between threads), the
// message and fatal tables, and the GOSUB stack's growth.
#include "core/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/program.h"
#include "core/run_control.h"
#include "tests/support/test_startup.h"

// Each test starts from a fresh runtime and clears errors at the end, because the first raised
// error stays pending until cleared and would otherwise decide what the next test's raises return.
class ErrorsTest : public ::testing::Test {
protected:
    void SetUp() override { rt_test_startup(); }
    void TearDown() override { rt_test_clear_errors(); }
};

// Any number below 1 is raised as 5, which is both returned and left pending, and the event flag
// is set to 1 so a later check sees it.
TEST_F(ErrorsTest, NumbersBelowOneRaiseIllegalFunctionCall) {
    for (int32_t n : {0, -1, -100000}) {
        rt_test_clear_errors();
        EXPECT_EQ(rt_raise_error(n), 5) << n;
        EXPECT_EQ(rt_get_pending_error(), 5);
        EXPECT_EQ(run_control.event_flag.load(), 1);
    }
}

// Once 9 is pending, each later raise returns the pending 9 instead of its own number, and 9 stays
// pending.
TEST_F(ErrorsTest, FirstErrorWinsUntilReported) {
    EXPECT_EQ(rt_raise_error(9), 9);
    EXPECT_EQ(rt_raise_error(5), 9);
    EXPECT_EQ(rt_raise_error(62), 9);
    EXPECT_EQ(rt_get_pending_error(), 9);
}

TEST_F(ErrorsTest, FirstErrorWinsBetweenRacingThreads) {
    // Many rounds of two threads raising different numbers at the same moment:
    // exactly one number is pending each time and each caller sees that number.
    for (int round = 0; round < 2000; ++round) {
        rt_test_clear_errors();
        // Both threads spin on this flag, so their raises start as close together as the scheduler
        // allows.
        std::atomic<int> go{0};
        int32_t seen_a = 0, seen_b = 0;
        std::thread a([&] {
            while (!go.load()) {
            }
            seen_a = rt_raise_error(52);
        });
        std::thread b([&] {
            while (!go.load()) {
            }
            seen_b = rt_raise_error(53);
        });
        go.store(1);
        a.join();
        b.join();
        int32_t pending = rt_get_pending_error();
        ASSERT_TRUE(pending == 52 || pending == 53);
        // The losing thread's raise returns the winner's number, so both callers agree with what
        // is pending.
        ASSERT_EQ(seen_a, pending);
        ASSERT_EQ(seen_b, pending);
    }
}

TEST_F(ErrorsTest, MessageTable) {
    struct Case {
        int32_t number;
        const char* message;
    };
    // Numbers missing from the table, such as 0 and 1000, fall back to "Unprintable error".
    const Case cases[] = {
        {1, "NEXT without FOR"},
        {3, "RETURN without GOSUB"},
        {9, "Subscript out of range"},
        {11, "Unprintable error"},
        {62, "Input past end of file"},
        {75, "Path/File access error"},
        {258, "Invalid handle"},
        {262, "Function unavailable in MORVA"},
        {313, "Source and destination memory have been freed"},
        {1000, "Unprintable error"},
        {0, "Unprintable error"},
    };
    for (const Case& c : cases) EXPECT_STREQ(rt_error_message(c.number), c.message) << c.number;
}

TEST_F(ErrorsTest, FatalAndCriticalNumbers) {
    for (int32_t n : {11, 256, 257, 259, 260, 261, 263, 270, 271, 502, 510, 518})
        EXPECT_TRUE(rt_is_fatal_error(n)) << n;
    for (int32_t n : {1, 5, 9, 258, 262, 300, 313, 501, 519})
        EXPECT_FALSE(rt_is_fatal_error(n)) << n;
    // 300 and 313 are critical but not fatal, while 299 and 314 are not critical, so these four
    // probes pin both edges of the critical numbers.
    EXPECT_TRUE(rt_is_critical_error(300));
    EXPECT_TRUE(rt_is_critical_error(313));
    EXPECT_FALSE(rt_is_critical_error(299));
    EXPECT_FALSE(rt_is_critical_error(314));
}

// With nothing pending, a check resets the event flag and the retry mark to 0.
TEST_F(ErrorsTest, CheckWithNothingPendingClearsFlagAndRetry) {
    run_control.event_flag.store(1);
    error_state.retry.store(1);
    rt_check_events(7);
    EXPECT_EQ(run_control.event_flag.load(), 0);
    EXPECT_EQ(error_state.retry.load(), 0);
    EXPECT_EQ(rt_get_source_line(), error_state.source_line.load());
}

// Pushing exactly capacity entries doubles it; for example, 8 pushes give a capacity of 16. Pops
// then return the ids in reverse order, and one more pop on the empty stack returns -1 and raises
// 3.
TEST_F(ErrorsTest, GosubStackDoublesWhenFull) {
    gosub_stack.count = 0;
    int32_t start = gosub_stack.capacity;
    for (uint32_t i = 0; i < static_cast<uint32_t>(start); ++i) rt_gosub_push(i + 1);
    EXPECT_EQ(gosub_stack.capacity, start * 2);
    for (uint32_t i = static_cast<uint32_t>(start); i-- > 0;)
        ASSERT_EQ(rt_return_pop(1u << 31), i + 1);
    EXPECT_EQ(rt_return_pop(10), -1);
    EXPECT_EQ(rt_get_pending_error(), 3);
}

// A pop whose id does not match returns -1 and raises 3, and it still removes the entry, leaving
// the count at 0.
TEST_F(ErrorsTest, ReturnToUnknownIdRaisesReturnWithoutGosub) {
    gosub_stack.count = 0;
    rt_gosub_push(12);
    EXPECT_EQ(rt_return_pop(9), -1);
    EXPECT_EQ(rt_get_pending_error(), 3);
    EXPECT_EQ(gosub_stack.count, 0u);
}

TEST_F(ErrorsTest, FatalNumbersEndTheProcessWithTheirBoxText) {
    struct Case {
        int32_t number;
        const char* box;
    };
    const Case cases[] = {{11, "Critical Error\\]\nDivision by zero"},
                          {256, "Critical Error\\]\nOut of stack space"},
                          {512, "Critical Error #12\\]\nOut of memory"}};
    for (const Case& c : cases) {
        // rt_test_allow_exit lets the fatal error end the child process with code 0; the regex
        // matches the box title and message.
        EXPECT_EXIT(
            {
                rt_test_allow_exit();
                rt_raise_error(c.number);
            },
            ::testing::ExitedWithCode(0), c.box);
    }
}

TEST_F(ErrorsTest, AnUnexpectedEndOfTheProcessFailsTheTestBinary) {
    // Without rt_test_allow_exit a fatal error aborts instead of exiting with 0.
    EXPECT_DEATH(rt_raise_error(257), "the process was ended");
}
