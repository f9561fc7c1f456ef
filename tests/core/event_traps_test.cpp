// Event traps: key and trigger counting and their dispatch, the statements' checks,
// and timers scheduled by the real timer thread on a clock the test sets.
#include "core/event_traps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/program.h"
#include "core/run_control.h"
#include "tests/support/test_startup.h"

namespace {

std::vector<std::pair<int32_t, int64_t>> handled;
void record_trap(int32_t id, int64_t data) {
    handled.emplace_back(id, data);
}

bool wait_until(const std::function<bool()>& done, int timeout_ms = 2000) {
    for (int waited = 0; waited < timeout_ms; ++waited) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

class TrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt_test_startup();
        // Every trap off and without a handler, whatever earlier tests left.
        basic_key_state(0, RT_ACTION_OFF);
        for (int32_t n = 1; n <= 31; ++n) basic_on_key_gosub(n, 0, 0);
        basic_strig_state(0, 0, RT_ACTION_OFF, 0);
        for (int32_t i = 0; i < RT_STRIG_SLOTS; ++i) rt_strig_slots[i].head.handler.store(0);
        // A clean timer table: numbers that earlier tests allocated and freed would
        // otherwise decide which numbers and table size a test sees.
        rt_reset_timer_table();
        rt_key_busy.store(0);
        rt_strig_busy.store(0);
        handled.clear();
        rt_test_trap_handler = record_trap;
        rt_test_clear_errors();
    }
    void TearDown() override {
        stop_timer_thread();
        sys_fix_clock_for_test(-1);
        rt_test_trap_handler = nullptr;
        error_state.in_handler.store(0);
        rt_test_clear_errors();
    }

    void start_timer_thread() { timer_thread = std::thread(rt_run_timer_loop); }
    void stop_timer_thread() {
        if (!timer_thread.joinable()) return;
        run_control.stop_threads.store(1);
        rt_wake_timer_thread();
        timer_thread.join();
        run_control.stop_threads.store(0);
        run_control.threads_done.store(0);
        run_control.timer_table_lock.store(0);
    }
    // The timer thread's first pass after ON TIMER or TIMER OFF starts the schedule.
    bool schedule_started(int32_t n) {
        return wait_until([n] { return rt_timer_slots[n].last.load() != 0; });
    }

    std::thread timer_thread;
};

TEST_F(TrapTest, ThreePressesWhileStoppedRunTheHandlerOnce) {
    basic_on_key_gosub(1, 7, 70);
    basic_key_state(1, RT_ACTION_STOP);
    for (int press = 0; press < 3; ++press) EXPECT_TRUE(rt_count_key_trap(1));
    rt_check_events(0);
    EXPECT_TRUE(handled.empty());
    run_control.event_flag.store(0);
    basic_key_state(1, RT_ACTION_ON);
    EXPECT_EQ(run_control.event_flag.load(), 1);
    rt_check_events(0);
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0], std::make_pair(7, int64_t{70}));
}

TEST_F(TrapTest, EveryPressWhileOnRunsTheHandlerPastTwoHundredFiftyFive) {
    // 300 presses: a byte counter wrapped to 44 after 255.
    basic_on_key_gosub(11, 3, 0);
    basic_key_state(11, RT_ACTION_ON);
    for (int press = 0; press < 300; ++press) rt_count_key_trap(11);
    rt_check_events(0);
    EXPECT_EQ(handled.size(), 300u);
    // The counter saturates instead of wrapping.
    rt_key_slots[11].pending.store(RT_TRAP_PENDING_MAX - 1);
    rt_count_key_trap(11);
    rt_count_key_trap(11);
    EXPECT_EQ(rt_key_slots[11].pending.load(), RT_TRAP_PENDING_MAX);
    basic_key_state(11, RT_ACTION_OFF);
}

TEST_F(TrapTest, PressesCountedOnAnotherThreadAreNeverLost) {
    basic_on_key_gosub(2, 1, 0);
    basic_key_state(2, RT_ACTION_ON);
    constexpr int kPresses = 20000;
    std::atomic<bool> done{false};
    std::thread presser([&done] {
        for (int press = 0; press < kPresses; ++press) rt_count_key_trap(2);
        done.store(true);
    });
    while (!done.load()) rt_check_events(0);
    presser.join();
    rt_check_events(0);
    EXPECT_EQ(handled.size(), static_cast<size_t>(kPresses));
}

TEST_F(TrapTest, KeysNotTrappedAreNotTaken) {
    EXPECT_FALSE(rt_count_key_trap(1));  // no handler
    basic_on_key_gosub(1, 5, 0);
    EXPECT_FALSE(rt_count_key_trap(1));  // off
    EXPECT_FALSE(rt_count_key_trap(0));  // slot 0 is never a trap key
    EXPECT_FALSE(rt_count_key_trap(32));
    EXPECT_EQ(run_control.event_flag.load(), 0);
}

TEST_F(TrapTest, BadTrapNumbersRaiseIllegalFunctionCall) {
    const std::function<void()> cases[] = {
        [] { basic_on_key_gosub(0, 1, 0); },
        [] { basic_on_key_gosub(32, 1, 0); },
        [] { basic_key_state(32, RT_ACTION_ON); },
        [] { basic_key_state(-1, RT_ACTION_ON); },
        [] { basic_on_strig_gosub(3, 0, 0, 1, 0); },  // odd
        [] { basic_on_strig_gosub(-2, 0, 0, 1, 0); },
        [] { basic_on_strig_gosub(65536, 0, 0, 1, 0); },
        [] { basic_on_strig_gosub(0, 0, 1, 1, 0); },  // device 0
        [] { basic_strig_state(4, 65536, RT_ACTION_ON, 3); },
        [] { basic_on_timer_gosub(-1, 1, 1, 0); },
        [] { basic_on_timer_gosub(rt_timer_count.load(), 1, 1, 0); },
        [] { basic_timer_state(0, RT_ACTION_FREE, 1); },  // timer 0 is never freed
        [] { rt_release_timer(0); },
    };
    int index = 0;
    for (const auto& statement : cases) {
        rt_test_clear_errors();
        statement();
        EXPECT_EQ(rt_get_pending_error(), 5) << "case " << index;
        ++index;
    }
}

TEST_F(TrapTest, TriggerSlotsAndTheirDispatch) {
    // ON STRIG(2) without a device arms button 0 of device 2.
    basic_on_strig_gosub(2, 0, 0, 9, 90);
    EXPECT_EQ(rt_strig_slots[256].head.handler.load(), 9);
    // ON STRIG(1024) and a device above 256 are accepted and ignored.
    basic_on_strig_gosub(1024, 0, 0, 8, 0);
    basic_on_strig_gosub(4, 257, 1, 8, 0);
    for (int32_t i = 0; i < RT_STRIG_SLOTS; ++i)
        ASSERT_NE(rt_strig_slots[i].head.handler.load(), 8) << i;
    EXPECT_EQ(rt_get_pending_error(), 0);

    // Button 1 of device 1 (n = 4), switched on by STRIG with no arguments.
    basic_on_strig_gosub(4, 1, 1, 4, 40);
    basic_strig_state(0, 0, RT_ACTION_ON, 0);
    EXPECT_TRUE(rt_count_strig_trap(0, 1));
    EXPECT_TRUE(rt_count_strig_trap(0, 1));
    EXPECT_TRUE(rt_count_strig_trap(1, 0));
    EXPECT_FALSE(rt_count_strig_trap(0, 2));  // no handler
    rt_dispatch_strig_traps(0);               // no controller: nothing is scanned
    EXPECT_TRUE(handled.empty());
    rt_dispatch_strig_traps(2);
    ASSERT_EQ(handled.size(), 3u);
    EXPECT_EQ(handled[0].first, 4);
    EXPECT_EQ(handled[1].first, 4);
    EXPECT_EQ(handled[2].first, 9);
}

TEST_F(TrapTest, NothingIsDispatchedInsideTheErrorHandler) {
    basic_on_key_gosub(1, 1, 0);
    basic_key_state(1, RT_ACTION_ON);
    rt_count_key_trap(1);
    error_state.in_handler.store(1);
    rt_check_events(0);
    EXPECT_TRUE(handled.empty());
    error_state.in_handler.store(0);
    rt_check_events(0);
    EXPECT_EQ(handled.size(), 1u);
}

TEST_F(TrapTest, PressCountedWithAnErrorPendingRunsAtTheCheckAfterTheReport) {
    // Fault mended: the check that reported the error cleared the event flag that the
    // press had set, so the remembered press waited for some unrelated event.
    basic_on_key_gosub(3, 5, 50);
    basic_key_state(3, RT_ACTION_ON);
    rt_raise_error(9);
    EXPECT_TRUE(rt_count_key_trap(3));
    rt_check_events(12);  // reports the error (no display: answered Yes), runs nothing
    EXPECT_EQ(rt_get_pending_error(), 0);
    EXPECT_TRUE(handled.empty());
    ASSERT_EQ(run_control.event_flag.load(), 1);
    rt_check_events(13);
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0], std::make_pair(5, int64_t{50}));
}

TEST_F(TrapTest, TimerWithoutTimerOnNeverRuns) {
    sys_fix_clock_for_test(10000);
    start_timer_thread();
    basic_on_timer_gosub(0, 0.5, 1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sys_fix_clock_for_test(20000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rt_timer_slots[0].pending.load(), RT_TIMER_IDLE);
    rt_check_events(0);
    EXPECT_TRUE(handled.empty());
}

TEST_F(TrapTest, TimerRunsOneIntervalAfterItsScheduleStarts) {
    sys_fix_clock_for_test(10000);
    start_timer_thread();
    basic_on_timer_gosub(0, 0.5, 2, 20);
    basic_timer_state(0, RT_ACTION_ON, 0);
    ASSERT_TRUE(schedule_started(0));
    sys_fix_clock_for_test(10500);  // exactly one interval: not yet
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rt_timer_slots[0].pending.load(), RT_TIMER_IDLE);
    sys_fix_clock_for_test(10501);
    ASSERT_TRUE(wait_until([] { return run_control.event_flag.load() != 0; }));
    sys_sleep_wake.store(0);
    rt_check_events(0);
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0], std::make_pair(2, int64_t{20}));
    EXPECT_EQ(sys_sleep_wake.load(), 1);
    EXPECT_EQ(rt_timer_slots[0].pending.load(), RT_TIMER_IDLE);
}

TEST_F(TrapTest, TimerArmedWithinItsFirstIntervalOfTheClockStartsAtOnce) {
    // The clock counts from the process start. A schedule that waited to be "due"
    // before starting would begin only at 0.5 s here and fire 400 ms late.
    sys_fix_clock_for_test(100);
    start_timer_thread();
    basic_on_timer_gosub(0, 0.5, 2, 20);
    basic_timer_state(0, RT_ACTION_ON, 0);
    ASSERT_TRUE(schedule_started(0));
    EXPECT_EQ(rt_timer_slots[0].last.load(), 0.1);
    sys_fix_clock_for_test(601);
    ASSERT_TRUE(wait_until([] { return run_control.event_flag.load() != 0; }));
}

TEST_F(TrapTest, StoppedTimerRunsOnceWhenSwitchedOn) {
    sys_fix_clock_for_test(10000);
    start_timer_thread();
    basic_on_timer_gosub(0, 0.5, 3, 0);
    basic_timer_state(0, RT_ACTION_STOP, 0);
    ASSERT_TRUE(schedule_started(0));
    sys_fix_clock_for_test(10600);
    ASSERT_TRUE(wait_until([] { return rt_timer_slots[0].pending.load() == RT_TIMER_DUE; }));
    sys_fix_clock_for_test(11700);  // more intervals pass: still one mark
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rt_check_events(0);
    EXPECT_TRUE(handled.empty());
    basic_timer_state(0, RT_ACTION_ON, 0);
    EXPECT_EQ(run_control.event_flag.load(), 1);
    rt_check_events(0);
    EXPECT_EQ(handled.size(), 1u);
}

TEST_F(TrapTest, TimerOffAndOnRestartsTheSchedule) {
    sys_fix_clock_for_test(10000);
    start_timer_thread();
    basic_on_timer_gosub(0, 0.5, 4, 0);
    basic_timer_state(0, RT_ACTION_ON, 0);
    ASSERT_TRUE(schedule_started(0));
    sys_fix_clock_for_test(10400);
    basic_timer_state(0, RT_ACTION_OFF, 0);
    basic_timer_state(0, RT_ACTION_ON, 0);
    ASSERT_TRUE(wait_until([] { return rt_timer_slots[0].last.load() == 10.4; }));
    sys_fix_clock_for_test(10800);  // due on the old schedule, not on the new one
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rt_check_events(0);
    EXPECT_TRUE(handled.empty());
    sys_fix_clock_for_test(10901);
    ASSERT_TRUE(wait_until([] { return run_control.event_flag.load() != 0; }));
    rt_check_events(0);
    EXPECT_EQ(handled.size(), 1u);
}

TEST_F(TrapTest, TimerHandlerEndsSleep) {
    sys_fix_clock_for_test(10000);
    start_timer_thread();
    basic_on_timer_gosub(0, 0.5, 6, 0);
    basic_timer_state(0, RT_ACTION_ON, 0);
    ASSERT_TRUE(schedule_started(0));
    auto sleeping = std::async(std::launch::async, [] { basic_sleep(0, 0); });
    EXPECT_EQ(sleeping.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    sys_fix_clock_for_test(10501);
    bool ended = sleeping.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!ended) {
        sys_sleep_wake.store(1);
        sys_wake_waits();
        sleeping.wait();
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(handled.size(), 1u);
}

TEST_F(TrapTest, FreedTimerNumberIsAllocatedAgain) {
    start_timer_thread();
    int32_t first = rt_alloc_timer();
    int32_t second = rt_alloc_timer();
    EXPECT_GE(first, 1);
    EXPECT_NE(first, second);
    EXPECT_EQ(rt_timer_count.load(), std::max(first, second) + 1);
    basic_timer_state(first, RT_ACTION_FREE, 1);
    EXPECT_EQ(rt_get_pending_error(), 0);
    // A freed number names no timer until it is allocated again.
    basic_on_timer_gosub(first, 1, 1, 0);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    // Releasing it twice would hand it out twice.
    rt_release_timer(first);
    EXPECT_EQ(rt_get_pending_error(), 5);
    rt_test_clear_errors();
    EXPECT_EQ(rt_alloc_timer(), first);
    basic_timer_state(first, RT_ACTION_FREE, 1);
    basic_timer_state(second, RT_ACTION_FREE, 1);
}

TEST_F(TrapTest, GrownTableKeepsRunningTimers) {
    sys_fix_clock_for_test(10000);
    start_timer_thread();
    basic_on_timer_gosub(0, 0.5, 7, 70);
    basic_timer_state(0, RT_ACTION_ON, 0);
    ASSERT_TRUE(schedule_started(0));
    // Growing moves the table while the timer thread scans it.
    std::vector<int32_t> numbers;
    for (int i = 0; i < 40; ++i) numbers.push_back(rt_alloc_timer());
    sys_fix_clock_for_test(10501);
    ASSERT_TRUE(wait_until([] { return run_control.event_flag.load() != 0; }));
    rt_check_events(0);
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0], std::make_pair(7, int64_t{70}));
    for (int32_t n : numbers) basic_timer_state(n, RT_ACTION_FREE, 1);
}

TEST_F(TrapTest, AllocationGivesUpWhenTheThreadsAreStopping) {
    // No timer thread answers; once the threads are being stopped the wait must end.
    std::vector<int32_t> free_numbers;
    start_timer_thread();
    // Use up the free numbers so the next allocation must grow the table.
    for (;;) {
        int32_t before = rt_timer_count.load();
        int32_t n = rt_alloc_timer();
        free_numbers.push_back(n);
        if (rt_timer_count.load() != before) break;
    }
    stop_timer_thread();
    run_control.stop_threads.store(1);
    auto allocating = std::async(std::launch::async, [] { return rt_alloc_timer(); });
    bool ended = allocating.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!ended) run_control.timer_table_lock.store(2);  // free the thread before failing
    EXPECT_TRUE(ended);
    EXPECT_EQ(allocating.get(), 0);
    run_control.stop_threads.store(0);
    run_control.timer_table_lock.store(0);
    for (int32_t n : free_numbers) basic_timer_state(n, RT_ACTION_FREE, 1);
}

// A statement that moves files asks for its check through the event flag, and a check
// that finds only that request skips the rest. A key trap counted before the
// statement's first transfer or after it is still dispatched at that check; with no
// trap, the check ends the statement and dispatches nothing.
TEST_F(TrapTest, ATrapAroundAFileTransferIsDispatchedAtTheStatementsCheck) {
    basic_on_key_gosub(1, 7, 70);
    basic_key_state(1, RT_ACTION_ON);
    run_control.event_flag.store(0);
    for (bool press_first : {true, false}) {
        SCOPED_TRACE(press_first ? "pressed before the transfer" : "pressed after it");
        handled.clear();
        if (press_first) {
            EXPECT_TRUE(rt_count_key_trap(1));
        }
        rt_transfer_statement();
        if (!press_first) {
            EXPECT_TRUE(rt_count_key_trap(1));
        }
        EXPECT_FALSE(rt_statement_check(5));
        ASSERT_EQ(handled.size(), 1u);
        EXPECT_EQ(run_control.event_flag.load(), 0);
        EXPECT_EQ(rt_statement_moved_files, 0);  // the statement has ended
    }
    handled.clear();
    uint64_t serial = rt_transfer_statement();
    EXPECT_EQ(run_control.event_flag.load(), RT_EVENT_STATEMENT_END);
    EXPECT_EQ(rt_transfer_statement(), serial);  // one statement, one serial
    EXPECT_FALSE(rt_statement_check(5));
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(run_control.event_flag.load(), 0);
    EXPECT_GT(rt_transfer_statement(), serial);  // the next statement
    EXPECT_FALSE(rt_statement_check(6));
}

}  // namespace
